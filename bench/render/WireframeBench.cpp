// Wireframe frames at 1920 x 1080 float RGBA against copying the same frame once.
// Target: with the host's threads, a wireframe frame of a dense mesh costs at most 3 x that copy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "RenderTestSupport.h"

namespace {

// A host-like multithread suite: a pool of worker threads kept for the whole run, as hosts keep theirs.
class PoolThreadSuite {
public:
    // Spawns workers − 1 threads with indices 1 and up, while the calling thread serves as index
    // 0, so one worker spawns none. It then installs this suite as the global thread suite and
    // keeps the previous one for the destructor. The static callbacks reach only the newest
    // instance, through s_self.
    explicit PoolThreadSuite(unsigned int workers)
    {
        s_self = this;
        s_cpus = workers;
        suite_.multiThread = &multiThread;
        suite_.multiThreadNumCPUs = &numCPUs;
        suite_.multiThreadIndex = &index;
        suite_.multiThreadIsSpawnedThread = &spawned;
        for (unsigned int i = 1; i < workers; ++i)
            threads_.emplace_back([this, i] { work(i); });
        previous_ = OFX::Private::gThreadSuite;
        OFX::Private::gThreadSuite = &suite_;
    }
    // Restores the global suite first. It then sets stop_ under the lock, so that a waiting
    // worker's predicate sees it, and joins every worker.
    ~PoolThreadSuite()
    {
        OFX::Private::gThreadSuite = previous_;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

private:
    void work(unsigned int i)
    {
        unsigned long seen = 0;
        for (;;) {
            OfxThreadFunctionV1* func;
            void* arg;
            unsigned int n;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // A worker takes each published job once, waiting until generation_ differs from
                // the last one it saw. multiThread waits for every worker's count before it
                // returns, so no new generation is published before each worker has taken the
                // previous one.
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_)
                    return;
                seen = generation_;
                func = func_;
                arg = arg_;
                n = n_;
            }
            // Workers with an index of n or more skip the call but still count as finished, since
            // multiThread waits for all threads_.size() workers, not for n.
            if (i < n)
                func(i, n, arg);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++finished_;
            }
            done_.notify_one();
        }
    }
    // Publishes the job under the lock, wakes the workers, runs index 0 on the calling thread and
    // blocks until every worker has reported. With a single worker there are no threads, so
    // finished_ == 0 == threads_.size() holds at once and the call runs purely inline.
    static OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg)
    {
        PoolThreadSuite& s = *s_self;
        {
            std::lock_guard<std::mutex> lock(s.mutex_);
            s.func_ = func;
            s.arg_ = arg;
            s.n_ = n;
            s.finished_ = 0;
            ++s.generation_;
        }
        s.wake_.notify_all();
        func(0, n, arg);
        std::unique_lock<std::mutex> lock(s.mutex_);
        s.done_.wait(lock, [&] { return s.finished_ == s.threads_.size(); });
        return kOfxStatOK;
    }
    // Reports the worker count given to the constructor.
    static OfxStatus numCPUs(unsigned int* n)
    {
        *n = s_cpus;
        return kOfxStatOK;
    }
    static OfxStatus index(unsigned int* i)
    {
        *i = 0;
        return kOfxStatOK;
    }
    static int spawned() { return 0; }

    static inline PoolThreadSuite* s_self = nullptr;
    static inline unsigned int s_cpus = 1;
    OfxMultiThreadSuiteV1 suite_{};
    const OfxMultiThreadSuiteV1* previous_ = nullptr;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    OfxThreadFunctionV1* func_ = nullptr;
    void* arg_ = nullptr;
    unsigned int n_ = 0;
    std::size_t finished_ = 0;
    unsigned long generation_ = 0;
    bool stop_ = false;
};

constexpr int kW = 1920;
constexpr int kH = 1080;

// Seconds one plain copy of the frame takes (best of a few).
double frameCopySeconds()
{
    // Measured once per process as the best of 20 copies of 1920 × 1080 × 4 floats (33,177,600
    // bytes). Taking the minimum damps one-off slow copies.
    static const double seconds = [] {
        std::vector<float> a(static_cast<std::size_t>(kW) * kH * 4, 0.5f), b(a.size());
        double best = 1e9;
        for (int i = 0; i < 20; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
            benchmark::DoNotOptimize(b.data());
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        return best;
    }();
    return seconds;
}

void BM_FrameCopy(benchmark::State& state)
{
    std::vector<float> a(static_cast<std::size_t>(kW) * kH * 4, 0.5f), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(float));
        benchmark::DoNotOptimize(b.data());
    }
}
// Real time, so that the copy is measured on the same wall clock as the wireframe runs it is
// compared with.
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The dense benchmark scene of the fixtures, made here: a displaced grid of 387 x 258 quads over
// x in [-2.4, 2.4], y in [-1.6, 1.6] (199 692 triangles, one vertex per face corner as the loaders
// give it), seen from (0, 0, 5) looking down -z.
SceneMesh denseMesh()
{
    // 387 × 258 = 99,846 quads. Each quad gets its own four corners and two triangles, giving
    // 399,384 vertices and 199,692 triangles, which matches the reserves.
    constexpr int nx = 387, ny = 258;
    auto point = [](int i, int j) {
        const float x = -2.4f + 4.8f * i / nx, y = -1.6f + 3.2f * j / ny;
        return Vec3{x, y, 0.3f * std::sin(x * 3.0f) * std::cos(y * 4.0f)};
    };
    SceneMesh m;
    m.loaded = true;
    m.vertices.reserve(4u * nx * ny);
    m.triangles.reserve(2u * nx * ny);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int base = static_cast<int>(m.vertices.size());
            const int corners[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
            for (const auto& c : corners)
                m.vertices.push_back(SceneVertex{point(c[0], c[1]), Vec2{float(c[0]) / nx, float(c[1]) / ny}, true});
            // Both triangles fan from the quad's first corner: (0, 1, 2) and (0, 2, 3).
            m.triangles.push_back(SceneTriangle{base, base + 1, base + 2});
            m.triangles.push_back(SceneTriangle{base, base + 2, base + 3});
        }
    return m;
}

SceneCamera denseCamera()
{
    SceneCamera c;
    c.position = Vec3{0.0f, 0.0f, 5.0f};
    // Set to the same z as position.
    c.worldMatrix.m[14] = 5.0f;
    // Equals the value that denseGrid in the UV benchmark computes as −2·atan(18/35) in degrees.
    c.fovDegrees = -54.4322243f;
    return c;
}

void runWireframe(benchmark::State& state, const SceneCamera& camera, const SceneMesh& mesh)
{
    OFX::ImageEffect effect(nullptr);
    rt::TestImage<float> src({0, 0, kW, kH}, 4, 0, 0.25f);
    rt::TestImage<float> dst({0, 0, kW, kH}, 4, 0);
    CameraProjectionProcessor<float, 4, 1> p(effect);
    p.setDstImg(&dst.image());
    p.setRenderWindow({0, 0, kW, kH});
    p.srcImage = &src.image();
    p.gpuEnable = false;
    rt::applyCamera(p, camera);
    // The mesh copy is made once, outside the timed loop.
    p.mesh = mesh;
    // Argument 0 installs a single-worker suite and times one band alone; any other value is the
    // worker count.
    const unsigned threads = static_cast<unsigned>(state.range(0));
    PoolThreadSuite suite(threads == 0 ? 1 : threads);
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // kH / 8 = 135 rows, the first of eight equal bands.
        if (threads == 0)
            p.multiThreadProcessImages(OfxRectI{0, 0, kW, kH / 8});  // one band of eight, alone
        else
            p.process();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
    state.counters["copy_ms"] = frameCopySeconds() * 1e3;
    // Mean frame seconds divided by the best copy seconds. For example, 9 ms per frame against a 3
    // ms copy gives 3, which is the target's limit.
    state.counters["x_copy"] = seconds / static_cast<double>(state.iterations()) / frameCopySeconds();
}

// x_copy: the frame's time divided by the time of one frame copy (lower is better; target <= 3).
// The argument is the number of host CPUs; 0 times one band of eight on its own.
void BM_WireframeSceneFull(benchmark::State& state)
{
    // Read again on each run of each argument, outside the timed loop.
    const rt::ExpectedScene scene =
        rt::readExpectedScene("abc_scene_full.camera.f0.txt", "abc_scene_full.mesh.f0.txt");
    runWireframe(state, scene.camera, scene.mesh);
}
// Real time, because the default CPU time counts only the main thread and would miss the work done
// by the worker threads.
BENCHMARK(BM_WireframeSceneFull)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WireframeDense(benchmark::State& state)
{
    // Built once and shared by all four arguments.
    static const SceneMesh mesh = denseMesh();
    runWireframe(state, denseCamera(), mesh);
}
BENCHMARK(BM_WireframeDense)->Arg(0)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
