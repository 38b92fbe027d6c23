// Which columns of a row can hold covered pixels of a triangle, so the passes test only those.
//
// The passes decide coverage per pixel centre (cx, cy) with barycentric weights computed in float:
//   w0 = (a0 (cx - px) + b0 (cy - py)) / d,  w1 = (a1 (cx - px) + b1 (cy - py)) / d,  w2 = 1 - w0 - w1,
// and a pixel is covered when every weight reaches a threshold. That per-pixel test stays the only
// judge; this only narrows the columns it runs over. Each weight is linear in cx, so the columns
// where its exact value reaches (threshold - its float error bound) form an interval, worked out in
// double and widened by a pixel; a pixel outside it cannot pass the float test.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

class UVRowSpan {
public:
    // The weights' float coefficients and the triangle's clamped box.
    UVRowSpan(float a0, float b0, float a1, float b1, float d, float px, float py, int col0, int col1, int row0,
              int row1)
        : col0_(col0), col1_(col1)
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

    // Columns [lo, hi] of row j (pixel centre j + 0.5) worth testing against the threshold.
    void columns(int j, float threshold, int& lo, int& hi) const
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
            const double bound = (threshold - err_[k] - w[k]) * invSlope_[k];  // weight(cx) = w[k] + slope * cx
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

private:
    int col0_, col1_;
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
