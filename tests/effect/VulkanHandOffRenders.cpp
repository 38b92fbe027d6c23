// The float RGBA pass's hand-off of whole frames to the Vulkan device, through the test host with 1, 3
// and 8 host threads, with no Vulkan device: which frames are handed over, the diagnostic fills of
// VULKAN_TEST_MODE, the CPU fall-back of a failing device, and renders at once or on recycled buffers,
// each getting its own picture. Run under ThreadSanitizer too.
#include <thread>

#include "VulkanHandOffSupport.h"
#include "VulkanKernel.h"

namespace efx {
namespace {

class VulkanHandOff : public HandOffTest {
protected:
    void SetUp() override {
        HandOffTest::SetUp();
        if (IsSkipped()) return;
        if (InitializeVulkan()) GTEST_SKIP() << "a Vulkan device is present (ctest runs these cases with no driver)";
    }
};

// No device (or a failing one): every band renders its own rows, exactly the picture of GPU use off.
TEST_F(VulkanHandOff, FailingDeviceGivesTheCpuPicture) {
    ScopedEnv allow("TRELVIX_VULKAN_ALLOW_CPU_DEVICE", std::string("1"));
    ScopedEnv mode("VULKAN_TEST_MODE", std::nullopt);
    for (unsigned threads : kThreadCounts)
        for (int uvMode = 0; uvMode < 3; ++uvMode) {
            Frame f;
            f.uvMode = uvMode;
            const auto cpu = cpuPicture(f, threads);
            EXPECT_TRUE(render(f, threads)->samePixels(*cpu)) << describe(f, threads);
        }
}

// Frames that are never handed over render on the CPU, even with a test mode that would fill a handed
// frame: the five other variants, GPU use off, a window above row 0 or smaller than the output, rows
// that are not packed, face culling, and a matte in UV rewrap.
TEST_F(VulkanHandOff, FramesThatAreNotHandedOverRenderOnTheCpu) {
    ScopedEnv mode("VULKAN_TEST_MODE", std::string("1"));
    std::vector<Frame> frames;
    for (const char* depth : {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat})
        for (const char* comps : {kOfxImageComponentRGBA, kOfxImageComponentAlpha}) {
            if (depth == std::string(kOfxBitDepthFloat) && comps == std::string(kOfxImageComponentRGBA)) continue;
            Frame f;
            f.depth = depth;
            f.comps = comps;
            frames.push_back(f);
        }
    Frame off;
    off.gpuEnable = false;
    frames.push_back(off);
    Frame above;
    above.window = {0, 10, W, H};
    frames.push_back(above);
    Frame narrow;
    narrow.window = {0, 0, W - 8, H};
    frames.push_back(narrow);
    Frame shortWindow;
    shortWindow.window = {0, 0, W, H / 2};
    frames.push_back(shortWindow);
    Frame padded;
    padded.outputPad = 16;
    frames.push_back(padded);
    for (int culling = 1; culling <= 2; ++culling)
        for (int uvMode = 0; uvMode < 3; ++uvMode) {
            Frame f;
            f.uvMode = uvMode;
            f.faceCulling = culling;
            frames.push_back(f);
        }
    Frame matte;
    matte.uvMode = 2;
    matte.matte = true;
    frames.push_back(matte);
    for (unsigned threads : kThreadCounts)
        for (const Frame& f : frames) {
            const auto cpu = cpuPicture(f, threads);
            const auto out = render(f, threads);
            EXPECT_TRUE(out->samePixels(*cpu)) << describe(f, threads);
            EXPECT_TRUE(out->paddingIntact()) << describe(f, threads);
        }
}

// Test modes 1 and 3 fill a handed frame whatever the scene, mode and device.
TEST_F(VulkanHandOff, TestModesOneAndThreeFillTheFrame) {
    struct Case {
        const char* value;
        int width;
        bool halves;
    };
    const Case cases[] = {{"1", W, false}, {"3", W, true}, {"3", W + 1, true}, {"3", 1, true}, {"1", 1, false},
                          {"01", W, false}, {"3 trailing text", W, true}};
    for (unsigned threads : kThreadCounts)
        for (const Case& c : cases)
            for (int uvMode = 0; uvMode < 3; ++uvMode) {
                ScopedEnv mode("VULKAN_TEST_MODE", std::string(c.value));
                Frame f;
                f.uvMode = uvMode;
                f.bounds = {0, 0, c.width, H};
                const auto out = render(f, threads);
                const int green = c.halves ? c.width / 2 : c.width;
                EXPECT_TRUE(allPixels(*out, kGreen, kRed, green))
                    << "VULKAN_TEST_MODE=" << c.value << " width " << c.width << ", " << describe(f, threads);
            }
}

// Any other value is the normal hand-off; with no device that is the CPU picture. Mode 2 with a
// failing device falls back to the normal hand-off too.
TEST_F(VulkanHandOff, OtherTestModeValuesGiveTheNormalHandOff) {
    ScopedEnv allow("TRELVIX_VULKAN_ALLOW_CPU_DEVICE", std::string("1"));
    const char* values[] = {"0", "", "green", "-1", "4", " 7"};
    for (unsigned threads : {1u, 8u})
        for (int uvMode = 0; uvMode < 3; ++uvMode) {
            Frame f;
            f.uvMode = uvMode;
            const auto cpu = cpuPicture(f, threads);
            for (const char* v : values) {
                ScopedEnv mode("VULKAN_TEST_MODE", std::string(v));
                EXPECT_TRUE(render(f, threads)->samePixels(*cpu))
                    << "VULKAN_TEST_MODE=\"" << v << "\", " << describe(f, threads);
            }
        }
}

// A handed frame whose bounds do not start at column 0 is filled from its own left edge.
TEST_F(VulkanHandOff, TestModeThreeOnBoundsAwayFromColumnZero) {
    ScopedEnv mode("VULKAN_TEST_MODE", std::string("3"));
    Frame f;
    f.bounds = {-20, 0, 60, 30};
    const auto out = render(f, 3);
    EXPECT_TRUE(allPixels(*out, kGreen, kRed, 40));
}

// Purge between renders is harmless, and the next render hands its frame over again.
TEST_F(VulkanHandOff, PurgeBetweenRenders) {
    ScopedEnv mode("VULKAN_TEST_MODE", std::string("1"));
    HostOptions o;
    o.threads = 3;
    load(o);
    Frame f;
    auto inst = frameInstance(f);
    for (int i = 0; i < 3; ++i) {
        inst->clip("Output").image()->fill({0, 0, 0, 0});
        ASSERT_EQ(renderOnce(*inst, f), kOfxStatOK);
        EXPECT_TRUE(allPixels(*inst->clip("Output").image(), kGreen, kGreen, W)) << "render " << i;
        EXPECT_TRUE(ok(inst->purgeCaches()));
    }
}

// One instance renders into one buffer in turn, alternating a handed frame (test mode 1 fills it) and a
// frame that goes to the CPU: every render shows its own picture, never the previous render's.
TEST_F(VulkanHandOff, RecycledBufferGetsEachRendersOwnPicture) {
    for (unsigned threads : kThreadCounts) {
        Frame cpuFrame;
        cpuFrame.uvMode = 1;
        const auto cpu = cpuPicture(cpuFrame, threads);
        HostOptions o;
        o.threads = threads;
        load(o);
        auto inst = frameInstance(cpuFrame);
        const auto buffer = inst->clip("Output").image();
        for (int i = 0; i < 6; ++i) {
            const bool handed = i % 2 == 0;
            ScopedEnv mode("VULKAN_TEST_MODE", handed ? std::optional<std::string>("1") : std::nullopt);
            buffer->fill({0.25f, 0.25f, 0.25f, 0.25f});
            inst->setImage("Output", buffer);
            ASSERT_EQ(renderOnce(*inst, cpuFrame), kOfxStatOK);
            if (handed)
                EXPECT_TRUE(allPixels(*buffer, kGreen, kGreen, W)) << "render " << i << ", " << threads << " threads";
            else
                EXPECT_TRUE(buffer->samePixels(*cpu)) << "render " << i << ", " << threads << " threads";
        }
    }
}

// Two instances render at once, over and over, each into its own buffer or into one buffer they hand
// to each other in turn. With test mode 1, a render that wins the device slot fills its frame green;
// one that finds the slot held renders on the CPU. Either way every band of a render agrees: each
// output is wholly green or wholly the CPU picture, never a mix and never another render's.
TEST_F(VulkanHandOff, TwoInstancesAtOnceEachGetTheirOwnPicture) {
    ScopedEnv mode("VULKAN_TEST_MODE", std::string("1"));
    for (unsigned threads : {3u, 8u}) {
        Frame frames[2];
        frames[0].uvMode = 0;
        frames[1].uvMode = 1;
        std::shared_ptr<ImageBuffer> cpu[2];
        for (int i = 0; i < 2; ++i) cpu[i] = cpuPicture(frames[i], threads);
        int handed = 0;
        renderPairOnSwappedBuffers(frames, threads, 12, [&](int i, int round, const ImageBuffer& out) {
            const bool green = allPixels(out, kGreen, kGreen, W);
            EXPECT_TRUE(green || out.samePixels(*cpu[i]))
                << "round " << round << " instance " << i << ", " << threads << " threads";
            if (green) ++handed;
        });
        EXPECT_GT(handed, 0);
    }
}

// Two instances render frame after frame at the same time, unsynchronised, each into one buffer it
// reuses: the other instance's resets and claims come at any point of a render, also between its
// bands. Every output is wholly green (the render won the slot) or wholly the CPU picture.
TEST_F(VulkanHandOff, OverlappingRenderStreamsNeverMixPictures) {
    ScopedEnv mode("VULKAN_TEST_MODE", std::string("1"));
    constexpr unsigned kThreads = 8;
    Frame frames[2];
    frames[0].uvMode = 0;
    frames[1].uvMode = 2;
    std::shared_ptr<ImageBuffer> cpu[2];
    for (int i = 0; i < 2; ++i) cpu[i] = cpuPicture(frames[i], kThreads);
    HostOptions o;
    o.threads = kThreads;
    load(o);
    std::unique_ptr<Effect> inst[2] = {frameInstance(frames[0]), frameInstance(frames[1])};
    int mixed[2] = {0, 0}, failed[2] = {0, 0};
    auto stream = [&](int i) {
        const auto buffer = inst[i]->clip("Output").image();
        for (int r = 0; r < 25; ++r) {
            buffer->fill({0, 0, 0, 0});
            if (renderOnce(*inst[i], frames[i]) != kOfxStatOK) ++failed[i];
            if (!allPixels(*buffer, kGreen, kGreen, W) && !buffer->samePixels(*cpu[i])) ++mixed[i];
        }
    };
    std::thread other(stream, 1);
    stream(0);
    other.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(failed[i], 0) << "instance " << i;
        EXPECT_EQ(mixed[i], 0) << "instance " << i;
    }
}

}  // namespace
}  // namespace efx
