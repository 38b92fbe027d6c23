// The Ogawa layout: a tree of groups and data blocks addressed by absolute file offsets.
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <limits>

#include "AlembicInternal.h"
#include "RegularFile.h"

namespace abc::detail {
namespace {

// The top bit of a reference tells a data block from a group; the other 63 bits are the absolute
// file offset.
constexpr uint64_t kDataBit = 0x8000000000000000ull;
constexpr uint64_t kOffsetMask = 0x7FFFFFFFFFFFFFFFull;
// A reference of 0 is the empty group, and a reference with only the data bit set is the empty
// data block; neither is read from the file.
constexpr uint64_t kEmptyGroup = 0;
constexpr uint64_t kEmptyData = kDataBit;
// Every sample's data block starts with this many bytes before its values, so sizes and read
// offsets are shifted by 16.
constexpr size_t kKeyBytes = 16;
// The last 32 bytes of an object headers block are left out when its child headers are parsed.
constexpr size_t kHashBytes = 32;

bool isData(uint64_t ref) { return (ref & kDataBit) != 0; }

// Formats offsets for error messages only.
std::string hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// The file, read with positioned reads; every read is checked against the file size first.
class OgawaFile {
public:
    explicit OgawaFile(const std::string& path)
    {
        // The descriptor moves to fd_ and is closed by the destructor, so the file stays open as
        // long as the OgawaFile lives.
        files::RegularFile file(path.c_str());
        if (!file.ok())
            throw ReadError("cannot open " + path + ": " + file.reason());
        size_ = static_cast<uint64_t>(file.status().st_size);
        fd_ = file.release();
    }
    ~OgawaFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OgawaFile(const OgawaFile&) = delete;
    OgawaFile& operator=(const OgawaFile&) = delete;

    uint64_t size() const { return size_; }

    // Throws unless [offset, offset + bytes) lies inside the file.
    void check(uint64_t offset, uint64_t bytes, const char* what) const
    {
        // Comparing bytes with size_ - offset, instead of adding offset + bytes, cannot wrap. With
        // a 100-byte file, offset 90 and 20 bytes, 20 > 10 throws.
        if (offset > size_ || bytes > size_ - offset)
            throw ReadError(std::string(what) + " of " + std::to_string(bytes) + " bytes at offset " +
                            std::to_string(offset) + " runs past the end of the file (" + std::to_string(size_) +
                            " bytes)");
    }

    void read(uint64_t offset, void* dst, uint64_t bytes, const char* what) const
    {
        check(offset, bytes, what);
        // Headers, group lists and small samples come through a window of the file, so walking
        // the hierarchy costs a few system calls rather than several per field.
        if (bytes <= kWindowBytes / 4) {
            // The window starts empty, so the first small read always loads it; later reads reuse
            // it while they fall wholly inside.
            if (offset < windowStart_ || offset + bytes > windowStart_ + window_.size()) {
                // Centred on the request: writers put an object's children before it, so a walk
                // down the hierarchy moves backwards through the file as often as forwards.
                windowStart_ = (offset > kWindowBytes / 2 ? offset - kWindowBytes / 2 : 0) & ~uint64_t(4095);
                // Near the end of the file the window is shorter than 64 KiB; check() has already
                // proven that the request lies inside the file.
                const uint64_t len = std::min<uint64_t>(kWindowBytes, size_ - windowStart_);
                window_.resize(static_cast<size_t>(len));
                readDirect(windowStart_, window_.data(), len, what);
            }
            std::memcpy(dst, window_.data() + (offset - windowStart_), static_cast<size_t>(bytes));
            return;
        }
        readDirect(offset, dst, bytes, what);
    }

    void readDirect(uint64_t offset, void* dst, uint64_t bytes, const char* what) const
    {
        auto* out = static_cast<char*>(dst);
        while (bytes > 0) {
            // Each pread asks for at most 1 GiB. Short reads continue from where they stopped, and
            // EINTR retries the same chunk.
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(bytes, 1u << 30));
            const ssize_t got = ::pread(fd_, out, chunk, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            // A return of 0 means the file ended before the checked size, for instance because it
            // shrank since it was opened, and is reported as a failure.
            if (got <= 0)
                throw ReadError(std::string("reading ") + what + " at offset " + std::to_string(offset) + " failed");
            out += got;
            offset += static_cast<uint64_t>(got);
            bytes -= static_cast<uint64_t>(got);
        }
    }

    uint64_t readU64(uint64_t offset, const char* what) const
    {
        unsigned char b[8];
        read(offset, b, 8, what);
        uint64_t v = 0;
        // Bytes are assembled from the last to the first, so the value is read as little-endian
        // whatever the host's byte order.
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | b[i];
        return v;
    }

    // Children of the group at a reference; the empty group and corrupt counts give none.
    std::vector<uint64_t> group(uint64_t ref) const
    {
        std::vector<uint64_t> children;
        if (ref == kEmptyGroup)
            return children;
        if (isData(ref))
            throw ReadError("data block " + hex(ref & kOffsetMask) + " found where a group was expected");
        const uint64_t n = readU64(ref, "group header");
        // A count of 0, or one whose 8-byte entries could not fit in the file, gives an empty list
        // rather than an error. Bounding n by size_/8 also keeps n * 8 from overflowing.
        if (n == 0 || n > size_ / 8)
            return children;
        // n * 8 can still run past the end when ref is near it, so the list is checked before the
        // buffer is sized.
        check(ref + 8, n * 8, "group child list");
        std::vector<unsigned char> raw(static_cast<size_t>(n * 8));
        read(ref + 8, raw.data(), raw.size(), "group child list");
        children.resize(static_cast<size_t>(n));
        for (size_t i = 0; i < children.size(); ++i) {
            uint64_t v = 0;
            for (int k = 7; k >= 0; --k)
                v = (v << 8) | raw[i * 8 + static_cast<size_t>(k)];
            // A child group must lie past the header and must not be the group itself.
            if (!isData(v) && v != kEmptyGroup && (v <= 8 || v == ref))
                v = kEmptyGroup;
            children[i] = v;
        }
        return children;
    }

    // Payload size and payload offset of the data block at a reference.
    std::pair<uint64_t, uint64_t> data(uint64_t ref) const
    {
        if (!isData(ref))
            throw ReadError("group " + hex(ref) + " found where a data block was expected");
        // The empty data block has no header in the file; it reports size 0 at offset 0.
        if (ref == kEmptyData)
            return {0, 0};
        const uint64_t offset = ref & kOffsetMask;
        const uint64_t size = readU64(offset, "data block header");
        // The payload size comes from the file, so it is checked here; callers can then read any
        // part of [offset + 8, offset + 8 + size) without checking again.
        check(offset + 8, size, "data block");
        return {size, offset + 8};
    }

    std::vector<unsigned char> dataBytes(uint64_t ref) const
    {
        const auto [size, offset] = data(ref);
        std::vector<unsigned char> bytes(static_cast<size_t>(size));
        // An empty block does no read at all.
        if (size > 0)
            read(offset, bytes.data(), size, "data block");
        return bytes;
    }

private:
    static constexpr uint64_t kWindowBytes = 64 * 1024;
    int fd_ = -1;
    uint64_t size_ = 0;
    mutable uint64_t windowStart_ = 0;
    mutable std::vector<unsigned char> window_;
};

// Little-endian cursor over a block already in memory; every field read is bounds-checked.
class Cursor {
public:
    Cursor(const unsigned char* data, size_t size, const char* what) : p_(data), size_(size), what_(what) {}
    size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ >= size_; }
    uint64_t uint(size_t bytes)
    {
        need(bytes);
        uint64_t v = 0;
        // Reads 1 to 8 bytes as a little-endian unsigned number, the last byte first.
        for (size_t i = bytes; i-- > 0;)
            v = (v << 8) | p_[pos_ + i];
        pos_ += bytes;
        return v;
    }
    double f64()
    {
        const uint64_t bits = uint(8);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    std::string string(uint64_t bytes)
    {
        // A string is taken only when all its bytes remain in the block.
        need(bytes);
        std::string s(reinterpret_cast<const char*>(p_ + pos_), static_cast<size_t>(bytes));
        pos_ += static_cast<size_t>(bytes);
        return s;
    }

private:
    void need(uint64_t bytes) const
    {
        if (bytes > remaining())
            throw ReadError(std::string(what_) + " ends early: " + std::to_string(bytes) + " bytes needed at byte " +
                            std::to_string(pos_) + " of " + std::to_string(size_));
    }
    const unsigned char* p_;
    size_t size_;
    size_t pos_ = 0;
    const char* what_;
};

class OgawaArchive;

class OgawaCompound final : public CompoundReader {
public:
    OgawaCompound(std::shared_ptr<OgawaArchive> archive, uint64_t groupRef, const std::string& owner);
    std::shared_ptr<CompoundReader> compound(const PropertyHeader& header) override;
    void readScalar(const PropertyHeader& header, uint32_t sampleIndex, void* dst) override;
    void readArray(const PropertyHeader& header, uint32_t sampleIndex, ArraySink& sink) override;

private:
    uint64_t slotChild(const PropertyHeader& header, uint64_t child) const;
    std::shared_ptr<OgawaArchive> archive_;
    std::string owner_;
};

class OgawaArchive final : public ArchiveImpl, public std::enable_shared_from_this<OgawaArchive> {
public:
    explicit OgawaArchive(const std::string& path) : file(path) {}

    // Returns false when the file is not an Alembic archive in the Ogawa layout.
    bool load()
    {
        // A file that is too short or lacks the magic is not Ogawa and gives false, so the caller
        // can try another layout. Damage in a file that does have the magic throws instead.
        if (file.size() < 16)
            return false;
        unsigned char header[16];
        file.read(0, header, 16, "file header");
        if (std::memcmp(header, "Ogawa", 5) != 0)
            return false;
        // Byte 5 must be 0xFF, and bytes 6 and 7 must be 0 and 1; any other value is an error, not
        // a different layout.
        if (header[5] != 0xFF)
            throw ReadError("Ogawa file was not closed cleanly (not frozen)");
        if (header[6] != 0 || header[7] != 1)
            throw ReadError("unsupported Ogawa version");
        uint64_t rootRef = 0;
        // The root reference is the little-endian number in bytes 8 to 15. It must be a group past
        // the 8-byte magic and flags.
        for (int i = 15; i >= 8; --i)
            rootRef = (rootRef << 8) | header[i];
        if (isData(rootRef) || rootRef <= 8)
            throw ReadError("root group reference is not a group");

        const std::vector<uint64_t> root = file.group(rootRef);
        // The root needs at least six children: data for the two versions, a non-empty group for
        // the top object, then data for the archive metadata, the time samplings and the indexed
        // metadata table.
        if (root.size() < 6 || !isData(root[0]) || !isData(root[1]) || isData(root[2]) || root[2] == kEmptyGroup ||
            !isData(root[3]) || !isData(root[4]) || !isData(root[5]))
            throw ReadError("root group does not have the Alembic layout");
        if (readI32(root[0], "layout version") != 0)
            throw ReadError("unsupported Alembic layout version");
        if (readI32(root[1], "library version") < 9999)
            throw ReadError("archive written by an unsupported library version");

        const std::vector<unsigned char> archiveMeta = file.dataBytes(root[3]);
        // Samplings and the metadata table are read before any object, because the property
        // headers check their sampling index against timeSamplings and metaData() looks up indices
        // in metaTable_.
        readTimeSamplings(file.dataBytes(root[4]));
        readMetaDataTable(file.dataBytes(root[5]));

        top = std::make_unique<ObjectNode>();
        top->name = "ABC";
        top->metaData = MetaData::parse(std::string(archiveMeta.begin(), archiveMeta.end()));
        top->ogawaGroup = root[2];
        checkNewChild(*top, root[2]);
        return true;
    }

    IArchive::Layout layout() const override { return IArchive::Layout::Ogawa; }

    void listChildren(ObjectNode& node) override
    {
        // The list is cleared first, so calling this again rebuilds the children instead of
        // appending to them.
        node.children.clear();
        const std::vector<uint64_t> g = file.group(node.ogawaGroup);
        // An object group holds its properties first, one group per child next, and the headers
        // block last.
        if (g.size() < 2 || !isData(g.back()))
            return; // an object without a headers block has no children
        const std::vector<unsigned char> block = file.dataBytes(g.back());
        if (block.size() <= kHashBytes)
            return;
        // The cursor ends before the trailing hash bytes, so they are never parsed as a header.
        Cursor c(block.data(), block.size() - kHashBytes, "object headers block");
        size_t index = 0;
        while (!c.atEnd()) {
            const uint64_t nameSize = c.uint(4);
            if (nameSize == 0)
                throw ReadError("child " + std::to_string(index) + " of " + node.name + " has an empty name");
            std::string name = c.string(nameSize);
            if (name.find('/') != std::string::npos)
                throw ReadError("object name \"" + name + "\" contains '/'");
            // Each header is a 4-byte name length, the name, a 1-byte metadata index and, for
            // index 255, inline metadata with a 4-byte size.
            MetaData md = metaData(c, static_cast<unsigned>(c.uint(1)), 4);
            const size_t groupIndex = index + 1;
            // Child i lives at entry i + 1, and that entry must still come before the headers
            // block. With two children the group has four entries, and child 1 sits at entry 2.
            if (groupIndex + 1 >= g.size())
                throw ReadError("object header " + name + " under " + node.name + " has no object group");
            const uint64_t ref = g[groupIndex];
            if (isData(ref))
                throw ReadError("object " + name + " under " + node.name + " is stored as data, not as a group");
            checkNewChild(node, ref);
            auto child = std::make_unique<ObjectNode>();
            child->name = std::move(name);
            child->metaData = std::move(md);
            child->parent = &node;
            child->ogawaGroup = ref;
            node.children.push_back(std::move(child));
            ++index;
        }
    }

    std::shared_ptr<CompoundReader> objectProperties(const ObjectNode& node) override
    {
        const std::vector<uint64_t> g = file.group(node.ogawaGroup);
        // An object group with no entries gets the empty group, which gives a compound with no
        // property headers.
        const uint64_t props = g.empty() ? kEmptyGroup : g[0];
        // shared_from_this() requires the archive to be owned by a shared_ptr, as openOgawa makes
        // it.
        return std::make_shared<OgawaCompound>(shared_from_this(), props, node.name);
    }

    // Metadata at an index: 0 empty, 1..254 table entries, 255 inline (size field of sizeBytes).
    MetaData metaData(Cursor& c, unsigned index, size_t sizeBytes) const
    {
        if (index == 0)
            return {};
        if (index == 255)
            return MetaData::parse(c.string(c.uint(sizeBytes)));
        // The index is at least 1 here, so index - 1 cannot wrap. Index 3 gives metaTable_[2].
        if (index - 1 >= metaTable_.size())
            throw ReadError("metadata index " + std::to_string(index) + " beyond the table of " +
                            std::to_string(metaTable_.size()) + " entries");
        return metaTable_[index - 1];
    }

    OgawaFile file;

private:
    int32_t readI32(uint64_t ref, const char* what) const
    {
        const std::vector<unsigned char> b = file.dataBytes(ref);
        if (b.size() != 4)
            throw ReadError(std::string(what) + " is not 4 bytes");
        // The four bytes are joined little-endian into a signed 32-bit value.
        return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }

    void readTimeSamplings(const std::vector<unsigned char>& block)
    {
        Cursor c(block.data(), block.size(), "time samplings block");
        constexpr uint64_t kAcyclicBits = 0x7F9FFFFFFFFFFFFFull;
        while (!c.atEnd()) {
            // Each record is a 4-byte sample count, the 8-byte time per cycle, a 4-byte count of
            // stored times, then that many 8-byte times.
            c.uint(4); // largest sample count, informational
            const uint64_t tpcBits = c.uint(8);
            double tpc;
            std::memcpy(&tpc, &tpcBits, 8);
            const uint64_t count = c.uint(4);
            if (count < 1)
                throw ReadError("time sampling " + std::to_string(timeSamplings.size()) + " has no stored times");
            // The count is checked against the bytes left before the vector is sized, so a huge
            // count cannot force a huge allocation.
            if (count > c.remaining() / 8)
                throw ReadError("time sampling " + std::to_string(timeSamplings.size()) +
                                " has more stored times than the block holds");
            std::vector<double> times(static_cast<size_t>(count));
            for (double& t : times)
                t = c.f64();
            // Acyclic is marked by one exact bit pattern of the time per cycle. Otherwise one
            // stored time means Uniform, and more than one means Cyclic.
            TimeSampling::Type type = tpcBits == kAcyclicBits ? TimeSampling::Type::Acyclic
                                      : count == 1             ? TimeSampling::Type::Uniform
                                                               : TimeSampling::Type::Cyclic;
            timeSamplings.emplace_back(type, tpc, std::move(times));
        }
        // An empty block still yields one sampling, so index 0 always exists for the property
        // checks.
        if (timeSamplings.empty())
            timeSamplings.push_back(TimeSampling::defaultSampling());
    }

    void readMetaDataTable(const std::vector<unsigned char>& block)
    {
        // Each entry is a 1-byte length followed by at most 255 bytes of text, and the whole table
        // is limited to 64 KiB.
        if (block.size() > 65536)
            throw ReadError("indexed metadata table larger than 65536 bytes");
        Cursor c(block.data(), block.size(), "indexed metadata table");
        while (!c.atEnd()) {
            const uint64_t len = c.uint(1);
            metaTable_.push_back(MetaData::parse(c.string(len)));
        }
    }

    std::vector<MetaData> metaTable_;
};

OgawaCompound::OgawaCompound(std::shared_ptr<OgawaArchive> archive, uint64_t groupRef, const std::string& owner)
    : archive_(std::move(archive)), owner_(owner)
{
    const std::vector<uint64_t> g = archive_->file.group(groupRef);
    // The property headers block is the last entry of the compound's group; without one, the
    // compound has no properties.
    if (g.empty() || !isData(g.back()))
        return; // no sub-properties
    const std::vector<unsigned char> block = archive_->file.dataBytes(g.back());
    Cursor c(block.data(), block.size(), "property headers block");
    while (!c.atEnd()) {
        const uint32_t info = static_cast<uint32_t>(c.uint(4));
        // Bits 2 and 3 give the width of the size fields that follow: 0 means 1 byte, 1 means 2
        // and 2 means 4. The value 3 is refused.
        const uint32_t hint = (info >> 2) & 3u;
        if (hint == 3)
            throw ReadError("property header " + std::to_string(headers_.size()) + " of " + owner_ +
                            " has an invalid size hint");
        const size_t width = hint == 0 ? 1 : hint == 1 ? 2 : 4;
        PropertyHeader h;
        const uint32_t type = info & 3u;
        // The low two bits give the kind: 0 compound, 1 scalar, anything else array. Only scalars
        // and arrays carry the fields read next.
        h.kind = type == 0 ? PropertyKind::Compound : type == 1 ? PropertyKind::Scalar : PropertyKind::Array;
        if (h.kind != PropertyKind::Compound) {
            // Bits 4 to 7 hold the pod, bits 12 to 19 the extent, and bits 20 to 27 the metadata
            // index read further down.
            h.pod = static_cast<uint8_t>((info >> 4) & 0xFu);
            h.extent = (info >> 12) & 0xFFu;
            h.numSamples = static_cast<uint32_t>(c.uint(width));
            // Bit 0x200 stores the changed range explicitly; bit 0x800 marks a constant property
            // as 0 and 0. Otherwise every sample after the first changes: with 5 samples the range
            // is 1 to 4.
            if (info & 0x200u) {
                h.firstChanged = static_cast<uint32_t>(c.uint(width));
                h.lastChanged = static_cast<uint32_t>(c.uint(width));
            } else if (info & 0x800u) {
                h.firstChanged = h.lastChanged = 0;
            } else if (h.numSamples > 0) {
                h.firstChanged = 1;
                h.lastChanged = h.numSamples - 1;
            }
            // Bit 0x100 means a sampling index is stored; without it, the header's default index
            // is kept.
            if (info & 0x100u)
                h.timeSampling = static_cast<uint32_t>(c.uint(width));
        }
        const uint64_t nameSize = c.uint(width);
        if (nameSize == 0)
            throw ReadError("property header " + std::to_string(headers_.size()) + " of " + owner_ + " has no name");
        h.name = c.string(nameSize);
        h.metaData = archive_->metaData(c, (info >> 20) & 0xFFu, width);
        if (h.kind != PropertyKind::Compound) {
            if (h.pod > PodWstring)
                throw ReadError("property " + h.name + " of " + owner_ + " has an invalid data type");
            if (h.extent == 0)
                throw ReadError("property " + h.name + " of " + owner_ + " has extent 0");
            if (h.timeSampling >= archive_->timeSamplings.size())
                throw ReadError("property " + h.name + " of " + owner_ + " names time sampling " +
                                std::to_string(h.timeSampling) + " which the archive does not have");
            const bool constant = h.firstChanged == 0 && h.lastChanged == 0;
            // 0 and 0 marks a constant property. Any other range must start at 1 or later, must
            // not run backwards, and must end no later than numSamples.
            if (!constant && (h.firstChanged == 0 || h.firstChanged > h.lastChanged || h.lastChanged > h.numSamples))
                throw ReadError("property " + h.name + " of " + owner_ + " has inconsistent changed-sample indices");
        }
        const size_t index = headers_.size();
        // Property i uses entry i of the group, and that entry must come before the headers block:
        // three properties need four entries.
        if (index + 1 >= g.size())
            throw ReadError("property " + h.name + " of " + owner_ + " has no group");
        h.ogawaGroup = g[index];
        if (isData(h.ogawaGroup))
            throw ReadError("property " + h.name + " of " + owner_ + " is stored as data, not as a group");
        headers_.push_back(std::move(h));
    }
}

std::shared_ptr<CompoundReader> OgawaCompound::compound(const PropertyHeader& h)
{
    if (h.kind != PropertyKind::Compound)
        throw ReadError("property " + h.name + " of " + owner_ + " is not a compound");
    // The owner path grows by one name for each nested compound, so error messages name the full
    // path.
    return std::make_shared<OgawaCompound>(archive_, h.ogawaGroup, owner_ + "/" + h.name);
}

uint64_t OgawaCompound::slotChild(const PropertyHeader& h, uint64_t child) const
{
    // The property's group is read from the file again on each call.
    const std::vector<uint64_t> g = archive_->file.group(h.ogawaGroup);
    if (child >= g.size())
        throw ReadError("sample slot of " + owner_ + "/" + h.name + " is missing (" + std::to_string(g.size()) +
                        " stored)");
    return g[child];
}

void OgawaCompound::readScalar(const PropertyHeader& h, uint32_t sampleIndex, void* dst)
{
    const size_t bytes = podBytes(h.pod) * h.extent;
    if (h.kind != PropertyKind::Scalar || bytes == 0)
        throw ReadError("property " + owner_ + "/" + h.name + " is not a numeric scalar");
    if (sampleIndex >= h.numSamples)
        throw ReadError("sample " + std::to_string(sampleIndex) + " of " + owner_ + "/" + h.name + " does not exist");
    const uint64_t ref = slotChild(h, ogawaSlot(h, sampleIndex));
    const auto [size, offset] = archive_->file.data(ref);
    // The block must hold exactly the 16 leading bytes plus one value. A 4-byte pod with extent 3
    // needs 12 bytes, so the block must be 28 bytes.
    if (size != kKeyBytes + bytes)
        throw ReadError("scalar sample of " + owner_ + "/" + h.name + " holds " + std::to_string(size) +
                        " bytes, expected " + std::to_string(kKeyBytes + bytes));
    archive_->file.read(offset + kKeyBytes, dst, bytes, "scalar sample");
    // Values are little-endian on disk, as on every host this runs on.
}

void OgawaCompound::readArray(const PropertyHeader& h, uint32_t sampleIndex, ArraySink& sink)
{
    const size_t elementBytes = podBytes(h.pod) * h.extent;
    if (h.kind != PropertyKind::Array || elementBytes == 0)
        throw ReadError("property " + owner_ + "/" + h.name + " is not a numeric array");
    if (sampleIndex >= h.numSamples)
        throw ReadError("sample " + std::to_string(sampleIndex) + " of " + owner_ + "/" + h.name + " does not exist");
    const uint64_t slot = ogawaSlot(h, sampleIndex);
    // An array property's group holds two entries per slot, and the values of slot s are read from
    // entry 2 * s.
    const uint64_t ref = slotChild(h, 2 * slot);
    const auto [size, offset] = archive_->file.data(ref);
    // A block of 16 bytes or less, including the empty data block, gives an array of no elements.
    if (size <= kKeyBytes) {
        sink.allocate(0);
        return;
    }
    const uint64_t payload = size - kKeyBytes;
    // With 12-byte elements, a 36-byte payload gives 3 elements, and a 40-byte payload throws.
    if (payload % elementBytes != 0)
        throw ReadError("array sample of " + owner_ + "/" + h.name + " holds " + std::to_string(payload) +
                        " bytes, not a whole number of " + std::to_string(elementBytes) + "-byte elements");
    // The size was checked against the file when the block header was read.
    void* dst = sink.allocate(static_cast<size_t>(payload / elementBytes));
    archive_->file.read(offset + kKeyBytes, dst, payload, "array sample");
}

} // namespace

// Returns null when the file is not in the Ogawa layout, and throws ReadError when it is but is
// damaged. The archive is created through make_shared because objectProperties needs
// shared_from_this.
std::shared_ptr<ArchiveImpl> openOgawa(const std::string& path)
{
    auto archive = std::make_shared<OgawaArchive>(path);
    if (!archive->load())
        return nullptr;
    return archive;
}

} // namespace abc::detail
