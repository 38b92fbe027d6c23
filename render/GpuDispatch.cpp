// Built with the processor (render/), which owns the state it reads.
#include "GpuDispatch.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "CameraProjectionProcessor.h"
#include "VertexStage.h"

namespace {

[[noreturn]] void refuse(const char* text) { throw OFX::Exception::Suite(kOfxStatGPURenderFailed, text); }

int widthOf(const OFX::Image& img) { return img.getBounds().x2 - img.getBounds().x1; }
int heightOf(const OFX::Image& img) { return img.getBounds().y2 - img.getBounds().y1; }

bool sameBounds(const OfxRectI& a, const OfxRectI& b)
{
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

// A UV texture the kernels can read: float RGBA with pixels. The CPU pass also reads RGB and
// one-channel textures; those frames are handed back rather than read as RGBA.
bool usableTexture(const OFX::Image* img)
{
    return img != nullptr && img->getPixelData() != nullptr && img->getPixelDepth() == OFX::eBitDepthFloat &&
           img->getPixelComponents() == OFX::ePixelComponentRGBA && widthOf(*img) > 0 && heightOf(*img) > 0;
}

// The kernels read pixel (x, y) at element y * W + x: rows must follow each other with no gap, bottom
// row first.
bool packedRows(const OFX::Image& img)
{
    return static_cast<int64_t>(img.getRowBytes()) == static_cast<int64_t>(widthOf(img)) * 16;
}

// The CPU pass reads and writes pixel positions counted from (0, 0), the kernels from the corner of
// each buffer: the two agree when the image starts at (0, 0).
bool startsAtOrigin(const OFX::Image& img) { return img.getBounds().x1 == 0 && img.getBounds().y1 == 0; }

}  // namespace

void runGpuDispatch(const CameraProjectionBase& p, int numComponents, void* queue, const GpuBackend* backend)
{
    if (!p.gpuEnable)
        refuse(kGpuDisabledText);
    OFX::Image* dst = p.dstImage();
    if (dst == nullptr)
        return;
    if (dst->getPixelDepth() != OFX::eBitDepthFloat)
        refuse(kGpuNeedsFloatText);
    // The kernels read and write four floats a pixel.
    if (numComponents != 4 || dst->getPixelComponents() != OFX::ePixelComponentRGBA)
        refuse(kGpuNeedsRGBAText);
    OFX::Image* src = p.srcImage;
    if (src == nullptr)
        return;  // as the CPU pass, which leaves the output as the host gave it
    if (queue == nullptr)
        refuse(kGpuNoQueueText);
    const int dstWidth = widthOf(*dst);
    const int dstHeight = heightOf(*dst);
    if (dstWidth <= 0 || dstHeight <= 0)
        return;  // nothing to render
    if (backend == nullptr)
        refuse(kGpuUnavailableText);

    const SceneMesh& mesh = p.mesh;
    const bool haveVertices = p.enableProjection && mesh.loaded && !mesh.vertices.empty();
    const int srcWidth = widthOf(*src);
    const int srcHeight = heightOf(*src);
    // The pass-through and the wireframe's copy read the source with the destination's layout.
    const bool sourceMatches = sameBounds(src->getBounds(), dst->getBounds());
    bool drawn = false;
    switch (p.uvMode) {
    case 1:
        drawn = haveVertices && srcWidth > 0 && srcHeight > 0;
        break;
    case 2:
        drawn = haveVertices;
        break;
    case 0:
        drawn = haveVertices && sourceMatches;
        break;
    default:
        break;
    }

    // What the kernels cannot draw as the CPU pass does goes back to the host, which renders it on the CPU.
    if (!packedRows(*dst) || !packedRows(*src))
        refuse(kGpuLayoutText);
    if (drawn) {
        // The CPU frame is the destination's bounds only when the render window starts at row 0.
        if (!startsAtOrigin(*dst) || p.renderWindow().y1 != 0 || (p.uvMode == 1 && !startsAtOrigin(*src)))
            refuse(kGpuLayoutText);
        if (p.uvMode == 1 && std::none_of(mesh.vertices.begin(), mesh.vertices.end(),
                                          [](const SceneVertex& v) { return v.hasUV; }))
            refuse(kGpuNoUVText);  // the CPU pass draws its warning box
        if (p.uvMode == 2) {
            // The CPU pass bakes the source when no texture is connected, and takes alpha from a matte.
            if (!usableTexture(p.uvTextureImage))
                refuse(kGpuNeedsTextureText);
            if (!packedRows(*p.uvTextureImage) || !startsAtOrigin(*p.uvTextureImage))
                refuse(kGpuLayoutText);
            if (p.matteConnected && p.matteImage != nullptr)
                refuse(kGpuMatteText);
        }
    }

    bool ok = false;
    if (!drawn) {
        if (!sourceMatches)
            refuse(kGpuSourceBoundsText);
        ok = backend->passthrough(queue, dstWidth, dstHeight, src->getPixelData(), dst->getPixelData());
    } else {
        Matrix4 view, projection;
        buildRenderCamera(p, dstWidth, dstHeight, view, projection);
        // The unwrap takes the model offset as stored; the rewrap and the wireframe the adjusted one.
        const Vec3 adjusted = unwrapModelOffset(p);
        const Vec3& s = p.modelScale;

        if (mesh.vertices.size() > static_cast<std::size_t>(INT32_MAX) / 3)
            refuse(kGpuFailedText);
        std::vector<GpuVertex> vertices(mesh.vertices.size());
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            const SceneVertex& v = mesh.vertices[i];
            vertices[i] = GpuVertex{v.position.x, v.position.y, v.position.z, 0.0f, v.uv.x, v.uv.y, 0.0f, 0.0f};
        }
        std::vector<int> indices;
        indices.reserve(3 * mesh.triangles.size());
        const int64_t count = static_cast<int64_t>(vertices.size());
        // The UV modes skip triangles with a corner that has no UV, as the CPU passes do.
        const bool needUV = p.uvMode != 0;
        for (const SceneTriangle& t : mesh.triangles) {
            const int64_t a = t.v0, b = t.v1, c = t.v2;
            if (a < 0 || a >= count || b < 0 || b >= count || c < 0 || c >= count)
                continue;
            if (needUV && !(mesh.vertices[a].hasUV && mesh.vertices[b].hasUV && mesh.vertices[c].hasUV))
                continue;
            indices.push_back(static_cast<int>(a));
            indices.push_back(static_cast<int>(b));
            indices.push_back(static_cast<int>(c));
        }
        const int numVertices = static_cast<int>(vertices.size());
        const int numTriangles = static_cast<int>(indices.size() / 3);
        const int* tri = indices.empty() ? nullptr : indices.data();
        switch (p.uvMode) {
        case 1: {
            const Vec3& o = p.modelOffset;
            ok = backend->uvUnwrap(queue, dstWidth, dstHeight, srcWidth, srcHeight, view.m, projection.m, s.x, s.y,
                                   s.z, o.x, o.y, o.z, vertices.data(), numVertices, tri, numTriangles,
                                   src->getPixelData(), dst->getPixelData(), p.isQuillon, p.faceCulling);
            break;
        }
        case 2: {
            const OFX::Image& uv = *p.uvTextureImage;
            ok = backend->uvRewrap(queue, dstWidth, dstHeight, widthOf(uv), heightOf(uv), view.m, projection.m, s.x,
                                   s.y, s.z, adjusted.x, adjusted.y, adjusted.z, vertices.data(), numVertices, tri,
                                   numTriangles, uv.getPixelData(), dst->getPixelData(), p.faceCulling, p.isQuillon);
            break;
        }
        default:
            ok = backend->wireframe(queue, dstWidth, dstHeight, view.m, projection.m, s.x, s.y, s.z, adjusted.x,
                                    adjusted.y, adjusted.z, vertices.data(), numVertices, tri, numTriangles,
                                    src->getPixelData(), dst->getPixelData(), p.faceCulling);
            break;
        }
    }
    if (!ok)
        refuse(kGpuFailedText);
}
