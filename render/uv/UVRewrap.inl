// Mode 2 of the CPU band pass: UV rewrap. Included by CameraProjectionProcessor.cpp only.
//
// The whole-frame work is done once per render, by the bands together on the host's threads; the
// bands then write rows from it (see UVRewrap.h and UVFrameSlot.h).
#pragma once

#include <algorithm>
#include <memory>

#include "CameraProjectionProcessor.h"
#include "UVOfxImage.h"
#include "UVRewrap.h"

// The depth-sorted record of the rewrap: nearest triangle first.
template <class T, int N, int maxValue>
struct CameraProjectionProcessor<T, N, maxValue>::TriangleDepth : UVTriangleDepth {
};

template <class T, int N, int maxValue>
UVRewrapJob CameraProjectionProcessor<T, N, maxValue>::rewrapJob(const Matrix4& view, const Matrix4& projection,
                                                                 int width, int height, int srcWidth,
                                                                 int srcHeight) const
{
    UVRewrapJob job;
    fillUVJob<T>(job, *this, view, projection, width, height, srcWidth, srcHeight);
    job.uvTexture = uvImageView<T>(uvTextureImage);
    if (matteConnected)
        job.matte = uvImageView<T>(matteImage);
    return job;
}

template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::renderUVRewrap(const OfxRectI& bandWindow, const Matrix4& view,
                                                               const Matrix4& projection, int srcWidth, int srcHeight,
                                                               int width, int height)
{
    const UVRewrapJob job = rewrapJob(view, projection, width, height, srcWidth, srcHeight);

    // The processor holds the render's shared frame; process() lets it go when the render ends.
    const std::shared_ptr<UVRewrapShared<T, N>> shared = uvFrame.get<UVRewrapShared<T, N>>();
    if (_uvBandsShareFrame)
        beginUVRewrapFrame(*shared, job, _uvBands);
    // The band starts as the source copy: the same questions to the host about an abort, but rows
    // are copied only where the rewrap's clear does not reach (after an abort), as nothing else
    // of the copy could show.
    const int copiedTo = copySourceBand(bandWindow, false);
    renderUVRewrapBand<T, N, maxValue>(
        *shared, job, uvRect(bandWindow), [this] { return _effect.abort(); },
        [&](int y1, int y2) { copySourceRows(bandWindow, y1, std::min(y2, copiedTo)); });
}
