// Built with the processor (render/), which owns the state it reads.
#include "GpuDispatch.h"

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

// A UV texture the kernels can read: float RGBA with pixels.
bool usableTexture(const OFX::Image* img)
{
    return img != nullptr && img->getPixelData() != nullptr && img->getPixelDepth() == OFX::eBitDepthFloat &&
           img->getPixelComponents() == OFX::ePixelComponentRGBA && widthOf(*img) > 0 && heightOf(*img) > 0;
}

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
    if (src == nullptr || queue == nullptr)
        return;
    const int dstWidth = widthOf(*dst);
    const int dstHeight = heightOf(*dst);
    if (dstWidth <= 0 || dstHeight <= 0)
        return;  // nothing to render
    if (backend == nullptr)
        refuse(kGpuUnavailableText);

    const SceneMesh& mesh = p.mesh;
    const bool haveVertices = mesh.loaded && !mesh.vertices.empty();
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
        drawn = haveVertices && usableTexture(p.uvTextureImage);
        break;
    case 0:
        drawn = haveVertices && sourceMatches;
        break;
    default:
        break;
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
        for (const SceneTriangle& t : mesh.triangles) {
            const int64_t a = t.v0, b = t.v1, c = t.v2;
            if (a < 0 || a >= count || b < 0 || b >= count || c < 0 || c >= count)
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
