/*
 * Implements the image effect side of the layer: wrappers for images, clips and descriptors over
 * host handles, and the action dispatcher the host calls through each plug-in's main entry.
 * mainEntry handles load, unload, describe, describe-in-context and instance creation itself. For
 * other instance actions it takes the ImageEffect stored as the instance data, accepts it only if
 * it is in the process-wide s_instances set, and passes the action to instanceAction, which reads
 * the in-arguments into an argument struct, calls the effect's virtual hook and writes its answer
 * to the out-arguments. Images fetched from clips give their handle back in Image's destructor,
 * while clips and clip descriptors are cached by name and owned by their effect or descriptor. The
 * exported C functions expose one OfxPlugin record per factory, built on first use.
 */
#include "ofxsImageEffect.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "ofxMessage.h"
#include "ofxsInteract.h"

namespace OFX {

namespace {

const OfxImageEffectSuiteV1& effectSuite()
{
    // Same role as propSuite: use before load throws instead of dereferencing a null suite.
    if (!Private::gEffectSuite)
        throw Exception::HostInadequate("no image effect suite (the plug-in was not loaded)");
    return *Private::gEffectSuite;
}

// Reads a four-element int property in x1, y1, x2, y2 order; with throwOnFailure false each
// refused element reads as 0, so an absent rectangle comes back as {0, 0, 0, 0}.
OfxRectI getRectI(const PropertySet& p, const char* name, bool throwOnFailure = true)
{
    OfxRectI r;
    r.x1 = p.propGetInt(name, 0, throwOnFailure);
    r.y1 = p.propGetInt(name, 1, throwOnFailure);
    r.x2 = p.propGetInt(name, 2, throwOnFailure);
    r.y2 = p.propGetInt(name, 3, throwOnFailure);
    return r;
}

// Unlike getRectI this always throws when an element is refused.
OfxRectD getRectD(const PropertySet& p, const char* name)
{
    OfxRectD r;
    r.x1 = p.propGetDouble(name, 0);
    r.y1 = p.propGetDouble(name, 1);
    r.x2 = p.propGetDouble(name, 2);
    r.y2 = p.propGetDouble(name, 3);
    return r;
}

void setRectD(PropertySet& p, const char* name, const OfxRectD& r)
{
    // Writes indices 0 to 3 in the same x1, y1, x2, y2 order the readers use.
    p.propSetDouble(name, r.x1, 0);
    p.propSetDouble(name, r.y1, 1);
    p.propSetDouble(name, r.x2, 2);
    p.propSetDouble(name, r.y2, 3);
}

// The render scale is optional in some actions of some hosts: 1 when absent.
OfxPointD readScaleProp(const PropertySet& p)
{
    OfxPointD s{1.0, 1.0};
    // Only presence is tested; once present, both elements must read or the getter throws.
    if (p.propExists(kOfxImageEffectPropRenderScale)) {
        s.x = p.propGetDouble(kOfxImageEffectPropRenderScale, 0);
        s.y = p.propGetDouble(kOfxImageEffectPropRenderScale, 1);
    }
    return s;
}

} // namespace

// ---------------------------------------------------------------- Image

Image::Image(OfxPropertySetHandle imageProps) : _props(imageProps)
{
    // A null handle is refused before any property is read, so this constructor never stores a
    // null property set.
    if (!imageProps)
        throw Exception::Suite(kOfxStatErrBadHandle, "null image handle");
    // Data, bounds, row bytes, depth and components are required: each of these reads throws if
    // the host refuses it.
    _data = _props.propGetPointer(kOfxImagePropData);
    _bounds = getRectI(_props, kOfxImagePropBounds);
    _rowBytes = _props.propGetInt(kOfxImagePropRowBytes);
    _depth = mapStrToBitDepthEnum(_props.propGetString(kOfxImageEffectPropPixelDepth));
    _components = mapStrToPixelComponentEnum(_props.propGetString(kOfxImageEffectPropComponents));
    // Descriptive extras: a host that leaves them out still hands over a usable image.
    if (_props.propExists(kOfxImagePropRegionOfDefinition))
        _rod = getRectI(_props, kOfxImagePropRegionOfDefinition, false);
    else
        _rod = _bounds;
    // An absent or unrecognised premultiplication string falls through to eImageOpaque.
    const std::string premult = _props.propGetString(kOfxImageEffectPropPreMultiplication, 0, false);
    _premult = premult == kOfxImagePreMultiplied     ? eImagePreMultiplied
               : premult == kOfxImageUnPreMultiplied ? eImageUnPreMultiplied
                                                     : eImageOpaque;
    _renderScale = readScaleProp(_props);
    // Without the property, _par keeps the value it was initialised with.
    if (_props.propExists(kOfxImagePropPixelAspectRatio))
        _par = _props.propGetDouble(kOfxImagePropPixelAspectRatio, 0, false);
    // A missing field or unique identifier reads as eFieldNone or an empty string.
    _field = mapStrToFieldEnum(_props.propGetString(kOfxImagePropField, 0, false));
    _uniqueId = _props.propGetString(kOfxImagePropUniqueIdentifier, 0, false);
    // Runs last because it uses _bounds, _depth and _components read above.
    computeLayout();
}

// Wraps memory the caller provides with no host property set, so _props stays null and the
// destructor hands nothing back; the region of definition is taken to be the bounds.
Image::Image(void* data, const OfxRectI& bounds, int rowBytes, BitDepthEnum depth, PixelComponentEnum components)
    : _data(data), _bounds(bounds), _rod(bounds), _rowBytes(rowBytes), _depth(depth), _components(components)
{
    computeLayout();
}

void Image::computeLayout()
{
    // _pixelBytes is 0 when depth or components are none or custom; e.g. RGB UShort gives 3 × 2 =
    // 6 bytes.
    _nComponents = componentCount(_components);
    _pixelBytes = _nComponents * bytesPerComponent(_depth);
    // Inverted bounds hold no pixel.
    if (_bounds.x2 < _bounds.x1)
        _bounds.x2 = _bounds.x1;
    if (_bounds.y2 < _bounds.y1)
        _bounds.y2 = _bounds.y1;
}

Image::~Image()
{
    // Only images built from a host handle are handed back, and only while the effect suite is
    // still loaded.
    if (_props.isValid() && Private::gEffectSuite)
        Private::gEffectSuite->clipReleaseImage(_props.propSetHandle());
}

// ---------------------------------------------------------------- ClipDescriptor

ClipDescriptor::ClipDescriptor(const std::string& name, OfxPropertySetHandle props) : _name(name), _props(props) {}

void ClipDescriptor::setLabel(const std::string& label) { _props.propSetString(kOfxPropLabel, label); }

void ClipDescriptor::setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel)
{
    _props.propSetString(kOfxPropLabel, label);
    _props.propSetString(kOfxPropShortLabel, shortLabel);
    _props.propSetString(kOfxPropLongLabel, longLabel);
}

void ClipDescriptor::addSupportedComponent(PixelComponentEnum comp)
{
    // Each call appends at index _nComponents, so the host sees components in call order; calling
    // twice with one component writes it at two indices.
    _props.propSetString(kOfxImageEffectPropSupportedComponents, mapPixelComponentEnumToStr(comp), _nComponents);
    ++_nComponents;
}

// Booleans are stored as the ints 1 and 0.
void ClipDescriptor::setTemporalClipAccess(bool v) { _props.propSetInt(kOfxImageEffectPropTemporalClipAccess, v ? 1 : 0); }
void ClipDescriptor::setSupportsTiles(bool v) { _props.propSetInt(kOfxImageEffectPropSupportsTiles, v ? 1 : 0); }
void ClipDescriptor::setIsMask(bool v) { _props.propSetInt(kOfxImageClipPropIsMask, v ? 1 : 0); }
void ClipDescriptor::setOptional(bool v) { _props.propSetInt(kOfxImageClipPropOptional, v ? 1 : 0); }

// ---------------------------------------------------------------- Clip

Clip::Clip(ImageEffect* effect, const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props)
    : _effect(effect), _name(name), _handle(handle), _props(props)
{
}

// Throws if the host refuses the connected property, rather than answering false.
bool Clip::isConnected() const { return _props.propGetInt(kOfxImageClipPropConnected) != 0; }

BitDepthEnum Clip::getPixelDepth() const
{
    return mapStrToBitDepthEnum(_props.propGetString(kOfxImageEffectPropPixelDepth));
}

PixelComponentEnum Clip::getPixelComponents() const
{
    return mapStrToPixelComponentEnum(_props.propGetString(kOfxImageEffectPropComponents));
}

PixelComponentEnum Clip::getUnmappedPixelComponents() const
{
    return mapStrToPixelComponentEnum(_props.propGetString(kOfxImageClipPropUnmappedComponents));
}

// Returns 0.0 when the host has no frame rate for the clip.
double Clip::getFrameRate() const { return _props.propGetDouble(kOfxImageEffectPropFrameRate, 0, false); }

OfxRectD Clip::getRegionOfDefinition(double t) const
{
    OfxRectD r{0, 0, 0, 0};
    // Asks the host at time t on each call; nothing is cached.
    OfxStatus st = effectSuite().clipGetRegionOfDefinition(_handle, t, &r);
    if (st != kOfxStatOK)
        throw Exception::Suite(st, "region of definition of clip " + _name + " failed");
    return r;
}

namespace {
Image* wrapImage(const std::string& clip, OfxStatus st, OfxPropertySetHandle img)
{
    // kOfxStatFailed, and OK with a null image, both mean the host has no image at this time, so
    // callers must test for nullptr; any other status that is not OK throws.
    if (st == kOfxStatFailed || (st == kOfxStatOK && !img))
        return nullptr;  // the host has no image here
    if (st != kOfxStatOK)
        throw Exception::Suite(st, "fetching an image of clip " + clip + " failed");
    try {
        // The returned Image owns the host handle from here on and releases it when deleted; the
        // caller owns the Image.
        return new Image(img);
    } catch (...) {
        // An image we cannot describe is still the host's to take back.
        Private::gEffectSuite->clipReleaseImage(img);
        throw;
    }
}
} // namespace

Image* Clip::fetchImage(double t) const
{
    OfxPropertySetHandle img = nullptr;
    // A null region asks the host for the whole image.
    OfxStatus st = effectSuite().clipGetImage(_handle, t, nullptr, &img);
    return wrapImage(_name, st, img);
}

Image* Clip::fetchImage(double t, const OfxRectD& bounds) const
{
    OfxPropertySetHandle img = nullptr;
    // Passing bounds asks the host for only that region of the image.
    OfxStatus st = effectSuite().clipGetImage(_handle, t, &bounds, &img);
    return wrapImage(_name, st, img);
}

// ---------------------------------------------------------------- ClipPreferencesSetter

void ClipPreferencesSetter::setClipComponents(const Clip& clip, PixelComponentEnum comps)
{
    // The out-argument name is the clip-components prefix followed by the clip's name. Setting
    // _anySet makes the dispatcher answer OK instead of the default.
    const std::string name = std::string(kOfxImageClipPropComponents_) + clip.name();
    _out.propSetString(name.c_str(), mapPixelComponentEnumToStr(comps));
    _anySet = true;
}

// ---------------------------------------------------------------- ImageEffectDescriptor

ImageEffectDescriptor::ImageEffectDescriptor(OfxImageEffectHandle handle) : _handle(handle)
{
    if (!handle)
        throw Exception::Suite(kOfxStatErrBadHandle, "null effect descriptor");
    OfxPropertySetHandle props = nullptr;
    // A host that answers OK but gives a null set is reported as kOfxStatErrBadHandle, so the
    // exception never carries OK.
    OfxStatus st = effectSuite().getPropertySet(handle, &props);
    if (st != kOfxStatOK || !props)
        throw Exception::Suite(st != kOfxStatOK ? st : kOfxStatErrBadHandle, "effect descriptor has no properties");
    _props.propSetHandle(props);
    OfxParamSetHandle params = nullptr;
    // The parameter set is optional for a descriptor: a failing call just leaves it unset, unlike
    // ImageEffect's constructor, which throws.
    st = effectSuite().getParamSet(handle, &params);
    if (st == kOfxStatOK)
        setParamSetHandle(params);
}

ImageEffectDescriptor::~ImageEffectDescriptor() = default;

void ImageEffectDescriptor::setLabel(const std::string& label) { _props.propSetString(kOfxPropLabel, label); }
void ImageEffectDescriptor::setShortLabel(const std::string& label) { _props.propSetString(kOfxPropShortLabel, label); }
void ImageEffectDescriptor::setLongLabel(const std::string& label) { _props.propSetString(kOfxPropLongLabel, label); }
void ImageEffectDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                                      const std::string& longLabel)
{
    setLabel(label);
    setShortLabel(shortLabel);
    setLongLabel(longLabel);
}
void ImageEffectDescriptor::setPluginDescription(const std::string& description)
{
    // Written with throwOnFailure false, so a host that refuses the description does not abort
    // describing.
    _props.propSetString(kOfxPropPluginDescription, description, 0, false);
}
void ImageEffectDescriptor::setPluginGrouping(const std::string& grouping)
{
    _props.propSetString(kOfxImageEffectPluginPropGrouping, grouping);
}
void ImageEffectDescriptor::addSupportedContext(ContextEnum context)
{
    // Appends at _nContexts, so calling once per context builds the host's list in call order.
    _props.propSetString(kOfxImageEffectPropSupportedContexts, mapContextEnumToStr(context), _nContexts);
    ++_nContexts;
}
void ImageEffectDescriptor::addSupportedBitDepth(BitDepthEnum depth)
{
    // Same appending scheme as contexts, with its own counter _nDepths.
    _props.propSetString(kOfxImageEffectPropSupportedPixelDepths, mapBitDepthEnumToStr(depth), _nDepths);
    ++_nDepths;
}
void ImageEffectDescriptor::setSingleInstance(bool v)
{
    _props.propSetInt(kOfxImageEffectPluginPropSingleInstance, v ? 1 : 0);
}
void ImageEffectDescriptor::setHostFrameThreading(bool v)
{
    _props.propSetInt(kOfxImageEffectPluginPropHostFrameThreading, v ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultiResolution(bool v)
{
    _props.propSetInt(kOfxImageEffectPropSupportsMultiResolution, v ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsTiles(bool v) { _props.propSetInt(kOfxImageEffectPropSupportsTiles, v ? 1 : 0); }
void ImageEffectDescriptor::setTemporalClipAccess(bool v)
{
    _props.propSetInt(kOfxImageEffectPropTemporalClipAccess, v ? 1 : 0);
}
void ImageEffectDescriptor::setRenderTwiceAlways(bool v)
{
    _props.propSetInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, v ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultipleClipPARs(bool v)
{
    _props.propSetInt(kOfxImageEffectPropSupportsMultipleClipPARs, v ? 1 : 0);
}
void ImageEffectDescriptor::setSupportsMultipleClipDepths(bool v)
{
    _props.propSetInt(kOfxImageEffectPropSupportsMultipleClipDepths, v ? 1 : 0);
}
void ImageEffectDescriptor::setRenderThreadSafety(RenderSafetyEnum v)
{
    // Any value other than unsafe or instance-safe maps to fully safe.
    const char* s = v == eRenderUnsafe         ? kOfxImageEffectRenderUnsafe
                    : v == eRenderInstanceSafe ? kOfxImageEffectRenderInstanceSafe
                                               : kOfxImageEffectRenderFullySafe;
    _props.propSetString(kOfxImageEffectPluginRenderThreadSafety, s);
}
void ImageEffectDescriptor::setSupportsOpenCLRender(bool v)
{
    // The GPU support flags are written as the strings "true" and "false", not ints, and without
    // throwing, so a host without these properties ignores them.
    _props.propSetString(kOfxImageEffectPropOpenCLRenderSupported, v ? "true" : "false", 0, false);
}
void ImageEffectDescriptor::setSupportsCudaRender(bool v)
{
    _props.propSetString(kOfxImageEffectPropCudaRenderSupported, v ? "true" : "false", 0, false);
}
void ImageEffectDescriptor::setSupportsCudaStream(bool v)
{
    _props.propSetString(kOfxImageEffectPropCudaStreamSupported, v ? "true" : "false", 0, false);
}
void ImageEffectDescriptor::setSupportsMetalRender(bool v)
{
    _props.propSetString(kOfxImageEffectPropMetalRenderSupported, v ? "true" : "false", 0, false);
}

void ImageEffectDescriptor::setOverlayInteractDescriptor(EffectOverlayDescriptor* desc)
{
    // desc is stored in _overlay whether or not it is offered to the host.
    _overlay.reset(desc);
    // Without the interact suite the host cannot run an overlay: offer none.
    if (desc && Private::gInteractSuite)
        _props.propSetPointer(kOfxImageEffectPluginPropOverlayInteractV1, reinterpret_cast<void*>(desc->getMainEntry()));
}

ClipDescriptor* ImageEffectDescriptor::defineClip(const std::string& name)
{
    // Defining the same name again returns the first descriptor without calling the host.
    auto it = _clips.find(name);
    if (it != _clips.end())
        return it->second.get();
    OfxPropertySetHandle props = nullptr;
    OfxStatus st = effectSuite().clipDefine(_handle, name.c_str(), &props);
    if (st != kOfxStatOK || !props)
        throw Exception::Suite(st != kOfxStatOK ? st : kOfxStatErrBadHandle, "defining clip " + name + " failed");
    // The map owns the descriptor; the raw pointer returned stays valid while this
    // ImageEffectDescriptor lives.
    auto c = std::make_unique<ClipDescriptor>(name, props);
    ClipDescriptor* raw = c.get();
    _clips.emplace(name, std::move(c));
    return raw;
}

// ---------------------------------------------------------------- ImageEffect

ImageEffect::ImageEffect(OfxImageEffectHandle handle) : _handle(handle)
{
    // A null handle makes a detached effect with no properties or parameters; the methods below
    // test _handle before calling the host.
    if (!handle)
        return;  // detached
    OfxPropertySetHandle props = nullptr;
    OfxStatus st = effectSuite().getPropertySet(handle, &props);
    if (st != kOfxStatOK || !props)
        throw Exception::Suite(st != kOfxStatOK ? st : kOfxStatErrBadHandle, "effect instance has no properties");
    _props.propSetHandle(props);
    // The context is read once here; the host must supply it or construction throws.
    _context = mapStrToContextEnum(_props.propGetString(kOfxImageEffectPropContext));
    OfxParamSetHandle params = nullptr;
    st = effectSuite().getParamSet(handle, &params);
    // Unlike the descriptor, an instance must have a parameter set.
    if (st != kOfxStatOK || !params)
        throw Exception::Suite(st != kOfxStatOK ? st : kOfxStatErrBadHandle, "effect instance has no parameters");
    setParamSetHandle(params);
}

ImageEffect::~ImageEffect()
{
    // Overlays still registered are told the effect is gone by nulling their back pointer, under
    // the same mutex that guards registration.
    std::lock_guard<std::mutex> lock(_overlaysMutex);
    for (OverlayInteract* o : _overlays)
        o->_effect = nullptr;
}

double ImageEffect::getFrameRate() const
{
    if (!_handle)
        return 0.0;
    return _props.propGetDouble(kOfxImageEffectPropFrameRate, 0, false);
}

Clip* ImageEffect::fetchClip(const std::string& name)
{
    if (!_handle)
        throw Exception::Suite(kOfxStatErrBadHandle, "a detached effect has no clip " + name);
    // Lookup and insertion both happen under _clipsMutex, so two threads fetching one name for the
    // first time get the same Clip.
    std::lock_guard<std::mutex> lock(_clipsMutex);
    auto it = _clips.find(name);
    if (it != _clips.end())
        return it->second.get();
    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle props = nullptr;
    OfxStatus st = effectSuite().clipGetHandle(_handle, name.c_str(), &clip, &props);
    if (st != kOfxStatOK || !clip)
        throw Exception::Suite(st != kOfxStatOK ? st : kOfxStatErrBadHandle, "the host has no clip " + name);
    // When clipGetHandle leaves props null, the property set is fetched separately.
    if (!props) {
        st = effectSuite().clipGetPropertySet(clip, &props);
        if (st != kOfxStatOK || !props)
            throw Exception::Suite(st != kOfxStatOK ? st : kOfxStatErrBadHandle, "clip " + name + " has no properties");
    }
    // The Clip keeps a back pointer to this effect; the cache owns it, so the returned pointer
    // lives as long as the effect.
    auto c = std::make_unique<Clip>(this, name, clip, props);
    Clip* raw = c.get();
    _clips.emplace(name, std::move(c));
    return raw;
}

bool ImageEffect::abort() const
{
    // Answers false instead of throwing when detached or not loaded.
    if (!_handle || !Private::gEffectSuite)
        return false;
    return Private::gEffectSuite->abort(_handle) != 0;
}

void ImageEffect::sendMessage(MessageTypeEnum type, const std::string& id, const std::string& text)
{
    // Messages are dropped silently when detached or when the host has no message suite.
    if (!_handle || !Private::gMessageSuite || !Private::gMessageSuite->message)
        return;
    const char* kind = type == eMessageError     ? kOfxMessageError
                       : type == eMessageWarning ? kOfxMessageWarning
                                                 : kOfxMessageMessage;
    // The text goes in as the argument of "%s", so a % inside it is printed as is and not read as
    // a format directive.
    Private::gMessageSuite->message(_handle, kind, id.c_str(), "%s", text.c_str());
}

void ImageEffect::redrawOverlays()
{
    // Redraws are requested under the lock that guards the overlay list.
    std::lock_guard<std::mutex> lock(_overlaysMutex);
    for (OverlayInteract* o : _overlays)
        o->requestRedraw();
}

void ImageEffect::addOverlayInteract(OverlayInteract* interact)
{
    std::lock_guard<std::mutex> lock(_overlaysMutex);
    _overlays.push_back(interact);
}

void ImageEffect::removeOverlayInteract(OverlayInteract* interact)
{
    std::lock_guard<std::mutex> lock(_overlaysMutex);
    // Erase-remove drops every copy of the pointer; removing one that was never added does
    // nothing.
    _overlays.erase(std::remove(_overlays.begin(), _overlays.end(), interact), _overlays.end());
}

void ImageEffect::render(const RenderArguments&)
{
    // This status passes through mapCurrentExceptionToStatus unchanged to the host.
    throw Exception::Suite(kOfxStatErrUnsupported, "this effect does not render");
}

// Returning false from these defaults makes instanceAction answer kOfxStatReplyDefault.
bool ImageEffect::isIdentity(const IsIdentityArguments&, Clip*&, double&) { return false; }

bool ImageEffect::getRegionOfDefinition(const RegionOfDefinitionArguments&, OfxRectD&) { return false; }

// Setting no region leaves the setter's anySet false, which also yields kOfxStatReplyDefault.
void ImageEffect::getRegionsOfInterest(const RegionsOfInterestArguments&, RegionOfInterestSetter&) {}

// ---------------------------------------------------------------- action dispatch

namespace Private {

namespace {

// Instances alive in this process: a handle whose instance data is not one of them is refused.
std::mutex s_instancesMutex;
std::set<ImageEffect*> s_instances;

// Any failure, whatever status the host gave, is reported as kOfxStatErrBadHandle.
PropertySet effectProps(const void* handle)
{
    OfxPropertySetHandle props = nullptr;
    OfxStatus st = effectSuite().getPropertySet(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)), &props);
    if (st != kOfxStatOK || !props)
        throw Exception::Suite(kOfxStatErrBadHandle, "the host has no properties for this effect handle");
    return PropertySet(props);
}

// Writes each clip's region of interest under the RoI prefix followed by the clip's name, and
// records whether any was written.
class RoISetter : public RegionOfInterestSetter {
public:
    explicit RoISetter(PropertySet& out) : _out(out) {}
    void setRegionOfInterest(const Clip& clip, const OfxRectD& roi) override
    {
        const std::string name = std::string(kOfxImageClipPropRoI_) + clip.name();
        setRectD(_out, name.c_str(), roi);
        _anySet = true;
    }
    bool anySet() const { return _anySet; }

private:
    PropertySet& _out;
    bool _anySet = false;
};

// Absent or refused properties read as false.
bool readOptionalBool(const PropertySet& p, const char* name) { return p.propGetInt(name, 0, false) != 0; }

void readGPUArgs(const PropertySet& in, bool& cl, bool& cuda, bool& metal, void*& clQ, void*& cudaS, void*& metalQ)
{
    cl = readOptionalBool(in, kOfxImageEffectPropOpenCLEnabled);
    cuda = readOptionalBool(in, kOfxImageEffectPropCudaEnabled);
    metal = readOptionalBool(in, kOfxImageEffectPropMetalEnabled);
    // Each queue or stream pointer is read only when its API is enabled and stays null otherwise.
    clQ = cl ? in.propGetPointer(kOfxImageEffectPropOpenCLCommandQueue, 0, false) : nullptr;
    cudaS = cuda ? in.propGetPointer(kOfxImageEffectPropCudaStream, 0, false) : nullptr;
    metalQ = metal ? in.propGetPointer(kOfxImageEffectPropMetalCommandQueue, 0, false) : nullptr;
}

OfxStatus instanceAction(const std::string& action, ImageEffect& effect, OfxPropertySetHandle inArgs,
                         OfxPropertySetHandle outArgs)
{
    PropertySet in(inArgs);
    PropertySet out(outArgs);
    // Time and render window are required here and throw if missing; field, status and GPU flags
    // fall back to defaults.
    if (action == kOfxImageEffectActionRender) {
        RenderArguments a;
        a.time = in.propGetDouble(kOfxPropTime);
        a.renderScale = readScaleProp(in);
        a.renderWindow = getRectI(in, kOfxImageEffectPropRenderWindow);
        a.fieldToRender = mapStrToFieldEnum(in.propGetString(kOfxImageEffectPropFieldToRender, 0, false));
        a.sequentialRenderStatus = readOptionalBool(in, kOfxImageEffectPropSequentialRenderStatus);
        a.interactiveRenderStatus = readOptionalBool(in, kOfxImageEffectPropInteractiveRenderStatus);
        a.renderQualityDraft = readOptionalBool(in, kOfxImageEffectPropRenderQualityDraft);
        a.isEnabledOpenGLRender = readOptionalBool(in, kOfxImageEffectPropOpenGLEnabled);
        readGPUArgs(in, a.isEnabledOpenCLRender, a.isEnabledCudaRender, a.isEnabledMetalRender, a.pOpenCLCmdQ,
                    a.pCudaStream, a.pMetalCmdQ);
        effect.render(a);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionIsIdentity) {
        IsIdentityArguments a;
        a.time = in.propGetDouble(kOfxPropTime);
        a.renderScale = readScaleProp(in);
        a.renderWindow = getRectI(in, kOfxImageEffectPropRenderWindow);
        a.fieldToRender = mapStrToFieldEnum(in.propGetString(kOfxImageEffectPropFieldToRender, 0, false));
        Clip* clip = nullptr;
        double t = a.time;
        // Identity is reported only when the effect answers true and names a clip. t starts at the
        // render time, so an effect that sets only the clip still sends a valid time.
        if (effect.isIdentity(a, clip, t) && clip) {
            out.propSetString(kOfxPropName, clip->name());
            out.propSetDouble(kOfxPropTime, t);
            return kOfxStatOK;
        }
        return kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetRegionOfDefinition) {
        RegionOfDefinitionArguments a;
        a.time = in.propGetDouble(kOfxPropTime);
        a.renderScale = readScaleProp(in);
        OfxRectD rod{0, 0, 0, 0};
        // rod starts as all zeros, but it is written out only when the effect answers true.
        if (effect.getRegionOfDefinition(a, rod)) {
            setRectD(out, kOfxImageEffectPropRegionOfDefinition, rod);
            return kOfxStatOK;
        }
        return kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetRegionsOfInterest) {
        RegionsOfInterestArguments a;
        a.time = in.propGetDouble(kOfxPropTime);
        a.renderScale = readScaleProp(in);
        a.regionOfInterest = getRectD(in, kOfxImageEffectPropRegionOfInterest);
        RoISetter setter(out);
        effect.getRegionsOfInterest(a, setter);
        // The answer is OK only if at least one clip's region was set.
        return setter.anySet() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetClipPreferences) {
        ClipPreferencesSetter setter(out);
        effect.getClipPreferences(setter);
        return setter.anySet() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxActionPurgeCaches) {
        effect.purgeCaches();
        return kOfxStatOK;
    }
    if (action == kOfxActionSyncPrivateData) {
        effect.syncPrivateData();
        return kOfxStatOK;
    }
    if (action == kOfxActionBeginInstanceEdit) {
        effect.beginEdit();
        return kOfxStatOK;
    }
    if (action == kOfxActionEndInstanceEdit) {
        effect.endEdit();
        return kOfxStatOK;
    }
    if (action == kOfxActionBeginInstanceChanged || action == kOfxActionEndInstanceChanged) {
        // The change reason is optional here and reads as an empty string when absent.
        const std::string reason = in.propGetString(kOfxPropChangeReason, 0, false);
        if (action == kOfxActionBeginInstanceChanged)
            effect.beginChanged(reason);
        else
            effect.endChanged(reason);
        return kOfxStatOK;
    }
    if (action == kOfxActionInstanceChanged) {
        InstanceChangedArgs a;
        // Type and name are required; a type other than clip or parameter gives kOfxStatErrValue
        // without calling either hook.
        const std::string type = in.propGetString(kOfxPropType);
        const std::string name = in.propGetString(kOfxPropName);
        a.reason = in.propGetString(kOfxPropChangeReason, 0, false);
        a.time = in.propGetDouble(kOfxPropTime, 0, false);
        a.renderScale = readScaleProp(in);
        if (type == kOfxTypeClip)
            effect.changedClip(a, name);
        else if (type == kOfxTypeParameter)
            effect.changedParam(a, name);
        else
            return kOfxStatErrValue;
        return kOfxStatOK;
    }
    // Begin and end share one argument struct and the same reads; only the hook called differs.
    if (action == kOfxImageEffectActionBeginSequenceRender || action == kOfxImageEffectActionEndSequenceRender) {
        BeginSequenceRenderArguments a;
        a.frameRange.min = in.propGetDouble(kOfxImageEffectPropFrameRange, 0);
        a.frameRange.max = in.propGetDouble(kOfxImageEffectPropFrameRange, 1);
        // The frame step is 1 when the host leaves it out; e.g. range 1..10 with no step gives
        // step 1.
        a.frameStep = in.propExists(kOfxImageEffectPropFrameStep) ? in.propGetDouble(kOfxImageEffectPropFrameStep) : 1.0;
        a.isInteractive = readOptionalBool(in, kOfxPropIsInteractive);
        a.renderScale = readScaleProp(in);
        a.sequentialRenderStatus = readOptionalBool(in, kOfxImageEffectPropSequentialRenderStatus);
        a.interactiveRenderStatus = readOptionalBool(in, kOfxImageEffectPropInteractiveRenderStatus);
        readGPUArgs(in, a.isEnabledOpenCLRender, a.isEnabledCudaRender, a.isEnabledMetalRender, a.pOpenCLCmdQ,
                    a.pCudaStream, a.pMetalCmdQ);
        if (action == kOfxImageEffectActionBeginSequenceRender)
            effect.beginSequenceRender(a);
        else
            effect.endSequenceRender(a);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionGetTimeDomain) {
        OfxRangeD range{0, 0};
        // range is written to the out-arguments as min at index 0 and max at index 1, only when
        // the effect answers true.
        if (effect.getTimeDomain(range)) {
            out.propSetDouble(kOfxImageEffectPropFrameRange, range.min, 0);
            out.propSetDouble(kOfxImageEffectPropFrameRange, range.max, 1);
            return kOfxStatOK;
        }
        return kOfxStatReplyDefault;
    }
    // Frames needed and anything newer: the host's defaults.
    return kOfxStatReplyDefault;
}

bool isInstanceAction(const std::string& a)
{
    // Every action that needs a live instance is listed, so each gets the handle check in
    // mainEntry; GetFramesNeeded reaches instanceAction and gets the default from there.
    static const char* const actions[] = {
        kOfxImageEffectActionRender, kOfxImageEffectActionIsIdentity, kOfxImageEffectActionGetRegionOfDefinition,
        kOfxImageEffectActionGetRegionsOfInterest, kOfxActionPurgeCaches, kOfxActionSyncPrivateData,
        kOfxActionBeginInstanceEdit, kOfxActionEndInstanceEdit, kOfxActionBeginInstanceChanged,
        kOfxActionEndInstanceChanged, kOfxActionInstanceChanged, kOfxImageEffectActionBeginSequenceRender,
        kOfxImageEffectActionEndSequenceRender, kOfxImageEffectActionGetTimeDomain,
        kOfxImageEffectActionGetClipPreferences, kOfxImageEffectActionGetFramesNeeded, kOfxActionDestroyInstance,
    };
    for (const char* s : actions)
        if (a == s)
            return true;
    return false;
}

} // namespace

ImageEffect* retrieveImageEffect(const void* handle)
{
    if (!handle)
        return nullptr;
    // Reads the instance-data pointer stored by the create action without throwing, so a missing
    // one is just null.
    void* data = effectProps(handle).propGetPointer(kOfxPropInstanceData, 0, false);
    std::lock_guard<std::mutex> lock(s_instancesMutex);
    // The pointer is only compared against the set's members, so a destroyed or foreign pointer
    // gives nullptr before anything uses it.
    auto it = s_instances.find(static_cast<ImageEffect*>(data));
    return it == s_instances.end() ? nullptr : *it;
}

OfxStatus mainEntry(const char* actionPtr, const void* handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle outArgs, PluginFactory& factory) noexcept
{
    if (!actionPtr)
        return kOfxStatErrValue;
    try {
        const std::string action(actionPtr);
        if (action == kOfxActionLoad) {
            // Suites are fetched before the factory's load so the factory can use them; a missing
            // suite throws and the catch turns it into kOfxStatErrMissingHostFeature.
            loadSuites();
            factory.load();
            return kOfxStatOK;
        }
        // Every later action needs the three required suites; this is where a skipped or failed
        // load shows up.
        if (!gPropSuite || !gEffectSuite || !gParamSuite)
            return kOfxStatErrMissingHostFeature;  // not loaded
        if (action == kOfxActionUnload) {
            factory.unload();
            return kOfxStatOK;
        }
        if (action == kOfxActionDescribe) {
            if (!handle)
                return kOfxStatErrBadHandle;
            ImageEffectDescriptor desc(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)));
            factory.describe(desc);
            return kOfxStatOK;
        }
        if (action == kOfxImageEffectActionDescribeInContext) {
            if (!handle)
                return kOfxStatErrBadHandle;
            // An unknown or missing context is refused before the descriptor is built.
            const ContextEnum context = mapStrToContextEnum(PropertySet(inArgs).propGetString(kOfxImageEffectPropContext));
            if (context == eContextNone)
                return kOfxStatErrValue;
            ImageEffectDescriptor desc(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)));
            factory.describeInContext(desc, context);
            return kOfxStatOK;
        }
        if (action == kOfxActionCreateInstance) {
            if (!handle)
                return kOfxStatErrBadHandle;
            PropertySet props = effectProps(handle);
            const ContextEnum context = mapStrToContextEnum(props.propGetString(kOfxImageEffectPropContext));
            // The unique_ptr holds the new instance until it is registered, so a throw from
            // propSetPointer frees it.
            std::unique_ptr<ImageEffect> effect(
                factory.createInstance(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)), context));
            if (!effect)
                return kOfxStatFailed;
            // The pointer is stored on the host before it joins s_instances, and only then is
            // ownership released to the set.
            props.propSetPointer(kOfxPropInstanceData, effect.get());
            std::lock_guard<std::mutex> lock(s_instancesMutex);
            s_instances.insert(effect.release());
            return kOfxStatOK;
        }
        // Actions that are not listed get the default before any handle lookup, so they never fail
        // on a bad handle.
        if (!isInstanceAction(action))
            return kOfxStatReplyDefault;  // not trapped
        ImageEffect* effect = retrieveImageEffect(handle);
        if (!effect)
            return kOfxStatErrBadHandle;
        // The instance leaves s_instances first so lookups stop finding it, the host's instance
        // data is cleared without throwing, and only then is the object deleted.
        if (action == kOfxActionDestroyInstance) {
            {
                std::lock_guard<std::mutex> lock(s_instancesMutex);
                s_instances.erase(effect);
            }
            effectProps(handle).propSetPointer(kOfxPropInstanceData, nullptr, 0, false);
            delete effect;
            return kOfxStatOK;
        }
        return instanceAction(action, *effect, inArgs, outArgs);
    } catch (...) {
        // No exception crosses into the host: each becomes a status here.
        return mapCurrentExceptionToStatus();
    }
}

} // namespace Private

} // namespace OFX

// ---------------------------------------------------------------- exported entry points

namespace {

// Only stores the pointer; the suites are fetched later by the load action.
void setHost(OfxHost* host) { OFX::Private::gHost = host; }

std::vector<OfxPlugin>& plugins()
{
    // Built once, on first use; the pointers inside stay valid while the binary is loaded.
    static std::vector<OfxPlugin> list = [] {
        std::vector<OfxPlugin> out;
        // If enumerating the factories throws, the list is left empty and the host sees no
        // plug-ins, so no exception leaves the exported functions this way.
        try {
            OFX::PluginFactoryArray factories;
            OFX::Plugin::getPluginIDs(factories);
            for (OFX::PluginFactory* f : factories) {
                if (!f)
                    continue;
                OfxPlugin p;
                p.pluginApi = kOfxImageEffectPluginApi;
                p.apiVersion = kOfxImageEffectPluginApiVersion;
                p.pluginIdentifier = f->getID().c_str();
                p.pluginVersionMajor = f->getMajorVersion();
                p.pluginVersionMinor = f->getMinorVersion();
                // Every plug-in shares this setHost, so one host pointer serves all of them.
                p.setHost = &setHost;
                p.mainEntry = f->getMainEntry();
                out.push_back(p);
            }
        } catch (...) {
            out.clear();
        }
        return out;
    }();
    return list;
}

} // namespace

extern "C" {

OfxExport int OfxGetNumberOfPlugins(void) { return static_cast<int>(plugins().size()); }

OfxExport OfxPlugin* OfxGetPlugin(int nth)
{
    std::vector<OfxPlugin>& list = plugins();
    // Negative and too-large indices both give nullptr.
    if (nth < 0 || nth >= static_cast<int>(list.size()))
        return nullptr;
    return &list[static_cast<size_t>(nth)];
}

} // extern "C"
