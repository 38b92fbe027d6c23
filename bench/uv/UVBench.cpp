// UV unwrap and UV rewrap through the projection processor, band by band on 8 host threads, each
// against a plain resample of the same frame on the same threads in the same run:
//   unwrap vs a 16-tap bicubic resample (target: at most 1.5 x),
//   rewrap vs a bilinear resample (target: at most 3 x at 1920 x 1080),
// with the peak of extra heap memory during the render, in MB and in whole-frame buffer sets
// (W x H x (4 + N x component size)); the rewrap's target is at most (host threads + 2) sets.
// The peak includes the first, cold render of each case (scratch pool empty); pool_MB is what the
// scratch pool holds between renders.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "CameraProjectionProcessor.h"
#include "RenderTestSupport.h"
#include "ThreadPool.h"
#include "uv/UVScratchPool.h"
#include "ofxMultiThread.h"
#include "ofxsImageEffect.h"

// ---------------------------------------------------------------- heap accounting
// The replacement operators below keep a size header in front of each block; GCC cannot see that
// the pointer freed is the one malloc returned.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long long> g_heapNow{0};
std::atomic<long long> g_heapPeak{0};

void noteAlloc(std::size_t n)
{
    const long long now = g_heapNow.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
    long long peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
}
}  // namespace

void* operator new(std::size_t n)
{
    void* p = std::malloc(n + 16);
    if (p == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    noteAlloc(n);
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept
{
    if (p == nullptr)
        return;
    char* base = static_cast<char*>(p) - 16;
    g_heapNow.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(base)));
    std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new(std::size_t n, std::align_val_t a)
{
    const std::size_t al = static_cast<std::size_t>(a);
    void* p = std::aligned_alloc(al, (n + al + al - 1) / al * al);
    if (p == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    noteAlloc(n);
    return static_cast<char*>(p) + al;
}
void operator delete(void* p, std::align_val_t a) noexcept
{
    if (p == nullptr)
        return;
    char* base = static_cast<char*>(p) - static_cast<std::size_t>(a);
    g_heapNow.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(base)));
    std::free(base);
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr unsigned kHostThreads = 8;

// ---------------------------------------------------------------- scenes
struct Scene {
    SceneCamera camera;
    SceneMesh mesh;
};

Scene sceneFull()
{
    const rt::ExpectedScene s = rt::readExpectedScene("abc_scene_full.camera.f0.txt", "abc_scene_full.mesh.f0.txt");
    return Scene{s.camera, s.mesh};
}

// The dense grid of the benchmark archives: 387 x 258 quads over [-2.4, 2.4] x [-1.6, 1.6] with a
// smooth height, seen from (0, 0, 5); one vertex per face corner, UVs covering [0, 1]^2.
Scene denseGrid()
{
    Scene s;
    s.camera.position = Vec3{0.0f, 0.0f, 5.0f};
    s.camera.worldMatrix.m[14] = 5.0f;
    s.camera.fovDegrees = -2.0f * std::atan(18.0f / 35.0f) * 180.0f / 3.1415927f;
    const int nx = 387, ny = 258;
    auto point = [&](int i, int j) {
        SceneVertex v;
        const float x = -2.4f + 4.8f * i / nx, y = -1.6f + 3.2f * j / ny;
        v.position = Vec3{x, y, 0.3f * std::sin(2.1f * x) * std::cos(1.7f * y)};
        v.uv = Vec2{static_cast<float>(i) / nx, static_cast<float>(j) / ny};
        v.hasUV = true;
        return v;
    };
    s.mesh.vertices.reserve(static_cast<size_t>(nx) * ny * 4);
    s.mesh.triangles.reserve(static_cast<size_t>(nx) * ny * 2);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int32_t b = static_cast<int32_t>(s.mesh.vertices.size());
            s.mesh.vertices.push_back(point(i, j));
            s.mesh.vertices.push_back(point(i + 1, j));
            s.mesh.vertices.push_back(point(i + 1, j + 1));
            s.mesh.vertices.push_back(point(i, j + 1));
            s.mesh.triangles.push_back(SceneTriangle{b, b + 1, b + 2});
            s.mesh.triangles.push_back(SceneTriangle{b, b + 2, b + 3});
        }
    s.mesh.loaded = true;
    return s;
}

const Scene& sceneFor(int which)
{
    static const Scene full = sceneFull();
    static const Scene dense = denseGrid();
    return which == 0 ? full : dense;
}

// ---------------------------------------------------------------- baselines
// One persistent pool of host threads, as a host keeps: the UV passes get it through the
// multithread suite, the resamples run their bands on it directly.
ofxtest::ThreadPool& hostPool()
{
    static ofxtest::ThreadPool pool(kHostThreads);
    return pool;
}

OfxStatus poolMultiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg)
{
    return hostPool().run(func, n, arg);
}
OfxStatus poolNumCPUs(unsigned int* n)
{
    *n = kHostThreads;
    return kOfxStatOK;
}
OfxStatus poolIndex(unsigned int* i)
{
    *i = ofxtest::ThreadPool::currentIndex();
    return kOfxStatOK;
}
int poolSpawned()
{
    return ofxtest::ThreadPool::onPoolThread() ? 1 : 0;
}

struct PoolSuite {
    OfxMultiThreadSuiteV1 suite{};
    const OfxMultiThreadSuiteV1* previous = nullptr;
    PoolSuite()
    {
        suite.multiThread = &poolMultiThread;
        suite.multiThreadNumCPUs = &poolNumCPUs;
        suite.multiThreadIndex = &poolIndex;
        suite.multiThreadIsSpawnedThread = &poolSpawned;
        previous = OFX::Private::gThreadSuite;
        OFX::Private::gThreadSuite = &suite;
    }
    ~PoolSuite() { OFX::Private::gThreadSuite = previous; }
};

// Rows of the frame cut as the host cuts them, the bands on the host's pool.
template <class Fn>
void runBands(int H, Fn fn)
{
    struct Call {
        int H;
        Fn* fn;
    } call{H, &fn};
    hostPool().run(
        [](unsigned int i, unsigned int n, void* arg) {
            Call& c = *static_cast<Call*>(arg);
            const int step = (c.H + static_cast<int>(n) - 1) / static_cast<int>(n);
            const int y1 = static_cast<int>(i) * step, y2 = std::min(c.H, y1 + step);
            if (y2 > y1)
                (*c.fn)(y1, y2);
        },
        kHostThreads, &call);
}

// A plain 16-tap bicubic resample of the whole frame, slightly scaled so no sample is on a texel.
template <class T, int N, int Max>
void bicubicResample(const rt::TestImage<T>& src, rt::TestImage<T>& dst)
{
    const int W = dst.width(), H = dst.height(), sw = src.width(), sh = src.height();
    const float scale = 0.987f;
    runBands(H, [&](int y1, int y2) {
        for (int y = y1; y < y2; ++y) {
            const float fy = (static_cast<float>(y) + 0.5f) * scale - 0.5f;
            const int iy = static_cast<int>(std::floor(fy));
            float wy[4];
            int rows[4];
            for (int k = 0; k < 4; ++k) {
                wy[k] = cubicWeight(static_cast<float>(k - 1) - (fy - iy));
                rows[k] = std::min(std::max(iy - 1 + k, 0), sh - 1);
            }
            T* out = dst.pixel(0, y);
            for (int x = 0; x < W; ++x) {
                const float fx = (static_cast<float>(x) + 0.5f) * scale - 0.5f;
                const int ix = static_cast<int>(std::floor(fx));
                float wx[4];
                int cols[4];
                for (int k = 0; k < 4; ++k) {
                    wx[k] = cubicWeight(static_cast<float>(k - 1) - (fx - ix));
                    cols[k] = std::min(std::max(ix - 1 + k, 0), sw - 1);
                }
                float acc[N] = {};
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) {
                        const T* p = src.pixel(cols[i], rows[j]);
                        const float w = wy[j] * wx[i];
                        for (int c = 0; c < N; ++c)
                            acc[c] += static_cast<float>(p[c]) * w;
                    }
                for (int c = 0; c < N; ++c)
                    out[x * N + c] = static_cast<T>(std::min(std::max(acc[c], 0.0f), static_cast<float>(Max)));
            }
        }
    });
}

template <class T, int N>
void bilinearResample(const rt::TestImage<T>& src, rt::TestImage<T>& dst)
{
    const int W = dst.width(), H = dst.height(), sw = src.width(), sh = src.height();
    const float scale = 0.987f;
    runBands(H, [&](int y1, int y2) {
        for (int y = y1; y < y2; ++y) {
            const float fy = (static_cast<float>(y) + 0.5f) * scale - 0.5f;
            const int j0 = std::max(static_cast<int>(std::floor(fy)), 0), j1 = std::min(j0 + 1, sh - 1);
            const float ty = fy - std::floor(fy);
            T* out = dst.pixel(0, y);
            for (int x = 0; x < W; ++x) {
                const float fx = (static_cast<float>(x) + 0.5f) * scale - 0.5f;
                const int i0 = std::max(static_cast<int>(std::floor(fx)), 0), i1 = std::min(i0 + 1, sw - 1);
                const float tx = fx - std::floor(fx);
                const T* a = src.pixel(i0, j0);
                const T* b = src.pixel(i1, j0);
                const T* c = src.pixel(i0, j1);
                const T* d = src.pixel(i1, j1);
                for (int k = 0; k < N; ++k)
                    out[x * N + k] = static_cast<T>(a[k] * (1 - tx) * (1 - ty) + b[k] * tx * (1 - ty) +
                                                    c[k] * (1 - tx) * ty + d[k] * tx * ty);
            }
        }
    });
}

// ---------------------------------------------------------------- the runs
template <class T, int N, int Max>
void fillPicture(rt::TestImage<T>& img)
{
    for (int y = img.bounds().y1; y < img.bounds().y2; ++y)
        for (int x = img.bounds().x1; x < img.bounds().x2; ++x)
            for (int c = 0; c < N; ++c)
                img.pixel(x, y)[c] = static_cast<T>(
                    (0.5f + 0.45f * std::sin(0.013f * x + 0.7f * c) * std::cos(0.011f * y)) * Max);
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// mode 1 or 2; which 0 scene_full, 1 dense grid; texture: rewrap with a UVTexture image.
template <class T, int N, int Max>
void runUV(benchmark::State& state, int mode, int W, int H, int which, bool texture)
{
    const Scene& scene = sceneFor(which);
    OFX::ImageEffect effect(nullptr);
    rt::TestImage<T> src(OfxRectI{0, 0, W, H}, N, 0);
    rt::TestImage<T> dst(OfxRectI{0, 0, W, H}, N, 0);
    rt::TestImage<T> base(OfxRectI{0, 0, W, H}, N, 0);
    rt::TestImage<T> tex(OfxRectI{0, 0, 2048, 2048}, N, 0);
    fillPicture<T, N, Max>(src);
    if (texture)
        fillPicture<T, N, Max>(tex);
    PoolSuite threads;
    // Each case starts with an empty scratch pool, so its cold render shows the full peak; the
    // timed renders after it reuse the blocks that render returned.
    UVScratchPool::instance().purge();

    double uvTime = 0.0, baseTime = 0.0;
    long long peakExtra = 0;
    bool warm = false;
    for (auto _ : state) {
      for (int pass = warm ? 1 : 0; pass < 2; ++pass) {  // one untimed warm-up render first
        CameraProjectionProcessor<T, N, Max> proc(effect);
        proc.srcImage = &src.image();
        proc.setDstImg(&dst.image());
        proc.setRenderWindow(OfxRectI{0, 0, W, H});
        proc.uvMode = mode;
        proc.gpuEnable = false;
        if (texture)
            proc.uvTextureImage = &tex.image();
        rt::applyCamera(proc, scene.camera);
        proc.mesh = scene.mesh;  // the processor's own copy, made before the clock starts

        const long long before = g_heapNow.load();
        g_heapPeak.store(before);
        const auto t0 = std::chrono::steady_clock::now();
        proc.process();
        const auto t1 = std::chrono::steady_clock::now();
        peakExtra = std::max(peakExtra, g_heapPeak.load() - before);
        if (mode == 1)
            bicubicResample<T, N, Max>(src, base);
        else
            bilinearResample<T, N>(src, base);
        const auto t2 = std::chrono::steady_clock::now();
        warm = true;
        if (pass == 0)
            continue;
        uvTime += seconds(t1 - t0);
        baseTime += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
        benchmark::DoNotOptimize(dst.raw().data());
        benchmark::DoNotOptimize(base.raw().data());
      }
    }
    if (std::getenv("UV_BENCH_HASH") != nullptr) {
        // The last picture's bytes, so that runs before and after a change can be compared.
        unsigned long long h = 1469598103934665603ull;
        const auto* bytes = reinterpret_cast<const unsigned char*>(dst.raw().data());
        for (std::size_t i = 0, e = dst.raw().size() * sizeof(T); i < e; ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
        std::fprintf(stderr, "mode %d %dx%d scene %d texture %d N %d size %zu: %016llx\n", mode, W, H, which,
                     texture ? 1 : 0, N, sizeof(T), h);
    }
    const double n = static_cast<double>(state.iterations());
    const double set = static_cast<double>(W) * H * (4.0 + N * sizeof(T));
    state.counters["ms_frame"] = 1e3 * uvTime / n;
    state.counters["ms_resample"] = 1e3 * baseTime / n;
    state.counters["ratio"] = uvTime / baseTime;
    state.counters["peak_MB"] = static_cast<double>(peakExtra) / (1024.0 * 1024.0);
    state.counters["peak_sets"] = static_cast<double>(peakExtra) / set;
    state.counters["pool_MB"] = static_cast<double>(UVScratchPool::instance().heldBytes()) / (1024.0 * 1024.0);
}

void tune(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
}

void registerAll()
{
    const char* sceneName[] = {"scene_full", "dense"};
    for (int which : {0, 1}) {
        const std::string sn = sceneName[which];
        tune(benchmark::RegisterBenchmark(("unwrap/float_rgba/1920x1080/" + sn).c_str(), [which](benchmark::State& s) {
            runUV<float, 4, 1>(s, 1, 1920, 1080, which, false);
        }));
        tune(benchmark::RegisterBenchmark(("unwrap/8bit_rgba/1920x1080/" + sn).c_str(), [which](benchmark::State& s) {
            runUV<unsigned char, 4, 255>(s, 1, 1920, 1080, which, false);
        }));
        for (bool tex : {false, true})
            for (int size : {1080, 2160}) {
                const int W = size == 1080 ? 1920 : 3840;
                const std::string name = "rewrap/float_rgba/" + std::to_string(W) + "x" + std::to_string(size) + "/" +
                                         sn + (tex ? "/uvtexture" : "/baked");
                tune(benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
                    runUV<float, 4, 1>(s, 2, W, size, which, tex);
                }));
            }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
