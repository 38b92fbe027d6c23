// Frames and the encoding of metadata, time samplings and property headers (Hdf5Wire.h).
#include "Hdf5Wire.h"

namespace abc::detail::wire {

namespace {
// The smallest a string can take on the wire is its 32-bit length; these minimum sizes let count()
// reject item counts that the rest of a payload could not hold.
constexpr size_t kStringBytes = 4;                                     // an empty string
// 4 + 2 + 20 + 4 = 30 bytes: the name length, the kind and pod bytes, the five 32-bit fields that
// putHeaders writes, and the length of the metadata string.
constexpr size_t kHeaderBytes = kStringBytes + 2 + 5 * 4 + kStringBytes; // a header with empty texts
// 13 bytes: the type byte, the 64-bit time per cycle and the 32-bit count of stored times.
constexpr size_t kSamplingBytes = 1 + 8 + 4;                           // a sampling without times
} // namespace

// The length comes first, then the bytes with no terminator; Reader::str reads the same layout
// back.
void Writer::str(const std::string& s)
{
    u32(static_cast<uint32_t>(s.size()));
    raw(s.data(), s.size());
}

void Writer::raw(const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
}

// The tag that the constructor wrote is read back so the header can be rewritten with the payload
// length, which is the frame size minus the 12 header bytes. For a 20-byte payload the vector
// holds 32 bytes and the header says 20.
const std::vector<uint8_t>& Writer::finish()
{
    uint32_t tag = 0;
    uint64_t length = 0;
    getFrameHeader(bytes_.data(), tag, length);
    putFrameHeader(bytes_.data(), tag, bytes_.size() - kFrameHeaderBytes);
    return bytes_;
}

void Reader::take(void* dst, size_t n)
{
    // The check comes before the copy, so a failed read leaves the position and the remaining
    // count as they were.
    if (n > left_)
        throw ReadError("answer of the HDF5 reader ends early");
    std::memcpy(dst, at_, n);
    at_ += n;
    left_ -= n;
}

std::string Reader::str()
{
    const uint32_t n = u32();
    // The length is checked against the bytes left before the string is built, so a bogus length
    // in an answer cannot allocate more than the payload holds.
    if (n > left_)
        throw ReadError("string of " + std::to_string(n) + " bytes in an answer of the HDF5 reader that holds " +
                        std::to_string(left_));
    std::string s(reinterpret_cast<const char*>(at_), n);
    at_ += n;
    left_ -= n;
    return s;
}

uint32_t Reader::count(size_t minItemBytes)
{
    const uint32_t n = u32();
    // Dividing, rather than multiplying n by the item size, cannot overflow. With 100 bytes left
    // and 30-byte headers, any count above 3 throws. Items may be larger than the minimum, so the
    // reads that follow still check.
    if (n > left_ / minItemBytes)
        throw ReadError("count " + std::to_string(n) + " in an answer of the HDF5 reader that holds " +
                        std::to_string(left_) + " bytes");
    return n;
}

void Reader::expectEnd() const
{
    // Any bytes left after all fields were decoded make the answer malformed rather than being
    // ignored.
    if (left_ != 0)
        throw ReadError("answer of the HDF5 reader has " + std::to_string(left_) + " bytes too many");
}

void putMetaData(Writer& w, const MetaData& md)
{
    w.str(md.serialize());
}

MetaData getMetaData(Reader& r)
{
    return MetaData::parse(r.str());
}

void putTimeSamplings(Writer& w, const std::vector<TimeSampling>& samplings)
{
    // Each sampling is written as its type byte, time per cycle, count of stored times, then the
    // times; getTimeSamplings reads them back in this order.
    w.u32(static_cast<uint32_t>(samplings.size()));
    for (const TimeSampling& ts : samplings) {
        w.u8(static_cast<uint8_t>(ts.type()));
        w.f64(ts.timePerCycle());
        w.u32(static_cast<uint32_t>(ts.storedTimes().size()));
        for (double t : ts.storedTimes())
            w.f64(t);
    }
}

std::vector<TimeSampling> getTimeSamplings(Reader& r)
{
    const uint32_t n = r.count(kSamplingBytes);
    // At least one sampling must arrive, because the open answer puts the default one first.
    if (n == 0)
        throw ReadError("HDF5 reader sent no time sampling");
    std::vector<TimeSampling> samplings;
    samplings.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t type = r.u8();
        // A type byte numbered above Acyclic names no TimeSampling::Type and is refused.
        if (type > static_cast<uint8_t>(TimeSampling::Type::Acyclic))
            throw ReadError("HDF5 reader sent time sampling type " + std::to_string(type));
        const double timePerCycle = r.f64();
        // Each stored time takes 8 bytes, so the count is bounded by what is left before the
        // vector is sized.
        std::vector<double> times(r.count(8));
        for (double& t : times)
            t = r.f64();
        samplings.emplace_back(static_cast<TimeSampling::Type>(type), timePerCycle, std::move(times));
    }
    return samplings;
}

void putHeaders(Writer& w, const std::vector<PropertyHeader>& headers)
{
    w.u32(static_cast<uint32_t>(headers.size()));
    for (const PropertyHeader& h : headers) {
        w.str(h.name);
        w.u8(static_cast<uint8_t>(h.kind));
        w.u8(h.pod);
        w.u32(h.extent);
        w.u32(h.timeSampling);
        w.u32(h.numSamples);
        w.u32(h.firstChanged);
        w.u32(h.lastChanged);
        putMetaData(w, h.metaData);
    }
}

// timeSamplingCount is the number of samplings the host already holds; every non-compound header
// must name one of them.
std::vector<PropertyHeader> getHeaders(Reader& r, size_t timeSamplingCount)
{
    const uint32_t n = r.count(kHeaderBytes);
    std::vector<PropertyHeader> headers(n);
    for (PropertyHeader& h : headers) {
        h.name = r.str();
        const uint8_t kind = r.u8();
        if (kind > static_cast<uint8_t>(PropertyKind::Array))
            throw ReadError("HDF5 reader sent property kind " + std::to_string(kind) + " for " + h.name);
        h.kind = static_cast<PropertyKind>(kind);
        h.pod = r.u8();
        h.extent = r.u32();
        h.timeSampling = r.u32();
        h.numSamples = r.u32();
        h.firstChanged = r.u32();
        h.lastChanged = r.u32();
        h.metaData = getMetaData(r);
        // A compound header carries no data type, sampling or sample counts, so its fields pass
        // without checks.
        if (h.kind == PropertyKind::Compound)
            continue;
        // The extent must be at least 1 and fit in the 8 bits that the Ogawa property header gives
        // it.
        if (h.pod > PodWstring || h.extent == 0 || h.extent > 0xFF)
            throw ReadError("HDF5 reader sent an invalid data type for " + h.name);
        if (h.timeSampling >= timeSamplingCount)
            throw ReadError("HDF5 reader sent time sampling " + std::to_string(h.timeSampling) + " for " + h.name);
        // lastChanged may equal numSamples but not exceed it, and firstChanged may not pass
        // lastChanged.
        if (h.firstChanged > h.lastChanged || h.lastChanged > h.numSamples)
            throw ReadError("HDF5 reader sent inconsistent changed-sample indices for " + h.name);
    }
    return headers;
}

} // namespace abc::detail::wire
