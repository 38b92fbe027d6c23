// The UV modes through the projection processor (a detached effect, bands cut by process() over a
// test multithread suite): the six variants from 1, 3 and 8 host threads (and 8 bands run one after
// another on one thread), the processor's images reaching the passes, and the rewrap's shared frame
// let go after every render.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "CameraProjectionProcessor.h"
#include "RenderTestSupport.h"
#include "ThreadPool.h"
#include "ofxsImageEffect.h"

namespace {

constexpr int kW = 256, kH = 144;  // large enough for process() to cut 8 bands

template <class T, int N, int Max>
struct Rig {
    OFX::ImageEffect effect{nullptr};
    std::unique_ptr<CameraProjectionProcessor<T, N, Max>> proc;
    rt::TestImage<T> src{OfxRectI{0, 0, kW, kH}, N};
    rt::TestImage<T> dst{OfxRectI{0, 0, kW, kH}, N, 3, static_cast<T>(Max / 3 + 1)};

    Rig(int mode, const rt::ExpectedScene& scene)
    {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int c = 0; c < N; ++c)
                    src.pixel(x, y)[c] = static_cast<T>(((x / 8 + y / 8) % 2 ? 0.85 : 0.15) * (c + 2) / 5.0 * Max);
        proc = std::make_unique<CameraProjectionProcessor<T, N, Max>>(effect);
        proc->srcImage = &src.image();
        proc->setDstImg(&dst.image());
        proc->setRenderWindow(OfxRectI{0, 0, kW, kH});
        proc->uvMode = mode;
        proc->gpuEnable = false;
        proc->mesh = scene.mesh;
        rt::applyCamera(*proc, scene.camera);
    }
    // serial: the host runs the bands one after another on one thread.
    void render(unsigned cpus, bool serial = false)
    {
        rt::ScopedThreadSuite threads(cpus, serial);
        proc->process();
    }
};

template <class T, int N, int Max>
struct Variant {
    using Type = T;
    static constexpr int n = N;
    static constexpr int max = Max;
};
template <typename V>
class UVProcessorVariants : public ::testing::Test {};
using AllVariants = ::testing::Types<Variant<float, 4, 1>, Variant<float, 1, 1>, Variant<unsigned short, 4, 65535>,
                                     Variant<unsigned short, 1, 65535>, Variant<unsigned char, 4, 255>,
                                     Variant<unsigned char, 1, 255>>;
TYPED_TEST_SUITE(UVProcessorVariants, AllVariants);

rt::ExpectedScene sceneFull()
{
    return rt::readExpectedScene("abc_scene_full.camera.f0.txt", "abc_scene_full.mesh.f0.txt");
}

}  // namespace

TYPED_TEST(UVProcessorVariants, SameFromOneThreeAndEightHostThreads)
{
    using T = typename TypeParam::Type;
    constexpr int N = TypeParam::n, Max = TypeParam::max;
    const rt::ExpectedScene scene = sceneFull();
    ASSERT_EQ(OFX::bandCountForWindow(OfxRectI{0, 0, kW, kH}, 8), 8u);
    for (int mode : {1, 2}) {
        Rig<T, N, Max> ref(mode, scene);
        ref.render(1);
        int drawn = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                drawn += ref.dst.pixel(x, y)[0] != T(0);
        EXPECT_GT(drawn, kW * kH / 10) << "mode " << mode;
        const struct {
            unsigned cpus;
            bool serial;
        } hosts[] = {{3, false}, {8, false}, {8, true}};
        for (const auto& host : hosts) {
            Rig<T, N, Max> rig(mode, scene);
            rig.render(host.cpus, host.serial);
            EXPECT_TRUE(rig.dst.raw() == ref.dst.raw())
                << "mode " << mode << ", " << host.cpus << " host threads, one after another " << host.serial;
            EXPECT_FALSE(rig.proc->uvFrame.held()) << "mode " << mode;
        }
    }
}

TEST(UVProcessor, RewrapReadsTheUVTextureAndTheConnectedMatte)
{
    // A frame-filling quad (from the camera at the fallback eye) textured by a uniform RGBA image.
    const rt::ExpectedScene full = sceneFull();
    rt::ExpectedScene scene = full;
    scene.mesh.vertices.clear();
    scene.mesh.triangles.clear();
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        SceneVertex v;
        v.position = Vec3{i == 1 || i == 2 ? 40.0f : -40.0f, i >= 2 ? 40.0f : -40.0f, 0.0f};
        v.uv = Vec2{uv[i][0], uv[i][1]};
        v.hasUV = true;
        scene.mesh.vertices.push_back(v);
    }
    scene.mesh.triangles = {SceneTriangle{0, 1, 2}, SceneTriangle{0, 2, 3}};
    struct Case {
        const char* name;
        bool matteConnected;
        float alpha;
    } cases[] = {{"matte connected", true, 0.4f}, {"matte image but not connected", false, 0.25f}};
    for (const Case& c : cases) {
        Rig<float, 4, 1> rig(2, scene);
        rig.proc->hasCameraTransform = false;  // fallback eye (0, 0, 100) looking down -z
        rig.proc->fovIsHorizontal = false;
        rig.proc->fovDegrees = 45.0f;
        rt::TestImage<float> tex(OfxRectI{0, 0, 8, 8}, 4);
        for (std::size_t i = 0; i < tex.raw().size(); ++i)
            tex.raw()[i] = (i % 4 == 3) ? 0.25f : 0.5f;
        rt::TestImage<float> matte(OfxRectI{0, 0, 8, 8}, 1, 3, 0.4f);
        rig.proc->uvTextureImage = &tex.image();
        rig.proc->matteImage = &matte.image();
        rig.proc->matteConnected = c.matteConnected;
        rig.render(3);
        const float* p = rig.dst.pixel(kW / 2, kH / 2);
        EXPECT_NEAR(p[0], 0.5f, 1e-6f) << c.name;
        EXPECT_NEAR(p[3], c.alpha, 1e-6f) << c.name;
    }
}

TEST(UVProcessor, RenderThatStoppedHalfwayDoesNotLeakIntoTheNext)
{
    // Only the first band of a render runs; the next render through the same processor, with a
    // different texture, must not reuse the frame of the unfinished one.
    const rt::ExpectedScene scene = sceneFull();
    Rig<float, 4, 1> rig(2, scene);
    rt::TestImage<float> texA(OfxRectI{0, 0, 4, 4}, 4, 3, 0.2f);
    rt::TestImage<float> texB(OfxRectI{0, 0, 4, 4}, 4, 3, 0.7f);
    rig.proc->uvTextureImage = &texA.image();
    rig.proc->multiThreadProcessImages(OfxRectI{0, 0, kW, kH / 4});
    EXPECT_TRUE(rig.proc->uvFrame.held());
    rig.proc->uvTextureImage = &texB.image();
    rig.render(4);
    EXPECT_FALSE(rig.proc->uvFrame.held());
    int drawn = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float v = rig.dst.pixel(x, y)[0];
            ASSERT_TRUE(v == 0.0f || std::fabs(v - 0.7f) < 1e-6f) << "(" << x << ", " << y << ") " << v;
            drawn += v != 0.0f;
        }
    EXPECT_GT(drawn, kW * kH / 10);
    // The same render again, band by band on one thread, after a partial render of the same key.
    rig.proc->multiThreadProcessImages(OfxRectI{0, kH / 2, kW, kH});
    rig.render(1);
    EXPECT_FALSE(rig.proc->uvFrame.held());
}

TEST(UVProcessor, UnwrapMirrorsForAQuillonRig)
{
    const rt::ExpectedScene scene = sceneFull();
    Rig<float, 4, 1> plain(1, scene);
    plain.render(3);
    Rig<float, 4, 1> mirrored(1, scene);
    mirrored.proc->isQuillon = true;
    mirrored.render(3);
    // The unwrap offset rule is the identity here, so a Quillon render is the plain one mirrored
    // (vertices behind the camera would add triangles, and none is behind it in this scene).
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(mirrored.dst.pixel(kW - 1 - x, y)[c], plain.dst.pixel(x, y)[c]) << "(" << x << ", " << y << ")";
}

namespace {

// The multithread suite of a host whose threads live on between calls.
class PoolThreadSuite {
public:
    explicit PoolThreadSuite(unsigned n) : pool_(n)
    {
        s_pool = &pool_;
        suite_.multiThread = [](OfxThreadFunctionV1 func, unsigned int count, void* arg) {
            return s_pool->run(func, count, arg);
        };
        suite_.multiThreadNumCPUs = [](unsigned int* count) {
            *count = s_pool->size();
            return kOfxStatOK;
        };
        suite_.multiThreadIndex = [](unsigned int* i) {
            *i = ofxtest::ThreadPool::currentIndex();
            return kOfxStatOK;
        };
        suite_.multiThreadIsSpawnedThread = [] { return ofxtest::ThreadPool::onPoolThread() ? 1 : 0; };
        previous_ = OFX::Private::gThreadSuite;
        OFX::Private::gThreadSuite = &suite_;
    }
    ~PoolThreadSuite() { OFX::Private::gThreadSuite = previous_; }

private:
    static inline ofxtest::ThreadPool* s_pool = nullptr;
    ofxtest::ThreadPool pool_;
    OfxMultiThreadSuiteV1 suite_{};
    const OfxMultiThreadSuiteV1* previous_ = nullptr;
};

int processThreads()
{
    int threads = -1;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Threads: %d", &threads) == 1)
                break;
        std::fclose(f);
    }
    return threads;
}

}  // namespace

// The UV passes work on the host's threads alone: a thread the effect started for itself (or a
// team that stays with a host thread once started there) would grow the process's threads and
// memory render after render, and would take cores from the host's threads from the first render on.
TEST(UVProcessor, HostThreadsAreLeftWithoutTeamsOfTheirOwn)
{
    const rt::ExpectedScene scene = sceneFull();
    PoolThreadSuite threads(8);
    for (int mode : {1, 2}) {
        Rig<float, 4, 1> rig(mode, scene);
        const int before = processThreads();
        for (int i = 0; i < 17; ++i)
            rig.proc->process();
        EXPECT_EQ(processThreads(), before) << "mode " << mode;
    }
}
