// Each Vulkan mode at 1920 x 1080 on the machine's Vulkan device, against the CPU pass of the same
// frame (GPU use off, bands on 8 host threads) in the same run: the entry points called directly, and
// the whole frame through the float RGBA pass's hand-off. Reports both times and their ratio
// (vulkan_ms or handoff_ms / cpu_ms; below 1 the device is faster). Scenes: scene_full (a few large triangles) and
// bench_dense (199 692 small ones). Select lavapipe as the tests do:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json ./vulkan_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "VulkanFrameOnce.h"
#include "VulkanTestSupport.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

const vkt::Scene& scene(int which)
{
    static const vkt::Scene full = vkt::expectedScene("abc_scene_full");
    static const vkt::Scene dense = vkt::denseScene();
    return which == 0 ? full : dense;
}

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Mean times per iteration of the CPU pass and of the other way, their ratio, and the case's label.
void report(benchmark::State& state, const vkt::Scene& s, int mode, double cpuTotal, const char* name,
            double otherTotal)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpuTotal / n;
    state.counters[name] = otherTotal / n;
    state.counters["ratio"] = otherTotal / cpuTotal;
    static const char* const kModes[] = {"wireframe", "unwrap", "rewrap"};
    state.SetLabel(std::string(s.name) + " " + kModes[mode]);
}

// state.range(0): scene (0 scene_full, 1 bench_dense); state.range(1): mode (0 wireframe, 1 unwrap,
// 2 rewrap). The iteration time is the device render; the CPU pass runs in the same iteration.
void BM_VulkanAgainstCpu(benchmark::State& state)
{
    const vkt::Scene& s = scene(static_cast<int>(state.range(0)));
    const int mode = static_cast<int>(state.range(1));
    if (!InitializeVulkan()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    vkt::Frame source = vkt::gradient(kW, kH);
    vkt::Frame texture = vkt::gradient(1024, 1024);
    const vkt::Handover h = vkt::handover(s, kW, kH);
    const int nv = static_cast<int>(h.vertices.size()), nt = static_cast<int>(h.triangles.size() / 3);
    vkt::Frame out(kW, kH);
    rt::ScopedThreadSuite threads(8);
    double cpuTotal = 0.0, gpuTotal = 0.0;
    bool ok = true;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const vkt::Frame cpu = vkt::cpuRender(s, mode, source, mode == 2 ? &texture : nullptr, kW, kH);
        benchmark::DoNotOptimize(cpu.px.data());
        const double cpuMs = msSince(t0);
        t0 = std::chrono::steady_clock::now();
        switch (mode) {
        case 0:
            ok = RunVulkanWireframe(kW, kH, h.view.m, h.projection.m, 1, 1, 1, 0, 0, 0, h.vertices.data(), nv,
                                    h.triangles.data(), nt, source.px.data(), out.px.data(), 0);
            break;
        case 1:
            ok = RunVulkanUVUnwrap(kW, kH, kW, kH, h.view.m, h.projection.m, 1, 1, 1, 0, 0, 0, h.vertices.data(), nv,
                                   h.triangles.data(), nt, source.px.data(), out.px.data(),
                                   s.camera.isQuillonCamera, 0);
            break;
        default:
            ok = RunVulkanUVRewrap(kW, kH, texture.w, texture.h, h.view.m, h.projection.m, 1, 1, 1, 0, 0, 0,
                                   h.vertices.data(), nv, h.triangles.data(), nt, texture.px.data(), out.px.data(), 0,
                                   s.camera.isQuillonCamera);
            break;
        }
        const double gpuMs = msSince(t0);
        state.SetIterationTime(gpuMs / 1000.0);
        cpuTotal += cpuMs;
        gpuTotal += gpuMs;
        if (!ok)
            break;
    }
    if (!ok) {
        state.SkipWithError("the device refused the frame");
        return;
    }
    report(state, s, mode, cpuTotal, "vulkan_ms", gpuTotal);
}

BENCHMARK(BM_VulkanAgainstCpu)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// One render of the frame as the render action runs it: reset, then the processor's process().
void renderFrame(const vkt::Scene& s, int mode, bool gpuEnable, vkt::Frame& source, vkt::Frame& texture,
                 vkt::Frame& out)
{
    ResetVulkanRenderOnce();
    OFX::ImageEffect effect(nullptr);
    CameraProjectionProcessor<float, 4, 1> p(effect);
    p.useSceneCamera(s.camera);
    p.mesh = s.mesh;
    p.uvMode = mode;
    p.gpuEnable = gpuEnable;
    OFX::Image src = vkt::frameImage(source);
    OFX::Image tex = vkt::frameImage(texture);
    OFX::Image dst = vkt::frameImage(out);
    p.srcImage = &src;
    if (mode == 2)
        p.uvTextureImage = &tex;
    p.setDstImg(&dst);
    p.setRenderWindow(OfxRectI{0, 0, kW, kH});
    p.process();
}

// A frame of each mode through the projection processor on 8 host threads, as the render action runs
// it: with GPU use on, so that the bands hand the frame to the device, against GPU use off (the CPU
// pass) in the same iteration. The hand-off takes CPU-type devices here
// (TRELVIX_VULKAN_ALLOW_CPU_DEVICE=1 is set), so that lavapipe can be measured.
// state.range(0): scene (0 scene_full, 1 bench_dense); state.range(1): mode (0 wireframe, 1 unwrap,
// 2 rewrap). The iteration time is the frame through the hand-off; the CPU pass runs in the same
// iteration.
void BM_HandOffAgainstCpu(benchmark::State& state)
{
    setenv("TRELVIX_VULKAN_ALLOW_CPU_DEVICE", "1", 1);
    const vkt::Scene& s = scene(static_cast<int>(state.range(0)));
    const int mode = static_cast<int>(state.range(1));
    if (!InitializeVulkan()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    vkt::Frame source = vkt::gradient(kW, kH);
    vkt::Frame texture = vkt::gradient(1024, 1024);
    vkt::Frame cpu(kW, kH), handed(kW, kH);
    rt::ScopedThreadSuite threads(8);
    double cpuTotal = 0.0, handOffTotal = 0.0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        renderFrame(s, mode, false, source, texture, cpu);
        benchmark::DoNotOptimize(cpu.px.data());
        const double cpuMs = msSince(t0);
        t0 = std::chrono::steady_clock::now();
        renderFrame(s, mode, true, source, texture, handed);
        benchmark::DoNotOptimize(handed.px.data());
        const double handOffMs = msSince(t0);
        state.SetIterationTime(handOffMs / 1000.0);
        cpuTotal += cpuMs;
        handOffTotal += handOffMs;
    }
    if (handed.px == cpu.px) {
        state.SkipWithError("the frame was not handed over (it equals the CPU pass)");
        return;
    }
    report(state, s, mode, cpuTotal, "handoff_ms", handOffTotal);
}

BENCHMARK(BM_HandOffAgainstCpu)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
