// The column narrowing of the UV passes never drops a pixel that the per-pixel float test covers:
// random triangles, thin, huge, far outside the frame and nearly degenerate, against the full box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "uv/UVImageView.h"
#include "uv/UVRowSpan.h"

TEST(UVRowSpan, NeverDropsACoveredPixel)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float scales[] = {2.0f, 40.0f, 600.0f, 5000.0f, 2e5f};
    int tested = 0, narrowed = 0;
    for (float scale : scales)
        for (int t = 0; t < 400; ++t) {
            float x[3], y[3];
            for (int k = 0; k < 3; ++k) {
                x[k] = (unit(rng) - 0.3f) * scale;
                y[k] = (unit(rng) - 0.3f) * scale;
            }
            if (t % 4 == 1) {  // a sliver: third corner close to the first edge
                const float f = unit(rng);
                x[2] = x[0] + f * (x[1] - x[0]) + (unit(rng) - 0.5f) * 0.01f;
                y[2] = y[0] + f * (y[1] - y[0]) + (unit(rng) - 0.5f) * 0.01f;
            }
            const float d = (y[1] - y[2]) * (x[0] - x[2]) + (x[2] - x[1]) * (y[0] - y[2]);
            if (!(std::fabs(d) >= 1e-4f))
                continue;
            const int col0 = std::max(0, uvTruncToInt(std::min({x[0], x[1], x[2]})));
            const int col1 = std::min(uvCeilToInt(std::max({x[0], x[1], x[2]})), 299);
            const int row0 = std::max(0, uvTruncToInt(std::min({y[0], y[1], y[2]})));
            const int row1 = std::min(uvCeilToInt(std::max({y[0], y[1], y[2]})), 199);
            if (col0 > col1 || row0 > row1)
                continue;
            const UVRowSpan span(y[1] - y[2], x[2] - x[1], y[2] - y[0], x[0] - x[2], d, x[2], y[2], col0, col1, row0,
                                 row1);
            // No reach at all, and the passes' coverage rule.
            const UVCover covers[] = {UVCover{{0.0f, 0.0f, 0.0f}}, uvCoverOf(x[0], y[0], x[1], y[1], x[2], y[2], d)};
            for (const UVCover& thr : covers)
                for (int j = row0; j <= row1; ++j) {
                    int lo, hi;
                    span.columns(j, thr, lo, hi);
                    narrowed += (hi - lo) < (col1 - col0);
                    const float cy = static_cast<float>(j) + 0.5f;
                    for (int i = col0; i <= col1; ++i) {
                        const float cx = static_cast<float>(i) + 0.5f;
                        const float w0 = ((y[1] - y[2]) * (cx - x[2]) + (x[2] - x[1]) * (cy - y[2])) / d;
                        const float w1 = ((y[2] - y[0]) * (cx - x[2]) + (x[0] - x[2]) * (cy - y[2])) / d;
                        const float w2 = 1.0f - w0 - w1;
                        if (w0 >= thr.w[0] && w1 >= thr.w[1] && w2 >= thr.w[2]) {
                            ++tested;
                            ASSERT_TRUE(i >= lo && i <= hi)
                                << "pixel (" << i << ", " << j << ") covered but outside [" << lo << ", " << hi
                                << "]; corners (" << x[0] << ", " << y[0] << ") (" << x[1] << ", " << y[1] << ") ("
                                << x[2] << ", " << y[2] << ") thresholds " << thr.w[0] << ", " << thr.w[1] << ", "
                                << thr.w[2];
                        }
                    }
                }
        }
    EXPECT_GT(tested, 10000);
    EXPECT_GT(narrowed, 1000);
}
