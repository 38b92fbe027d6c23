// The UV modes through the real plug-in, loaded by the test host: the same picture from 1, 3 and 8
// host threads, and the rewrap's UVTexture and matte clips reaching the pixels.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OfxTestHost.h"
#include "ofxImageEffect.h"

using namespace ofxtest;

namespace {

// The source checker and every output share this size, so the pixel loops below visit each output
// pixel once; the texture and matte are smaller on purpose.
constexpr int W = 256, H = 144;  // process() cuts up to 9 bands

class UVHostTest : public ::testing::Test {
protected:
    // An empty bundle path skips each test instead of failing it.
    void SetUp() override
    {
        if (!*TRELVIX_BUNDLE_BINARY)
            GTEST_SKIP() << "the effect bundle is not part of this build";
    }

    // Each call builds a new Host with the given thread count and replaces host_, destroying the
    // previous one; the tests below drop each instance at the end of its loop iteration, before
    // the next call. A failed load, lookup or creation throws, which gtest reports as a failure of
    // the test.
    std::unique_ptr<Effect> instance(unsigned threads)
    {
        HostOptions o;
        o.threads = threads;
        host_ = std::make_unique<Host>(o);
        std::string err;
        if (!host_->loadBinary(TRELVIX_BUNDLE_BINARY, &err))
            throw std::runtime_error(err);
        Plugin* p = host_->findPlugin("com.trelvix.ofx");
        if (!p || p->describe() != kOfxStatOK)
            throw std::runtime_error("no usable com.trelvix.ofx");
        OfxStatus st = kOfxStatOK;
        auto inst = p->createInstance(kOfxImageEffectContextGeneral, &st);
        if (!inst)
            throw std::runtime_error("instance creation failed");
        // Both settings are made here, so every test starts from the same scene with gpuEnable at
        // 0.
        inst->param("gpuEnable").setValue(0);
        inst->param("alembicFile").setString(std::string(TRELVIX_EFFECT_DATA) + "/scene_full.ogawa.abc");
        return inst;
    }

    // A checker of 8-px squares, channel c scaled by (c + 2) / 5: channel 0 reads 0.85 * 0.4 =
    // 0.34 or 0.15 * 0.4 = 0.06, and the alpha of RGBA reads 0.85 or 0.15, so no source value is
    // zero.
    static std::shared_ptr<ImageBuffer> checker(const std::string& depth, const std::string& comps)
    {
        auto img = std::make_shared<ImageBuffer>(OfxRectI{0, 0, W, H}, depth, comps);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < img->componentCount(); ++c)
                    img->set(x, y, c, ((x / 8 + y / 8) % 2 ? 0.85f : 0.15f) * (c + 2) / 5.0f);
        return img;
    }

    std::unique_ptr<Host> host_;
};

}  // namespace

// Each case renders once per thread count; the one-thread picture is the reference and the others
// must match it pixel for pixel.
TEST_F(UVHostTest, SamePictureFromOneThreeAndEightHostThreads)
{
    struct Case {
        int uvMode;
        const char* depth;
        const char* comps;
    } cases[] = {
        {1, kOfxBitDepthFloat, kOfxImageComponentRGBA}, {1, kOfxBitDepthByte, kOfxImageComponentRGBA},
        {2, kOfxBitDepthFloat, kOfxImageComponentRGBA}, {2, kOfxBitDepthShort, kOfxImageComponentAlpha},
        {2, kOfxBitDepthByte, kOfxImageComponentRGBA},
    };
    for (const Case& c : cases) {
        const std::string what = std::string("uvMode ") + std::to_string(c.uvMode) + " " + c.depth + " " + c.comps;
        std::shared_ptr<ImageBuffer> ref;
        for (unsigned threads : {1u, 3u, 8u}) {
            auto inst = instance(threads);
            inst->param("uvMode").setValue(c.uvMode);
            inst->setImage("Source", checker(c.depth, c.comps));
            auto out = std::make_shared<ImageBuffer>(OfxRectI{0, 0, W, H}, c.depth, c.comps);
            // Every output starts at 0.5, so a pixel that one thread count writes and another
            // leaves alone shows up as a difference.
            out->fill({0.5f, 0.5f, 0.5f, 0.5f});
            inst->setImage("Output", out);
            RenderRequest req;
            req.time = 3;
            ASSERT_EQ(inst->render(req), kOfxStatOK) << what;
            if (!ref) {
                ref = out;
                int drawn = 0;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        drawn += out->get(x, y, 0) != 0.0f;
                // At least a tenth of the reference must be nonzero in channel 0, so matching
                // pictures cannot be two blank ones.
                EXPECT_GT(drawn, W * H / 10) << what;
            } else {
                EXPECT_TRUE(out->samePixels(*ref)) << what << ", " << threads << " host threads";
            }
        }
    }
}

TEST_F(UVHostTest, RewrapTakesColourFromTheUVTextureAndAlphaFromTheMatte)
{
    struct Case {
        const char* name;
        bool matte;
        float alpha;
    } cases[] = {{"texture and matte", true, 0.7f}, {"texture alone", false, 0.25f}};
    for (const Case& c : cases) {
        auto inst = instance(4);
        inst->param("uvMode").setValue(2);
        inst->setImage("Source", checker(kOfxBitDepthFloat, kOfxImageComponentRGBA));
        auto tex = std::make_shared<ImageBuffer>(OfxRectI{0, 0, 32, 32}, kOfxBitDepthFloat, kOfxImageComponentRGBA);
        tex->fill({0.125f, 0.375f, 0.625f, 0.25f});
        inst->setImage("UVTexture", tex);
        inst->setConnected("UVTexture", true);
        auto matte = std::make_shared<ImageBuffer>(OfxRectI{0, 0, 16, 16}, kOfxBitDepthFloat, kOfxImageComponentAlpha);
        matte->fill({0.7f});
        // The matte image is set in both cases; only the connected flag differs between them.
        inst->setImage("Matte", matte);
        inst->setConnected("Matte", c.matte);
        auto out = std::make_shared<ImageBuffer>(OfxRectI{0, 0, W, H}, kOfxBitDepthFloat, kOfxImageComponentRGBA);
        out->fill({0.5f, 0.5f, 0.5f, 0.5f});
        inst->setImage("Output", out);
        RenderRequest req;
        req.time = 3;
        ASSERT_EQ(inst->render(req), kOfxStatOK) << c.name;
        int covered = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Despite the 0.5 prefill, an uncovered pixel must be zero in every channel, so
                // the render has to write the whole output.
                if (out->get(x, y, 3) == 0.0f) {
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(out->get(x, y, k), 0.0f) << c.name << " uncovered (" << x << ", " << y << ")";
                    continue;
                }
                ++covered;
                // Covered pixels carry the texture's colour unchanged, whatever the alpha.
                const float want[4] = {0.125f, 0.375f, 0.625f, c.alpha};
                for (int k = 0; k < 4; ++k)
                    ASSERT_NEAR(out->get(x, y, k), want[k], 1e-6f) << c.name << " (" << x << ", " << y << ") " << k;
            }
        // A quarter of the frame must be covered, so the per-pixel checks cannot pass on an almost
        // empty picture.
        EXPECT_GT(covered, W * H / 4) << c.name;
    }
}
