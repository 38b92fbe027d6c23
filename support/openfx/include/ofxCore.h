/* Trelvix's own declarations of the OFX core C interface.
 * Names, string values, numeric values and struct member orders follow the OFX 1.4/1.5 ABI
 * so that any conforming host can load the plug-in. */
#ifndef TRELVIX_OFX_CORE_H
#define TRELVIX_OFX_CORE_H

#include <limits.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* On Windows, a symbol is left out of the DLL export table unless it is marked dllexport, so a
   host could not find the two entry points declared below without this. */
#define OfxExport __declspec(dllexport)
#else
/* On other platforms, default visibility keeps the entry points exported even when the library is
   built with hidden visibility as the default. */
#define OfxExport __attribute__((visibility("default")))
#endif

/* Integer result of every entry call and suite function, checked against the kOfxStat codes below;
   0 is success and every other value is a failure or a reply. */
typedef int OfxStatus;
/* A double, so times between whole frames can be named, e.g. 10.5 for the second field of frame 10
   or a retimed sample. */
typedef double OfxTime;

/* Opaque handle: the struct is never defined on the plug-in side, so its only use is to pass it
   back into host suite functions. */
typedef struct OfxPropertySetStruct *OfxPropertySetHandle;

typedef struct OfxPointI { int x, y; } OfxPointI;
typedef struct OfxPointD { double x, y; } OfxPointD;
typedef struct OfxRangeI { int min, max; } OfxRangeI;
typedef struct OfxRangeD { double min, max; } OfxRangeD;
/* x1, y1 inclusive; x2, y2 exclusive */
typedef struct OfxRectI { int x1, y1, x2, y2; } OfxRectI;
typedef struct OfxRectD { double x1, y1, x2, y2; } OfxRectD;
typedef struct OfxRGBColourD { double r, g, b; } OfxRGBColourD;
typedef struct OfxRGBAColourD { double r, g, b, a; } OfxRGBAColourD;

/* The single dispatcher the host calls for every action. The action string picks the behaviour,
   handle is the effect or interact it applies to, and inArgs and outArgs carry arguments and
   results as property sets. */
typedef OfxStatus(OfxPluginEntryPoint)(const char *action, const void *handle,
                                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

/* Filled in by the host and handed over through setHost before any action is sent; fetchSuite is
   the only way to get the function tables declared in the other headers, looked up by name and
   version. */
typedef struct OfxHost {
    OfxPropertySetHandle host;
    const void *(*fetchSuite)(OfxPropertySetHandle host, const char *suiteName, int suiteVersion);
} OfxHost;

/* One record per plug-in in the binary. A host reads its fields by position, so members must keep
   this order and no members may be inserted. */
typedef struct OfxPlugin {
    const char *pluginApi;
    int apiVersion;
    const char *pluginIdentifier;
    unsigned int pluginVersionMajor;
    unsigned int pluginVersionMinor;
    void (*setHost)(OfxHost *host);
    OfxPluginEntryPoint *mainEntry;
} OfxPlugin;

/* Entry points a plug-in binary exports. */
OfxExport int OfxGetNumberOfPlugins(void);
/* nth counts from 0 up to OfxGetNumberOfPlugins() - 1. */
OfxExport OfxPlugin *OfxGetPlugin(int nth);

/* Status codes */
#define kOfxStatOK 0
#define kOfxStatFailed ((int)1)
#define kOfxStatErrFatal ((int)2)
#define kOfxStatErrUnknown ((int)3)
#define kOfxStatErrMissingHostFeature ((int)4)
#define kOfxStatErrUnsupported ((int)5)
#define kOfxStatErrExists ((int)6)
#define kOfxStatErrFormat ((int)7)
#define kOfxStatErrMemory ((int)8)
#define kOfxStatErrBadHandle ((int)9)
#define kOfxStatErrBadIndex ((int)10)
#define kOfxStatErrValue ((int)11)
#define kOfxStatReplyYes ((int)12)
#define kOfxStatReplyNo ((int)13)
#define kOfxStatReplyDefault ((int)14)

/* Generic actions */
#define kOfxActionLoad "OfxActionLoad"
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionPurgeCaches "OfxActionPurgeCaches"
#define kOfxActionSyncPrivateData "OfxActionSyncPrivateData"
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
#define kOfxActionBeginInstanceChanged "OfxActionBeginInstanceChanged"
#define kOfxActionEndInstanceChanged "OfxActionEndInstanceChanged"
#define kOfxActionBeginInstanceEdit "OfxActionBeginInstanceEdit"
#define kOfxActionEndInstanceEdit "OfxActionEndInstanceEdit"
#define kOfxActionOpenGLContextAttached "OfxActionOpenGLContextAttached"
/* Unlike its neighbours, this string value begins with a k. Hosts match action names by exact
   string, so the value has to stay byte for byte as written. */
#define kOfxActionOpenGLContextDetached "kOfxActionOpenGLContextDetached"

/* Generic properties */
#define kOfxPropAPIVersion "OfxPropAPIVersion"
#define kOfxPropTime "OfxPropTime"
#define kOfxPropIsInteractive "OfxPropIsInteractive"
#define kOfxPluginPropFilePath "OfxPluginPropFilePath"
#define kOfxPropInstanceData "OfxPropInstanceData"
#define kOfxPropType "OfxPropType"
#define kOfxPropName "OfxPropName"
#define kOfxPropVersion "OfxPropVersion"
#define kOfxPropVersionLabel "OfxPropVersionLabel"
#define kOfxPropPluginDescription "OfxPropPluginDescription"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropIcon "OfxPropIcon"
#define kOfxPropShortLabel "OfxPropShortLabel"
#define kOfxPropLongLabel "OfxPropLongLabel"
#define kOfxPropChangeReason "OfxPropChangeReason"
#define kOfxPropEffectInstance "OfxPropEffectInstance"
#define kOfxPropHostOSHandle "OfxPropHostOSHandle"

/* Change reasons */
#define kOfxChangeUserEdited "OfxChangeUserEdited"
#define kOfxChangePluginEdited "OfxChangePluginEdited"
#define kOfxChangeTime "OfxChangeTime"

/* Property set types */
#define kOfxTypeImageEffectHost "OfxTypeImageEffectHost"
#define kOfxTypeImageEffect "OfxTypeImageEffect"
#define kOfxTypeImageEffectInstance "OfxTypeImageEffectInstance"
#define kOfxTypeParameter "OfxTypeParameter"
#define kOfxTypeParameterInstance "OfxTypeParameterInstance"
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeImage "OfxTypeImage"

/* Infinite region sides */
#define kOfxFlagInfiniteMax INT_MAX
/* An OfxRectI side set to INT_MIN here, or to INT_MAX for the opposite side, marks the region as
   unbounded in that direction rather than as a real coordinate. */
#define kOfxFlagInfiniteMin INT_MIN

#ifdef __cplusplus
}
#endif

#endif
