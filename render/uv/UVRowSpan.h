// Which columns of a row can hold covered pixels of a triangle, so the passes test only those.
//
// The passes decide coverage per pixel centre (cx, cy) with barycentric weights computed in float:
//   w0 = (a0 (cx - px) + b0 (cy - py)) / d,  w1 = (a1 (cx - px) + b1 (cy - py)) / d,  w2 = 1 - w0 - w1,
// and a pixel is covered when every weight reaches its threshold (UVCover). That per-pixel test
// stays the only judge; this only narrows the columns it runs over. Each weight is linear in cx, so
// the columns where its exact value reaches (threshold - its float error bound) form an interval,
// worked out in double and widened by a pixel; a pixel outside it cannot pass the float test.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The coverage rule of both UV passes: a pixel centre is covered when it lies inside the triangle or
// within kUVCoverReach pixels of it, the same distance for every size of triangle. A centre on an edge
// shared by two triangles is then covered by both, whatever the rounding of its weights, and a
// centre just outside a triangle's edge is left to its neighbour. Weight k is the distance from the
// edge opposite corner k times that edge's length over |d|, so the reach becomes, per weight, the
// threshold -kUVCoverReach * length_k / |d|. Edge k runs along (a_k, b_k) = (y of its first end
// minus y of its second, x of its second minus x of its first): for corners 0, 1, 2, edge 0 is
// 1 -> 2, edge 1 is 2 -> 0 and edge 2 is 0 -> 1.
constexpr float kUVCoverReach = 0.01f;

struct UVCover {
    float w[3];  // weight k's threshold
};

inline UVCover uvCover(float a0, float b0, float a1, float b1, float a2, float b2, float d)
{
    const float ad = std::fabs(d);
#if defined(__SSE2__)
    // The three at once (square root and division are correctly rounded either way: the same values).
    const __m128 a = _mm_setr_ps(a0, a1, a2, 0.0f), b = _mm_setr_ps(b0, b1, b2, 0.0f);
    const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)));
    const __m128 th = _mm_div_ps(_mm_sub_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_set1_ps(kUVCoverReach), len)),
                                 _mm_set1_ps(ad));
    alignas(16) float t[4];
    _mm_store_ps(t, th);
    return UVCover{{t[0], t[1], t[2]}};
#else
    return UVCover{{-(kUVCoverReach * std::sqrt(a0 * a0 + b0 * b0)) / ad,
                    -(kUVCoverReach * std::sqrt(a1 * a1 + b1 * b1)) / ad,
                    -(kUVCoverReach * std::sqrt(a2 * a2 + b2 * b2)) / ad}};
#endif
}

// The rule for the triangle with corners (x0, y0), (x1, y1), (x2, y2) and d as the passes work it out.
inline UVCover uvCoverOf(float x0, float y0, float x1, float y1, float x2, float y2, float d)
{
    return uvCover(y1 - y2, x2 - x1, y2 - y0, x0 - x2, y0 - y1, x1 - x0, d);
}

class UVRowSpan {
public:
    // The weights' float coefficients and the triangle's clamped box.
    UVRowSpan(float a0, float b0, float a1, float b1, float d, float px, float py, int col0, int col1, int row0,
              int row1)
        : col0_(col0), col1_(col1), a0f_(a0), b0f_(b0), a1f_(a1), b1f_(b1), df_(d), pxf_(px), pyf_(py)
    {
        // A narrow box is cheaper to test whole than to narrow.
        narrow_ = col1 - col0 >= 8;
        if (!narrow_)
            return;
        const double invd = 1.0 / static_cast<double>(d);
        const double mx = std::max(std::fabs(col0 + 0.5 - px), std::fabs(col1 + 0.5 - px));
        const double my = std::max(std::fabs(row0 + 0.5 - py), std::fabs(row1 + 0.5 - py));
        const double a[2] = {a0, a1}, b[2] = {b0, b1};
        for (int k = 0; k < 2; ++k) {
            slope_[k] = a[k] * invd;
            base_[k] = -a[k] * px * invd;
            rowSlope_[k] = b[k] * invd;
            // A few roundings of the float evaluation, bounded with a wide margin.
            err_[k] = 1e-6 * (std::fabs(a[k]) * mx + std::fabs(b[k]) * my) * std::fabs(invd) + 1e-6;
        }
        slope_[2] = -(slope_[0] + slope_[1]);
        err_[2] = err_[0] + err_[1] + 1e-6;
        for (int k = 0; k < 3; ++k)
            invSlope_[k] = slope_[k] != 0.0 ? 1.0 / slope_[k] : 0.0;
        py_ = py;
    }

    // Columns [lo, hi] of row j (pixel centre j + 0.5) worth testing against the thresholds.
    void columns(int j, const UVCover& cover, int& lo, int& hi) const
    {
        lo = col0_;
        hi = col1_;
        if (!narrow_)
            return;
        const double cy = j + 0.5 - py_;
        double w[3];
        w[0] = base_[0] + rowSlope_[0] * cy;
        w[1] = base_[1] + rowSlope_[1] * cy;
        w[2] = 1.0 - w[0] - w[1];
        double left = -std::numeric_limits<double>::infinity(), right = std::numeric_limits<double>::infinity();
        for (int k = 0; k < 3; ++k) {
            if (!(slope_[k] != 0.0))
                continue;
            const double bound = (cover.w[k] - err_[k] - w[k]) * invSlope_[k];  // weight(cx) = w[k] + slope * cx
            if (slope_[k] > 0.0)
                left = std::max(left, bound);
            else
                right = std::min(right, bound);
        }
        // Pixel i has its centre at i + 0.5; one more pixel either side for the double arithmetic.
        if (left > col0_ + 1.0)
            lo = left >= col1_ + 2.0 ? col1_ + 1 : static_cast<int>(std::floor(left - 0.5)) - 1;
        if (right < col1_ - 1.0)
            hi = right <= col0_ - 2.0 ? col0_ - 1 : static_cast<int>(std::ceil(right - 0.5)) + 1;
        lo = std::max(lo, col0_);
        hi = std::min(hi, col1_);
    }

    // Calls visit(i, w0, w1, w2) for each column i of row j, in column order, whose pixel centre has
    // each weight at or above its threshold. The weights are the float formula above, evaluated
    // exactly as written; where SSE2 is available four centres at a time (the same operations lane by
    // lane, so the same values).
    template <typename Visit>
    void covered(int j, const UVCover& cover, Visit&& visit) const
    {
#if defined(__SSE2__)
        coveredQuads(j, cover, [&](int i, __m128 w0, __m128 w1, __m128 w2, int mask) {
            alignas(16) float l0[4], l1[4], l2[4];
            _mm_store_ps(l0, w0);
            _mm_store_ps(l1, w1);
            _mm_store_ps(l2, w2);
            do {
                const int k = __builtin_ctz(static_cast<unsigned>(mask));
                visit(i + k, l0[k], l1[k], l2[k]);
                mask &= mask - 1;
            } while (mask != 0);
        });
#else
        int lo, hi;
        columns(j, cover, lo, hi);
        const float cy = static_cast<float>(j) + 0.5f;
        for (int i = lo; i <= hi; ++i) {
            const float cx = static_cast<float>(i) + 0.5f;
            const float w0 = (a0f_ * (cx - pxf_) + b0f_ * (cy - pyf_)) / df_;
            const float w1 = (a1f_ * (cx - pxf_) + b1f_ * (cy - pyf_)) / df_;
            const float w2 = 1.0f - w0 - w1;
            if (w0 >= cover.w[0] && w1 >= cover.w[1] && w2 >= cover.w[2])
                visit(i, w0, w1, w2);
        }
#endif
    }

#if defined(__SSE2__)
    // The same, four columns at a time: visit(i, w0, w1, w2, mask) for columns i to i + 3, bit k of
    // mask set for each covered column i + k (never one past the row's last column to test), mask
    // never zero.
    template <typename Visit4>
    void coveredQuads(int j, const UVCover& cover, Visit4&& visit) const
    {
        int lo, hi;
        columns(j, cover, lo, hi);
        const float cy = static_cast<float>(j) + 0.5f;
        const __m128 a0 = _mm_set1_ps(a0f_), a1 = _mm_set1_ps(a1f_), px = _mm_set1_ps(pxf_), d = _mm_set1_ps(df_);
        const __m128 t0 = _mm_set1_ps(b0f_ * (cy - pyf_)), t1 = _mm_set1_ps(b1f_ * (cy - pyf_));
        const __m128 th0 = _mm_set1_ps(cover.w[0]), th1 = _mm_set1_ps(cover.w[1]), th2 = _mm_set1_ps(cover.w[2]);
        const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
        const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
        for (int i = lo; i <= hi; i += 4) {
            const __m128 cx = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(i), lanes)), half);
            const __m128 dx = _mm_sub_ps(cx, px);
            const __m128 w0 = _mm_div_ps(_mm_add_ps(_mm_mul_ps(a0, dx), t0), d);
            const __m128 w1 = _mm_div_ps(_mm_add_ps(_mm_mul_ps(a1, dx), t1), d);
            const __m128 w2 = _mm_sub_ps(_mm_sub_ps(one, w0), w1);
            const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(w0, th0), _mm_cmpge_ps(w1, th1)), _mm_cmpge_ps(w2, th2));
            int mask = _mm_movemask_ps(in);
            if (hi - i < 3)
                mask &= (1 << (hi - i + 1)) - 1;
            if (mask != 0)
                visit(i, w0, w1, w2, mask);
        }
    }
#endif

private:
    int col0_, col1_;
    float a0f_, b0f_, a1f_, b1f_, df_, pxf_, pyf_;
    bool narrow_ = false;
    double slope_[3] = {}, invSlope_[3] = {}, base_[2] = {}, rowSlope_[2] = {}, err_[3] = {};
    double py_ = 0.0;
};

namespace uv_detail {

// A triangle's row range; row0 > row1: nothing to draw.
// Trivial, so the per-frame arrays of them are made without a serial initialisation pass.
struct RowSpan {
    int row0;
    int row1;
};
constexpr RowSpan kNoRows{1, 0};

}  // namespace uv_detail
