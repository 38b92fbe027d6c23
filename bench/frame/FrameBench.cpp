// The whole render action as a host sees it, frame after frame, against the sum of its parts in the
// same run.
//
// Frames: the built bundle in the test host (8 host threads), a 1920 x 1080 float RGBA source and
// output handed over as a host hands them, the scene read from disk by the render set-up on every
// frame; the animated dense archive steps through its 24 samples, the dense FBX file (no animation)
// renders the same scene each frame. Reported: the median frame time (the first frame left out),
// the process's resident memory after the first, the tenth and the last frame, and the minor page
// faults a frame takes (frames 10 to the last).
//
// Parts, in the same process on the same host threads: the scene loaders (mesh and camera, as the
// render set-up calls them) into a mesh whose lists are already grown, and the CPU pass alone (the processor's process()) on a mesh
// already loaded, rendered twice and the second timed. parts_ms is the sum of the two medians;
// x_parts = frame median / parts (target: at most 1.25).
//
// FRAME_BENCH_FRAMES sets the number of frames (default 200); FRAME_BENCH_HASH=1 prints a hash of
// every frame's pixels per case, so that runs before and after a change can be compared (and, with
// FRAME_BENCH_AGAINST below, how many pixels of the frames differ from the other build's);
// FRAME_BENCH_BUNDLE names another build of the plug-in to render the frames with (the parts stay
// this build's).
//
// Busy neighbour (frame_busy/...): the same frames on 8 host threads, first on a quiet machine, then
// while one extra thread of the bench spins on a core of its own for the whole run (as a host's
// UI, playback and other nodes keep a core busy), and on 1 host thread. Reported per case: the
// median quiet and busy frame (busy_x = busy / quiet, target at most 1.25) and the 1-thread frame
// (x8_vs_1 = 8-thread quiet / 1-thread, target for the UV passes at most 0.25), with the machine's
// one-minute load average before and after. FRAME_BENCH_AGAINST names a second build of the
// plug-in, whose frames alternate with this one's, frame by frame, in the same run (its figures
// carry the prefix ref_); FRAME_BENCH_BUSY_FRAMES sets the number of frames of the quiet and the
// busy phase (default 48; the 1-thread phase renders half as many).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CameraProjectionProcessor.h"
#include "OfxTestHost.h"
#include "SceneLoaders.h"
#include "uv/UVScratchPool.h"
#include "ofxMultiThread.h"
#include "ofxsImageEffect.h"

// The bench links the support layer for the parts' processor; it lists no plug-ins of its own.
void OFX::Plugin::getPluginIDs(PluginFactoryArray&) {}

namespace {

constexpr unsigned kHostThreads = 8;
constexpr int kWidth = 1920, kHeight = 1080;

struct SceneCase {
    const char* name;
    const char* file;  // under the shared fixtures
    int samples;       // distinct scene times stepped through
};

const SceneCase kScenes[] = {
    {"abc_anim", "abc/bench_dense_anim.ogawa.abc", 24},
    {"fbx", "fbx/bench_dense.fbx", 1},
};
// The cases' modes: the three of uvMode, and the rewrap of a connected 2048 x 2048 UV texture (the plain
// rewrap bakes the source).
const char* const kModes[] = {"wireframe", "unwrap", "rewrap", "rewrap_texture"};
constexpr int kModeCount = 4;
constexpr int kTextureSize = 2048;
int uvModeOf(int mode) { return mode < 2 ? mode : 2; }

std::string fixture(const char* relative)
{
    return (std::filesystem::path(TRELVIX_FIXTURES) / relative).string();
}

int frameCount()
{
    const char* s = std::getenv("FRAME_BENCH_FRAMES");
    const int n = s ? std::atoi(s) : 200;
    return std::max(n, 12);
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double residentMB()
{
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

long minorFaults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

void fillSource(ofxtest::ImageBuffer& img)
{
    float* p = static_cast<float*>(img.data());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x, p += 4)
            for (int c = 0; c < 4; ++c)
                p[c] = 0.5f + 0.45f * std::sin(0.013f * x + 0.7f * c) * std::cos(0.011f * y);
}

unsigned long long hashBytes(const void* data, std::size_t n, unsigned long long h)
{
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

// The scene time of frame i: the render time steps through the file's samples (frame offset 0).
double renderTime(const SceneCase& s, int i) { return static_cast<double>(i % s.samples); }

// One instance of the effect from a bundle, in a test host of its own, with a 1920 x 1080 float RGBA
// source and output, set to a scene file and a mode.
struct FrameRig {
    std::unique_ptr<ofxtest::Host> host;
    std::unique_ptr<ofxtest::Effect> effect;
    std::shared_ptr<ofxtest::ImageBuffer> source, output, texture;
    std::string error;

    FrameRig() = default;
    FrameRig(const FrameRig&) = delete;
    FrameRig& operator=(const FrameRig&) = delete;
    ~FrameRig()
    {
        if (effect) {
            effect->purgeCaches();
            effect->destroy();
        }
    }

    bool open(const char* bundle, unsigned threads, const std::string& scenePath, int mode)
    {
        ofxtest::HostOptions opts;
        opts.threads = threads;
        host = std::make_unique<ofxtest::Host>(opts);
        if (!host->loadBinary(bundle, &error)) {
            error = "bundle: " + error;
            return false;
        }
        ofxtest::Plugin* plugin = host->findPlugin("com.trelvix.ofx");
        if (plugin == nullptr || plugin->describe() != kOfxStatOK) {
            error = "the bundle does not describe com.trelvix.ofx";
            return false;
        }
        effect = plugin->createInstance(kOfxImageEffectContextFilter);
        if (!effect) {
            error = "instance creation failed";
            return false;
        }
        const OfxRectI bounds{0, 0, kWidth, kHeight};
        source = std::make_shared<ofxtest::ImageBuffer>(bounds, kOfxBitDepthFloat, kOfxImageComponentRGBA);
        output = std::make_shared<ofxtest::ImageBuffer>(bounds, kOfxBitDepthFloat, kOfxImageComponentRGBA);
        fillSource(*source);
        output->fill({0, 0, 0, 0});
        effect->setImage("Source", source);
        effect->setImage("Output", output);
        if (mode == 3) {
            texture = std::make_shared<ofxtest::ImageBuffer>(OfxRectI{0, 0, kTextureSize, kTextureSize},
                                                             kOfxBitDepthFloat, kOfxImageComponentRGBA);
            fillSource(*texture);
            effect->setImage("UVTexture", texture);
        }
        effect->param("alembicFile").setString(scenePath);
        effect->param("uvMode").setValue(uvModeOf(mode));
        effect->param("gpuEnable").setValue(0);
        effect->param("frameOffset").setValue(0);
        return true;
    }

    // Renders frame i of the scene and answers its time in seconds, or -1 when the render failed.
    double render(const SceneCase& scene, int i)
    {
        ofxtest::RenderRequest req;
        req.time = renderTime(scene, i);
        req.window = OfxRectI{0, 0, kWidth, kHeight};
        const auto t0 = std::chrono::steady_clock::now();
        const OfxStatus st = effect->render(req);
        const auto t1 = std::chrono::steady_clock::now();
        if (st != kOfxStatOK) {
            error = "render failed: " + std::to_string(st);
            return -1.0;
        }
        return seconds(t1 - t0);
    }

    unsigned long long hashOutput(unsigned long long h) const
    {
        return hashBytes(output->data(), static_cast<std::size_t>(kWidth) * kHeight * 16, h);
    }

    // The pixels whose four floats differ from those of another rig's output (in `far`, those with a
    // component that differs by more than 0.02).
    long differingPixels(const FrameRig& other, long& far) const
    {
        const float* a = static_cast<const float*>(output->data());
        const float* b = static_cast<const float*>(other.output->data());
        long n = 0;
        for (std::size_t p = 0; p < static_cast<std::size_t>(kWidth) * kHeight; ++p) {
            if (std::memcmp(a + 4 * p, b + 4 * p, 16) == 0)
                continue;
            ++n;
            bool beyond = false;
            for (int c = 0; c < 4; ++c)
                beyond = beyond || !(std::fabs(a[4 * p + c] - b[4 * p + c]) <= 0.02f);
            far += beyond;
        }
        return n;
    }
};

void runCase(benchmark::State& state, const SceneCase& scene, int mode)
{
    const std::string path = fixture(scene.file);
    if (!std::filesystem::exists(path)) {
        state.SkipWithError(("fixture not found: " + path).c_str());
        return;
    }
    const int frames = frameCount();

    const char* bundle = std::getenv("FRAME_BENCH_BUNDLE");
    FrameRig rig;
    if (!rig.open(bundle && *bundle ? bundle : TRELVIX_BUNDLE_BINARY, kHostThreads, path, mode)) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    ofxtest::Host& host = *rig.host;
    const std::shared_ptr<ofxtest::ImageBuffer>& source = rig.source;
    const OfxRectI bounds{0, 0, kWidth, kHeight};

    std::vector<double> frameTimes;
    double rssFirst = 0, rssTenth = 0, rssLast = 0;
    long faultsFrom = 0;
    unsigned long long hash = 1469598103934665603ull;
    for (auto _ : state) {
        frameTimes.clear();
        for (int i = 0; i < frames; ++i) {
            const double t = rig.render(scene, i);
            if (t < 0) {
                state.SkipWithError(rig.error.c_str());
                return;
            }
            if (i > 0)
                frameTimes.push_back(t);
            hash = rig.hashOutput(hash);
            if (i == 0)
                rssFirst = residentMB();
            if (i == 9) {
                rssTenth = residentMB();
                faultsFrom = minorFaults();
            }
        }
        rssLast = residentMB();
        state.SetIterationTime(median(frameTimes));
    }
    const double faultsPerFrame = static_cast<double>(minorFaults() - faultsFrom) / (frames - 10);

    // ---- the parts, on the same host threads
    const auto* threads = static_cast<const OfxMultiThreadSuiteV1*>(host.fetchSuite(kOfxMultiThreadSuite, 1));
    const OfxMultiThreadSuiteV1* previousSuite = OFX::Private::gThreadSuite;
    OFX::Private::gThreadSuite = threads;
    const bool fbx = isFbxScenePath(path);
    const int partFrames = std::min(scene.samples * 2, frames);
    std::vector<double> loadTimes, passTimes;
    SceneMesh mesh;
    OFX::ImageEffect ownerless(nullptr);
    std::vector<float> dstPixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    OFX::Image src(source->data(), bounds, kWidth * 16, OFX::eBitDepthFloat, OFX::ePixelComponentRGBA);
    OFX::Image dst(dstPixels.data(), bounds, kWidth * 16, OFX::eBitDepthFloat, OFX::ePixelComponentRGBA);
    CameraProjectionProcessor<float, 4, 1> proc(ownerless);
    OFX::Image texture(rig.texture ? rig.texture->data() : nullptr, OfxRectI{0, 0, kTextureSize, kTextureSize},
                       kTextureSize * 16, OFX::eBitDepthFloat, OFX::ePixelComponentRGBA);
    long partFaults = 0;
    for (int i = 0; i < partFrames; ++i) {
        const double sceneTime = renderTime(scene, i) / 24.0;
        SceneCamera camera;
        bool found = false;
        const auto t0 = std::chrono::steady_clock::now();
        if (fbx) {
            found = loadFbxMeshAndCamera(path, mesh, camera, sceneTime, 0);
        } else {
            loadAlembicMesh(path, mesh, sceneTime, 0);
            found = loadAlembicCamera(path, camera, sceneTime);
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (i >= scene.samples)  // the first round grows the lists
            loadTimes.push_back(seconds(t1 - t0));

        proc.srcImage = &src;
        proc.setDstImg(&dst);
        proc.setRenderWindow(bounds);
        proc.uvMode = uvModeOf(mode);
        proc.uvTextureImage = rig.texture ? &texture : nullptr;
        proc.gpuEnable = false;
        proc.fovDegrees = 45.0f;
        proc.cameraPosition = Vec3{0.0f, 0.0f, -1000.0f};
        if (found)
            proc.useSceneCamera(camera);
        proc.mesh.vertices.assign(mesh.vertices.begin(), mesh.vertices.end());
        proc.mesh.triangles.assign(mesh.triangles.begin(), mesh.triangles.end());
        proc.mesh.loaded = mesh.loaded;
        proc.process();  // warms the pass's buffers
        const long f0 = minorFaults();
        const auto t2 = std::chrono::steady_clock::now();
        proc.process();
        const auto t3 = std::chrono::steady_clock::now();
        partFaults += minorFaults() - f0;
        passTimes.push_back(seconds(t3 - t2));
    }
    OFX::Private::gThreadSuite = previousSuite;
    UVScratchPool::instance().purge();

    const double frameMs = 1e3 * median(frameTimes);
    const double loadMs = 1e3 * median(loadTimes);
    const double passMs = 1e3 * median(passTimes);
    std::sort(frameTimes.begin(), frameTimes.end());
    state.counters["frame_ms"] = frameMs;
    state.counters["frame_p10_ms"] = 1e3 * frameTimes[frameTimes.size() / 10];
    state.counters["frame_p90_ms"] = 1e3 * frameTimes[frameTimes.size() * 9 / 10];
    state.counters["load_ms"] = loadMs;
    state.counters["pass_ms"] = passMs;
    state.counters["parts_ms"] = loadMs + passMs;
    state.counters["x_parts"] = frameMs / (loadMs + passMs);
    state.counters["rss_first_MB"] = rssFirst;
    state.counters["rss_10_MB"] = rssTenth;
    state.counters["rss_last_MB"] = rssLast;
    state.counters["faults_frame"] = faultsPerFrame;
    state.counters["faults_pass"] = static_cast<double>(partFaults) / partFrames;
    if (std::getenv("FRAME_BENCH_HASH") != nullptr)
        std::fprintf(stderr, "frame hash %s %s %d frames: %016llx\n", scene.name, kModes[mode], frames, hash);
}


// The one-minute load average of the machine.
double loadAverage()
{
    double load = -1.0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1.0;
        std::fclose(f);
    }
    return load;
}

// A thread of the bench that keeps one core busy while it lives: it spins on the last core of the
// machine (pinned there when the system lets it).
class BusyNeighbour {
public:
    BusyNeighbour()
        : thread_([this] {
              volatile unsigned long long n = 0;
              while (!stop_.load(std::memory_order_relaxed))
                  n = n + 1;
          })
    {
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(static_cast<int>(std::max(cores, 1L) - 1), &set);
        pthread_setaffinity_np(thread_.native_handle(), sizeof set, &set);
    }
    BusyNeighbour(const BusyNeighbour&) = delete;
    BusyNeighbour& operator=(const BusyNeighbour&) = delete;
    ~BusyNeighbour()
    {
        stop_.store(true, std::memory_order_relaxed);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int busyFrameCount()
{
    const char* s = std::getenv("FRAME_BENCH_BUSY_FRAMES");
    const int n = s ? std::atoi(s) : 48;
    return std::max(n, 4);
}

// The frames of one case on every bundle, alternating frame by frame; the median frame time of each
// bundle (the first frame of each left out), or false when a render failed.
bool alternateFrames(const SceneCase& scene, std::vector<std::unique_ptr<FrameRig>>& rigs, int frames,
                     std::vector<double>& medians, std::string& error, const char* phase)
{
    const bool hashing = std::getenv("FRAME_BENCH_HASH") != nullptr;
    std::vector<std::vector<double>> times(rigs.size());
    std::vector<unsigned long long> hashes(rigs.size(), 1469598103934665603ull);
    long differing = 0, differingMost = 0, differingFar = 0;  // against the other build's frames
    for (int i = 0; i < frames; ++i) {
        for (std::size_t b = 0; b < rigs.size(); ++b) {
            const double t = rigs[b]->render(scene, i);
            if (t < 0) {
                error = rigs[b]->error;
                return false;
            }
            if (i > 0)
                times[b].push_back(t);
            if (hashing)
                hashes[b] = rigs[b]->hashOutput(hashes[b]);
        }
        if (hashing && rigs.size() > 1) {
            const long n = rigs[0]->differingPixels(*rigs[1], differingFar);
            differing += n;
            differingMost = std::max(differingMost, n);
        }
    }
    if (hashing && rigs.size() > 1)
        std::fprintf(stderr,
                     "frame diff %s %s %d frames: %ld pixels differ from the other build's (%ld by more than 0.02), "
                     "at most %ld in a frame\n",
                     scene.name, phase, frames, differing, differingFar, differingMost);
    medians.clear();
    for (std::size_t b = 0; b < rigs.size(); ++b) {
        medians.push_back(median(times[b]));
        if (hashing)
            std::fprintf(stderr, "frame hash %s %s %s %d frames: %016llx\n", scene.name, phase,
                         b == 0 ? "this" : "ref", frames, hashes[b]);
    }
    return true;
}

void runBusyCase(benchmark::State& state, const SceneCase& scene, int mode)
{
    const std::string path = fixture(scene.file);
    if (!std::filesystem::exists(path)) {
        state.SkipWithError(("fixture not found: " + path).c_str());
        return;
    }
    const char* bundle = std::getenv("FRAME_BENCH_BUNDLE");
    std::vector<const char*> bundles{bundle && *bundle ? bundle : TRELVIX_BUNDLE_BINARY};
    if (const char* against = std::getenv("FRAME_BENCH_AGAINST"); against && *against)
        bundles.push_back(against);
    const int frames = busyFrameCount();
    // Rigs of every bundle on the given number of host threads, all open at once.
    auto openRigs = [&](unsigned threads, std::vector<std::unique_ptr<FrameRig>>& rigs) {
        rigs.clear();
        for (const char* b : bundles) {
            rigs.push_back(std::make_unique<FrameRig>());
            if (!rigs.back()->open(b, threads, path, mode)) {
                state.SkipWithError(rigs.back()->error.c_str());
                return false;
            }
        }
        return true;
    };
    const double loadBefore = loadAverage();
    std::vector<double> quiet, busy, single;
    for (auto _ : state) {
        std::vector<std::unique_ptr<FrameRig>> rigs;
        std::string error;
        const std::string phase = std::string(kModes[mode]);
        if (!openRigs(kHostThreads, rigs))
            return;
        if (!alternateFrames(scene, rigs, frames, quiet, error, (phase + " quiet").c_str())) {
            state.SkipWithError(error.c_str());
            return;
        }
        {
            const BusyNeighbour neighbour;
            if (!alternateFrames(scene, rigs, frames, busy, error, (phase + " busy").c_str())) {
                state.SkipWithError(error.c_str());
                return;
            }
        }
        if (!openRigs(1, rigs))
            return;
        if (!alternateFrames(scene, rigs, std::max(frames / 2, 4), single, error, (phase + " 1-thread").c_str())) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(busy[0]);
    }
    for (std::size_t b = 0; b < bundles.size(); ++b) {
        const std::string prefix = b == 0 ? "" : "ref_";
        state.counters[prefix + "quiet_ms"] = 1e3 * quiet[b];
        state.counters[prefix + "busy_ms"] = 1e3 * busy[b];
        state.counters[prefix + "busy_x"] = busy[b] / quiet[b];
        state.counters[prefix + "t1_ms"] = 1e3 * single[b];
        state.counters[prefix + "x8_vs_1"] = quiet[b] / single[b];
    }
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}

void registerAll()
{
    for (const SceneCase& scene : kScenes)
        for (int mode = 0; mode < kModeCount; ++mode) {
            const std::string name = std::string("frame/") + scene.name + "/" + kModes[mode] + "/float_rgba/1920x1080";
            benchmark::RegisterBenchmark(name.c_str(), [&scene, mode](benchmark::State& s) { runCase(s, scene, mode); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    for (const SceneCase& scene : kScenes)
        for (int mode = 0; mode < kModeCount; ++mode) {
            const std::string name = std::string("frame_busy/") + scene.name + "/" + kModes[mode] + "/float_rgba/1920x1080";
            benchmark::RegisterBenchmark(name.c_str(),
                                         [&scene, mode](benchmark::State& s) { runBusyCase(s, scene, mode); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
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
