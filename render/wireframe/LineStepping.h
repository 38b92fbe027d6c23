// One-pixel lines between two screen points, restricted to a rectangle of pixels (a band).
//
// The pixels are those of the integer stepping from floor(a) to floor(b), both ends included (an
// end at x = -0.5 lies in column -1, left of the frame, not in column 0):
//   err = dx - dy; loop { plot; stop at the end; e2 = 2 err; if (e2 > -dy) err -= dy, x += sx;
//                         if (e2 < dx) err += dx, y += sy; }
// That stepping has a closed form: along the major axis every step advances, and the minor
// coordinate after k major steps is the least m >= 0 with major * (2m + 1) >= 2 * minor * k (with
// major = max(dx, dy), minor = min(dx, dy)). So the part of a line that falls inside the band can be
// reached directly, and a line thousands or billions of pixels long costs no more than the pixels it
// leaves inside the band: stepping always ends and writes exactly the band's pixels of the full line.
//
// Coordinates are floored in 64-bit integers. A point beyond +-2^60 pixels (up to the largest float,
// or infinite) is first moved along the line onto that square; only for such lines can a pixel near
// the band differ from the unbounded stepping, by the rounding of that move.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "SceneTypes.h"
#include "ofxCore.h"

namespace linestep {

// Lines up to this many steps are walked pixel by pixel (the common case of a dense mesh).
constexpr int64_t kShortLine = 256;
constexpr double kCoordinateLimit = 1152921504606846976.0;  // 2^60

// Moves the ends of a segment that lie beyond the limit square onto it, along the segment.
// False when no part of the segment lies inside the square.
inline bool clipToLimit(double& ax, double& ay, double& bx, double& by)
{
    const double L = kCoordinateLimit;
    if (std::fabs(ax) <= L && std::fabs(ay) <= L && std::fabs(bx) <= L && std::fabs(by) <= L)
        return true;
    const double ddx = bx - ax;
    const double ddy = by - ay;
    double t0 = 0.0;
    double t1 = 1.0;
    const double p[4] = {-ddx, ddx, -ddy, ddy};
    const double q[4] = {ax + L, L - ax, ay + L, L - ay};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0.0) {
            if (q[k] < 0.0)
                return false;
            continue;
        }
        const double r = q[k] / p[k];
        if (p[k] < 0.0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
    }
    if (!(t0 <= t1))
        return false;
    const double nax = t0 > 0.0 ? ax + t0 * ddx : ax;
    const double nay = t0 > 0.0 ? ay + t0 * ddy : ay;
    const double nbx = t1 < 1.0 ? ax + t1 * ddx : bx;
    const double nby = t1 < 1.0 ? ay + t1 * ddy : by;
    ax = std::clamp(nax, -L, L);
    ay = std::clamp(nay, -L, L);
    bx = std::clamp(nbx, -L, L);
    by = std::clamp(nby, -L, L);
    return true;
}

// Calls plot(major, minor) for the steps k in [k0, k1] of a line along its major axis, with m the
// minor offset, from the start point (ma0, mi0) and the directions sMa, sMi.
template <class Plot>
inline void walkClosedForm(int64_t major, int64_t minor, int64_t k0, int64_t k1, int64_t ma0, int64_t mi0, int64_t sMa,
                           int64_t sMi, Plot&& plot)
{
    // m(k0): least m >= 0 with major * (2m + 1) >= 2 * minor * k0.
    const __int128 twoMinorK = static_cast<__int128>(2 * minor) * k0;
    int64_t m = 0;
    if (twoMinorK > major)
        m = static_cast<int64_t>((twoMinorK - major + 2 * major - 1) / (2 * major));
    // r = 2 minor k - major (2m + 1) lies in (-2 major, 0] and decides each next minor step.
    int64_t r = static_cast<int64_t>(twoMinorK - static_cast<__int128>(major) * (2 * m + 1));
    for (int64_t k = k0;; ++k) {
        plot(ma0 + sMa * k, mi0 + sMi * m);
        if (k == k1)
            break;
        r += 2 * minor;
        if (r > 0) {
            ++m;
            r -= 2 * major;
        }
    }
}

// Range of major steps k in [0, major] whose minor offset m(k) lies in [mLo, mHi] (0 <= mLo <= mHi).
inline void majorRangeForMinor(int64_t major, int64_t minor, int64_t mLo, int64_t mHi, int64_t& kLo, int64_t& kHi)
{
    if (minor == 0) {
        kLo = 0;
        kHi = major;
        return;
    }
    // m(k) >= M  <=>  k > major (2M - 1) / (2 minor);  m(k) <= M  <=>  k <= major (2M + 1) / (2 minor).
    kLo = mLo == 0 ? 0 : static_cast<int64_t>(static_cast<__int128>(major) * (2 * mLo - 1) / (2 * minor)) + 1;
    const __int128 hi = static_cast<__int128>(major) * (2 * mHi + 1) / (2 * minor);
    kHi = hi > major ? major : static_cast<int64_t>(hi);
}

// The whole of a short line along its major axis (the closed form stepped from k = 0), calling
// plot(major, minor) for the pixels inside [ma1, ma2] x [mi1, mi2], or for all when inside is set.
template <class Plot>
inline void walkShort(int major, int minor, int ma, int mi, int sMa, int sMi, bool inside, int ma1, int ma2, int mi1,
                      int mi2, Plot&& plot)
{
    int r = -major;
    for (int k = 0;; ++k, ma += sMa) {
        if (inside || (ma >= ma1 && ma <= ma2 && mi >= mi1 && mi <= mi2))
            plot(ma, mi);
        if (k == major)
            break;
        r += 2 * minor;
        const bool step = r > 0;
        mi += step ? sMi : 0;
        r -= step ? 2 * major : 0;
    }
}

// The pixels of both ends, (floor(a.x), floor(a.y), floor(b.x), floor(b.y)), when every coordinate
// lies within +-2^30 (false otherwise): the truncations, one less where they rounded up (negative
// fractions). Four at a time where SSE2 is available.
inline bool floorEndsSmall(Vec2 a, Vec2 b, int (&out)[4])
{
    constexpr float kSmall = 1073741824.0f;  // 2^30
#if defined(__SSE2__)
    const __m128 v = _mm_setr_ps(a.x, a.y, b.x, b.y);
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
    if (_mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(kSmall))) != 0xF)
        return false;  // also NaN
    const __m128i t = _mm_cvttps_epi32(v);
    // The comparison's all-ones lanes are -1.
    const __m128i f = _mm_add_epi32(t, _mm_castps_si128(_mm_cmplt_ps(v, _mm_cvtepi32_ps(t))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), f);
    return true;
#else
    const float v[4] = {a.x, a.y, b.x, b.y};
    for (int k = 0; k < 4; ++k) {
        if (!(std::fabs(v[k]) < kSmall))
            return false;
        const int t = static_cast<int>(v[k]);
        out[k] = t - (v[k] < static_cast<float>(t) ? 1 : 0);
    }
    return true;
#endif
}

}  // namespace linestep

// Calls plot(x, y) (int) for every pixel of the line from a to b that lies in the rectangle
// [x1, x2) x [y1, y2) of rect, each pixel once, in line order.
template <class Plot>
void stepLineInRect(Vec2 a, Vec2 b, const OfxRectI& rect, Plot&& plot)
{
    using namespace linestep;
    if (rect.x1 >= rect.x2 || rect.y1 >= rect.y2)
        return;
    // Common case first: ends within +-2^30, so 32-bit floors and products are exact.
    if (int e[4]; floorEndsSmall(a, b, e)) {
        const int x0 = e[0], y0 = e[1], x1 = e[2], y1 = e[3];
        const int rx2 = rect.x2 - 1, ry2 = rect.y2 - 1;
        if ((x0 < rect.x1 && x1 < rect.x1) || (x0 > rx2 && x1 > rx2) || (y0 < rect.y1 && y1 < rect.y1) ||
            (y0 > ry2 && y1 > ry2))
            return;
        const int dx = x1 > x0 ? x1 - x0 : x0 - x1;
        const int dy = y1 > y0 ? y1 - y0 : y0 - y1;
        if (static_cast<int64_t>(dx) + dy <= kShortLine) {
            const bool inside = std::min(x0, x1) >= rect.x1 && std::max(x0, x1) <= rx2 && std::min(y0, y1) >= rect.y1 &&
                                std::max(y0, y1) <= ry2;
            const int sx = x0 < x1 ? 1 : -1;
            const int sy = y0 < y1 ? 1 : -1;
            if (dx >= dy)
                walkShort(dx, dy, x0, y0, sx, sy, inside, rect.x1, rx2, rect.y1, ry2, plot);
            else
                walkShort(dy, dx, y0, x0, sy, sx, inside, rect.y1, ry2, rect.x1, rx2,
                          [&](int y, int x) { plot(x, y); });
            return;
        }
    }
    double ax = a.x, ay = a.y, bx = b.x, by = b.y;
    if (std::isnan(ax) || std::isnan(ay) || std::isnan(bx) || std::isnan(by))
        return;
    // An infinite end stands for the largest float in its direction.
    ax = std::clamp(ax, -double(FLT_MAX), double(FLT_MAX));
    ay = std::clamp(ay, -double(FLT_MAX), double(FLT_MAX));
    bx = std::clamp(bx, -double(FLT_MAX), double(FLT_MAX));
    by = std::clamp(by, -double(FLT_MAX), double(FLT_MAX));
    if (!clipToLimit(ax, ay, bx, by))
        return;
    const int64_t x0 = static_cast<int64_t>(std::floor(ax)), y0 = static_cast<int64_t>(std::floor(ay));
    const int64_t x1 = static_cast<int64_t>(std::floor(bx)), y1 = static_cast<int64_t>(std::floor(by));
    const int64_t rx1 = rect.x1, rx2 = rect.x2 - 1, ry1 = rect.y1, ry2 = rect.y2 - 1;  // inclusive
    if (std::max(x0, x1) < rx1 || std::min(x0, x1) > rx2 || std::max(y0, y1) < ry1 || std::min(y0, y1) > ry2)
        return;
    const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
    const int64_t dy = y1 > y0 ? y1 - y0 : y0 - y1;
    const int64_t sx = x0 < x1 ? 1 : -1;
    const int64_t sy = y0 < y1 ? 1 : -1;

    if (dx + dy <= kShortLine) {
        int64_t err = dx - dy;
        int64_t x = x0, y = y0;
        for (;;) {
            if (x >= rx1 && x <= rx2 && y >= ry1 && y <= ry2)
                plot(static_cast<int>(x), static_cast<int>(y));
            if (x == x1 && y == y1)
                break;
            const int64_t e2 = 2 * err;
            if (e2 > -dy) {
                err -= dy;
                x += sx;
            }
            if (e2 < dx) {
                err += dx;
                y += sy;
            }
        }
        return;
    }

    // Offsets along an axis from the start that stay inside [lo, hi], as [oLo, oHi] within [0, len].
    auto offsets = [](int64_t start, int64_t step, int64_t lo, int64_t hi, int64_t len, int64_t& oLo, int64_t& oHi) {
        if (step > 0) {
            oLo = lo - start;
            oHi = hi - start;
        } else {
            oLo = start - hi;
            oHi = start - lo;
        }
        oLo = std::max<int64_t>(oLo, 0);
        oHi = std::min<int64_t>(oHi, len);
    };

    const bool xMajor = dx >= dy;
    const int64_t major = xMajor ? dx : dy;
    const int64_t minor = xMajor ? dy : dx;
    int64_t kLo, kHi, mLo, mHi;
    if (xMajor) {
        offsets(x0, sx, rx1, rx2, dx, kLo, kHi);
        offsets(y0, sy, ry1, ry2, dy, mLo, mHi);
    } else {
        offsets(y0, sy, ry1, ry2, dy, kLo, kHi);
        offsets(x0, sx, rx1, rx2, dx, mLo, mHi);
    }
    if (kLo > kHi || mLo > mHi)
        return;
    int64_t kmLo, kmHi;
    majorRangeForMinor(major, minor, mLo, mHi, kmLo, kmHi);
    kLo = std::max(kLo, kmLo);
    kHi = std::min(kHi, kmHi);
    if (kLo > kHi)
        return;
    if (xMajor)
        walkClosedForm(major, minor, kLo, kHi, x0, y0, sx, sy,
                       [&](int64_t x, int64_t y) { plot(static_cast<int>(x), static_cast<int>(y)); });
    else
        walkClosedForm(major, minor, kLo, kHi, y0, x0, sy, sx,
                       [&](int64_t y, int64_t x) { plot(static_cast<int>(x), static_cast<int>(y)); });
}
