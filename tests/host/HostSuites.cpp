/*
 * Implements the host side of the OFX suites that a test host gives to plug-ins: property, image
 * effect, parameter, memory, multithread, message and interact tables, each a const struct of
 * function pointers that suite() returns for a name and version pair. Each entry point turns an
 * opaque handle back into a host object through that type's fromHandle, or through a tag check for
 * memory and mutex blocks, and answers kOfxStatErrBadHandle when that fails. A process-wide atomic
 * pointer, set by registerHost and cleared by unregisterHost, supplies options, counters, the
 * thread pool and the message log; functions that need it fall back or fail when no host is
 * registered. Images handed out by clipGetImage stay alive in a mutex-guarded map keyed by their
 * property set until clipReleaseImage or forgetImagesOf drops them.
 */
#include "HostSuites.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "OfxTestHost.h"
#include "ofxInteract.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProperty.h"

namespace ofxtest {

// Friend of the host classes: the suite functions reach their internals through it.
struct SuiteImpl {
    // Appends a clip to the effect's list and returns a raw pointer to it; each Clip sits behind a
    // unique_ptr, so its address stays fixed while the vector grows and handles already given out
    // keep pointing at it.
    static Clip* newClip(Effect* e, const char* name) {
        e->clips_.push_back(std::make_unique<Clip>(e, name, true));
        return e->clips_.back().get();
    }
    // The Param constructor takes the name before the type, the reverse of paramDefine's argument
    // order.
    static Param* newParam(Effect* e, const char* type, const char* name) {
        e->params_.push_back(std::make_unique<Param>(name, type, true));
        return e->params_.back().get();
    }
    // Counts every getImage attempt, including ones refused later, and records its time; the time
    // list is appended under the clip's mutex so render threads can fetch together, while the
    // counter is incremented before the lock is taken.
    static void noteAttempt(Clip* c, OfxTime t) {
        ++c->attempts_;
        std::lock_guard<std::mutex> lock(c->mutex_);
        c->fetchTimes_.push_back(t);
    }
    // Fetches and releases are counted only after the matching operation has succeeded, so
    // attempts minus fetches gives the number of refused calls.
    static void noteFetch(Clip* c) { ++c->fetches_; }
    static void noteRelease(Clip* c) { ++c->releases_; }
    // Redraw and swap requests are only counted; nothing is drawn.
    static void noteRedraw(Overlay* o) { ++o->redraws_; }
    static void noteSwap(Overlay* o) { ++o->swaps_; }
};

namespace suites {
namespace {

// Used by every suite function that needs host options, counters or the pool; it is null until
// registerHost is called and again after the matching unregisterHost.
std::atomic<Host*> s_host{nullptr};

Host* host() { return s_host.load(); }

// ---------------------------------------------------------------- images handed out

struct HeldImage {
    // One image handed to a plug-in and kept until it is released; props owns the property set
    // whose address is both the plug-in's image handle and the s_images key, so it must live
    // exactly as long as the map entry.
    Clip* clip;
    std::shared_ptr<ImageBuffer> buffer;       // what the plug-in was handed
    std::unique_ptr<PropertySet> props;
    std::shared_ptr<ImageBuffer> convertedFrom;  // the clip's own image when `buffer` is a converted copy
};
// Guards s_images, which getImage, releaseImage and forgetImagesOf may reach from different
// threads.
std::mutex s_imagesMutex;
// Keyed by the property set pointer, the same value the plug-in holds as the image handle, so a
// release can find its entry directly.
std::map<PropertySet*, HeldImage> s_images;

// ---------------------------------------------------------------- property suite

template <PropType T, typename V>
OfxStatus propSet(OfxPropertySetHandle h, const char* name, int index, V value) {
    // The expected PropType is passed with the value's address so that PropertySet can check it
    // against the property's stored type; for pointer and string kinds V is already a pointer, so
    // the callee gets a pointer to that pointer.
    PropertySet* p = PropertySet::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    return p->suiteSet(name, T, index, &value);
}
template <PropType T, typename V>
OfxStatus propSetN(OfxPropertySetHandle h, const char* name, int count, V values) {
    // Array setters pass the caller's array and count through unchanged.
    PropertySet* p = PropertySet::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    return p->suiteSetN(name, T, count, values);
}
template <PropType T, typename V>
OfxStatus propGet(OfxPropertySetHandle h, const char* name, int index, V* value) {
    // Getters hand the caller's out pointer straight to PropertySet, which writes the element at
    // index.
    PropertySet* p = PropertySet::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    return p->suiteGet(name, T, index, value);
}
template <PropType T, typename V>
OfxStatus propGetN(OfxPropertySetHandle h, const char* name, int count, V* values) {
    PropertySet* p = PropertySet::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    return p->suiteGetN(name, T, count, values);
}
OfxStatus propReset(OfxPropertySetHandle h, const char* name) {
    // A null or unknown handle becomes kOfxStatErrBadHandle; everything else is decided by
    // PropertySet.
    PropertySet* p = PropertySet::fromHandle(h);
    return p ? p->suiteReset(name) : kOfxStatErrBadHandle;
}
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* name, int* count) {
    PropertySet* p = PropertySet::fromHandle(h);
    return p ? p->suiteDimension(name, count) : kOfxStatErrBadHandle;
}

// Capture-free lambdas convert to the plain function pointers that the suite struct holds. Their
// order must match the struct: set, setN, get and getN, each for pointer, string, double and int,
// then reset and getDimension.
const OfxPropertySuiteV1 s_propertySuite = {
    [](OfxPropertySetHandle h, const char* n, int i, void* v) { return propSet<PropType::Pointer>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int i, const char* v) { return propSet<PropType::String>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int i, double v) { return propSet<PropType::Double>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int i, int v) { return propSet<PropType::Int>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int c, void* const* v) { return propSetN<PropType::Pointer>(h, n, c, v); },
    [](OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
        return propSetN<PropType::String>(h, n, c, v);
    },
    [](OfxPropertySetHandle h, const char* n, int c, const double* v) { return propSetN<PropType::Double>(h, n, c, v); },
    [](OfxPropertySetHandle h, const char* n, int c, const int* v) { return propSetN<PropType::Int>(h, n, c, v); },
    [](OfxPropertySetHandle h, const char* n, int i, void** v) { return propGet<PropType::Pointer>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int i, char** v) { return propGet<PropType::String>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int i, double* v) { return propGet<PropType::Double>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int i, int* v) { return propGet<PropType::Int>(h, n, i, v); },
    [](OfxPropertySetHandle h, const char* n, int c, void** v) { return propGetN<PropType::Pointer>(h, n, c, v); },
    [](OfxPropertySetHandle h, const char* n, int c, char** v) { return propGetN<PropType::String>(h, n, c, v); },
    [](OfxPropertySetHandle h, const char* n, int c, double* v) { return propGetN<PropType::Double>(h, n, c, v); },
    [](OfxPropertySetHandle h, const char* n, int c, int* v) { return propGetN<PropType::Int>(h, n, c, v); },
    propReset,
    propGetDimension,
};

// ---------------------------------------------------------------- image effect suite

struct ImageMemory {
    // imageMemory compares a handle's tag with this value before using the block, and
    // imageMemoryFree clears the tag before deleting.
    static constexpr unsigned kMagic = 0x0f7e5a10u;
    unsigned magic = kMagic;
    std::vector<unsigned char> bytes;
    // Raised by imageMemoryLock and lowered by imageMemoryUnlock, never below zero; nothing else
    // in this code reads it.
    int locks = 0;
};
// Returns null for a null handle or for a block whose tag is not kMagic, and callers report that
// as kOfxStatErrBadHandle.
ImageMemory* imageMemory(OfxImageMemoryHandle h) {
    auto* m = reinterpret_cast<ImageMemory*>(h);
    return m && m->magic == ImageMemory::kMagic ? m : nullptr;
}

// The handle is checked before the out pointer, so a bad handle is reported even when out is null.
OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* out) {
    Effect* e = Effect::fromHandle(h);
    if (!e) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    *out = e->props().handle();
    return kOfxStatOK;
}

OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle* out) {
    Effect* e = Effect::fromHandle(h);
    if (!e) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    *out = e->paramSetHandle();
    return kOfxStatOK;
}

// Only descriptors may define clips, and an instance gets kOfxStatErrUnsupported. Defining the
// same name twice returns the existing clip's properties rather than an error, unlike paramDefine,
// which reports kOfxStatErrExists.
OfxStatus clipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* props) {
    Effect* e = Effect::fromHandle(h);
    if (!e) return kOfxStatErrBadHandle;
    if (!name || !*name) return kOfxStatErrValue;
    if (e->kind() == Effect::Kind::Instance) return kOfxStatErrUnsupported;
    Clip* c = e->findClip(name);
    if (!c) c = SuiteImpl::newClip(e, name);
    if (props) *props = c->props().handle();
    return kOfxStatOK;
}

OfxStatus clipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
    Effect* e = Effect::fromHandle(h);
    if (!e) return kOfxStatErrBadHandle;
    if (!name || !clip) return kOfxStatErrValue;
    // On an instance, names listed in the host options' refusedClips are reported as unknown even
    // when the clip exists; descriptors always see every clip.
    if (e->kind() == Effect::Kind::Instance && e->host().options().refusedClips.count(name))
        return kOfxStatErrUnknown;
    Clip* c = e->findClip(name);
    if (!c) return kOfxStatErrUnknown;
    *clip = c->handle();
    if (props) *props = c->props().handle();
    return kOfxStatOK;
}

OfxStatus clipGetPropertySet(OfxImageClipHandle h, OfxPropertySetHandle* out) {
    Clip* c = Clip::fromHandle(h);
    if (!c) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    *out = c->props().handle();
    return kOfxStatOK;
}

OfxStatus clipGetImage(OfxImageClipHandle h, OfxTime time, const OfxRectD* /*region*/, OfxPropertySetHandle* out) {
    Clip* c = Clip::fromHandle(h);
    if (!c) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    *out = nullptr;
    // Only instances hand out images, and a descriptor's clip counts as a bad handle. The attempt
    // is recorded before any refusal check, so refused fetches are still counted.
    if (c->owner()->kind() != Effect::Kind::Instance) return kOfxStatErrBadHandle;
    SuiteImpl::noteAttempt(c, time);
    std::shared_ptr<ImageBuffer> img = c->image();
    // A missing image, a disconnected clip and a clip set to refuse images all give
    // kOfxStatFailed, with *out already null.
    if (!img || !c->connected() || c->refuseImages()) return kOfxStatFailed;
    // The image goes out in the depth and components agreed in the clip preferences.
    std::shared_ptr<ImageBuffer> convertedFrom;
    // The clip's own properties hold the depth and components agreed for it, and these are
    // compared with the format the buffer actually has.
    const std::string depth = c->props().getString(kOfxImageEffectPropPixelDepth);
    const std::string comps = c->props().getString(kOfxImageEffectPropComponents);
    // A converted copy is made only when the host options enable clip preferences and the formats
    // differ. For example, a clip that asks for float depth while its buffer holds bytes gets a
    // freshly allocated float buffer.
    if (c->owner()->host().options().clipPreferences && (depth != img->depth() || comps != img->components())) {
        std::shared_ptr<ImageBuffer> converted;
        try {
            // The copy keeps the source bounds, so pixel coordinates match between the two
            // buffers.
            converted = std::make_shared<ImageBuffer>(img->bounds(), depth, comps);
        } catch (const std::invalid_argument&) {
            return kOfxStatErrUnsupported;  // a depth or components no image can have
        }
        converted->setRegionOfDefinition(img->regionOfDefinition());
        convertPixels(*img, *converted);
        // The source is kept as convertedFrom so that clipReleaseImage can copy rendered output
        // back into it.
        convertedFrom = std::move(img);
        img = std::move(converted);
    }
    // Each fetch gets its own property set, later owned by the s_images entry, so two fetches of
    // the same clip give two distinct handles.
    auto props = std::make_unique<PropertySet>(false);
    PropertySet& p = *props;
    const OfxRectI b = img->bounds();
    const OfxRectI r = img->regionOfDefinition();
    p.setString(kOfxPropType, kOfxTypeImage);
    // In an OpenCL render the image is a buffer object with packed rows; in a mode that maps images to
    // device addresses (CUDA) the rows are packed too.
    void* data = c->owner()->imageData(*img);
    int rowBytes = c->owner()->mapsImageData() ? img->width() * img->bytesPerPixel() : img->rowBytes();
    // An active OpenCL render scope overrides both values: the pointer becomes the scope's buffer
    // for this clip and image, and a null buffer is reported as kOfxStatErrMemory.
    if (OpenCLRenderScope* cl = OpenCLRenderScope::current()) {
        data = cl->bufferFor(c->name(), img);
        if (!data) return kOfxStatErrMemory;
        rowBytes = img->width() * img->bytesPerPixel();
    }
    p.setPointer(kOfxImagePropData, data);
    p.setInts(kOfxImagePropBounds, {b.x1, b.y1, b.x2, b.y2});
    p.setInts(kOfxImagePropRegionOfDefinition, {r.x1, r.y1, r.x2, r.y2});
    p.setInt(kOfxImagePropRowBytes, rowBytes);
    p.setString(kOfxImageEffectPropPixelDepth, img->depth());
    p.setString(kOfxImageEffectPropComponents, img->components());
    // Premultiplied alpha, a 1x1 render scale, a pixel aspect of 1 and no field order are set on
    // every image, whatever the clip's own properties say.
    p.setString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
    p.setDoubles(kOfxImageEffectPropRenderScale, {1, 1});
    p.setDouble(kOfxImagePropPixelAspectRatio, 1.0);
    p.setString(kOfxImagePropField, kOfxImageFieldNone);
    p.setString(kOfxImagePropUniqueIdentifier, img->uniqueId());
    *out = p.handle();
    {
        std::lock_guard<std::mutex> lock(s_imagesMutex);
        // The key is taken before props is moved into the entry; moving the unique_ptr does not
        // move the PropertySet, so the key still equals the handle returned in *out.
        PropertySet* key = props.get();
        s_images[key] = HeldImage{c, std::move(img), std::move(props), std::move(convertedFrom)};
    }
    SuiteImpl::noteFetch(c);
    return kOfxStatOK;
}

OfxStatus clipReleaseImage(OfxPropertySetHandle h) {
    // The entry is moved out under the lock and converted after the lock is dropped, so a long
    // pixel copy does not block other fetches; when held goes out of scope it frees the property
    // set and drops its share of the buffers.
    HeldImage held;
    {
        std::lock_guard<std::mutex> lock(s_imagesMutex);
        auto it = s_images.find(reinterpret_cast<PropertySet*>(h));
        // A null handle, or one that is not in the map (including a second release of the same
        // image), gives kOfxStatErrBadHandle.
        if (!h || it == s_images.end()) return kOfxStatErrBadHandle;
        held = std::move(it->second);
        s_images.erase(it);
    }
    // What the plug-in rendered into a converted output goes into the clip's own image.
    if (held.convertedFrom && held.clip->name() == kOfxImageEffectOutputClipName)
        convertPixels(*held.buffer, *held.convertedFrom);
    // Converted copies of input clips are dropped without being copied back, and every successful
    // release is counted.
    SuiteImpl::noteRelease(held.clip);
    return kOfxStatOK;
}

// The time is ignored, and the clip's single region of definition is returned for any time.
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle h, OfxTime, OfxRectD* bounds) {
    Clip* c = Clip::fromHandle(h);
    if (!c) return kOfxStatErrBadHandle;
    if (!bounds) return kOfxStatErrValue;
    *bounds = c->regionOfDefinition();
    return kOfxStatOK;
}

// The entry returns an int rather than a status, so an unknown handle reads as not aborted (0).
int abortFn(OfxImageEffectHandle h) {
    Effect* e = Effect::fromHandle(h);
    return e && e->abortRequested() ? 1 : 0;
}

// The effect handle is ignored. The nothrow new and the caught resize turn both allocation
// failures into kOfxStatErrMemory instead of an exception. A size of zero gives a block with an
// empty byte vector, whose data() may be null.
OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t n, OfxImageMemoryHandle* out) {
    if (!out) return kOfxStatErrValue;
    auto* m = new (std::nothrow) ImageMemory;
    if (!m) return kOfxStatErrMemory;
    try {
        m->bytes.resize(n);
    } catch (...) {
        delete m;
        return kOfxStatErrMemory;
    }
    // Counted only on success, and only while a host is registered.
    if (Host* hst = host()) ++hst->imageMemoryAllocs;
    *out = reinterpret_cast<OfxImageMemoryHandle>(m);
    return kOfxStatOK;
}
OfxStatus imageMemoryFree(OfxImageMemoryHandle h) {
    ImageMemory* m = imageMemory(h);
    if (!m) return kOfxStatErrBadHandle;
    // The lock count is not consulted, so a block that is still locked is freed all the same.
    m->magic = 0;
    delete m;
    if (Host* hst = host()) ++hst->imageMemoryFrees;
    return kOfxStatOK;
}
OfxStatus imageMemoryLock(OfxImageMemoryHandle h, void** ptr) {
    ImageMemory* m = imageMemory(h);
    if (!m) return kOfxStatErrBadHandle;
    if (!ptr) return kOfxStatErrValue;
    // Locks nest: each lock raises the count and returns the same pointer, which stays put because
    // bytes is never resized after allocation.
    ++m->locks;
    *ptr = m->bytes.data();
    return kOfxStatOK;
}
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle h) {
    ImageMemory* m = imageMemory(h);
    if (!m) return kOfxStatErrBadHandle;
    // Unlocking an unlocked block is not an error, and the count stays at zero.
    if (m->locks > 0) --m->locks;
    return kOfxStatOK;
}

const OfxImageEffectSuiteV1 s_imageEffectSuite = {
    getPropertySet,     getParamSet,      clipDefine,      clipGetHandle,   clipGetPropertySet,
    clipGetImage,       clipReleaseImage, clipGetRegionOfDefinition,        abortFn,
    imageMemoryAlloc,   imageMemoryFree,  imageMemoryLock, imageMemoryUnlock,
};

// ---------------------------------------------------------------- parameter suite

bool isIntKind(const std::string& t) {
    // Types whose components pass as int through the variadic get and set calls; every other
    // numeric type uses double, so Boolean and Choice values are read and written as int.
    return t == kOfxParamTypeInteger || t == kOfxParamTypeBoolean || t == kOfxParamTypeChoice ||
           t == kOfxParamTypeInteger2D || t == kOfxParamTypeInteger3D;
}

// paramDefine refuses any type not in this list with kOfxStatErrUnknown; the comparison is by
// string content, so a caller's own copy of a type name matches.
bool knownType(const std::string& t) {
    static const char* const kTypes[] = {
        kOfxParamTypeInteger, kOfxParamTypeDouble,   kOfxParamTypeBoolean,   kOfxParamTypeChoice,
        kOfxParamTypeStrChoice, kOfxParamTypeRGBA,   kOfxParamTypeRGB,       kOfxParamTypeDouble2D,
        kOfxParamTypeInteger2D, kOfxParamTypeDouble3D, kOfxParamTypeInteger3D, kOfxParamTypeString,
        kOfxParamTypeCustom,  kOfxParamTypeBytes,    kOfxParamTypeGroup,     kOfxParamTypePage,
        kOfxParamTypePushButton, kOfxParamTypeParametric};
    for (const char* k : kTypes)
        if (t == k) return true;
    return false;
}

OfxStatus paramDefine(OfxParamSetHandle ps, const char* type, const char* name, OfxPropertySetHandle* props) {
    Effect* e = Effect::fromParamSetHandle(ps);
    if (!e) return kOfxStatErrBadHandle;
    if (!type || !name || !*name) return kOfxStatErrValue;
    // Only descriptors define parameters. The checks run in the order handle, arguments, instance,
    // type, duplicate, so an unknown type under an existing name reports kOfxStatErrUnknown.
    if (e->kind() == Effect::Kind::Instance) return kOfxStatErrUnsupported;
    if (!knownType(type)) return kOfxStatErrUnknown;
    if (e->findParam(name)) return kOfxStatErrExists;
    Param* p = SuiteImpl::newParam(e, type, name);
    if (props) *props = p->props().handle();
    return kOfxStatOK;
}

OfxStatus paramGetHandle(OfxParamSetHandle ps, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props) {
    Effect* e = Effect::fromParamSetHandle(ps);
    if (!e) return kOfxStatErrBadHandle;
    if (!name || !param) return kOfxStatErrValue;
    // As with clips, names in refusedParams are reported as unknown on an instance only.
    if (e->kind() == Effect::Kind::Instance && e->host().options().refusedParams.count(name))
        return kOfxStatErrUnknown;
    Param* p = e->findParam(name);
    if (!p) return kOfxStatErrUnknown;
    *param = p->handle();
    if (props) *props = p->props().handle();
    return kOfxStatOK;
}

// Returns the properties of the parameter set as a whole, not any one parameter's set, which
// paramGetPropertySet returns.
OfxStatus paramSetGetPropertySet(OfxParamSetHandle ps, OfxPropertySetHandle* out) {
    Effect* e = Effect::fromParamSetHandle(ps);
    if (!e) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    *out = e->paramSetProps().handle();
    return kOfxStatOK;
}

OfxStatus paramGetPropertySet(OfxParamHandle h, OfxPropertySetHandle* out) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    *out = p->props().handle();
    return kOfxStatOK;
}

// Writes the value at time t through the variadic out pointers of the parameter's kind.
OfxStatus getValueV(Param* p, double t, va_list ap) {
    // The string from exportString is cast to the non-const char* that the suite's out type
    // requires.
    if (p->isString()) {
        char** out = va_arg(ap, char**);
        if (!out) return kOfxStatErrValue;
        *out = const_cast<char*>(p->exportString(t));
        return kOfxStatOK;
    }
    const int n = p->componentCount();
    // A parameter with zero components cannot be read and gives kOfxStatErrValue.
    if (n == 0) return kOfxStatErrValue;
    const std::vector<double> v = p->valueAt(t);
    // Int kinds truncate toward zero, so a stored 2.7 reads back as 2. The caller passes exactly n
    // out pointers of the matching type; a null one stops with kOfxStatErrValue, leaving the
    // earlier components already written.
    if (isIntKind(p->type())) {
        for (int i = 0; i < n; ++i) {
            int* out = va_arg(ap, int*);
            if (!out) return kOfxStatErrValue;
            *out = static_cast<int>(v[i]);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            double* out = va_arg(ap, double*);
            if (!out) return kOfxStatErrValue;
            *out = v[i];
        }
    }
    return kOfxStatOK;
}

// Reads a value from the variadic arguments of a set call.
OfxStatus readValueV(Param* p, va_list ap, std::vector<double>* v, std::string* s) {
    // A null string argument is stored as empty.
    if (p->isString()) {
        const char* in = va_arg(ap, const char*);
        *s = in ? in : "";
        return kOfxStatOK;
    }
    const int n = p->componentCount();
    if (n == 0) return kOfxStatErrValue;
    v->resize(n);
    // Int kinds are read as int and widened, to match what the caller pushed; reading a double
    // where an int was passed would misread the whole argument list.
    for (int i = 0; i < n; ++i) (*v)[i] = isIntKind(p->type()) ? va_arg(ap, int) : va_arg(ap, double);
    return kOfxStatOK;
}

OfxStatus paramGetValue(OfxParamHandle h, ...) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    va_list ap;
    va_start(ap, h);
    // A plain get reads at time 0; no current time is consulted.
    const OfxStatus st = getValueV(p, 0.0, ap);
    va_end(ap);
    return st;
}

OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime t, ...) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    va_list ap;
    va_start(ap, t);
    const OfxStatus st = getValueV(p, t, ap);
    va_end(ap);
    return st;
}

OfxStatus paramGetDerivative(OfxParamHandle h, OfxTime t, ...) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    if (!p->isDoubleKind()) return kOfxStatErrValue;
    // Central difference over one time unit: the slope at t is value(t+0.5) minus value(t-0.5).
    // With a linear ramp from 0 at frame 0 to 10 at frame 10, t=5 gives 1 per frame. Null out
    // pointers are skipped rather than rejected.
    const std::vector<double> a = p->valueAt(t - 0.5), b = p->valueAt(t + 0.5);
    va_list ap;
    va_start(ap, t);
    for (size_t i = 0; i < a.size(); ++i) {
        double* out = va_arg(ap, double*);
        if (out) *out = b[i] - a[i];
    }
    va_end(ap);
    return kOfxStatOK;
}

OfxStatus paramGetIntegral(OfxParamHandle h, OfxTime t1, OfxTime t2, ...) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    if (!p->isDoubleKind()) return kOfxStatErrValue;
    // Trapezoids over unit steps are enough for the piecewise-linear curves this host keeps.
    std::vector<double> sum(p->componentCount(), 0.0);
    // The step count is the span length truncated, with at least one step: integrating from 0 to
    // 2.5 takes two steps of 1.25, and a reversed range gives a negative dt and so a negated
    // integral.
    const int steps = std::max(1, static_cast<int>(std::abs(t2 - t1)));
    const double dt = (t2 - t1) / steps;
    for (int s = 0; s < steps; ++s) {
        const auto a = p->valueAt(t1 + s * dt), b = p->valueAt(t1 + (s + 1) * dt);
        for (size_t i = 0; i < sum.size(); ++i) sum[i] += 0.5 * (a[i] + b[i]) * dt;
    }
    va_list ap;
    va_start(ap, t2);
    for (double v : sum) {
        double* out = va_arg(ap, double*);
        if (out) *out = v;
    }
    va_end(ap);
    return kOfxStatOK;
}

OfxStatus paramSetValue(OfxParamHandle h, ...) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    std::vector<double> v;
    std::string s;
    va_list ap;
    va_start(ap, h);
    const OfxStatus st = readValueV(p, ap, &v, &s);
    // All arguments are read before anything changes, so a failed read leaves the parameter
    // untouched.
    va_end(ap);
    if (st != kOfxStatOK) return st;
    if (p->isString()) p->setString(s);
    else p->setValue(v);
    return kOfxStatOK;
}

OfxStatus paramSetValueAtTime(OfxParamHandle h, OfxTime t, ...) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    std::vector<double> v;
    std::string s;
    va_list ap;
    va_start(ap, t);
    const OfxStatus st = readValueV(p, ap, &v, &s);
    va_end(ap);
    if (st != kOfxStatOK) return st;
    if (p->isString()) p->setStringAtTime(t, s);
    else p->setValueAtTime(t, v);
    return kOfxStatOK;
}

OfxStatus paramGetNumKeys(OfxParamHandle h, unsigned int* n) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    if (!n) return kOfxStatErrValue;
    *n = p->numKeys();
    return kOfxStatOK;
}

OfxStatus paramGetKeyTime(OfxParamHandle h, unsigned int nth, OfxTime* t) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    if (!t) return kOfxStatErrValue;
    // keyTime reports whether nth is in range, and an out-of-range index gives
    // kOfxStatErrBadIndex.
    return p->keyTime(nth, t) ? kOfxStatOK : kOfxStatErrBadIndex;
}

OfxStatus paramGetKeyIndex(OfxParamHandle h, OfxTime time, int direction, int* index) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    if (!index) return kOfxStatErrValue;
    const unsigned n = p->numKeys();
    // Walks keys in index order, treated as ascending time. Direction 0 wants an exact match, a
    // positive direction the first key after time, a negative one the last key before it. With
    // keys at 1, 4 and 9 and time 4: 0 gives 1, +1 gives 2, -1 gives 0.
    for (unsigned i = 0; i < n; ++i) {
        double t;
        p->keyTime(i, &t);
        if ((direction == 0 && t == time) || (direction > 0 && t > time)) {
            *index = static_cast<int>(i);
            return kOfxStatOK;
        }
        // The first key at or after time ends a backward search; if that is key 0, no earlier key
        // exists.
        if (direction < 0 && t >= time) {
            if (i == 0) return kOfxStatFailed;
            *index = static_cast<int>(i) - 1;
            return kOfxStatOK;
        }
    }
    // A backward search that passes every key picks the last one; in the example above, time 12
    // gives 2.
    if (direction < 0 && n > 0) {
        *index = static_cast<int>(n) - 1;
        return kOfxStatOK;
    }
    return kOfxStatFailed;
}

OfxStatus paramDeleteKey(OfxParamHandle h, OfxTime t) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    // The status is OK whether or not a key existed at t.
    p->deleteKey(t);
    return kOfxStatOK;
}

OfxStatus paramDeleteAllKeys(OfxParamHandle h) {
    Param* p = Param::fromHandle(h);
    if (!p) return kOfxStatErrBadHandle;
    p->clearKeys();
    return kOfxStatOK;
}

// Copying between parameters is not offered, and every call gets kOfxStatErrUnsupported.
OfxStatus paramCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) { return kOfxStatErrUnsupported; }

// The edit brackets only validate the handle; edits made between them take effect at once and are
// not grouped.
OfxStatus paramEditBegin(OfxParamSetHandle ps, const char*) {
    return Effect::fromParamSetHandle(ps) ? kOfxStatOK : kOfxStatErrBadHandle;
}
OfxStatus paramEditEnd(OfxParamSetHandle ps) { return Effect::fromParamSetHandle(ps) ? kOfxStatOK : kOfxStatErrBadHandle; }

const OfxParameterSuiteV1 s_parameterSuite = {
    paramDefine,         paramGetHandle,     paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,       paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,     paramGetKeyTime,    paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,           paramEditBegin,     paramEditEnd,
};

// ---------------------------------------------------------------- memory suite

OfxStatus memoryAlloc(void*, size_t n, void** out) {
    if (!out) return kOfxStatErrValue;
    *out = std::malloc(n ? n : 1);
    if (!*out) return kOfxStatErrMemory;
    if (Host* h = host()) ++h->memoryAllocs;
    return kOfxStatOK;
}
OfxStatus memoryFree(void* p) {
    // Null is rejected as a bad handle, unlike free(nullptr), and is not counted.
    if (!p) return kOfxStatErrBadHandle;
    std::free(p);
    if (Host* h = host()) ++h->memoryFrees;
    return kOfxStatOK;
}
const OfxMemorySuiteV1 s_memorySuite = {memoryAlloc, memoryFree};

// ---------------------------------------------------------------- multithread suite

struct HostMutex {
    // hostMutex compares a handle's tag with this value before using the block, and mutexDestroy
    // clears it before deleting.
    static constexpr unsigned kMagic = 0x0f7e5a20u;
    unsigned magic = kMagic;
    // Recursive, so one thread may lock it repeatedly, as mutexCreate does when lockCount is above
    // one.
    std::recursive_mutex m;
};
HostMutex* hostMutex(OfxMutexHandle h) {
    auto* m = reinterpret_cast<HostMutex*>(h);
    return m && m->magic == HostMutex::kMagic ? m : nullptr;
}

// One call of a suite that gives up part-way: the indices it runs, and what it runs them with.
struct PickedCall {
    OfxThreadFunctionV1* func;
    void* arg;
    // Points at the host options' predicate; an empty function lets every index run.
    const std::function<bool(unsigned, unsigned)>* runs;
};
// Wraps the pool callback: it asks the predicate about index i of n and calls the plug-in's
// function only on yes. For example, a predicate accepting i < 2 runs indices 0 and 1 out of 4.
void runPicked(unsigned int i, unsigned int n, void* arg) {
    const auto* call = static_cast<const PickedCall*>(arg);
    if (!*call->runs || (*call->runs)(i, n)) call->func(i, n, call->arg);
}

OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg) {
    Host* h = host();
    if (!h) return kOfxStatErrFatal;
    const HostOptions& o = h->options();
    // With no failure configured, or with a null function, the call goes straight to the pool.
    // Otherwise the picked indices run, and the configured status replaces a successful pool
    // result; a pool error is returned unchanged.
    if (o.multiThreadFailure == kOfxStatOK || !func) return h->pool().run(func, n, arg);
    // call lives on this stack frame, so the pool must be done with it when run returns.
    PickedCall call{func, arg, &o.multiThreadRuns};
    const OfxStatus st = h->pool().run(runPicked, n, &call);
    return st == kOfxStatOK ? o.multiThreadFailure : st;
}
OfxStatus multiThreadNumCPUs(unsigned int* n) {
    if (!n) return kOfxStatErrValue;
    Host* h = host();
    *n = h ? h->pool().size() : 1;
    return kOfxStatOK;
}
OfxStatus multiThreadIndex(unsigned int* i) {
    if (!i) return kOfxStatErrValue;
    *i = ThreadPool::currentIndex();
    return kOfxStatOK;
}
int multiThreadIsSpawnedThread() { return ThreadPool::onPoolThread() ? 1 : 0; }
OfxStatus mutexCreate(OfxMutexHandle* out, int lockCount) {
    if (!out) return kOfxStatErrValue;
    auto* m = new HostMutex;
    // The new mutex starts held lockCount times by the creating thread; zero or a negative count
    // leaves it free.
    for (int i = 0; i < lockCount; ++i) m->m.lock();
    *out = reinterpret_cast<OfxMutexHandle>(m);
    return kOfxStatOK;
}
OfxStatus mutexDestroy(const OfxMutexHandle h) {
    HostMutex* m = hostMutex(h);
    if (!m) return kOfxStatErrBadHandle;
    m->magic = 0;
    delete m;
    return kOfxStatOK;
}
OfxStatus mutexLock(const OfxMutexHandle h) {
    HostMutex* m = hostMutex(h);
    if (!m) return kOfxStatErrBadHandle;
    m->m.lock();
    return kOfxStatOK;
}
OfxStatus mutexUnLock(const OfxMutexHandle h) {
    HostMutex* m = hostMutex(h);
    if (!m) return kOfxStatErrBadHandle;
    m->m.unlock();
    return kOfxStatOK;
}
OfxStatus mutexTryLock(const OfxMutexHandle h) {
    HostMutex* m = hostMutex(h);
    if (!m) return kOfxStatErrBadHandle;
    // A mutex held by another thread gives kOfxStatFailed, while its owner's try succeeds because
    // the mutex is recursive.
    return m->m.try_lock() ? kOfxStatOK : kOfxStatFailed;
}
const OfxMultiThreadSuiteV1 s_multiThreadSuite = {
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread, mutexCreate,
    mutexDestroy, mutexLock, mutexUnLock, mutexTryLock,
};

// ---------------------------------------------------------------- message suite

OfxStatus recordMessage(bool persistent, const char* type, const char* id, const char* format, va_list ap) {
    if (!type || !format) return kOfxStatErrValue;
    char buf[4096];
    // Text longer than the buffer is cut to 4095 characters; vsnprintf always terminates it.
    std::vsnprintf(buf, sizeof buf, format, ap);
    // A null id is stored as empty. The message is kept only while a host is registered, but the
    // reply below is given either way.
    if (Host* h = host()) h->addMessage({type, id ? id : "", buf, persistent});
    // Questions are answered yes at once, and every other type returns kOfxStatOK.
    return std::strcmp(type, kOfxMessageQuestion) == 0 ? kOfxStatReplyYes : kOfxStatOK;
}
OfxStatus message(void*, const char* type, const char* id, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const OfxStatus st = recordMessage(false, type, id, format, ap);
    va_end(ap);
    return st;
}
OfxStatus setPersistentMessage(void*, const char* type, const char* id, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const OfxStatus st = recordMessage(true, type, id, format, ap);
    va_end(ap);
    return st;
}
// Clearing is accepted but removes nothing from the host's message log.
OfxStatus clearPersistentMessage(void*) { return kOfxStatOK; }
// Version 1 shares message with version 2, which adds only the persistent pair.
const OfxMessageSuiteV1 s_messageSuiteV1 = {message};
const OfxMessageSuiteV2 s_messageSuiteV2 = {message, setPersistentMessage, clearPersistentMessage};

// ---------------------------------------------------------------- interact suite

OfxStatus interactSwapBuffers(OfxInteractHandle h) {
    Overlay* o = Overlay::fromHandle(h);
    if (!o) return kOfxStatErrBadHandle;
    SuiteImpl::noteSwap(o);
    return kOfxStatOK;
}
OfxStatus interactRedraw(OfxInteractHandle h) {
    Overlay* o = Overlay::fromHandle(h);
    if (!o) return kOfxStatErrBadHandle;
    SuiteImpl::noteRedraw(o);
    return kOfxStatOK;
}
OfxStatus interactGetPropertySet(OfxInteractHandle h, OfxPropertySetHandle* out) {
    Overlay* o = Overlay::fromHandle(h);
    if (!o) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    *out = o->props().handle();
    return kOfxStatOK;
}
const OfxInteractSuiteV1 s_interactSuite = {interactSwapBuffers, interactRedraw, interactGetPropertySet};

}  // namespace

// Only exact name and version pairs match: the message suite answers versions 1 and 2 and every
// other suite version 1, while anything else, including a null name, gives null.
const void* suite(const char* name, int version) {
    if (!name) return nullptr;
    const std::string n = name;
    if (n == kOfxPropertySuite && version == 1) return &s_propertySuite;
    if (n == kOfxImageEffectSuite && version == 1) return &s_imageEffectSuite;
    if (n == kOfxParameterSuite && version == 1) return &s_parameterSuite;
    if (n == kOfxMemorySuite && version == 1) return &s_memorySuite;
    if (n == kOfxMultiThreadSuite && version == 1) return &s_multiThreadSuite;
    if (n == kOfxMessageSuite && version == 1) return &s_messageSuiteV1;
    if (n == kOfxMessageSuite && version == 2) return &s_messageSuiteV2;
    if (n == kOfxInteractSuite && version == 1) return &s_interactSuite;
    return nullptr;
}

// Delegates to the registered host's fetchSuite rather than calling suite() directly, and gives
// null when no host is registered; the property set handle is ignored.
const void* fetchSuite(OfxPropertySetHandle, const char* name, int version) {
    Host* h = host();
    return h ? h->fetchSuite(name, version) : nullptr;
}

// Replaces whatever host was registered before.
void registerHost(Host* h) { s_host.store(h); }

void unregisterHost(Host* h) {
    // Clears the pointer only if h is still the registered host, so unregistering a host that has
    // already been replaced leaves the newer one in place.
    Host* expected = h;
    s_host.compare_exchange_strong(expected, nullptr);
}

// Drops every held image whose clip belongs to e, without writing converted output back and
// without counting releases; any such handle the plug-in still holds is then unknown to
// clipReleaseImage.
void forgetImagesOf(Effect* e) {
    std::lock_guard<std::mutex> lock(s_imagesMutex);
    // erase returns the next iterator, which keeps the walk valid while entries are removed.
    for (auto it = s_images.begin(); it != s_images.end();) {
        if (it->second.clip->owner() == e) it = s_images.erase(it);
        else ++it;
    }
}

}  // namespace suites
}  // namespace ofxtest
