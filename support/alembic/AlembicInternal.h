// Internals shared by the two layouts: property headers, time samplings, the object tree and the
// interfaces each layout implements. Not part of the reader's API.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "AlembicReader.h"

namespace abc::detail {

// Plain-old-data types of property values, numbered as in the files.
enum Pod : uint8_t {
    PodBool = 0, PodUint8, PodInt8, PodUint16, PodInt16, PodUint32, PodInt32, PodUint64, PodInt64,
    PodFloat16, PodFloat32, PodFloat64, PodString, PodWstring, PodUnknown = 127
};
size_t podBytes(uint8_t pod); // 0 for strings and unknown

enum class PropertyKind { Compound, Scalar, Array };

struct PropertyHeader {
    std::string name;
    PropertyKind kind = PropertyKind::Compound;
    uint8_t pod = PodUnknown;
    uint32_t extent = 0;
    uint32_t timeSampling = 0;
    uint32_t numSamples = 0;
    uint32_t firstChanged = 0;
    uint32_t lastChanged = 0;
    MetaData metaData;
    uint64_t ogawaGroup = 0; // Ogawa: the property's group reference
};

class TimeSampling {
public:
    enum class Type { Uniform, Cyclic, Acyclic };
    TimeSampling(Type type, double timePerCycle, std::vector<double> storedTimes);
    static TimeSampling defaultSampling() { return TimeSampling(Type::Uniform, 1.0, {0.0}); }

    Type type() const { return type_; }
    double timePerCycle() const { return timePerCycle_; }
    const std::vector<double>& storedTimes() const { return times_; }

    double sampleTime(uint64_t index) const;
    uint64_t floorIndex(double time, uint64_t numSamples) const;
    uint64_t nearIndex(double time, uint64_t numSamples) const;

private:
    Type type_;
    double timePerCycle_;
    std::vector<double> times_;
};

// One compound property of one object, with its sub-properties' headers.
class CompoundReader {
public:
    virtual ~CompoundReader() = default;
    const std::vector<PropertyHeader>& headers() const { return headers_; }
    const PropertyHeader* find(const std::string& name) const;

    virtual std::shared_ptr<CompoundReader> compound(const PropertyHeader& header) = 0;
    // `storedIndex` is the logical sample index; the layout maps it to what it stores.
    // Numeric scalars only: writes podBytes(pod) * extent bytes to dst in the host's byte order.
    virtual void readScalar(const PropertyHeader& header, uint32_t sampleIndex, void* dst) = 0;
    // Numeric arrays only: calls allocate(elementCount) once, then fills the returned buffer with
    // elementCount * extent values of the header's POD.
    struct ArraySink {
        virtual void* allocate(size_t elementCount) = 0;
        // Offered, before anything is read, when the layout stores the sample's values contiguously
        // in the file exactly as the host holds them, from byte `offset` on: a sink that takes the
        // range (returns true) is done, and allocate is not called.
        virtual bool takeFileRange(size_t elementCount, uint64_t offset) { return false; }

    protected:
        ~ArraySink() = default;
    };
    virtual void readArray(const PropertyHeader& header, uint32_t sampleIndex, ArraySink& sink) = 0;

protected:
    std::vector<PropertyHeader> headers_;
};

struct ObjectNode {
    ObjectNode() = default;
    ObjectNode(const ObjectNode&) = delete;
    ObjectNode& operator=(const ObjectNode&) = delete;
    // Releases the subtree without recursion: a hierarchy may be nested as deep as the file allows.
    ~ObjectNode();

    std::string name;
    MetaData metaData;
    ObjectNode* parent = nullptr;
    bool childrenListed = false;
    std::vector<std::unique_ptr<ObjectNode>> children;
    uint64_t ogawaGroup = 0; // Ogawa: the object's group offset
    std::string hdf5Path;    // HDF5: the object's group path
    uint32_t readerId = 0;   // HDF5 through the reader program: the object's number there
};

class ArchiveImpl {
public:
    virtual ~ArchiveImpl() = default;
    virtual IArchive::Layout layout() const = 0;
    virtual void listChildren(ObjectNode& node) = 0;
    virtual std::shared_ptr<CompoundReader> objectProperties(const ObjectNode& node) = 0;

    const TimeSampling& timeSampling(uint32_t index) const;
    uint32_t sampleIndex(const PropertyHeader& header, const SampleSelector& selector) const;

    std::unique_ptr<ObjectNode> top;
    std::vector<TimeSampling> timeSamplings;

protected:
    // A child list that names an object already in the tree is refused: every object group of the
    // file enters the tree at most once, so the tree is finite and no larger than the file allows,
    // however deep it nests.
    void checkNewChild(const ObjectNode& parent, uint64_t identity);

private:
    std::unordered_set<uint64_t> seenObjects_;
};

std::shared_ptr<ArchiveImpl> openOgawa(const std::string& path); // nullptr when not Ogawa

// HDF5 archives are read by libhdf5, which a damaged file can crash. The host's process therefore
// never calls it: a reader program of our own (trelvix_hdf5_reader, beside the plug-in in the
// bundle) is started for each archive opened and answers the archive's requests over a socket;
// when it crashes, stalls or answers out of form, the archive reads as unreadable.
// nullptr when the file is not HDF5 Alembic; throws ReadError when the reader cannot be started.
std::shared_ptr<ArchiveImpl> openHdf5ThroughReader(const std::string& path);
// The same archive read by libhdf5 in this process: what the reader program runs, and what tests
// and benches compare it with.
std::shared_ptr<ArchiveImpl> openHdf5InProcess(const std::string& path);
// An archive object over an opened layout (tests and benches of the in-process path).
IArchive archiveOf(std::shared_ptr<ArchiveImpl> impl);
// Whether the file carries the HDF5 signature at one of the places the format allows.
bool hasHdf5Signature(const std::string& path);

// The reader program crashed, stalled or answered out of form: nothing more can be read from the
// archive, and what was read of it does not make a whole. Never taken for a damaged part of the file
// that a schema could do without.
class ReaderStopped : public ReadError {
public:
    using ReadError::ReadError;
};

// Longest silence allowed from the reader program while it owes an answer.
constexpr int kHdf5ReaderTimeoutMs = 5000;
// The reader program: by default trelvix_hdf5_reader in the folder of the shared object (or the
// program) holding this code. Tests point at the build tree's reader or a stand-in; an empty path
// restores the default.
void setHdf5ReaderProgram(const std::string& path);
std::string hdf5ReaderProgram();
// Tests shorten the silence allowed so that a stalled reader is given up quickly; 0 restores it.
void setHdf5ReaderTimeout(int milliseconds);

// Ogawa's stored slot of a logical sample index (first/last changed compaction).
uint32_t ogawaSlot(const PropertyHeader& header, uint32_t sampleIndex);
// HDF5's stored index of a logical sample index (0 means the ".smp0" entry).
uint32_t hdf5StoredIndex(const PropertyHeader& header, uint32_t sampleIndex);

} // namespace abc::detail
