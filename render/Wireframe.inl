// Mode 0 of the CPU band pass: the mesh's triangle edges as one-pixel lines over the copied source.
// Included by CameraProjectionProcessor.cpp only.
#pragma once

#include <cstring>

#include "CameraProjectionProcessor.h"
#include "LineStepping.h"
#include "WireframeFrame.h"

template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::renderWireframe(const OfxRectI& band, const Matrix4& view,
                                                                const Matrix4& projection, int width, int height)
{
    OFX::Image* dst = _dstImg;
    if (dst == nullptr)
        return;
    // The frame's geometry, prepared before the bands ran; a call made outside process() prepares
    // its own for its rows.
    const WireframeFrame* frame = _wireframeFrame.get();
    WireframeFrame own;
    if (frame == nullptr || !frame->ready) {
        own.prepare(*this, view, projection, width, height, band.y1, band.y2, 1);
        frame = &own;
    }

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
    auto drawWith = [&](auto&& plot) {
        frame->forEachTriangleNear(band.y1, band.y2, [&](const Vec2& a, const Vec2& b, const Vec2& c) {
            stepLineInRect(a, b, band, plot);
            stepLineInRect(b, c, band, plot);
            stepLineInRect(c, a, band, plot);
        });
    };
    // The stepping writes only inside the band: when the band lies inside the image, its pixels are
    // addressed from the band's corner.
    const OfxRectI& db = dst->getBounds();
    char* corner = static_cast<char*>(dst->getPixelAddress(band.x1, band.y1));
    if (corner != nullptr && band.x2 <= db.x2 && band.y2 <= db.y2) {
        const std::ptrdiff_t rowBytes = dst->getRowBytes();
        const int x1 = band.x1, y1 = band.y1;
        drawWith([=, &colour](int x, int y) {
            std::memcpy(corner + (y - y1) * rowBytes + static_cast<std::ptrdiff_t>(x - x1) * sizeof colour, colour,
                        sizeof colour);
        });
    } else {
        drawWith([dst, &colour](int x, int y) {
            if (void* px = dst->getPixelAddress(x, y))
                std::memcpy(px, colour, sizeof colour);
        });
    }
}
