// Mode 1 of the CPU band pass: UV unwrap. Included by CameraProjectionProcessor.cpp only.
#pragma once

#include "CameraProjectionProcessor.h"
#include "UVOfxImage.h"
#include "UVUnwrap.h"
#include "VertexStage.h"

template <class T, int N, int maxValue>
UVUnwrapJob CameraProjectionProcessor<T, N, maxValue>::unwrapJob(const Matrix4& view, const Matrix4& projection,
                                                                 int width, int height, int srcWidth,
                                                                 int srcHeight) const
{
    UVUnwrapJob job;
    fillUVJob<T>(job, *this, view, projection, width, height, srcWidth, srcHeight);
    job.modelScale = modelScale;
    job.worldOffset = unwrapModelOffset(*this);
    return job;
}

template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::renderUVUnwrap(const OfxRectI& bandWindow, const Matrix4& view,
                                                               const Matrix4& projection, int width, int height,
                                                               int srcWidth, int srcHeight)
{
    const UVUnwrapJob job = unwrapJob(view, projection, width, height, srcWidth, srcHeight);
    // The processor holds the render's shared frame; process() lets it go when the render ends.
    const std::shared_ptr<UVUnwrapShared> shared = uvFrame.get<UVUnwrapShared>();
    if (_uvBandsShareFrame)
        beginUVUnwrapFrame(*shared, job, uvRect(_renderWindow), _uvBands);
    renderUVUnwrapBand<T, N, maxValue>(*shared, job, uvRect(_renderWindow), uvRect(bandWindow),
                                       [this] { return _effect.abort(); });
}
