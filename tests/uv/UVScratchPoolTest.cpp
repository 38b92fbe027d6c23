// The scratch pool behind the UV passes' large buffers: blocks reused across renders without
// changing a pixel (even when a block comes back full of garbage), never shared by renders running
// at once, kept within its bounds, and emptied by purge().
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "CameraProjectionProcessor.h"
#include "RenderTestSupport.h"
#include "uv/UVScratchPool.h"
#include "ofxsImageEffect.h"

namespace {

// Large enough that the whole-frame buffers (depth included) come from the pool.
constexpr int kW = 1024, kH = 576;
constexpr std::size_t kMB = std::size_t(1) << 20;

rt::ExpectedScene sceneFull()
{
    return rt::readExpectedScene("abc_scene_full.camera.f0.txt", "abc_scene_full.mesh.f0.txt");
}

// One render through a fresh processor; `shade` varies the source so renders can be told apart.
std::vector<float> render(const rt::ExpectedScene& scene, int mode, float shade, bool withTexture)
{
    OFX::ImageEffect effect(nullptr);
    rt::TestImage<float> src(OfxRectI{0, 0, kW, kH}, 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c)
                src.pixel(x, y)[c] = ((x / 16 + y / 16) % 2 ? shade : 0.1f) * static_cast<float>(c + 2) / 5.0f;
    rt::TestImage<float> tex(OfxRectI{0, 0, 64, 64}, 4, 3, shade);
    rt::TestImage<float> dst(OfxRectI{0, 0, kW, kH}, 4, 3, 0.33f);
    CameraProjectionProcessor<float, 4, 1> proc(effect);
    proc.srcImage = &src.image();
    proc.setDstImg(&dst.image());
    proc.setRenderWindow(OfxRectI{0, 0, kW, kH});
    proc.uvMode = mode;
    proc.gpuEnable = false;
    if (withTexture)
        proc.uvTextureImage = &tex.image();
    proc.mesh = scene.mesh;
    rt::applyCamera(proc, scene.camera);
    proc.process();
    return dst.raw();
}

// Fills the pool with blocks of the sizes a render asks for, every byte 0xFF (NaN floats, the
// largest depth), so the next render works on stale memory.
void poisonPool()
{
    UVScratchPool& pool = UVScratchPool::instance();
    const std::size_t sizes[] = {std::size_t(kW) * kH * 4, std::size_t(kW) * kH * 16};
    std::vector<std::pair<void*, std::size_t>> taken;
    for (std::size_t bytes : sizes)
        for (int k = 0; k < 3; ++k) {
            std::size_t capacity = 0;
            bool reused = false;
            void* p = pool.take(bytes, capacity, reused);
            std::memset(p, 0xFF, capacity);
            taken.emplace_back(p, capacity);
        }
    for (const auto& t : taken)
        pool.give(t.first, t.second);
}

}  // namespace

TEST(UVScratchPool, ReusedBlocksGiveTheSamePicture)
{
    const rt::ExpectedScene scene = sceneFull();
    rt::ScopedThreadSuite threads(4);
    struct Case {
        const char* name;
        int mode;
        bool texture;
    } cases[] = {{"rewrap, baked source", 2, false}, {"rewrap, UVTexture", 2, true}, {"unwrap", 1, false}};
    for (const Case& c : cases) {
        UVScratchPool::instance().purge();
        const std::vector<float> cold = render(scene, c.mode, 0.8f, c.texture);
        if (c.mode == 2) {
            EXPECT_GT(UVScratchPool::instance().heldBlocks(), 0u) << c.name << ": the render gave its blocks back";
        }
        // Straight after a render of another picture, and on blocks full of garbage.
        render(scene, c.mode, 0.45f, c.texture);
        EXPECT_TRUE(render(scene, c.mode, 0.8f, c.texture) == cold) << c.name << ", after another render";
        poisonPool();
        EXPECT_TRUE(render(scene, c.mode, 0.8f, c.texture) == cold) << c.name << ", on stale blocks";
    }
}

TEST(UVScratchPool, ConcurrentRendersDoNotShareBlocks)
{
    const rt::ExpectedScene scene = sceneFull();
    rt::ScopedThreadSuite threads(3);
    UVScratchPool::instance().purge();
    const std::vector<float> refA = render(scene, 2, 0.8f, false);
    const std::vector<float> refB = render(scene, 2, 0.3f, false);
    ASSERT_FALSE(refA == refB);
    for (int round = 0; round < 3; ++round) {
        std::vector<float> a, b;
        std::thread ta([&] { a = render(scene, 2, 0.8f, false); });
        std::thread tb([&] { b = render(scene, 2, 0.3f, false); });
        ta.join();
        tb.join();
        EXPECT_TRUE(a == refA) << "round " << round;
        EXPECT_TRUE(b == refB) << "round " << round;
    }

    // Blocks out at the same time are distinct, whoever takes them.
    UVScratchPool& pool = UVScratchPool::instance();
    std::vector<void*> got(8, nullptr);
    std::vector<std::size_t> caps(8, 0);
    std::vector<std::thread> takers;
    for (int i = 0; i < 8; ++i)
        takers.emplace_back([&, i] {
            bool reused = false;
            got[static_cast<std::size_t>(i)] = pool.take(3 * kMB, caps[static_cast<std::size_t>(i)], reused);
        });
    for (std::thread& t : takers)
        t.join();
    EXPECT_EQ(std::set<void*>(got.begin(), got.end()).size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        pool.give(got[i], caps[i]);
}

TEST(UVScratchPool, BoundsReuseAndPurge)
{
    UVScratchPool& pool = UVScratchPool::instance();
    pool.purge();
    std::size_t cap = 0;
    bool reused = true;

    // A returned block is the next one handed out for that size, rounded to whole 2 MB pages.
    void* a = pool.take(3 * kMB, cap, reused);
    EXPECT_FALSE(reused);
    EXPECT_EQ(cap, 4 * kMB);
    pool.give(a, cap);
    EXPECT_EQ(pool.heldBlocks(), 1u);
    EXPECT_EQ(pool.take(4 * kMB, cap, reused), a);
    EXPECT_TRUE(reused);
    pool.give(a, cap);

    // Not a block far larger than asked for.
    pool.purge();
    void* big = pool.take(7 * kMB, cap, reused);
    pool.give(big, cap);
    void* small = pool.take(kMB, cap, reused);
    EXPECT_NE(small, big);
    EXPECT_FALSE(reused);
    pool.give(small, cap);

    // Never more than the block and byte bounds; a block beyond the byte bound is not kept.
    for (int i = 0; i < 20; ++i) {
        void* p = pool.take(static_cast<std::size_t>(40 + i) * kMB, cap, reused);
        pool.give(p, cap);
    }
    for (int i = 0; i < 20; ++i) {
        std::vector<std::pair<void*, std::size_t>> out;
        for (int k = 0; k < 3; ++k) {
            void* p = pool.take(static_cast<std::size_t>(100 + 30 * k) * kMB, cap, reused);
            out.emplace_back(p, cap);
        }
        for (const auto& o : out)
            pool.give(o.first, o.second);
        EXPECT_LE(pool.heldBlocks(), UVScratchPool::kMaxBlocks);
        EXPECT_LE(pool.heldBytes(), UVScratchPool::kMaxBytes);
    }
    void* huge = pool.take(UVScratchPool::kMaxBytes + kMB, cap, reused);
    pool.give(huge, cap);
    EXPECT_LE(pool.heldBytes(), UVScratchPool::kMaxBytes);

    pool.purge();
    EXPECT_EQ(pool.heldBlocks(), 0u);
    EXPECT_EQ(pool.heldBytes(), 0u);
}
