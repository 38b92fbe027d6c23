// The effect on a host that renders the way third-party hosts may: the window in horizontal tiles when the
// effect allows it, every input cut to exactly the region of interest the effect asks for, every output image
// exactly its render window. The picture must be the one a whole-frame render on whole images gives.
#include <cstring>

#include "EffectTestSupport.h"
#include "ofxMessage.h"

namespace efx {
namespace {

std::shared_ptr<ImageBuffer> copyOf(const ImageBuffer& from) {
    auto img = std::make_shared<ImageBuffer>(from.bounds(), from.depth(), from.components());
    const OfxRectI b = from.bounds();
    for (int y = b.y1; y < b.y2; ++y)
        std::memcpy(img->pixel(b.x1, y), from.pixel(b.x1, y), static_cast<size_t>(from.width()) * from.bytesPerPixel());
    return img;
}

std::string windowText(const OfxRectI& r) {
    return "(" + std::to_string(r.x1) + ", " + std::to_string(r.y1) + ", " + std::to_string(r.x2) + ", " +
           std::to_string(r.y2) + ")";
}

const char* const kScenes[] = {"scene_full.ogawa.abc", "scene_full.fbx"};

class TilingHostTest : public EffectTest {
protected:
    // An instance on the scene, CPU only, with the source (and a UV texture when given) attached and a fresh
    // output filled with a colour the effect never leaves in place.
    std::unique_ptr<Effect> setUp(const std::string& scene, int uvMode, OfxRectI frame, const std::string& depth,
                                  std::shared_ptr<ImageBuffer> texture, std::shared_ptr<ImageBuffer>* output) {
        auto inst = instance(kOfxImageEffectContextGeneral);
        inst->param("gpuEnable").setValue(0);
        inst->param("alembicFile").setString(dataDir() + "/" + scene);
        inst->param("uvMode").setValue(uvMode);
        inst->setImage("Source", pattern(frame, depth, 0));
        if (texture) inst->setImage("UVTexture", texture);
        *output = makeImage(frame, depth, kOfxImageComponentRGBA, {0.3f, 0.6f, 0.1f, 0.5f});
        inst->setImage("Output", *output);
        return inst;
    }

    static RenderRequest tiled(int tiles) {
        RenderRequest r;
        r.time = 3;
        r.tiles = tiles;
        r.cropInputsToRoI = true;
        r.outputToWindow = true;
        return r;
    }
};

TEST_F(TilingHostTest, TilesAskedForGiveTheWholeFramePicture) {
    constexpr OfxRectI frame{0, 0, 480, 270};
    struct Case {
        const char* what;
        int uvMode;
        bool texture;
    } cases[] = {
        {"wireframe", 0, false},
        {"unwrap", 1, false},
        {"rewrap of the source", 2, false},
        {"rewrap of a UV texture", 2, true},
    };
    load();
    for (const char* scene : kScenes)
        for (const Case& c : cases) {
            const std::string what = std::string(scene) + ", " + c.what;
            auto texture = c.texture ? pattern({0, 0, 512, 512}, kOfxBitDepthFloat, 1) : nullptr;
            std::shared_ptr<ImageBuffer> whole, pieces;
            auto a = setUp(scene, c.uvMode, frame, kOfxBitDepthFloat, texture, &whole);
            RenderRequest req;
            req.time = 3;
            ASSERT_EQ(a->render(req), kOfxStatOK) << what;
            auto b = setUp(scene, c.uvMode, frame, kOfxBitDepthFloat, texture, &pieces);
            ASSERT_EQ(b->render(tiled(3)), kOfxStatOK) << what;
            EXPECT_TRUE(pieces->samePixels(*whole)) << what;

            // The effect renders whole frames: one action on the whole window, whatever tiling was asked for.
            const auto actions = b->tiledRenderActions();
            ASSERT_EQ(actions.size(), 1u) << what;
            EXPECT_EQ(windowText(actions[0].window), windowText(frame)) << what;
            EXPECT_EQ(windowText(actions[0].imageBounds.at("Output")), windowText(frame)) << what;
            EXPECT_EQ(windowText(actions[0].imageBounds.at("Source")), windowText(frame)) << what;
            EXPECT_EQ(b->imagesOutstanding(), 0) << what;
        }
}

TEST_F(TilingHostTest, RegionsOfInterestAskForWhatEachModeReads) {
    // Source and UV texture reach past the render window; the host cuts each to what the effect asks for.
    constexpr OfxRectI frame{0, 0, 200, 120};
    constexpr OfxRectI window{20, 10, 150, 100};
    const OfxRectI wideSource{-40, -30, 260, 180};
    const OfxRectI textureBounds{0, 0, 300, 300};
    struct Case {
        int uvMode;
        OfxRectI source;   // bounds of the source image handed out
        OfxRectI texture;  // bounds of the UV texture handed out; empty: not fetched
    } cases[] = {
        {0, window, {0, 0, 0, 0}},
        {1, wideSource, {0, 0, 0, 0}},
        {2, wideSource, textureBounds},
    };
    load();
    for (const Case& c : cases) {
        const std::string what = "uvMode " + std::to_string(c.uvMode);
        std::shared_ptr<ImageBuffer> out;
        auto inst = setUp(kScenes[0], c.uvMode, frame, kOfxBitDepthFloat,
                          pattern(textureBounds, kOfxBitDepthFloat, 1), &out);
        inst->setImage("Source", pattern(wideSource, kOfxBitDepthFloat, 0));
        RenderRequest req = tiled(1);
        req.window = window;
        ASSERT_EQ(inst->render(req), kOfxStatOK) << what;
        const auto actions = inst->tiledRenderActions();
        ASSERT_EQ(actions.size(), 1u) << what;
        const auto& handed = actions[0].imageBounds;
        EXPECT_EQ(windowText(handed.at("Source")), windowText(c.source)) << what;
        EXPECT_EQ(windowText(handed.at("UVTexture")), windowText(c.uvMode == 2 ? c.texture : window)) << what;
        EXPECT_EQ(windowText(handed.at("Output")), windowText(window)) << what;
    }
}

TEST_F(TilingHostTest, UVTextureLargerThanTheOutputRewrapsAsWhenHandedWhole) {
    constexpr OfxRectI frame{0, 0, 960, 540};
    auto texture = pattern({0, 0, 2048, 2048}, kOfxBitDepthByte, 1);
    load();
    for (const char* scene : kScenes) {
        std::shared_ptr<ImageBuffer> whole, cropped;
        auto a = setUp(scene, 2, frame, kOfxBitDepthByte, texture, &whole);
        RenderRequest req;
        req.time = 3;
        ASSERT_EQ(a->render(req), kOfxStatOK) << scene;
        auto b = setUp(scene, 2, frame, kOfxBitDepthByte, texture, &cropped);
        ASSERT_EQ(b->render(tiled(1)), kOfxStatOK) << scene;
        EXPECT_TRUE(cropped->samePixels(*whole)) << scene;
        int covered = 0;
        for (int y = 0; y < frame.y2; y += 4)
            for (int x = 0; x < frame.x2; x += 4) covered += whole->get(x, y, 3) != 0.0f;
        EXPECT_GT(covered, 960 * 540 / 16 / 10) << scene << ": the texture reaches the picture";
    }
}

TEST_F(TilingHostTest, MatteLargerThanTheOutputRewrapsAsWhenHandedWhole) {
    // The rewrap reads the matte in UV space over its whole bounds: a host that cuts it to the render
    // window would shift and rescale the alpha.
    constexpr OfxRectI frame{0, 0, 480, 270};
    auto texture = pattern({0, 0, 512, 512}, kOfxBitDepthFloat, 1);
    auto matte = pattern({0, 0, 1024, 1024}, kOfxBitDepthFloat, 2);
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x) matte->set(x, y, 3, static_cast<float>((x / 64 + y / 32) % 5) / 4.0f);
    load();
    for (const char* scene : kScenes) {
        std::shared_ptr<ImageBuffer> whole, cropped;
        auto a = setUp(scene, 2, frame, kOfxBitDepthFloat, texture, &whole);
        a->setImage("Matte", matte);
        RenderRequest req;
        req.time = 3;
        ASSERT_EQ(a->render(req), kOfxStatOK) << scene;
        auto b = setUp(scene, 2, frame, kOfxBitDepthFloat, texture, &cropped);
        b->setImage("Matte", matte);
        ASSERT_EQ(b->render(tiled(1)), kOfxStatOK) << scene;
        EXPECT_TRUE(cropped->samePixels(*whole)) << scene;
        EXPECT_EQ(windowText(b->tiledRenderActions().at(0).imageBounds.at("Matte")), windowText({0, 0, 1024, 1024}))
            << scene;
    }
}

TEST_F(TilingHostTest, AHostThatTilesAnEffectAllowingTilesSendsOneActionPerTile) {
    // The host side on its own: with tile support declared, three actions cover the window bottom first,
    // each on an output image of exactly its tile.
    constexpr OfxRectI frame{0, 0, 64, 31};
    load();
    std::shared_ptr<ImageBuffer> out;
    auto inst = setUp(kScenes[0], 0, frame, kOfxBitDepthFloat, nullptr, &out);
    inst->param("enableProjection").setValue(0);  // a plain copy of the source, whatever the window
    inst->props().setInt(kOfxImageEffectPropSupportsTiles, 1);
    ASSERT_EQ(inst->render(tiled(3)), kOfxStatOK);
    const auto actions = inst->tiledRenderActions();
    const OfxRectI want[] = {{0, 0, 64, 10}, {0, 10, 64, 20}, {0, 20, 64, 31}};
    ASSERT_EQ(actions.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(windowText(actions[i].window), windowText(want[i])) << "tile " << i;
        EXPECT_EQ(windowText(actions[i].imageBounds.at("Output")), windowText(want[i])) << "tile " << i;
        EXPECT_EQ(windowText(actions[i].imageBounds.at("Source")), windowText(want[i])) << "tile " << i;
    }
    EXPECT_TRUE(out->samePixels(*inst->clip("Source").image())) << "every tile lands in the output";
}

TEST_F(TilingHostTest, AnOutputImageOfAnotherFormatThanItsClipFailsAndWritesNothing) {
    constexpr OfxRectI frame{0, 0, 64, 48};
    struct Case {
        const char* imageDepth;
        const char* imageComps;
        const char* clipDepth;
        const char* clipComps;
    } cases[] = {
        {kOfxBitDepthByte, kOfxImageComponentRGBA, kOfxBitDepthFloat, kOfxImageComponentRGBA},
        {kOfxBitDepthFloat, kOfxImageComponentRGBA, kOfxBitDepthByte, kOfxImageComponentRGBA},
        {kOfxBitDepthFloat, kOfxImageComponentAlpha, kOfxBitDepthFloat, kOfxImageComponentRGBA},
        {kOfxBitDepthShort, kOfxImageComponentRGBA, kOfxBitDepthShort, kOfxImageComponentAlpha},
    };
    // A host that hands the output image over as it holds it, whatever it announced for the clip.
    HostOptions o;
    o.clipPreferences = false;
    load(o);
    for (const Case& c : cases) {
        const std::string what = std::string("image ") + c.imageDepth + " " + c.imageComps + ", clip " + c.clipDepth +
                                 " " + c.clipComps;
        auto inst = instance(kOfxImageEffectContextGeneral);
        inst->param("gpuEnable").setValue(0);
        inst->param("alembicFile").setString(dataDir() + "/scene_full.ogawa.abc");
        inst->setImage("Source", makeImage(frame, c.imageDepth, c.imageComps, {0.9f, 0.8f, 0.7f, 1.0f}));
        auto out = makeImage(frame, c.imageDepth, c.imageComps, {0.25f, 0.5f, 0.75f, 0.5f});
        const auto before = copyOf(*out);
        inst->setImage("Output", out);
        inst->clip("Output").props().setString(kOfxImageEffectPropPixelDepth, c.clipDepth);
        inst->clip("Output").props().setString(kOfxImageEffectPropComponents, c.clipComps);
        host_->clearMessages();
        RenderRequest req;
        req.time = 3;
        EXPECT_EQ(inst->render(req), kOfxStatFailed) << what;
        EXPECT_TRUE(out->samePixels(*before)) << what << ": nothing written";
        EXPECT_EQ(inst->imagesOutstanding(), 0) << what;
        const auto messages = host_->messages();
        ASSERT_EQ(messages.size(), 1u) << what;
        EXPECT_EQ(messages[0].type, kOfxMessageError) << what;
        EXPECT_NE(messages[0].text.find("output image"), std::string::npos) << what << ": " << messages[0].text;
    }
}

TEST_F(TilingHostTest, AnOutputImageUnlikeItsClipFailsAlsoOnAHostWithoutMessages) {
    HostOptions o;
    o.withheldSuites = {kOfxMessageSuite};
    o.clipPreferences = false;
    load(o);
    auto inst = instance(kOfxImageEffectContextGeneral);
    inst->param("gpuEnable").setValue(0);
    auto out = makeImage({0, 0, 32, 24}, kOfxBitDepthByte);
    inst->setImage("Output", out);
    inst->clip("Output").props().setString(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
    RenderRequest req;
    EXPECT_EQ(inst->render(req), kOfxStatFailed);
    EXPECT_TRUE(host_->messages().empty());
    EXPECT_EQ(inst->imagesOutstanding(), 0);
}

}  // namespace
}  // namespace efx
