// Mode 2 of the CPU band pass: UV rewrap. Included by CameraProjectionProcessor.cpp only.
#pragma once

#include "CameraProjectionProcessor.h"

template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::renderUVRewrap(const OfxRectI& bandWindow, const Matrix4& view,
                                                               const Matrix4& projection, int srcWidth, int srcHeight,
                                                               int width, int height)
{
}
