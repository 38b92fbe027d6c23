// Parse speed of the FBX document layer. Each file is measured three ways in the same run:
//   Baseline: one fread of the file and zlib inflating each of its compressed arrays into fresh
//             buffers (the least any reader of the file has to do with the system zlib);
//   Parse:    fbx::Document::loadFile;
// and the Parse run reports `ratio` = parse time / baseline time (target: at most 0.7).
#include "FbxDocument.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kFixtures = TRELVIX_FIXTURES;

// Returns the whole file, or an empty vector when it cannot be opened, reports no size or reads
// short; registration below relies on that empty result to skip absent fixtures.
std::vector<char> readAll(const std::string& path) {
    std::vector<char> data;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        const long n = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        data.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (std::fread(data.data(), 1, data.size(), f) != data.size()) data.clear();
        std::fclose(f);
    }
    return data;
}

// One zlib-compressed array property: where its stored bytes start in the file, how many bytes are
// stored, and the size it inflates to.
struct Compressed {
    size_t offset, stored, inflated;
};

// Locates the compressed arrays of a (trusted) binary file for the baseline.
void findCompressed(const std::vector<char>& f, size_t pos, size_t end, bool wide, std::vector<Compressed>& out) {
    // Fields are copied with memcpy rather than cast in place because record offsets carry no
    // alignment.
    auto u32 = [&](size_t p) { uint32_t v; std::memcpy(&v, &f[p], 4); return uint64_t(v); };
    auto u64 = [&](size_t p) { uint64_t v; std::memcpy(&v, &f[p], 8); return v; };
    // The record header holds end offset, property count and property-list length, then a one-byte
    // name length: 3 x 4 + 1 = 13 bytes, or 3 x 8 + 1 = 25 in the wide layout.
    const size_t hs = wide ? 25 : 13;
    while (pos + hs <= end) {
        const uint64_t recEnd = wide ? u64(pos) : u32(pos);
        // An end offset of zero marks the empty record that closes a list of siblings.
        if (recEnd == 0) return;
        const uint64_t count = wide ? u64(pos + 8) : u32(pos + 4);
        const uint64_t len = wide ? u64(pos + 16) : u32(pos + 8);
        // Properties start after the header and the name; with a 13-byte header and a name length
        // of 8, v = pos + 21.
        size_t v = pos + hs + static_cast<uint8_t>(f[pos + hs - 1]);
        const size_t vend = v + len;
        for (uint64_t i = 0; i < count; ++i) {
            const char c = f[v];
            // String and raw properties are a type byte, a 4-byte length and that many bytes.
            if (c == 'S' || c == 'R') v += 5 + u32(v + 1);
            else if (c == 'f' || c == 'd' || c == 'l' || c == 'i' || c == 'b' || c == 'c') {
                // An array property has a 13-byte header: type, element count, encoding and stored
                // length. Encoding 1 is zlib. For example, a 'd' array of 100 elements stored in
                // 400 bytes is recorded as inflating to 800 bytes, and the next property starts at
                // v + 13 + 400.
                const size_t es = (c == 'd' || c == 'l') ? 8 : (c == 'f' || c == 'i') ? 4 : 1;
                if (u32(v + 5) == 1) out.push_back({v + 13, size_t(u32(v + 9)), size_t(u32(v + 1)) * es});
                v += 13 + u32(v + 9);
            } else v += 1 + ((c == 'Y') ? 2 : (c == 'C') ? 1 : (c == 'I' || c == 'F') ? 4 : 8);
        }
        // Anything between the end of the property list and the record's end is nested records,
        // walked with the same layout.
        if (vend < recEnd) findCompressed(f, vend, recEnd, wide, out);
        pos = recEnd;
    }
}

std::vector<Compressed> compressedArrays(const std::string& path) {
    const std::vector<char> f = readAll(path);
    std::vector<Compressed> out;
    // The binary header is 27 bytes, and its version at offset 23 selects the layout: 7500 and
    // above use 64-bit header fields.
    if (f.size() > 27 && std::memcmp(f.data(), "Kaydara FBX Binary", 18) == 0) {
        uint32_t version;
        std::memcpy(&version, &f[23], 4);
        findCompressed(f, 27, f.size(), version >= 7500, out);
    }
    return out;
}

// Baseline seconds per iteration, per file, filled by the Baseline benchmark that runs first.
std::map<std::string, double>& baselines() {
    // Filled by BM_Baseline and read by BM_Parse. Each Baseline is registered just before the
    // Parse of the same file, so its entry exists by the time Parse runs.
    static std::map<std::string, double> m;
    return m;
}

void BM_Baseline(benchmark::State& state, std::string name) {
    const std::string path = kFixtures + "/" + name;
    // The array locations are found once, outside the timing, so each iteration pays only for the
    // read and the inflation.
    const std::vector<Compressed> arrays = compressedArrays(path);
    size_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) {
            state.SkipWithError("missing fixture");
            return;
        }
        std::fseek(f, 0, SEEK_END);
        const size_t n = static_cast<size_t>(std::ftell(f));
        std::fseek(f, 0, SEEK_SET);
        std::unique_ptr<char[]> data(new char[n]);
        bytes = std::fread(data.get(), 1, n, f);
        std::fclose(f);
        for (const Compressed& a : arrays) {
            // Every array gets a fresh buffer of its computed inflated size, as a reader that
            // keeps the arrays would need.
            std::unique_ptr<Bytef[]> out(new Bytef[a.inflated]);
            uLongf outLen = a.inflated;
            uncompress(out.get(), &outLen, reinterpret_cast<const Bytef*>(data.get() + a.offset), a.stored);
            benchmark::DoNotOptimize(out.get());
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // The baseline is stored per iteration, so Parse's ratio compares one load against one read
    // and inflation.
    baselines()[name] = seconds / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["arrays"] = static_cast<double>(arrays.size());
}

void BM_Parse(benchmark::State& state, std::string name) {
    const std::string path = kFixtures + "/" + name;
    size_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        fbx::Document doc;
        if (!doc.loadFile(path)) {
            state.SkipWithError(doc.error().c_str());
            return;
        }
        // The clock stops before the document goes out of scope, so its teardown is not counted.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(doc.root().firstChild());
    }
    bytes = readAll(path).size();
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    const auto it = baselines().find(name);
    // Without a positive baseline, for example when Baseline was filtered out of the run, no ratio
    // is reported.
    if (it != baselines().end() && it->second > 0)
        state.counters["ratio"] = seconds / static_cast<double>(state.iterations()) / it->second;
}

// bench_dense plus the largest other fixtures of both encodings.
const char* const kFiles[] = {
    "fbx/bench_dense.fbx",
    "fbx/scene_full.fbx",
    "fbx/ascii_scene_full.fbx",
    "fbx-external/blender_279_default_6100_ascii.fbx",
    "fbx-external/motionbuilder_cube_7700_ascii.fbx",
    "fbx-external/maya_node_attribute_zoo_7500_binary.fbx",
};

// Runs during static initialisation, before BENCHMARK_MAIN parses its arguments, so the registered
// benchmarks are visible to its filters.
const bool kRegistered = [] {
    for (const char* file : kFiles) {
        if (readAll(kFixtures + "/" + file).empty()) continue;   // fixture folder absent
        benchmark::RegisterBenchmark(("Baseline/" + std::string(file)).c_str(), BM_Baseline, std::string(file))
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("Parse/" + std::string(file)).c_str(), BM_Parse, std::string(file))
            ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
