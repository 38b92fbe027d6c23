// Line stepping restricted to a band: the same pixels as the plain stepping over the whole line, for
// short, long, far-off and huge lines, and it always ends.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

#include "wireframe/LineStepping.h"
#include "RenderTestSupport.h"

namespace {

using Pixels = std::vector<std::pair<int64_t, int64_t>>;

// The plain stepping of the whole line from floor(a) to floor(b), keeping the pixels in the rect.
Pixels reference(Vec2 a, Vec2 b, const OfxRectI& r)
{
    Pixels out;
    rt::plainLine(a, b, r, [&](int64_t x, int64_t y) { out.emplace_back(x, y); });
    return out;
}

Pixels stepped(Vec2 a, Vec2 b, const OfxRectI& r)
{
    Pixels out;
    stepLineInRect(a, b, r, [&](int x, int y) { out.emplace_back(x, y); });
    return out;
}

struct LineCase {
    const char* name;
    Vec2 a, b;
    OfxRectI rect;
};

std::ostream& operator<<(std::ostream& os, const LineCase& c)
{
    return os << c.name << ": (" << c.a.x << ", " << c.a.y << ") to (" << c.b.x << ", " << c.b.y << ") in ["
              << c.rect.x1 << ", " << c.rect.x2 << ") x [" << c.rect.y1 << ", " << c.rect.y2 << ")";
}

class LineAgainstPlainStepping : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineAgainstPlainStepping, SamePixels)
{
    const LineCase& c = GetParam();
    EXPECT_EQ(stepped(c.a, c.b, c.rect), reference(c.a, c.b, c.rect));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LineAgainstPlainStepping,
    ::testing::Values(
        LineCase{"exact tie keeps the minor step", {0, 0}, {400, 2}, {0, 0, 1000, 1000}},
        LineCase{"exact tie, steep and reversed", {3, 600}, {0, 0}, {-10, 90, 10, 110}},
        LineCase{"single pixel", {5.7f, 3.2f}, {5.1f, 3.9f}, {0, 0, 10, 10}},
        LineCase{"negative coordinates round down", {-0.9f, -0.5f}, {7.5f, 0.9f}, {-5, -5, 10, 10}},
        LineCase{"along the band's first row", {0, 4}, {9, 4}, {0, 4, 10, 8}},
        LineCase{"along the row below the band", {0, 3}, {9, 3}, {0, 4, 10, 8}},
        LineCase{"ends on x = W", {0, 0}, {10, 5}, {0, 0, 10, 10}},
        LineCase{"steep", {2, -300}, {7, 900}, {0, 0, 10, 10}},
        LineCase{"diagonal", {-500, -500}, {500, 500}, {-3, -2, 4, 3}},
        LineCase{"long shallow through a band", {-100000, 3}, {120000, 17}, {0, 5, 1920, 9}},
        LineCase{"long steep through a band", {13, -200000}, {-7, 300000}, {-10, 0, 20, 1080}},
        LineCase{"long line, both ends far off", {-1.5e6f, -7.3e5f}, {2.2e6f, 9.1e5f}, {0, 0, 1920, 1080}},
        LineCase{"far off, missing the band", {-1e6f, 2000}, {1e6f, 2500}, {0, 0, 1920, 1080}},
        LineCase{"reversed long", {2.2e6f, 9.1e5f}, {-1.5e6f, -7.3e5f}, {0, 100, 1920, 110}}));

// Random lines of every length against the plain stepping.
TEST(LineStepping, RandomLinesMatchPlainStepping)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 3000; ++i) {
        const float span = i % 3 == 0 ? 50.0f : (i % 3 == 1 ? 3000.0f : 400000.0f);
        const Vec2 a{(unit(rng) - 0.5f) * span, (unit(rng) - 0.5f) * span};
        const Vec2 b{(unit(rng) - 0.5f) * span, (unit(rng) - 0.5f) * span};
        // A band around a random point of the line, so that most lines cross it.
        const float t = unit(rng);
        const int bx = static_cast<int>(a.x + t * (b.x - a.x) - 40.0f * unit(rng));
        const int by = static_cast<int>(a.y + t * (b.y - a.y) - 15.0f * unit(rng));
        const OfxRectI r{bx, by, bx + 1 + static_cast<int>(unit(rng) * 80.0f), by + 1 + static_cast<int>(unit(rng) * 30.0f)};
        ASSERT_EQ(stepped(a, b, r), reference(a, b, r)) << LineCase{"random", a, b, r};
    }
}

// Huge coordinates cannot be stepped pixel by pixel; the band's pixels must still be those of the
// line: one pixel per step of the major axis, each within half a pixel of the exact line between the
// floored ends (checked in exact integer arithmetic), connected, and only inside the band.
struct HugeCase {
    const char* name;
    Vec2 a, b;
    OfxRectI rect;
    bool exactCheck;  // ends within 64-bit integers: check against the exact line
};

std::ostream& operator<<(std::ostream& os, const HugeCase& c) { return os << c.name; }

class HugeLine : public ::testing::TestWithParam<HugeCase> {};

TEST_P(HugeLine, EndsAndStaysOnTheLine)
{
    const HugeCase& c = GetParam();
    const Pixels p = stepped(c.a, c.b, c.rect);
    ASSERT_FALSE(p.empty());
    for (std::size_t i = 0; i < p.size(); ++i) {
        ASSERT_TRUE(p[i].first >= c.rect.x1 && p[i].first < c.rect.x2 && p[i].second >= c.rect.y1 &&
                    p[i].second < c.rect.y2);
        if (i > 0) {
            ASSERT_LE(std::llabs(p[i].first - p[i - 1].first), 1);
            ASSERT_LE(std::llabs(p[i].second - p[i - 1].second), 1);
            ASSERT_NE(p[i], p[i - 1]);
        }
    }
    if (!c.exactCheck)
        return;
    const __int128 x0 = static_cast<int64_t>(std::floor(c.a.x)), y0 = static_cast<int64_t>(std::floor(c.a.y));
    const __int128 x1 = static_cast<int64_t>(std::floor(c.b.x)), y1 = static_cast<int64_t>(std::floor(c.b.y));
    const __int128 dx = x1 - x0, dy = y1 - y0;
    const bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    for (const auto& [x, y] : p) {
        // |minor - ideal(major)| <= 1/2, multiplied out by the major length.
        const __int128 lhs = xMajor ? (y - y0) * dx - (x - x0) * dy : (x - x0) * dy - (y - y0) * dx;
        const __int128 major = xMajor ? (dx < 0 ? -dx : dx) : (dy < 0 ? -dy : dy);
        ASSERT_LE(2 * (lhs < 0 ? -lhs : lhs), major) << "pixel (" << x << ", " << y << ")";
    }
    // Every column (row, for a steep line) of the band the line crosses has its pixel.
    EXPECT_EQ(static_cast<int64_t>(p.size()),
              xMajor ? static_cast<int64_t>(p.back().first - p.front().first) * (p.back().first > p.front().first ? 1 : -1) + 1
                     : static_cast<int64_t>(p.back().second - p.front().second) * (p.back().second > p.front().second ? 1 : -1) + 1);
}

const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, HugeLine,
    ::testing::Values(
        HugeCase{"just inside 32-bit ends, opposite corners", {-1.0e9f, -1.0e9f + 300.0f}, {1.07e9f, 1.07e9f}, {0, 0, 1920, 1080}, true},
        HugeCase{"a trillion pixels away", {-1e12f, -5e11f}, {3e12f, 1.5e12f + 400.0f}, {0, 0, 1920, 1080}, true},
        HugeCase{"steep, far beyond 32 bits", {700.0f, -4e15f}, {900.0f, 4e15f}, {0, 0, 1920, 1080}, true},
        HugeCase{"one end near, one at 1e18", {10.0f, 20.0f}, {1e18f, 5e17f}, {0, 0, 1920, 1080}, true},
        HugeCase{"largest float", {10.0f, 20.0f}, {FLT_MAX, FLT_MAX * 0.5f}, {0, 0, 1920, 1080}, false},
        HugeCase{"infinite end", {100.0f, 200.0f}, {kInf, 200.0f}, {0, 0, 1920, 1080}, false},
        HugeCase{"both ends beyond the limit", {-3e30f, 500.0f}, {3e30f, 500.0f}, {0, 0, 1920, 1080}, false}));

TEST(LineStepping, NaNOrEmptyRectDrawsNothing)
{
    EXPECT_TRUE(stepped({std::numeric_limits<float>::quiet_NaN(), 0}, {5, 5}, {0, 0, 10, 10}).empty());
    EXPECT_TRUE(stepped({0, 0}, {5, 5}, {0, 0, 0, 10}).empty());
    EXPECT_TRUE(stepped({-kInf, -kInf}, {-kInf, 3}, {0, 0, 10, 10}).empty());
}

}  // namespace
