// Camera and matrix maths: exact single-precision results, one table per function.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>

#include "CameraMath.h"

namespace {

// Copies the float's bit pattern with memcpy rather than a pointer cast, so comparisons through it
// tell -0 from +0 and demand the exact same rounding, not just equal values.
uint32_t bitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// A default Matrix4 serves as the identity elsewhere in these tests (see the "identity" view
// case); this helper clears all 16 elements instead, so every element the layout test needs is set
// by hand.
Matrix4 zeroMatrix()
{
    Matrix4 m;
    for (float& e : m.m)
        e = 0.0f;
    return m;
}

// Fed into several tables to pin down how each function treats a NaN input, which never compares
// equal and so falls outside any guard written as a comparison.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
struct MulCase {
    const char* name;
    float w;        // value placed in m15 (point at the origin plus (1, 2, 3) translation)
    // True when the expected result is the transformed point divided by w; false when it must come
    // back undivided.
    bool divides;
};

// Gives each parameter a readable label in gtest failure output.
std::ostream& operator<<(std::ostream& os, const MulCase& c) { return os << c.name << " w=" << c.w; }

class MultiplyMatrixVec3 : public ::testing::TestWithParam<MulCase> {};

TEST_P(MultiplyMatrixVec3, DividesOnlyAboveGuard)
{
    const MulCase& c = GetParam();
    Matrix4 m;  // identity rotation, translation (1, 2, 3)
    m.m[12] = 1.0f;
    m.m[13] = 2.0f;
    m.m[14] = 3.0f;
    // Only w varies between cases; the other twelve elements stay the identity rotation plus the
    // translation.
    m.m[15] = c.w;
    const Vec3 p{0.5f, -0.25f, 2.0f};
    const Vec3 r = multiplyMatrixVec3(m, p);
    // The undivided result: (0.5, -0.25, 2) plus the translation (1, 2, 3).
    const float x = 1.5f, y = 1.75f, z = 5.0f;
    // A divided result is compared bit for bit, so the function must divide each component by w
    // exactly once in float, with no reciprocal multiply.
    if (c.divides) {
        EXPECT_EQ(bitsOf(r.x), bitsOf(x / c.w));
        EXPECT_EQ(bitsOf(r.y), bitsOf(y / c.w));
        EXPECT_EQ(bitsOf(r.z), bitsOf(z / c.w));
    } else {
        EXPECT_EQ(r.x, x);
        EXPECT_EQ(r.y, y);
        EXPECT_EQ(r.z, z);
    }
}

// The table shows the division happens only when |w| is strictly above 1e-7: 1e-7, -1e-7, 5e-8 and
// 0 are left alone, the next float above 1e-7 divides, and NaN fails the comparison and is left
// alone.
INSTANTIATE_TEST_SUITE_P(
    Table, MultiplyMatrixVec3,
    ::testing::Values(MulCase{"one", 1.0f, true}, MulCase{"minus two", -2.0f, true},
                      MulCase{"exactly guard", 1e-7f, false}, MulCase{"minus guard", -1e-7f, false},
                      MulCase{"zero", 0.0f, false}, MulCase{"below guard", 5e-8f, false},
                      MulCase{"next above guard", std::nextafter(1e-7f, 1.0f), true},
                      MulCase{"nan", kNaN, false}));

TEST(MultiplyMatrixVec3Layout, ColumnMajorElements)
{
    // Every element used once with a distinct power of two: x' picks m0, m4, m8, m12 and so on.
    Matrix4 m = zeroMatrix();
    // Powers of two from 1 to 32768 are exact in float, and a sum of distinct ones is too, so a
    // wrong or missing element changes the result.
    for (int i = 0; i < 16; ++i)
        m.m[i] = static_cast<float>(1 << i);
    // A zero bottom row with m15 = 1 keeps w at 1, so no division disturbs the sums.
    m.m[3] = m.m[7] = m.m[11] = 0.0f;
    m.m[15] = 1.0f;
    const Vec3 r = multiplyMatrixVec3(m, Vec3{1.0f, 1.0f, 1.0f});
    // x' takes the first row in column-major order, m0 + m4 + m8 + m12 = 1 + 16 + 256 + 4096.
    EXPECT_EQ(r.x, 1.0f + 16.0f + 256.0f + 4096.0f);
    EXPECT_EQ(r.y, 2.0f + 32.0f + 512.0f + 8192.0f);
    EXPECT_EQ(r.z, 4.0f + 64.0f + 1024.0f + 16384.0f);
}

// ---------------------------------------------------------------------------------------------
struct ViewCase {
    const char* name;
    Matrix4 input;
    Matrix4 expected;
};

std::ostream& operator<<(std::ostream& os, const ViewCase& c) { return os << c.name; }

Matrix4 translation(float x, float y, float z)
{
    Matrix4 m;
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

Matrix4 scaled(float s, float tx)
{
    Matrix4 m;
    m.m[0] = m.m[5] = m.m[10] = s;
    m.m[12] = tx;
    return m;
}

// Fills only elements 3, 7, 11 and 15; the matching case expects the identity back, so the view
// builder must ignore the bottom row entirely.
Matrix4 withJunkBottomRow()
{
    Matrix4 m;
    m.m[3] = 5.0f;
    m.m[7] = 6.0f;
    m.m[11] = 7.0f;
    m.m[15] = 8.0f;
    return m;
}

class ViewFromTransform : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewFromTransform, Elements)
{
    const ViewCase& c = GetParam();
    const Matrix4 r = createViewMatrixFromTransform(c.input);
    for (int i = 0; i < 16; ++i)  // by value: -0 from negating a zero translation is fine
        EXPECT_EQ(r.m[i], c.expected.m[i]) << "element " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ViewFromTransform,
    ::testing::Values(ViewCase{"identity", Matrix4{}, Matrix4{}},
                      ViewCase{"translation", translation(1.0f, -2.0f, 3.5f), translation(-1.0f, 2.0f, -3.5f)},
                      // A uniform scale is not inverted: rotation elements keep s, translation -s*t.
                      ViewCase{"uniform scale", scaled(2.0f, 3.0f), scaled(2.0f, -6.0f)},
                      ViewCase{"bottom row ignored", withJunkBottomRow(), Matrix4{}}));

// A rigid transform must be inverted exactly enough that the camera's own position lands at the
// view origin and its forward direction lands on -z.
TEST(ViewFromTransformRigid, InvertsFixtureCamera)
{
    // The scene_full Alembic camera: rotated about x, at (0, 3, 6).
    Matrix4 c;
    const float m[16] = {1, 0, 0, 0, 0, 0.923076928f, -0.384615391f, 0, 0, 0.384615391f, 0.923076928f, 0, 0, 3, 6, 1};
    std::memcpy(c.m, m, sizeof m);
    const Matrix4 v = createViewMatrixFromTransform(c);
    // Tolerances are needed here because the rotation entries are rounded floats.
    const Vec3 eye = multiplyMatrixVec3(v, Vec3{0.0f, 3.0f, 6.0f});
    EXPECT_NEAR(eye.x, 0.0f, 1e-6f);
    EXPECT_NEAR(eye.y, 0.0f, 1e-6f);
    EXPECT_NEAR(eye.z, 0.0f, 1e-6f);
    // The camera's -z axis (its third column, negated) is straight ahead: view (0, 0, -1).
    const Vec3 ahead = multiplyMatrixVec3(v, Vec3{0.0f, 3.0f - 0.384615391f, 6.0f - 0.923076928f});
    EXPECT_NEAR(ahead.x, 0.0f, 1e-6f);
    EXPECT_NEAR(ahead.y, 0.0f, 1e-6f);
    EXPECT_NEAR(ahead.z, -1.0f, 1e-6f);
}

// The view matrix is a pure translation by -eye for every target tried, even a NaN target, so the
// target never reaches any element.
TEST(CreateViewMatrix, TranslationByMinusEyeWhateverTheTarget)
{
    const Vec3 targets[] = {{0, 0, 0}, {5, -7, 1e6f}, {kNaN, kNaN, kNaN}};
    for (const Vec3& t : targets) {
        const Matrix4 r = createViewMatrix(Vec3{0.0f, 0.0f, 100.0f}, t);
        Matrix4 expected;
        expected.m[14] = -100.0f;
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(r.m[i], expected.m[i]) << "element " << i << " target " << t.x;
    }
    // The one-argument form gives the same translation by -eye.
    const Matrix4 r = createViewMatrix(Vec3{1.0f, -2.0f, 3.0f});
    EXPECT_EQ(r.m[12], -1.0f);
    EXPECT_EQ(r.m[13], 2.0f);
    EXPECT_EQ(r.m[14], -3.0f);
}

// ---------------------------------------------------------------------------------------------
struct PerspCase {
    float fov;
    float aspect;
    uint32_t m5;  // expected focal factor bits
    uint32_t m0;
};

std::ostream& operator<<(std::ostream& os, const PerspCase& c)
{
    return os << "fov " << c.fov << " aspect " << c.aspect;
}

class Perspective : public ::testing::TestWithParam<PerspCase> {};

// Near and far are fixed at 0.1 and 10000, so m10 and m14 carry the same bit patterns in every
// case; only the focal terms m0 and m5 vary with fov and aspect.
TEST_P(Perspective, Elements)
{
    const PerspCase& c = GetParam();
    const Matrix4 r = createPerspectiveMatrix(c.fov, c.aspect, 0.1f, 10000.0f);
    EXPECT_EQ(bitsOf(r.m[5]), c.m5);
    EXPECT_EQ(bitsOf(r.m[0]), c.m0);
    EXPECT_EQ(bitsOf(r.m[10]), 0xBF8000A7u);
    EXPECT_EQ(bitsOf(r.m[14]), 0xBE4CCD52u);
    EXPECT_EQ(r.m[11], -1.0f);
    // Zero in m15 and -1 in m11 make w the negated view-space z.
    EXPECT_EQ(bitsOf(r.m[15]), 0u);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13})
        EXPECT_EQ(bitsOf(r.m[i]), 0u) << "element " << i;
}

// The first five rows use aspect 1, so m0 equals m5; fov is clamped to [5, 170] degrees and a
// negative fov clamps to 5; the last row shows aspect changing m0 but not m5.
INSTANTIATE_TEST_SUITE_P(
    Table, Perspective,
    ::testing::Values(PerspCase{4.9f, 1.0f, 0x41B73AE9u, 0x41B73AE9u},   // clamped below
                      PerspCase{5.0f, 1.0f, 0x41B73AE9u, 0x41B73AE9u},   // formula at the limit
                      PerspCase{-45.0f, 1.0f, 0x41B73AE9u, 0x41B73AE9u}, // negative counts as small
                      PerspCase{170.0f, 1.0f, 0x3DB32D49u, 0x3DB32D49u}, // formula at the limit
                      PerspCase{171.0f, 1.0f, 0x3DB32D49u, 0x3DB32D49u}, // clamped above
                      PerspCase{90.0f, 2.0f, 0x3F800000u, 0x3F000000u}));

// A NaN fov is not caught by the clamp and reaches both focal terms, while the depth terms still
// come out as usual.
TEST(PerspectiveNaN, FovNaNGivesNaNFocal)
{
    const Matrix4 r = createPerspectiveMatrix(kNaN, 1.0f, 0.1f, 10000.0f);
    EXPECT_TRUE(std::isnan(r.m[5]));
    EXPECT_TRUE(std::isnan(r.m[0]));
    EXPECT_EQ(bitsOf(r.m[10]), 0xBF8000A7u);
}

// ---------------------------------------------------------------------------------------------
struct FilmCase {
    const char* name;
    float offX, offY, focal, filmW, filmH;
    float m8, m9;  // expected after the call, from m0 = 2, m5 = 4, m8 = m9 = 0.5
};

std::ostream& operator<<(std::ostream& os, const FilmCase& c) { return os << c.name; }

class FilmOffsets : public ::testing::TestWithParam<FilmCase> {};

TEST_P(FilmOffsets, ShiftsPrincipalPoint)
{
    const FilmCase& c = GetParam();
    // The perspective call only fills the untouched elements; m0, m5, m8 and m9 are then
    // overwritten with round values so the expected shifts are exact.
    Matrix4 p = createPerspectiveMatrix(60.0f, 1.5f, 0.1f, 10000.0f);
    p.m[0] = 2.0f;
    p.m[5] = 4.0f;
    p.m[8] = 0.5f;
    p.m[9] = 0.5f;
    // Snapshot used to prove that nothing but m8 and m9 changes.
    const Matrix4 before = p;
    applyFilmOffsets(p, c.offX, c.offY, c.focal, c.filmW, c.filmH);
    EXPECT_EQ(p.m[8], c.m8);
    EXPECT_EQ(p.m[9], c.m9);
    for (int i = 0; i < 16; ++i) {
        if (i != 8 && i != 9) {
            EXPECT_EQ(bitsOf(p.m[i]), bitsOf(before.m[i])) << "element " << i;
        }
    }
}

// The shift is additive: m8 gains offX/focal*m0 and m9 gains offY/focal*m5*filmW/filmH, with a
// ratio of 1 when filmH is 0, e.g. 8.75/35*4*1 = 1, giving 1.5.
INSTANTIATE_TEST_SUITE_P(
    Table, FilmOffsets,
    ::testing::Values(FilmCase{"zero offsets", 0.0f, 0.0f, 35.0f, 36.0f, 24.0f, 0.5f, 0.5f},
                      // 17.5/35 * 2 = 1 horizontally; 8.75/35 * 4 * 36/24 = 1.5 vertically
                      FilmCase{"film aspect scales vertical only", 17.5f, 8.75f, 35.0f, 36.0f, 24.0f, 1.5f, 2.0f},
                      FilmCase{"film height zero uses ratio one", 17.5f, 8.75f, 35.0f, 36.0f, 0.0f, 1.5f, 1.5f},
                      FilmCase{"negative offsets", -17.5f, -8.75f, 35.0f, 24.0f, 24.0f, -0.5f, -0.5f}));

// ---------------------------------------------------------------------------------------------
struct CullCase {
    const char* name;
    float x0, y0, x1, y1, x2, y2;
    int mode;
    bool draw;
};

std::ostream& operator<<(std::ostream& os, const CullCase& c) { return os << c.name << " mode " << c.mode; }

class Culling : public ::testing::TestWithParam<CullCase> {};

// Per the table, mode 1 draws only a strictly positive area, dropping cw, flat and NaN; mode 2
// drops only a positive area, drawing cw, flat and NaN; modes 0, 3 and -1 draw.
TEST_P(Culling, Decision)
{
    const CullCase& c = GetParam();
    EXPECT_EQ(shouldRenderTriangle(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2, c.mode), c.draw);
}

// ccw: (0,0) (1,0) (0,1), area +1; cw: the same with two corners swapped; flat: collinear.
INSTANTIATE_TEST_SUITE_P(
    Table, Culling,
    ::testing::Values(CullCase{"ccw", 0, 0, 1, 0, 0, 1, 0, true}, CullCase{"ccw", 0, 0, 1, 0, 0, 1, 1, true},
                      CullCase{"ccw", 0, 0, 1, 0, 0, 1, 2, false}, CullCase{"cw", 0, 0, 0, 1, 1, 0, 0, true},
                      CullCase{"cw", 0, 0, 0, 1, 1, 0, 1, false}, CullCase{"cw", 0, 0, 0, 1, 1, 0, 2, true},
                      CullCase{"flat", 0, 0, 1, 1, 2, 2, 0, true}, CullCase{"flat", 0, 0, 1, 1, 2, 2, 1, false},
                      CullCase{"flat", 0, 0, 1, 1, 2, 2, 2, true}, CullCase{"nan", 0, 0, kNaN, 0, 0, 1, 1, false},
                      CullCase{"nan", 0, 0, kNaN, 0, 0, 1, 2, true}, CullCase{"cw", 0, 0, 0, 1, 1, 0, 3, true},
                      CullCase{"cw", 0, 0, 0, 1, 1, 0, -1, true}));

// ---------------------------------------------------------------------------------------------
struct CubicCase {
    const char* name;
    float fx, fy;
    float wx[4], wy[4];  // expected per-axis weights; the 4x4 weights are their outer product
};

std::ostream& operator<<(std::ostream& os, const CubicCase& c) { return os << c.name; }

class CubicWeights : public ::testing::TestWithParam<CubicCase> {};

// Row j scales by the y weight and column i by the x weight, so a NaN fx zeroes every row.
TEST_P(CubicWeights, OuterProductRowsFollowY)
{
    const CubicCase& c = GetParam();
    float w[4][4];
    computeCubicWeights(w, c.fx, c.fy);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(w[j][i], c.wy[j] * c.wx[i]) << "row " << j << " column " << i;
}

// Catmull-Rom weights at 0, 0.5 and 0.25 are exact binary fractions that already sum to 1.
INSTANTIATE_TEST_SUITE_P(
    Table, CubicWeights,
    ::testing::Values(CubicCase{"origin", 0.0f, 0.0f, {0, 1, 0, 0}, {0, 1, 0, 0}},
                      CubicCase{"half", 0.5f, 0.5f, {-0.0625f, 0.5625f, 0.5625f, -0.0625f},
                                {-0.0625f, 0.5625f, 0.5625f, -0.0625f}},
                      CubicCase{"quarter in x only", 0.25f, 0.0f, {-0.0703125f, 0.8671875f, 0.2265625f, -0.0234375f},
                                {0, 1, 0, 0}},
                      CubicCase{"nan gives zeros", kNaN, 0.0f, {0, 0, 0, 0}, {0, 1, 0, 0}}));

// At fy = 0 the y weights are (0, 1, 0, 0), so row 0 is all zeros whatever the x taps are.
TEST(CubicWeightsNormalise, UnequalSumIsRescaled)
{
    // Outside [0, 1) the taps no longer sum to 1: the result is rescaled to sum 1.
    float w[4][4];
    computeCubicWeights(w, 1.5f, 0.0f);
    float sum = 0.0f;
    for (auto& row : w)
        for (float v : row)
            sum += v;
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    EXPECT_EQ(w[0][0], 0.0f);
}

// ---------------------------------------------------------------------------------------------
TEST(VerticalFov, HorizontalNinetyOnHd)
{
    // Matches 2*atan(tan(45 degrees) * 1080/1920) = 2*atan(0.5625), about 58.7155 degrees.
    const float v = verticalFovFromHorizontal(90.0f, 1920.0f / 1080.0f);
    EXPECT_NEAR(v, 58.7155f, 1e-3f);
    // The sign of the horizontal fov is dropped: -90 gives exactly the same value.
    EXPECT_EQ(verticalFovFromHorizontal(-90.0f, 1920.0f / 1080.0f), v);
}

// ---------------------------------------------------------------------------------------------
TEST(Matrix4FromRowVector, TranslationInRowThreeMapsOrigin)
{
    // Row-vector layout: the translation sits in the last row, so mapping the origin must return
    // (1, 2, 3).
    double rowVector[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}};
    const Matrix4 m = Matrix4::fromRowVector(rowVector);
    EXPECT_EQ(m.m[12], 1.0f);
    EXPECT_EQ(m.m[13], 2.0f);
    EXPECT_EQ(m.m[14], 3.0f);
    const Vec3 o = multiplyMatrixVec3(m, Vec3{});
    EXPECT_EQ(o.x, 1.0f);
    EXPECT_EQ(o.y, 2.0f);
    EXPECT_EQ(o.z, 3.0f);
    // Row i becomes column i, element for element.
    double r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = 0.1 * (4 * i + j) + 1e-12;
    const Matrix4 g = Matrix4::fromRowVector(r);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(g.m[4 * i + j], static_cast<float>(r[i][j]));
}

TEST(SceneCameraDefaults, BeforeLoading)
{
    const SceneCamera c;
    EXPECT_EQ(c.position.z, 100.0f);
    EXPECT_EQ(c.focalLength, 35.0f);
    EXPECT_EQ(c.filmWidth, 36.0f);
    EXPECT_EQ(c.filmHeight, 24.0f);
    EXPECT_EQ(c.fovDegrees, 45.0f);
    EXPECT_FALSE(c.isQuillonCamera);
    // i % 5 == 0 picks elements 0, 5, 10 and 15, the diagonal, so the default world matrix is the
    // identity.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(c.worldMatrix.m[i], (i % 5 == 0) ? 1.0f : 0.0f);
}

}  // namespace
