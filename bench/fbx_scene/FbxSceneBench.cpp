// Full FBX load speed: fbx::loadFile (document and scene) and the FBX mesh loader on the largest
// fixtures, each with `ratio` = its time / (one fread of the file + zlib inflating its compressed
// arrays). The baseline and the document parse are the parse benchmark's own, built into this
// run so all are measured together (target for the full load: ratio at most 0.7).
#include "FbxParseBench.cpp"

#include "FbxScene.h"
#include "SceneLoaders.h"

namespace {

template <typename Fn>
void timedAgainstBaseline(benchmark::State& state, const std::string& name, Fn&& run)
{
    const std::string path = kFixtures + "/" + name;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!run(path)) {
            state.SkipWithError("load failed");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(readAll(path).size()) * state.iterations());
    const auto it = baselines().find(name);
    if (it != baselines().end() && it->second > 0)
        state.counters["ratio"] = seconds / static_cast<double>(state.iterations()) / it->second;
}

void BM_FullLoad(benchmark::State& state, std::string name)
{
    timedAgainstBaseline(state, name, [](const std::string& path) {
        const auto scene = fbx::loadFile(path);
        benchmark::DoNotOptimize(scene.get());
        return scene != nullptr;
    });
}

void BM_MeshLoader(benchmark::State& state, std::string name)
{
    timedAgainstBaseline(state, name, [&state](const std::string& path) {
        SceneMesh mesh;
        loadFbxMesh(path, mesh, 0.0, 0);
        benchmark::DoNotOptimize(mesh.vertices.data());
        state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
        return mesh.loaded;
    });
}

const bool kSceneRegistered = [] {
    for (const char* file : kFiles) {
        if (readAll(kFixtures + "/" + file).empty())
            continue;
        benchmark::RegisterBenchmark(("FullLoad/" + std::string(file)).c_str(), BM_FullLoad, std::string(file))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("MeshLoader/" + std::string(file)).c_str(), BM_MeshLoader, std::string(file))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

}  // namespace
