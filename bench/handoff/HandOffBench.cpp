// A 1920 x 1080 float RGBA frame of each mode through the projection processor on 8 host threads: with
// GPU use on, so that the bands hand the frame to the Vulkan device, against GPU use off (the CPU pass)
// in the same iteration. Reports both times and their ratio (handoff_ms / cpu_ms; below 1 the hand-off
// is faster). The hand-off takes CPU-type devices here (TRELVIX_VULKAN_ALLOW_CPU_DEVICE=1 is set), so
// that lavapipe can be measured:
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json ./handoff_bench
#include <benchmark/benchmark.h>

#include <chrono>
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

double msSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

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
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpuTotal / n;
    state.counters["handoff_ms"] = handOffTotal / n;
    state.counters["ratio"] = handOffTotal / cpuTotal;
    static const char* const kModes[] = {"wireframe", "unwrap", "rewrap"};
    state.SetLabel(std::string(s.name) + " " + kModes[mode]);
}

BENCHMARK(BM_HandOffAgainstCpu)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
