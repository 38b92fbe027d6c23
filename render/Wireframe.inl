// Mode 0 of the CPU band pass: the mesh's triangle edges as one-pixel lines over the copied source.
// Included by CameraProjectionProcessor.cpp only.
#pragma once

#include <cstring>

#include "CameraProjectionProcessor.h"
#include "LineStepping.h"
#include "VertexStage.h"

template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::renderWireframe(const OfxRectI& band, const Matrix4& view,
                                                                const Matrix4& projection, int width, int height)
{
    OFX::Image* dst = _dstImg;
    if (dst == nullptr)
        return;
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    VertexTable table;
    projectMeshVertices(mesh, modelScale, wireframeModelOffset(*this), view, projection, true,
                        [W, H](const Vec3& d) { return Vec2{(d.x + 1.0f) * 0.5f * W, (d.y + 1.0f) * 0.5f * H}; },
                        table);

    // Opaque green in RGBA, full value in one channel.
    T colour[N];
    if constexpr (N == 4) {
        colour[0] = T(0);
        colour[1] = T(maxValue);
        colour[2] = T(0);
        colour[3] = T(maxValue);
    } else {
        colour[0] = T(maxValue);
    }
    auto plot = [dst, &colour](int x, int y) {
        if (void* px = dst->getPixelAddress(x, y))
            std::memcpy(px, colour, sizeof colour);
    };

    // A triangle whose rows all lie more than a pixel away from the band cannot reach it (line pixels
    // stay within the truncated end points); the line stepping decides exactly for the others.
    const float bandLow = static_cast<float>(band.y1) - 1.0f;
    const float bandHigh = static_cast<float>(band.y2) + 1.0f;
    const std::size_t vertexCount = mesh.vertices.size();
    for (const SceneTriangle& t : mesh.triangles) {
        if (t.v0 < 0 || t.v1 < 0 || t.v2 < 0 || static_cast<std::size_t>(t.v0) >= vertexCount ||
            static_cast<std::size_t>(t.v1) >= vertexCount || static_cast<std::size_t>(t.v2) >= vertexCount)
            continue;
        if (!table.visible(t.v0) || !table.visible(t.v1) || !table.visible(t.v2))
            continue;
        const Vec2 a = table.points[t.v0];
        const Vec2 b = table.points[t.v1];
        const Vec2 c = table.points[t.v2];
        if (std::max(a.y, std::max(b.y, c.y)) < bandLow || std::min(a.y, std::min(b.y, c.y)) >= bandHigh)
            continue;
        if (faceCulling != 0 && !shouldRenderTriangle(a.x / W, a.y / H, b.x / W, b.y / H, c.x / W, c.y / H, faceCulling))
            continue;
        stepLineInRect(a, b, band, plot);
        stepLineInRect(b, c, band, plot);
        stepLineInRect(c, a, band, plot);
    }
}
