// UV unwrap: the round trip through a camera looking straight at a UV-mapped quad, the edge
// cases of the mode, the six pixel variants, and bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "RenderTestSupport.h"
#include "UVTestSupport.h"
#include "uv/UVUnwrap.h"

using namespace uvtest;

namespace {

constexpr int kW = 64, kH = 48;      // frame
constexpr int kSrcW = 80, kSrcH = 60;  // source, a different size on purpose

// A linear picture of the source position, so a 4 x 4 Catmull-Rom sample away from the borders
// gives back exactly the position it was taken at.
float gradient(int channel, double fx, double fy)
{
    // Channel 0 runs from 0.1 at column 0 to 0.9 at column kSrcW - 1, and alpha stays 1. Every
    // value is in (0, 1], so scaling by Max fits each integer type.
    switch (channel) {
    case 0: return static_cast<float>(0.1 + 0.8 * fx / (kSrcW - 1));
    case 1: return static_cast<float>(0.1 + 0.8 * fy / (kSrcH - 1));
    case 2: return static_cast<float>(0.05 + 0.5 * fx / (kSrcW - 1) + 0.4 * fy / (kSrcH - 1));
    default: return 1.0f;
    }
}

// Values are scaled by Max and cast to T, so integer variants hold truncated gradients. The bounds
// b let a source start away from the origin.
template <typename T, int N, int Max>
Image<T> gradientSource(UVRect b = UVRect{0, 0, kSrcW, kSrcH})
{
    Image<T> src(b, N);
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x)
            for (int c = 0; c < N; ++c)
                src.at(x, y)[c] = static_cast<T>(gradient(c, x, y) * Max);
    return src;
}

// The job is taken by value, so setting dst never touches the caller's job. The abort callback
// never fires.
template <typename T, int N, int Max>
void unwrapAll(UVUnwrapJob job, Image<T>& dst, int bands = 1, bool concurrent = false,
               UVRect window = UVRect{0, 0, kW, kH})
{
    job.dst = dst.view;
    runBands(splitBands(window, bands), concurrent,
             [&](const UVRect& b) { renderUVUnwrapBand<T, N, Max>(job, b, [] { return false; }); });
}

struct QuadLayout {
    const char* name;
    float uv[4][2];  // UVs of the corners at device (-.6,-.6) (.6,-.6) (.6,.6) (-.6,.6)
};

// All three layouts cover u 0.1..0.9 and v 0.15..0.85. Rotated turns the corner order a quarter
// turn, and mirrored swaps u between left and right corners.
const QuadLayout kLayouts[] = {
    {"upright", {{0.1f, 0.15f}, {0.9f, 0.15f}, {0.9f, 0.85f}, {0.1f, 0.85f}}},
    {"rotated", {{0.9f, 0.15f}, {0.9f, 0.85f}, {0.1f, 0.85f}, {0.1f, 0.15f}}},
    {"mirrored", {{0.9f, 0.15f}, {0.1f, 0.15f}, {0.1f, 0.85f}, {0.9f, 0.85f}}},
};

constexpr double kDev = 0.6, kZ = -2.0;

Pinhole frameCamera()
{
    Pinhole cam;
    cam.f = 1.0f;
    // An aspect of 64 / 48 = 1.333 makes device -1..1 span the whole frame in both axes.
    cam.aspect = static_cast<float>(kW) / kH;
    return cam;
}

// The four device corners are unprojected onto the plane z = kZ. The quad therefore fills device
// -0.6..0.6 at one depth, so device position is linear across it.
SceneMesh headOnQuad(const QuadLayout& l, const Pinhole& cam)
{
    const double dev[4][2] = {{-kDev, -kDev}, {kDev, -kDev}, {kDev, kDev}, {-kDev, kDev}};
    SceneVertex v[4];
    for (int i = 0; i < 4; ++i) {
        double x, y;
        cam.unproject(dev[i][0], dev[i][1], kZ, x, y);
        v[i] = vtx(static_cast<float>(x), static_cast<float>(y), static_cast<float>(kZ), l.uv[i][0], l.uv[i][1]);
    }
    SceneMesh m;
    addQuad(m, v[0], v[1], v[2], v[3]);
    return m;
}

// Where the texel centre (x, y) of the layout sits on the quad, as (a, b) along its two edges
// from corner 0, and the device point the camera sees there.
void layoutToDevice(const QuadLayout& l, int x, int y, double& a, double& b, double& dx, double& dy)
{
    // Texel centres are used, for example x = 0 gives u = 0.5 / 64.
    const double u = (x + 0.5) / kW, v = (y + 0.5) / kH;
    const double e1u = l.uv[1][0] - l.uv[0][0], e1v = l.uv[1][1] - l.uv[0][1];
    const double e3u = l.uv[3][0] - l.uv[0][0], e3v = l.uv[3][1] - l.uv[0][1];
    const double ru = u - l.uv[0][0], rv = v - l.uv[0][1];
    // The UV offset from corner 0 is solved as a * edge1 + b * edge3 by Cramer's rule. Upright
    // example: e1 = (0.8, 0), e3 = (0, 0.7), det = 0.56. Texel (32, 24) has u 0.5078 and v 0.5104,
    // giving a = 0.4078 * 0.7 / 0.56 = 0.51 and b = 0.8 * 0.3604 / 0.56 = 0.515.
    const double det = e1u * e3v - e3u * e1v;
    a = (ru * e3v - e3u * rv) / det;
    b = (e1u * rv - ru * e1v) / det;
    // Corner 0 sits at device -0.6 and corners 1 and 3 at +0.6, so dx = -0.6 + 1.2a.
    dx = -kDev + 2 * kDev * a;
    dy = -kDev + 2 * kDev * b;
}

template <typename T, int N, int Max>
void checkRoundTrip(const QuadLayout& l, bool quillon, int bands, double tol)
{
    const Pinhole cam = frameCamera();
    const SceneMesh mesh = headOnQuad(l, cam);
    Image<T> src = gradientSource<T, N, Max>();
    Image<T> dst(UVRect{0, 0, kW, kH}, N, static_cast<T>(Max));  // stale content: must be cleared
    UVUnwrapJob job;
    setJob(job, mesh, cam, kW, kH, kSrcW, kSrcH);
    job.isQuillon = quillon;
    job.src = src.view;
    unwrapAll<T, N, Max>(job, dst, bands, bands > 1);

    int inside = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            double a, b, dx, dy;
            layoutToDevice(l, x, y, a, b, dx, dy);
            // For a quillon rig, the texel for layout column x is read from the mirrored column kW
            // - 1 - x.
            const T* px = dst.at(quillon ? kW - 1 - x : x, y);
            // Texels within m of a quad edge are checked in neither branch, because their 4 x 4
            // taps straddle the edge.
            const double m = 0.03;
            if (a > m && a < 1 - m && b > m && b < 1 - m) {
                ++inside;
                // Device -1..1 maps to source 0..kSrcW - 1, so device x 0 samples column 39.5.
                const double fx = (dx + 1) * 0.5 * (kSrcW - 1), fy = (dy + 1) * 0.5 * (kSrcH - 1);
                for (int c = 0; c < N; ++c)
                    ASSERT_NEAR(static_cast<double>(px[c]), gradient(c, fx, fy) * Max, tol)
                        << l.name << " quillon " << quillon << " bands " << bands << " texel (" << x << ", " << y
                        << ") channel " << c;
            } else if (a < -m || a > 1 + m || b < -m || b > 1 + m) {
                // Texels clearly outside the layout must be cleared to zero, not left at the stale
                // Max.
                for (int c = 0; c < N; ++c)
                    ASSERT_EQ(px[c], T(0)) << l.name << " texel outside the layout (" << x << ", " << y << ")";
            }
        }
    }
    // The layout covers 0.8 * 0.7 = 56% of the frame, so fewer than a third covered means the quad
    // went astray.
    EXPECT_GT(inside, kW * kH / 3) << l.name;
}

}  // namespace

TEST(UVUnwrap, RoundTripLandsTexelsWhereTheUVsSay)
{
    // These are twelve runs, and the three-band ones are concurrent because checkRoundTrip passes
    // bands > 1.
    for (const QuadLayout& l : kLayouts)
        for (bool quillon : {false, true})
            for (int bands : {1, 3})
                checkRoundTrip<float, 4, 1>(l, quillon, bands, 2e-4);
}

// The same round trip in every pixel variant: integer variants lose at most the truncation.
template <typename V>
class UVUnwrapVariants : public ::testing::Test {};
// The pixel type, component count and full-scale value are packed into one type, so TYPED_TEST can
// run each combination.
template <typename T, int N, int Max>
struct Variant {
    using Type = T;
    static constexpr int n = N;
    static constexpr int max = Max;
};
using AllVariants = ::testing::Types<Variant<float, 4, 1>, Variant<float, 1, 1>, Variant<unsigned short, 4, 65535>,
                                     Variant<unsigned short, 1, 65535>, Variant<unsigned char, 4, 255>,
                                     Variant<unsigned char, 1, 255>>;
TYPED_TEST_SUITE(UVUnwrapVariants, AllVariants);

TYPED_TEST(UVUnwrapVariants, RoundTrip)
{
    using T = typename TypeParam::Type;
    const double tol = std::is_floating_point_v<T> ? 2e-4 : 2.0;
    // This uses only the rotated layout, without quillon, in three concurrent bands.
    checkRoundTrip<T, TypeParam::n, TypeParam::max>(kLayouts[1], false, 3, tol);
}

TYPED_TEST(UVUnwrapVariants, MeshWithoutUVsShowsTheWarningBoxInRGBAOnly)
{
    using T = typename TypeParam::Type;
    constexpr int N = TypeParam::n, Max = TypeParam::max;
    const Pinhole cam = frameCamera();
    SceneMesh mesh = headOnQuad(kLayouts[0], cam);
    for (SceneVertex& v : mesh.vertices)
        v.hasUV = false;
    const int W = 320, H = 100;
    Image<T> src(UVRect{0, 0, W, H}, N, static_cast<T>(Max));
    // Starting at Max / 2 + 1 differs from 0, from Max and from the box fill in every variant, so
    // any texel left unwritten shows.
    Image<T> dst(UVRect{0, 0, W, H}, N, static_cast<T>(Max / 2 + 1));
    UVUnwrapJob job;
    setJob(job, mesh, cam, W, H, W, H);
    job.src = src.view;
    job.dst = dst.view;
    runBands(splitBands(UVRect{0, 0, W, H}, 4), false,
             [&](const UVRect& b) { renderUVUnwrapBand<T, N, Max>(job, b, [] { return false; }); });
    // Box rows 20..79, columns 40..279.
    const T inside = static_cast<T>(std::is_floating_point_v<T> ? 0.3f * Max : static_cast<int>(0.3 * Max));
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const T* p = dst.at(x, y);
            const bool inBox = x >= 40 && x <= 279 && y >= 20 && y <= 79;
            const bool border = inBox && (x == 40 || x == 279 || y == 20 || y == 79);
            T want[4] = {0, 0, 0, 0};
            // RGBA border pixels are Max in every channel. Interior pixels are red 0.3 with full
            // alpha and zero green and blue. Everything else, and every pixel of a one-channel
            // image, must be zero.
            if (N == 4 && border)
                want[0] = want[1] = want[2] = want[3] = static_cast<T>(Max);
            else if (N == 4 && inBox)
                want[0] = inside, want[3] = static_cast<T>(Max);
            for (int c = 0; c < N; ++c)
                ASSERT_EQ(p[c], want[c]) << "pixel (" << x << ", " << y << ") channel " << c;
        }
    }
}

namespace {

// A frame-filling view of a quad whose UVs cover the layout, over a source of one value.
struct EdgeScene {
    Pinhole cam = frameCamera();
    SceneMesh mesh;
    Image<float> src;
    // No render writes 9.0, so untouched texels can be told apart from cleared (0) and drawn ones.
    Image<float> dst{UVRect{0, 0, kW, kH}, 4, 9.0f};
    UVUnwrapJob job;

    // An extent of 1 stretches the unit UV square over the whole device square. A smaller extent
    // leaves the frame's edges unseen.
    explicit EdgeScene(float devExtent = 1.0f, float srcValue = 0.7f)
    {
        const double d[4][2] = {{-devExtent, -devExtent}, {devExtent, -devExtent}, {devExtent, devExtent}, {-devExtent, devExtent}};
        const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        SceneVertex v[4];
        for (int i = 0; i < 4; ++i) {
            double x, y;
            cam.unproject(d[i][0], d[i][1], kZ, x, y);
            v[i] = vtx(static_cast<float>(x), static_cast<float>(y), static_cast<float>(kZ), uv[i][0], uv[i][1]);
        }
        addQuad(mesh, v[0], v[1], v[2], v[3]);
        src.reset(UVRect{0, 0, kSrcW, kSrcH}, 4, srcValue);
        setJob(job, mesh, cam, kW, kH, kSrcW, kSrcH);
    }
    void run(int bands = 1, UVRect window = UVRect{0, 0, kW, kH})
    {
        job.src = src.view;
        unwrapAll<float, 4, 1>(job, dst, bands, false, window);
    }
    // Alpha that is neither 0 (cleared) nor 9 (untouched) counts as drawn.
    int written() const
    {
        int n = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                n += dst.at(x, y)[3] != 0.0f && dst.at(x, y)[3] != 9.0f;
        return n;
    }
};

}  // namespace

TEST(UVUnwrap, UniformSourceStaysUniformUpToTheCorners)
{
    EdgeScene s;
    // Every texel, including the four corners, must hold 0.7 within 1e-5 across three bands.
    s.run(3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(s.dst.at(x, y)[c], 0.7f, 1e-5f) << "texel (" << x << ", " << y << ") channel " << c;
}

TEST(UVUnwrap, CornerBehindTheCameraIsDrawnOnlyForAQuillonRig)
{
    struct Case {
        bool quillon;
        bool drawn;
    } cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases) {
        EdgeScene s(0.5f);
        // The quad is shrunk to half extent before the corner is moved.
        s.mesh.vertices[2].position.z = 1.0f;  // behind: the camera looks down -z
        s.job.isQuillon = c.quillon;
        s.run();
        // Only the triangle 0 2 3 and 0 1 2 use vertex 2: with it hidden nothing may be drawn.
        EXPECT_EQ(s.written() > 0, c.drawn) << "quillon " << c.quillon;
    }
}

TEST(UVUnwrap, TinyUVAreaWritesNothing)
{
    // A sliver along the centres of row 0: twice its area is about 4e-5 square pixels.
    EdgeScene s;
    const float d = 3e-7f;
    SceneMesh& m = s.mesh;
    m.triangles.clear();
    m.triangles.push_back(SceneTriangle{0, 1, 3});
    // The triangle spans the full width in u but only 2d in v. In pixels that is 64 * 6e-7 =
    // 3.84e-5, twice its area.
    m.vertices[0].uv = Vec2{0.0f, (0.5f - d) / kH};
    m.vertices[1].uv = Vec2{1.0f, 0.5f / kH};
    m.vertices[3].uv = Vec2{0.0f, (0.5f + d) / kH};
    s.run();
    EXPECT_EQ(s.written(), 0);
    // Row 0 must be cleared to 0, neither drawn nor left at 9.
    for (int x = 0; x < kW; ++x)
        ASSERT_EQ(s.dst.at(x, 0)[0], 0.0f) << "column " << x;
}

TEST(UVUnwrap, UVsBeyondTheLayoutAreCutAtTheBand)
{
    EdgeScene s;
    for (SceneVertex& v : s.mesh.vertices)
        v.uv = Vec2{v.uv.x * 3.0f - 1.0f, v.uv.y * 3.0f - 1.0f};
    const UVRect window{4, 8, 60, 40};
    s.run(3, window);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool in = x >= window.x1 && x < window.x2 && y >= window.y1 && y < window.y2;
            if (in)
                ASSERT_NEAR(s.dst.at(x, y)[1], 0.7f, 1e-5f) << "(" << x << ", " << y << ")";
            else
                ASSERT_EQ(s.dst.at(x, y)[1], 9.0f) << "outside the render window (" << x << ", " << y << ")";
        }
}

TEST(UVUnwrap, SourceBoundsAwayFromTheOriginLoseTheirMissingTaps)
{
    // The source holds columns 3.. and rows 2.. only. Texel column 0 samples source column 0.6:
    // all four tap columns (0, 0, 1, 2) are missing. Texel column 2 samples column 3.1: the tap at
    // column 2, with its negative weight, is missing, so the sum rises above the value. Texels
    // sampling the middle keep the full value.
    EdgeScene s;
    // Columns 0..2 and rows 0..1 are missing from this source.
    s.src.reset(UVRect{3, 2, kSrcW, kSrcH}, 4, 0.7f);
    s.run();
    EXPECT_EQ(s.dst.at(0, kH / 2)[0], 0.0f);
    // 0.71 is clearly above 0.7, beyond float error, so the missing negative tap must show.
    EXPECT_GT(s.dst.at(2, kH / 2)[0], 0.71f);
    EXPECT_NEAR(s.dst.at(kW / 2, kH / 2)[0], 0.7f, 1e-5f);
}

TEST(UVUnwrap, OverlappingUVTrianglesLaterOneWins)
{
    // Two triangles share one UV triangle but see different halves of the source.
    struct Case {
        const char* name;
        bool brightLast;
    } cases[] = {{"bright last", true}, {"dark last", false}};
    for (const Case& c : cases) {
        EdgeScene s;
        for (int y = 0; y < kSrcH; ++y)
            for (int x = 0; x < kSrcW; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    s.src.at(x, y)[ch] = x < kSrcW / 2 ? 0.2f : 0.8f;
        SceneMesh& m = s.mesh;
        m.vertices.clear();
        m.triangles.clear();
        // value is unused. Both triangles share one UV triangle, and dx0 chooses what they see. At
        // -0.8 the device span -0.8..-0.5 reads source columns 7.9..19.75, all 0.2. At 0.4 the
        // span 0.4..0.7 reads 55.3..67.2, all 0.8.
        auto tri = [&](double dx0, float value) {
            (void)value;
            const double dev[3][2] = {{dx0, -0.5}, {dx0 + 0.3, -0.5}, {dx0, 0.5}};
            const float uv[3][2] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.1f, 0.9f}};
            const int32_t base = static_cast<int32_t>(m.vertices.size());
            for (int i = 0; i < 3; ++i) {
                double x, y;
                s.cam.unproject(dev[i][0], dev[i][1], kZ, x, y);
                m.vertices.push_back(vtx(static_cast<float>(x), static_cast<float>(y), static_cast<float>(kZ), uv[i][0], uv[i][1]));
            }
            m.triangles.push_back(SceneTriangle{base, base + 1, base + 2});
        };
        if (c.brightLast) {
            tri(-0.8, 0.2f);
            tri(0.4, 0.8f);
        } else {
            tri(0.4, 0.8f);
            tri(-0.8, 0.2f);
        }
        s.run();
        // Texel (16, 12) has u 0.258 and v 0.26, with u + v below 1. It lies inside the shared UV
        // triangle, so both triangles cover it and the later one must win.
        EXPECT_NEAR(s.dst.at(kW / 4, kH / 4)[0], c.brightLast ? 0.8f : 0.2f, 1e-5f) << c.name;
    }
}

TEST(UVUnwrap, OnePixelWideSourceReadsColumnZero)
{
    EdgeScene s;
    s.src.reset(UVRect{0, 0, 1, kSrcH}, 4);
    for (int y = 0; y < kSrcH; ++y)
        for (int c = 0; c < 4; ++c)
            s.src.at(0, y)[c] = 0.1f + 0.8f * y / (kSrcH - 1);
    // Only one source column exists, so every tap falls on column 0.
    s.job.srcWidth = 1;
    s.run();
    // Sample row fy = (srcH - 1) * (device y + 1) / 2; the layout's v runs with device y here.
    for (int y = 4; y < kH - 4; ++y) {
        // For example, y = 24 gives fy = 59 * 24.5 / 48 = 30.11.
        const double fy = (kSrcH - 1) * ((y + 0.5) / kH);
        for (int x : {0, kW / 2, kW - 1})
            ASSERT_NEAR(s.dst.at(x, y)[0], 0.1 + 0.8 * fy / (kSrcH - 1), 1e-4) << "(" << x << ", " << y << ")";
    }
}

TEST(UVUnwrap, FaceCullingSeesTheCameraImageWithYDown)
{
    // The quad is counter-clockwise on screen with y up, so clockwise in the camera image.
    struct Case {
        int culling;
        bool drawn;
    } cases[] = {{0, true}, {1, false}, {2, true}, {7, true}};
    for (const Case& c : cases) {
        EdgeScene s;
        s.job.faceCulling = c.culling;
        s.run();
        EXPECT_EQ(s.written() > 0, c.drawn) << "faceCulling " << c.culling;
    }
}

TEST(UVUnwrap, AbortDuringTheClearLeavesTheRestUncleared)
{
    EdgeScene s(0.3f);
    for (SceneVertex& v : s.mesh.vertices)
        v.uv = Vec2{0.25f + 0.5f * v.uv.x, 0.25f + 0.5f * v.uv.y};
    s.job.src = s.src.view;
    s.job.dst = s.dst.view;
    int rows = 0;
    // The callback answers false on its first five calls and true after that. The test expects
    // rows 0..4 cleared and row 5 onward left at 9.
    renderUVUnwrapBand<float, 4, 1>(s.job, UVRect{0, 0, kW, kH}, [&] { return rows++ >= 5; });
    EXPECT_EQ(s.dst.at(0, 4)[0], 0.0f);
    EXPECT_EQ(s.dst.at(0, 5)[0], 9.0f);
    // The covered texel at the frame centre still holds the source value 0.7.
    EXPECT_NEAR(s.dst.at(kW / 2, kH / 2)[0], 0.7f, 1e-5f);  // covered pixels are still drawn
}

TEST(UVUnwrap, SceneFullIsTheSameFromOneThreeAndEightBands)
{
    // One single-band render into a frame filled with 5.0 is the reference. Every later run must
    // match it exactly.
    const rt::ExpectedScene scene = rt::readExpectedScene("abc_scene_full.camera.f0.txt", "abc_scene_full.mesh.f0.txt");
    const SceneMesh& mesh = scene.mesh;
    const SceneCamera& cam = scene.camera;
    const int W = 240, H = 135;
    Image<float> src(UVRect{0, 0, W, H}, 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c)
                src.at(x, y)[c] = ((x / 8 + y / 8) % 2 ? 0.9f : 0.1f) * (c + 1) / 4.0f;
    UVUnwrapJob job;
    job.mesh = &mesh;
    cameraMatrices(cam, W, H, job.view, job.projection);
    job.width = W;
    job.height = H;
    job.srcWidth = W;
    job.srcHeight = H;
    job.src = src.view;
    Image<float> ref(UVRect{0, 0, W, H}, 4, 5.0f);
    job.dst = ref.view;
    renderUVUnwrapBand<float, 4, 1>(job, UVRect{0, 0, W, H}, [] { return false; });
    int covered = 0;
    // Every fourth float from index 3 is alpha.
    for (size_t i = 3; i < ref.pix.size(); i += 4)
        covered += ref.pix[i] > 0.0f;
    EXPECT_GT(covered, W * H / 4);
    // Each band on its own, or the bands sharing one frame that they set up together, begun before
    // them or by the first to arrive.
    enum Sharing { kOwnFrames, kBegunBefore, kBegunByFirstBand };
    const char* const sharingNames[] = {"own frames", "begun before the bands", "begun by the first band"};
    const UVRect window{0, 0, W, H};
    // These are 3 sharing modes times 3 band counts times 2 threading modes, 18 runs in all, and
    // each must equal the reference bit for bit.
    for (Sharing sharing : {kOwnFrames, kBegunBefore, kBegunByFirstBand})
        for (int bands : {1, 3, 8})
            for (bool concurrent : {false, true}) {
                Image<float> dst(UVRect{0, 0, W, H}, 4, 5.0f);
                if (sharing == kOwnFrames) {
                    unwrapAll<float, 4, 1>(job, dst, bands, concurrent, window);
                } else {
                    // A copy is taken so the shared frame works on this run's dst, not the
                    // reference image.
                    UVUnwrapJob shared = job;
                    shared.dst = dst.view;
                    UVUnwrapShared frame;
                    if (sharing == kBegunBefore)
                        beginUVUnwrapFrame(frame, shared, window, bands);
                    runBands(splitBands(window, bands), concurrent, [&](const UVRect& b) {
                        if (sharing == kBegunByFirstBand)
                            beginUVUnwrapFrame(frame, shared, window, bands);
                        // This overload reads what the frame holds for the whole window, then
                        // renders only band b.
                        renderUVUnwrapBand<float, 4, 1>(frame, shared, window, b, [] { return false; });
                    });
                }
                EXPECT_TRUE(dst == ref) << bands << " bands, concurrent " << concurrent << ", "
                                        << sharingNames[sharing];
            }
}
