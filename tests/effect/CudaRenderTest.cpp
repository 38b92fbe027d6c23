// Renders through the test host in CUDA mode on a machine without a CUDA driver. The host advertises CUDA
// rendering, enables it for the render and hands a stream and device addresses that fault if the plug-in
// reads or writes them on the CPU. Every render that reaches the CUDA back-end must fail with the GPU
// status (so a real host renders again on the CPU), crash nothing, release every image and leave the host's
// images as they were; the refusals and a null stream fail the same way; no source returns untouched.
#include <dlfcn.h>

#include "CudaStandIn.h"
#include "EffectTestSupport.h"
#include "ofxGPURender.h"

namespace efx {
namespace {

constexpr int W = 96, H = 54;

class CudaRenderTest : public EffectTest {
protected:
    void SetUp() override
    {
        EffectTest::SetUp();
        if (IsSkipped())
            return;
        // With a driver present the stand-in's addresses would reach it as if they were its own.
        if (void* driver = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(driver);
            GTEST_SKIP() << "a CUDA driver is loaded in this process";
        }
        if (void* driver = dlopen("libcuda.so.1", RTLD_LAZY)) {
            dlclose(driver);
            GTEST_SKIP() << "this machine has a CUDA driver: these tests need one without";
        }
        load();
    }
};

struct Case {
    const char* name;
    int uvMode;
    const char* scene;  // under the effect's test data; empty: none
    bool uvTexture;
    bool gpuEnable;
    const char* depth;
    const char* comps;
    bool nullStream;
    bool source;
    OfxStatus want;
};

TEST_F(CudaRenderTest, EveryModeFailsAsAGpuFailureAndLeavesTheImages)
{
    const Case cases[] = {
        {"wireframe, Alembic scene", 0, "scene_full.ogawa.abc", false, true, kOfxBitDepthFloat,
         kOfxImageComponentRGBA, false, true, kOfxStatGPURenderFailed},
        {"wireframe, FBX scene", 0, "scene_full.fbx", false, true, kOfxBitDepthFloat, kOfxImageComponentRGBA, false,
         true, kOfxStatGPURenderFailed},
        {"UV unwrap", 1, "scene_full.ogawa.abc", false, true, kOfxBitDepthFloat, kOfxImageComponentRGBA, false, true,
         kOfxStatGPURenderFailed},
        {"UV rewrap with a texture", 2, "scene_full.ogawa.abc", true, true, kOfxBitDepthFloat, kOfxImageComponentRGBA,
         false, true, kOfxStatGPURenderFailed},
        {"UV rewrap without a texture: handed back", 2, "scene_full.ogawa.abc", false, true, kOfxBitDepthFloat,
         kOfxImageComponentRGBA, false, true, kOfxStatGPURenderFailed},
        {"no scene: pass-through", 0, "", false, true, kOfxBitDepthFloat, kOfxImageComponentRGBA, false, true,
         kOfxStatGPURenderFailed},
        {"a scene without a camera: the fallback eye, no message drawn", 1, "mesh_three.ogawa.abc", false, true, kOfxBitDepthFloat,
         kOfxImageComponentRGBA, false, true, kOfxStatGPURenderFailed},
        {"gpuEnable off", 0, "scene_full.ogawa.abc", false, false, kOfxBitDepthFloat, kOfxImageComponentRGBA, false,
         true, kOfxStatGPURenderFailed},
        {"8-bit images", 0, "scene_full.ogawa.abc", false, true, kOfxBitDepthByte, kOfxImageComponentRGBA, false,
         true, kOfxStatGPURenderFailed},
        {"16-bit images", 1, "scene_full.ogawa.abc", false, true, kOfxBitDepthShort, kOfxImageComponentRGBA, false,
         true, kOfxStatGPURenderFailed},
        {"one-channel float images", 0, "scene_full.ogawa.abc", false, true, kOfxBitDepthFloat,
         kOfxImageComponentAlpha, false, true, kOfxStatGPURenderFailed},
        {"null stream: handed back", 0, "scene_full.ogawa.abc", false, true, kOfxBitDepthFloat, kOfxImageComponentRGBA,
         true, true, kOfxStatGPURenderFailed},
        {"no source", 1, "scene_full.ogawa.abc", false, true, kOfxBitDepthFloat, kOfxImageComponentRGBA, false, false,
         kOfxStatOK},
    };
    for (const Case& c : cases) {
        CudaStandIn cuda;
        auto inst = instance(kOfxImageEffectContextGeneral);
        cuda.attach(*inst);
        const std::vector<float> sourceFill = {0.25f, 0.5f, 0.75f, 1.0f}, outputFill = {0.9f, 0.1f, 0.3f, 0.6f};
        auto source = makeImage({0, 0, W, H}, c.depth, c.comps, sourceFill);
        auto output = makeImage({0, 0, W, H}, c.depth, c.comps, outputFill);
        auto texture = makeImage({0, 0, 64, 64}, c.depth, c.comps, {0.1f, 0.2f, 0.3f, 1.0f});
        const auto sourceBefore = makeImage({0, 0, W, H}, c.depth, c.comps, sourceFill);
        const auto outputBefore = makeImage({0, 0, W, H}, c.depth, c.comps, outputFill);
        if (c.source)
            inst->setImage("Source", source);
        inst->setImage("Output", output);
        if (c.uvTexture)
            inst->setImage("UVTexture", texture);
        inst->param("uvMode").setValue(c.uvMode);
        inst->param("gpuEnable").setValue(c.gpuEnable ? 1 : 0);
        if (*c.scene)
            inst->param("alembicFile").setString(dataDir() + "/" + c.scene);
        RenderRequest req = cuda.request();
        if (c.nullStream)
            req.cudaStream = nullptr;

        EXPECT_EQ(inst->render(req), c.want) << c.name;
        EXPECT_TRUE(output->samePixels(*outputBefore)) << c.name << ": the destination changed";
        EXPECT_TRUE(source->samePixels(*sourceBefore)) << c.name << ": the source changed";
        EXPECT_EQ(inst->imagesOutstanding(), 0) << c.name;
        EXPECT_EQ(inst->imagesFetched(), inst->imagesReleased()) << c.name;
    }
}

// The same instance renders on the CPU after the GPU render failed, as a host does on the GPU status.
TEST_F(CudaRenderTest, TheCpuRenderAfterAFailedCudaRenderSucceeds)
{
    CudaStandIn cuda;
    auto inst = instance();
    auto source = makeImage({0, 0, W, H});
    auto output = makeImage({0, 0, W, H}, kOfxBitDepthFloat, kOfxImageComponentRGBA, {0, 0, 0, 0});
    inst->setImage("Source", source);
    inst->setImage("Output", output);
    inst->param("alembicFile").setString(dataDir() + "/scene_full.ogawa.abc");
    inst->param("gpuEnable").setValue(0);
    cuda.attach(*inst);
    ASSERT_EQ(inst->render(cuda.request()), kOfxStatGPURenderFailed);
    inst->setImageDataMap(nullptr);
    ASSERT_EQ(inst->render(RenderRequest{}), kOfxStatOK);
    EXPECT_FALSE(output->samePixels(*makeImage({0, 0, W, H}, kOfxBitDepthFloat, kOfxImageComponentRGBA, {0, 0, 0, 0})))
        << "the CPU pass wrote the frame";
    EXPECT_EQ(inst->imagesOutstanding(), 0);
}

}  // namespace
}  // namespace efx
