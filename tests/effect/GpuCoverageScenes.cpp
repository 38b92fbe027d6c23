// The coverage scenes of the CPU passes' rule (tests/render/CoverageScenes.h: needles, sharp corners, far
// corners listed first and last, triangles of next to no area) on every GPU path, in the UV Rewrap and the
// UV Unwrap: the processor's CUDA dispatch on the stand-in runtime that runs the kernel bodies on the CPU,
// its OpenCL dispatch on the machine's OpenCL platform (PoCL), and the hand-off to the effect's own Vulkan
// device (lavapipe under ctest). One rule on every path: where every corner lies within 1e18 px of the
// frame, a GPU picture covers the CPU picture's pixels, pixel for pixel; past that it may draw less, but
// never a pixel more than 0.03 px outside a triangle.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CameraProjectionProcessor.h"
#include "CoverageScenes.h"
#include "CudaCpuRuntime.h"
#include "EffectTestSupport.h"
#include "GpuCpuCompare.h"
#include "GpuDispatch.h"
#include "GpuSceneSupport.h"
#include "ImageBuffer.h"
#include "OpenCLDevice.h"
#include "VulkanHandOff.h"
#include "VulkanKernel.h"

namespace efx {
namespace {

using covtest::CoverageScene;
using covtest::Pt;
using covtest::Tri;
using ofxtest::ImageBuffer;

constexpr int kRewrapW = 400, kRewrapH = 200;   // the rewrap's frame
constexpr int kLayoutW = 512, kLayoutH = 256;   // the unwrap's layout (corners on the 2^-16 grid are exact)

using Processor = CameraProjectionProcessor<float, 4, 1>;

std::shared_ptr<ImageBuffer> image(int w, int h, float value)
{
    auto img = std::make_shared<ImageBuffer>(OfxRectI{0, 0, w, h}, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    img->fill({value, value, value, value});
    return img;
}

// An OFX image over a buffer's pixels, or over a GPU handle standing for them.
std::unique_ptr<OFX::Image> ofxImage(void* data, int w, int h)
{
    return std::make_unique<OFX::Image>(data, OfxRectI{0, 0, w, h}, w * 16, OFX::eBitDepthFloat,
                                        OFX::ePixelComponentRGBA);
}

// A camera at the origin looking down -z.
SceneCamera camera()
{
    SceneCamera c;
    c.position = Vec3{0.0f, 0.0f, 0.0f};
    return c;
}

// A frame of one scene in one mode: the mesh, its inputs, and the float corners the CPU pass uses.
struct Shot {
    int mode = 2;
    int W = 0, H = 0;
    SceneMesh mesh;
    std::vector<Tri> corners;
    std::shared_ptr<ImageBuffer> source, texture;
};

Shot shotOf(const CoverageScene& scene, int mode)
{
    Shot s;
    s.mode = mode;
    s.W = mode == 2 ? kRewrapW : kLayoutW;
    s.H = mode == 2 ? kRewrapH : kLayoutH;
    OFX::ImageEffect effect(nullptr);
    Processor p(effect);
    p.useSceneCamera(camera());
    Matrix4 V, P;
    buildRenderCamera(p, s.W, s.H, V, P);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(V.m[i], (i % 5 == 0) ? 1.0f : 0.0f) << "the camera's view is the identity";
    for (const Tri& scenery : scene.tris) {
        const Tri t = mode == 2 ? scenery : covtest::onGrid(scenery);
        const int32_t base = static_cast<int32_t>(s.mesh.vertices.size());
        Tri used;
        for (int k = 0; k < 3; ++k) {
            SceneVertex v;
            v.hasUV = true;
            if (mode == 2) {
                // A camera-facing triangle with the scene's corners on screen, over one texel of the texture.
                v.position = covtest::worldPointAt(P, s.W, s.H, t[k].x, t[k].y);
                v.uv = Vec2{0.5f, 0.5f};
                EXPECT_TRUE(covtest::screenCorner(v.position, V, P, s.W, s.H, used[k])) << scene.name;
            } else {
                // A UV triangle of the layout, every corner seen at the middle of the camera image.
                v.position = Vec3{0.0f, 0.0f, -2.0f};
                v.uv = covtest::uvAt(t[k], s.W, s.H);
                used[k] = covtest::layoutCorner(v.uv, s.W, s.H);
            }
            s.mesh.vertices.push_back(v);
        }
        s.corners.push_back(used);
        s.mesh.triangles.push_back(SceneTriangle{base, base + 1, base + 2});
    }
    s.mesh.loaded = true;
    s.source = image(s.W, s.H, 1.0f);
    s.texture = image(4, 4, 1.0f);
    return s;
}

// The processor filled for a shot, drawing into `dst`, reading `src` and `tex`.
void fill(Processor& p, const Shot& s, OFX::Image* src, OFX::Image* tex, OFX::Image* dst, bool gpu)
{
    p.useSceneCamera(camera());
    p.mesh = s.mesh;
    p.uvMode = s.mode;
    p.gpuEnable = gpu;
    p.srcImage = src;
    p.uvTextureImage = s.mode == 2 ? tex : nullptr;
    p.setDstImg(dst);
    p.setRenderWindow(OfxRectI{0, 0, s.W, s.H});
}

// Output buffers start with a value no pass writes, so a pixel a path leaves alone shows.
constexpr float kBlank = 0.25f;

std::shared_ptr<ImageBuffer> cpuPicture(const Shot& s)
{
    auto out = image(s.W, s.H, kBlank);
    OFX::ImageEffect effect(nullptr);
    Processor p(effect);
    auto src = ofxImage(s.source->data(), s.W, s.H), tex = ofxImage(s.texture->data(), 4, 4),
         dst = ofxImage(out->data(), s.W, s.H);
    fill(p, s, src.get(), tex.get(), dst.get(), false);
    p.process();
    return out;
}

// A GPU path: renders a shot into `out`; false (with the reason) when it did not render it.
using GpuRender = bool (*)(const Shot& s, ImageBuffer& out, std::string& why);

// Judges the GPU picture of every scene, in both UV modes, against the CPU picture.
void expectTheCpuCoverage(const char* path, GpuRender render)
{
    for (int mode : {2, 1})
        for (const CoverageScene& scene :
             covtest::everyScene(mode == 1 ? covtest::kGridOffsets : covtest::kDecimalOffsets)) {
            const Shot s = shotOf(scene, mode);
            const std::string name = std::string(path) + (mode == 2 ? ", UV Rewrap, " : ", UV Unwrap, ") + scene.name;
            const auto cpu = cpuPicture(s);
            auto gpu = image(s.W, s.H, kBlank);
            std::string why;
            if (!render(s, *gpu, why)) {
                ADD_FAILURE() << name << ": not rendered (" << why << ")";
                continue;
            }
            bool far = false;
            for (const Tri& t : s.corners)
                far = far || covtest::kindOf(t) == covtest::Kind::Far;
            if (far) {
                const covtest::Verdict v = covtest::judgeCoverage(
                    s.corners, s.W, s.H, [&](int x, int y) { return gpu->get(x, y, 3) != 0.0f; });
                EXPECT_TRUE(v.ok()) << name << ": " << v;
                continue;
            }
            const gpucmp::PictureComparison r = gpucmp::compareCoverage(view(*cpu), view(*gpu));
            EXPECT_EQ(r.coverageDiffers, 0) << name << ": coverage differs from the CPU pass's" << r.differences;
        }
}

// ---- the processor's CUDA dispatch, the kernel bodies run on the CPU

bool renderCuda(const Shot& s, ImageBuffer& out, std::string& why)
{
    cudacpu::Installed runtime;
    OFX::ImageEffect effect(nullptr);
    Processor p(effect);
    auto src = ofxImage(s.source->data(), s.W, s.H), tex = ofxImage(s.texture->data(), 4, 4),
         dst = ofxImage(out.data(), s.W, s.H);
    fill(p, s, src.get(), tex.get(), dst.get(), true);
    int stream = 0;  // any handle: the stand-in runs on the calling thread
    try {
        runGpuDispatch(p, 4, &stream, cudaGpuBackend());
    } catch (const OFX::Exception::Suite& e) {
        why = "status " + std::to_string(e.status());
        return false;
    }
    return true;
}

TEST(GpuCoverageScenesCuda, EveryTriangleCoversTheCpuPassPixels) { expectTheCpuCoverage("CUDA", renderCuda); }

// ---- the processor's OpenCL dispatch on the machine's OpenCL platform

ofxtest::OpenCLDevice* openCL(std::string* error)
{
    static std::string reason;
    static const std::unique_ptr<ofxtest::OpenCLDevice> device = ofxtest::OpenCLDevice::create(&reason);
    *error = reason;
    return device.get();
}

bool renderOpenCL(const Shot& s, ImageBuffer& out, std::string& why)
{
    ofxtest::OpenCLDevice* device = openCL(&why);
    struct Buffers {
        void* src = nullptr;
        void* tex = nullptr;
        void* dst = nullptr;
        ~Buffers()
        {
            for (void* b : {src, tex, dst})
                if (b != nullptr)
                    ofxtest::OpenCLDevice::release(b);
        }
    } b;
    b.src = device->upload(*s.source);
    b.tex = device->upload(*s.texture);
    b.dst = device->upload(out);
    if (b.src == nullptr || b.tex == nullptr || b.dst == nullptr) {
        why = "no buffers";
        return false;
    }
    OFX::ImageEffect effect(nullptr);
    Processor p(effect);
    auto src = ofxImage(b.src, s.W, s.H), tex = ofxImage(b.tex, 4, 4), dst = ofxImage(b.dst, s.W, s.H);
    fill(p, s, src.get(), tex.get(), dst.get(), true);
    try {
        runGpuDispatch(p, 4, device->queue(), openCLGpuBackend());
    } catch (const OFX::Exception::Suite& e) {
        why = "status " + std::to_string(e.status());
        return false;
    }
    if (!device->readBack(b.dst, out)) {
        why = "read back failed";
        return false;
    }
    return true;
}

TEST(GpuCoverageScenesOpenCL, EveryTriangleCoversTheCpuPassPixels)
{
    std::string error;
    if (openCL(&error) == nullptr)
        GTEST_SKIP() << "no OpenCL: " << error;
    expectTheCpuCoverage("OpenCL", renderOpenCL);
}

// ---- the hand-off of the CPU pass to the effect's own Vulkan device

bool renderVulkan(const Shot& s, ImageBuffer& out, std::string& why)
{
    ScopedEnv allow("TRELVIX_VULKAN_ALLOW_CPU_DEVICE", std::string("1"));
    ScopedEnv normal("VULKAN_TEST_MODE", std::nullopt);
    OFX::ImageEffect effect(nullptr);
    Processor p(effect);
    auto src = ofxImage(s.source->data(), s.W, s.H), tex = ofxImage(s.texture->data(), 4, 4),
         dst = ofxImage(out.data(), s.W, s.H);
    fill(p, s, src.get(), tex.get(), dst.get(), true);
    if (!renderFrameOnVulkan(p, s.W, s.H)) {
        why = "handed back to the CPU";
        return false;
    }
    return true;
}

TEST(GpuCoverageScenesVulkan, EveryTriangleCoversTheCpuPassPixels)
{
    {
        ScopedEnv allow("TRELVIX_VULKAN_ALLOW_CPU_DEVICE", std::string("1"));
        ASSERT_TRUE(InitializeVulkan()) << "no Vulkan device: ctest selects lavapipe through the loader";
    }
    expectTheCpuCoverage("Vulkan", renderVulkan);
}

}  // namespace
}  // namespace efx
