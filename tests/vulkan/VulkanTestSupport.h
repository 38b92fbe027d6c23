// Helpers of the Vulkan back-end tests: frames in the entry points' layout, the records the CPU pass
// hands over, CPU reference renders through the projection processor, and the fixture scenes.
#pragma once

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "CameraProjectionProcessor.h"
#include "RenderTestSupport.h"
#include "SceneLoaders.h"
#include "VulkanHandOff.h"
#include "GpuCpuCompare.h"
#include "VulkanKernel.h"

namespace vkt {

// Float RGBA, rows of exactly W x 16 bytes, row 0 first: the entry points' layout, and the memory of an
// OFX image with bounds (0, 0, W, H) and packed rows.
struct Frame {
    int w = 0, h = 0;
    std::vector<float> px;
    Frame() = default;
    Frame(int w_, int h_, float fill = 0.0f) : w(w_), h(h_), px(static_cast<std::size_t>(w_) * h_ * 4, fill) {}
    float* at(int x, int y) { return &px[(static_cast<std::size_t>(y) * w + x) * 4]; }
    const float* at(int x, int y) const { return &px[(static_cast<std::size_t>(y) * w + x) * 4]; }
};

// A frame as the GPU-against-CPU comparison reads it.
inline gpucmp::PictureView view(const Frame& f)
{
    gpucmp::PictureView v;
    v.x2 = f.w;
    v.y2 = f.h;
    v.owner = &f;
    v.read = [](const void* owner, int x, int y, int c) { return static_cast<const Frame*>(owner)->at(x, y)[c]; };
    return v;
}

// A smooth picture with every pixel's red, green and blue above 0.01, opaque: bilinear and bicubic
// reads of it differ little, and none of its pixels is white or pure green.
inline Frame gradient(int w, int h)
{
    Frame f(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = f.at(x, y);
            p[0] = 0.1f + 0.6f * static_cast<float>(x) / static_cast<float>(w);
            p[1] = 0.15f + 0.5f * static_cast<float>(y) / static_cast<float>(h);
            p[2] = 0.2f + 0.3f * std::sin(0.02f * static_cast<float>(x + y)) * 0.5f + 0.15f;
            p[3] = 1.0f;
        }
    return f;
}

struct Scene {
    std::string name;
    SceneCamera camera;
    SceneMesh mesh;
};

inline Scene expectedScene(const std::string& prefix)
{
    rt::ExpectedScene s = rt::readExpectedScene(prefix + ".camera.f0.txt", prefix + ".mesh.f0.txt");
    return Scene{prefix, s.camera, s.mesh};
}

// The dense fixture mesh (199 692 triangles) with its camera.
inline Scene denseScene()
{
    Scene s;
    s.name = "bench_dense";
    const std::string path = std::string(TRELVIX_FIXTURES) + "/abc/bench_dense.ogawa.abc";
    loadAlembicMesh(path, s.mesh, 0.0, -1);
    loadAlembicCamera(path, s.camera, 0.0);
    return s;
}

// What the CPU pass hands to the entry points for a scene on a W x H frame.
struct Handover {
    Matrix4 view, projection;
    std::vector<VulkanVertex> vertices;
    std::vector<int> triangles;
};

inline Handover handover(const Scene& s, int W, int H)
{
    Handover h;
    OFX::ImageEffect effect(nullptr);
    CameraProjectionProcessor<float, 4, 1> p(effect);
    p.useSceneCamera(s.camera);
    buildRenderCamera(p, W, H, h.view, h.projection);
    h.vertices.reserve(s.mesh.vertices.size());
    for (const SceneVertex& v : s.mesh.vertices)
        h.vertices.push_back(VulkanVertex{v.position.x, v.position.y, v.position.z, v.uv.x, v.uv.y,
                                          0, 0, 0, 0});
    for (const SceneTriangle& t : s.mesh.triangles) {
        h.triangles.push_back(t.v0);
        h.triangles.push_back(t.v1);
        h.triangles.push_back(t.v2);
    }
    return h;
}

inline OFX::Image frameImage(Frame& f)
{
    return OFX::Image(f.px.data(), OfxRectI{0, 0, f.w, f.h}, f.w * 16, OFX::eBitDepthFloat, OFX::ePixelComponentRGBA);
}

inline void renderHandOff(CameraProjectionBase& p, int W, int H, bool* onDevice);

// One mode over the whole W x H frame through the processor of the float RGBA variant: the CPU pass
// (GPU use off), or, with onDevice, the frame handed to the device as the CPU pass hands it
// (*onDevice then tells whether the device rendered it or handed it back).
inline Frame processorRender(const SceneCamera& camera, const SceneMesh& mesh, int mode, Frame& source,
                             Frame* uvTexture, int W, int H, bool* onDevice = nullptr)
{
    Frame out(W, H, onDevice != nullptr ? -1.0f : 0.0f);
    OFX::ImageEffect effect(nullptr);
    CameraProjectionProcessor<float, 4, 1> p(effect);
    p.useSceneCamera(camera);
    p.mesh = mesh;
    p.uvMode = mode;
    p.gpuEnable = onDevice != nullptr;
    OFX::Image src = frameImage(source);
    OFX::Image dst = frameImage(out);
    p.srcImage = &src;
    OFX::Image tex = uvTexture != nullptr ? frameImage(*uvTexture) : OFX::Image(nullptr, OfxRectI{}, 0,
                                                                                OFX::eBitDepthFloat,
                                                                                OFX::ePixelComponentRGBA);
    if (uvTexture != nullptr)
        p.uvTextureImage = &tex;
    p.setDstImg(&dst);
    p.setRenderWindow(OfxRectI{0, 0, W, H});
    if (onDevice != nullptr)
        renderHandOff(p, W, H, onDevice);
    else
        p.process();
    return out;
}

// The CPU pass (GPU use off) of one mode over the whole W x H frame.
inline Frame cpuRender(const Scene& s, int mode, Frame& source, Frame* uvTexture, int W, int H)
{
    return processorRender(s.camera, s.mesh, mode, source, uvTexture, W, H);
}

// ---- comparing a device picture with the CPU picture of the same frame

inline bool isColour(const float* p, float r, float g, float b, float a)
{
    return p[0] == r && p[1] == g && p[2] == b && p[3] == a;
}

inline bool isZero(const float* p) { return p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f && p[3] == 0.0f; }

// True when mask has a set pixel within reach of (x, y).
inline bool near(const std::vector<char>& mask, int w, int h, int x, int y, int reach)
{
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx >= 0 && yy >= 0 && xx < w && yy < h && mask[static_cast<std::size_t>(yy) * w + xx])
                return true;
        }
    return false;
}

struct Comparison {
    int coveredBoth = 0;
    int onlyCpu = 0, onlyGpu = 0;
    int strayCpu = 0, strayGpu = 0;  // covered by one pass and farther than its reach from the both-covered
    int overTolerance = 0;
    float maxDifference = 0.0f;
};

inline std::ostream& operator<<(std::ostream& os, const Comparison& c)
{
    return os << "both " << c.coveredBoth << ", CPU only " << c.onlyCpu << " (stray " << c.strayCpu
              << "), device only " << c.onlyGpu << " (stray " << c.strayGpu << "), over tolerance "
              << c.overTolerance << ", largest difference " << c.maxDifference;
}

// Largest channel difference between the device pixel (x, y) and the nearest-matching CPU pixel
// within reach that the CPU pass covers.
inline float neighbourDifference(const Frame& cpu, const Frame& gpu, int x, int y, int reach)
{
    float best = INFINITY;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= cpu.w || yy >= cpu.h || isZero(cpu.at(xx, yy)))
                continue;
            float d = 0.0f;
            for (int k = 0; k < 4; ++k)
                d = std::max(d, std::fabs(cpu.at(xx, yy)[k] - gpu.at(x, y)[k]));
            best = std::min(best, d);
        }
    return best;
}

// Compares two renders of a mode that leaves uncovered pixels at zero. skip(x, y) leaves a pixel
// covered by both out of the colour comparison.
template <class Skip>
Comparison compareCovered(const Frame& cpu, const Frame& gpu, float tolerance, int cpuReach, Skip skip,
                          int gpuReach = 1, int neighbourReach = 1)
{
    Comparison c;
    const int w = cpu.w, h = cpu.h;
    std::vector<char> cpuMask(static_cast<std::size_t>(w) * h), gpuMask(cpuMask.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            cpuMask[static_cast<std::size_t>(y) * w + x] = !isZero(cpu.at(x, y));
            gpuMask[static_cast<std::size_t>(y) * w + x] = !isZero(gpu.at(x, y));
        }
    std::vector<char> both(cpuMask.size());
    for (std::size_t i = 0; i < both.size(); ++i)
        both[i] = cpuMask[i] && gpuMask[i];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (both[i]) {
                ++c.coveredBoth;
                if (skip(x, y))
                    continue;
                const float d = neighbourDifference(cpu, gpu, x, y, neighbourReach);
                c.maxDifference = std::max(c.maxDifference, d);
                if (!(d <= tolerance)) {
                    ++c.overTolerance;
                }
            } else if (cpuMask[i]) {
                ++c.onlyCpu;
                c.strayCpu += !near(both, w, h, x, y, cpuReach);
            } else if (gpuMask[i]) {
                ++c.onlyGpu;
                c.strayGpu += !near(both, w, h, x, y, gpuReach);
            }
        }
    return c;
}

// Environment variable set for one scope, restored after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// The claimant's work of the hand-off for a frame, on any device (CPU devices allowed), with no test
// fill.
inline void renderHandOff(CameraProjectionBase& p, int W, int H, bool* onDevice)
{
    ScopedEnv allow("TRELVIX_VULKAN_ALLOW_CPU_DEVICE", "1");
    ScopedEnv normal("VULKAN_TEST_MODE", nullptr);
    *onDevice = renderFrameOnVulkan(p, W, H);
}

// Under the validation run, the layer must really be there (else the run would check nothing).
inline void expectValidationLayerWhenAsked()
{
    const char* layers = std::getenv("VK_INSTANCE_LAYERS");
    if (layers == nullptr || std::strstr(layers, "VK_LAYER_KHRONOS_validation") == nullptr)
        return;
    uint32_t n = 0;
    vkEnumerateInstanceLayerProperties(&n, nullptr);
    std::vector<VkLayerProperties> props(n);
    vkEnumerateInstanceLayerProperties(&n, props.data());
    bool found = false;
    for (const VkLayerProperties& p : props)
        found = found || std::strcmp(p.layerName, "VK_LAYER_KHRONOS_validation") == 0;
    ASSERT_TRUE(found) << "VK_INSTANCE_LAYERS asks for the Khronos validation layer, which is not installed";
}

}  // namespace vkt
