// The CPU band pass: one call renders one row band of the output.
// Included by CameraProjectionProcessor.cpp only.
#pragma once

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "CameraProjectionProcessor.h"
#include "uv/UVOfxImage.h"
#include "uv/UVRewrap.h"
#include "uv/UVUnwrap.h"
#include "VulkanHandOff.h"

template <class T, int N, int maxValue>
int CameraProjectionProcessor<T, N, maxValue>::copySourceBand(const OfxRectI& band, bool copy)
{
    OFX::Image* dst = _dstImg;
    if (dst == nullptr)
        return band.y1;
    const OfxRectI& db = dst->getBounds();
    const int y1 = std::max(band.y1, db.y1);
    const int y2 = std::min(band.y2, db.y2);
    if (std::max(band.x1, db.x1) >= std::min(band.x2, db.x2))
        return y1;
    int y = y1;
    for (; y < y2; ++y) {
        if (_effect.abort())
            break;
        if (copy)
            copySourceRows(band, y, y + 1);
    }
    return y;
}

template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::copySourceRows(const OfxRectI& band, int rowFrom, int rowTo)
{
    OFX::Image* dst = _dstImg;
    if (dst == nullptr)
        return;
    const OfxRectI& db = dst->getBounds();
    const OfxRectI& sb = srcImage->getBounds();
    const int x1 = std::max(band.x1, db.x1);
    const int x2 = std::min(band.x2, db.x2);
    const int y1 = std::max({rowFrom, band.y1, db.y1});
    const int y2 = std::min({rowTo, band.y2, db.y2});
    if (x1 >= x2)
        return;
    constexpr std::size_t kPixelBytes = sizeof(T) * N;
    for (int y = y1; y < y2; ++y) {
        char* out = static_cast<char*>(dst->getPixelAddress(x1, y));
        // Columns the source holds on this row: [cx1, cx2); zeros on either side.
        int cx1 = x2, cx2 = x2;
        if (y >= sb.y1 && y < sb.y2) {
            cx1 = std::min(std::max(x1, sb.x1), x2);
            cx2 = std::max(std::min(x2, sb.x2), cx1);
        }
        std::memset(out, 0, static_cast<std::size_t>(cx1 - x1) * kPixelBytes);
        if (cx2 > cx1)
            std::memcpy(out + static_cast<std::size_t>(cx1 - x1) * kPixelBytes, srcImage->getPixelAddress(cx1, y),
                        static_cast<std::size_t>(cx2 - cx1) * kPixelBytes);
        std::memset(out + static_cast<std::size_t>(cx2 - x1) * kPixelBytes, 0,
                    static_cast<std::size_t>(x2 - cx2) * kPixelBytes);
    }
}

template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::beginUVFrame(const Matrix4& view, const Matrix4& projection,
                                                             int width, int height)
{
    const OfxRectI& sb = srcImage->getBounds();
    if (uvMode == 1)
        beginUVUnwrapFrame(*uvFrame.get<UVUnwrapShared>(),
                           unwrapJob(view, projection, width, height, sb.x2 - sb.x1, sb.y2 - sb.y1),
                           uvRect(_renderWindow), _uvBands);
    else
        beginUVRewrapFrame(*uvFrame.get<UVRewrapShared<T, N>>(),
                           rewrapJob(view, projection, width, height, sb.x2 - sb.x1, sb.y2 - sb.y1), _uvBands);
}

template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::multiThreadProcessImages(OfxRectI band)
{
    if (srcImage == nullptr)
        return;
    if (!enableProjection) {
        copySourceBand(band);
        return;
    }
    int width = 0, height = 0;
    renderFrameSize(*this, width, height);

    // The float RGBA variant offers the whole frame to the Vulkan device once; the band is done when
    // that frame was rendered there, else it renders its own rows below.
    if constexpr (std::is_same_v<T, float> && N == 4) {
        if (takesPartInVulkanHandOff(*this, width, height) && handFrameToVulkan(*this, width, height))
            return;
    }

    const bool haveVertices = mesh.loaded && !mesh.vertices.empty();
    const bool wireframe = uvMode == 0 && haveVertices && !mesh.triangles.empty();
    // The wireframe copies the source into the rows it draws (render/wireframe/Wireframe.inl). The rewrap
    // clears what it can of the band and writes it in one pass; it copies the source itself, into the
    // rows its clear leaves (render/uv/UVRewrap.inl). The unwrap clears the whole band before it draws
    // (render/uv/UVUnwrap.h), so a copy of the source there would only be overwritten.
    if (!wireframe && !((uvMode == 1 || uvMode == 2) && haveVertices))
        copySourceBand(band);
    Matrix4 view, projection;
    buildRenderCamera(*this, width, height, view, projection);

    switch (uvMode) {
    case 0:
        if (wireframe)
            renderWireframe(band, view, projection, width, height);
        break;
    case 1:
        if (haveVertices) {
            const OfxRectI& sb = srcImage->getBounds();
            renderUVUnwrap(band, view, projection, width, height, sb.x2 - sb.x1, sb.y2 - sb.y1);
        }
        break;
    case 2:
        if (haveVertices) {
            const OfxRectI& sb = srcImage->getBounds();
            renderUVRewrap(band, view, projection, sb.x2 - sb.x1, sb.y2 - sb.y1, width, height);
        }
        break;
    default:
        break;
    }
}
