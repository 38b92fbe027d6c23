// The row walk of the UV passes' coverage: the column narrowing never drops a pixel that the per-centre
// rule covers, and the four-at-a-time walk gives exactly the pixels and weights of the rule evaluated
// centre by centre (the kernels' own function). Random triangles, thin, huge, far outside the frame and
// nearly degenerate, against the full box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "uv/UVRowSpan.h"

TEST(UVRowSpan, WalksExactlyThePixelsAndWeightsOfTheRule)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float scales[] = {2.0f, 40.0f, 600.0f, 5000.0f, 2e5f, 1e8f};
    long covered = 0, narrowed = 0;
    for (float scale : scales)
        for (int t = 0; t < 400; ++t) {
            float x[3], y[3];
            for (int k = 0; k < 3; ++k) {
                x[k] = (unit(rng) - 0.3f) * std::min(scale, 600.0f);
                y[k] = (unit(rng) - 0.3f) * std::min(scale, 600.0f);
            }
            if (scale > 600.0f) {  // one corner far out
                x[t % 3] = (unit(rng) - 0.5f) * scale;
                y[t % 3] = (unit(rng) - 0.5f) * scale;
            }
            if (t % 4 == 1) {  // a sliver: third corner close to the first edge
                const float f = unit(rng);
                x[2] = x[0] + f * (x[1] - x[0]) + (unit(rng) - 0.5f) * 0.01f;
                y[2] = y[0] + f * (y[1] - y[0]) + (unit(rng) - 0.5f) * 0.01f;
            }
            int col0, col1, row0, row1;
            if (!uvCoverBox(x[0], x[1], x[2], 300, col0, col1) || !uvCoverBox(y[0], y[1], y[2], 200, row0, row1))
                continue;
            UVCoverTri tri;
            if (!uv_cover::coverSetUp(x[0], y[0], x[1], y[1], x[2], y[2], &tri))
                continue;
            const UVRowSpan span(tri, col0, col1);
            for (int j = row0; j <= row1; ++j) {
                int lo, hi;
                span.columns(j, lo, hi);
                narrowed += (hi - lo) < (col1 - col0);
                struct Hit {
                    int i;
                    float w[3];
                };
                std::vector<Hit> expected, walked;
                for (int i = col0; i <= col1; ++i) {
                    Hit h{i, {}};
                    if (uv_cover::coverCentre(&tri, static_cast<float>(i) + 0.5f, static_cast<float>(j) + 0.5f, h.w)) {
                        ASSERT_TRUE(i >= lo && i <= hi)
                            << "pixel (" << i << ", " << j << ") covered but outside [" << lo << ", " << hi
                            << "]; corners (" << x[0] << ", " << y[0] << ") (" << x[1] << ", " << y[1] << ") ("
                            << x[2] << ", " << y[2] << ")";
                        expected.push_back(h);
                    }
                }
                span.covered(j, [&](int i, float w0, float w1, float w2) { walked.push_back(Hit{i, {w0, w1, w2}}); });
                ASSERT_EQ(walked.size(), expected.size()) << "row " << j;
                for (size_t k = 0; k < walked.size(); ++k) {
                    ASSERT_EQ(walked[k].i, expected[k].i);
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(walked[k].w[c], expected[k].w[c]) << "pixel (" << walked[k].i << ", " << j << ")";
                }
                covered += static_cast<long>(walked.size());
            }
        }
    EXPECT_GT(covered, 10000);
    EXPECT_GT(narrowed, 1000);
}

// The three-edges-at-once set-up gives the one-edge set-up's values bit for bit, near corners, far ones
// (which it hands over) and degenerate ones alike.
TEST(UVRowSpan, TheSetUpOfTheCpuPassIsTheKernels)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const float scales[] = {1e-3f, 3.0f, 900.0f, 4000.0f, 5000.0f, 1e7f, 1e19f};
    int compared = 0;
    for (float scale : scales)
        for (int t = 0; t < 2000; ++t) {
            float c[6];
            for (float& v : c)
                v = (unit(rng) - 0.3f) * (t % 3 == 0 ? scale : std::min(scale, 4000.0f));
            if (t % 7 == 1) {  // a repeated corner or a sliver
                c[4] = c[0];
                c[5] = t % 2 ? c[1] : c[1] + 1e-4f;
            }
            UVCoverTri a{}, b{};
            const bool sa = uvCoverSetUp(c[0], c[1], c[2], c[3], c[4], c[5], a);
            const bool sb = uv_cover::coverSetUp(c[0], c[1], c[2], c[3], c[4], c[5], &b) != 0;
            ASSERT_EQ(sa, sb) << scale << " " << t;
            if (!sa)
                continue;
            ++compared;
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << scale << " " << t;
        }
    EXPECT_GT(compared, 5000);
}

// The CPU build's floor and ceil are the library's, signed zeros included.
TEST(UVRowSpan, FloorAndCeilAreExact)
{
    const float values[] = {0.0f,    -0.0f,   0.5f,   -0.5f,      1.0f,      -1.0f,    2.75f,      -2.75f,
                            1e-30f,  -1e-30f, 8388607.5f, -8388607.5f, 8388608.0f, 3e9f, -3e9f, 1e38f,
                            -1e38f,  INFINITY, -INFINITY};
    for (float v : values) {
        const float f = gpukernels_cpu::floorExact(v), c = gpukernels_cpu::ceilExact(v);
        const float rf = std::floor(v), rc = std::ceil(v);
        EXPECT_EQ(std::memcmp(&f, &rf, sizeof f), 0) << v;
        EXPECT_EQ(std::memcmp(&c, &rc, sizeof c), 0) << v;
    }
    EXPECT_TRUE(std::isnan(gpukernels_cpu::floorExact(NAN)));
    EXPECT_TRUE(std::isnan(gpukernels_cpu::ceilExact(NAN)));
}
