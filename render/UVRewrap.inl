// Mode 2 of the CPU band pass: UV rewrap. Included by CameraProjectionProcessor.cpp only.
//
// The whole-frame work is done once per render: the first band to arrive computes the frame and
// the other bands of the render wait for it and share it (see UVRewrap.h and UVRewrapFrames.h).
#pragma once

#include <memory>

#include "CameraProjectionProcessor.h"
#include "UVOfxImage.h"
#include "UVRewrap.h"
#include "UVRewrapFrames.h"

// The depth-sorted record of the rewrap: nearest triangle first.
template <class T, int N, int maxValue>
struct CameraProjectionProcessor<T, N, maxValue>::TriangleDepth : UVTriangleDepth {
};

template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::renderUVRewrap(const OfxRectI& bandWindow, const Matrix4& view,
                                                               const Matrix4& projection, int srcWidth, int srcHeight,
                                                               int width, int height)
{
    UVRewrapJob job;
    job.mesh = &mesh;
    job.view = view;
    job.projection = projection;
    job.width = width;
    job.height = height;
    job.srcWidth = srcWidth;
    job.srcHeight = srcHeight;
    job.isQuillon = isQuillon;
    job.faceCulling = faceCulling;
    job.src = uvImageView<T>(srcImage);
    job.uvTexture = uvImageView<T>(uvTextureImage);
    if (matteConnected)
        job.matte = uvImageView<T>(matteImage);
    job.dst = uvImageView<T>(_dstImg);

    UVRewrapFrameKey key;
    key.processor = this;
    key.dst = job.dst.data;
    key.src = job.src.data;
    key.texture = job.uvTexture.data;
    key.matte = job.matte.data;
    key.vertices = mesh.vertices.data();
    key.vertexCount = mesh.vertices.size();
    key.triangleCount = mesh.triangles.size();
    key.window = uvRect(_renderWindow);
    key.width = width;
    key.height = height;
    key.pixelKind = static_cast<int>(sizeof(T)) * 8 + N;
    key.isQuillon = isQuillon;
    key.faceCulling = faceCulling;
    key.view = view;
    key.projection = projection;

    const UVRect band = uvRect(bandWindow);
    using Shared = UVRewrapShared<T, N>;
    const std::shared_ptr<Shared> shared = std::static_pointer_cast<Shared>(
        uvRewrapJoinFrame(key, band, [] { return std::static_pointer_cast<void>(std::make_shared<Shared>()); }));
    struct Leave {
        const UVRewrapFrameKey& key;
        const UVRect& band;
        ~Leave() { uvRewrapLeaveFrame(key, band); }
    } leave{key, band};
    renderUVRewrapBand<T, N, maxValue>(*shared, job, band, [this] { return _effect.abort(); });
}
