// The requests and answers between an HDF5 archive in the host (Hdf5Proxy.cpp) and the reader
// program that runs libhdf5 (Hdf5ReaderSession.cpp).
//
// Every message is a frame: a 32-bit tag, a 64-bit payload length, then the payload. Numbers are
// in the byte order of the machine (both ends are built from the same sources); a string is a
// 32-bit length and its bytes. The host sends one request and waits for its answer; the reader
// never speaks unasked, except for the open answer it sends first.
//
// Nothing the host reads from the reader is trusted: every length is checked against what the
// frame still holds, or against a limit, before anything is allocated.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AlembicInternal.h"

namespace abc::detail::wire {

enum Tag : uint32_t {
    // Requests. Objects and compounds are named by the numbers the reader gave them.
    kListChildren = 1,  // u32 object
    kObjectProperties,  // u32 object
    kCompound,          // u32 compound, u32 header index
    kReadScalar,        // u32 compound, u32 header index, u32 sample index
    kReadArray,         // u32 compound, u32 header index, u32 sample index
    // Answers.
    kOpened = 101,      // top metadata, time samplings (the default one first)
    kNotAnArchive,      // empty: the file is not an HDF5 Alembic archive
    kChildren,          // u32 count, then per child: u32 object, name, metadata
    kCompoundHeaders,   // u32 compound, u32 count, then per property its header
    kScalar,            // the values
    kArray,             // u64 element count, then the values
    kArrayInFile,       // u64 element count, u64 file offset: the values lie there as the host holds them
    kFailed,            // the text of the read error
};

constexpr size_t kFrameHeaderBytes = 12;
// The reader's end of the socket, in the reader program.
constexpr int kReaderFd = 3;
constexpr uint64_t kMaxRequestBytes = 64;
constexpr uint64_t kMaxFailureBytes = 64 * 1024;
// Children lists and property headers; arrays have their own limit from the file's size.
constexpr uint64_t kMaxStructureBytes = uint64_t(64) << 20;

inline void putFrameHeader(uint8_t* at, uint32_t tag, uint64_t length)
{
    std::memcpy(at, &tag, 4);
    std::memcpy(at + 4, &length, 8);
}

inline void getFrameHeader(const uint8_t* at, uint32_t& tag, uint64_t& length)
{
    std::memcpy(&tag, at, 4);
    std::memcpy(&length, at + 4, 8);
}

// Builds one frame; the header's length is filled in by finish().
class Writer {
public:
    explicit Writer(uint32_t tag) : bytes_(kFrameHeaderBytes) { putFrameHeader(bytes_.data(), tag, 0); }
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u32(uint32_t v) { raw(&v, 4); }
    void u64(uint64_t v) { raw(&v, 8); }
    void f64(double v) { raw(&v, 8); }
    void str(const std::string& s);
    void raw(const void* p, size_t n);
    // The whole frame, header included.
    const std::vector<uint8_t>& finish();

private:
    std::vector<uint8_t> bytes_;
};

// Reads a payload; every read past its end, and every count that the rest cannot hold, throws
// ReadError.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : at_(data), left_(size) {}
    uint8_t u8() { return value<uint8_t>(); }
    uint32_t u32() { return value<uint32_t>(); }
    uint64_t u64() { return value<uint64_t>(); }
    double f64() { return value<double>(); }
    std::string str();
    // A count of items that take at least `minItemBytes` each of what is left.
    uint32_t count(size_t minItemBytes);
    void expectEnd() const;

private:
    template <typename T>
    T value()
    {
        T v{};
        take(&v, sizeof v);
        return v;
    }
    void take(void* dst, size_t n);
    const uint8_t* at_;
    size_t left_;
};

void putMetaData(Writer& w, const MetaData& md);
MetaData getMetaData(Reader& r);
void putTimeSamplings(Writer& w, const std::vector<TimeSampling>& samplings);
std::vector<TimeSampling> getTimeSamplings(Reader& r);
void putHeaders(Writer& w, const std::vector<PropertyHeader>& headers);
// Checks each header as the in-process reader does when it reads one from the file.
std::vector<PropertyHeader> getHeaders(Reader& r, size_t timeSamplingCount);

} // namespace abc::detail::wire
