// UV rewrap: the round trip onto a head-on quad, the nearest surface, the edge cases of the mode,
// the six pixel variants, and sameness across bands and thread counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "uv/UVRewrap.h"
#include "RenderTestSupport.h"
#include "UVTestSupport.h"

using namespace uvtest;

namespace {

// Renders every band of one render. With workers > 0 the frame is begun for the bands, which
// compute it together, at most `workers` of them rasterising at once: before they run, or, with
// beginInBands, by each band as it arrives (the first one begins it). Otherwise the first band to
// ask computes it on its own.
template <typename T, int N, int Max>
void rewrapAll(const UVRewrapJob& job, int bands = 1, bool concurrent = false, int workers = 0,
               UVRect window = UVRect{0, 0, 0, 0}, bool beginInBands = false)
{
    if (window.x2 == 0)
        window = job.dst.bounds;
    UVRewrapShared<T, N> shared;
    if (workers > 0 && !beginInBands)
        beginUVRewrapFrame(shared, job, workers);
    runBands(splitBands(window, bands), concurrent, [&](const UVRect& b) {
        if (workers > 0 && beginInBands)
            beginUVRewrapFrame(shared, job, workers);
        renderUVRewrapBand<T, N, Max>(shared, job, b, [] { return false; });
    });
}

constexpr int kW = 64, kH = 48;
constexpr int kTexW = 50, kTexH = 40;

float texGradient(int c, double i, double j)
{
    switch (c) {
    case 0: return static_cast<float>(0.1 + 0.8 * i / (kTexW - 1));
    case 1: return static_cast<float>(0.1 + 0.8 * j / (kTexH - 1));
    case 2: return static_cast<float>(0.05 + 0.4 * i / (kTexW - 1) + 0.5 * j / (kTexH - 1));
    default: return static_cast<float>(0.9 - 0.6 * i / (kTexW - 1));
    }
}

template <typename T, int C, int Max>
Image<T> gradientTexture()
{
    Image<T> tex(UVRect{0, 0, kTexW, kTexH}, C);
    for (int j = 0; j < kTexH; ++j)
        for (int i = 0; i < kTexW; ++i)
            for (int c = 0; c < C; ++c)
                tex.at(i, j)[c] = static_cast<T>(texGradient(c, i, j) * Max);
    return tex;
}

Pinhole frameCamera(int W = kW, int H = kH)
{
    Pinhole cam;
    cam.f = 1.0f;
    cam.aspect = static_cast<float>(W) / H;
    return cam;
}

// A quad facing the camera at depth z over the device rectangle [x0, x1] x [y0, y1],
// counter-clockwise on screen, with the given corner UVs.
void addScreenQuad(SceneMesh& m, const Pinhole& cam, double x0, double y0, double x1, double y1, double z,
                   const float uv[4][2])
{
    const double d[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    SceneVertex v[4];
    for (int i = 0; i < 4; ++i) {
        double x, y;
        cam.unproject(d[i][0], d[i][1], z, x, y);
        v[i] = vtx(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), uv[i][0], uv[i][1]);
    }
    addQuad(m, v[0], v[1], v[2], v[3]);
}

template <typename T>
UVRewrapJob makeJob(const SceneMesh& mesh, const Pinhole& cam, const Image<T>& dst, int W, int H)
{
    UVRewrapJob job;
    setJob(job, mesh, cam, W, H);
    job.dst = dst.view;
    return job;
}

const float kRotatedUV[4][2] = {{0.9f, 0.15f}, {0.9f, 0.85f}, {0.1f, 0.85f}, {0.1f, 0.15f}};

template <typename T, int N, int Max>
void checkRoundTrip(int bands, double tol)
{
    const Pinhole cam = frameCamera();
    SceneMesh mesh;
    const double e = 0.6;
    addScreenQuad(mesh, cam, -e, -e, e, e, -2.0, kRotatedUV);
    Image<T> tex = gradientTexture<T, N, Max>();
    Image<T> src(UVRect{0, 0, kW, kH}, N, static_cast<T>(Max));
    Image<T> dst(UVRect{0, 0, kW, kH}, N, static_cast<T>(Max));
    UVRewrapJob job = makeJob(mesh, cam, dst, kW, kH);
    job.uvTexture = tex.view;
    job.src = src.view;
    job.srcWidth = kW;
    job.srcHeight = kH;
    rewrapAll<T, N, Max>(job, bands, bands > 1);

    int inside = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // Where the pixel centre sits on the quad, worked out from the device point.
            const double dx = (x + 0.5) / kW * 2 - 1, dy = (y + 0.5) / kH * 2 - 1;
            const double a = (dx + e) / (2 * e), b = (dy + e) / (2 * e);
            const T* px = dst.at(x, y);
            const double m = 0.03;
            if (a > m && a < 1 - m && b > m && b < 1 - m) {
                ++inside;
                const double u = kRotatedUV[0][0] + a * (kRotatedUV[1][0] - kRotatedUV[0][0]) +
                                 b * (kRotatedUV[3][0] - kRotatedUV[0][0]);
                const double v = kRotatedUV[0][1] + a * (kRotatedUV[1][1] - kRotatedUV[0][1]) +
                                 b * (kRotatedUV[3][1] - kRotatedUV[0][1]);
                for (int c = 0; c < N; ++c)
                    ASSERT_NEAR(static_cast<double>(px[c]), texGradient(c, u * (kTexW - 1), v * (kTexH - 1)) * Max, tol)
                        << "bands " << bands << " pixel (" << x << ", " << y << ") channel " << c;
            } else if (a < -m || a > 1 + m || b < -m || b > 1 + m) {
                for (int c = 0; c < N; ++c)
                    ASSERT_EQ(px[c], T(0)) << "uncovered pixel (" << x << ", " << y << ") channel " << c;
            }
        }
    }
    EXPECT_GT(inside, kW * kH / 4);
}

template <typename T, int N, int Max>
struct Variant {
    using Type = T;
    static constexpr int n = N;
    static constexpr int max = Max;
};
template <typename V>
class UVRewrapVariants : public ::testing::Test {};
using AllVariants = ::testing::Types<Variant<float, 4, 1>, Variant<float, 1, 1>, Variant<unsigned short, 4, 65535>,
                                     Variant<unsigned short, 1, 65535>, Variant<unsigned char, 4, 255>,
                                     Variant<unsigned char, 1, 255>>;
TYPED_TEST_SUITE(UVRewrapVariants, AllVariants);

}  // namespace

TEST(UVRewrap, RoundTripPutsTheTextureBackWhereTheUVsSay)
{
    for (int bands : {1, 3, 8})
        checkRoundTrip<float, 4, 1>(bands, 1e-4);
}

TYPED_TEST(UVRewrapVariants, RoundTrip)
{
    using T = typename TypeParam::Type;
    checkRoundTrip<T, TypeParam::n, TypeParam::max>(3, std::is_floating_point_v<T> ? 1e-4 : 2.0);
}

TYPED_TEST(UVRewrapVariants, NearestSurfaceWinsWhateverTheFileOrder)
{
    using T = typename TypeParam::Type;
    constexpr int N = TypeParam::n, Max = TypeParam::max;
    // Texture: left half one value, right half another; the near quad maps the left half.
    Image<T> tex(UVRect{0, 0, 8, 8}, N);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
            for (int c = 0; c < N; ++c)
                tex.at(i, j)[c] = static_cast<T>((i < 4 ? 0.25f : 0.75f) * Max);
    const float leftUV[4][2] = {{0.05f, 0.1f}, {0.3f, 0.1f}, {0.3f, 0.9f}, {0.05f, 0.9f}};
    const float rightUV[4][2] = {{0.7f, 0.1f}, {0.95f, 0.1f}, {0.95f, 0.9f}, {0.7f, 0.9f}};
    const Pinhole cam = frameCamera();
    for (bool nearFirst : {true, false}) {
        SceneMesh mesh;
        if (nearFirst) {
            addScreenQuad(mesh, cam, -0.6, -0.6, 0.2, 0.6, -2.0, leftUV);
            addScreenQuad(mesh, cam, -0.2, -0.8, 0.8, 0.8, -4.0, rightUV);
        } else {
            addScreenQuad(mesh, cam, -0.2, -0.8, 0.8, 0.8, -4.0, rightUV);
            addScreenQuad(mesh, cam, -0.6, -0.6, 0.2, 0.6, -2.0, leftUV);
        }
        Image<T> dst(UVRect{0, 0, kW, kH}, N);
        UVRewrapJob job = makeJob(mesh, cam, dst, kW, kH);
        job.uvTexture = tex.view;
        rewrapAll<T, N, Max>(job, 3, true);
        const double tol = std::is_floating_point_v<T> ? 1e-5 : 1.0;
        // Overlap at device (0, 0): the near quad; device (0.6, 0): only the far one.
        EXPECT_NEAR(static_cast<double>(dst.at(kW / 2, kH / 2)[0]), 0.25 * Max, tol) << "near first " << nearFirst;
        EXPECT_NEAR(static_cast<double>(dst.at(kW * 8 / 10, kH / 2)[0]), 0.75 * Max, tol) << "near first " << nearFirst;
        EXPECT_EQ(dst.at(2, 2)[0], T(0));
    }
}

namespace {

// scene_full at frame 1, with a checker source and, optionally, a UVTexture.
struct SceneFull {
    SceneMesh mesh;
    SceneCamera cam;
    int W = 192, H = 108;
    Image<float> src;
    Image<float> tex;
    UVRewrapJob job;

    explicit SceneFull(bool withTexture)
    {
        const rt::ExpectedScene scene =
            rt::readExpectedScene("abc_scene_full.camera.f0.txt", "abc_scene_full.mesh.f0.txt");
        mesh = scene.mesh;
        cam = scene.camera;
        src.reset(UVRect{0, 0, W, H}, 4);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 4; ++c)
                    src.at(x, y)[c] = ((x / 6 + y / 6) % 2 ? 0.9f : 0.1f) * (c + 2) / 5.0f;
        cameraMatrices(cam, W, H, job.view, job.projection);
        job.mesh = &mesh;
        job.width = W;
        job.height = H;
        job.src = src.view;
        job.srcWidth = W;
        job.srcHeight = H;
        if (withTexture) {
            tex.reset(UVRect{0, 0, 64, 64}, 4);
            for (int j = 0; j < 64; ++j)
                for (int i = 0; i < 64; ++i)
                    for (int c = 0; c < 4; ++c)
                        tex.at(i, j)[c] = static_cast<float>((i * 7 + j * 13 + c * 5) % 17) / 16.0f;
            job.uvTexture = tex.view;
        }
    }

    Image<float> render(int bands, bool concurrent, int workers, bool beginInBands = false)
    {
        Image<float> dst(UVRect{0, 0, W, H}, 4, 3.0f);
        job.dst = dst.view;
        rewrapAll<float, 4, 1>(job, bands, concurrent, workers, UVRect{0, 0, 0, 0}, beginInBands);
        return dst;
    }
};

}  // namespace

TEST(UVRewrap, SameFromOneThreeAndEightBandsAndAnyThreadCount)
{
    // workers 0: the frame computed by the first band alone; 1 and 8: by the bands together, the
    // frame begun before them or by the first to arrive.
    const struct {
        int workers;
        bool beginInBands;
    } sharings[] = {{0, false}, {1, false}, {8, false}, {8, true}};
    for (bool withTexture : {false, true}) {
        SceneFull s(withTexture);
        const Image<float> ref = s.render(1, false, 0);
        int covered = 0;
        for (size_t i = 3; i < ref.pix.size(); i += 4)
            covered += ref.pix[i] != 0.0f;
        EXPECT_GT(covered, s.W * s.H / 4) << "texture " << withTexture;
        for (int bands : {1, 3, 8})
            for (bool concurrent : {false, true})
                for (const auto& sharing : sharings) {
                    const Image<float> got = s.render(bands, concurrent, sharing.workers, sharing.beginInBands);
                    EXPECT_TRUE(got == ref) << "texture " << withTexture << ", " << bands << " bands, concurrent "
                                            << concurrent << ", workers " << sharing.workers << ", begun in the bands "
                                            << sharing.beginInBands;
                }
    }
}

TEST(UVRewrap, BandsStoppedPartWayKeepTheirOwnUnclearedRowsWhoeverWritesThem)
{
    // Eight bands, band b stopped after 2b of its rows: whichever band computes the frame and
    // writes the rows handed over to it, each band's rows are cleared as far as its own clear went.
    SceneFull s(false);
    const std::vector<UVRect> bands = splitBands(UVRect{0, 0, s.W, s.H}, 8);
    auto render = [&](bool concurrent) {
        Image<float> dst(UVRect{0, 0, s.W, s.H}, 4, 3.0f);
        s.job.dst = dst.view;
        UVRewrapShared<float, 4> shared;
        runBands(bands, concurrent, [&](const UVRect& b) {
            const int stop = 2 * (b.y1 / (bands[0].y2 - bands[0].y1));
            int asked = 0;
            renderUVRewrapBand<float, 4, 1>(shared, s.job, b, [&] { return asked++ >= stop; });
        });
        return dst;
    };
    const Image<float> ref = render(false);
    int kept = 0;
    for (size_t i = 0; i < ref.pix.size(); ++i)
        kept += ref.pix[i] == 3.0f;
    EXPECT_GT(kept, 4 * s.W) << "rows after each band's stop keep what they held";
    for (int run = 0; run < 5; ++run)
        EXPECT_TRUE(render(true) == ref) << "run " << run;
}

TEST(UVRewrap, CoplanarOverlapGoesToTheEarlierTriangleEveryTime)
{
    // Two quads on the same corners: every fragment ties in depth, and ties go to the triangle
    // earlier in the depth-sorted list (equal depths in triangle order) whatever the threads.
    Image<float> tex(UVRect{0, 0, 2, 1}, 4);
    for (int c = 0; c < 4; ++c) {
        tex.at(0, 0)[c] = 0.2f;
        tex.at(1, 0)[c] = 0.8f;
    }
    const Pinhole cam = frameCamera();
    SceneMesh mesh;
    const float first[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    const float second[4][2] = {{1, 0}, {1, 0}, {1, 0}, {1, 0}};
    addScreenQuad(mesh, cam, -0.6, -0.6, 0.3, 0.6, -2.0, first);
    addScreenQuad(mesh, cam, -0.6, -0.6, 0.3, 0.6, -2.0, second);
    for (int workers : {0, 1, 3, 8})
        for (int bands : {1, 8}) {
            Image<float> dst(UVRect{0, 0, kW, kH}, 4);
            UVRewrapJob job = makeJob(mesh, cam, dst, kW, kH);
            job.uvTexture = tex.view;
            rewrapAll<float, 4, 1>(job, bands, true, workers);
            int covered = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    if (dst.at(x, y)[3] != 0.0f) {
                        ++covered;
                        ASSERT_NEAR(dst.at(x, y)[0], 0.2f, 1e-6f)
                            << "(" << x << ", " << y << ") workers " << workers << ", bands " << bands;
                    }
            EXPECT_GT(covered, kW * kH / 4);
        }
}

TEST(UVRewrap, MeshWithoutUVsGivesAnAllZeroWindow)
{
    const Pinhole cam = frameCamera();
    SceneMesh mesh;
    addScreenQuad(mesh, cam, -0.8, -0.8, 0.8, 0.8, -2.0, kRotatedUV);
    for (SceneVertex& v : mesh.vertices)
        v.hasUV = false;
    Image<float> src(UVRect{0, 0, kW, kH}, 4, 0.5f);
    for (bool withTexture : {false, true}) {
        Image<float> tex = gradientTexture<float, 4, 1>();
        Image<float> dst(UVRect{0, 0, kW, kH}, 4, 7.0f);
        UVRewrapJob job = makeJob(mesh, cam, dst, kW, kH);
        job.src = src.view;
        job.srcWidth = kW;
        job.srcHeight = kH;
        if (withTexture)
            job.uvTexture = tex.view;
        rewrapAll<float, 4, 1>(job, 3);
        EXPECT_TRUE(std::all_of(dst.pix.begin(), dst.pix.end(), [](float v) { return v == 0.0f; }))
            << "texture " << withTexture;
    }
}

TEST(UVRewrap, VertexBehindTheCameraIsNeverDrawnButTheQuillonBakeStillFillsItsTexels)
{
    // Triangle A has one corner behind the camera; quad B sits in front and reads A's texels.
    // With culling 1, B is drawn but not baked (the bake culls the other winding), and A, wound the
    // other way on screen, is baked only when the Quillon flag lets its hidden corner through.
    const Pinhole cam = frameCamera(kW, kW);
    const float srcColour[4] = {0.3f, 0.6f, 0.9f, 0.5f};
    for (bool quillon : {false, true}) {
        SceneMesh mesh;
        double x, y;
        cam.unproject(0.5, -0.5, -2.0, x, y);
        mesh.vertices.push_back(vtx(static_cast<float>(x), static_cast<float>(y), -2.0f, 0.9f, 0.1f));
        cam.unproject(-0.5, -0.5, -2.0, x, y);
        mesh.vertices.push_back(vtx(static_cast<float>(x), static_cast<float>(y), -2.0f, 0.1f, 0.1f));
        mesh.vertices.push_back(vtx(0.0f, -0.5f, 1.0f, 0.5f, 0.9f));  // behind the camera
        mesh.triangles.push_back(SceneTriangle{0, 1, 2});
        const float bUV[4][2] = {{0.4f, 0.3f}, {0.6f, 0.3f}, {0.6f, 0.5f}, {0.4f, 0.5f}};
        addScreenQuad(mesh, cam, -0.3, -0.3, 0.3, 0.3, -3.0, bUV);

        Image<float> src(UVRect{0, 0, kW, kW}, 4);
        for (size_t i = 0; i < src.pix.size(); ++i)
            src.pix[i] = srcColour[i % 4];
        Image<float> dst(UVRect{0, 0, kW, kW}, 4, 7.0f);
        UVRewrapJob job = makeJob(mesh, cam, dst, kW, kW);
        job.src = src.view;
        job.srcWidth = kW;
        job.srcHeight = kW;
        job.faceCulling = 1;
        job.isQuillon = quillon;
        rewrapAll<float, 4, 1>(job, 2);
        const float* centre = dst.at(kW / 2, kW / 2);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(centre[c], quillon ? srcColour[c] : 0.0f, 1e-6f) << "quillon " << quillon << " channel " << c;
        // The baked texture is opaque where it holds the source; without the bake there is nothing to paint.
        EXPECT_EQ(centre[3], quillon ? 1.0f : 0.0f) << "quillon " << quillon;
        // A itself covers device y -0.5 and below at the left; nothing is drawn there.
        const float* belowB = dst.at(kW / 2, kW * 3 / 10);
        EXPECT_EQ(belowB[3], 0.0f) << "quillon " << quillon;
    }
}

TEST(UVRewrap, BakeTakesTheTopOfTheFrameFromTheTopOfTheSource)
{
    // A frame-filling quad whose UVs are its screen position: the rewrap gives back the source.
    const Pinhole cam = frameCamera();
    SceneMesh mesh;
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    addScreenQuad(mesh, cam, -1, -1, 1, 1, -2.0, uv);
    Image<float> src(UVRect{0, 0, kW, kH}, 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            float* p = src.at(x, y);
            p[0] = y >= kH / 2 ? 0.8f : 0.2f;  // top half bright
            p[1] = x >= kW / 2 ? 0.8f : 0.2f;  // right half bright
            p[2] = 0.5f;
            p[3] = 0.1f;
        }
    for (bool quillon : {false, true}) {
        Image<float> dst(UVRect{0, 0, kW, kH}, 4);
        UVRewrapJob job = makeJob(mesh, cam, dst, kW, kH);
        job.src = src.view;
        job.srcWidth = kW;
        job.srcHeight = kH;
        job.isQuillon = quillon;
        rewrapAll<float, 4, 1>(job, 3);
        const float* top = dst.at(kW / 4, kH - 4);
        const float* bottom = dst.at(kW / 4, 3);
        const float* right = dst.at(kW - 4, kH / 4);
        EXPECT_NEAR(top[0], 0.8f, 1e-5f) << "quillon " << quillon;
        EXPECT_NEAR(bottom[0], 0.2f, 1e-5f) << "quillon " << quillon;
        // The Quillon bake mirrors the texture left to right; the main pass reads it unmirrored.
        EXPECT_NEAR(right[1], quillon ? 0.2f : 0.8f, 1e-5f) << "quillon " << quillon;
        EXPECT_EQ(top[3], 1.0f) << "baked alpha is full scale, not the source's";
    }
}

TEST(UVRewrap, BakeReadsTheSourceWhateverItsRowOrderAndBounds)
{
    // A frame-filling quad whose UVs are its screen position: the rewrap gives back the source, read
    // from wherever the source view keeps each pixel.
    const Pinhole cam = frameCamera();
    SceneMesh mesh;
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    addScreenQuad(mesh, cam, -1, -1, 1, 1, -2.0, uv);
    auto value = [](int x, int y, int c) { return 0.01f * static_cast<float>(x) + 0.001f * static_cast<float>(y) + 0.2f * c; };
    struct Case {
        const char* name;
        UVRect bounds;
        int comps;
        bool bottomUp;
    };
    const Case cases[] = {
        {"rows upward", UVRect{0, 0, kW, kH}, 4, false},
        {"rows stored top row first", UVRect{0, 0, kW, kH}, 4, true},
        {"bounds beyond the frame", UVRect{-5, -3, kW + 4, kH + 2}, 4, false},
        {"RGB source", UVRect{0, 0, kW, kH}, 3, true},
        {"left half only", UVRect{0, 0, kW / 2, kH}, 4, false},
        {"alpha-only source", UVRect{0, 0, kW, kH}, 1, false},
    };
    Image<float> reference;
    for (const Case& c : cases) {
        Image<float> src(c.bounds, c.comps);
        if (c.bottomUp) {
            // The same pixels with row y1 stored last.
            src.view.data += (c.bounds.y2 - c.bounds.y1 - 1) * src.view.rowBytes;
            src.view.rowBytes = -src.view.rowBytes;
        }
        for (int y = c.bounds.y1; y < c.bounds.y2; ++y)
            for (int x = c.bounds.x1; x < c.bounds.x2; ++x)
                for (int ch = 0; ch < c.comps; ++ch)
                    src.at(x, y)[ch] = value(x, y, ch);
        Image<float> dst(UVRect{0, 0, kW, kH}, 4, 7.0f);
        UVRewrapJob job = makeJob(mesh, cam, dst, kW, kH);
        job.src = src.view;
        job.srcWidth = kW;
        job.srcHeight = kH;
        rewrapAll<float, 4, 1>(job, 3, true);
        if (reference.pix.empty()) {
            reference = dst;
            EXPECT_NEAR(dst.at(kW / 2, kH / 2)[0], value(kW / 2, kH / 2, 0), 0.02f) << "the source comes back";
            continue;
        }
        for (int y = 2; y < kH - 2; ++y)
            for (int x = 2; x < kW - 2; ++x) {
                const float* got = dst.at(x, y);
                const float* ref = reference.at(x, y);
                // Texels without a source pixel are empty: nothing is painted there (alpha 0 too); alpha is
                // full scale wherever the baked texture holds the source. (Near the edge of a half source the
                // taps mix both.)
                const bool missing = c.comps == 1 || (c.bounds.x2 < kW && x >= c.bounds.x2 + 3);
                const bool kept = !missing && x < std::min(c.bounds.x2, kW) - 3;
                for (int ch = 0; ch < 3; ++ch) {
                    if (kept) {
                        ASSERT_EQ(got[ch], ref[ch]) << c.name << " pixel (" << x << ", " << y << ") channel " << ch;
                    } else if (missing) {
                        ASSERT_EQ(got[ch], 0.0f) << c.name << " pixel (" << x << ", " << y << ") channel " << ch;
                    }
                }
                if (kept || missing) {
                    ASSERT_EQ(got[3], missing ? 0.0f : 1.0f) << c.name << " pixel (" << x << ", " << y << ")";
                }
            }
    }
}

TEST(UVRewrap, FaceCullingDrawsOneWindingAndBakesTheOther)
{
    // One counter-clockwise quad: culling 1 draws it but does not bake it (so nothing is painted);
    // culling 2 draws nothing; culling 0 draws and bakes it.
    struct Case {
        int culling;
        float rgb;
        float alpha;
    } cases[] = {{0, 0.6f, 1.0f}, {1, 0.0f, 0.0f}, {2, 0.0f, 0.0f}};
    const Pinhole cam = frameCamera();
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const Case& c : cases) {
        SceneMesh mesh;
        addScreenQuad(mesh, cam, -0.5, -0.5, 0.5, 0.5, -2.0, uv);
        Image<float> src(UVRect{0, 0, kW, kH}, 4, 0.6f);
        Image<float> dst(UVRect{0, 0, kW, kH}, 4, 7.0f);
        UVRewrapJob job = makeJob(mesh, cam, dst, kW, kH);
        job.src = src.view;
        job.srcWidth = kW;
        job.srcHeight = kH;
        job.faceCulling = c.culling;
        rewrapAll<float, 4, 1>(job);
        const float* p = dst.at(kW / 2, kH / 2);
        EXPECT_NEAR(p[0], c.rgb, 1e-6f) << "faceCulling " << c.culling;
        EXPECT_EQ(p[3], c.alpha) << "faceCulling " << c.culling;
    }
}

namespace {

// A triangle with screen corners sc on an S x S frame, textured with one value; tells whether the
// pixel at (px, py) is covered.
bool coveredByScreenTriangle(const double (&sc)[3][2], int S, int px, int py)
{
    const Pinhole cam = frameCamera(S, S);
    auto dev = [&](double s) { return 2.0 * s / S - 1.0; };
    SceneMesh mesh;
    for (auto& c : sc) {
        double x, y;
        cam.unproject(dev(c[0]), dev(c[1]), -2.0, x, y);
        mesh.vertices.push_back(vtx(static_cast<float>(x), static_cast<float>(y), -2.0f, 0.5f, 0.5f));
    }
    mesh.triangles.push_back(SceneTriangle{0, 1, 2});
    mesh.loaded = true;
    Image<float> tex(UVRect{0, 0, 2, 2}, 4, 1.0f);
    Image<float> dst(UVRect{0, 0, S, S}, 4);
    UVRewrapJob job = makeJob(mesh, cam, dst, S, S);
    job.uvTexture = tex.view;
    rewrapAll<float, 4, 1>(job);
    return dst.at(px, py)[3] > 0.5f;
}

// A right triangle with screen corners (0, 0), (L, 0), (0, L) on a 128 x 128 frame.
bool coveredByRightTriangle(float L, int px, int py)
{
    const double sc[3][2] = {{0, 0}, {L, 0}, {0, L}};
    return coveredByScreenTriangle(sc, 128, px, py);
}

}  // namespace

TEST(UVRewrap, CoverageReachesAHundredthOfAPixelOutside)
{
    // Pixel (49, 50) has its centre on x + y = 100, (100 - L) / sqrt(2) pixels outside the hypotenuse
    // x + y = L: covered within 0.01 px, whatever the triangle's size.
    struct Case {
        float L;
        bool covered;
    } cases[] = {{100.0f, true}, {99.99f, true}, {99.98f, false}, {99.6f, false}, {101.0f, true}};
    for (const Case& c : cases)
        EXPECT_EQ(coveredByRightTriangle(c.L, 49, 50), c.covered) << "leg " << c.L;
}

TEST(UVRewrap, NoCracksBetweenTheTwoTrianglesOfAQuad)
{
    // Diagonal through pixel centres; every pixel centre of the quad must be covered.
    const int S = 96;
    const Pinhole cam = frameCamera(S, S);
    auto dev = [&](double s) { return 2.0 * s / S - 1.0; };
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (double lo : {10.5, 11.0, 10.25}) {
        SceneMesh mesh;
        addScreenQuad(mesh, cam, dev(lo), dev(lo), dev(lo + 60), dev(lo + 60), -2.0, uv);
        Image<float> tex(UVRect{0, 0, 2, 2}, 4, 1.0f);
        Image<float> dst(UVRect{0, 0, S, S}, 4);
        UVRewrapJob job = makeJob(mesh, cam, dst, S, S);
        job.uvTexture = tex.view;
        rewrapAll<float, 4, 1>(job, 4, true);
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                const double cx = x + 0.5, cy = y + 0.5;
                if (cx > lo + 0.01 && cx < lo + 59.99 && cy > lo + 0.01 && cy < lo + 59.99) {
                    ASSERT_NEAR(dst.at(x, y)[3], 1.0f, 1e-6f) << "crack at (" << x << ", " << y << "), quad from " << lo;
                }
            }
    }
}

TEST(UVRewrap, TinyScreenAreaDrawsNothing)
{
    // A triangle of a few thousandths of a pixel around the centre of pixel (10, 10).
    struct Case {
        double size;
        bool drawn;
    } cases[] = {{0.007, false}, {0.05, true}};
    for (const Case& c : cases) {
        const double sc[3][2] = {{10.5 - c.size / 2, 10.5 - c.size / 2},
                                 {10.5 + c.size / 2, 10.5 - c.size / 2},
                                 {10.5 - c.size / 2, 10.5 + c.size / 2}};
        EXPECT_EQ(coveredByScreenTriangle(sc, 32, 10, 10), c.drawn) << "size " << c.size;
    }
}

namespace {

// A head-on quad with one UV at all four corners, over a 4 x 3 texture of distinct texels.
float sampleAt(float u, float v)
{
    Image<float> tex(UVRect{0, 0, 4, 3}, 4);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 4; ++c)
                tex.at(i, j)[c] = static_cast<float>(10 * j + i);
    const Pinhole cam = frameCamera();
    SceneMesh mesh;
    const float uv[4][2] = {{u, v}, {u, v}, {u, v}, {u, v}};
    addScreenQuad(mesh, cam, -0.5, -0.5, 0.5, 0.5, -2.0, uv);
    Image<float> dst(UVRect{0, 0, kW, kH}, 4);
    UVRewrapJob job = makeJob(mesh, cam, dst, kW, kH);
    job.uvTexture = tex.view;
    rewrapAll<float, 4, 1>(job);
    return dst.at(kW / 2, kH / 2)[0];
}

}  // namespace

TEST(UVRewrap, CoordinatesAtAndBeyondTheBorderClampToTheBorderTexels)
{
    struct Case {
        float u, v, want;
    } cases[] = {
        {1.0f, 0.0f, 3.0f},   {1.0f, 1.0f, 23.0f}, {2.0f, 0.5f, 13.0f}, {-1.0f, 0.5f, 10.0f},
        {0.5f, -3.0f, 1.5f}, {0.5f, 5.0f, 21.5f}, {0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(sampleAt(c.u, c.v), c.want, 1e-4f) << "uv (" << c.u << ", " << c.v << ")";
}

TEST(UVRewrap, TrianglesWithANonFiniteUVDrawNothing)
{
    const float inf = INFINITY, nan = NAN;
    struct Case {
        float u, v;
    } cases[] = {{nan, 0.5f}, {0.5f, nan}, {inf, 0.5f}, {0.5f, -inf}};
    for (const Case& c : cases) {
        Image<float> tex(UVRect{0, 0, 4, 3}, 4);
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i)
                for (int k = 0; k < 4; ++k)
                    tex.at(i, j)[k] = 0.5f;
        const Pinhole cam = frameCamera();
        SceneMesh mesh;
        const float uv[4][2] = {{c.u, c.v}, {c.u, c.v}, {c.u, c.v}, {c.u, c.v}};
        addScreenQuad(mesh, cam, -0.5, -0.5, 0.5, 0.5, -2.0, uv);
        Image<float> dst(UVRect{0, 0, kW, kH}, 4);
        UVRewrapJob job = makeJob(mesh, cam, dst, kW, kH);
        job.uvTexture = tex.view;
        rewrapAll<float, 4, 1>(job);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(dst.at(kW / 2, kH / 2)[k], 0.0f) << "uv (" << c.u << ", " << c.v << "), component " << k;
    }
}

TEST(UVRewrap, AlphaComesFromTheMatteInUVSpaceOrTheTexture)
{
    enum Tex { RGBA, RGB, ALPHA, BAKED };
    enum Matte { NONE, ONE, MRGBA, MRGB };
    struct Case {
        const char* name;
        Tex tex;
        Matte matte;
        float alpha;
        float green;
    } cases[] = {
        {"RGBA texture, no matte", RGBA, NONE, 0.25f, 0.5f},
        {"RGB texture, no matte", RGB, NONE, 1.0f, 0.5f},
        {"one-channel texture, no matte", ALPHA, NONE, 1.0f, 0.0f},
        {"baked texture, no matte", BAKED, NONE, 1.0f, 0.5f},
        {"RGBA texture, one-channel matte", RGBA, ONE, 0.4f, 0.5f},
        {"RGB texture, RGBA matte", RGB, MRGBA, 0.6f, 0.5f},
        {"RGBA texture, RGB matte", RGBA, MRGB, 0.299f * 0.2f + 0.587f * 0.4f + 0.114f * 0.6f, 0.5f},
        {"baked texture, RGBA matte", BAKED, MRGBA, 0.6f, 0.5f},
    };
    const Pinhole cam = frameCamera();
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const Case& c : cases) {
        SceneMesh mesh;
        addScreenQuad(mesh, cam, -0.5, -0.5, 0.5, 0.5, -2.0, uv);
        const float texel[4] = {0.75f, 0.5f, 0.125f, 0.25f};
        const int comps = c.tex == RGBA ? 4 : c.tex == RGB ? 3 : 1;
        Image<float> tex(UVRect{0, 0, 4, 4}, comps);
        for (size_t i = 0; i < tex.pix.size(); ++i)
            tex.pix[i] = texel[i % comps];
        Image<float> src(UVRect{0, 0, kW, kH}, 4);
        for (size_t i = 0; i < src.pix.size(); ++i)
            src.pix[i] = texel[i % 4];
        // The matte holds the value only in the middle of its bounds (which start away from 0):
        // reading it at the output pixel instead of in UV space would miss it.
        Image<float> matte;
        const float matteRGB[4] = {0.2f, 0.4f, 0.6f, 0.6f};
        if (c.matte != NONE) {
            const int mc = c.matte == ONE ? 1 : c.matte == MRGBA ? 4 : 3;
            matte.reset(UVRect{100, 200, 140, 240}, mc);
            for (int y = 200; y < 240; ++y)
                for (int x = 100; x < 140; ++x)
                    for (int k = 0; k < mc; ++k)
                        matte.at(x, y)[k] = mc == 1 ? 0.4f : matteRGB[k];
        }
        Image<float> dst(UVRect{0, 0, kW, kH}, 4);
        UVRewrapJob job = makeJob(mesh, cam, dst, kW, kH);
        job.src = src.view;
        job.srcWidth = kW;
        job.srcHeight = kH;
        if (c.tex != BAKED)
            job.uvTexture = tex.view;
        if (c.matte != NONE)
            job.matte = matte.view;
        rewrapAll<float, 4, 1>(job);
        const float* p = dst.at(kW / 2, kH / 2);
        EXPECT_NEAR(p[3], c.alpha, 1e-6f) << c.name;
        EXPECT_NEAR(p[1], c.green, 1e-6f) << c.name;
    }
}

TEST(UVRewrap, IntegerVariantsRoundToNearest)
{
    // Texels 0 and 10 along u: u = 0.77 filters to 7.7, stored as 8; u = 0.73 to 7.3, stored as 7.
    struct Case {
        float u;
        int stored;
    } cases[] = {{0.77f, 8}, {0.73f, 7}};
    for (const Case& c : cases) {
        Image<unsigned char> tex(UVRect{0, 0, 2, 1}, 4);
        for (int k = 0; k < 4; ++k)
            tex.at(1, 0)[k] = 10;
        const Pinhole cam = frameCamera();
        SceneMesh mesh;
        const float uv[4][2] = {{c.u, 0}, {c.u, 0}, {c.u, 0}, {c.u, 0}};
        addScreenQuad(mesh, cam, -0.5, -0.5, 0.5, 0.5, -2.0, uv);
        Image<unsigned char> dst(UVRect{0, 0, kW, kH}, 4);
        UVRewrapJob job = makeJob(mesh, cam, dst, kW, kH);
        job.uvTexture = tex.view;
        rewrapAll<unsigned char, 4, 255>(job);
        EXPECT_EQ(dst.at(kW / 2, kH / 2)[0], c.stored) << "u " << c.u;
        EXPECT_EQ(dst.at(kW / 2, kH / 2)[3], c.stored) << "u " << c.u;
    }
}

TEST(UVRewrap, AbortDuringTheClearStillWritesCoveredPixels)
{
    const Pinhole cam = frameCamera();
    SceneMesh mesh;
    addScreenQuad(mesh, cam, -0.5, -0.5, 0.5, 0.5, -2.0, kRotatedUV);
    Image<float> tex = gradientTexture<float, 4, 1>();
    Image<float> dst(UVRect{0, 0, kW, kH}, 4, 7.0f);
    UVRewrapJob job = makeJob(mesh, cam, dst, kW, kH);
    job.uvTexture = tex.view;
    UVRewrapShared<float, 4> shared;
    int rows = 0;
    renderUVRewrapBand<float, 4, 1>(shared, job, UVRect{0, 0, kW, kH}, [&] { return rows++ >= 5; });
    EXPECT_EQ(dst.at(0, 4)[0], 0.0f);
    EXPECT_EQ(dst.at(0, 5)[0], 7.0f);
    const float alpha = dst.at(kW / 2, kH / 2)[3];
    EXPECT_TRUE(alpha > 0.3f && alpha < 0.9f) << "covered pixels are still drawn: " << alpha;
}

TEST(UVRewrap, WindowBeyondTheFrameIsOnlyCleared)
{
    // Frame 32 x 24 inside a 64 x 48 window: the rest is cleared and never drawn.
    const Pinhole cam = frameCamera(32, 24);
    SceneMesh mesh;
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    addScreenQuad(mesh, cam, -1, -1, 1, 1, -2.0, uv);
    Image<float> tex(UVRect{0, 0, 2, 2}, 4, 1.0f);
    Image<float> dst(UVRect{0, 0, kW, kH}, 4, 7.0f);
    UVRewrapJob job = makeJob(mesh, cam, dst, 32, 24);
    job.uvTexture = tex.view;
    rewrapAll<float, 4, 1>(job, 3, true);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_NEAR(dst.at(x, y)[0], (x < 32 && y < 24) ? 1.0f : 0.0f, 1e-6f) << "(" << x << ", " << y << ")";
}

TEST(UVRewrap, FrameOfZeroSizeDrawsNothing)
{
    const Pinhole cam = frameCamera();
    SceneMesh mesh;
    addScreenQuad(mesh, cam, -0.5, -0.5, 0.5, 0.5, -2.0, kRotatedUV);
    Image<float> tex = gradientTexture<float, 4, 1>();
    Image<float> dst(UVRect{0, 0, kW, kH}, 4, 7.0f);
    UVRewrapJob job = makeJob(mesh, cam, dst, 0, kH);
    job.uvTexture = tex.view;
    rewrapAll<float, 4, 1>(job, 2);
    EXPECT_TRUE(std::all_of(dst.pix.begin(), dst.pix.end(), [](float v) { return v == 0.0f; }));
}
