#include "VulkanHandOff.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CameraProjectionProcessor.h"
#include "VulkanFrameOnce.h"
#include "VulkanKernel.h"

namespace {

constexpr int kPixelBytes = 4 * static_cast<int>(sizeof(float));

int boundsWidth(const OFX::Image& img) { return img.getBounds().x2 - img.getBounds().x1; }
int boundsHeight(const OFX::Image& img) { return img.getBounds().y2 - img.getBounds().y1; }

// Float RGBA with rows of exactly width x 16 bytes, the first row at the pixel data.
bool packedFloatRGBA(const OFX::Image& img)
{
    return img.getPixelDepth() == OFX::eBitDepthFloat && img.getPixelComponents() == OFX::ePixelComponentRGBA &&
           img.getPixelData() != nullptr && boundsWidth(img) > 0 && boundsHeight(img) > 0 &&
           img.getRowBytes() == kPixelBytes * boundsWidth(img);
}

// The device reads and writes images from their first pixel, which must then be the host's pixel
// (0, 0), where the CPU pass puts it.
bool startsAtOrigin(const OFX::Image& img) { return img.getBounds().x1 == 0 && img.getBounds().y1 == 0; }

bool sameBounds(const OfxRectI& a, const OfxRectI& b)
{
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// Test modes 1 and 3: opaque green, or the left half of every row green and the rest opaque red.
void fillTestPattern(OFX::Image& dst, bool halves)
{
    const OfxRectI& b = dst.getBounds();
    const int width = b.x2 - b.x1;
    const int greenColumns = halves ? width / 2 : width;
    static const float kGreen[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    static const float kRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    for (int y = b.y1; y < b.y2; ++y) {
        float* row = static_cast<float*>(dst.getPixelAddress(b.x1, y));
        for (int x = 0; x < width; ++x)
            std::memcpy(row + 4 * x, x < greenColumns ? kGreen : kRed, sizeof kGreen);
    }
}

// A device that is itself a CPU implementation takes frames only when allowed.
bool deviceAccepted() { return vulkanCpuDeviceAllowed() || !IsVulkanDeviceCpu(); }

// The normal hand-off by uvMode. The vertex and index arrays live for the call.
bool renderModeOnVulkan(CameraProjectionBase& p, int width, int height)
{
    OFX::Image& dst = *p.dstImage();
    const OFX::Image& src = *p.srcImage;
    const SceneMesh& mesh = p.mesh;
    if (!mesh.loaded || mesh.vertices.empty() || !startsAtOrigin(dst))
        return false;
    const int mode = p.uvMode;
    int inputWidth = 0, inputHeight = 0;
    const OFX::Image* input = nullptr;
    switch (mode) {
    case 0:  // the wireframe is drawn over the source, pixel for pixel
        if (!packedFloatRGBA(src) || !sameBounds(src.getBounds(), dst.getBounds()))
            return false;
        input = &src;
        break;
    case 1:
        if (!packedFloatRGBA(src) || !startsAtOrigin(src))
            return false;
        input = &src;
        break;
    case 2:  // the source baked on the fly, and the matte, are the CPU's alone
        if (p.uvTextureImage == nullptr || !packedFloatRGBA(*p.uvTextureImage) || !startsAtOrigin(*p.uvTextureImage))
            return false;
        input = p.uvTextureImage;
        break;
    default:
        return false;
    }
    inputWidth = boundsWidth(*input);
    inputHeight = boundsHeight(*input);

    const bool uvModeFrame = mode == 1 || mode == 2;
    std::vector<VulkanVertex> vertices(mesh.vertices.size());
    bool anyUV = false;
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const SceneVertex& v = mesh.vertices[i];
        anyUV = anyUV || v.hasUV;
        VulkanVertex& out = vertices[i];
        out = VulkanVertex{};
        out.pos_x = v.position.x;
        out.pos_y = v.position.y;
        out.pos_z = v.position.z;
        out.uv_x = v.uv.x;
        out.uv_y = v.uv.y;
    }
    // A mesh without any UV shows the CPU pass's warning box (unwrap) or nothing (rewrap).
    if (uvModeFrame && !anyUV)
        return false;
    // The UV modes leave out, as the CPU pass does, triangles with a corner that has no UV or a UV
    // that is not finite; indices out of range go to the device, which skips them.
    const int vertexCount = static_cast<int>(mesh.vertices.size());
    const auto drawable = [&](int i) {
        if (i < 0 || i >= vertexCount)
            return true;
        const SceneVertex& v = mesh.vertices[static_cast<std::size_t>(i)];
        return v.hasUV && std::isfinite(v.uv.x) && std::isfinite(v.uv.y);
    };
    std::vector<int> indices;
    indices.reserve(3 * mesh.triangles.size());
    for (const SceneTriangle& t : mesh.triangles) {
        if (uvModeFrame && !(drawable(t.v0) && drawable(t.v1) && drawable(t.v2)))
            continue;
        indices.insert(indices.end(), {t.v0, t.v1, t.v2});
    }
    if (!deviceAccepted())
        return false;

    Matrix4 view, projection;
    buildRenderCamera(p, width, height, view, projection);
    const Vec3 s = p.modelScale, o = p.modelOffset;
    const int nv = static_cast<int>(vertices.size());
    const int nt = static_cast<int>(indices.size() / 3);
    const float* in = static_cast<const float*>(input->getPixelData());
    float* out = static_cast<float*>(dst.getPixelData());
    switch (mode) {
    case 0:
        return RunVulkanWireframe(width, height, view.m, projection.m, s.x, s.y, s.z, o.x, o.y, o.z, vertices.data(),
                                  nv, indices.data(), nt, in, out, p.faceCulling);
    case 1:
        return RunVulkanUVUnwrap(width, height, inputWidth, inputHeight, view.m, projection.m, s.x, s.y, s.z, o.x, o.y,
                                 o.z, vertices.data(), nv, indices.data(), nt, in, out, p.isQuillon, p.faceCulling);
    default:
        return RunVulkanUVRewrap(width, height, inputWidth, inputHeight, view.m, projection.m, s.x, s.y, s.z, o.x, o.y,
                                 o.z, vertices.data(), nv, indices.data(), nt, in, out, p.faceCulling, p.isQuillon);
    }
}

}  // namespace

int vulkanTestMode()
{
    const char* text = std::getenv("VULKAN_TEST_MODE");
    if (text == nullptr)
        return 0;
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

bool vulkanCpuDeviceAllowed()
{
    const char* text = std::getenv("TRELVIX_VULKAN_ALLOW_CPU_DEVICE");
    return text != nullptr && std::strcmp(text, "1") == 0;
}

bool takesPartInVulkanHandOff(const CameraProjectionBase& p, int width, int height)
{
    const OFX::Image* dst = p.dstImage();
    if (!p.gpuEnable || dst == nullptr || p.srcImage == nullptr)
        return false;
    // The Vulkan render writes every pixel of the destination: only a render of the whole of it.
    const OfxRectI& w = p.renderWindow();
    const OfxRectI& b = dst->getBounds();
    if (w.y1 != 0 || w.x1 > b.x1 || w.y1 > b.y1 || w.x2 < b.x2 || w.y2 < b.y2)
        return false;
    if (!packedFloatRGBA(*dst) || width != boundsWidth(*dst) || height != boundsHeight(*dst))
        return false;
    if (p.faceCulling != 0 || (p.uvMode == 2 && p.matteConnected))
        return false;
    return true;
}

bool vulkanLikelyToRender(const CameraProjectionBase& p, int width, int height)
{
    return takesPartInVulkanHandOff(p, width, height) && IsVulkanAvailable() && deviceAccepted();
}

bool renderFrameOnVulkan(CameraProjectionBase& p, int width, int height)
{
    OFX::Image& dst = *p.dstImage();
    switch (vulkanTestMode()) {
    case 1:
        fillTestPattern(dst, false);
        return true;
    case 3:
        fillTestPattern(dst, true);
        return true;
    case 2: {
        const OFX::Image& src = *p.srcImage;
        if (packedFloatRGBA(src) && sameBounds(src.getBounds(), dst.getBounds()) && deviceAccepted() &&
            RunVulkanPassthrough(width, height, static_cast<const float*>(src.getPixelData()),
                                 static_cast<float*>(dst.getPixelData())))
            return true;
        break;  // the normal hand-off follows
    }
    default:
        break;
    }
    return renderModeOnVulkan(p, width, height);
}

bool handFrameToVulkan(CameraProjectionBase& p, int width, int height)
{
    VulkanFrameToken& frame = p.vulkanFrame;
    if (IsVulkanFrameAlreadyRendered(frame))
        return WaitForVulkanFrameResult(frame) == 1;
    // The claimant: its announcement is made on every way out, and nothing the Vulkan side throws
    // leaves the band (the band then renders on the CPU like every other).
    bool ok = false;
    try {
        ok = renderFrameOnVulkan(p, width, height);
    } catch (...) {
        ok = false;
    }
    SignalVulkanFrameComplete(frame, ok);
    return ok;
}
