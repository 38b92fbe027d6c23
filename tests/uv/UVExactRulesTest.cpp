// The exact rules of the UV passes on scenes built to hit them: which pixels a triangle covers (its
// inside and a hundredth of a pixel around it, for every size of triangle), where two UV islands meet,
// flat opaque colours in 8 and 16 bits, the source unwrapped on the fly, and the one-channel rewrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "UVTestSupport.h"
#include "uv/UVRewrap.h"

using namespace uvtest;

namespace {

constexpr double kZ = -2.0;

Pinhole cameraFor(int W, int H)
{
    Pinhole cam;
    cam.f = 1.0f;
    cam.aspect = static_cast<float>(W) / static_cast<float>(H);
    return cam;
}

// A vertex at depth kZ that the camera shows at frame point (sx, sy) (pixels, y upward).
SceneVertex atScreen(const Pinhole& cam, int W, int H, double sx, double sy, float u, float v)
{
    double x, y;
    cam.unproject(2.0 * sx / W - 1.0, 2.0 * sy / H - 1.0, kZ, x, y);
    return vtx(static_cast<float>(x), static_cast<float>(y), static_cast<float>(kZ), u, v);
}

// A camera-facing quad over the frame rectangle [x0, x1] x [y0, y1] with UVs uv0 .. uv1 along it.
void addCard(SceneMesh& m, const Pinhole& cam, int W, int H, double x0, double y0, double x1, double y1, float u0,
             float v0, float u1, float v1)
{
    addQuad(m, atScreen(cam, W, H, x0, y0, u0, v0), atScreen(cam, W, H, x1, y0, u1, v0),
            atScreen(cam, W, H, x1, y1, u1, v1), atScreen(cam, W, H, x0, y1, u0, v1));
}

template <typename T, int N, int Max>
void rewrap(UVRewrapJob job, Image<T>& dst, int bands = 1)
{
    job.dst = dst.view;
    UVRewrapShared<T, N> shared;
    runBands(splitBands(dst.view.bounds, bands), false,
             [&](const UVRect& b) { renderUVRewrapBand<T, N, Max>(shared, job, b, [] { return false; }); });
}

template <typename T, int N, int Max>
void unwrap(UVUnwrapJob job, Image<T>& dst, int bands, bool concurrent)
{
    job.dst = dst.view;
    UVUnwrapShared shared;
    runBands(splitBands(dst.view.bounds, bands), concurrent, [&](const UVRect& b) {
        renderUVUnwrapBand<T, N, Max>(shared, job, dst.view.bounds, b, [] { return false; });
    });
}

// Distance from p to the triangle abc (0 inside), in double.
double distanceToTriangle(const double (&p)[2], const double (&t)[3][2])
{
    auto cross = [](const double* o, const double* a, const double* b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    };
    const double s0 = cross(t[0], t[1], p), s1 = cross(t[1], t[2], p), s2 = cross(t[2], t[0], p);
    if ((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0))
        return 0.0;
    double best = INFINITY;
    for (int k = 0; k < 3; ++k)
        best = std::min(best, rt::distanceToSegment(p[0], p[1], t[k][0], t[k][1], t[(k + 1) % 3][0],
                                                    t[(k + 1) % 3][1]));
    return best;
}

}  // namespace

TEST(UVCoverage, ThePixelsOfATriangleAreItsCentresInsideOrWithinAHundredthOfAPixel)
{
    // A large slanted triangle and a large quad: the reach does not grow with the triangle. Pixels
    // whose centre lies within a thousandth of a pixel of the reach's border are left out, as the
    // float positions of the corners may fall either way there.
    constexpr int W = 1000, H = 500;
    const Pinhole cam = cameraFor(W, H);
    struct Case {
        const char* name;
        std::vector<std::vector<double>> corners;  // a triangle, or a quad of two triangles 0 1 2 and 0 2 3
        long inside;                                // centres strictly inside, where the shape makes that exact
    } cases[] = {
        {"slanted triangle", {{60.3, 20.7}, {940.1, 120.2}, {300.6, 480.4}}, -1},
        {"quad on whole pixels", {{50, 50}, {950, 50}, {950, 450}, {50, 450}}, 900L * 400L},
        {"sliver to a sharp point", {{100.9, 250.5}, {900.2, 249.8}, {900.2, 251.2}}, -1},
    };
    for (const Case& c : cases) {
        SceneMesh mesh;
        std::vector<SceneVertex> v;
        for (const auto& p : c.corners)
            v.push_back(atScreen(cam, W, H, p[0], p[1], 0.5f, 0.5f));
        if (v.size() == 4) {
            addQuad(mesh, v[0], v[1], v[2], v[3]);
        } else {
            mesh.vertices = v;
            mesh.triangles.push_back(SceneTriangle{0, 1, 2});
            mesh.loaded = true;
        }
        Image<float> tex(UVRect{0, 0, 2, 2}, 4, 1.0f);
        Image<float> dst(UVRect{0, 0, W, H}, 4);
        UVRewrapJob job;
        setJob(job, mesh, cam, W, H);
        job.uvTexture = tex.view;
        rewrap<float, 4, 1>(job, dst);

        double tris[2][3][2];
        const int nt = v.size() == 4 ? 2 : 1;
        for (int t = 0; t < nt; ++t)
            for (int k = 0; k < 3; ++k) {
                const auto& p = c.corners[size_t(k == 0 ? 0 : t + k)];
                tris[t][k][0] = p[0];
                tris[t][k][1] = p[1];
            }
        long covered = 0, wrong = 0, undecided = 0;
        std::string first;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double centre[2] = {x + 0.5, y + 0.5};
                double d = INFINITY;
                for (int t = 0; t < nt; ++t)
                    d = std::min(d, distanceToTriangle(centre, tris[t]));
                const bool got = dst.at(x, y)[3] > 0.5f;
                covered += got;
                if (std::fabs(d - 0.01) < 1e-3) {
                    ++undecided;
                    continue;
                }
                if (got != (d <= 0.01)) {
                    if (wrong++ == 0)
                        first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") at " + std::to_string(d) +
                                " px, covered " + std::to_string(got);
                }
            }
        EXPECT_EQ(wrong, 0) << c.name << ": first " << first;
        EXPECT_LT(undecided, 10) << c.name;
        if (c.inside >= 0) {
            EXPECT_EQ(covered, c.inside) << c.name;
        }
    }
}

TEST(UVCoverage, TheSeamBetweenTwoUVIslandsStaysOnTheSharedEdge)
{
    // A camera-facing card whose two triangles read two islands of the texture (red and blue texels):
    // at one depth, each pixel whose centre is more than a hundredth of a pixel inside one triangle
    // shows that triangle's island.
    constexpr int W = 1000, H = 500;
    const Pinhole cam = cameraFor(W, H);
    const double c[4][2] = {{50.2, 40.7}, {950.6, 40.7}, {950.6, 460.3}, {50.2, 460.3}};
    SceneMesh mesh;
    // Triangle 0 1 2 reads u = 0 (red), triangle 0 2 3 reads u = 1 (blue).
    mesh.vertices = {atScreen(cam, W, H, c[0][0], c[0][1], 0.0f, 0.5f), atScreen(cam, W, H, c[1][0], c[1][1], 0.0f, 0.5f),
                     atScreen(cam, W, H, c[2][0], c[2][1], 0.0f, 0.5f), atScreen(cam, W, H, c[0][0], c[0][1], 1.0f, 0.5f),
                     atScreen(cam, W, H, c[2][0], c[2][1], 1.0f, 0.5f), atScreen(cam, W, H, c[3][0], c[3][1], 1.0f, 0.5f)};
    mesh.triangles = {SceneTriangle{0, 1, 2}, SceneTriangle{3, 4, 5}};
    mesh.loaded = true;
    Image<float> tex(UVRect{0, 0, 2, 1}, 4);
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    std::copy(red, red + 4, tex.at(0, 0));
    std::copy(blue, blue + 4, tex.at(1, 0));
    Image<float> dst(UVRect{0, 0, W, H}, 4);
    UVRewrapJob job;
    setJob(job, mesh, cam, W, H);
    job.uvTexture = tex.view;
    rewrap<float, 4, 1>(job, dst, 3);

    // Signed distance from the diagonal 0 -> 2, positive on the side of corner 1.
    const double ex = c[2][0] - c[0][0], ey = c[2][1] - c[0][1], len = std::hypot(ex, ey);
    long wrong = 0, seam = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float* p = dst.at(x, y);
            if (p[3] == 0.0f)
                continue;
            const double s = (ex * (y + 0.5 - c[0][1]) - ey * (x + 0.5 - c[0][0])) / -len;
            if (std::fabs(s) <= 0.011) {
                ++seam;
                continue;
            }
            // The interpolated u of an island may miss its texel by a rounding.
            const bool isRed = p[0] > 0.999f && p[2] < 0.001f, isBlue = p[2] > 0.999f && p[0] < 0.001f;
            const bool bad = s > 0 ? !isRed : !isBlue;
            if (bad && wrong < 3)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << s << " px from the seam: " << p[0] << ", "
                              << p[1] << ", " << p[2] << ", " << p[3];
            wrong += bad;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_LT(seam, 40);
}

TEST(UVCoverage, AnUnwrapOfALayoutWhoseEdgesPassThroughPixelCentresHasNoHoles)
{
    // A camera-facing card of 16 x 16 quads with UVs at multiples of 1/16, filling the layout: on a
    // 232 x 136 frame every other grid line lies on pixel centres (u W and v H end in .5), in rows and
    // in columns. Every pixel must be filled, whatever the bands and threads.
    constexpr int W = 232, H = 136, kGrid = 16;
    const Pinhole cam = cameraFor(W, H);
    SceneMesh mesh;
    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i) {
            const double x0 = 10.0 + 13.0 * i, y0 = 4.0 + 8.0 * j;
            addCard(mesh, cam, W, H, x0, y0, x0 + 13.0, y0 + 8.0, float(i) / kGrid, float(j) / kGrid,
                    float(i + 1) / kGrid, float(j + 1) / kGrid);
        }
    Image<unsigned char> src(UVRect{0, 0, W, H}, 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned char px[4] = {200, 100, 50, 255};
            std::copy(px, px + 4, src.at(x, y));
        }
    for (int bands : {1, 3, 8}) {
        Image<unsigned char> dst(UVRect{0, 0, W, H}, 4);
        UVUnwrapJob job;
        setJob(job, mesh, cam, W, H, W, H);
        job.src = src.view;
        unwrap<unsigned char, 4, 255>(job, dst, bands, bands > 1);
        long holes = 0, other = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const unsigned char* p = dst.at(x, y);
                holes += p[3] == 0;
                other += p[3] != 0 && !(p[0] == 200 && p[1] == 100 && p[2] == 50 && p[3] == 255);
            }
        EXPECT_EQ(holes, 0) << bands << " bands";
        EXPECT_EQ(other, 0) << bands << " bands";
    }
}

namespace {

// A flat opaque colour through both passes in an integer variant: every pixel written is exactly that
// colour, alpha full scale.
template <typename T, int Max>
void checkFlatOpaqueColour()
{
    constexpr int W = 300, H = 200;
    const Pinhole cam = cameraFor(W, H);
    const T colour[4] = {static_cast<T>(Max / 255 * 200), static_cast<T>(Max / 255 * 100),
                         static_cast<T>(Max / 255 * 50), static_cast<T>(Max)};
    SceneMesh mesh;
    // A slanted card, so the samples fall between pixels.
    mesh.vertices = {atScreen(cam, W, H, 20.3, 15.2, 0.05f, 0.1f), atScreen(cam, W, H, 270.8, 40.6, 0.93f, 0.02f),
                     atScreen(cam, W, H, 250.1, 185.7, 0.97f, 0.91f), atScreen(cam, W, H, 35.9, 160.4, 0.1f, 0.95f)};
    mesh.triangles = {SceneTriangle{0, 1, 2}, SceneTriangle{0, 2, 3}};
    mesh.loaded = true;
    Image<T> flat(UVRect{0, 0, W, H}, 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            std::copy(colour, colour + 4, flat.at(x, y));
    auto check = [&](const Image<T>& dst, const std::string& what) {
        long written = 0, off = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const T* p = dst.at(x, y);
                if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0)
                    continue;
                ++written;
                off += !std::equal(colour, colour + 4, p);
            }
        EXPECT_GT(written, W * H / 4) << what;
        EXPECT_EQ(off, 0) << what;
    };
    {
        Image<T> dst(UVRect{0, 0, W, H}, 4);
        UVUnwrapJob job;
        setJob(job, mesh, cam, W, H, W, H);
        job.src = flat.view;
        unwrap<T, 4, Max>(job, dst, 1, false);
        check(dst, "unwrap");
    }
    for (bool baked : {false, true}) {
        Image<T> dst(UVRect{0, 0, W, H}, 4);
        UVRewrapJob job;
        setJob(job, mesh, cam, W, H, W, H);
        job.src = flat.view;
        if (!baked)
            job.uvTexture = flat.view;
        rewrap<T, 4, Max>(job, dst);
        check(dst, baked ? "rewrap of the source unwrapped on the fly" : "rewrap of a UV texture");
    }
}

}  // namespace

TEST(UVIntegerPixels, AFlatOpaqueColourComesOutExactlyIn8Bit) { checkFlatOpaqueColour<unsigned char, 255>(); }
TEST(UVIntegerPixels, AFlatOpaqueColourComesOutExactlyIn16Bit) { checkFlatOpaqueColour<unsigned short, 65535>(); }

TEST(UVRewrapOnTheFly, IslandBordersKeepTheIslandsColour)
{
    // A card with UVs from 0.25 to 0.75 over a flat source: the baked island has empty texels around it,
    // which must not darken its border.
    constexpr int W = 400, H = 300;
    const Pinhole cam = cameraFor(W, H);
    SceneMesh mesh;
    addCard(mesh, cam, W, H, 40.3, 30.6, 360.2, 270.9, 0.25f, 0.25f, 0.75f, 0.75f);
    Image<unsigned char> src(UVRect{0, 0, W, H}, 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned char px[4] = {200, 100, 50, 255};
            std::copy(px, px + 4, src.at(x, y));
        }
    Image<unsigned char> dst(UVRect{0, 0, W, H}, 4);
    UVRewrapJob job;
    setJob(job, mesh, cam, W, H, W, H);
    job.src = src.view;
    rewrap<unsigned char, 4, 255>(job, dst, 4);
    long covered = 0, off = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned char* p = dst.at(x, y);
            if (p[3] == 0)
                continue;
            ++covered;
            off += !(p[0] == 200 && p[1] == 100 && p[2] == 50 && p[3] == 255);
        }
    EXPECT_GT(covered, 320 * 240 - 2 * (320 + 240));
    EXPECT_EQ(off, 0);
}

namespace {

// The rewrap of a mesh with no UV texture (the source baked), set against the same frame over a connected
// texture of empty (all zero) texels: the same pixels. The mesh's card is drawn at all (over an opaque
// texture it covers `cardPixels`).
template <typename T, int N, int Max>
void expectTheEmptyTexturesPicture(const SceneMesh& mesh, const Pinhole& cam, int W, int H, const Image<T>& src,
                                   long cardPixels, const std::string& what)
{
    auto render = [&](int texComps, T texel) {
        Image<T> dst(UVRect{0, 0, W, H}, N);
        Image<T> tex(UVRect{0, 0, W, H}, std::max(texComps, 1), texel);
        UVRewrapJob job;
        setJob(job, mesh, cam, W, H, W, H);
        job.src = src.view;
        if (texComps > 0)
            job.uvTexture = tex.view;
        rewrap<T, N, Max>(job, dst, 3);
        return dst;
    };
    const Image<T> baked = render(0, T(0)), empty = render(N, T(0)), opaque = render(N, static_cast<T>(Max));
    long drawn = 0, differ = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            drawn += opaque.at(x, y)[N - 1] != T(0);
            differ += !std::equal(baked.at(x, y), baked.at(x, y) + N, empty.at(x, y));
        }
    EXPECT_EQ(drawn, cardPixels) << what;
    EXPECT_EQ(differ, 0) << what << ": pixels unlike those of a texture of empty texels";
}

}  // namespace

TEST(UVRewrapOnTheFly, AnIslandHoldingNoTexelCentrePaintsWhatAnEmptyTexelOfATexturePaints)
{
    // A card over 120 x 60 px whose UVs span less than a texel between texel centres: the source baked
    // into UV space fills no texel of it, so every tap of every pixel is empty. There is nothing to paint:
    // the pixels come out as a connected texture's empty (transparent) texels make them, never opaque black.
    constexpr int W = 200, H = 100;
    const Pinhole cam = cameraFor(W, H);
    struct Case {
        const char* name;
        float u0, v0, u1, v1;  // the card's UVs, in texels
    } cases[] = {
        {"a 0.2 x 0.2-texel square", 50.6f, 30.6f, 50.8f, 30.8f},
        {"a 160 x 0.2-texel strip", 20.6f, 30.6f, 180.6f, 30.8f},
    };
    // An opaque checker source in each variant.
    Image<float> srcF(UVRect{0, 0, W, H}, 4), src1(UVRect{0, 0, W, H}, 1);
    Image<unsigned char> src8(UVRect{0, 0, W, H}, 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool on = (x / 10 + y / 10) % 2 != 0;
            const float f[4] = {on ? 0.9f : 0.2f, on ? 0.6f : 0.4f, on ? 0.3f : 0.8f, 1.0f};
            std::copy(f, f + 4, srcF.at(x, y));
            src1.at(x, y)[0] = f[0];
            for (int k = 0; k < 4; ++k)
                src8.at(x, y)[k] = static_cast<unsigned char>(f[k] * 255.0f);
        }
    for (const Case& c : cases) {
        SceneMesh mesh;
        addCard(mesh, cam, W, H, 40.0, 20.0, 160.0, 80.0, c.u0 / W, c.v0 / H, c.u1 / W, c.v1 / H);
        const long card = 120L * 60L;
        expectTheEmptyTexturesPicture<float, 4, 1>(mesh, cam, W, H, srcF, card, std::string(c.name) + ", float RGBA");
        expectTheEmptyTexturesPicture<unsigned char, 4, 255>(mesh, cam, W, H, src8, card,
                                                             std::string(c.name) + ", 8-bit RGBA");
        expectTheEmptyTexturesPicture<float, 1, 1>(mesh, cam, W, H, src1, card,
                                                   std::string(c.name) + ", float, one channel");
    }
}

TEST(UVRewrapOnTheFly, ACardWhoseUVsAreItsScreenPositionsGivesTheSourceBack)
{
    // A full-frame card: the source unwrapped and rewrapped in one go lands where it came from, pixel for
    // pixel, in 8 bits exactly and in float to rounding.
    constexpr int W = 200, H = 150;
    const Pinhole cam = cameraFor(W, H);
    SceneMesh mesh;
    addCard(mesh, cam, W, H, 0.0, 0.0, W, H, 0.0f, 0.0f, 1.0f, 1.0f);
    auto pattern = [](int x, int y, int c) { return ((x * 37 + y * 91 + c * 53) * 2654435761u >> 13) % 256; };
    Image<unsigned char> src8(UVRect{0, 0, W, H}, 4);
    Image<float> srcF(UVRect{0, 0, W, H}, 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c) {
                const unsigned v = c == 3 ? 255u : pattern(x, y, c);
                src8.at(x, y)[c] = static_cast<unsigned char>(v);
                srcF.at(x, y)[c] = static_cast<float>(v) / 255.0f;
            }
    {
        Image<unsigned char> dst(UVRect{0, 0, W, H}, 4);
        UVRewrapJob job;
        setJob(job, mesh, cam, W, H, W, H);
        job.src = src8.view;
        rewrap<unsigned char, 4, 255>(job, dst, 3);
        long differ = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                differ += !std::equal(src8.at(x, y), src8.at(x, y) + 4, dst.at(x, y));
        EXPECT_EQ(differ, 0) << "8 bits";
    }
    {
        Image<float> dst(UVRect{0, 0, W, H}, 4);
        UVRewrapJob job;
        setJob(job, mesh, cam, W, H, W, H);
        job.src = srcF.view;
        rewrap<float, 4, 1>(job, dst, 3);
        float worst = 0.0f;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::fabs(dst.at(x, y)[c] - srcF.at(x, y)[c]));
        EXPECT_LT(worst, 1e-3f) << "float";
    }
}

// A one-channel output takes the matte when one is connected, else an RGBA texture's alpha, else a
// one-channel texture's only channel (or that of the source baked in one channel), else full scale;
// whereas the RGBA output's alpha is full scale for a one-channel texture or a baked source.
TEST(UVRewrapOneChannel, TakesTheMatteElseAnRGBATexturesAlphaElseTheOnlyChannelElseFullScale)
{
    constexpr int W = 64, H = 48;
    const Pinhole cam = cameraFor(W, H);
    SceneMesh mesh;
    addCard(mesh, cam, W, H, 8.2, 6.3, 56.7, 41.9, 0.1f, 0.1f, 0.9f, 0.9f);
    enum Matte { NONE, ZERO, QUARTER };
    struct Case {
        const char* name;
        int texComponents;  // 0: no texture (the source baked)
        float texel[4];
        Matte matte;
        float expected;
    } cases[] = {
        {"opaque blue RGBA texture", 4, {0, 0, 1, 1}, NONE, 1.0f},
        {"opaque red RGBA texture", 4, {1, 0, 0, 1}, NONE, 1.0f},
        {"red RGBA texture at alpha 0.3", 4, {1, 0, 0, 0.3f}, NONE, 0.3f},
        {"RGB texture", 3, {0, 0, 1, 0}, NONE, 1.0f},
        {"one-channel texture", 1, {0.6f, 0, 0, 0}, NONE, 0.6f},
        {"opaque blue RGBA texture, zero matte", 4, {0, 0, 1, 1}, ZERO, 0.0f},
        {"one-channel texture, RGBA matte at alpha 0.25", 1, {0.6f, 0, 0, 0}, QUARTER, 0.25f},
        {"source baked (alpha 0.7)", 0, {0, 0, 0, 0}, NONE, 0.7f},
        {"source baked, zero matte", 0, {0, 0, 0, 0}, ZERO, 0.0f},
    };
    for (const Case& c : cases) {
        Image<float> tex(UVRect{0, 0, 4, 4}, std::max(c.texComponents, 1));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                std::copy(c.texel, c.texel + tex.comps(), tex.at(x, y));
        Image<float> src(UVRect{0, 0, W, H}, 1, 0.7f);
        Image<float> zero(UVRect{0, 0, 8, 8}, 1, 0.0f);
        Image<float> quarter(UVRect{0, 0, 8, 8}, 4, 0.25f);
        Image<float> dst(UVRect{0, 0, W, H}, 1);
        UVRewrapJob job;
        setJob(job, mesh, cam, W, H, W, H);
        job.src = src.view;
        if (c.texComponents > 0)
            job.uvTexture = tex.view;
        if (c.matte == ZERO)
            job.matte = zero.view;
        if (c.matte == QUARTER)
            job.matte = quarter.view;
        rewrap<float, 1, 1>(job, dst);
        EXPECT_NEAR(dst.at(W / 2, H / 2)[0], c.expected, 1e-6f) << c.name;
        EXPECT_EQ(dst.at(1, 1)[0], 0.0f) << c.name << ": outside the card";
    }
}
