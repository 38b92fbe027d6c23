/*
 * Implements the test host's object model on top of the OFX C API. Host opens a plug-in binary
 * with dlopen and wraps each exported OfxPlugin record in a Plugin. Plugin runs the load, describe
 * and describe-in-context actions and builds Effect instances by copying a context descriptor's
 * properties, clips and parameters. Effect turns render, region, identity, clip-preference and
 * sequence requests into property sets for the plug-in's main entry, and Overlay does the same for
 * an interact entry. Each wrapper carries a tag so that fromHandle can recognise a raw handle the
 * plug-in passes back. callEntry turns any exception escaping the plug-in into
 * kStatusExceptionEscaped plus a note on the Host.
 */
#include "OfxTestHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <sys/stat.h>

#include "HostSuites.h"
#include "ofxInteract.h"
#include "ofxParam.h"
#include "ofxGPURender.h"

namespace ofxtest {

namespace {
// Each handle kind has its own tag, checked by its fromHandle before a cast handle is used. A
// parameter handle passed where a clip is expected therefore yields null. The Effect and Overlay
// destructors zero theirs.
constexpr unsigned kParamMagic = 0x0f7e5a01u;
constexpr unsigned kClipMagic = 0x0f7e5a02u;
constexpr unsigned kEffectMagic = 0x0f7e5a03u;
constexpr unsigned kOverlayMagic = 0x0f7e5a04u;
constexpr unsigned kParamSetMagic = 0x0f7e5a05u;

// Gives true only when stat succeeds and the entry is a directory. A missing path gives false, so
// binaryInBundle treats it as a plain binary path.
bool isDir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Trailing slashes are dropped first, keeping a lone "/", so "/a/Foo.bundle/" gives "Foo.bundle".
// A path with no slash comes back whole.
std::string baseName(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Gives the number of numeric components a parameter type holds; Param uses it both to size value_
// and to pick which properties apply. Boolean and Choice count as one component, held as a double
// like the rest. String, custom, group, page and unknown types give 0, meaning no numeric value.
int dimensionOf(const std::string& type) {
    if (type == kOfxParamTypeDouble2D || type == kOfxParamTypeInteger2D) return 2;
    if (type == kOfxParamTypeDouble3D || type == kOfxParamTypeInteger3D || type == kOfxParamTypeRGB) return 3;
    if (type == kOfxParamTypeRGBA) return 4;
    if (type == kOfxParamTypeInteger || type == kOfxParamTypeDouble || type == kOfxParamTypeBoolean ||
        type == kOfxParamTypeChoice)
        return 1;
    return 0;
}

// These are the types whose defaults and ranges are stored as doubles and whose keys interpolate.
// RGB and RGBA count here alongside the Double types.
bool isDoubleType(const std::string& type) {
    return type == kOfxParamTypeDouble || type == kOfxParamTypeDouble2D || type == kOfxParamTypeDouble3D ||
           type == kOfxParamTypeRGB || type == kOfxParamTypeRGBA;
}

// These types keep their value in string_ and stringKeys_ instead of value_ and keys_; Custom and
// StrChoice count as strings too.
bool isStringType(const std::string& type) {
    return type == kOfxParamTypeString || type == kOfxParamTypeCustom || type == kOfxParamTypeStrChoice;
}
}  // namespace

// ---------------------------------------------------------------- Param

Param::Param(std::string name, std::string type, bool descriptor)
    : magic_(kParamMagic), name_(std::move(name)), type_(std::move(type)), props_(descriptor) {
    // Sets the properties every parameter carries, then the type-specific ones below. Instance
    // parameters built by createInstance have these overwritten by a copy of the descriptor's
    // properties.
    PropertySet& p = props_;
    p.setString(kOfxPropType, descriptor ? kOfxTypeParameter : kOfxTypeParameterInstance);
    p.setString(kOfxParamPropType, type_);
    p.setString(kOfxPropName, name_);
    p.setString(kOfxPropLabel, name_);
    p.setString(kOfxPropShortLabel, name_);
    p.setString(kOfxPropLongLabel, name_);
    p.setString(kOfxParamPropScriptName, name_);
    p.setString(kOfxParamPropHint, "");
    p.setInt(kOfxParamPropSecret, 0);
    p.setInt(kOfxParamPropEnabled, 1);
    p.setString(kOfxParamPropParent, "");
    p.setPointer(kOfxParamPropDataPtr, nullptr);
    p.setInt(kOfxParamPropEvaluateOnChange, 1);
    p.setInt(kOfxParamPropPersistant, 1);
    p.setInt(kOfxParamPropCanUndo, 1);
    p.setString(kOfxParamPropCacheInvalidation, kOfxParamInvalidateValueChange);
    p.setPointer(kOfxParamPropInteractV1, nullptr);
    // Only numeric types get the animation flags; the String branch below then sets Animates back
    // to 0.
    const int dim = dimensionOf(type_);
    if (dim > 0) {
        p.setInt(kOfxParamPropAnimates, 1);
        p.setInt(kOfxParamPropIsAnimating, 0);
        p.setInt(kOfxParamPropIsAutoKeying, 0);
    }
    // Double kinds start with a zero default per component, for example {0,0,0} for RGB, and with
    // ranges over the whole double range, so nothing is clamped until the plug-in narrows them.
    if (isDoubleType(type_)) {
        p.setDoubles(kOfxParamPropDefault, std::vector<double>(dim, 0.0));
        p.setDoubles(kOfxParamPropMin, std::vector<double>(dim, -DBL_MAX));
        p.setDoubles(kOfxParamPropMax, std::vector<double>(dim, DBL_MAX));
        p.setDoubles(kOfxParamPropDisplayMin, std::vector<double>(dim, -DBL_MAX));
        p.setDoubles(kOfxParamPropDisplayMax, std::vector<double>(dim, DBL_MAX));
        p.setDouble(kOfxParamPropIncrement, 1.0);
        p.setInt(kOfxParamPropDigits, 2);
        p.setString(kOfxParamPropDoubleType, kOfxParamDoubleTypePlain);
        p.setString(kOfxParamPropDefaultCoordinateSystem, kOfxParamCoordinatesCanonical);
        p.setStrings(kOfxParamPropDimensionLabel, std::vector<std::string>(dim, ""));
    } else if (dim > 0) {
        // Integer, Boolean and Choice defaults are ints. Only the Integer types get int ranges, so
        // Boolean and Choice carry no Min or Max.
        p.setInts(kOfxParamPropDefault, std::vector<int>(dim, 0));
        if (type_ == kOfxParamTypeInteger || type_ == kOfxParamTypeInteger2D || type_ == kOfxParamTypeInteger3D) {
            p.setInts(kOfxParamPropMin, std::vector<int>(dim, INT_MIN));
            p.setInts(kOfxParamPropMax, std::vector<int>(dim, INT_MAX));
            p.setInts(kOfxParamPropDisplayMin, std::vector<int>(dim, INT_MIN));
            p.setInts(kOfxParamPropDisplayMax, std::vector<int>(dim, INT_MAX));
        }
        // Choice options start empty; the plug-in appends its own during describe.
        if (type_ == kOfxParamTypeChoice) {
            p.setStrings(kOfxParamPropChoiceOption, {});
            p.setInts(kOfxParamPropChoiceOrder, {});
        }
    } else if (isStringType(type_)) {
        // This branch is reached only for types with no numeric component; each string-like type
        // defaults to an empty string.
        p.setString(kOfxParamPropDefault, "");
        if (type_ == kOfxParamTypeString) {
            p.setString(kOfxParamPropStringMode, kOfxParamStringIsSingleLine);
            p.setInt(kOfxParamPropStringFilePathExists, 1);
            p.setInt(kOfxParamPropAnimates, 0);
        }
        if (type_ == kOfxParamTypeStrChoice) {
            p.setStrings(kOfxParamPropChoiceOption, {});
            p.setStrings(kOfxParamPropChoiceEnum, {});
        }
    } else if (type_ == kOfxParamTypeGroup) {
        p.setInt(kOfxParamPropGroupOpen, 1);
    } else if (type_ == kOfxParamTypePage) {
        p.setStrings(kOfxParamPropPageChild, {});
    }
    // Drops the write marks left by the defaults above, so wasWritten later reports only what the
    // plug-in set.
    p.clearWritten();
    // Seeds value_ or string_ from the default just set. createInstance calls this again after
    // copying the descriptor's properties, so an instance starts from the plug-in's own default.
    resetToDefault();
}

// Gives null for a null handle or for one whose tag is not the parameter tag.
Param* Param::fromHandle(OfxParamHandle h) {
    auto* p = reinterpret_cast<Param*>(h);
    return p && p->magic_ == kParamMagic ? p : nullptr;
}

int Param::componentCount() const { return dimensionOf(type_); }
bool Param::isString() const { return isStringType(type_); }
bool Param::isDoubleKind() const { return isDoubleType(type_); }

// Clears every key, then reads the Default property: as a string for string types, otherwise
// component by component from whichever of its double or int arrays it holds. Components the
// default does not cover stay 0.
void Param::resetToDefault() {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.clear();
    stringKeys_.clear();
    if (isStringType(type_)) {
        string_ = props_.has(kOfxParamPropDefault) ? props_.getString(kOfxParamPropDefault) : "";
        return;
    }
    value_.assign(dimensionOf(type_), 0.0);
    if (!props_.has(kOfxParamPropDefault)) return;
    const Property d = props_.get(kOfxParamPropDefault);
    for (size_t i = 0; i < value_.size(); ++i) {
        if (d.type == PropType::Double && i < d.doubles.size()) value_[i] = d.doubles[i];
        if (d.type == PropType::Int && i < d.ints.size()) value_[i] = d.ints[i];
    }
}

// Sets the static value and drops the numeric keys, so valueAt returns this value at every time.
// Extra components are cut and missing ones padded with 0; {5} on an RGB parameter gives {5,0,0}.
void Param::setValue(std::vector<double> v) {
    std::lock_guard<std::mutex> lock(mutex_);
    v.resize(dimensionOf(type_), 0.0);
    value_ = std::move(v);
    keys_.clear();
}
void Param::setString(const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    string_ = s;
    stringKeys_.clear();
}
// Adds or replaces the key at exactly t. value_ is left alone, but valueAt ignores it while any
// key exists.
void Param::setValueAtTime(double t, std::vector<double> v) {
    std::lock_guard<std::mutex> lock(mutex_);
    v.resize(dimensionOf(type_), 0.0);
    keys_[t] = std::move(v);
}
void Param::setStringAtTime(double t, const std::string& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    stringKeys_[t] = s;
}
void Param::clearKeys() {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.clear();
    stringKeys_.clear();
}

std::vector<double> Param::valueAt(double t) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keys_.empty()) return value_;
    auto hi = keys_.lower_bound(t);
    // lower_bound at begin means t is at or before the first key.
    if (hi == keys_.begin()) return hi->second;
    if (hi == keys_.end()) return std::prev(hi)->second;
    if (hi->first == t) return hi->second;
    auto lo = std::prev(hi);
    // Integer, Boolean and Choice values step: the earlier key holds until the next one is
    // reached.
    if (!isDoubleType(type_)) return lo->second;
    const double a = (t - lo->first) / (hi->first - lo->first);
    std::vector<double> out(lo->second.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = lo->second[i] + a * (hi->second[i] - lo->second[i]);
    return out;
}

// Keys step here too: the last key at or before t applies, or the first key when t comes before
// them all. The pointer refers to the stored string, so it remains valid only until that string is
// replaced.
const char* Param::exportString(double t) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stringKeys_.empty()) return string_.c_str();
    // upper_bound finds the first key after t, so the key before it is the last one at or before
    // t; with keys at 0 and 5, t=5 gives end and its predecessor, the key at 5.
    auto it = stringKeys_.upper_bound(t);
    if (it == stringKeys_.begin()) return it->second.c_str();
    return std::prev(it)->second.c_str();
}

// Copies the text into a std::string the caller owns.
std::string Param::stringAt(double t) const { return exportString(t); }

// Counts whichever key map matches the type's storage.
unsigned Param::numKeys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<unsigned>(isStringType(type_) ? stringKeys_.size() : keys_.size());
}

// Index i counts keys in ascending time order. An out-of-range i returns false and leaves *t
// unchanged. std::next walks the map, so the cost grows with i.
bool Param::keyTime(unsigned i, double* t) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isStringType(type_)) {
        if (i >= stringKeys_.size()) return false;
        *t = std::next(stringKeys_.begin(), i)->first;
    } else {
        if (i >= keys_.size()) return false;
        *t = std::next(keys_.begin(), i)->first;
    }
    return true;
}

// Needs an exact time match and erases from both maps; a time with no key changes nothing.
void Param::deleteKey(double t) {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.erase(t);
    stringKeys_.erase(t);
}

// ---------------------------------------------------------------- Clip

Clip::Clip(Effect* owner, std::string name, bool descriptor)
    : magic_(kClipMagic), owner_(owner), name_(std::move(name)), props_(descriptor) {
    // Descriptor defaults for a clip: no supported components until the plug-in adds them, not
    // optional and not a mask. createInstance copies a descriptor clip's properties over a fresh
    // instance clip.
    PropertySet& p = props_;
    p.setString(kOfxPropType, kOfxTypeClip);
    p.setString(kOfxPropName, name_);
    p.setString(kOfxPropLabel, name_);
    p.setString(kOfxPropShortLabel, name_);
    p.setString(kOfxPropLongLabel, name_);
    p.setStrings(kOfxImageEffectPropSupportedComponents, {});
    p.setInt(kOfxImageEffectPropTemporalClipAccess, 0);
    p.setInt(kOfxImageClipPropOptional, 0);
    p.setInt(kOfxImageClipPropIsMask, 0);
    p.setString(kOfxImageClipPropFieldExtraction, kOfxImageFieldDoubled);
    p.setInt(kOfxImageEffectPropSupportsTiles, 1);
    p.clearWritten();
}

// Gives null unless the handle carries the clip tag.
Clip* Clip::fromHandle(OfxImageClipHandle h) {
    auto* c = reinterpret_cast<Clip*>(h);
    return c && c->magic_ == kClipMagic ? c : nullptr;
}

void Clip::setImage(std::shared_ptr<ImageBuffer> img) {
    std::lock_guard<std::mutex> lock(mutex_);
    image_ = std::move(img);
}
// actionImage_, when set, takes precedence over the image the test supplied.
std::shared_ptr<ImageBuffer> Clip::image() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return actionImage_ ? actionImage_ : image_;
}
void Clip::setConnected(bool c) { props_.setInt(kOfxImageClipPropConnected, c ? 1 : 0); }
bool Clip::connected() const {
    // A clip with no Connected property counts as disconnected.
    return props_.has(kOfxImageClipPropConnected) && props_.getInt(kOfxImageClipPropConnected) != 0;
}
void Clip::setRegionOfDefinition(const OfxRectD& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    rod_ = r;
    hasRod_ = true;
}
// Uses the explicit region first, then the image's region converted to doubles, then the project
// rectangle from the origin. With no region and no image on a 1920×1080 project, the result is
// {0,0,1920,1080}.
OfxRectD Clip::regionOfDefinition() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hasRod_) return rod_;
    if (image_) {
        const OfxRectI r = image_->regionOfDefinition();
        return {double(r.x1), double(r.y1), double(r.x2), double(r.y2)};
    }
    const OfxPointD size = owner_->host().options().projectSize;
    return {0, 0, size.x, size.y};
}
// Returns a copy taken under the lock, so the caller can read it while other threads keep
// fetching.
std::vector<OfxTime> Clip::fetchTimes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fetchTimes_;
}

// ---------------------------------------------------------------- Effect

Effect::Effect(Host* host, Plugin* plugin, Kind kind)
    : magic_(kEffectMagic), paramSetTag_{kParamSetMagic, this}, host_(host), plugin_(plugin), kind_(kind), props_(kind != Kind::Instance),
      paramSetProps_(kind != Kind::Instance) {
    if (kind == Kind::Instance) return;  // filled from the context descriptor by the plug-in record
    // Descriptor defaults: CPU rendering only, every GPU flag "false", tiles and multi-resolution
    // on. The plug-in's describe action overwrites what it supports.
    PropertySet& p = props_;
    p.setString(kOfxPropType, kOfxTypeImageEffect);
    p.setString(kOfxPropLabel, "");
    p.setString(kOfxPropShortLabel, "");
    p.setString(kOfxPropLongLabel, "");
    p.setString(kOfxPropPluginDescription, "");
    p.setInts(kOfxPropVersion, {});
    p.setString(kOfxPropVersionLabel, "");
    p.setString(kOfxImageEffectPluginPropGrouping, "");
    p.setStrings(kOfxImageEffectPropSupportedContexts, {});
    p.setStrings(kOfxImageEffectPropSupportedPixelDepths, {});
    p.setInt(kOfxImageEffectPropSupportsTiles, 1);
    p.setInt(kOfxImageEffectPropSupportsMultiResolution, 1);
    p.setInt(kOfxImageEffectPropTemporalClipAccess, 0);
    p.setString(kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderInstanceSafe);
    p.setInt(kOfxImageEffectPluginPropHostFrameThreading, 1);
    p.setInt(kOfxImageEffectPluginPropSingleInstance, 0);
    p.setInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, 1);
    p.setInt(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
    p.setInt(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
    p.setStrings(kOfxImageEffectPropClipPreferencesSlaveParam, {});
    p.setPointer(kOfxImageEffectPluginPropOverlayInteractV1, nullptr);
    p.setInt(kOfxImageEffectInstancePropSequentialRender, 0);
    p.setString(kOfxImageEffectPropOpenGLRenderSupported, "false");
    p.setString(kOfxImageEffectPropCudaRenderSupported, "false");
    p.setString(kOfxImageEffectPropCudaStreamSupported, "false");
    p.setString(kOfxImageEffectPropMetalRenderSupported, "false");
    p.setString(kOfxImageEffectPropOpenCLRenderSupported, "false");
    p.setString(kOfxImageEffectPropOpenCLSupported, "false");
    p.setString(kOfxImageEffectPropCPURenderSupported, "true");
    p.setString(kOfxImageEffectPropNoSpatialAwareness, "false");
    p.setString(kOfxPluginPropFilePath, "");
    // Clears the write marks so that what the plug-in writes during describe can be told apart
    // from these defaults.
    p.clearWritten();
}

// An instance that was created and not yet destroyed runs its destroy action first. Then the image
// records the suites keep for this effect are dropped, and both tags are zeroed, so fromHandle and
// fromParamSetHandle stop matching this object.
Effect::~Effect() {
    if (kind_ == Kind::Instance && created_ && !destroyed_) destroy();
    suites::forgetImagesOf(this);
    magic_ = 0;
    paramSetTag_.magic = 0;
}

Effect* Effect::fromHandle(OfxImageEffectHandle h) {
    auto* e = reinterpret_cast<Effect*>(h);
    return e && e->magic_ == kEffectMagic ? e : nullptr;
}

// A parameter-set handle points at paramSetTag_, a separate tagged field inside the effect. It
// therefore differs from the effect handle yet still leads back to its owner.
Effect* Effect::fromParamSetHandle(OfxParamSetHandle h) {
    auto* tag = reinterpret_cast<ParamSetTag*>(h);
    if (!tag || tag->magic != kParamSetMagic) return nullptr;
    return tag->owner;
}

// Searches linearly by exact name and gives the first match, or null.
Clip* Effect::findClip(const std::string& name) const {
    for (const auto& c : clips_)
        if (c->name() == name) return c.get();
    return nullptr;
}
Param* Effect::findParam(const std::string& name) const {
    for (const auto& p : params_)
        if (p->name() == name) return p.get();
    return nullptr;
}
// Same lookup, but throws out_of_range naming the missing clip.
Clip& Effect::clip(const std::string& name) const {
    Clip* c = findClip(name);
    if (!c) throw std::out_of_range("no clip " + name);
    return *c;
}
Param& Effect::param(const std::string& name) const {
    Param* p = findParam(name);
    if (!p) throw std::out_of_range("no parameter " + name);
    return *p;
}

// Adds the properties only an instance has, taken from the host options: project size and extent,
// frame rate, a fixed duration of 100 and a pixel aspect of 1. SupportsTiles keeps the value
// copied from the descriptor and falls back to 1.
void Effect::addInstanceProps(const std::string& context) {
    const HostOptions& o = host_->options();
    PropertySet& p = props_;
    p.setString(kOfxPropType, kOfxTypeImageEffectInstance);
    p.setString(kOfxImageEffectPropContext, context);
    p.setPointer(kOfxPropInstanceData, nullptr);
    p.setDoubles(kOfxImageEffectPropProjectSize, {o.projectSize.x, o.projectSize.y});
    p.setDoubles(kOfxImageEffectPropProjectOffset, {0, 0});
    p.setDoubles(kOfxImageEffectPropProjectExtent, {o.projectSize.x, o.projectSize.y});
    p.setDouble(kOfxImageEffectPropProjectPixelAspectRatio, 1.0);
    p.setDouble(kOfxImageEffectInstancePropEffectDuration, 100.0);
    p.setDouble(kOfxImageEffectPropFrameRate, o.frameRate);
    p.setInt(kOfxPropIsInteractive, 0);
    p.setPointer(kOfxImageEffectPropPluginHandle, plugin_->raw());
    p.setInt(kOfxImageEffectInstancePropSequentialRender, 0);
    p.setInt(kOfxImageEffectPropSupportsTiles, p.has(kOfxImageEffectPropSupportsTiles)
                                                    ? p.getInt(kOfxImageEffectPropSupportsTiles) : 1);
}

// A non-null image sets the clip's mapped and unmapped depth and components from the image and
// marks the clip connected. A null image clears only the image and leaves connection and format as
// they were. Either way clip preferences are renegotiated afterwards, which can replace the mapped
// components and depth just set.
void Effect::setImage(const std::string& clipName, std::shared_ptr<ImageBuffer> img) {
    Clip& c = clip(clipName);
    if (img) {
        c.props().setString(kOfxImageEffectPropPixelDepth, img->depth());
        c.props().setString(kOfxImageEffectPropComponents, img->components());
        c.props().setString(kOfxImageClipPropUnmappedPixelDepth, img->depth());
        c.props().setString(kOfxImageClipPropUnmappedComponents, img->components());
        c.setConnected(true);
    }
    c.setImage(std::move(img));
    agreeClipPreferences();
}

// Renegotiates clip preferences, because the connected inputs decide the output's default
// components.
void Effect::setConnected(const std::string& clipName, bool connected) {
    clip(clipName).setConnected(connected);
    agreeClipPreferences();
}

// Sets the rate on the effect and on every clip so that all of them report the same value.
void Effect::setFrameRate(double fps) {
    props_.setDouble(kOfxImageEffectPropFrameRate, fps);
    for (auto& c : clips_) c->props().setDouble(kOfxImageEffectPropFrameRate, fps);
}

namespace {
// Rectangles are stored as four values in the order x1, y1, x2, y2.
void setRect(PropertySet& s, const char* name, const OfxRectD& r) { s.setDoubles(name, {r.x1, r.y1, r.x2, r.y2}); }
void setRect(PropertySet& s, const char* name, const OfxRectI& r) { s.setInts(name, {r.x1, r.y1, r.x2, r.y2}); }
}  // namespace

// OpenGL is always reported off. Each other API is on or off as the request says, and its queue or
// stream pointer is passed even when that API is off.
void Effect::addRenderGpuArgs(PropertySet& args, const RenderRequest& req) {
    args.setInt(kOfxImageEffectPropOpenGLEnabled, 0);
    args.setInt(kOfxImageEffectPropOpenCLEnabled, req.openCLEnabled ? 1 : 0);
    args.setPointer(kOfxImageEffectPropOpenCLCommandQueue, req.openCLQueue);
    args.setInt(kOfxImageEffectPropCudaEnabled, req.cudaEnabled ? 1 : 0);
    args.setPointer(kOfxImageEffectPropCudaStream, req.cudaStream);
    args.setInt(kOfxImageEffectPropMetalEnabled, req.metalEnabled ? 1 : 0);
    args.setPointer(kOfxImageEffectPropMetalCommandQueue, req.metalQueue);
}

// Tiling, RoI cropping and output-to-window go to renderTiled. Otherwise a single render action
// covers the window. An all-zero window means the output image's bounds, and stays all zero when
// there is no output image.
OfxStatus Effect::render(const RenderRequest& req) {
    if (req.tiles > 1 || req.cropInputsToRoI || req.outputToWindow) return renderTiled(req);
    PropertySet in;
    OfxRectI window = req.window;
    if (window.x1 == 0 && window.y1 == 0 && window.x2 == 0 && window.y2 == 0) {
        Clip* out = findClip(kOfxImageEffectOutputClipName);
        if (out && out->image()) window = out->image()->bounds();
    }
    in.setDouble(kOfxPropTime, req.time);
    in.setString(kOfxImageEffectPropFieldToRender, req.field);
    setRect(in, kOfxImageEffectPropRenderWindow, window);
    in.setDoubles(kOfxImageEffectPropRenderScale, {req.renderScale.x, req.renderScale.y});
    in.setInt(kOfxImageEffectPropSequentialRenderStatus, req.sequentialRender ? 1 : 0);
    in.setInt(kOfxImageEffectPropInteractiveRenderStatus, req.interactive ? 1 : 0);
    in.setInt(kOfxImageEffectPropRenderQualityDraft, req.draft ? 1 : 0);
    addRenderGpuArgs(in, req);
    // With OpenCL enabled and a host device, the render runs inside a scope that maps images to
    // buffers. A render that returns OK still becomes fatal when finishing the scope fails.
    auto callRender = [&]() -> OfxStatus {
        if (req.openCLEnabled && host_->openCL()) {
            // Images go out as buffers of the host's context; the output comes back once the queue is done.
            OpenCLRenderScope scope(*host_->openCL());
            const OfxStatus st = plugin_->callAction(kOfxImageEffectActionRender, handle(), in.handle(), nullptr);
            if (!scope.finish()) return kOfxStatErrFatal;
            return st;
        }
        return plugin_->callAction(kOfxImageEffectActionRender, handle(), in.handle(), nullptr);
    };
    // With renderFromPoolJob the action runs on a pool thread instead of the caller's. st starts
    // at kOfxStatErrFatal, which is what the caller gets if the lambda never assigns it.
    if (!host_->options().renderFromPoolJob) return callRender();
    OfxStatus st = kOfxStatErrFatal;
    host_->pool().runJob([&] { st = callRender(); });
    return st;
}

// The out set is prefilled with the default a plug-in may leave as it is: the connected Source
// clip's region, otherwise the project rectangle. *rod is written only when the property still
// holds four values.
OfxStatus Effect::regionOfDefinition(double time, OfxRectD* rod, OfxPointD scale) {
    PropertySet in, out(true);
    in.setDouble(kOfxPropTime, time);
    in.setDoubles(kOfxImageEffectPropRenderScale, {scale.x, scale.y});
    Clip* src = findClip(kOfxImageEffectSimpleSourceClipName);
    OfxRectD def = src && src->connected() ? src->regionOfDefinition()
                                           : OfxRectD{0, 0, host_->options().projectSize.x,
                                                      host_->options().projectSize.y};
    setRect(out, kOfxImageEffectPropRegionOfDefinition, def);
    const OfxStatus st = plugin_->callAction(kOfxImageEffectActionGetRegionOfDefinition, handle(), in.handle(),
                                             out.handle());
    if (rod) {
        const auto v = out.getDoubles(kOfxImageEffectPropRegionOfDefinition);
        if (v.size() == 4) *rod = {v[0], v[1], v[2], v[3]};
    }
    return st;
}

// Every non-output clip's RoI is prefilled with *prefill when given, otherwise with roi, and the
// write marks are then cleared. Afterwards written lists only the clips the plug-in set itself,
// while result holds every clip's final rectangle, prefilled or not.
OfxStatus Effect::regionsOfInterest(double time, const OfxRectD& roi, std::map<std::string, OfxRectD>* result,
                                    std::set<std::string>* written, const OfxRectD* prefill, OfxPointD scale) {
    PropertySet in, out(true);
    in.setDouble(kOfxPropTime, time);
    in.setDoubles(kOfxImageEffectPropRenderScale, {scale.x, scale.y});
    setRect(in, kOfxImageEffectPropRegionOfInterest, roi);
    const std::string prefix = kOfxImageClipPropRoI_;
    for (auto& c : clips_) {
        if (c->name() == kOfxImageEffectOutputClipName) continue;
        setRect(out, (prefix + c->name()).c_str(), prefill ? *prefill : roi);
    }
    out.clearWritten();
    const OfxStatus st =
        plugin_->callAction(kOfxImageEffectActionGetRegionsOfInterest, handle(), in.handle(), out.handle());
    for (auto& c : clips_) {
        const std::string key = prefix + c->name();
        if (!out.has(key)) continue;
        const auto v = out.getDoubles(key);
        if (result && v.size() == 4) (*result)[c->name()] = {v[0], v[1], v[2], v[3]};
        if (written && out.wasWritten(key)) written->insert(c->name());
    }
    return st;
}

// Out is prefilled with an empty clip name and the requested time, and both are read back whatever
// the status. A plug-in that does not answer therefore yields "" and the same time.
OfxStatus Effect::isIdentity(double time, const OfxRectI& window, std::string* clipName, double* identityTime,
                             OfxPointD scale) {
    PropertySet in, out(true);
    in.setDouble(kOfxPropTime, time);
    in.setString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
    setRect(in, kOfxImageEffectPropRenderWindow, window);
    in.setDoubles(kOfxImageEffectPropRenderScale, {scale.x, scale.y});
    out.setString(kOfxPropName, "");
    out.setDouble(kOfxPropTime, time);
    const OfxStatus st = plugin_->callAction(kOfxImageEffectActionIsIdentity, handle(), in.handle(), out.handle());
    if (clipName) *clipName = out.getString(kOfxPropName);
    if (identityTime) *identityTime = out.getDouble(kOfxPropTime);
    return st;
}

OfxStatus Effect::purgeCaches() { return plugin_->callAction(kOfxActionPurgeCaches, handle(), nullptr, nullptr); }

// The render scale is fixed at 1,1, as for a full-resolution change.
OfxStatus Effect::instanceChanged(const std::string& type, const std::string& name, const std::string& reason,
                                  double time) {
    PropertySet in;
    in.setString(kOfxPropType, type);
    in.setString(kOfxPropName, name);
    in.setString(kOfxPropChangeReason, reason);
    in.setDouble(kOfxPropTime, time);
    in.setDoubles(kOfxImageEffectPropRenderScale, {1, 1});
    return plugin_->callAction(kOfxActionInstanceChanged, handle(), in.handle(), nullptr);
}

// Shared by the begin and end actions: frame step 1, not interactive, scale 1, and GPU arguments
// from a default RenderRequest.
OfxStatus Effect::sequenceRender(const char* action, double first, double last) {
    PropertySet in;
    in.setDoubles(kOfxImageEffectPropFrameRange, {first, last});
    in.setDouble(kOfxImageEffectPropFrameStep, 1.0);
    in.setInt(kOfxPropIsInteractive, 0);
    in.setDoubles(kOfxImageEffectPropRenderScale, {1, 1});
    in.setInt(kOfxImageEffectPropSequentialRenderStatus, 0);
    in.setInt(kOfxImageEffectPropInteractiveRenderStatus, 0);
    addRenderGpuArgs(in, RenderRequest{});
    return plugin_->callAction(action, handle(), in.handle(), nullptr);
}

OfxStatus Effect::beginSequenceRender(double first, double last) {
    return sequenceRender(kOfxImageEffectActionBeginSequenceRender, first, last);
}

OfxStatus Effect::endSequenceRender(double first, double last) {
    return sequenceRender(kOfxImageEffectActionEndSequenceRender, first, last);
}

namespace {

// How colourful a component set is: RGBA over RGB over Alpha.
int colourfulness(const std::string& comps) {
    // Components other than the three known sets rank 0, below Alpha.
    return comps == kOfxImageComponentRGBA ? 3 : comps == kOfxImageComponentRGB ? 2 : comps == kOfxImageComponentAlpha ? 1 : 0;
}

// The components a clip supports nearest to `comps`: comps itself, else the most colourful one above it,
// else the most colourful the clip has.
std::string nearestSupported(const PropertySet& clipProps, const std::string& comps) {
    // A missing or empty supported list accepts any components unchanged.
    const auto supported = clipProps.has(kOfxImageEffectPropSupportedComponents)
                               ? clipProps.getStrings(kOfxImageEffectPropSupportedComponents)
                               : std::vector<std::string>{};
    if (supported.empty() || std::find(supported.begin(), supported.end(), comps) != supported.end()) return comps;
    std::string above, best;
    // With comps Alpha and {RGB, RGBA} supported, the loop picks RGB as the least colourful set
    // above Alpha. With comps RGBA and {Alpha, RGB} supported, nothing lies above, so best gives
    // RGB.
    for (const std::string& s : supported) {
        if (colourfulness(s) > colourfulness(comps) && (above.empty() || colourfulness(s) < colourfulness(above)))
            above = s;
        if (colourfulness(s) > colourfulness(best)) best = s;
    }
    return above.empty() ? best : above;
}

// Gives the property as a string, or the fallback when the set lacks it.
std::string stringOr(const PropertySet& p, const char* name, const std::string& otherwise) {
    return p.has(name) ? p.getString(name) : otherwise;
}

}  // namespace

bool Effect::supportsMultipleClipDepths() const {
    return props_.has(kOfxImageEffectPropSupportsMultipleClipDepths) &&
           props_.getInt(kOfxImageEffectPropSupportsMultipleClipDepths) != 0;
}

// Builds what the host would choose without the plug-in. Each clip's depth follows the output
// image, or float when there is none, except that an effect supporting multiple depths lets an
// input keep its own unmapped depth. The output takes the components of the most colourful
// connected input, or RGBA when none is connected, each mapped to the nearest supported set.
void Effect::fillClipPreferenceDefaults(PropertySet& o) const {
    Clip* output = findClip(kOfxImageEffectOutputClipName);
    const std::shared_ptr<ImageBuffer> outImage = output ? output->image() : nullptr;
    const std::string depth = outImage ? outImage->depth() : kOfxBitDepthFloat;
    std::string outputComps = kOfxImageComponentAlpha;
    bool anyInput = false;
    for (auto& c : clips_) {
        if (c.get() == output) continue;
        const std::string own = stringOr(c->props(), kOfxImageClipPropUnmappedComponents, kOfxImageComponentRGBA);
        // The first connected input sets outputComps even when it is less colourful than the Alpha
        // start; later inputs replace it only when strictly more colourful. Connected inputs RGB
        // and Alpha give RGB.
        if (c->connected() && (!anyInput || colourfulness(own) > colourfulness(outputComps))) {
            outputComps = own;
            anyInput = true;
        }
        // Each input keeps its unmapped components, defaulting to RGBA, moved to the nearest set
        // it supports.
        o.setString(std::string(kOfxImageClipPropComponents_) + c->name(), nearestSupported(c->props(), own));
        o.setString(std::string(kOfxImageClipPropDepth_) + c->name(),
                    supportsMultipleClipDepths() ? stringOr(c->props(), kOfxImageClipPropUnmappedPixelDepth, depth)
                                                 : depth);
        o.setDouble(std::string(kOfxImageClipPropPAR_) + c->name(), 1.0);
    }
    if (output) {
        o.setString(std::string(kOfxImageClipPropComponents_) + output->name(),
                    nearestSupported(output->props(), anyInput ? outputComps : kOfxImageComponentRGBA));
        o.setString(std::string(kOfxImageClipPropDepth_) + output->name(), depth);
        o.setDouble(std::string(kOfxImageClipPropPAR_) + output->name(), 1.0);
    }
    o.setDouble(kOfxImageEffectPropFrameRate, props_.getDouble(kOfxImageEffectPropFrameRate));
    o.setString(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
    o.setString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
    o.setInt(kOfxImageClipPropContinuousSamples, 0);
    o.setInt(kOfxImageEffectFrameVarying, 0);
}

// The plug-in receives a set filled with defaults and cleared write marks, so afterwards
// wasWritten tells which preferences it asked for. Without out the set is local and the caller
// gets only the status.
OfxStatus Effect::getClipPreferences(PropertySet* out) {
    PropertySet local(true);
    PropertySet& o = out ? *out : local;
    o.setOpen(true);
    fillClipPreferenceDefaults(o);
    o.clearWritten();
    return plugin_->callAction(kOfxImageEffectActionGetClipPreferences, handle(), nullptr, o.handle());
}

// Acts only when the options enable it and only on an instance that has been created and not
// destroyed.
void Effect::agreeClipPreferences() {
    if (!host_->options().clipPreferences || kind_ != Kind::Instance || !created_ || destroyed_) return;
    PropertySet defaults(true), prefs(true);
    fillClipPreferenceDefaults(defaults);
    // A failed action leaves the defaults. A request is taken for components the clip supports (else the
    // nearest it does), and for depths only from an effect that supports several.
    const bool asked = getClipPreferences(&prefs) == kOfxStatOK;
    // Components come from the plug-in's written request moved to the nearest supported set, else
    // from the default. Depth comes from a written request only when multiple depths are
    // supported. A request for RGB on a clip supporting only RGBA yields RGBA.
    for (auto& c : clips_) {
        const std::string comps = std::string(kOfxImageClipPropComponents_) + c->name();
        const std::string depth = std::string(kOfxImageClipPropDepth_) + c->name();
        c->props().setString(kOfxImageEffectPropComponents,
                             asked && prefs.wasWritten(comps) ? nearestSupported(c->props(), prefs.getString(comps))
                                                              : defaults.getString(comps));
        c->props().setString(kOfxImageEffectPropPixelDepth, asked && prefs.wasWritten(depth) && supportsMultipleClipDepths()
                                                                ? prefs.getString(depth)
                                                                : defaults.getString(depth));
    }
}

// destroyed_ is set before the action runs, so a second call and the destructor do not repeat it,
// even when the action fails.
OfxStatus Effect::destroy() {
    if (kind_ != Kind::Instance || !created_ || destroyed_) return kOfxStatOK;
    destroyed_ = true;
    return plugin_->callAction(kOfxActionDestroyInstance, handle(), nullptr, nullptr);
}

// Sums the per-clip counts across every clip, the output included.
int Effect::imageFetchAttempts() const {
    int n = 0;
    for (auto& c : clips_) n += c->fetchAttempts();
    return n;
}
int Effect::imagesFetched() const {
    int n = 0;
    for (auto& c : clips_) n += c->fetches();
    return n;
}
int Effect::imagesReleased() const {
    int n = 0;
    for (auto& c : clips_) n += c->releases();
    return n;
}
// Positive while the plug-in holds fetched images it has not yet released.
int Effect::imagesOutstanding() const { return imagesFetched() - imagesReleased(); }

// The status starts as missing-host-feature for the case of no overlay entry. The interact is
// described once per plug-in and then created. created_ is set only when creation answers OK or
// reply-default, so a failed overlay is dropped without a destroy action.
std::unique_ptr<Overlay> Effect::createOverlay(OfxStatus* status) {
    if (status) *status = kOfxStatErrMissingHostFeature;
    OfxPluginEntryPoint* entry = plugin_->overlayEntry();
    if (!entry) return nullptr;
    OfxStatus st = plugin_->describeOverlay();
    if (st != kOfxStatOK && st != kOfxStatReplyDefault) {
        if (status) *status = st;
        return nullptr;
    }
    std::unique_ptr<Overlay> ov(new Overlay(this, entry));
    try {
        st = entry(kOfxActionCreateInstance, ov->handle(), nullptr, nullptr);
    } catch (const std::exception& e) {
        host_->noteEscapedException(std::string("overlay create: ") + e.what());
        st = kStatusExceptionEscaped;
    } catch (...) {
        host_->noteEscapedException("overlay create");
        st = kStatusExceptionEscaped;
    }
    if (status) *status = st;
    if (st != kOfxStatOK && st != kOfxStatReplyDefault) return nullptr;
    ov->created_ = true;
    return ov;
}

// ---------------------------------------------------------------- Overlay

Overlay::Overlay(Effect* effect, OfxPluginEntryPoint* entry)
    : magic_(kOverlayMagic), effect_(effect), entry_(entry), props_(false) {
    // A descriptor overlay has no effect, so its effect-instance pointer is null. The viewport is
    // fixed at 1920×1080 with a pixel scale of 1.
    PropertySet& p = props_;
    p.setPointer(kOfxPropEffectInstance, effect ? static_cast<void*>(effect->handle()) : nullptr);
    p.setPointer(kOfxPropInstanceData, nullptr);
    p.setDoubles(kOfxInteractPropPixelScale, {1, 1});
    p.setDoubles(kOfxInteractPropBackgroundColour, {0, 0, 0});
    p.setDoubles(kOfxInteractPropSuggestedColour, {1, 1, 1});
    p.setInt(kOfxInteractPropHasAlpha, 0);
    p.setInt(kOfxInteractPropBitDepth, 8);
    p.setStrings(kOfxInteractPropSlaveToParam, {});
    p.setDoubles(kOfxInteractPropViewport, {1920, 1080});
}

// Sends the destroy action only for an overlay that was created and not yet destroyed.
Overlay::~Overlay() {
    if (created_ && !destroyed_) destroy();
    magic_ = 0;
}

Overlay* Overlay::fromHandle(OfxInteractHandle h) {
    auto* o = reinterpret_cast<Overlay*>(h);
    return o && o->magic_ == kOverlayMagic ? o : nullptr;
}

namespace {
// Catches whatever the plug-in throws so it never unwinds into the host. The action name, or
// "(null)", is recorded on the host together with the message, and kStatusExceptionEscaped is
// returned.
OfxStatus callEntry(Host& host, OfxPluginEntryPoint* entry, const char* action, const void* handle,
                    OfxPropertySetHandle in, OfxPropertySetHandle out) {
    try {
        return entry(action, handle, in, out);
    } catch (const std::exception& e) {
        host.noteEscapedException(std::string(action ? action : "(null)") + ": " + e.what());
    } catch (...) {
        host.noteEscapedException(action ? action : "(null)");
    }
    return kStatusExceptionEscaped;
}
}  // namespace

// The pixel scale is also stored on the overlay's own properties, so a plug-in that reads the
// interact's properties during the action sees the same scale as in args.
void Overlay::fillCommonArgs(PropertySet& args, OfxPointD pixelScale, double time) {
    props_.setDoubles(kOfxInteractPropPixelScale, {pixelScale.x, pixelScale.y});
    args.setPointer(kOfxPropEffectInstance, effect_->handle());
    args.setDoubles(kOfxInteractPropPixelScale, {pixelScale.x, pixelScale.y});
    args.setDoubles(kOfxInteractPropBackgroundColour, {0, 0, 0});
    args.setDouble(kOfxPropTime, time);
    args.setDoubles(kOfxImageEffectPropRenderScale, {1, 1});
    args.setDoubles(kOfxInteractPropViewport, {1920, 1080});
}

OfxStatus Overlay::draw(OfxPointD pixelScale, double time) {
    PropertySet in;
    fillCommonArgs(in, pixelScale, time);
    return callEntry(effect_->host(), entry_, kOfxInteractActionDraw, handle(), in.handle(), nullptr);
}

// The viewport position is the canvas position divided by the pixel scale and truncated, with a
// zero scale treated as 1; x=10.7 at scale 2 gives 5.
OfxStatus Overlay::penAction(const char* action, double x, double y, OfxPointD pixelScale, double time) {
    PropertySet in;
    fillCommonArgs(in, pixelScale, time);
    in.setDoubles(kOfxInteractPropPenPosition, {x, y});
    in.setInts(kOfxInteractPropPenViewportPosition,
               {static_cast<int>(x / (pixelScale.x ? pixelScale.x : 1)), static_cast<int>(y / (pixelScale.y ? pixelScale.y : 1))});
    in.setDouble(kOfxInteractPropPenPressure, 1.0);
    return callEntry(effect_->host(), entry_, action, handle(), in.handle(), nullptr);
}

OfxStatus Overlay::penMotion(double x, double y, OfxPointD s, double t) {
    return penAction(kOfxInteractActionPenMotion, x, y, s, t);
}
OfxStatus Overlay::penDown(double x, double y, OfxPointD s, double t) {
    return penAction(kOfxInteractActionPenDown, x, y, s, t);
}
OfxStatus Overlay::penUp(double x, double y, OfxPointD s, double t) {
    return penAction(kOfxInteractActionPenUp, x, y, s, t);
}

// Unlike the pen actions, no pixel scale or viewport is passed.
OfxStatus Overlay::keyDown(int keySym, const std::string& keyString, double time) {
    PropertySet in;
    in.setPointer(kOfxPropEffectInstance, effect_->handle());
    in.setInt(kOfxPropKeySym, keySym);
    in.setString(kOfxPropKeyString, keyString);
    in.setDouble(kOfxPropTime, time);
    in.setDoubles(kOfxImageEffectPropRenderScale, {1, 1});
    return callEntry(effect_->host(), entry_, kOfxInteractActionKeyDown, handle(), in.handle(), nullptr);
}

OfxStatus Overlay::gainFocus(OfxPointD pixelScale, double time) {
    PropertySet in;
    fillCommonArgs(in, pixelScale, time);
    return callEntry(effect_->host(), entry_, kOfxInteractActionGainFocus, handle(), in.handle(), nullptr);
}

// Runs the destroy action at most once and only after a successful create.
OfxStatus Overlay::destroy() {
    if (!created_ || destroyed_) return kOfxStatOK;
    destroyed_ = true;
    return callEntry(effect_->host(), entry_, kOfxActionDestroyInstance, handle(), nullptr, nullptr);
}

// ---------------------------------------------------------------- Plugin

Plugin::Plugin(Host* host, OfxPlugin* raw) : host_(host), raw_(raw) {}

// The descriptors are released before the unload action runs.
Plugin::~Plugin() {
    contexts_.clear();
    descriptor_.reset();
    unload();
}

// These accessors give empty values when the record or its strings are null.
std::string Plugin::identifier() const { return raw_ && raw_->pluginIdentifier ? raw_->pluginIdentifier : ""; }
unsigned Plugin::versionMajor() const { return raw_ ? raw_->pluginVersionMajor : 0; }
unsigned Plugin::versionMinor() const { return raw_ ? raw_->pluginVersionMinor : 0; }
std::string Plugin::api() const { return raw_ && raw_->pluginApi ? raw_->pluginApi : ""; }
int Plugin::apiVersion() const { return raw_ ? raw_->apiVersion : 0; }

// Reports fatal when there is no record or main entry, so every action fails.
OfxStatus Plugin::callAction(const char* action, const void* handle, OfxPropertySetHandle in,
                             OfxPropertySetHandle out) {
    if (!raw_ || !raw_->mainEntry) return kOfxStatErrFatal;
    return callEntry(*host_, raw_->mainEntry, action, handle, in, out);
}

// Runs at most once, with setHost before the load action. loaded_ is set even when loading fails,
// so later calls return the remembered failure.
OfxStatus Plugin::load() {
    if (loaded_) return loadStatus_;
    if (raw_ && raw_->setHost) raw_->setHost(host_->ofxHost());
    loadStatus_ = callAction(kOfxActionLoad, nullptr, nullptr, nullptr);
    loaded_ = true;
    return loadStatus_;
}

// The unload action is sent only after a load that answered OK or reply-default; a failed load is
// just marked unloaded.
OfxStatus Plugin::unload() {
    if (!loaded_) return kOfxStatOK;
    loaded_ = false;
    if (loadStatus_ != kOfxStatOK && loadStatus_ != kOfxStatReplyDefault) return kOfxStatOK;
    return callAction(kOfxActionUnload, nullptr, nullptr, nullptr);
}

// Loads when needed and ignores the result. Context descriptors from an earlier describe are
// dropped, and a fresh descriptor carrying the bundle path is built before the action.
OfxStatus Plugin::describe() {
    load();
    contexts_.clear();
    descriptor_ = std::make_unique<Effect>(host_, this, Effect::Kind::Descriptor);
    descriptor_->props().setString(kOfxPluginPropFilePath, host_->bundlePath());
    descriptor_->props().clearWritten();
    return callAction(kOfxActionDescribe, descriptor_->handle(), nullptr, nullptr);
}

// Describes first when needed. The context descriptor starts as a copy of the main descriptor plus
// the context, and it is stored before the action runs.
OfxStatus Plugin::describeInContext(const std::string& context) {
    if (!descriptor_) {
        const OfxStatus st = describe();
        if (st != kOfxStatOK && st != kOfxStatReplyDefault) return st;
    }
    auto d = std::make_unique<Effect>(host_, this, Effect::Kind::ContextDescriptor);
    d->props().copyFrom(descriptor_->props());
    d->props().setString(kOfxImageEffectPropContext, context);
    d->props().clearWritten();
    d->context_ = context;
    PropertySet in;
    in.setString(kOfxImageEffectPropContext, context);
    Effect* raw = d.get();
    contexts_[context] = std::move(d);
    return callAction(kOfxImageEffectActionDescribeInContext, raw->handle(), in.handle(), nullptr);
}

Effect* Plugin::contextDescriptor(const std::string& context) {
    auto it = contexts_.find(context);
    return it == contexts_.end() ? nullptr : it->second.get();
}

// Uses an existing context descriptor, or describes the context; a failing status from that
// describe returns null and passes the status back.
std::unique_ptr<Effect> Plugin::createInstance(const std::string& context, OfxStatus* status) {
    Effect* desc = contextDescriptor(context);
    if (!desc) {
        const OfxStatus st = describeInContext(context);
        desc = contextDescriptor(context);
        if (st != kOfxStatOK && st != kOfxStatReplyDefault) {
            if (status) *status = st;
            return nullptr;
        }
    }
    auto inst = std::make_unique<Effect>(host_, this, Effect::Kind::Instance);
    inst->context_ = context;
    inst->props().copyFrom(desc->props());
    inst->addInstanceProps(context);
    inst->paramSetProps().copyFrom(desc->paramSetProps());
    const HostOptions& o = host_->options();
    // Each descriptor clip becomes an instance clip: float depth, the first supported components
    // (RGBA when none are listed), premultiplied, aspect 1, frame range 0–100, and connected
    // unless optional. Its properties are closed and its write marks cleared.
    for (const auto& dc : desc->clips()) {
        auto c = std::make_unique<Clip>(inst.get(), dc->name(), false);
        PropertySet& p = c->props();
        p.copyFrom(dc->props());
        const bool optional = p.getInt(kOfxImageClipPropOptional) != 0;
        const auto comps = p.getStrings(kOfxImageEffectPropSupportedComponents);
        const std::string comp = comps.empty() ? kOfxImageComponentRGBA : comps.front();
        p.setString(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
        p.setString(kOfxImageEffectPropComponents, comp);
        p.setString(kOfxImageClipPropUnmappedPixelDepth, kOfxBitDepthFloat);
        p.setString(kOfxImageClipPropUnmappedComponents, comp);
        p.setString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
        p.setDouble(kOfxImagePropPixelAspectRatio, 1.0);
        p.setDouble(kOfxImageEffectPropFrameRate, o.frameRate);
        p.setDoubles(kOfxImageEffectPropFrameRange, {0, 100});
        p.setString(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
        p.setInt(kOfxImageClipPropConnected, optional ? 0 : 1);
        p.setDoubles(kOfxImageEffectPropUnmappedFrameRange, {0, 100});
        p.setDouble(kOfxImageEffectPropUnmappedFrameRate, o.frameRate);
        p.setInt(kOfxImageClipPropContinuousSamples, 0);
        p.setOpen(false);
        p.clearWritten();
        inst->clips_.push_back(std::move(c));
    }
    // resetToDefault runs after the copy, so the value comes from the plug-in's default and not
    // from the type's zero.
    for (const auto& dp : desc->params()) {
        auto prm = std::make_unique<Param>(dp->name(), dp->type(), false);
        prm->props().copyFrom(dp->props());
        prm->props().setString(kOfxPropType, kOfxTypeParameterInstance);
        prm->props().setOpen(false);
        prm->props().clearWritten();
        prm->resetToDefault();
        inst->params_.push_back(std::move(prm));
    }
    inst->props().setOpen(false);
    inst->props().clearWritten();
    // created_ is set only on success. A failed instance is returned as null, and its destructor
    // skips the destroy action because created_ is still false.
    const OfxStatus st = callAction(kOfxActionCreateInstance, inst->handle(), nullptr, nullptr);
    if (status) *status = st;
    if (st != kOfxStatOK && st != kOfxStatReplyDefault) return nullptr;
    inst->created_ = true;
    return inst;
}

// Gives null unless describe has built a descriptor holding the overlay property and the options
// support overlays.
OfxPluginEntryPoint* Plugin::overlayEntry() {
    if (!descriptor_ || !descriptor_->props().has(kOfxImageEffectPluginPropOverlayInteractV1)) return nullptr;
    if (!host_->options().supportsOverlays) return nullptr;
    return reinterpret_cast<OfxPluginEntryPoint*>(
        descriptor_->props().getPointer(kOfxImageEffectPluginPropOverlayInteractV1));
}

// The describe runs once, and its status, failure included, is cached. The descriptor overlay has
// no effect and its properties are opened so the plug-in can write them.
OfxStatus Plugin::describeOverlay() {
    if (overlayDescribed_) return overlayDescribeStatus_;
    OfxPluginEntryPoint* entry = overlayEntry();
    if (!entry) return kOfxStatErrMissingHostFeature;
    overlayDescriptorObj_.reset(new Overlay(nullptr, entry));
    overlayDescriptorObj_->props().setOpen(true);
    overlayDescribeStatus_ =
        callEntry(*host_, entry, kOfxActionDescribe, overlayDescriptorObj_->handle(), nullptr, nullptr);
    overlayDescribed_ = true;
    return overlayDescribeStatus_;
}

// ---------------------------------------------------------------- Host

Host::Host(HostOptions opts) : opts_(std::move(opts)), hostProps_(false) {
    // These are the host-wide properties the plug-in reads through the host handle. Most feature
    // flags are fixed; the GPU flags come from the options.
    PropertySet& p = hostProps_;
    p.setInts(kOfxPropAPIVersion, {1, 5});
    p.setString(kOfxPropType, kOfxTypeImageEffectHost);
    p.setString(kOfxPropName, "com.trelvix.testhost");
    p.setString(kOfxPropLabel, "Trelvix test host");
    p.setInts(kOfxPropVersion, {1, 0, 0});
    p.setString(kOfxPropVersionLabel, "1.0");
    p.setInt(kOfxImageEffectHostPropIsBackground, 0);
    p.setInt(kOfxImageEffectPropSupportsOverlays, opts_.supportsOverlays ? 1 : 0);
    p.setInt(kOfxImageEffectPropSupportsMultiResolution, 1);
    p.setInt(kOfxImageEffectPropSupportsTiles, 1);
    p.setInt(kOfxImageEffectPropTemporalClipAccess, 1);
    p.setStrings(kOfxImageEffectPropSupportedComponents,
                 {kOfxImageComponentRGBA, kOfxImageComponentRGB, kOfxImageComponentAlpha});
    p.setStrings(kOfxImageEffectPropSupportedContexts,
                 {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral, kOfxImageEffectContextPaint,
                  kOfxImageEffectContextGenerator, kOfxImageEffectContextTransition});
    p.setStrings(kOfxImageEffectPropSupportedPixelDepths,
                 {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthHalf, kOfxBitDepthFloat});
    p.setInt(kOfxImageEffectPropSupportsMultipleClipDepths, 1);
    p.setInt(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
    p.setInt(kOfxImageEffectPropSetableFrameRate, 0);
    p.setInt(kOfxImageEffectPropSetableFielding, 0);
    p.setInt(kOfxImageEffectInstancePropSequentialRender, 2);
    p.setInt(kOfxImageEffectPropRenderQualityDraft, 0);
    p.setString(kOfxImageEffectHostPropNativeOrigin, kOfxHostNativeOriginBottomLeft);
    p.setPointer(kOfxPropHostOSHandle, nullptr);
    p.setInt(kOfxParamHostPropSupportsCustomInteract, 0);
    p.setInt(kOfxParamHostPropSupportsStringAnimation, 0);
    p.setInt(kOfxParamHostPropSupportsChoiceAnimation, 0);
    p.setInt(kOfxParamHostPropSupportsBooleanAnimation, 0);
    p.setInt(kOfxParamHostPropSupportsCustomAnimation, 0);
    p.setInt(kOfxParamHostPropSupportsParametricAnimation, 0);
    p.setInt(kOfxParamHostPropSupportsStrChoice, 0);
    p.setInt(kOfxParamHostPropSupportsStrChoiceAnimation, 0);
    p.setInt(kOfxParamHostPropMaxParameters, -1);
    p.setInt(kOfxParamHostPropMaxPages, 0);
    p.setInts(kOfxParamHostPropPageRowColumnCount, {0, 0});
    p.setString(kOfxImageEffectPropOpenGLRenderSupported, "false");
    // A device is created only when the options ask for OpenCL, with any error kept in
    // openCLError_.
    if (opts_.openCL) openCL_ = OpenCLDevice::create(&openCLError_);
    // OpenCL rendering is reported "true" whenever the options ask for OpenCL, otherwise as the
    // option's string.
    p.setString(kOfxImageEffectPropOpenCLRenderSupported, opts_.openCL ? "true" : opts_.openCLRenderSupported);
    p.setString(kOfxImageEffectPropOpenCLSupported, "false");
    p.setString(kOfxImageEffectPropCudaRenderSupported, opts_.cudaRenderSupported);
    p.setString(kOfxImageEffectPropCudaStreamSupported, opts_.cudaStreamSupported);
    p.setString(kOfxImageEffectPropMetalRenderSupported, opts_.metalRenderSupported);
    // The host handle and fetchSuite are what the plug-in receives in setHost.
    ofxHost_.host = hostProps_.handle();
    ofxHost_.fetchSuite = &suites::fetchSuite;
    pool_ = std::make_unique<ThreadPool>(opts_.threads);
    // Registered last, once the properties and pool exist, so the suites reach a complete host.
    suites::registerHost(this);
}

// Plug-ins are cleared first, so their unload actions run while the suites still know this host
// and the pool still exists.
Host::~Host() {
    plugins_.clear();  // unload actions
    suites::unregisterHost(this);
    pool_.reset();
    // The binary stays mapped: a plug-in may keep detached threads or process-wide state alive, as real hosts
    // keep their plug-ins until exit.
}

// A path that is not a directory is taken as the binary itself. A directory maps to
// Contents/Linux-x86-64/<name> with ".bundle" stripped: "/p/Foo.ofx.bundle/" gives
// "/p/Foo.ofx.bundle/Contents/Linux-x86-64/Foo.ofx". A name that is exactly ".bundle" is not
// stripped.
std::string Host::binaryInBundle(const std::string& bundlePath) {
    if (!isDir(bundlePath)) return bundlePath;
    std::string name = baseName(bundlePath);
    const std::string suffix = ".bundle";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    std::string dir = bundlePath;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/Contents/Linux-x86-64/" + name;
}

bool Host::loadBinary(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // bundlePath_ is the directory for a bundle and the binary path otherwise; it is set before
    // dlopen, so it holds even when loading fails.
    const std::string bin = binaryInBundle(path);
    bundlePath_ = isDir(path) ? path : bin;
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not during an
    // action.
    dl_ = ::dlopen(bin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl_) {
        const char* e = ::dlerror();
        return fail(std::string("cannot load ") + bin + ": " + (e ? e : "unknown error"));
    }
    rawGetNumberOfPlugins = reinterpret_cast<int (*)()>(::dlsym(dl_, "OfxGetNumberOfPlugins"));
    rawGetPlugin = reinterpret_cast<OfxPlugin* (*)(int)>(::dlsym(dl_, "OfxGetPlugin"));
    if (!rawGetNumberOfPlugins || !rawGetPlugin) return fail(bin + " does not export the OFX entry points");
    // Earlier Plugin objects are dropped only after both entry points are found, and their unload
    // actions run.
    plugins_.clear();
    int n = 0;
    try {
        n = rawGetNumberOfPlugins();
    } catch (...) {
        return fail("OfxGetNumberOfPlugins threw");
    }
    // Stops at the first record that throws or is null and returns false, keeping the records
    // already added.
    for (int i = 0; i < n; ++i) {
        OfxPlugin* p = nullptr;
        try {
            p = rawGetPlugin(i);
        } catch (...) {
            return fail("OfxGetPlugin threw");
        }
        if (!p) return fail("OfxGetPlugin(" + std::to_string(i) + ") gave null");
        plugins_.push_back(std::make_unique<Plugin>(this, p));
    }
    return true;
}

// Gives the first record with that identifier, or null.
Plugin* Host::findPlugin(const std::string& identifier) {
    for (auto& p : plugins_)
        if (p->identifier() == identifier) return p.get();
    return nullptr;
}

// Every request is counted, including withheld and unknown names, so tests can see what the
// plug-in asked for. A withheld name then gives null.
const void* Host::fetchSuite(const char* name, int version) {
    if (!name) return nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++suiteFetches_[name];
    }
    if (opts_.withheldSuites.count(name)) return nullptr;
    return suites::suite(name, version);
}

// A name never fetched counts 0.
int Host::suiteFetches(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = suiteFetches_.find(name);
    return it == suiteFetches_.end() ? 0 : it->second;
}

// Returns a copy under the lock, so callers can read it while plug-in threads add messages.
std::vector<HostMessage> Host::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}
void Host::clearMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}
void Host::addMessage(HostMessage m) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(m));
}
std::vector<std::string> Host::escapedExceptions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return escaped_;
}
// Guarded by the same mutex as the messages, since plug-in threads can throw concurrently.
void Host::noteEscapedException(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    escaped_.push_back(what);
}

}  // namespace ofxtest
