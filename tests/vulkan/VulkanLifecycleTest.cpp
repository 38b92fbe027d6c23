// The renderer's lifecycle: one background start for any number of describes, shut-down waiting for a
// running start and for renders in flight, start again after a shut-down, and a machine without any
// Vulkan driver (the VulkanNoDevice suite runs with the loader's driver list pointing at nothing).
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "VulkanTestSupport.h"

namespace {

using vkt::Frame;

// A mesh heavy enough that a rewrap takes a while on a CPU device: a grid in front of the camera.
struct Job {
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float proj[16] = {};
    std::vector<VulkanVertex> v;
    std::vector<int> t;
    Frame tex = vkt::gradient(64, 64);
    Job(int n)
    {
        proj[0] = 1.0f, proj[5] = 1.0f, proj[10] = -1.00002f, proj[11] = -1.0f, proj[14] = -0.200002f;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                const float u = float(i) / n, w = float(j) / n;
                v.push_back(VulkanVertex{-1 + 2 * u, -1 + 2 * w, -2.0f, u, w, 0, 0, 0, 0});
            }
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int a = j * (n + 1) + i;
                t.insert(t.end(), {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1});
            }
    }
    bool rewrap(Frame& out) const
    {
        return RunVulkanUVRewrap(out.w, out.h, tex.w, tex.h, view, proj, 1, 1, 1, 0, 0, 0, v.data(),
                                 static_cast<int>(v.size()), t.data(), static_cast<int>(t.size() / 3),
                                 tex.px.data(), out.px.data(), 0, false);
    }
};

class VulkanLifecycle : public ::testing::Test {
protected:
    void SetUp() override { vkt::expectValidationLayerWhenAsked(); }
    void TearDown() override { ShutdownVulkan(); }
};

TEST_F(VulkanLifecycle, TwoDescribesStartOneThreadAndShutdownWaitsForIt)
{
    ShutdownVulkan();
    const int before = VulkanBackgroundStartsLaunched();
    StartVulkanInBackground();
    StartVulkanInBackground();
    EXPECT_EQ(VulkanBackgroundStartsLaunched(), before + 1);
    // The shut-down waits for the running start, and nothing is created behind its back.
    ShutdownVulkan();
    EXPECT_FALSE(IsVulkanAvailable());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(IsVulkanAvailable());

    // After a shut-down the next describe starts again, and the device comes up.
    StartVulkanInBackground();
    EXPECT_EQ(VulkanBackgroundStartsLaunched(), before + 2);
    EXPECT_TRUE(InitializeVulkan());  // waits for the start on the init lock
    EXPECT_TRUE(IsVulkanAvailable());
    StartVulkanInBackground();  // a start that worked is not repeated
    EXPECT_EQ(VulkanBackgroundStartsLaunched(), before + 2);
}

TEST_F(VulkanLifecycle, ShutdownWaitsForRendersInFlight)
{
    const Job job(120);
    Frame reference(200, 200);
    ASSERT_TRUE(job.rewrap(reference));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Frame out(200, 200, -1.0f);
        std::atomic<bool> started{false};
        bool ok = false;
        std::thread renderer([&] {
            started = true;
            ok = job.rewrap(out);
        });
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
        ShutdownVulkan();
        renderer.join();
        // Either the render ran whole before the shut-down, or it came after it and started the
        // device again: never a renderer freed under a render.
        ASSERT_TRUE(ok);
        EXPECT_EQ(std::memcmp(out.px.data(), reference.px.data(), out.px.size() * 4), 0);
    }
    // The next render after a shut-down brings the device back.
    Frame again(200, 200);
    EXPECT_TRUE(job.rewrap(again));
    EXPECT_TRUE(IsVulkanAvailable());
}

// A host that renders every frame on a thread of its own: the renderer keeps no more command pools than
// renders that ran at once, however many threads have rendered. The frame threads stay alive until the
// end, so that no thread's identity is handed on to the next.
TEST_F(VulkanLifecycle, RendersOnFreshThreadsReuseTheCommandPools)
{
    const Job job(8);
    std::promise<void> finish;
    const std::shared_future<void> finished = finish.get_future().share();
    std::deque<std::promise<bool>> rendered;  // one for each frame; outlives the threads that set them
    std::vector<std::thread> frameThreads;
    struct Release {
        std::promise<void>& finish;
        std::vector<std::thread>& threads;
        ~Release()
        {
            finish.set_value();
            for (std::thread& t : threads)
                t.join();
        }
    } release{finish, frameThreads};
    auto startFrame = [&] {
        std::promise<bool>& result = rendered.emplace_back();
        std::future<bool> done = result.get_future();
        frameThreads.emplace_back([&job, &result, finished] {
            Frame out(48, 48);
            result.set_value(job.rewrap(out));
            finished.wait();
        });
        return done;
    };

    // One frame after another, each on a fresh thread.
    for (int frame = 0; frame < 10; ++frame) {
        ASSERT_TRUE(startFrame().get()) << "frame " << frame;
        EXPECT_EQ(VulkanCommandPoolCountForTesting(), 1) << "after frame " << frame;
    }

    // Renders from several fresh threads at once.
    constexpr int kAtOnce = 4;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::future<bool>> done;
        for (int i = 0; i < kAtOnce; ++i)
            done.push_back(startFrame());
        for (int i = 0; i < kAtOnce; ++i)
            EXPECT_TRUE(done[size_t(i)].get()) << "round " << round << ", render " << i;
        const int pools = VulkanCommandPoolCountForTesting();
        EXPECT_GE(pools, 1) << "round " << round;
        EXPECT_LE(pools, kAtOnce) << "round " << round;
    }
    ShutdownVulkan();
    EXPECT_EQ(VulkanCommandPoolCountForTesting(), 0) << "the pools go with the renderer";
}

TEST_F(VulkanLifecycle, DeviceKind)
{
    // The tests run on lavapipe, a CPU implementation.
    EXPECT_TRUE(IsVulkanDeviceCpu());
    EXPECT_TRUE(IsVulkanAvailable());
    ShutdownVulkan();
    ShutdownVulkan();  // twice in a row is harmless
    EXPECT_FALSE(IsVulkanAvailable());
}

// Asking what kind of device renders, and whether one is up, never waits for a render in flight on
// another thread (the render set-up asks before its bands run): both are answered while that render
// holds the device, and the answer is the device's type, recorded when it was set up.
TEST_F(VulkanLifecycle, DeviceKindIsReadWhileARenderHoldsTheDevice)
{
    ASSERT_TRUE(InitializeVulkan());
    // What the render set-up asks before its bands run: whether the device will likely take the frame.
    Frame source = vkt::gradient(32, 24), out(32, 24);
    OFX::ImageEffect effect(nullptr);
    CameraProjectionProcessor<float, 4, 1> p(effect);
    OFX::Image src = vkt::frameImage(source), dst = vkt::frameImage(out);
    p.srcImage = &src;
    p.setDstImg(&dst);
    p.setRenderWindow(OfxRectI{0, 0, 32, 24});
    vkt::ScopedEnv allow("TRELVIX_VULKAN_ALLOW_CPU_DEVICE", "1");
    std::promise<bool> answer;
    std::future<bool> asked = answer.get_future();
    std::thread asker;
    bool answeredMeanwhile = false;
    WithVulkanRendersHeldForTesting([&] {
        asker = std::thread(
            [&] { answer.set_value(IsVulkanDeviceCpu() && IsVulkanAvailable() && vulkanLikelyToRender(p, 32, 24)); });
        answeredMeanwhile = asked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    });
    asker.join();
    EXPECT_TRUE(answeredMeanwhile) << "the question waited for the render holding the device";
    EXPECT_TRUE(asked.get()) << "lavapipe is a CPU device, allowed here, and the frame is one it takes";
    // After a shut-down nothing is recorded; the next question starts the device again.
    ShutdownVulkan();
    EXPECT_TRUE(IsVulkanDeviceCpu());
    EXPECT_TRUE(IsVulkanAvailable());
}

// ---- no driver at all

TEST(VulkanNoDevice, EveryEntryPointFailsAndNothingLeaks)
{
    const Job job(4);
    Frame src = vkt::gradient(16, 16);
    for (int attempt = 0; attempt < 20; ++attempt) {
        Frame out(16, 16, 0.5f);
        EXPECT_FALSE(InitializeVulkan());
        EXPECT_FALSE(IsVulkanAvailable());
        EXPECT_FALSE(IsVulkanDeviceCpu());
        EXPECT_FALSE(RunVulkanPassthrough(16, 16, src.px.data(), out.px.data()));
        EXPECT_FALSE(job.rewrap(out));
        EXPECT_FALSE(RunVulkanUVUnwrap(16, 16, 16, 16, job.view, job.proj, 1, 1, 1, 0, 0, 0, job.v.data(),
                                       static_cast<int>(job.v.size()), job.t.data(),
                                       static_cast<int>(job.t.size() / 3), src.px.data(), out.px.data(), true, 0));
        EXPECT_FALSE(RunVulkanWireframe(16, 16, job.view, job.proj, 1, 1, 1, 0, 0, 0, job.v.data(),
                                        static_cast<int>(job.v.size()), job.t.data(),
                                        static_cast<int>(job.t.size() / 3), src.px.data(), out.px.data(), 0));
        for (float f : out.px)
            ASSERT_EQ(f, 0.5f);
    }
}

TEST(VulkanNoDevice, FailedStartIsTriedAgainByTheNextDescribe)
{
    const int before = VulkanBackgroundStartsLaunched();
    StartVulkanInBackground();
    EXPECT_FALSE(InitializeVulkan());  // the start has failed by the time the init lock is free
    // Give the failed start time to record its failure.
    for (int i = 0; i < 100 && VulkanBackgroundStartsLaunched() == before + 1; ++i) {
        StartVulkanInBackground();
        if (VulkanBackgroundStartsLaunched() > before + 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(VulkanBackgroundStartsLaunched(), before + 2);
    ShutdownVulkan();
    ShutdownVulkan();
    EXPECT_FALSE(IsVulkanAvailable());
}

}  // namespace
