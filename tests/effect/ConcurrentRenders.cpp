// Renders at once through one host: two instances, eight renders in flight, each on the host's thread pool.
// The pixels equal those of the same renders one at a time. Run under ThreadSanitizer too.
#include <thread>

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

}  // namespace
}  // namespace efx
