// Property sets of the test host: typed, multi-dimensional values behind an OfxPropertySetHandle.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ofxCore.h"

namespace ofxtest {

enum class PropType { Int, Double, String, Pointer };

struct Property {
    PropType type = PropType::Int;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<std::string> strings;
    std::vector<void*> pointers;
    size_t dimension() const;
    void resize(size_t n);
};

// A property set. "Open" sets (descriptors, out arguments) let the plug-in create new names by setting them;
// closed sets (the host descriptor, instances, images, in arguments) answer kOfxStatErrUnknown for a name
// they do not hold, as hosts do.
class PropertySet {
public:
    explicit PropertySet(bool open = false);
    ~PropertySet();
    PropertySet(const PropertySet&) = delete;
    PropertySet& operator=(const PropertySet&) = delete;

    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    // The set behind a handle, or null for a null or foreign handle.
    static PropertySet* fromHandle(OfxPropertySetHandle h);

    // Host side: always creates or replaces.
    void setInts(const std::string& name, std::vector<int> v);
    void setDoubles(const std::string& name, std::vector<double> v);
    void setStrings(const std::string& name, std::vector<std::string> v);
    void setPointers(const std::string& name, std::vector<void*> v);
    void setInt(const std::string& name, int v) { setInts(name, {v}); }
    void setDouble(const std::string& name, double v) { setDoubles(name, {v}); }
    void setString(const std::string& name, const std::string& v) { setStrings(name, {v}); }
    void setPointer(const std::string& name, void* v) { setPointers(name, {v}); }
    void remove(const std::string& name);
    void copyFrom(const PropertySet& other);

    bool has(const std::string& name) const;
    bool open() const { return open_; }
    void setOpen(bool o) { open_ = o; }
    std::vector<std::string> names() const;
    // A copy of a property; throws std::out_of_range when absent.
    Property get(const std::string& name) const;
    int dimension(const std::string& name) const;  // -1 when absent
    // Convenience reads; throw std::out_of_range when absent, of another type or past the dimension.
    int getInt(const std::string& name, int index = 0) const;
    double getDouble(const std::string& name, int index = 0) const;
    std::string getString(const std::string& name, int index = 0) const;
    void* getPointer(const std::string& name, int index = 0) const;
    std::vector<int> getInts(const std::string& name) const;
    std::vector<double> getDoubles(const std::string& name) const;
    std::vector<std::string> getStrings(const std::string& name) const;

    // Names the plug-in has set through the property suite since the last clearWritten().
    std::set<std::string> written() const;
    bool wasWritten(const std::string& name) const;
    void clearWritten();

    // Property suite back end.
    OfxStatus suiteSet(const char* name, PropType type, int index, const void* value);
    OfxStatus suiteSetN(const char* name, PropType type, int count, const void* values);
    OfxStatus suiteGet(const char* name, PropType type, int index, void* value);
    OfxStatus suiteGetN(const char* name, PropType type, int count, void* values);
    OfxStatus suiteReset(const char* name);
    OfxStatus suiteDimension(const char* name, int* count);

private:
    Property* findLocked(const std::string& name);
    OfxStatus prepareSetLocked(const char* name, PropType type, Property** out);

    static constexpr unsigned kMagic = 0x0f7e57u;
    unsigned magic_ = kMagic;
    bool open_;
    mutable std::mutex mutex_;
    std::map<std::string, Property> props_;
    std::map<std::string, Property> defaults_;  // for propReset
    std::set<std::string> written_;
};

}  // namespace ofxtest
