/*
 * Implements an in-process OFX host whose suites are plain C functions over the structs of
 * FakeHost.h. Each handle it hands out is the address of a PropSet, Effect, Clip or Param
 * reinterpreted, and each suite function casts it back. fetchSuite always gives out the property
 * and image-effect suites, and gives out the parameter, multithread and interact suites only when
 * the current Host enables them. Suite functions reach the host through gCurrent, which the Host
 * constructor sets, so a test must build its Host before passing host() to the plug-in. The
 * counters and multithread settings read are those of the last Host built.
 */
#include "FakeHost.h"

#include <cstdarg>
#include <cstring>
#include <thread>

namespace fakehost {

// Set by each Host constructor and never cleared here. fetchSuite answers null while it is null,
// but the other suite functions that use it dereference it without a check.
Host* gCurrent = nullptr;

// Counts only the vector that matches the current type tag, so an untyped property reports 0 even
// if another vector were filled.
int Prop::size() const
{
    switch (type) {
    case 'p': return static_cast<int>(p.size());
    case 's': return static_cast<int>(s.size());
    case 'd': return static_cast<int>(d.size());
    case 'i': return static_cast<int>(i.size());
    default: return 0;
    }
}

// props[name] creates the entry or reuses it. Resetting it to a fresh Prop drops values of any
// earlier type, so a property can change type here, which setAt refuses.
void PropSet::setString(const std::string& name, const std::vector<std::string>& v)
{
    Prop& x = props[name];
    x = Prop{};
    x.type = 's';
    x.s = v;
}
void PropSet::setInt(const std::string& name, const std::vector<int>& v)
{
    Prop& x = props[name];
    x = Prop{};
    x.type = 'i';
    x.i = v;
}
void PropSet::setDouble(const std::string& name, const std::vector<double>& v)
{
    Prop& x = props[name];
    x = Prop{};
    x.type = 'd';
    x.d = v;
}
// Always stores exactly one pointer, unlike the other setters, which take a whole vector.
void PropSet::setPointer(const std::string& name, void* v)
{
    Prop& x = props[name];
    x = Prop{};
    x.type = 'p';
    x.p = {v};
}
// at() throws std::out_of_range for a missing name or a bad index. It also throws when the
// property has another type, because the string, int or double vector is then empty.
std::string PropSet::str(const std::string& name, int idx) const { return props.at(name).s.at(idx); }
int PropSet::integer(const std::string& name, int idx) const { return props.at(name).i.at(idx); }
double PropSet::dbl(const std::string& name, int idx) const { return props.at(name).d.at(idx); }
// Does not check the type: a missing name, or a property of another type, gives an empty vector
// instead of throwing.
std::vector<std::string> PropSet::strings(const std::string& name) const
{
    auto it = props.find(name);
    return it == props.end() ? std::vector<std::string>{} : it->second.s;
}

namespace {

// A property set handle is the PropSet's own address, as PropSet::handle() produces it.
PropSet* ps(OfxPropertySetHandle h) { return reinterpret_cast<PropSet*>(h); }

// Setting: index == size appends; a new property takes the type of its first value.
template <class T>
OfxStatus setAt(OfxPropertySetHandle h, const char* name, int idx, char type, std::vector<T> Prop::*member, T v)
{
    // A null handle or name answers kOfxStatErrBadHandle before the map is touched.
    if (!h || !name)
        return kOfxStatErrBadHandle;
    // operator[] creates an untyped entry on first use, and the check below gives it the type of
    // the value being set. Setting an int at index 0 of a new name therefore makes it an int
    // property, and a later double set on that name answers kOfxStatErrValue.
    Prop& p = ps(h)->props[name];
    if (p.type == 0)
        p.type = type;
    if (p.type != type)
        return kOfxStatErrValue;
    auto& vec = p.*member;
    // The index may be one past the end, which appends. With two values, index 2 appends a third,
    // while index 3 or -1 answers kOfxStatErrBadIndex.
    if (idx < 0 || idx > static_cast<int>(vec.size()))
        return kOfxStatErrBadIndex;
    if (idx == static_cast<int>(vec.size()))
        vec.push_back(v);
    else
        vec[static_cast<size_t>(idx)] = v;
    return kOfxStatOK;
}

template <class T>
OfxStatus getAt(OfxPropertySetHandle h, const char* name, int idx, char type, std::vector<T> Prop::*member, T* out)
{
    if (!h || !name || !out)
        return kOfxStatErrBadHandle;
    // Unlike setAt, a lookup uses find, so reading an unknown name adds nothing and answers
    // kOfxStatErrUnknown.
    auto it = ps(h)->props.find(name);
    if (it == ps(h)->props.end())
        return kOfxStatErrUnknown;
    if (it->second.type != type)
        return kOfxStatErrValue;
    const auto& vec = it->second.*member;
    if (idx < 0 || idx >= static_cast<int>(vec.size()))
        return kOfxStatErrBadIndex;
    *out = vec[static_cast<size_t>(idx)];
    return kOfxStatOK;
}

OfxStatus propSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) { return setAt<void*>(h, n, i, 'p', &Prop::p, v); }
OfxStatus propSetString(OfxPropertySetHandle h, const char* n, int i, const char* v)
{
    // A null value is stored as an empty string, not rejected.
    return setAt<std::string>(h, n, i, 's', &Prop::s, v ? v : "");
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) { return setAt<double>(h, n, i, 'd', &Prop::d, v); }
OfxStatus propSetInt(OfxPropertySetHandle h, const char* n, int i, int v) { return setAt<int>(h, n, i, 'i', &Prop::i, v); }
// The array forms of set and get, and propReset, are not implemented and always answer
// kOfxStatErrUnsupported.
OfxStatus propSetPointerN(OfxPropertySetHandle, const char*, int, void* const*) { return kOfxStatErrUnsupported; }
OfxStatus propSetStringN(OfxPropertySetHandle, const char*, int, const char* const*) { return kOfxStatErrUnsupported; }
OfxStatus propSetDoubleN(OfxPropertySetHandle, const char*, int, const double*) { return kOfxStatErrUnsupported; }
OfxStatus propSetIntN(OfxPropertySetHandle, const char*, int, const int*) { return kOfxStatErrUnsupported; }
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) { return getAt<void*>(h, n, i, 'p', &Prop::p, v); }
// Written out by hand rather than through getAt, because the caller wants a char* into the stored
// string and not a copy.
OfxStatus propGetString(OfxPropertySetHandle h, const char* n, int i, char** v)
{
    if (!h || !n || !v)
        return kOfxStatErrBadHandle;
    auto it = ps(h)->props.find(n);
    if (it == ps(h)->props.end())
        return kOfxStatErrUnknown;
    if (it->second.type != 's')
        return kOfxStatErrValue;
    if (i < 0 || i >= static_cast<int>(it->second.s.size()))
        return kOfxStatErrBadIndex;
    *v = const_cast<char*>(it->second.s[static_cast<size_t>(i)].c_str());
    return kOfxStatOK;
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) { return getAt<double>(h, n, i, 'd', &Prop::d, v); }
OfxStatus propGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) { return getAt<int>(h, n, i, 'i', &Prop::i, v); }
OfxStatus propGetPointerN(OfxPropertySetHandle, const char*, int, void**) { return kOfxStatErrUnsupported; }
OfxStatus propGetStringN(OfxPropertySetHandle, const char*, int, char**) { return kOfxStatErrUnsupported; }
OfxStatus propGetDoubleN(OfxPropertySetHandle, const char*, int, double*) { return kOfxStatErrUnsupported; }
OfxStatus propGetIntN(OfxPropertySetHandle, const char*, int, int*) { return kOfxStatErrUnsupported; }
OfxStatus propReset(OfxPropertySetHandle, const char*) { return kOfxStatErrUnsupported; }
// The count comes from Prop::size, so it is the number of values of the property's own type.
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* n, int* count)
{
    if (!h || !n || !count)
        return kOfxStatErrBadHandle;
    auto it = ps(h)->props.find(n);
    if (it == ps(h)->props.end())
        return kOfxStatErrUnknown;
    *count = it->second.size();
    return kOfxStatOK;
}

// Positional initialisation, so the function order must match the field order of
// OfxPropertySuiteV1.
const OfxPropertySuiteV1 kPropSuite = {
    propSetPointer, propSetString, propSetDouble, propSetInt, propSetPointerN, propSetStringN,
    propSetDoubleN, propSetIntN, propGetPointer, propGetString, propGetDouble, propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN, propReset, propGetDimension,
};

// An effect handle is the Effect's address, as Effect::handle() produces it.
Effect* fx(OfxImageEffectHandle h) { return reinterpret_cast<Effect*>(h); }

OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* out)
{
    if (!h || !out)
        return kOfxStatErrBadHandle;
    *out = fx(h)->props.handle();
    return kOfxStatOK;
}
// The parameter set handle is the Effect itself, so the parameter suite casts it straight back to
// Effect and reaches its params map.
OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle* out)
{
    if (!h || !out)
        return kOfxStatErrBadHandle;
    *out = reinterpret_cast<OfxParamSetHandle>(fx(h));
    return kOfxStatOK;
}
OfxStatus clipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* out)
{
    if (!h || !name || !out)
        return kOfxStatErrBadHandle;
    // operator[] reuses an existing clip, so defining a clip twice keeps its image and region and
    // only rewrites its name property.
    Clip& c = fx(h)->clips[name];
    c.props.setString(kOfxPropName, {name});
    *out = c.props.handle();
    return kOfxStatOK;
}
OfxStatus clipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip, OfxPropertySetHandle* props)
{
    if (!h || !name || !clip)
        return kOfxStatErrBadHandle;
    // A test switch that makes every clip lookup fail as if the name were unknown.
    if (fx(h)->refuseClipHandles)
        return kOfxStatErrUnknown;
    auto it = fx(h)->clips.find(name);
    if (it == fx(h)->clips.end())
        return kOfxStatErrUnknown;
    *clip = reinterpret_cast<OfxImageClipHandle>(&it->second);
    if (props)
        *props = it->second.props.handle();
    return kOfxStatOK;
}
OfxStatus clipGetPropertySet(OfxImageClipHandle c, OfxPropertySetHandle* out)
{
    if (!c || !out)
        return kOfxStatErrBadHandle;
    *out = reinterpret_cast<Clip*>(c)->props.handle();
    return kOfxStatOK;
}
// Time and region are ignored. Every call hands out the same Image, owned by the Clip, and adds
// one to the current host's fetch count.
OfxStatus clipGetImage(OfxImageClipHandle c, OfxTime, const OfxRectD*, OfxPropertySetHandle* out)
{
    if (!c || !out)
        return kOfxStatErrBadHandle;
    Clip* clip = reinterpret_cast<Clip*>(c);
    if (!clip->image)
        return kOfxStatFailed;
    ++gCurrent->imagesFetched;
    *out = clip->image->props.handle();
    return kOfxStatOK;
}
// Accepts any non-null handle and frees nothing, since the Clip keeps owning its image. It only
// counts the release so tests can match fetches against releases.
OfxStatus clipReleaseImage(OfxPropertySetHandle h)
{
    if (!h)
        return kOfxStatErrBadHandle;
    ++gCurrent->imagesReleased;
    return kOfxStatOK;
}
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle c, OfxTime, OfxRectD* out)
{
    if (!c || !out)
        return kOfxStatErrBadHandle;
    *out = reinterpret_cast<Clip*>(c)->rod;
    return kOfxStatOK;
}
// Never reports an abort.
int abortFn(OfxImageEffectHandle) { return 0; }
OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle*) { return kOfxStatErrUnsupported; }
OfxStatus imageMemoryFree(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }
OfxStatus imageMemoryLock(OfxImageMemoryHandle, void**) { return kOfxStatErrUnsupported; }
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle) { return kOfxStatErrUnsupported; }

const OfxImageEffectSuiteV1 kEffectSuite = {
    getPropertySet, getParamSet, clipDefine, clipGetHandle, clipGetPropertySet, clipGetImage, clipReleaseImage,
    clipGetRegionOfDefinition, abortFn, imageMemoryAlloc, imageMemoryFree, imageMemoryLock, imageMemoryUnlock,
};

Param* param(OfxParamHandle h) { return reinterpret_cast<Param*>(h); }

// A name already defined answers kOfxStatErrExists and leaves the first definition untouched. The
// type is kept both in Param::type, which getValue dispatches on, and as a property the plug-in
// can read.
OfxStatus paramDefine(OfxParamSetHandle s, const char* type, const char* name, OfxPropertySetHandle* out)
{
    if (!s || !type || !name)
        return kOfxStatErrBadHandle;
    Effect* e = reinterpret_cast<Effect*>(s);
    if (e->params.count(name))
        return kOfxStatErrExists;
    Param& p = e->params[name];
    p.type = type;
    p.props.setString(kOfxParamPropType, {type});
    p.props.setString(kOfxPropName, {name});
    if (out)
        *out = p.props.handle();
    return kOfxStatOK;
}
OfxStatus paramGetHandle(OfxParamSetHandle s, const char* name, OfxParamHandle* h, OfxPropertySetHandle* props)
{
    if (!s || !name || !h)
        return kOfxStatErrBadHandle;
    Effect* e = reinterpret_cast<Effect*>(s);
    auto it = e->params.find(name);
    if (it == e->params.end())
        return kOfxStatErrUnknown;
    *h = reinterpret_cast<OfxParamHandle>(&it->second);
    if (props)
        *props = it->second.props.handle();
    return kOfxStatOK;
}
// The parameter set has its own property set, kept apart from the effect's props.
OfxStatus paramSetGetPropertySet(OfxParamSetHandle s, OfxPropertySetHandle* out)
{
    if (!s || !out)
        return kOfxStatErrBadHandle;
    *out = reinterpret_cast<Effect*>(s)->paramSetProps.handle();
    return kOfxStatOK;
}
OfxStatus paramGetPropertySet(OfxParamHandle h, OfxPropertySetHandle* out)
{
    if (!h || !out)
        return kOfxStatErrBadHandle;
    *out = param(h)->props.handle();
    return kOfxStatOK;
}
// Reads exactly one pointer argument from the list, whose type follows the parameter type.
// Integer, boolean and choice parameters all write intValue through an int*. Any other type
// answers kOfxStatErrUnsupported without reading the argument.
OfxStatus getValue(Param* p, va_list ap)
{
    if (p->type == kOfxParamTypeDouble)
        *va_arg(ap, double*) = p->doubleValue;
    else if (p->type == kOfxParamTypeString)
        *va_arg(ap, char**) = const_cast<char*>(p->stringValue.c_str());
    else if (p->type == kOfxParamTypeInteger || p->type == kOfxParamTypeBoolean || p->type == kOfxParamTypeChoice)
        *va_arg(ap, int*) = p->intValue;
    else
        return kOfxStatErrUnsupported;
    return kOfxStatOK;
}
OfxStatus paramGetValue(OfxParamHandle h, ...)
{
    if (!h)
        return kOfxStatErrBadHandle;
    va_list ap;
    va_start(ap, h);
    OfxStatus st = getValue(param(h), ap);
    va_end(ap);
    return st;
}
// The time only anchors va_start. The value returned is the same as paramGetValue's, since
// parameters here hold one value with no animation.
OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime t, ...)
{
    if (!h)
        return kOfxStatErrBadHandle;
    va_list ap;
    va_start(ap, t);
    OfxStatus st = getValue(param(h), ap);
    va_end(ap);
    return st;
}
// Fill the remaining value slots of the suite by signature, so values can only be changed by
// writing the Param fields directly.
OfxStatus paramUnsupported(OfxParamHandle, ...) { return kOfxStatErrUnsupported; }
OfxStatus paramUnsupportedT(OfxParamHandle, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus paramUnsupportedTT(OfxParamHandle, OfxTime, OfxTime, ...) { return kOfxStatErrUnsupported; }
OfxStatus paramGetNumKeys(OfxParamHandle, unsigned int*) { return kOfxStatErrUnsupported; }
OfxStatus paramGetKeyTime(OfxParamHandle, unsigned int, OfxTime*) { return kOfxStatErrUnsupported; }
OfxStatus paramGetKeyIndex(OfxParamHandle, OfxTime, int, int*) { return kOfxStatErrUnsupported; }
OfxStatus paramDeleteKey(OfxParamHandle, OfxTime) { return kOfxStatErrUnsupported; }
OfxStatus paramDeleteAllKeys(OfxParamHandle) { return kOfxStatErrUnsupported; }
OfxStatus paramCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) { return kOfxStatErrUnsupported; }
// Edit brackets are accepted and do nothing.
OfxStatus paramEditBegin(OfxParamSetHandle, const char*) { return kOfxStatOK; }
OfxStatus paramEditEnd(OfxParamSetHandle) { return kOfxStatOK; }

// Positional, like kPropSuite, which is why the unsupported stubs appear several times in slots
// with matching signatures.
const OfxParameterSuiteV1 kParamSuite = {
    paramDefine, paramGetHandle, paramSetGetPropertySet, paramGetPropertySet, paramGetValue, paramGetValueAtTime,
    paramUnsupportedT, paramUnsupportedTT, paramUnsupported, paramUnsupportedT, paramGetNumKeys, paramGetKeyTime,
    paramGetKeyIndex, paramDeleteKey, paramDeleteAllKeys, paramCopy, paramEditBegin, paramEditEnd,
};

// True only on threads that multiThread started. This is how a nested multiThread call is
// recognised and refused, and how multiThreadIndex tells its own threads from the caller.
thread_local bool t_spawned = false;
thread_local unsigned t_index = 0;

OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg)
{
    // A call from one of this host's own threads answers kOfxStatErrExists and runs nothing, so
    // the caller must run every index itself.
    if (t_spawned)
        return kOfxStatErrExists;
    // With multiThreadStatus at kOfxStatOK every index runs. Otherwise runsIndex, when set, picks
    // which ones do. For example, n = 5, kOfxStatFailed and an "even" filter start threads for 0,
    // 2 and 4, then answer kOfxStatFailed.
    const bool givesUp = gCurrent->multiThreadStatus != kOfxStatOK;
    std::vector<std::thread> threads;
    // Every chosen index gets a thread of its own, whatever nThreads says.
    for (unsigned i = 0; i < n; ++i)
        if (!givesUp || !gCurrent->runsIndex || gCurrent->runsIndex(i, n))
            threads.emplace_back([=] {
                t_spawned = true;
                t_index = i;
                func(i, n, arg);
            });
    // All threads are joined before the status is returned, so every chosen index has finished
    // when the caller sees the answer.
    for (auto& t : threads)
        t.join();
    return gCurrent->multiThreadStatus;
}
// Reports the nThreads given to the Host constructor, not the machine's CPU count.
OfxStatus multiThreadNumCPUs(unsigned int* n)
{
    *n = gCurrent->nThreads;
    return kOfxStatOK;
}
// Threads not started by multiThread report index 0.
OfxStatus multiThreadIndex(unsigned int* i)
{
    *i = t_spawned ? t_index : 0;
    return kOfxStatOK;
}
int multiThreadIsSpawnedThread() { return t_spawned ? 1 : 0; }
// Mutexes are not implemented. mutexOp fills the four remaining mutex slots of the suite.
OfxStatus mutexCreate(OfxMutexHandle*, int) { return kOfxStatErrUnsupported; }
OfxStatus mutexOp(const OfxMutexHandle) { return kOfxStatErrUnsupported; }

const OfxMultiThreadSuiteV1 kThreadSuite = {
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread,
    mutexCreate, mutexOp, mutexOp, mutexOp, mutexOp,
};

OfxStatus interactSwapBuffers(OfxInteractHandle) { return kOfxStatOK; }
// Only counts the request on the current host, for tests to check.
OfxStatus interactRedraw(OfxInteractHandle)
{
    ++gCurrent->redraws;
    return kOfxStatOK;
}
OfxStatus interactGetPropertySet(OfxInteractHandle h, OfxPropertySetHandle* out)
{
    if (!h || !out)
        return kOfxStatErrBadHandle;
    *out = reinterpret_cast<OfxPropertySetHandle>(h);  // an interact is its property set here
    return kOfxStatOK;
}
const OfxInteractSuiteV1 kInteractSuite = {interactSwapBuffers, interactRedraw, interactGetPropertySet};

// Only version 1 of each suite is known, and any other name or version gives null. The parameter,
// multithread and interact suites follow the host's flags, so a test can run the support layer
// without them.
const void* fetchSuite(OfxPropertySetHandle, const char* name, int version)
{
    if (!gCurrent || !name)
        return nullptr;
    const std::string n(name);
    if (n == kOfxPropertySuite && version == 1)
        return &kPropSuite;
    if (n == kOfxImageEffectSuite && version == 1)
        return &kEffectSuite;
    if (n == kOfxParameterSuite && version == 1)
        return gCurrent->withParamSuite ? &kParamSuite : nullptr;
    if (n == kOfxMultiThreadSuite && version == 1)
        return gCurrent->withMultiThread ? &kThreadSuite : nullptr;
    if (n == kOfxInteractSuite && version == 1)
        return gCurrent->withInteract ? &kInteractSuite : nullptr;
    return nullptr;
}

} // namespace

// The host property set is named "fakehost". Its handle is what the plug-in receives as the host
// handle, and fetchSuite is the only entry point into the suites.
Host::Host(bool mt, bool interact, unsigned n) : withMultiThread(mt), withInteract(interact), nThreads(n)
{
    hostProps.setString(kOfxPropName, {"fakehost"});
    _host.host = hostProps.handle();
    _host.fetchSuite = &fetchSuite;
    // From here on every suite function works against this host, until another Host is
    // constructed.
    gCurrent = this;
}

} // namespace fakehost
