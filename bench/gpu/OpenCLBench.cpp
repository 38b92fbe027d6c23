// Each mode at 1920 x 1080 through the test host: on its OpenCL queue (PoCL: the kernels run on the
// CPU) and on the CPU pass (gpuEnable on, no GPU path: the host's bands), the same frame in the same
// run. Reported: cpu_ms, opencl_ms and ratio = opencl / cpu (target: at most 3 on PoCL). Both times
// are whole render actions, scene file reading included, and the OpenCL time runs to the end of the
// host's clFinish; it leaves out the test host's own uploads of the images into buffers and the
// read-back (host_transfer_ms), which a host that keeps its frames on the device does not pay.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "OfxTestHost.h"
#include "ofxImageEffect.h"

using namespace ofxtest;

namespace {

constexpr int W = 1920, H = 1080;

std::shared_ptr<ImageBuffer> makeImage(int w, int h)
{
    auto img = std::make_shared<ImageBuffer>(OfxRectI{0, 0, w, h}, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            img->set(x, y, 0, 0.5f + 0.4f * std::sin(x * 0.01f));
            img->set(x, y, 1, 0.5f + 0.4f * std::cos(y * 0.013f));
            img->set(x, y, 2, float(x + y) / float(w + h));
            img->set(x, y, 3, 1.0f);
        }
    return img;
}

struct Rig {
    std::unique_ptr<Host> host;
    std::unique_ptr<Effect> inst;
    std::string error;

    static Rig& get()
    {
        static Rig rig;
        return rig;
    }
    Rig()
    {
        HostOptions opts;
        opts.openCL = true;
        opts.threads = std::max(1u, std::thread::hardware_concurrency());
        host = std::make_unique<Host>(opts);
        if (!host->openCL()) {
            error = "no OpenCL: " + host->openCLError();
            return;
        }
        if (!host->loadBinary(TRELVIX_BUNDLE_BINARY, &error))
            return;
        Plugin* p = host->findPlugin("com.trelvix.ofx");
        if (!p || p->describe() != kOfxStatOK || p->describeInContext(kOfxImageEffectContextGeneral) != kOfxStatOK) {
            error = "cannot describe the effect";
            return;
        }
        inst = p->createInstance(kOfxImageEffectContextGeneral);
        if (!inst) {
            error = "cannot create an instance";
            return;
        }
        inst->setImage("Source", makeImage(W, H));
        inst->setImage("UVTexture", makeImage(1024, 1024));
        inst->setImage("Output", makeImage(W, H));
    }
};

const char* kScenes[] = {"scene_full.ogawa.abc", "bench_dense.ogawa.abc"};

std::string scenePath(int i)
{
    return i == 0 ? std::string(TRELVIX_EFFECT_DATA) + "/" + kScenes[0]
                  : std::string(TRELVIX_FIXTURES) + "/abc/" + kScenes[1];
}

double renderMs(Effect& inst, bool openCL, void* queue, double* transferMs = nullptr)
{
    Rig& rig = Rig::get();
    const double transfer0 = rig.host->openCL()->transferMs();
    RenderRequest req;
    req.openCLEnabled = openCL;
    req.openCLQueue = openCL ? queue : nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    const OfxStatus st = inst.render(req);
    const auto t1 = std::chrono::steady_clock::now();
    const double transfer = rig.host->openCL()->transferMs() - transfer0;
    if (transferMs)
        *transferMs += transfer;
    return st == kOfxStatOK ? std::chrono::duration<double, std::milli>(t1 - t0).count() - transfer : -1.0;
}

void BM_Mode(benchmark::State& state)
{
    Rig& rig = Rig::get();
    if (!rig.inst) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    const int mode = static_cast<int>(state.range(0));
    const std::string scene = scenePath(static_cast<int>(state.range(1)));
    if (!std::ifstream(scene).good()) {
        state.SkipWithError(("missing " + scene).c_str());
        return;
    }
    rig.inst->param("alembicFile").setString(scene);
    rig.inst->param("uvMode").setValue(mode);
    void* queue = rig.host->openCL()->queue();
    // Warm-up: the program build and the first loads.
    if (renderMs(*rig.inst, true, queue) < 0 || renderMs(*rig.inst, false, nullptr) < 0) {
        state.SkipWithError("a render failed");
        return;
    }
    double cpu = 0, gpu = 0, transfer = 0;
    for (auto _ : state) {
        const double c = renderMs(*rig.inst, false, nullptr);
        const double g = renderMs(*rig.inst, true, queue, &transfer);
        cpu += c;
        gpu += g;
        state.SetIterationTime(g / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpu / n;
    state.counters["opencl_ms"] = gpu / n;
    state.counters["ratio"] = gpu / cpu;
    state.counters["host_transfer_ms"] = transfer / n;
    state.SetLabel(std::string(mode == 0 ? "wireframe" : mode == 1 ? "unwrap" : "rewrap") + " " +
                   kScenes[state.range(1)]);
}

}  // namespace

BENCHMARK(BM_Mode)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

BENCHMARK_MAIN();
