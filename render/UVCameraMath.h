// Temporary: the three camera-maths helpers the UV passes call, until the shared renderer maths
// header is in this branch.
#pragma once

#include <cmath>

#include "SceneTypes.h"

namespace uvmath_detail {
// Column-major: the translation sits in a[12..14]. When w is near zero (|w| ≤ 1e-7), the point is
// returned undivided instead of as huge values.
inline Vec3 multiplyMatrixVec3(const Matrix4& m, const Vec3& p)
{
    const float* a = m.m;
    float x = a[0] * p.x + a[4] * p.y + a[8] * p.z + a[12];
    float y = a[1] * p.x + a[5] * p.y + a[9] * p.z + a[13];
    float z = a[2] * p.x + a[6] * p.y + a[10] * p.z + a[14];
    float w = a[3] * p.x + a[7] * p.y + a[11] * p.z + a[15];
    if (std::fabs(w) > 1e-7f)
        return Vec3{x / w, y / w, z / w};
    return Vec3{x, y, z};
}

inline bool shouldRenderTriangle(float x0, float y0, float x1, float y1, float x2, float y2, int mode)
{
    if (mode == 0)
        return true;
    // This is twice the signed area. Mode 1 keeps positive winding, mode 2 keeps the rest
    // including zero and NaN areas, and any other mode keeps every triangle.
    float area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (mode == 1)
        return area > 0.0f;
    if (mode == 2)
        return !(area > 0.0f);
    return true;
}

inline float cubicW(float t)
{
    float a = std::fabs(t);
    // Keys cubic with a = -0.5; t = 0.5 gives 0.1875 - 0.625 + 1 = 0.5625.
    if (a < 1.0f)
        return 1.5f * a * a * a - 2.5f * a * a + 1.0f;
    if (a < 2.0f)
        return -0.5f * a * a * a + 2.5f * a * a - 4.0f * a + 2.0f;
    return 0.0f;
}

inline void computeCubicWeights(float w[4][4], float fx, float fy)
{
    float wx[4], wy[4];
    for (int i = 0; i < 4; ++i) {
        // The taps sit at offsets -1..2 from the floor pixel; fx = 0 weighs them 0, 1, 0, 0.
        wx[i] = cubicW(static_cast<float>(i - 1) - fx);
        wy[i] = cubicW(static_cast<float>(i - 1) - fy);
    }
    float sum = 0.0f;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            w[j][i] = wy[j] * wx[i];
            sum += w[j][i];
        }
    // Rescaling happens only when the sum is positive, so NaN weights pass through unchanged.
    if (sum > 0.0f) {
        float inv = 1.0f / sum;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                w[j][i] *= inv;
    }
}
}  // namespace uvmath_detail
