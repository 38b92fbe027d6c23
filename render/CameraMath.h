// Camera and matrix maths shared by every renderer (CPU passes, GPU dispatch, tests).
// Pure single-precision functions: no state, no allocation, no locks, no failure.
// The results are bit-for-bit what every back-end must see, so the evaluation order of each
// formula is part of its contract: keep it when editing.
#pragma once

#include <cmath>

#include "SceneTypes.h"

// Fixed values of the camera set-up.
constexpr float kPi = 3.1415927f;
constexpr float kNearPlane = 0.1f;
constexpr float kFarPlane = 10000.0f;
constexpr float kMinFovDegrees = 5.0f;
constexpr float kMaxFovDegrees = 170.0f;
constexpr float kDivideGuard = 1e-7f;

// Point times matrix with w = 1, divided by w only when |w| > 1e-7 (a NaN w does not divide).
// Inline: it runs for every vertex of every frame.
inline Vec3 multiplyMatrixVec3(const Matrix4& m, const Vec3& p)
{
    const float* a = m.m;
    const float x = a[0] * p.x + a[4] * p.y + a[8] * p.z + a[12];
    const float y = a[1] * p.x + a[5] * p.y + a[9] * p.z + a[13];
    const float z = a[2] * p.x + a[6] * p.y + a[10] * p.z + a[14];
    const float w = a[3] * p.x + a[7] * p.y + a[11] * p.z + a[15];
    // Dividing by exactly 1 changes no bit: the common case of a view matrix skips the divisions.
    if (w != 1.0f && std::fabs(w) > kDivideGuard)
        return Vec3{x / w, y / w, z / w};
    return Vec3{x, y, z};
}

// Rigid inverse of a camera-to-world transform (transposed rotation, -R^T t). Exact only for
// orthonormal rotations; elements 3, 7, 11 and 15 of the input are not read.
Matrix4 createViewMatrixFromTransform(const Matrix4& cameraToWorld);

// Translation by -eye: a camera at eye looking down -z. The target has no influence.
Matrix4 createViewMatrix(const Vec3& eye, const Vec3& target = Vec3{});

// Perspective projection from a vertical field of view in degrees (in effect clamped to [5, 170]).
// w' = -z; m15 stays 0.
Matrix4 createPerspectiveMatrix(float fovDegrees, float aspect, float nearPlane, float farPlane);

// Shifts the principal point by a film-back offset (millimetres); call only when focalLength > 0.
void applyFilmOffsets(Matrix4& projection, float offsetX, float offsetY, float focalLength, float filmWidth,
                      float filmHeight);

// Face culling on the signed area of a screen triangle: mode 1 keeps area > 0, mode 2 keeps the rest
// (area <= 0 or NaN), any other mode keeps all.
bool shouldRenderTriangle(float x0, float y0, float x1, float y1, float x2, float y2, int cullingMode);

// Keys cubic with a = -0.5 of the distance t; 0 from 2 on and for NaN.
__attribute__((always_inline)) inline float cubicWeight(float t)
{
    const float a = std::fabs(t);
    if (a < 1.0f)
        return 1.5f * a * a * a - 2.5f * a * a + 1.0f;
    if (a < 2.0f)
        return -0.5f * a * a * a + 2.5f * a * a - 4.0f * a + 2.0f;
    return 0.0f;
}

// Catmull-Rom (Keys, a = -0.5) weights of the 4 x 4 taps around a sample at offset (fx, fy) from its
// base texel; weights[j][i]: j the row (y tap), i the column (x tap); normalised when the sum is > 0.
// Inline: the UV unwrap calls it once per pixel.
__attribute__((always_inline)) inline void computeCubicWeights(float weights[4][4], float fx, float fy)
{
    float wx[4];
    float wy[4];
    for (int i = 0; i < 4; ++i) {
        wx[i] = cubicWeight(static_cast<float>(i - 1) - fx);
        wy[i] = cubicWeight(static_cast<float>(i - 1) - fy);
    }
    float sum = 0.0f;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            weights[j][i] = wy[j] * wx[i];
            sum += weights[j][i];
        }
    if (sum > 0.0f) {
        const float inv = 1.0f / sum;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                weights[j][i] *= inv;
    }
}

// Converts a horizontal field of view (degrees, sign ignored) to the vertical one for an aspect ratio.
float verticalFovFromHorizontal(float horizontalFovDegrees, float aspect);
