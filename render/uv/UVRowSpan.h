// The coverage rule of both UV passes on the CPU, row by row.
//
// A pixel centre is covered when it lies inside the triangle or within kUVCoverReach pixels of the
// triangle itself; the rule and its set-up (uv_cover::coverSetUp) are the kernels' own
// (gpu/kernels/CoverRule.h), built here as plain C++, so every path covers the same pixels with the
// same weights. UVRowSpan narrows each row to the columns that can hold covered centres and then runs
// the per-centre test over them, four centres at a time where SSE2 is available (the same
// operations lane by lane, so the same values).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernels/compat_cpu.h"

namespace uv_cover {
#include "kernels/CoverRule.h"
}  // namespace uv_cover

using UVCoverTri = uv_cover::CoverTri;
constexpr float kUVCoverReach = K_COVER_REACH;

// uv_cover::coverSetUp, with the three edges worked out at once where SSE2 is available (the same
// operations lane by lane, so the same values; a triangle with an edge that needs the far-corner forms
// goes the one-edge way).
__attribute__((flatten)) inline bool uvCoverSetUp(float x0, float y0, float x1, float y1, float x2, float y2,
                                                   UVCoverTri& t)
{
#if defined(__SSE2__)
    static_assert(offsetof(UVCoverTri, ny) == offsetof(UVCoverTri, nx) + 12 &&
                      offsetof(UVCoverTri, o) == offsetof(UVCoverTri, ny) + 12 &&
                      offsetof(UVCoverTri, ih) == offsetof(UVCoverTri, o) + 12 &&
                      offsetof(UVCoverTri, px) == offsetof(UVCoverTri, ih) + 12,
                  "the four-lane stores below run from one array into the next");
    // Lane k: edge k, from corner k + 1 (i) to corner k + 2 (j).
    const __m128 xi = _mm_setr_ps(x1, x2, x0, 0.0f), yi = _mm_setr_ps(y1, y2, y0, 0.0f);
    const __m128 xj = _mm_setr_ps(x2, x0, x1, 0.0f), yj = _mm_setr_ps(y2, y0, y1, 0.0f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 mi = _mm_max_ps(_mm_andnot_ps(sign, xi), _mm_andnot_ps(sign, yi));
    const __m128 mj = _mm_max_ps(_mm_andnot_ps(sign, xj), _mm_andnot_ps(sign, yj));
    // Every end within 2^60 (finite, no scaling) and one of each edge's within K_COVER_NEAR (the
    // anchored offset).
    const int nearAll =
        _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(_mm_max_ps(mi, mj), _mm_set1_ps(1.152921504606846976e18f)),
                                   _mm_cmple_ps(_mm_min_ps(mi, mj), _mm_set1_ps(K_COVER_NEAR))));
    if ((nearAll & 7) != 7)
        return uv_cover::coverSetUp(x0, y0, x1, y1, x2, y2, &t) != 0;
    const __m128 ex = _mm_sub_ps(xj, xi), ey = _mm_sub_ps(yj, yi);
    const __m128 len2 = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
    if ((_mm_movemask_ps(_mm_cmpge_ps(len2, _mm_set1_ps(1e-30f))) & 7) != 7)
        return false;
    const __m128 len = _mm_sqrt_ps(len2);
    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), len);
    const __m128 tx = _mm_mul_ps(ex, inv), ty = _mm_mul_ps(ey, inv);
    // Each edge's anchor, its end first in coverBefore's order: nearer the origin, then less x, then
    // less y.
    const __m128 first = _mm_or_ps(
        _mm_cmplt_ps(mi, mj),
        _mm_and_ps(_mm_cmpeq_ps(mi, mj),
                   _mm_or_ps(_mm_cmplt_ps(xi, xj), _mm_and_ps(_mm_cmpeq_ps(xi, xj), _mm_cmplt_ps(yi, yj)))));
    const __m128 qx = _mm_or_ps(_mm_and_ps(first, xi), _mm_andnot_ps(first, xj));
    const __m128 qy = _mm_or_ps(_mm_and_ps(first, yi), _mm_andnot_ps(first, yj));
    const __m128 off = _mm_sub_ps(_mm_mul_ps(ty, qx), _mm_mul_ps(tx, qy));
    // The corner coverOrient anchors at: corner 1 comes before corner 2 where edge 0's first end is
    // its i, corner 2 before corner 0 where edge 1's is, corner 0 before corner 1 where edge 2's is.
    const int f = _mm_movemask_ps(first);
    int n = (f & 4) ? 0 : 1;                   // the first of corners 0 and 1
    if (n == 0 ? (f & 2) != 0 : (f & 1) == 0)  // corner 2 before it
        n = 2;
    const float px[3] = {x0, x1, x2}, py[3] = {y0, y1, y2};
    const float a = uv_cover::coverTwiceArea(px, py, n);
    if (!(std::fabs(a) >= K_COVER_MIN_AREA))
        return false;
    // Turned to point inside (the left normals do for a counter-clockwise triangle).
    const float sigma = a < 0.0f ? -1.0f : 1.0f;
    const __m128 flip = a < 0.0f ? sign : _mm_setzero_ps();
    const __m128 ih = _mm_mul_ps(len, _mm_set1_ps(1.0f / std::fabs(a)));
    float* base = t.nx;
    _mm_storeu_ps(base, _mm_xor_ps(_mm_xor_ps(ty, sign), flip));
    _mm_storeu_ps(base + 3, _mm_xor_ps(tx, flip));
    _mm_storeu_ps(base + 6, _mm_xor_ps(off, flip));
    _mm_storeu_ps(base + 9, ih);
    t.px[0] = x0;
    t.py[0] = y0;
    t.px[1] = x1;
    t.py[1] = y1;
    t.px[2] = x2;
    t.py[2] = y2;
    t.sigma = sigma;
    t.thin = (_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(ih, _mm_setzero_ps()), _mm_cmple_ps(ih, _mm_set1_ps(K_COVER_THIN)))) &
              7) != 7;
    return true;
#else
    return uv_cover::coverSetUp(x0, y0, x1, y1, x2, y2, &t) != 0;
#endif
}

// The columns or rows [lo, hi] of [0, size - 1] that can hold centres covered by a triangle whose corners
// lie at a, b and c along them; false when none can.
__attribute__((always_inline, flatten)) inline bool uvCoverBox(float a, float b, float c, int size, int& lo, int& hi)
{
    return uv_cover::coverBox(a, b, c, size, &lo, &hi) != 0;
}

class UVRowSpan {
public:
    // The triangle's set-up (which must outlive the span) and its box columns [col0, col1].
    UVRowSpan(const UVCoverTri& t, int col0, int col1) : t_(t), col0_(col0), col1_(col1)
    {
        // A narrow box is cheaper to test whole than to narrow.
        narrow_ = col1 - col0 >= 8;
        if (!narrow_)
            return;
        const double cmax = std::max(std::fabs(static_cast<double>(col0)), std::fabs(static_cast<double>(col1))) + 1.0;
        for (int k = 0; k < 3; ++k) {
            const double nx = t.nx[k];
            invNx_[k] = nx != 0.0 ? 1.0 / nx : 0.0;
            // A few roundings of the float evaluation, bounded with a wide margin (the row's part is added
            // per row).
            err_[k] = 4e-7 * (std::fabs(nx) * cmax + std::fabs(static_cast<double>(t.o[k]))) + 1e-6 +
                      static_cast<double>(kUVCoverReach);
        }
    }

    // Columns [lo, hi] of row j (pixel centre j + 0.5) worth testing: those whose centre every edge's
    // distance could put within reach, with a margin for the float evaluation.
    void columns(int j, int& lo, int& hi) const
    {
        lo = col0_;
        hi = col1_;
        if (!narrow_)
            return;
        const double cy = static_cast<double>(j) + 0.5;
        double left = -std::numeric_limits<double>::infinity(), right = std::numeric_limits<double>::infinity();
        for (int k = 0; k < 3; ++k) {
            const double nyc = static_cast<double>(t_.ny[k]) * cy;
            const double rowc = nyc + static_cast<double>(t_.o[k]);
            const double reach = err_[k] + 4e-7 * std::fabs(nyc);
            if (invNx_[k] == 0.0) {
                if (rowc < -reach) {
                    lo = col0_ + 1;
                    hi = col0_;
                    return;
                }
                continue;
            }
            const double bound = (-reach - rowc) * invNx_[k];  // centre x where the distance meets -reach
            if (invNx_[k] > 0.0)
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

    // Calls visit(i, w0, w1, w2) for each covered column i of row j, in column order, with its
    // interpolation weights.
    template <typename Visit>
    void covered(int j, Visit&& visit) const
    {
#if defined(__SSE2__)
        coveredQuads(j, [&](int i, __m128 w0, __m128 w1, __m128 w2, int mask) {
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
        columns(j, lo, hi);
        const float cy = static_cast<float>(j) + 0.5f;
        for (int i = lo; i <= hi; ++i) {
            float w[3];
            if (uv_cover::coverCentre(&t_, static_cast<float>(i) + 0.5f, cy, w))
                visit(i, w[0], w[1], w[2]);
        }
#endif
    }

#if defined(__SSE2__)
    // The same, four columns at a time: visit(i, w0, w1, w2, mask) for columns i to i + 3, bit k of
    // mask set for each covered column i + k (never one past the row's last column to test), mask
    // never zero.
    template <typename Visit4>
    void coveredQuads(int j, Visit4&& visit) const
    {
        int lo, hi;
        columns(j, lo, hi);
        const float cy = static_cast<float>(j) + 0.5f;
        // Each distance is nx * cx + (ny * cy + o): the bracket is the row's.
        const __m128 nx0 = _mm_set1_ps(t_.nx[0]), nx1 = _mm_set1_ps(t_.nx[1]), nx2 = _mm_set1_ps(t_.nx[2]);
        const __m128 r0 = _mm_set1_ps(t_.ny[0] * cy + t_.o[0]), r1 = _mm_set1_ps(t_.ny[1] * cy + t_.o[1]),
                     r2 = _mm_set1_ps(t_.ny[2] * cy + t_.o[2]);
        const __m128 ih0 = _mm_set1_ps(t_.ih[0]), ih1 = _mm_set1_ps(t_.ih[1]), one = _mm_set1_ps(1.0f);
        const __m128 reach = _mm_set1_ps(-kUVCoverReach), zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f);
        const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
        const int insideOk = t_.thin ? 0 : 0xF;
        for (int i = lo; i <= hi; i += 4) {
            const __m128 cx = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(i), lanes)), half);
            __m128 d0 = _mm_add_ps(_mm_mul_ps(nx0, cx), r0);
            __m128 d1 = _mm_add_ps(_mm_mul_ps(nx1, cx), r1);
            __m128 d2 = _mm_add_ps(_mm_mul_ps(nx2, cx), r2);
            int mask = _mm_movemask_ps(
                _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(d0, reach), _mm_cmpge_ps(d1, reach)), _mm_cmpge_ps(d2, reach)));
            if (hi - i < 3)
                mask &= (1 << (hi - i + 1)) - 1;
            if (mask == 0)
                continue;
            const int inside = insideOk & _mm_movemask_ps(_mm_and_ps(
                                              _mm_and_ps(_mm_cmpge_ps(d0, zero), _mm_cmpge_ps(d1, zero)), _mm_cmpge_ps(d2, zero)));
            __m128 w0 = _mm_mul_ps(d0, ih0), w1 = _mm_mul_ps(d1, ih1);
            __m128 w2 = _mm_sub_ps(_mm_sub_ps(one, w0), w1);
            if (int edge = mask & ~inside) {
                // Centres near an edge, not inside: the exact test, lane by lane (few of them).
                alignas(16) float l[3][4], w[3][4];
                _mm_store_ps(l[0], d0);
                _mm_store_ps(l[1], d1);
                _mm_store_ps(l[2], d2);
                _mm_store_ps(w[0], w0);
                _mm_store_ps(w[1], w1);
                _mm_store_ps(w[2], w2);
                do {
                    const int k = __builtin_ctz(static_cast<unsigned>(edge));
                    edge &= edge - 1;
                    const float d[3] = {l[0][k], l[1][k], l[2][k]};
                    float wk[3];
                    if (uv_cover::coverEdgeCase(&t_, static_cast<float>(i + k) + 0.5f, cy, d, wk)) {
                        w[0][k] = wk[0];
                        w[1][k] = wk[1];
                        w[2][k] = wk[2];
                    } else {
                        mask &= ~(1 << k);
                    }
                } while (edge != 0);
                if (mask == 0)
                    continue;
                w0 = _mm_load_ps(w[0]);
                w1 = _mm_load_ps(w[1]);
                w2 = _mm_load_ps(w[2]);
            }
            visit(i, w0, w1, w2, mask);
        }
    }
#endif

private:
    const UVCoverTri& t_;
    int col0_, col1_;
    bool narrow_ = false;
    double invNx_[3] = {}, err_[3] = {};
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
