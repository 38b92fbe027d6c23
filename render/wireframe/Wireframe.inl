// Mode 0 of the CPU band pass: the mesh's triangle edges as one-pixel lines over the copied source.
// Included by CameraProjectionProcessor.cpp only.
#pragma once

#include <cstring>

#include "CameraProjectionProcessor.h"
#include "LineStepping.h"
#include "SpareList.h"
#include "WireframeFrame.h"

template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::renderWireframe(const OfxRectI& band, const Matrix4& view,
                                                                const Matrix4& projection, int width, int height)
{
    // The frame begun before the bands ran: the bands share its set-up, then its rows, a bucket at a
    // time, each copying the source under its rows before drawing.
    if (WireframeFrame* frame = _wireframeFrame.get(); frame != nullptr && frame->begun()) {
        if (!frame->build())
            return;
        int y1, y2;
        while (frame->nextRows(y1, y2)) {
            const OfxRectI rows{band.x1, y1, band.x2, y2};
            copySourceBand(rows);
            drawWireframe(rows, *frame);
        }
        return;
    }
    // A call made outside process() sets up its own frame for its rows.
    copySourceBand(band);
    const SpareLease<WireframeFrame> own;
    own->begin(*this, view, projection, width, height, band.y1, band.y2);
    if (own->build())
        drawWireframe(band, *own);
    own->end();
}

template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::drawWireframe(const OfxRectI& band, const WireframeFrame& frame)
{
    OFX::Image* dst = _dstImg;
    if (dst == nullptr)
        return;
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
        frame.forEachTriangleNear(band.y1, band.y2, [&](const Vec2& a, const Vec2& b, const Vec2& c) {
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
