/*
 * Implements the shared core of the layer: exception types that carry an OFX status, the global
 * host suite pointers filled on load, typed property get and set wrappers over the host property
 * suite, and the string and enum mappings. The host pointer must be set and loadSuites must
 * succeed before any PropertySet accessor runs, because each one goes through propSuite(), which
 * throws HostInadequate while the property suite is null. Failures travel as exceptions, and
 * mapCurrentExceptionToStatus turns the one in flight back into a status for the host. Getters and
 * setters share one failure path, failed(), which either throws or lets the caller return a zero
 * value.
 */
#include "ofxsCore.h"

#include <cstring>
#include <new>

namespace OFX {

namespace Exception {

// An empty message is replaced by one built from the status, so what() is never empty: Suite(st)
// with no text yields "OFX suite status " followed by the integer value of st.
Suite::Suite(OfxStatus status, const std::string& what)
    : _status(status), _what(what.empty() ? "OFX suite status " + std::to_string(status) : what)
{
}

// The message always holds both the property name and the status, so the base class never has to
// build its fallback text.
PropertyUnknownToHost::PropertyUnknownToHost(const std::string& name, OfxStatus status)
    : Suite(status, "property " + name + " refused by the host (status " + std::to_string(status) + ")")
{
}

// Only the text varies; the status is fixed at kOfxStatErrValue.
TypeRequest::TypeRequest(const std::string& what) : Suite(kOfxStatErrValue, what) {}

// Only the text varies; the status is fixed at kOfxStatErrMissingHostFeature.
HostInadequate::HostInadequate(const std::string& what) : Suite(kOfxStatErrMissingHostFeature, what) {}

} // namespace Exception

void throwSuiteStatusException(OfxStatus status, const std::string& what)
{
    // kOfxStatReplyDefault counts as success because it means the host is to use its default
    // rather than that the call failed.
    if (status == kOfxStatOK || status == kOfxStatReplyDefault)
        return;
    throw Exception::Suite(status, what);
}

namespace Private {

// Set by the exported setHost before the load action; loadSuites refuses to run while it is null
// or has no fetchSuite.
OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gPropSuite = nullptr;
const OfxImageEffectSuiteV1* gEffectSuite = nullptr;
const OfxParameterSuiteV1* gParamSuite = nullptr;
const OfxMemorySuiteV1* gMemorySuite = nullptr;
const OfxMultiThreadSuiteV1* gThreadSuite = nullptr;
const OfxMessageSuiteV1* gMessageSuite = nullptr;
const OfxInteractSuiteV1* gInteractSuite = nullptr;

// Leaves gHost alone, so a later loadSuites can fetch again from the same host.
void clearSuites()
{
    gPropSuite = nullptr;
    gEffectSuite = nullptr;
    gParamSuite = nullptr;
    gMemorySuite = nullptr;
    gThreadSuite = nullptr;
    gMessageSuite = nullptr;
    gInteractSuite = nullptr;
}

void loadSuites()
{
    // Clearing first means a reload cannot keep a pointer from an earlier load when that fetch now
    // returns null.
    clearSuites();
    if (!gHost || !gHost->fetchSuite)
        throw Exception::HostInadequate("the host gave no host structure before loading");
    // Every suite is asked for at version 1, and each cast assumes the host returns the struct
    // that matches the name.
    auto fetch = [](const char* name, int version) { return gHost->fetchSuite(gHost->host, name, version); };
    gPropSuite = static_cast<const OfxPropertySuiteV1*>(fetch(kOfxPropertySuite, 1));
    gEffectSuite = static_cast<const OfxImageEffectSuiteV1*>(fetch(kOfxImageEffectSuite, 1));
    gParamSuite = static_cast<const OfxParameterSuiteV1*>(fetch(kOfxParameterSuite, 1));
    gMemorySuite = static_cast<const OfxMemorySuiteV1*>(fetch(kOfxMemorySuite, 1));
    gThreadSuite = static_cast<const OfxMultiThreadSuiteV1*>(fetch(kOfxMultiThreadSuite, 1));
    gMessageSuite = static_cast<const OfxMessageSuiteV1*>(fetch(kOfxMessageSuite, 1));
    gInteractSuite = static_cast<const OfxInteractSuiteV1*>(fetch(kOfxInteractSuite, 1));
    // Only these three suites are required; the other four may stay null and their users test them
    // first. On failure every pointer is wiped again, so mainEntry's loaded check sees the layer
    // as not loaded rather than half loaded.
    if (!gPropSuite || !gEffectSuite || !gParamSuite) {
        clearSuites();
        throw Exception::HostInadequate("the host lacks the property, image effect or parameter suite");
    }
}

OfxStatus mapCurrentExceptionToStatus() noexcept
{
    try {
        // Rethrows the exception being handled so the catch clauses can classify it; outside a
        // catch block there is nothing to rethrow and the program terminates.
        throw;
    } catch (const Exception::Suite& e) {
        // A failure must never reach the host as success.
        return e.status() == kOfxStatOK ? kOfxStatFailed : e.status();
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (...) {
        // A thrown int or any other foreign type ends here.
        return kOfxStatFailed;
    }
}

} // namespace Private

// ---------------------------------------------------------------- PropertySet

namespace {

const OfxPropertySuiteV1& propSuite()
{
    // Every PropertySet accessor except propExists goes through this check, so use before load
    // throws instead of dereferencing null.
    if (!Private::gPropSuite)
        throw Exception::HostInadequate("no property suite (the plug-in was not loaded)");
    return *Private::gPropSuite;
}

// Reports a failed call; returns normally only when the caller should return a zero value.
void failed(const char* property, OfxStatus status, bool throwOnFailure)
{
    // With throwOnFailure false this returns and the caller hands back 0, 0.0, nullptr or an empty
    // string. A null property name is reported as "(null)" because a std::string cannot be built
    // from a null pointer.
    if (throwOnFailure)
        throw Exception::PropertyUnknownToHost(property ? property : "(null)", status);
}

} // namespace

int PropertySet::propGetDimension(const char* property, bool throwOnFailure) const
{
    // A null handle reports kOfxStatErrBadHandle without asking the host.
    if (!_handle) {
        failed(property, kOfxStatErrBadHandle, throwOnFailure);
        return 0;
    }
    int n = 0;
    OfxStatus st = propSuite().propGetDimension(_handle, property, &n);
    if (st != kOfxStatOK) {
        failed(property, st, throwOnFailure);
        return 0;
    }
    return n;
}

void PropertySet::propReset(const char* property)
{
    // Unlike the other accessors this has no throwOnFailure switch and always throws on failure.
    if (!_handle)
        throw Exception::PropertyUnknownToHost(property, kOfxStatErrBadHandle);
    OfxStatus st = propSuite().propReset(_handle, property);
    if (st != kOfxStatOK)
        throw Exception::PropertyUnknownToHost(property, st);
}

bool PropertySet::propExists(const char* property) const
{
    // Never throws: a null handle or an unloaded property suite simply answers false.
    if (!_handle || !Private::gPropSuite)
        return false;
    int n = 0;
    // Existence is tested by asking for the dimension, so any status other than OK, an unknown
    // property included, counts as absent.
    return Private::gPropSuite->propGetDimension(_handle, property, &n) == kOfxStatOK;
}

// Generates the four setters with one shape: the null-handle check, the single host call given as
// CALL, then the shared failure path. idx selects the element of a property that holds more than
// one value.
#define TRELVIX_PROP_SET(NAME, TYPE, CALL)                                                  \
    void PropertySet::NAME(const char* property, TYPE value, int idx, bool throwOnFailure) \
    {                                                                                      \
        if (!_handle) {                                                                    \
            failed(property, kOfxStatErrBadHandle, throwOnFailure);                        \
            return;                                                                        \
        }                                                                                  \
        OfxStatus st = propSuite().CALL;                                                   \
        if (st != kOfxStatOK)                                                              \
            failed(property, st, throwOnFailure);                                          \
    }

TRELVIX_PROP_SET(propSetPointer, void*, propSetPointer(_handle, property, idx, value))
TRELVIX_PROP_SET(propSetString, const std::string&, propSetString(_handle, property, idx, value.c_str()))
TRELVIX_PROP_SET(propSetDouble, double, propSetDouble(_handle, property, idx, value))
TRELVIX_PROP_SET(propSetInt, int, propSetInt(_handle, property, idx, value))
#undef TRELVIX_PROP_SET

void* PropertySet::propGetPointer(const char* property, int idx, bool throwOnFailure) const
{
    if (!_handle) {
        failed(property, kOfxStatErrBadHandle, throwOnFailure);
        return nullptr;
    }
    void* v = nullptr;
    OfxStatus st = propSuite().propGetPointer(_handle, property, idx, &v);
    if (st != kOfxStatOK) {
        failed(property, st, throwOnFailure);
        return nullptr;
    }
    return v;
}

std::string PropertySet::propGetString(const char* property, int idx, bool throwOnFailure) const
{
    if (!_handle) {
        failed(property, kOfxStatErrBadHandle, throwOnFailure);
        return std::string();
    }
    // A successful call that still leaves v null gives an empty string instead of constructing
    // from null.
    char* v = nullptr;
    OfxStatus st = propSuite().propGetString(_handle, property, idx, &v);
    if (st != kOfxStatOK) {
        failed(property, st, throwOnFailure);
        return std::string();
    }
    // The host owns the text: copy it now.
    return v ? std::string(v) : std::string();
}

double PropertySet::propGetDouble(const char* property, int idx, bool throwOnFailure) const
{
    if (!_handle) {
        failed(property, kOfxStatErrBadHandle, throwOnFailure);
        return 0.0;
    }
    // On failure with throwOnFailure false the caller gets 0.0, which cannot be told apart from a
    // stored zero.
    double v = 0.0;
    OfxStatus st = propSuite().propGetDouble(_handle, property, idx, &v);
    if (st != kOfxStatOK) {
        failed(property, st, throwOnFailure);
        return 0.0;
    }
    return v;
}

int PropertySet::propGetInt(const char* property, int idx, bool throwOnFailure) const
{
    if (!_handle) {
        failed(property, kOfxStatErrBadHandle, throwOnFailure);
        return 0;
    }
    int v = 0;
    OfxStatus st = propSuite().propGetInt(_handle, property, idx, &v);
    if (st != kOfxStatOK) {
        failed(property, st, throwOnFailure);
        return 0;
    }
    return v;
}

// ---------------------------------------------------------------- value mappings

BitDepthEnum mapStrToBitDepthEnum(const std::string& s)
{
    // Matching is exact string equality against the OFX constants. An empty string and the
    // explicit none value both give eBitDepthNone, and any other unmatched string gives
    // eBitDepthCustom.
    if (s == kOfxBitDepthByte)
        return eBitDepthUByte;
    if (s == kOfxBitDepthShort)
        return eBitDepthUShort;
    if (s == kOfxBitDepthHalf)
        return eBitDepthHalf;
    if (s == kOfxBitDepthFloat)
        return eBitDepthFloat;
    if (s == kOfxBitDepthNone || s.empty())
        return eBitDepthNone;
    return eBitDepthCustom;
}

const char* mapBitDepthEnumToStr(BitDepthEnum e)
{
    // eBitDepthCustom and eBitDepthNone both map to the none string, so a custom depth does not
    // survive a round trip.
    switch (e) {
    case eBitDepthUByte: return kOfxBitDepthByte;
    case eBitDepthUShort: return kOfxBitDepthShort;
    case eBitDepthHalf: return kOfxBitDepthHalf;
    case eBitDepthFloat: return kOfxBitDepthFloat;
    default: return kOfxBitDepthNone;
    }
}

PixelComponentEnum mapStrToPixelComponentEnum(const std::string& s)
{
    if (s == kOfxImageComponentRGBA)
        return ePixelComponentRGBA;
    if (s == kOfxImageComponentRGB)
        return ePixelComponentRGB;
    if (s == kOfxImageComponentAlpha)
        return ePixelComponentAlpha;
    // An empty string is treated the same as the explicit none value; any other unknown string
    // gives ePixelComponentCustom.
    if (s == kOfxImageComponentNone || s.empty())
        return ePixelComponentNone;
    return ePixelComponentCustom;
}

const char* mapPixelComponentEnumToStr(PixelComponentEnum e)
{
    // ePixelComponentCustom maps to the none string like eBitDepthCustom above.
    switch (e) {
    case ePixelComponentRGBA: return kOfxImageComponentRGBA;
    case ePixelComponentRGB: return kOfxImageComponentRGB;
    case ePixelComponentAlpha: return kOfxImageComponentAlpha;
    default: return kOfxImageComponentNone;
    }
}

ContextEnum mapStrToContextEnum(const std::string& s)
{
    // There is no Custom value here: an unknown or empty context becomes eContextNone, which
    // mainEntry refuses in describe-in-context.
    if (s == kOfxImageEffectContextGenerator)
        return eContextGenerator;
    if (s == kOfxImageEffectContextFilter)
        return eContextFilter;
    if (s == kOfxImageEffectContextTransition)
        return eContextTransition;
    if (s == kOfxImageEffectContextPaint)
        return eContextPaint;
    if (s == kOfxImageEffectContextGeneral)
        return eContextGeneral;
    if (s == kOfxImageEffectContextRetimer)
        return eContextRetimer;
    return eContextNone;
}

const char* mapContextEnumToStr(ContextEnum e)
{
    switch (e) {
    case eContextGenerator: return kOfxImageEffectContextGenerator;
    case eContextFilter: return kOfxImageEffectContextFilter;
    case eContextTransition: return kOfxImageEffectContextTransition;
    case eContextPaint: return kOfxImageEffectContextPaint;
    case eContextGeneral: return kOfxImageEffectContextGeneral;
    case eContextRetimer: return kOfxImageEffectContextRetimer;
    // eContextNone gives an empty string, not a named none constant.
    default: return "";
    }
}

FieldEnum mapStrToFieldEnum(const std::string& s)
{
    if (s == kOfxImageFieldBoth)
        return eFieldBoth;
    if (s == kOfxImageFieldLower)
        return eFieldLower;
    if (s == kOfxImageFieldUpper)
        return eFieldUpper;
    // Anything else, an empty string included, gives eFieldNone.
    return eFieldNone;
}

int bytesPerComponent(BitDepthEnum depth)
{
    // Half and UShort are both 2 bytes. Multiplied by componentCount this gives the pixel size,
    // e.g. RGBA float is 4 × 4 = 16 bytes, and a 0 from either function makes the product 0 for an
    // unsupported format.
    switch (depth) {
    case eBitDepthUByte: return 1;
    case eBitDepthUShort: return 2;
    case eBitDepthHalf: return 2;
    case eBitDepthFloat: return 4;
    default: return 0;
    }
}

int componentCount(PixelComponentEnum comps)
{
    switch (comps) {
    case ePixelComponentRGBA: return 4;
    case ePixelComponentRGB: return 3;
    case ePixelComponentAlpha: return 1;
    default: return 0;
    }
}

} // namespace OFX
