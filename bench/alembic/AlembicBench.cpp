// Reader and loader speed on the dense bench archives, each reported with its ratio to one fread
// of the whole file into an allocated buffer, measured in the same run (warm cache).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AlembicInternal.h"
#include "AlembicReader.h"
#include "SceneLoaders.h"

namespace {

std::string fixture(const char* name)
{
    return (std::filesystem::path(TRELVIX_FIXTURES) / "abc" / name).string();
}

uint64_t fileSize(const std::string& path)
{
    std::error_code ec;
    const auto s = std::filesystem::file_size(path, ec);
    return ec ? 0 : s;
}

// Seconds for one fread of the whole file into a buffer allocated beforehand (best of several).
double freadSeconds(const std::string& path)
{
    static std::map<std::string, double> memo;
    if (auto it = memo.find(path); it != memo.end())
        return it->second;
    std::vector<char> buf(fileSize(path));
    double best = 1e30;
    for (int i = 0; i < 15; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return 0;
        const size_t got = std::fread(buf.data(), 1, buf.size(), f);
        std::fclose(f);
        benchmark::DoNotOptimize(got);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return memo[path] = best;
}

// Runs body once per iteration and reports MB/s of the file and the ratio to one fread.
void timed(benchmark::State& state, const std::string& path, const std::function<void()>& body)
{
    const uint64_t bytes = fileSize(path);
    if (bytes == 0) {
        state.SkipWithError(("fixture not found: " + path).c_str());
        return;
    }
    const double fread = freadSeconds(path);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    const double perIteration = total / static_cast<double>(state.iterations());
    state.counters["x_fread"] = perIteration / fread;
    state.counters["fread_ms"] = fread * 1e3;
}

abc::IObject findByName(const abc::IObject& o, const std::string& name)
{
    if (o.getName() == name)
        return o;
    for (size_t i = 0; i < o.getNumChildren(); ++i)
        if (abc::IObject r = findByName(o.getChild(i), name); r.valid())
            return r;
    return {};
}

void BM_Fread(benchmark::State& state, const char* name)
{
    const std::string path = fixture(name);
    std::vector<char> buf(fileSize(path));
    timed(state, path, [&] {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(buf.data(), 1, buf.size(), f));
        std::fclose(f);
    });
}

// Open, find the mesh, read its sample and its indexed UV sample at time 0. HDF5 archives open
// through the reader program, as the loaders open them; `inProcess` runs libhdf5 in this process
// instead, for comparison.
void openMeshAndUV(benchmark::State& state, const char* name, bool inProcess)
{
    const std::string path = fixture(name);
    abc::PolyMeshSample sample;
    abc::UVSample uvs;
    timed(state, path, [&] {
        const abc::IArchive archive = inProcess ? abc::detail::archiveOf(abc::detail::openHdf5InProcess(path))
                                                : abc::IArchive::open(path);
        const abc::IPolyMesh mesh(findByName(archive.getTop(), "benchGridShape"));
        mesh.get(abc::SampleSelector{0.0}, sample);
        mesh.getUVs(abc::SampleSelector{0.0}, uvs);
        benchmark::DoNotOptimize(sample.positions.data());
        benchmark::DoNotOptimize(uvs.indices.data());
    });
    if (sample.positions.size() != 100492 || uvs.indices.size() != 399384)
        state.SkipWithError("unexpected mesh content");
}

void BM_ReaderOpenMeshAndUV(benchmark::State& state, const char* name)
{
    openMeshAndUV(state, name, false);
}

void BM_ReaderOpenMeshAndUVInProcess(benchmark::State& state, const char* name)
{
    openMeshAndUV(state, name, true);
}

// Open and read all 24 mesh samples of the animated file.
void BM_ReaderAllAnimatedSamples(benchmark::State& state, const char* name)
{
    const std::string path = fixture(name);
    abc::PolyMeshSample sample;
    timed(state, path, [&] {
        const abc::IArchive archive = abc::IArchive::open(path);
        const abc::IPolyMesh mesh(findByName(archive.getTop(), "benchGridShape"));
        for (int k = 0; k < 24; ++k) {
            mesh.get(abc::SampleSelector{k / 24.0}, sample);
            benchmark::DoNotOptimize(sample.positions.data());
        }
    });
}

void BM_LoadAlembicMesh(benchmark::State& state, const char* name)
{
    const std::string path = fixture(name);
    SceneMesh mesh; // reused between iterations, as the render set-up's processor would not be
    timed(state, path, [&] {
        loadAlembicMesh(path, mesh, 0.0, 0);
        benchmark::DoNotOptimize(mesh.vertices.data());
    });
    if (!mesh.loaded || mesh.vertices.size() != 399384 || mesh.triangles.size() != 199692)
        state.SkipWithError("unexpected mesh record");
}

void BM_LoadAlembicCamera(benchmark::State& state, const char* name)
{
    const std::string path = fixture(name);
    bool found = false;
    timed(state, path, [&] {
        SceneCamera camera;
        found = loadAlembicCamera(path, camera, 0.0);
        benchmark::DoNotOptimize(camera.worldMatrix.m);
    });
    if (!found)
        state.SkipWithError("no camera");
}

} // namespace

BENCHMARK_CAPTURE(BM_Fread, ogawa, "bench_dense.ogawa.abc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fread, hdf5, "bench_dense.hdf5.abc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReaderOpenMeshAndUV, ogawa, "bench_dense.ogawa.abc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReaderOpenMeshAndUV, hdf5, "bench_dense.hdf5.abc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReaderOpenMeshAndUVInProcess, hdf5, "bench_dense.hdf5.abc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReaderAllAnimatedSamples, ogawa, "bench_dense_anim.ogawa.abc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAlembicMesh, ogawa, "bench_dense.ogawa.abc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAlembicMesh, hdf5, "bench_dense.hdf5.abc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAlembicCamera, ogawa, "bench_dense.ogawa.abc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAlembicCamera, hdf5, "bench_dense.hdf5.abc")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
