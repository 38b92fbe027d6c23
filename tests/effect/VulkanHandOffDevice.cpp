// The Vulkan hand-off with a device: lavapipe, chosen through the loader's environment by ctest. A
// handed frame is the device's render of the whole frame, exactly what a direct call of the mode's
// entry function gives for the same scene, camera and images; the frames the Vulkan path cannot take,
// and every frame when a CPU-type device is not allowed, stay on the CPU pass.
#include "CameraProjectionProcessor.h"
#include "SceneLoaders.h"
#include "VulkanHandOffSupport.h"
#include "VulkanKernel.h"

namespace efx {
namespace {

// Float RGBA with rows of W x 16 bytes, row 0 first, as the entry functions read and write them.
std::vector<float> packed(const ImageBuffer& img) {
    std::vector<float> px(static_cast<std::size_t>(img.width()) * img.height() * 4);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            for (int k = 0; k < 4; ++k)
                px[(static_cast<std::size_t>(y) * img.width() + x) * 4 + k] =
                    img.get(img.bounds().x1 + x, img.bounds().y1 + y, k);
    return px;
}

bool samePixels(const ImageBuffer& img, const std::vector<float>& px) { return packed(img) == px; }

// The frame rendered by a direct call of its mode's entry function in this process: the scene read at
// the scene time of the render, the camera matrices of the frame size, the vertex and index records as
// the records of the hand-off, model scale 1 and offset 0.
std::vector<float> directRender(const Frame& f, double sceneTime, const ImageBuffer& source,
                                const ImageBuffer* uvTexture, bool* ok) {
    const std::string path = dataDir() + "/" + f.scene;

    SceneMesh mesh;
    SceneCamera camera;
    loadAlembicMesh(path, mesh, sceneTime, 0);
    const bool haveCamera = loadAlembicCamera(path, camera, sceneTime);
    EXPECT_TRUE(mesh.loaded && haveCamera) << path;
    const int W = f.bounds.x2 - f.bounds.x1, H = f.bounds.y2 - f.bounds.y1;
    OFX::ImageEffect effect(nullptr);
    CameraProjectionProcessor<float, 4, 1> p(effect);
    p.useSceneCamera(camera);
    Matrix4 view, projection;
    buildRenderCamera(p, W, H, view, projection);
    std::vector<VulkanVertex> vertices;
    for (const SceneVertex& v : mesh.vertices)
        vertices.push_back(VulkanVertex{v.position.x, v.position.y, v.position.z, v.uv.x, v.uv.y, 0, 0, 0, 0});
    std::vector<int> indices;
    for (const SceneTriangle& t : mesh.triangles) indices.insert(indices.end(), {t.v0, t.v1, t.v2});
    const int nv = static_cast<int>(vertices.size()), nt = static_cast<int>(mesh.triangles.size());
    const std::vector<float> src = packed(source);
    std::vector<float> out(static_cast<std::size_t>(W) * H * 4, 0.0f);
    switch (f.uvMode) {
    case 0:
        out = src;
        *ok = RunVulkanWireframe(W, H, view.m, projection.m, 1, 1, 1, 0, 0, 0, vertices.data(), nv, indices.data(), nt,
                                 src.data(), out.data(), 0);
        break;
    case 1:
        *ok = RunVulkanUVUnwrap(W, H, source.width(), source.height(), view.m, projection.m, 1, 1, 1, 0, 0, 0,
                                vertices.data(), nv, indices.data(), nt, src.data(), out.data(), p.isQuillon, 0);
        break;
    default: {
        const std::vector<float> tex = packed(*uvTexture);
        *ok = RunVulkanUVRewrap(W, H, uvTexture->width(), uvTexture->height(), view.m, projection.m, 1, 1, 1, 0, 0, 0,
                                vertices.data(), nv, indices.data(), nt, tex.data(), out.data(), 0, p.isQuillon);
        break;
    }
    }
    return out;
}

class VulkanHandOffLavapipe : public HandOffTest {
protected:
    void SetUp() override {
        HandOffTest::SetUp();
        if (IsSkipped()) return;
        if (!InitializeVulkan()) GTEST_SKIP() << "no Vulkan device (run through ctest, which selects lavapipe)";
    }

    // The Vulkan picture of a frame: what a direct entry call gives for the images the frame uses.
    std::vector<float> vulkanPicture(const Frame& f) {
        HostOptions o;
        o.threads = 1;
        load(o);
        auto inst = frameInstance(f);
        bool ok = false;
        const auto tex = inst->clip("UVTexture").image();
        // The host runs at 24 frames a second; the scene time adds the frame offset.
        const double sceneTime = (f.time + inst->param("frameOffset").valueAt(f.time).at(0)) / 24.0;
        auto px = directRender(f, sceneTime, *inst->clip("Source").image(), tex.get(), &ok);
        EXPECT_TRUE(ok) << "the direct entry call failed: " << describe(f, 0);
        return px;
    }
};

// A handed frame is the device's render, whatever the number of host threads; it is not the CPU's.
TEST_F(VulkanHandOffLavapipe, HandedFrameEqualsADirectEntryCall) {
    ScopedEnv allow("TRELVIX_VULKAN_ALLOW_CPU_DEVICE", std::string("1"));
    ScopedEnv mode("VULKAN_TEST_MODE", std::nullopt);
    for (int uvMode = 0; uvMode < 3; ++uvMode) {
        Frame f;
        f.uvMode = uvMode;
        const auto expected = vulkanPicture(f);
        for (unsigned threads : kThreadCounts) {
            const auto cpu = cpuPicture(f, threads);
            const auto out = render(f, threads);
            EXPECT_TRUE(samePixels(*out, expected)) << describe(f, threads);
            EXPECT_FALSE(out->samePixels(*cpu)) << "rendered on the CPU: " << describe(f, threads);
        }
    }
}

// Test mode 2 copies the source through the device's pass-through.
TEST_F(VulkanHandOffLavapipe, TestModeTwoCopiesTheSource) {
    ScopedEnv allow("TRELVIX_VULKAN_ALLOW_CPU_DEVICE", std::string("1"));
    ScopedEnv mode("VULKAN_TEST_MODE", std::string("2"));
    for (unsigned threads : kThreadCounts)
        for (int uvMode = 0; uvMode < 3; ++uvMode) {
            Frame f;
            f.uvMode = uvMode;
            HostOptions o;
            o.threads = threads;
            load(o);
            auto inst = frameInstance(f);
            ASSERT_EQ(renderOnce(*inst, f), kOfxStatOK);
            EXPECT_TRUE(inst->clip("Output").image()->samePixels(*inst->clip("Source").image()))
                << describe(f, threads);
        }
}

// What the Vulkan path lacks keeps a frame on the CPU even with a working device: face culling, a
// matte in UV rewrap, a UV rewrap without a UV texture, a mesh without UVs in the UV modes; so does a
// window that starts above row 0.
TEST_F(VulkanHandOffLavapipe, FramesNeedingWhatTheDeviceLacksStayOnTheCpu) {
    ScopedEnv allow("TRELVIX_VULKAN_ALLOW_CPU_DEVICE", std::string("1"));
    ScopedEnv mode("VULKAN_TEST_MODE", std::nullopt);
    std::vector<Frame> frames;
    for (int uvMode = 0; uvMode < 3; ++uvMode) {
        Frame f;
        f.uvMode = uvMode;
        f.faceCulling = 1 + uvMode % 2;
        frames.push_back(f);
        Frame above;
        above.uvMode = uvMode;
        above.window = {0, 1, W, H};
        frames.push_back(above);
    }
    Frame matte;
    matte.uvMode = 2;
    matte.matte = true;
    frames.push_back(matte);
    Frame noTexture;
    noTexture.uvMode = 2;
    noTexture.uvTexture = false;
    frames.push_back(noTexture);
    for (int uvMode = 1; uvMode < 3; ++uvMode) {
        Frame noUV;
        noUV.uvMode = uvMode;
        noUV.scene = "mesh_no_uv.ogawa.abc";
        frames.push_back(noUV);
    }
    for (unsigned threads : {1u, 8u})
        for (const Frame& f : frames)
            EXPECT_TRUE(render(f, threads)->samePixels(*cpuPicture(f, threads))) << describe(f, threads);
}

// lavapipe is a CPU-type device: without TRELVIX_VULKAN_ALLOW_CPU_DEVICE=1 it gets no frame, test
// mode 2's pass-through included (modes 1 and 3 need no device and still fill).
TEST_F(VulkanHandOffLavapipe, CpuDeviceRefusedUnlessAllowed) {
    ASSERT_TRUE(IsVulkanDeviceCpu()) << "these tests expect lavapipe";
    for (const char* allow : {static_cast<const char*>(nullptr), "0", "yes", ""}) {
        ScopedEnv allowEnv("TRELVIX_VULKAN_ALLOW_CPU_DEVICE",
                           allow ? std::optional<std::string>(allow) : std::nullopt);
        for (const char* testMode : {static_cast<const char*>(nullptr), "2"}) {
            ScopedEnv modeEnv("VULKAN_TEST_MODE", testMode ? std::optional<std::string>(testMode) : std::nullopt);
            for (int uvMode = 0; uvMode < 3; ++uvMode) {
                Frame f;
                f.uvMode = uvMode;
                EXPECT_TRUE(render(f, 3)->samePixels(*cpuPicture(f, 3)))
                    << "TRELVIX_VULKAN_ALLOW_CPU_DEVICE=" << (allow ? allow : "(unset)")
                    << " VULKAN_TEST_MODE=" << (testMode ? testMode : "(unset)") << ", " << describe(f, 3);
            }
        }
    }
}

// Two instances render at once, round after round, into two buffers that change hands every round:
// each output is its own frame's Vulkan picture (its render held the device slot) or its own CPU
// picture (the other render held it), never a mix and never the other's.
TEST_F(VulkanHandOffLavapipe, TwoInstancesOnRecycledBuffersGetTheirOwnPicture) {
    ScopedEnv allow("TRELVIX_VULKAN_ALLOW_CPU_DEVICE", std::string("1"));
    ScopedEnv mode("VULKAN_TEST_MODE", std::nullopt);
    for (unsigned threads : {3u, 8u}) {
        Frame frames[2];
        frames[0].uvMode = 0;
        frames[1].uvMode = 1;
        std::vector<float> gpu[2];
        std::shared_ptr<ImageBuffer> cpu[2];
        for (int i = 0; i < 2; ++i) {
            gpu[i] = vulkanPicture(frames[i]);
            cpu[i] = cpuPicture(frames[i], threads);
        }
        int onDevice = 0;
        renderPairOnSwappedBuffers(frames, threads, 8, [&](int i, int round, const ImageBuffer& out) {
            const bool device = samePixels(out, gpu[i]);
            EXPECT_TRUE(device || out.samePixels(*cpu[i]))
                << "round " << round << " instance " << i << ", " << threads << " threads";
            if (device) ++onDevice;
        });
        EXPECT_GT(onDevice, 0);
    }
}

}  // namespace
}  // namespace efx
