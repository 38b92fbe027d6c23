// Read-only access to Alembic archives in the Ogawa and the HDF5 layout: the object hierarchy and
// the camera, transform and poly-mesh schemas, sampled at a time with nearest-sample selection.
//
// Everything is read on demand: opening an archive reads its tables and the top object's header,
// children are listed when first asked for, and samples are read only when requested.
// Every failure while reading is a ReadError (a std::exception) naming what is wrong; a file that
// is neither layout opens as an invalid archive. There is no state shared between archives, so
// different archives may be read from different threads at once; one archive and the objects taken
// from it belong to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Imath/ImathMatrix.h>
#include <Imath/ImathVec.h>

namespace abc {

class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Key/value metadata of an object or property ("k1=v1;k2=v2"); a missing key reads as "".
class MetaData {
public:
    MetaData() = default;
    static MetaData parse(const std::string& serialized);
    std::string serialize() const; // parse(serialize()) gives the same entries
    const std::string& get(const std::string& key) const;
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// Picks, for each property, the sample whose time lies nearest to `time` (ties to the earlier).
struct SampleSelector {
    double time = 0.0;
};

enum class GeometryScope { Constant = 0, Uniform = 1, Varying = 2, Vertex = 3, FaceVarying = 4, Unknown = 127 };
GeometryScope geometryScopeOf(const MetaData& valueMetaData);

class IArchive;
namespace detail {
class ArchiveImpl;
struct ObjectNode;
struct PropertyHeader;
class CompoundReader;
IArchive archiveOf(std::shared_ptr<ArchiveImpl> impl);
} // namespace detail

class IObject {
public:
    IObject() = default;
    bool valid() const { return node_ != nullptr; }
    explicit operator bool() const { return valid(); }

    const std::string& getName() const;
    std::string getFullName() const;
    const MetaData& getMetaData() const; // the object header's metadata
    size_t getNumChildren() const;       // lists the children on first use; may throw ReadError
    IObject getChild(size_t index) const;
    IObject getParent() const; // invalid for the top object

private:
    friend class IArchive;
    friend class SchemaAccess;
    IObject(std::shared_ptr<detail::ArchiveImpl> archive, detail::ObjectNode* node)
        : archive_(std::move(archive)), node_(node)
    {
    }
    std::shared_ptr<detail::ArchiveImpl> archive_;
    detail::ObjectNode* node_ = nullptr;
};

class IArchive {
public:
    enum class Layout { None, Ogawa, Hdf5 };

    IArchive() = default;
    // Tries the Ogawa layout, then the HDF5 layout; anything else (a missing file included) gives an
    // invalid archive. Never throws for the file's content.
    static IArchive open(const std::string& path);

    bool valid() const { return impl_ != nullptr; }
    Layout layout() const;
    IObject getTop() const;

private:
    friend IArchive detail::archiveOf(std::shared_ptr<detail::ArchiveImpl> impl);
    std::shared_ptr<detail::ArchiveImpl> impl_;
};

// Schema objects. matches() is the strict test on an object header's metadata; constructing from an
// object never throws for the file's content and gives an invalid schema object when the object
// does not carry the schema's properties with the right types.

struct CameraSample {
    double focalLength = 35.0;         // mm
    double horizontalAperture = 3.6;   // cm
    double horizontalFilmOffset = 0.0; // cm
    double verticalAperture = 2.4;     // cm
    double verticalFilmOffset = 0.0;   // cm
};

class ICamera {
public:
    static bool matches(const MetaData& objectMetaData);
    ICamera() = default;
    explicit ICamera(const IObject& object);
    bool valid() const { return core_ != nullptr; }
    const IObject& getObject() const { return object_; }
    CameraSample get(const SampleSelector& selector) const;

private:
    IObject object_;
    std::shared_ptr<detail::CompoundReader> geom_;
    const detail::PropertyHeader* core_ = nullptr;
};

struct XformSample {
    Imath::M44d matrix; // row-vector convention: p' = p * matrix
    bool inherits = true;
    const Imath::M44d& getMatrix() const { return matrix; }
};

class IXform {
public:
    static bool matches(const MetaData& objectMetaData);
    IXform() = default;
    explicit IXform(const IObject& object);
    bool valid() const { return xform_ != nullptr; }
    XformSample get(const SampleSelector& selector) const;

private:
    IObject object_;
    std::shared_ptr<detail::CompoundReader> xform_;
};

struct PolyMeshSample {
    std::vector<Imath::V3f> positions;
    std::vector<int32_t> faceIndices;
    std::vector<int32_t> faceCounts;
    bool hasPositions = false;   // the mesh has a positions property with a sample
    bool hasFaceIndices = false;
    bool hasFaceCounts = false;
};

// A UV set read indexed: for a set without an index list, `indices` is 0 .. values.size() - 1.
struct UVSample {
    std::vector<Imath::V2f> values;
    std::vector<uint32_t> indices;
    bool isIndexed = false;
    bool hasIndices = false; // false only for an indexed set whose index list cannot be read
    GeometryScope scope = GeometryScope::Constant;
};

class IPolyMesh {
public:
    static bool matches(const MetaData& objectMetaData);
    IPolyMesh() = default;
    explicit IPolyMesh(const IObject& object);
    bool valid() const { return geom_ != nullptr; }
    void get(const SampleSelector& selector, PolyMeshSample& out) const;
    bool hasUVs() const { return uvValues_ != nullptr; }
    void getUVs(const SampleSelector& selector, UVSample& out) const;

private:
    IObject object_;
    std::shared_ptr<detail::CompoundReader> geom_;
    std::shared_ptr<detail::CompoundReader> uvCompound_; // indexed UV set
    const detail::PropertyHeader* uvValues_ = nullptr;
    const detail::PropertyHeader* uvIndices_ = nullptr;
};

} // namespace abc
