/*
 * Builds the camera matrices every renderer uses: the rigid inverse of a camera transform, a
 * translation-only fallback view, a clamped perspective projection and its film-back shift. It
 * also holds the screen-area face cull and the horizontal-to-vertical field-of-view conversion.
 * Matrices are 16 floats with the translation in elements 12 to 14, the layout multiplyMatrixVec3
 * reads.
 */
#include "CameraMath.h"

#include <cmath>

Matrix4 createViewMatrixFromTransform(const Matrix4& cameraToWorld)
{
    const float* a = cameraToWorld.m;
    // The negated camera position; the last column below dots it with each rotation axis, so a
    // camera at (0, 0, 100) with no rotation gets the translation (0, 0, -100).
    const float tx = -a[12];
    const float ty = -a[13];
    const float tz = -a[14];
    Matrix4 r;
    // Each axis of the rotation becomes a row (r.m[1] takes a[4]), which is the transpose.
    r.m[0] = a[0];
    r.m[1] = a[4];
    r.m[2] = a[8];
    r.m[3] = 0.0f;
    r.m[4] = a[1];
    r.m[5] = a[5];
    r.m[6] = a[9];
    r.m[7] = 0.0f;
    r.m[8] = a[2];
    r.m[9] = a[6];
    r.m[10] = a[10];
    r.m[11] = 0.0f;
    r.m[12] = a[0] * tx + a[1] * ty + a[2] * tz;
    r.m[13] = a[4] * tx + a[5] * ty + a[6] * tz;
    r.m[14] = a[8] * tx + a[9] * ty + a[10] * tz;
    r.m[15] = 1.0f;
    return r;
}

Matrix4 createViewMatrix(const Vec3& eye, const Vec3& /*target*/)
{
    // Every element but the translation keeps Matrix4's default value.
    Matrix4 r;
    r.m[12] = -eye.x;
    r.m[13] = -eye.y;
    r.m[14] = -eye.z;
    return r;
}

Matrix4 createPerspectiveMatrix(float fovDegrees, float aspect, float nearPlane, float farPlane)
{
    // The clamp constants are the formula's own single-precision values at 5 and 170 degrees.
    constexpr float kFocalAtMinFov = 22.903765f;  // 0x41B73AE9
    constexpr float kFocalAtMaxFov = 0.08748872f; // 0x3DB32D49
    // A NaN field of view fails both tests and reaches tan, giving a NaN focal term; at 90 degrees
    // f is 1.
    float f;
    if (fovDegrees < kMinFovDegrees)
        f = kFocalAtMinFov;
    else if (fovDegrees > kMaxFovDegrees)
        f = kFocalAtMaxFov;
    else
        f = 1.0f / std::tan(fovDegrees * kPi / 180.0f * 0.5f);

    // Every element is zeroed first, so only the five set below are non-zero.
    Matrix4 r;
    for (float& e : r.m)
        e = 0.0f;
    r.m[0] = f / aspect;
    r.m[5] = f;
    r.m[10] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    r.m[11] = -1.0f;
    r.m[14] = -2.0f * farPlane * nearPlane / (farPlane - nearPlane);
    return r;
}

void applyFilmOffsets(Matrix4& projection, float offsetX, float offsetY, float focalLength, float filmWidth,
                      float filmHeight)
{
    // The shift is the offset over the focal length times the focal term, e.g. 3.5 over 35 adds
    // 0.1 * m[0]; the vertical one is also scaled by width over height, with 1 when the height is
    // not positive.
    projection.m[8] = projection.m[8] + (offsetX / focalLength) * projection.m[0];
    const float ratio = filmHeight > 0.0f ? filmWidth / filmHeight : 1.0f;
    projection.m[9] = projection.m[9] + (offsetY / focalLength) * projection.m[5] * ratio;
}

bool shouldRenderTriangle(float x0, float y0, float x1, float y1, float x2, float y2, int cullingMode)
{
    if (cullingMode == 0)
        return true;
    // Twice the signed area, from the edges 0 to 1 and 0 to 2: (0,0), (1,0), (0,1) gives 1.
    const float area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (cullingMode == 1)
        return area > 0.0f;
    if (cullingMode == 2)
        return !(area > 0.0f);
    return true;
}

float verticalFovFromHorizontal(float horizontalFovDegrees, float aspect)
{
    // Half the angle's tangent is divided by the aspect and atan doubles it back: 90 degrees at
    // aspect 2 gives about 53.13.
    return 2.0f * std::atan(std::tan(std::fabs(horizontalFovDegrees) * kPi / 180.0f * 0.5f) / aspect) * 180.0f / kPi;
}
