/*
 * Stores the test host's properties as typed vectors keyed by name and serves them two ways: to
 * host code through the std::string setters and throwing getters, and to plug-ins through the
 * suite* methods that return OFX status codes. Every method that touches the maps or the written
 * record takes the set's mutex, and the *Locked helpers assume the caller already holds it. Host
 * setters write both the live value and a default that suiteReset restores. Suite setters change
 * only the live value and record the name in the written set that tests query and clear, and the
 * open flag decides whether they may create a name.
 */
#include "PropertySet.h"

#include <stdexcept>

namespace ofxtest {

// Counts only the vector that matches type; the other three are ignored.
size_t Property::dimension() const {
    switch (type) {
        case PropType::Int: return ints.size();
        case PropType::Double: return doubles.size();
        case PropType::String: return strings.size();
        case PropType::Pointer: return pointers.size();
    }
    // Reached only if type holds a value outside the four enumerators.
    return 0;
}

// Grows with zero, empty-string or null entries, or truncates; the suite setters use it, and so
// does suiteReset when a property has no default.
void Property::resize(size_t n) {
    switch (type) {
        case PropType::Int: ints.resize(n, 0); break;
        case PropType::Double: doubles.resize(n, 0.0); break;
        case PropType::String: strings.resize(n); break;
        case PropType::Pointer: pointers.resize(n, nullptr); break;
    }
}

// open decides whether suiteSet and suiteSetN may create names the set does not hold yet.
PropertySet::PropertySet(bool open) : open_(open) {}

// Clears the marker that fromHandle compares, so fromHandle no longer matches this set.
PropertySet::~PropertySet() { magic_ = 0; }

// A handle is the PropertySet pointer itself (see handle()), so no lookup table is involved; only
// the marker comparison separates a real set from a null or foreign handle.
PropertySet* PropertySet::fromHandle(OfxPropertySetHandle h) {
    auto* p = reinterpret_cast<PropertySet*>(h);
    if (!p || p->magic_ != kMagic) return nullptr;
    return p;
}

namespace {
// Builds an empty property of one type for the host setters.
Property make(PropType t) {
    Property p;
    p.type = t;
    return p;
}
}  // namespace

// Replaces any existing value of any type under name and also stores it as the default that
// suiteReset restores. The copy into defaults_ must come before the move into props_, because the
// move would leave p empty.
void PropertySet::setInts(const std::string& name, std::vector<int> v) {
    std::lock_guard<std::mutex> lock(mutex_);
    Property p = make(PropType::Int);
    p.ints = std::move(v);
    defaults_[name] = p;
    props_[name] = std::move(p);
}
void PropertySet::setDoubles(const std::string& name, std::vector<double> v) {
    std::lock_guard<std::mutex> lock(mutex_);
    Property p = make(PropType::Double);
    p.doubles = std::move(v);
    defaults_[name] = p;
    props_[name] = std::move(p);
}
void PropertySet::setStrings(const std::string& name, std::vector<std::string> v) {
    std::lock_guard<std::mutex> lock(mutex_);
    Property p = make(PropType::String);
    p.strings = std::move(v);
    defaults_[name] = p;
    props_[name] = std::move(p);
}
void PropertySet::setPointers(const std::string& name, std::vector<void*> v) {
    std::lock_guard<std::mutex> lock(mutex_);
    Property p = make(PropType::Pointer);
    p.pointers = std::move(v);
    defaults_[name] = p;
    props_[name] = std::move(p);
}

// Drops both the live value and its default; the written record keeps the name.
void PropertySet::remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    props_.erase(name);
    defaults_.erase(name);
}

// The self check avoids locking the same mutex twice, and scoped_lock takes both mutexes without
// deadlock when two sets copy into each other at once. Names held only by this set are kept, and
// every copied value also becomes its default.
void PropertySet::copyFrom(const PropertySet& other) {
    if (&other == this) return;
    std::scoped_lock lock(mutex_, other.mutex_);
    for (const auto& [k, v] : other.props_) {
        props_[k] = v;
        defaults_[k] = v;
    }
}

bool PropertySet::has(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return props_.count(name) != 0;
}

// Names come out in std::map order, sorted by string.
std::vector<std::string> PropertySet::names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& kv : props_) out.push_back(kv.first);
    return out;
}

// Returns a copy so the caller can keep using it after the lock is released; the typed getters
// below read that copy without the lock.
Property PropertySet::get(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = props_.find(name);
    if (it == props_.end()) throw std::out_of_range("no property " + name);
    return it->second;
}

// -1 tells an absent name apart from a present property of dimension 0, e.g. after suiteSetN with
// count 0.
int PropertySet::dimension(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = props_.find(name);
    return it == props_.end() ? -1 : static_cast<int>(it->second.dimension());
}

namespace {
// Throws std::out_of_range for a type mismatch or for an index outside 0..dimension-1; e.g. index
// 2 on a two-element double property fails.
const Property& checked(const Property& p, PropType t, const std::string& name, int index) {
    if (p.type != t) throw std::out_of_range("property " + name + " has another type");
    if (index < 0 || static_cast<size_t>(index) >= p.dimension())
        throw std::out_of_range("property " + name + " index " + std::to_string(index) + " out of range");
    return p;
}
}  // namespace

int PropertySet::getInt(const std::string& name, int index) const {
    Property p = get(name);
    return checked(p, PropType::Int, name, index).ints[index];
}
double PropertySet::getDouble(const std::string& name, int index) const {
    Property p = get(name);
    return checked(p, PropType::Double, name, index).doubles[index];
}
std::string PropertySet::getString(const std::string& name, int index) const {
    Property p = get(name);
    return checked(p, PropType::String, name, index).strings[index];
}
void* PropertySet::getPointer(const std::string& name, int index) const {
    Property p = get(name);
    return checked(p, PropType::Pointer, name, index).pointers[index];
}
// Whole-vector reads check only the type, so an empty property returns an empty vector rather than
// throwing.
std::vector<int> PropertySet::getInts(const std::string& name) const {
    Property p = get(name);
    if (p.type != PropType::Int) throw std::out_of_range("property " + name + " is not int");
    return p.ints;
}
std::vector<double> PropertySet::getDoubles(const std::string& name) const {
    Property p = get(name);
    if (p.type != PropType::Double) throw std::out_of_range("property " + name + " is not double");
    return p.doubles;
}
std::vector<std::string> PropertySet::getStrings(const std::string& name) const {
    Property p = get(name);
    if (p.type != PropType::String) throw std::out_of_range("property " + name + " is not string");
    return p.strings;
}

// Returns a copy taken under the lock.
std::set<std::string> PropertySet::written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}
bool PropertySet::wasWritten(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_.count(name) != 0;
}
void PropertySet::clearWritten() {
    std::lock_guard<std::mutex> lock(mutex_);
    written_.clear();
}

// The caller must hold mutex_. The pointer stays valid until the entry is erased, because std::map
// does not move its nodes.
Property* PropertySet::findLocked(const std::string& name) {
    auto it = props_.find(name);
    return it == props_.end() ? nullptr : &it->second;
}

// A missing name is created only in an open set, with the caller's type and dimension 0. An
// existing name keeps its type, so setting it with another type gives kOfxStatErrValue rather than
// a conversion. A property created here gets no default, so a later suiteReset empties it.
OfxStatus PropertySet::prepareSetLocked(const char* name, PropType type, Property** out) {
    if (!name) return kOfxStatErrUnknown;
    Property* p = findLocked(name);
    if (!p) {
        if (!open_) return kOfxStatErrUnknown;
        p = &props_[name];
        p->type = type;
    }
    if (p->type != type) return kOfxStatErrValue;
    *out = p;
    return kOfxStatOK;
}

namespace {
// value points to one element of the property's type; for strings it points to a const char*, and
// a null string is stored as empty.
void store(Property& p, size_t i, const void* value) {
    switch (p.type) {
        case PropType::Int: p.ints[i] = *static_cast<const int*>(value); break;
        case PropType::Double: p.doubles[i] = *static_cast<const double*>(value); break;
        case PropType::String: {
            const char* s = *static_cast<const char* const*>(value);
            p.strings[i] = s ? s : "";
            break;
        }
        case PropType::Pointer: p.pointers[i] = *static_cast<void* const*>(value); break;
    }
}

// Stride between elements of the caller's array in suiteSetN and suiteGetN; strings travel as
// arrays of char pointers, so their stride is the size of a pointer.
size_t elementSize(PropType t) {
    switch (t) {
        case PropType::Int: return sizeof(int);
        case PropType::Double: return sizeof(double);
        case PropType::String: return sizeof(char*);
        case PropType::Pointer: return sizeof(void*);
    }
    return 1;
}

void load(Property& p, size_t i, void* value) {
    switch (p.type) {
        case PropType::Int: *static_cast<int*>(value) = p.ints[i]; break;
        case PropType::Double: *static_cast<double*>(value) = p.doubles[i]; break;
        // Host-owned text: valid until the property is set again.
        case PropType::String: *static_cast<char**>(value) = const_cast<char*>(p.strings[i].c_str()); break;
        case PropType::Pointer: *static_cast<void**>(value) = p.pointers[i]; break;
    }
}
}  // namespace

// Example: on a closed set holding two ints, index 2 grows it to three and index 3 returns
// kOfxStatErrBadIndex. An open set given index 3 grows to four, zero-filling index 2. The name is
// recorded as written only when the store succeeds.
OfxStatus PropertySet::suiteSet(const char* name, PropType type, int index, const void* value) {
    if (index < 0) return kOfxStatErrBadIndex;
    std::lock_guard<std::mutex> lock(mutex_);
    Property* p = nullptr;
    OfxStatus st = prepareSetLocked(name, type, &p);
    if (st != kOfxStatOK) return st;
    // Setting one past the end grows a property; further out is a bad index unless the set is open.
    if (static_cast<size_t>(index) >= p->dimension()) {
        if (!open_ && static_cast<size_t>(index) > p->dimension()) return kOfxStatErrBadIndex;
        p->resize(index + 1);
    }
    store(*p, index, value);
    written_.insert(name);
    return kOfxStatOK;
}

// Replaces the whole property with count elements read from values at elementSize strides. Count 0
// empties it, and values may then be null.
OfxStatus PropertySet::suiteSetN(const char* name, PropType type, int count, const void* values) {
    if (count < 0) return kOfxStatErrBadIndex;
    if (count > 0 && !values) return kOfxStatErrValue;
    std::lock_guard<std::mutex> lock(mutex_);
    Property* p = nullptr;
    OfxStatus st = prepareSetLocked(name, type, &p);
    if (st != kOfxStatOK) return st;
    p->resize(count);
    const char* base = static_cast<const char*>(values);
    for (int i = 0; i < count; ++i) store(*p, i, base + i * elementSize(type));
    written_.insert(name);
    return kOfxStatOK;
}

// Reads one element and never creates a name or marks it written. A wrong type gives
// kOfxStatErrValue, and an index outside the dimension gives kOfxStatErrBadIndex.
OfxStatus PropertySet::suiteGet(const char* name, PropType type, int index, void* value) {
    if (!name) return kOfxStatErrUnknown;
    if (!value) return kOfxStatErrValue;
    std::lock_guard<std::mutex> lock(mutex_);
    Property* p = findLocked(name);
    if (!p) return kOfxStatErrUnknown;
    if (p->type != type) return kOfxStatErrValue;
    if (index < 0 || static_cast<size_t>(index) >= p->dimension()) return kOfxStatErrBadIndex;
    load(*p, index, value);
    return kOfxStatOK;
}

// Copies the first count elements: asking for fewer than the dimension is allowed, asking for more
// is kOfxStatErrBadIndex. For strings the caller receives pointers into the stored strings.
OfxStatus PropertySet::suiteGetN(const char* name, PropType type, int count, void* values) {
    if (!name) return kOfxStatErrUnknown;
    if (count < 0) return kOfxStatErrBadIndex;
    if (count > 0 && !values) return kOfxStatErrValue;
    std::lock_guard<std::mutex> lock(mutex_);
    Property* p = findLocked(name);
    if (!p) return kOfxStatErrUnknown;
    if (p->type != type) return kOfxStatErrValue;
    if (static_cast<size_t>(count) > p->dimension()) return kOfxStatErrBadIndex;
    char* base = static_cast<char*>(values);
    for (int i = 0; i < count; ++i) load(*p, i, base + i * elementSize(type));
    return kOfxStatOK;
}

// Restores the value last set by host code (the setters or copyFrom), if there is one. A property
// the plug-in created in an open set is emptied to dimension 0 but keeps its name and type.
// Resetting leaves the written record unchanged.
OfxStatus PropertySet::suiteReset(const char* name) {
    if (!name) return kOfxStatErrUnknown;
    std::lock_guard<std::mutex> lock(mutex_);
    Property* p = findLocked(name);
    if (!p) return kOfxStatErrUnknown;
    auto d = defaults_.find(name);
    if (d != defaults_.end()) *p = d->second;
    else p->resize(0);
    return kOfxStatOK;
}

// Reports the current element count, which suiteSet and suiteSetN can change.
OfxStatus PropertySet::suiteDimension(const char* name, int* count) {
    if (!name) return kOfxStatErrUnknown;
    if (!count) return kOfxStatErrValue;
    std::lock_guard<std::mutex> lock(mutex_);
    Property* p = findLocked(name);
    if (!p) return kOfxStatErrUnknown;
    *count = static_cast<int>(p->dimension());
    return kOfxStatOK;
}

}  // namespace ofxtest
