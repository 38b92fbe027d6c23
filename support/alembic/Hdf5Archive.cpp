// The HDF5 layout, read through libhdf5: objects are groups, property headers and scalar samples
// are attributes, array samples are datasets.
#include <hdf5.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "AlembicInternal.h"

namespace abc::detail {
namespace {

// libhdf5 prints its error stack by default; reading a damaged file is an expected failure here.
// The setting is per thread and is restored on leaving.
class QuietErrors {
public:
    // Saves the thread's current automatic error handler and its data, then switches automatic
    // printing off.
    QuietErrors()
    {
        H5Eget_auto2(H5E_DEFAULT, &func_, &data_);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~QuietErrors() { H5Eset_auto2(H5E_DEFAULT, func_, data_); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    H5E_auto2_t func_ = nullptr;
    void* data_ = nullptr;
};

// An owned HDF5 identifier.
class Hid {
public:
    using Closer = herr_t (*)(hid_t);
    // Move-only owner of an identifier. A moved-from Hid is set to -1, so exactly one owner closes
    // each id; an id below zero, or a missing closer, means there is nothing to close.
    Hid() = default;
    Hid(hid_t id, Closer closer) : id_(id), closer_(closer) {}
    ~Hid() { reset(); }
    Hid(Hid&& o) noexcept : id_(o.id_), closer_(o.closer_) { o.id_ = -1; }
    Hid& operator=(Hid&& o) noexcept
    {
        if (this != &o) {
            reset();
            id_ = o.id_;
            closer_ = o.closer_;
            o.id_ = -1;
        }
        return *this;
    }
    void reset()
    {
        if (id_ >= 0 && closer_)
            closer_(id_);
        id_ = -1;
    }
    hid_t get() const { return id_; }
    bool ok() const { return id_ >= 0; }

private:
    hid_t id_ = -1;
    Closer closer_ = nullptr;
};

// A failed open gives a Hid that is not ok(); each caller turns that into a ReadError or a false
// return.
Hid openGroup(hid_t loc, const std::string& path)
{
    return Hid(H5Gopen2(loc, path.c_str(), H5P_DEFAULT), H5Gclose);
}

bool attributeExists(hid_t loc, const std::string& name)
{
    // A negative result from libhdf5 (an error) counts as absent, the same as zero.
    return H5Aexists(loc, name.c_str()) > 0;
}

bool linkExists(hid_t loc, const std::string& name)
{
    return H5Lexists(loc, name.c_str(), H5P_DEFAULT) > 0;
}

// Memory type for each numeric POD code, with bool read as unsigned bytes. Any other code gives
// -1, which locate() rejects as not numeric.
hid_t nativeType(uint8_t pod)
{
    switch (pod) {
    case PodBool: case PodUint8: return H5T_NATIVE_UINT8;
    case PodInt8: return H5T_NATIVE_INT8;
    case PodUint16: return H5T_NATIVE_UINT16;
    case PodInt16: return H5T_NATIVE_INT16;
    case PodUint32: return H5T_NATIVE_UINT32;
    case PodInt32: return H5T_NATIVE_INT32;
    case PodUint64: return H5T_NATIVE_UINT64;
    case PodInt64: return H5T_NATIVE_INT64;
    case PodFloat32: return H5T_NATIVE_FLOAT;
    case PodFloat64: return H5T_NATIVE_DOUBLE;
    default: return -1;
    }
}

// Number of elements of a dataspace; 0 for a null space. Throws for a damaged one.
uint64_t spacePoints(hid_t space, const std::string& what)
{
    const H5S_class_t cls = H5Sget_simple_extent_type(space);
    if (cls == H5S_NULL)
        return 0;
    if (cls == H5S_SCALAR)
        return 1;
    if (cls != H5S_SIMPLE)
        throw ReadError("cannot read the dataspace of " + what);
    const hssize_t n = H5Sget_simple_extent_npoints(space);
    if (n < 0)
        throw ReadError("cannot read the dataspace of " + what);
    return static_cast<uint64_t>(n);
}

// A numeric attribute read in full: checks its element count before reading.
void readNumericAttribute(hid_t loc, const std::string& name, hid_t memType, void* dst, uint64_t count,
                          const std::string& what)
{
    // libhdf5 converts the stored integer or float values to memType while reading, so dst must
    // hold count values of that memory type.
    Hid attr(H5Aopen(loc, name.c_str(), H5P_DEFAULT), H5Aclose);
    if (!attr.ok())
        throw ReadError("cannot open " + what);
    Hid space(H5Aget_space(attr.get()), H5Sclose);
    if (!space.ok() || spacePoints(space.get(), what) != count)
        throw ReadError(what + " does not hold " + std::to_string(count) + " values");
    Hid type(H5Aget_type(attr.get()), H5Tclose);
    const H5T_class_t cls = type.ok() ? H5Tget_class(type.get()) : H5T_NO_CLASS;
    if (cls != H5T_INTEGER && cls != H5T_FLOAT)
        throw ReadError(what + " is not numeric");
    if (H5Aread(attr.get(), memType, dst) < 0)
        throw ReadError("cannot read " + what);
}

// Reads an unsigned attribute of 1 to maxCount values as 64-bit integers. The space is checked
// here to size the vector, and readNumericAttribute then reopens the attribute and checks the
// count again.
std::vector<uint64_t> readUintArrayAttribute(hid_t loc, const std::string& name, uint64_t maxCount,
                                             const std::string& what)
{
    Hid attr(H5Aopen(loc, name.c_str(), H5P_DEFAULT), H5Aclose);
    if (!attr.ok())
        throw ReadError("cannot open " + what);
    Hid space(H5Aget_space(attr.get()), H5Sclose);
    if (!space.ok())
        throw ReadError("cannot read the dataspace of " + what);
    const uint64_t n = spacePoints(space.get(), what);
    if (n == 0 || n > maxCount)
        throw ReadError(what + " has " + std::to_string(n) + " values");
    std::vector<uint64_t> values(static_cast<size_t>(n));
    readNumericAttribute(loc, name, H5T_NATIVE_UINT64, values.data(), n, what);
    return values;
}

// A fixed-length string attribute (metadata), read with its own type; absent means empty.
std::string readStringAttribute(hid_t loc, const std::string& name, const std::string& what)
{
    if (!attributeExists(loc, name))
        return {};
    Hid attr(H5Aopen(loc, name.c_str(), H5P_DEFAULT), H5Aclose);
    if (!attr.ok())
        throw ReadError("cannot open " + what);
    Hid type(H5Aget_type(attr.get()), H5Tclose);
    if (!type.ok() || H5Tget_class(type.get()) != H5T_STRING || H5Tis_variable_str(type.get()) != 0)
        throw ReadError(what + " is not a fixed-length string");
    Hid space(H5Aget_space(attr.get()), H5Sclose);
    if (!space.ok() || spacePoints(space.get(), what) != 1)
        throw ReadError(what + " is not a single string");
    const size_t size = H5Tget_size(type.get());
    // Sizes of zero or above 1 << 24 bytes (16 MiB) are refused before any buffer is allocated.
    if (size == 0 || size > (1u << 24))
        throw ReadError(what + " has an implausible size");
    // The extra byte keeps a string that fills its whole fixed length NUL-terminated. The strlen
    // then cuts at the first NUL, which drops any padding.
    std::string s(size + 1, '\0');
    if (H5Aread(attr.get(), type.get(), s.data()) < 0)
        throw ReadError("cannot read " + what);
    s.resize(std::strlen(s.c_str()));
    return s;
}

std::string storedName(uint32_t index)
{
    char buf[16];
    // The name is zero-padded to at least four digits: 7 gives "0007", and 12345 gives "12345".
    std::snprintf(buf, sizeof buf, "%04u", index);
    return buf;
}

class Hdf5Archive;
struct SampleLocation;

// Property compound tied to one HDF5 group path. It keeps the archive alive through a shared
// pointer and reopens the group on each call instead of holding it open.
class Hdf5Compound final : public CompoundReader {
public:
    Hdf5Compound(std::shared_ptr<Hdf5Archive> archive, std::string groupPath, bool exists);
    std::shared_ptr<CompoundReader> compound(const PropertyHeader& header) override;
    void readScalar(const PropertyHeader& header, uint32_t sampleIndex, void* dst) override;
    void readArray(const PropertyHeader& header, uint32_t sampleIndex, ArraySink& sink) override;

private:
    SampleLocation locate(const PropertyHeader& h, uint32_t sampleIndex, PropertyKind kind,
                          const std::string& what) const;
    std::shared_ptr<Hdf5Archive> archive_;
    std::string path_;
};

class Hdf5Archive final : public ArchiveImpl, public std::enable_shared_from_this<Hdf5Archive> {
public:
    ~Hdf5Archive() override
    {
        // Any errors raised while the file is closed are not printed.
        QuietErrors quiet;
        file_.reset();
    }

    bool load(const std::string& path)
    {
        // The signature test comes before libhdf5 opens anything, so a file of another layout
        // never reaches it.
        if (!hasHdf5Signature(path))
            return false;
        QuietErrors quiet;
        file_ = Hid(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
        if (!file_.ok())
            return false;
        hsize_t size = 0;
        if (H5Fget_filesize(file_.get(), &size) < 0)
            return false;
        // The file size is kept as an upper bound for later plausibility checks on counts.
        fileSize = size;
        Hid root = openGroup(file_.get(), "/");
        if (!root.ok() || !attributeExists(root.get(), "abc_version"))
            return false;
        int32_t version = 0;
        readNumericAttribute(root.get(), "abc_version", H5T_NATIVE_INT32, &version, 1, "archive version");
        // Only a root version attribute of exactly -8, together with an ABC link below the root,
        // is accepted; anything else makes load return false.
        if (version != -8)
            return false;
        if (!linkExists(root.get(), "ABC"))
            return false;

        // Time sampling 0 is always the default. Stored ones are numbered from 1 and read until a
        // number has neither a .tspc nor a .ttpc attribute, so a gap in the numbering ends the
        // list.
        timeSamplings.push_back(TimeSampling::defaultSampling());
        for (uint32_t i = 1;; ++i) {
            const std::string prefix = std::to_string(i);
            const bool hasTspc = attributeExists(root.get(), prefix + ".tspc");
            const bool hasTtpc = attributeExists(root.get(), prefix + ".ttpc");
            if (!hasTspc && !hasTtpc)
                break;
            TimeSampling::Type type = TimeSampling::Type::Uniform;
            double tpc = 1.0;
            if (hasTspc) {
                uint32_t perCycle = 0;
                readNumericAttribute(root.get(), prefix + ".tspc", H5T_NATIVE_UINT32, &perCycle, 1,
                                     "time sampling " + prefix);
                // A per-cycle count of 0xFFFFFFFF gives acyclic sampling, more than 1 gives
                // cyclic, and 0 or 1 gives uniform. The time per cycle stays 1.0 unless it is
                // read: for a cyclic sampling with .ttpc present, or from .ttpc alone when .tspc
                // is absent.
                if (perCycle == 0xFFFFFFFFu)
                    type = TimeSampling::Type::Acyclic;
                else if (perCycle > 1)
                    type = TimeSampling::Type::Cyclic;
                if (perCycle > 1 && hasTtpc)
                    readNumericAttribute(root.get(), prefix + ".ttpc", H5T_NATIVE_DOUBLE, &tpc, 1,
                                         "time sampling " + prefix);
            } else {
                readNumericAttribute(root.get(), prefix + ".ttpc", H5T_NATIVE_DOUBLE, &tpc, 1,
                                     "time sampling " + prefix);
            }
            const std::string timeName = prefix + ".time";
            if (!attributeExists(root.get(), timeName))
                throw ReadError("time sampling " + prefix + " has no stored times");
            std::vector<double> times;
            {
                Hid attr(H5Aopen(root.get(), timeName.c_str(), H5P_DEFAULT), H5Aclose);
                Hid space(attr.ok() ? H5Aget_space(attr.get()) : -1, H5Sclose);
                if (!space.ok())
                    throw ReadError("cannot read the stored times of time sampling " + prefix);
                const uint64_t n = spacePoints(space.get(), "stored times");
                // Each double needs eight bytes, so more than fileSize / 8 stored times cannot be
                // genuine. The count is learned and the attribute closed inside this block, before
                // the full read.
                if (n == 0 || n > fileSize / 8)
                    throw ReadError("time sampling " + prefix + " has " + std::to_string(n) + " stored times");
                times.resize(static_cast<size_t>(n));
            }
            readNumericAttribute(root.get(), timeName, H5T_NATIVE_DOUBLE, times.data(), times.size(),
                                 "stored times of time sampling " + prefix);
            timeSamplings.emplace_back(type, tpc, std::move(times));
        }

        top = std::make_unique<ObjectNode>();
        top->name = "ABC";
        top->hdf5Path = "/ABC";
        Hid topGroup = openGroup(file_.get(), "/ABC");
        if (!topGroup.ok())
            return false;
        top->metaData = MetaData::parse(readStringAttribute(topGroup.get(), ".prop.meta", "archive metadata"));
        // The top group's header address goes to checkNewChild with the top node, the same way
        // each listed child's address does below.
        checkNewChild(*top, objectAddress(topGroup.get(), "/ABC"));
        return true;
    }

    IArchive::Layout layout() const override { return IArchive::Layout::Hdf5; }

    void listChildren(ObjectNode& node) override
    {
        QuietErrors quiet;
        // Children are rebuilt from scratch, so listing the same node twice does not duplicate
        // them.
        node.children.clear();
        Hid group = openGroup(file_.get(), node.hdf5Path);
        if (!group.ok())
            throw ReadError("cannot open the group of object " + node.name);
        std::vector<std::string> names;
        hsize_t idx = 0;
        // Creation order is tried first; it fails when the group does not track it, and name order
        // is then used instead.
        herr_t rc = H5Literate(group.get(), H5_INDEX_CRT_ORDER, H5_ITER_INC, &idx, collectName, &names);
        if (rc < 0) { // link creation order not tracked: fall back to name order
            names.clear();
            idx = 0;
            rc = H5Literate(group.get(), H5_INDEX_NAME, H5_ITER_INC, &idx, collectName, &names);
        }
        if (rc < 0)
            throw ReadError("cannot list the children of object " + node.name);
        for (std::string& name : names) {
            // The .prop group holds the object's properties, not a child object.
            if (name == ".prop")
                continue;
            Hid child = openGroup(group.get(), name);
            if (!child.ok())
                throw ReadError("child " + name + " of object " + node.name + " is not a group");
            const std::string path = node.hdf5Path + "/" + name;
            checkNewChild(node, objectAddress(child.get(), path));
            auto c = std::make_unique<ObjectNode>();
            c->metaData = MetaData::parse(readStringAttribute(child.get(), ".prop.meta", "metadata of " + path));
            c->name = std::move(name);
            c->parent = &node;
            c->hdf5Path = path;
            node.children.push_back(std::move(c));
        }
    }

    // An object's properties are the compound at <path>/.prop. An object without that group gets a
    // compound with no headers rather than an error.
    std::shared_ptr<CompoundReader> objectProperties(const ObjectNode& node) override
    {
        QuietErrors quiet;
        const std::string path = node.hdf5Path + "/.prop";
        Hid group = openGroup(file_.get(), node.hdf5Path);
        if (!group.ok())
            throw ReadError("cannot open the group of object " + node.name);
        return std::make_shared<Hdf5Compound>(shared_from_this(), path, linkExists(group.get(), ".prop"));
    }

    hid_t file() const { return file_.get(); }
    uint64_t fileSize = 0;

private:
    // Returning -1 after more than 2^20 names stops the iteration, and H5Literate reports that as
    // failure. An oversized group therefore fails in both orders and throws.
    static herr_t collectName(hid_t, const char* name, const H5L_info_t*, void* data)
    {
        auto* names = static_cast<std::vector<std::string>*>(data);
        if (names->size() > (1u << 20))
            return -1;
        names->emplace_back(name);
        return 0;
    }

    uint64_t objectAddress(hid_t obj, const std::string& path) const
    {
        // The address of an object header identifies the group within the file, whatever link path
        // was used to reach it.
        H5O_info_t info;
        if (H5Oget_info2(obj, &info, H5O_INFO_BASIC) < 0)
            throw ReadError("cannot read the object header of " + path);
        return static_cast<uint64_t>(info.addr);
    }

    Hid file_;
};

struct HeaderCollector {
    std::vector<std::string> names;
};

// Keeps attribute names ending in .info that have at least one character before the suffix, with
// the suffix stripped: P.info gives P, while .info alone is skipped.
herr_t collectInfoAttribute(hid_t, const char* name, const H5A_info_t*, void* data)
{
    auto* c = static_cast<HeaderCollector*>(data);
    const size_t len = std::strlen(name);
    if (len > 5 && std::strcmp(name + len - 5, ".info") == 0)
        c->names.emplace_back(name, len - 5);
    return c->names.size() > (1u << 20) ? -1 : 0;
}

Hdf5Compound::Hdf5Compound(std::shared_ptr<Hdf5Archive> archive, std::string groupPath, bool exists)
    : archive_(std::move(archive)), path_(std::move(groupPath))
{
    if (!exists)
        return;
    QuietErrors quiet;
    Hid group = openGroup(archive_->file(), path_);
    if (!group.ok())
        throw ReadError("cannot open property group " + path_);
    HeaderCollector collector;
    hsize_t idx = 0;
    if (H5Aiterate2(group.get(), H5_INDEX_NAME, H5_ITER_INC, &idx, collectInfoAttribute, &collector) < 0)
        throw ReadError("cannot list the properties of " + path_);
    for (const std::string& name : collector.names) {
        const std::string what = "header of property " + path_ + "/" + name;
        // Each header is one to five unsigned words, and the first word is always present.
        const std::vector<uint64_t> words = readUintArrayAttribute(group.get(), name + ".info", 5, what);
        PropertyHeader h;
        h.name = name;
        const uint64_t info = words[0];
        // The first word packs the header: bits 0-1 hold the kind (0 compound, 1 scalar, anything
        // else array), bits 2-5 the POD code and bits 8-15 the extent. For example, 0x316 gives an
        // array of POD code 5 with extent 3.
        const uint32_t type = info & 3u;
        h.kind = type == 0 ? PropertyKind::Compound : type == 1 ? PropertyKind::Scalar : PropertyKind::Array;
        h.metaData = MetaData::parse(readStringAttribute(group.get(), name + ".meta", "metadata of " + path_ + "/" + name));
        if (h.kind != PropertyKind::Compound) {
            h.pod = static_cast<uint8_t>((info >> 2) & 0xFu);
            h.extent = static_cast<uint32_t>((info >> 8) & 0xFFu);
            size_t count = words.size();
            // With bit 0x40 set, the last word is the time-sampling index. Five such words give
            // the sample count, first changed, last changed, then the index. Two such words leave
            // only the first word, so the sample count falls back to whether .smp0 exists.
            if ((info & 0x40u) && count > 1) {
                h.timeSampling = static_cast<uint32_t>(words.back());
                --count;
            }
            if (count > 1) {
                if (words[1] > std::numeric_limits<uint32_t>::max())
                    throw ReadError(what + " has an implausible sample count");
                h.numSamples = static_cast<uint32_t>(words[1]);
                if (count >= 4) {
                    h.firstChanged = static_cast<uint32_t>(words[2]);
                    h.lastChanged = static_cast<uint32_t>(words[3]);
                } else if (info & 0x80u) {
                    h.firstChanged = 1;
                    h.lastChanged = h.numSamples > 0 ? h.numSamples - 1 : 0;
                }
            } else {
                const std::string smp0 = name + ".smp0";
                // A scalar's first sample is an attribute and an array's first sample is a
                // dataset, so existence is tested with the matching call.
                const bool has = h.kind == PropertyKind::Scalar ? attributeExists(group.get(), smp0)
                                                                 : linkExists(group.get(), smp0);
                h.numSamples = has ? 1 : 0;
            }
            // Property headers are checked before being kept: a known POD code, a nonzero extent,
            // a time sampling the archive has, and firstChanged <= lastChanged <= numSamples.
            if (h.pod > PodWstring || h.extent == 0)
                throw ReadError(what + " has an invalid data type");
            if (h.timeSampling >= archive_->timeSamplings.size())
                throw ReadError(what + " names a time sampling the archive does not have");
            if (h.firstChanged > h.lastChanged || h.lastChanged > h.numSamples)
                throw ReadError(what + " has inconsistent changed-sample indices");
        }
        headers_.push_back(std::move(h));
    }
}

std::shared_ptr<CompoundReader> Hdf5Compound::compound(const PropertyHeader& h)
{
    if (h.kind != PropertyKind::Compound)
        throw ReadError("property " + path_ + "/" + h.name + " is not a compound");
    QuietErrors quiet;
    Hid group = openGroup(archive_->file(), path_);
    // The child compound is built even when its group is missing; it then has no headers.
    const bool exists = group.ok() && linkExists(group.get(), h.name);
    return std::make_shared<Hdf5Compound>(archive_, path_ + "/" + h.name, exists);
}

// Where one sample of a property is stored: ".smp0" beside the header, later ones by their
// zero-padded index inside the ".smpi" group.
struct SampleLocation {
    // loc is the raw id of either group or samples. It stays open while this struct owns both
    // Hids, including after the struct is moved out of locate().
    Hid group;
    Hid samples;
    hid_t loc = -1;
    std::string name;
};

SampleLocation Hdf5Compound::locate(const PropertyHeader& h, uint32_t sampleIndex, PropertyKind kind,
                                    const std::string& what) const
{
    if (h.kind != kind || nativeType(h.pod) < 0)
        throw ReadError(path_ + "/" + h.name + (kind == PropertyKind::Scalar ? " is not a numeric scalar"
                                                                             : " is not a numeric array"));
    if (sampleIndex >= h.numSamples)
        throw ReadError(what + " does not exist");
    SampleLocation at;
    at.group = openGroup(archive_->file(), path_);
    if (!at.group.ok())
        throw ReadError("cannot open property group " + path_);
    // A stored index of 0 means the .smp0 entry beside the header; any other index names an entry
    // in the property's .smpi group.
    const uint32_t stored = hdf5StoredIndex(h, sampleIndex);
    at.loc = at.group.get();
    at.name = h.name + ".smp0";
    if (stored != 0) {
        at.samples = openGroup(at.group.get(), h.name + ".smpi");
        if (!at.samples.ok())
            throw ReadError(what + ": no stored samples group");
        at.loc = at.samples.get();
        at.name = storedName(stored);
    }
    return at;
}

void Hdf5Compound::readScalar(const PropertyHeader& h, uint32_t sampleIndex, void* dst)
{
    const std::string what = "sample " + std::to_string(sampleIndex) + " of " + path_ + "/" + h.name;
    QuietErrors quiet;
    const SampleLocation at = locate(h, sampleIndex, PropertyKind::Scalar, what);
    // The attribute must hold exactly extent values, all converted to the property's native type.
    readNumericAttribute(at.loc, at.name, nativeType(h.pod), dst, h.extent, what);
}

void Hdf5Compound::readArray(const PropertyHeader& h, uint32_t sampleIndex, ArraySink& sink)
{
    const std::string what = "sample " + std::to_string(sampleIndex) + " of " + path_ + "/" + h.name;
    QuietErrors quiet;
    const SampleLocation at = locate(h, sampleIndex, PropertyKind::Array, what);
    const hid_t memType = nativeType(h.pod);
    const hid_t loc = at.loc;
    const std::string& name = at.name;
    Hid dataset(H5Dopen2(loc, name.c_str(), H5P_DEFAULT), H5Dclose);
    if (!dataset.ok())
        throw ReadError(what + ": cannot open its dataset");
    Hid space(H5Dget_space(dataset.get()), H5Sclose);
    if (!space.ok())
        throw ReadError(what + ": cannot read its dataspace");
    const uint64_t points = spacePoints(space.get(), what);
    // Each element is extent values: 30 stored floats with extent 3 give 10 elements, while 31 are
    // rejected.
    if (points % h.extent != 0)
        throw ReadError(what + " holds " + std::to_string(points) + " values, not a whole number of elements");
    Hid type(H5Dget_type(dataset.get()), H5Tclose);
    const H5T_class_t cls = type.ok() ? H5Tget_class(type.get()) : H5T_NO_CLASS;
    if (points > 0 && cls != H5T_INTEGER && cls != H5T_FLOAT)
        throw ReadError(what + " is not numeric");
    // Deflated data may expand, but never by more than about 1032:1.
    const uint64_t bytes = points * podBytes(h.pod);
    // The first test bounds points before the multiplication, so a huge count cannot overflow
    // bytes. With a 1,000,000-byte file the limit is (1,000,000 + 4096) * 1100 = 1,104,505,600
    // bytes.
    const uint64_t limit = (archive_->fileSize + 4096) * 1100;
    if (points > limit / podBytes(h.pod) || bytes > limit)
        throw ReadError(what + " claims " + std::to_string(points) + " values, more than the file can hold");
    const hsize_t storage = H5Dget_storage_size(dataset.get());
    if (points > 0 && bytes > (static_cast<uint64_t>(storage) + 4096) * 1100)
        throw ReadError(what + " claims " + std::to_string(points) + " values, more than its storage holds");
    // When the stored size equals the raw size and the file type equals the memory type, the sink
    // is offered the element count and the data's file offset. If it takes them, nothing is read;
    // external storage or an undefined offset skips this path.
    if (points > 0 && storage == bytes && H5Tequal(type.get(), memType) > 0) {
        Hid plist(H5Dget_create_plist(dataset.get()), H5Pclose);
        const haddr_t offset = H5Dget_offset(dataset.get());
        if (plist.ok() && H5Pget_external_count(plist.get()) == 0 && offset != HADDR_UNDEF &&
            sink.takeFileRange(static_cast<size_t>(points / h.extent), static_cast<uint64_t>(offset)))
            return;
    }
    // An empty dataset still calls allocate(0), so the sink ends up empty without any read.
    void* dst = sink.allocate(static_cast<size_t>(points / h.extent));
    if (points > 0 && H5Dread(dataset.get(), memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, dst) < 0)
        throw ReadError("cannot read " + what);
}

} // namespace

// A file that is not in this layout gives null; a ReadError thrown while loading passes on to the
// caller.
std::shared_ptr<ArchiveImpl> openHdf5InProcess(const std::string& path)
{
    auto archive = std::make_shared<Hdf5Archive>();
    if (!archive->load(path))
        return nullptr;
    return archive;
}

} // namespace abc::detail
