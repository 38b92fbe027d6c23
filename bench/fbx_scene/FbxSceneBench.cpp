// Full FBX load speed: fbx::loadFile (document and scene) and the FBX mesh loader on the largest
// fixtures, each with `ratio` = its time / (one fread of the file + zlib inflating its compressed
// arrays), the baseline measured in the same run (target for the full load: ratio at most 0.7).
#include "FbxBenchBaseline.h"
#include "FbxScene.h"
#include "SceneLoaders.h"

namespace {

void BM_FullLoad(benchmark::State& state, std::string name)
{
    fbxbench::timedAgainstBaseline(state, name, [](const std::string& path) {
        const auto scene = fbx::loadFile(path);
        benchmark::DoNotOptimize(scene.get());
        return scene != nullptr;
    });
}

void BM_MeshLoader(benchmark::State& state, std::string name)
{
    fbxbench::timedAgainstBaseline(state, name, [&state](const std::string& path) {
        SceneMesh mesh;
        loadFbxMesh(path, mesh, 0.0, 0);
        benchmark::DoNotOptimize(mesh.vertices.data());
        state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
        return mesh.loaded;
    });
}

const bool kRegistered = [] {
    fbxbench::registerBaselines();
    for (const char* file : fbxbench::kFiles) {
        if (!fbxbench::haveFixture(file))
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

} // namespace

BENCHMARK_MAIN();
