// Mode 1 of the CPU band pass: UV unwrap. Included by CameraProjectionProcessor.cpp only.
#pragma once

#include "CameraProjectionProcessor.h"
#include "VertexStage.h"

template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::renderUVUnwrap(const OfxRectI& bandWindow, const Matrix4& view,
                                                               const Matrix4& projection, int width, int height,
                                                               int srcWidth, int srcHeight)
{
}
