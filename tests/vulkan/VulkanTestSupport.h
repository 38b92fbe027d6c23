// Helpers of the Vulkan back-end tests: frames in the entry points' layout, the records the CPU pass
// hands over, CPU reference renders through the projection processor, and the fixture scenes.
#pragma once

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CameraProjectionProcessor.h"
#include "RenderTestSupport.h"
#include "SceneLoaders.h"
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

inline Handover handover(const Scene& s, int W, int H, bool rewrapRecords)
{
    Handover h;
    OFX::ImageEffect effect(nullptr);
    CameraProjectionProcessor<float, 4, 1> p(effect);
    p.useSceneCamera(s.camera);
    buildRenderCamera(p, W, H, h.view, h.projection);
    h.vertices.reserve(s.mesh.vertices.size());
    for (const SceneVertex& v : s.mesh.vertices)
        h.vertices.push_back(VulkanVertex{v.position.x, v.position.y, v.position.z, v.uv.x,
                                          rewrapRecords ? v.uv.y : 1.0f - v.uv.y, 0, 0, 0, 0});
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

// The CPU pass (GPU use off) of one mode over the whole W x H frame.
inline Frame cpuRender(const Scene& s, int mode, Frame& source, Frame* uvTexture, int W, int H)
{
    Frame out(W, H);
    OFX::ImageEffect effect(nullptr);
    CameraProjectionProcessor<float, 4, 1> p(effect);
    p.useSceneCamera(s.camera);
    p.mesh = s.mesh;
    p.uvMode = mode;
    p.gpuEnable = false;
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
    p.process();
    return out;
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
