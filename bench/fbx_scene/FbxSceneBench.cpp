// Full FBX load speed: fbx::loadFile (document and scene) and the FBX mesh loader on the largest
// fixtures, each with `ratio` = its time / (one fread of the file + zlib inflating its compressed
// arrays), the baseline measured in the same run (target for the full load: ratio at most 0.7).
// RenderLoad is what one render does with the file: the mesh loader, then the camera loader, with
// the reader's arrays inflated on 1 and on 8 threads (targets: ratio at most 1 on one thread, at
// most 0.5 on eight).
#include "FbxBenchBaseline.h"
#include "FbxDocument.h"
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

void BM_RenderLoad(benchmark::State& state, std::string name)
{
    fbx::setInflateThreads(static_cast<unsigned>(state.range(0)));
    fbxbench::timedAgainstBaseline(state, name, [](const std::string& path) {
        SceneMesh mesh;
        loadFbxMesh(path, mesh, 0.0, 0);
        SceneCamera camera;
        const bool found = loadFbxCamera(path, camera, 0.0);
        benchmark::DoNotOptimize(mesh.vertices.data());
        benchmark::DoNotOptimize(camera.worldMatrix.m);
        return mesh.loaded && found;
    });
    fbx::setInflateThreads(0);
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
        benchmark::RegisterBenchmark(("RenderLoad/" + std::string(file)).c_str(), BM_RenderLoad, std::string(file))
            ->Arg(1)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
