// Core of our C++ layer over the OFX C interface: enums, exceptions, property sets and the
// host suites fetched once at load.
#pragma once

#include <exception>
#include <string>

#include "ofxCore.h"
#include "ofxImageEffect.h"

namespace OFX {

enum BitDepthEnum {
    eBitDepthNone = 0,
    eBitDepthUByte,
    eBitDepthUShort,
    eBitDepthHalf,
    eBitDepthFloat,
    eBitDepthCustom,
};

enum PixelComponentEnum {
    ePixelComponentNone = 0,
    ePixelComponentRGBA,
    ePixelComponentRGB,
    ePixelComponentAlpha,
    ePixelComponentCustom,
};

enum ContextEnum {
    eContextNone = 0,
    eContextGenerator,
    eContextFilter,
    eContextTransition,
    eContextPaint,
    eContextGeneral,
    eContextRetimer,
};

enum FieldEnum {
    eFieldNone = 0,
    eFieldBoth,
    eFieldLower,
    eFieldUpper,
};

enum PreMultiplicationEnum {
    eImageOpaque = 0,
    eImagePreMultiplied,
    eImageUnPreMultiplied,
};

// Kinds of message the host shows to the user.
enum MessageTypeEnum {
    eMessageError = 0,
    eMessageWarning,
    eMessageMessage,
};

enum RenderSafetyEnum {
    eRenderUnsafe = 0,
    eRenderInstanceSafe,
    eRenderFullySafe,
};

// Failures inside an action are thrown; the dispatcher turns them into the status returned
// to the host: Suite carries its own status, std::bad_alloc becomes kOfxStatErrMemory, a
// thrown int or anything else kOfxStatFailed.
namespace Exception {

class Suite : public std::exception {
public:
    explicit Suite(OfxStatus status, const std::string& what = std::string());
    OfxStatus status() const noexcept { return _status; }
    const char* what() const noexcept override { return _what.c_str(); }

private:
    OfxStatus _status;
    std::string _what;
};

// A property the host does not know or refuses (kOfxStatErrUnknown and friends).
class PropertyUnknownToHost : public Suite {
public:
    explicit PropertyUnknownToHost(const std::string& name, OfxStatus status = kOfxStatErrUnknown);
};

// The host handed back something of another kind than asked for (kOfxStatErrValue).
class TypeRequest : public Suite {
public:
    explicit TypeRequest(const std::string& what);
};

// A suite the layer needs is missing (kOfxStatErrMissingHostFeature).
class HostInadequate : public Suite {
public:
    explicit HostInadequate(const std::string& what);
};

} // namespace Exception

// Throws Exception::Suite for any status other than kOfxStatOK / kOfxStatReplyDefault.
void throwSuiteStatusException(OfxStatus status, const std::string& what = std::string());

// Thin wrapper over a host property set. Getters and setters throw PropertyUnknownToHost on
// failure unless throwOnFailure is false, in which case getters return a zero value.
class PropertySet {
public:
    explicit PropertySet(OfxPropertySetHandle h = nullptr) : _handle(h) {}
    OfxPropertySetHandle propSetHandle() const { return _handle; }
    void propSetHandle(OfxPropertySetHandle h) { _handle = h; }
    bool isValid() const { return _handle != nullptr; }

    int propGetDimension(const char* property, bool throwOnFailure = true) const;
    void propReset(const char* property);

    void propSetPointer(const char* property, void* value, int idx = 0, bool throwOnFailure = true);
    void propSetString(const char* property, const std::string& value, int idx = 0, bool throwOnFailure = true);
    void propSetDouble(const char* property, double value, int idx = 0, bool throwOnFailure = true);
    void propSetInt(const char* property, int value, int idx = 0, bool throwOnFailure = true);

    void* propGetPointer(const char* property, int idx = 0, bool throwOnFailure = true) const;
    std::string propGetString(const char* property, int idx = 0, bool throwOnFailure = true) const;
    double propGetDouble(const char* property, int idx = 0, bool throwOnFailure = true) const;
    int propGetInt(const char* property, int idx = 0, bool throwOnFailure = true) const;

    // Whether the host answers for the property at all.
    bool propExists(const char* property) const;

private:
    OfxPropertySetHandle _handle;
};

// String <-> enum mappings of the OFX values. Unknown strings give the None/Custom value.
BitDepthEnum mapStrToBitDepthEnum(const std::string& s);
const char* mapBitDepthEnumToStr(BitDepthEnum e);
PixelComponentEnum mapStrToPixelComponentEnum(const std::string& s);
const char* mapPixelComponentEnumToStr(PixelComponentEnum e);
ContextEnum mapStrToContextEnum(const std::string& s);
const char* mapContextEnumToStr(ContextEnum e);
FieldEnum mapStrToFieldEnum(const std::string& s);
int bytesPerComponent(BitDepthEnum depth);      // 0 for none/custom
int componentCount(PixelComponentEnum comps);   // 0 for none/custom

namespace Private {
// Host pointers and suites, fetched once on the load action. The optional ones may be null.
extern OfxHost* gHost;
extern const OfxPropertySuiteV1* gPropSuite;
extern const OfxImageEffectSuiteV1* gEffectSuite;
extern const OfxParameterSuiteV1* gParamSuite;
extern const OfxMemorySuiteV1* gMemorySuite;            // optional
extern const OfxMultiThreadSuiteV1* gThreadSuite;       // optional: renders single-threaded without it
extern const OfxMessageSuiteV1* gMessageSuite;          // optional
extern const OfxInteractSuiteV1* gInteractSuite;        // optional: no overlay without it

// Fetches the suites from the host set by OfxPlugin::setHost. Throws HostInadequate when a
// required suite (property, image effect, parameter) is missing.
void loadSuites();
void clearSuites();

// Maps the exception in flight (call inside a catch block) to an OFX status.
OfxStatus mapCurrentExceptionToStatus() noexcept;
} // namespace Private

} // namespace OFX
