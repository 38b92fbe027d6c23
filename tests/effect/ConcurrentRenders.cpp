// Renders at once through one host: two instances, eight renders in flight, each on the host's thread pool.
// The pixels equal those of the same renders one at a time. And renders on hosts whose threads are not all
// there for the effect: a render called from one of the host's own pool jobs (the effect's multiThread call is
// refused as nested), a multithread suite that runs some of the calls, or all, and then reports a failure.
// Each gives the picture of an ordinary render. Run under ThreadSanitizer too.
#include <functional>
#include <thread>
#include <vector>

#include "EffectTestSupport.h"

namespace efx {
namespace {

class ConcurrentRenders : public EffectTest {};

TEST_F(ConcurrentRenders, SamePixelsAsOneAtATime) {
    HostOptions o;
    o.threads = 4;
    load(o);
    const std::string scenes[2] = {dataDir() + "/scene_full.ogawa.abc", dataDir() + "/scene_full.fbx"};
    std::unique_ptr<Effect> inst[2];
    for (int i = 0; i < 2; ++i) {
        inst[i] = instance();
        inst[i]->param("gpuEnable").setValue(0);
        inst[i]->param("alembicFile").setString(scenes[i]);
        inst[i]->setImage("Source", makeImage({0, 0, 256, 144}));
    }
    constexpr int kRenders = 8;
    auto freshOutput = [] {
        return makeImage({0, 0, 256, 144}, kOfxBitDepthFloat, kOfxImageComponentRGBA, {0, 0, 0, 0});
    };
    // Four renders per instance, each on its own strip of the instance's output, as a host renders tiles.
    auto windowFor = [](int r) {
        const int strip = r / 2;
        return OfxRectI{0, strip * 36, 256, strip * 36 + 36};
    };
    for (int i = 0; i < 2; ++i) inst[i]->setImage("Output", freshOutput());
    for (int r = 0; r < kRenders; ++r) {
        RenderRequest req;
        req.time = 2;
        req.window = windowFor(r);
        ASSERT_EQ(inst[r % 2]->render(req), kOfxStatOK) << r;
    }
    std::shared_ptr<ImageBuffer> serialOut[2];
    for (int i = 0; i < 2; ++i) {
        serialOut[i] = inst[i]->clip("Output").image();
        inst[i]->setImage("Output", freshOutput());
    }
    std::vector<std::thread> threads;
    std::vector<OfxStatus> status(kRenders, -1);
    for (int r = 0; r < kRenders; ++r)
        threads.emplace_back([&, r] {
            RenderRequest req;
            req.time = 2;
            req.window = windowFor(r);
            status[r] = inst[r % 2]->render(req);
        });
    for (auto& t : threads) t.join();
    for (int r = 0; r < kRenders; ++r) EXPECT_EQ(status[r], kOfxStatOK) << r;
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(inst[i]->clip("Output").image()->samePixels(*serialOut[i])) << scenes[i];
        EXPECT_EQ(inst[i]->imagesOutstanding(), 0);
    }
}

struct FrameMode {
    const char* what;
    int uvMode;
    bool texture;
    bool gpuEnable;
};

class HostThreadsGiveUp : public EffectTest {
protected:
    // Every mode's frame on a host with these options, each from a fresh output of a colour the effect
    // never leaves in place.
    std::vector<std::shared_ptr<ImageBuffer>> renderModes(HostOptions o, const std::vector<FrameMode>& modes,
                                                          const std::string& what) {
        load(std::move(o));
        std::vector<std::shared_ptr<ImageBuffer>> frames;
        for (const FrameMode& m : modes) {
            auto inst = instance(kOfxImageEffectContextGeneral);
            inst->param("gpuEnable").setValue(m.gpuEnable ? 1 : 0);
            inst->param("alembicFile").setString(dataDir() + "/scene_full.ogawa.abc");
            inst->param("uvMode").setValue(m.uvMode);
            inst->setImage("Source", pattern(kFrame, kOfxBitDepthFloat, 0));
            if (m.texture) inst->setImage("UVTexture", pattern({0, 0, 300, 300}, kOfxBitDepthFloat, 1));
            frames.push_back(makeImage(kFrame, kOfxBitDepthFloat, kOfxImageComponentRGBA, {0.3f, 0.6f, 0.1f, 0.5f}));
            inst->setImage("Output", frames.back());
            RenderRequest req;
            req.time = 3;
            EXPECT_EQ(inst->render(req), kOfxStatOK) << what << ", " << m.what;
            EXPECT_EQ(inst->imagesOutstanding(), 0) << what << ", " << m.what;
        }
        return frames;
    }
    // 36 864 pixels: as many bands as the host has threads, up to 9.
    static constexpr OfxRectI kFrame{0, 0, 256, 144};
};

TEST_F(HostThreadsGiveUp, SamePictureAsAnOrdinaryRender) {
    // gpuEnable on: the bands also go through the Vulkan hand-off, whose first band claims the frame while
    // the others wait for it; here it comes back to the CPU (no device, or a CPU device the effect does not
    // take).
    const std::vector<FrameMode> modes = {
        {"wireframe", 0, false, false},
        {"unwrap", 1, false, false},
        {"rewrap of the source", 2, false, false},
        {"rewrap of a UV texture", 2, true, false},
        {"rewrap of a UV texture, gpuEnable on", 2, true, true},
    };
    struct HostCase {
        const char* what;
        bool fromPoolJob;
        OfxStatus failure;
        std::function<bool(unsigned, unsigned)> runs;
    } hosts[] = {
        {"render from a pool job", true, kOfxStatOK, {}},
        {"odd calls run, then a failure", false, kOfxStatFailed, [](unsigned i, unsigned) { return i % 2 == 1; }},
        {"all calls but the first run, then a failure", false, kOfxStatErrFatal,
         [](unsigned i, unsigned) { return i != 0; }},
        {"every call runs, then a failure", false, kOfxStatFailed, {}},
    };
    for (const unsigned threads : {3u, 8u}) {
        HostOptions plain;
        plain.threads = threads;
        const std::string pool = std::to_string(threads) + " threads";
        const auto ordinary = renderModes(plain, modes, pool);
        for (const HostCase& h : hosts) {
            HostOptions o = plain;
            o.renderFromPoolJob = h.fromPoolJob;
            o.multiThreadFailure = h.failure;
            o.multiThreadRuns = h.runs;
            const std::string what = pool + ", " + h.what;
            const auto frames = renderModes(o, modes, what);
            for (size_t m = 0; m < modes.size(); ++m)
                EXPECT_TRUE(frames[m]->samePixels(*ordinary[m])) << what << ", " << modes[m].what;
        }
    }
}

}  // namespace
}  // namespace efx
