// Binary FBX: header, node records (32-bit offsets before 7500, 64-bit from 7500), typed values
// and plain or zlib-compressed arrays.
#include "FbxDocumentParser.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace fbx {

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary reader assumes a little-endian host");

constexpr size_t kHeaderSize = 27;

template <typename T>
T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

size_t elementSize(char code) {
    switch (code) {
    case 'f': case 'i': return 4;
    case 'd': case 'l': return 8;
    default: return 1;   // 'b', 'c'
    }
}

// A zlib stream of n bytes cannot inflate to more than about 1032 n bytes (DEFLATE's best case
// is 258 bytes per 2 bits); anything that claims more is corrupt and is refused before allocating.
constexpr uint64_t kMaxInflateRatio = 1032;

// Arrays of at least this size wait for the tree and are inflated side by side; smaller ones,
// quicker to inflate than to hand over, are inflated where they are read.
constexpr uint64_t kQueuedArrayBytes = 64 << 10;

const char* inflateFailure(libdeflate_result r) {
    return r == LIBDEFLATE_SHORT_OUTPUT ? "shorter than declared"
           : r == LIBDEFLATE_INSUFFICIENT_SPACE ? "longer than declared"
                                                : "bad zlib data";
}

}  // namespace

bool Parser::parseBinary() {
    const char* f = st_.file;
    const size_t size = st_.fileSize;
    if (size < kHeaderSize) return fail("truncated binary FBX header (" + std::to_string(size) + " bytes)");
    if (f[20] != 0 || static_cast<uint8_t>(f[21]) != 0x1A) return fail("bad binary FBX magic");
    if (f[22] != 0) return fail("big-endian binary FBX is not supported");
    doc_.ascii_ = false;
    doc_.version_ = load<uint32_t>(f + 23);
    size_t pos = kHeaderSize;
    if (!binaryRecords(pos, size, 0, 0, true)) {
        inflateQueuedBeforeFailure();
        return false;
    }
    return inflateQueued();
}

// Reads the records of one list: up to a null record, or up to `end` (a parent's EndOffset).
// The top-level list must end with a null record; a file without one was cut short.
bool Parser::binaryRecords(size_t& pos, size_t end, uint32_t parent, int depth, bool topLevel) {
    const char* f = st_.file;
    const bool wide = doc_.version_ >= 7500;
    const size_t headerSize = wide ? 25 : 13;
    while (true) {
        if (pos == end) {
            if (topLevel) return failAt("unexpected end of file (no end-of-records marker)", pos);
            return true;
        }
        if (end - pos < headerSize) return failAt("truncated node record header", pos);
        uint64_t endOffset, numValues, valuesLen;
        if (wide) {
            endOffset = load<uint64_t>(f + pos);
            numValues = load<uint64_t>(f + pos + 8);
            valuesLen = load<uint64_t>(f + pos + 16);
        } else {
            endOffset = load<uint32_t>(f + pos);
            numValues = load<uint32_t>(f + pos + 4);
            valuesLen = load<uint32_t>(f + pos + 8);
        }
        const uint8_t nameLen = static_cast<uint8_t>(f[pos + headerSize - 1]);
        if (endOffset == 0) {   // null record: end of this list
            pos += headerSize;
            return true;
        }
        const size_t start = pos;
        if (endOffset <= start || endOffset > end)
            return failAt("node end offset " + std::to_string(endOffset) + " outside its parent (ends at " +
                              std::to_string(end) + ")",
                          start);
        const uint64_t room = endOffset - start - headerSize;
        if (endOffset - start < headerSize || nameLen > room || valuesLen > room - nameLen)
            return failAt("node name and values (" + std::to_string(valuesLen) + " bytes) overrun the node", start);
        if (numValues > valuesLen)
            return failAt("value count " + std::to_string(numValues) + " exceeds the value bytes " +
                              std::to_string(valuesLen),
                          start);
        if (depth >= kMaxDepth) return failAt("nodes nested deeper than " + std::to_string(kMaxDepth) + " levels", start);

        uint32_t node;
        if (!addNode(parent, f + start + headerSize, nameLen, node)) return false;
        size_t vpos = start + headerSize + nameLen;
        const size_t vend = vpos + static_cast<size_t>(valuesLen);
        for (uint64_t i = 0; i < numValues; ++i)
            if (!binaryValue(vpos, vend, node)) return false;
        size_t cpos = vend;
        if (cpos < endOffset && !binaryRecords(cpos, static_cast<size_t>(endOffset), node, depth + 1, false))
            return false;
        pos = static_cast<size_t>(endOffset);
    }
}

bool Parser::binaryValue(size_t& pos, size_t end, uint32_t node) {
    const char* f = st_.file;
    if (pos >= end) return failAt("value list overruns its length", pos);
    const char code = f[pos];
    const size_t at = pos;
    const size_t left = end - pos - 1;
    auto need = [&](size_t n) {
        if (left < n) return failAt(std::string("truncated value of type '") + code + "'", at);
        return true;
    };
    const char* p = f + pos + 1;
    switch (code) {
    case 'C': case 'B': case 'Z':
        if (!need(1)) return false;
        pos += 2;
        return pushValue(node, makeInt('C', static_cast<uint8_t>(p[0])));
    case 'Y':
        if (!need(2)) return false;
        pos += 3;
        return pushValue(node, makeInt('Y', load<int16_t>(p)));
    case 'I':
        if (!need(4)) return false;
        pos += 5;
        return pushValue(node, makeInt('I', load<int32_t>(p)));
    case 'L':
        if (!need(8)) return false;
        pos += 9;
        return pushValue(node, makeInt('L', load<int64_t>(p)));
    case 'F':
        if (!need(4)) return false;
        pos += 5;
        return pushValue(node, makeReal('F', load<float>(p)));
    case 'D':
        if (!need(8)) return false;
        pos += 9;
        return pushValue(node, makeReal('D', load<double>(p)));
    case 'S': case 'R': {
        if (!need(4)) return false;
        const uint32_t n = load<uint32_t>(p);
        if (n > left - 4) return failAt("string of " + std::to_string(n) + " bytes overruns its node", at);
        pos += 5 + n;
        return pushValue(node, makeData(code, p + 4, n));
    }
    case 'f': case 'd': case 'l': case 'i': case 'b': case 'c':
        return binaryArray(pos, end, node, code);
    default:
    {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(static_cast<uint8_t>(code)));
        return failAt(std::string("unknown value type ") + hex, at);
    }
    }
}

bool Parser::binaryArray(size_t& pos, size_t end, uint32_t node, char code) {
    const char* f = st_.file;
    const size_t at = pos;
    if (end - pos - 1 < 12) return failAt(std::string("truncated array header of type '") + code + "'", at);
    const char* p = f + pos + 1;
    const uint32_t count = load<uint32_t>(p);
    const uint32_t encoding = load<uint32_t>(p + 4);
    const uint32_t stored = load<uint32_t>(p + 8);
    const size_t dataPos = pos + 13;
    if (stored > end - dataPos)
        return failAt("array data of " + std::to_string(stored) + " bytes overruns its node", at);
    const size_t elem = elementSize(code);
    const uint64_t bytes = static_cast<uint64_t>(count) * elem;
    const char type = code == 'c' ? 'b' : code;
    const char* data = f + dataPos;
    const Rec& owner = recs_[node];
    const bool read = readsArraysOf(std::string_view(owner.name, owner.nameLen));
    if (encoding == 0) {
        if (bytes != stored)
            return failAt("array of " + std::to_string(count) + " elements stored in " + std::to_string(stored) +
                              " bytes",
                          at);
        pos = dataPos + stored;
        if (!read) return pushValue(node, makeUnread(type, count));
        void* out = allocArray(static_cast<size_t>(bytes), at);
        if (!out) return false;
        std::memcpy(out, data, static_cast<size_t>(bytes));
        return pushValue(node, makeData(type, out, count));
    }
    if (encoding != 1) return failAt("unknown array encoding " + std::to_string(encoding), at);
    if (bytes > static_cast<uint64_t>(stored) * kMaxInflateRatio + 64)
        return failAt("compressed array claims " + std::to_string(bytes) + " bytes from " + std::to_string(stored),
                      at);
    pos = dataPos + stored;
    if (!read) return pushValue(node, makeUnread(type, count));
    void* out = allocArray(static_cast<size_t>(bytes), at);
    if (!out) return false;
    if (bytes >= kQueuedArrayBytes) {
        // The storage is taken now, so the limits apply as the tree is read; the stream is
        // inflated into it, beside the other large ones, once the whole tree is known.
        inflateJobs_.push_back(InflateJob{data, stored, out, static_cast<size_t>(bytes), at});
    } else if (bytes) {
        if (!inflater_) {
            inflater_ = libdeflate_alloc_decompressor();
            if (!inflater_) return failAt("cannot create the inflater", at);
        }
        // Inflate straight into the array's storage; the stream must give exactly the declared size.
        const libdeflate_result r =
            libdeflate_zlib_decompress(inflater_, data, stored, out, static_cast<size_t>(bytes), nullptr);
        if (r != LIBDEFLATE_SUCCESS)
            return failAt(std::string("corrupt compressed array (") + inflateFailure(r) + ")", at);
    }
    return pushValue(node, makeData(type, out, count));
}

namespace {

std::atomic<unsigned> g_inflateThreads{0};

// Below this much output per thread another thread costs more than it saves.
constexpr size_t kBytesPerThread = size_t(512) << 10;

}  // namespace

void setInflateThreads(unsigned threads) { g_inflateThreads.store(threads, std::memory_order_relaxed); }

unsigned inflateThreads() {
    const unsigned set = g_inflateThreads.load(std::memory_order_relaxed);
    if (set) return set;
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1u, std::min(cores, 8u));
}

bool Parser::inflateQueued() {
    const size_t n = inflateJobs_.size();
    if (n == 0) return true;
    size_t total = 0;
    for (const InflateJob& j : inflateJobs_) total += j.bytes;
    const size_t threads = std::min<size_t>({inflateThreads(), n, 1 + total / kBytesPerThread});

    // Largest first, so that no thread is left with a big array at the end.
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    if (threads > 1)
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return inflateJobs_[a].bytes > inflateJobs_[b].bytes; });
    std::vector<libdeflate_result> results(n, LIBDEFLATE_SUCCESS);
    std::atomic<size_t> next{0};
    auto work = [&](libdeflate_decompressor* d) {
        if (!d) return;   // the threads that have an inflater do the work
        for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
            const InflateJob& j = inflateJobs_[order[k]];
            // Inflate straight into the array's storage; the stream must give exactly the declared size.
            results[order[k]] = libdeflate_zlib_decompress(d, j.src, j.stored, j.out, j.bytes, nullptr);
        }
    };
    if (!inflater_) inflater_ = libdeflate_alloc_decompressor();
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back([&] {
                libdeflate_decompressor* d = libdeflate_alloc_decompressor();
                work(d);
                if (d) libdeflate_free_decompressor(d);
            });
        } catch (const std::system_error&) {
            break;   // no more threads: the others share the work
        }
    }
    work(inflater_);
    for (std::thread& t : helpers) t.join();
    if (next.load() < n) return fail("cannot create the inflater");
    for (size_t i = 0; i < n; ++i)
        if (results[i] != LIBDEFLATE_SUCCESS)
            return failAt(std::string("corrupt compressed array (") + inflateFailure(results[i]) + ")",
                          inflateJobs_[i].at);
    inflateJobs_.clear();
    return true;
}

void Parser::inflateQueuedBeforeFailure() {
    if (inflateJobs_.empty()) return;
    if (!inflater_) inflater_ = libdeflate_alloc_decompressor();
    if (!inflater_) return;
    for (const InflateJob& j : inflateJobs_) {
        const libdeflate_result r = libdeflate_zlib_decompress(inflater_, j.src, j.stored, j.out, j.bytes, nullptr);
        if (r != LIBDEFLATE_SUCCESS) {
            error_ = "corrupt compressed array (" + std::string(inflateFailure(r)) + ") at byte " + std::to_string(j.at);
            break;
        }
    }
    inflateJobs_.clear();
}

}  // namespace fbx
