// The projection processor: construction values in all six variants, the per-render camera, the frame
// size, and the band pass's copy paths (no source, projection off, nothing to draw).
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "RenderTestSupport.h"

namespace {

template <class P>
class ProcessorVariants : public ::testing::Test {};

using AllVariants =
    ::testing::Types<CameraProjectionProcessor<unsigned char, 4, 255>, CameraProjectionProcessor<unsigned char, 1, 255>,
                     CameraProjectionProcessor<unsigned short, 4, 65535>,
                     CameraProjectionProcessor<unsigned short, 1, 65535>, CameraProjectionProcessor<float, 4, 1>,
                     CameraProjectionProcessor<float, 1, 1>>;
TYPED_TEST_SUITE(ProcessorVariants, AllVariants);

TYPED_TEST(ProcessorVariants, ConstructionValues)
{
    OFX::ImageEffect effect(nullptr);
    const TypeParam p(effect);
    EXPECT_EQ(p.srcImage, nullptr);
    EXPECT_EQ(p.matteImage, nullptr);
    EXPECT_EQ(p.uvTextureImage, nullptr);
    EXPECT_FALSE(p.matteConnected);
    EXPECT_TRUE(p.enableProjection);
    EXPECT_EQ(p.fovDegrees, 45.0f);
    EXPECT_FALSE(p.fovIsHorizontal);
    EXPECT_EQ(p.cameraPosition.x, 0.0f);
    EXPECT_EQ(p.cameraPosition.y, 0.0f);
    EXPECT_EQ(p.cameraPosition.z, 100.0f);
    // i % 5 == 0 holds for elements 0, 5, 10 and 15, the diagonal of a 4 x 4 matrix stored in 16
    // floats, so this checks that the default camera transform is the identity.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p.cameraTransform.m[i], i % 5 == 0 ? 1.0f : 0.0f) << "element " << i;
    EXPECT_FALSE(p.hasCameraTransform);
    EXPECT_FALSE(p.isQuillon);
    EXPECT_FALSE(p.cameraMissing);
    EXPECT_EQ(p.filmWidth, 36.0f);
    EXPECT_EQ(p.filmHeight, 24.0f);
    EXPECT_EQ(p.filmOffsetX, 0.0f);
    EXPECT_EQ(p.filmOffsetY, 0.0f);
    EXPECT_EQ(p.focalLength, 35.0f);
    EXPECT_EQ(p.filmOffsetH, 0.0f);
    EXPECT_EQ(p.filmOffsetV, 0.0f);
    EXPECT_EQ(p.modelScale.x, 1.0f);
    EXPECT_EQ(p.modelScale.y, 1.0f);
    EXPECT_EQ(p.modelScale.z, 1.0f);
    EXPECT_EQ(p.modelOffset.x, 0.0f);
    EXPECT_EQ(p.modelOffset.y, 0.0f);
    EXPECT_EQ(p.modelOffset.z, 0.0f);
    EXPECT_EQ(p.uvMode, 0);
    EXPECT_EQ(p.faceCulling, 0);
    EXPECT_TRUE(p.gpuEnable);
    EXPECT_FALSE(p.mesh.loaded);
    EXPECT_TRUE(p.mesh.vertices.empty());
    EXPECT_TRUE(p.mesh.triangles.empty());
    EXPECT_EQ(p.dstImage(), nullptr);
    // No render window has been set, so the default window must be empty in both directions,
    // whatever coordinates it holds.
    const OfxRectI w = p.renderWindow();
    EXPECT_TRUE(w.x1 == w.x2 && w.y1 == w.y2);
}

// Destroys one processor with an empty mesh and one holding 1000 vertices and 500 triangles; the
// test passes by finishing, and SUCCEED only records that there is nothing to compare.
TYPED_TEST(ProcessorVariants, DestroyedUnfilledOrFilledLeavesNothing)
{
    OFX::ImageEffect effect(nullptr);
    { TypeParam unfilled(effect); }
    {
        TypeParam filled(effect);
        filled.mesh.vertices.resize(1000);
        filled.mesh.triangles.resize(500);
        filled.mesh.loaded = true;
    }
    SUCCEED();
}

// With no destination image set, process() over a 10 x 10 window must return without drawing; the
// test passes by returning at all.
TYPED_TEST(ProcessorVariants, ProcessWithoutDestinationDoesNothing)
{
    OFX::ImageEffect effect(nullptr);
    TypeParam p(effect);
    p.setRenderWindow({0, 0, 10, 10});
    p.process();
    SUCCEED();
}

// ---------------------------------------------------------------------------------------------
struct CameraCase {
    const char* name;
    bool hasTransform;
    bool horizontal;
    float fov;
    float focal;
    float offX, offH;
    int W, H;
    float expectM5;  // the projection's vertical focal factor
    bool filmShift;  // m8 changed by the film offsets
};

std::ostream& operator<<(std::ostream& os, const CameraCase& c) { return os << c.name; }

class RenderCamera : public ::testing::TestWithParam<CameraCase> {};

TEST_P(RenderCamera, ViewAndProjection)
{
    const CameraCase& c = GetParam();
    OFX::ImageEffect effect(nullptr);
    CameraProjectionProcessor<float, 4, 1> p(effect);
    // The eye is placed at (3, -4, -1000) so that, without a transform, the view translation is
    // its negation, and so that a case which reads the eye by mistake shows up.
    p.cameraPosition = Vec3{3.0f, -4.0f, -1000.0f};
    p.hasCameraTransform = c.hasTransform;
    p.cameraTransform.m[12] = 7.0f;  // only read with a transform
    p.fovIsHorizontal = c.horizontal;
    p.fovDegrees = c.fov;
    p.focalLength = c.focal;
    p.filmOffsetX = c.offX;
    p.filmOffsetH = c.offH;
    Matrix4 V, P;
    buildRenderCamera(p, c.W, c.H, V, P);
    // With a transform, the translation comes from the transform's m[12] = 7, negated, and its z
    // is 0 because m[14] keeps the identity's 0; without one, the view undoes the eye to (-3, 4,
    // 1000).
    if (c.hasTransform) {
        EXPECT_EQ(V.m[12], -7.0f);
        EXPECT_EQ(V.m[14], 0.0f);
    } else {
        EXPECT_EQ(V.m[12], -3.0f);
        EXPECT_EQ(V.m[13], 4.0f);
        EXPECT_EQ(V.m[14], 1000.0f);
    }
    EXPECT_NEAR(P.m[5], c.expectM5, 1e-5f);
    // m[0] is m[5] scaled by H / W; for 640 x 480 that gives 2.4142135 * 0.75 = 1.8106601, and for
    // 1920 x 1080 it gives 1.7777778 * 0.5625 = 1.
    EXPECT_NEAR(P.m[0], c.expectM5 * c.H / c.W, 1e-5f);
    // In the table, m8 is nonzero only when filmOffsetX + filmOffsetH is nonzero and the focal
    // length is positive: 2 and -2 cancel, and a zero or negative focal length leaves it at 0 even
    // with an offset.
    EXPECT_EQ(P.m[8] != 0.0f, c.filmShift);
}

// 1 / tan(22.5 deg) = 2.4142135; horizontal 90 on 16:9 is vertical 58.7155 deg: 1 / tan(29.358 deg) = 1.7777778.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderCamera,
    ::testing::Values(CameraCase{"fallback eye, vertical fov", false, false, 45.0f, 35.0f, 0.0f, 0.0f, 640, 480, 2.4142135f, false},
                      CameraCase{"scene camera", true, false, 45.0f, 35.0f, 0.0f, 0.0f, 640, 480, 2.4142135f, false},
                      CameraCase{"horizontal 90 on hd", true, true, 90.0f, 35.0f, 0.0f, 0.0f, 1920, 1080, 1.7777778f, false},
                      CameraCase{"film offset applied", true, false, 45.0f, 35.0f, 1.0f, 0.0f, 640, 480, 2.4142135f, true},
                      CameraCase{"parameter offset adds", true, false, 45.0f, 35.0f, 0.0f, 2.0f, 640, 480, 2.4142135f, true},
                      CameraCase{"offsets cancel", true, false, 45.0f, 35.0f, 2.0f, -2.0f, 640, 480, 2.4142135f, false},
                      CameraCase{"focal zero, no offset", true, false, 45.0f, 0.0f, 1.0f, 0.0f, 640, 480, 2.4142135f, false},
                      CameraCase{"focal negative, no offset", true, false, 45.0f, -35.0f, 1.0f, 0.0f, 640, 480, 2.4142135f, false}));

TEST(RenderFrameSize, DestinationBoundsAtRowZeroElseWindow)
{
    OFX::ImageEffect effect(nullptr);
    // The destination spans x from -8 to 632 and y from 0 to 480, so it is 640 x 480 while
    // starting left of x = 0.
    rt::TestImage<float> dst({-8, 0, 632, 480}, 4);
    CameraProjectionProcessor<float, 4, 1> p(effect);
    p.setDstImg(&dst.image());
    struct {
        OfxRectI window;
        int W, H;
    } cases[] = {{{0, 0, 100, 50}, 640, 480}, {{-8, 0, 632, 480}, 640, 480}, {{10, 1, 110, 51}, 100, 50}, {{0, 200, 640, 480}, 640, 280}};
    for (const auto& c : cases) {
        p.setRenderWindow(c.window);
        int W = 0, H = 0;
        renderFrameSize(p, W, H);
        EXPECT_EQ(W, c.W) << "window y1 " << c.window.y1;
        EXPECT_EQ(H, c.H) << "window y1 " << c.window.y1;
    }
}

// ---------------------------------------------------------------------------------------------
// The copy paths, on an 8-bit RGBA render whose source covers only part of the destination.
struct CopyCase {
    const char* name;
    bool withSource;
    bool projection;
    int uvMode;
    bool loaded;
    int vertices;
    int triangles;
    bool expectSource;  // the band equals the source (zeros where it has none); else untouched
};

std::ostream& operator<<(std::ostream& os, const CopyCase& c) { return os << c.name << " mode " << c.uvMode; }

class BandCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(BandCopy, BandHoldsSourceOrIsUntouched)
{
    const CopyCase& c = GetParam();
    OFX::ImageEffect effect(nullptr);
    // The destination is 40 x 30 with two padding pixels per row, filled with 9, and the source
    // covers only x 5 to 33 and y 3 to 27, so part of the band lies outside the source.
    rt::TestImage<unsigned char> dst({0, 0, 40, 30}, 4, 2, 9);
    rt::TestImage<unsigned char> src({5, 3, 33, 27}, 4, 1);
    // Each source element depends on position and channel and is cut to 8 bits by the cast; for
    // example (5, 3) channel 0 holds 35 + 9 + 1 = 45.
    for (int y = 3; y < 27; ++y)
        for (int x = 5; x < 33; ++x)
            for (int ch = 0; ch < 4; ++ch)
                src.pixel(x, y)[ch] = static_cast<unsigned char>(x * 7 + y * 3 + ch + 1);
    CameraProjectionProcessor<unsigned char, 4, 255> p(effect);
    p.setDstImg(&dst.image());
    p.setRenderWindow({0, 0, 40, 30});
    p.srcImage = c.withSource ? &src.image() : nullptr;
    p.enableProjection = c.projection;
    p.uvMode = c.uvMode;
    p.mesh.loaded = c.loaded;
    for (int i = 0; i < c.vertices; ++i)
        p.mesh.vertices.push_back(SceneVertex{Vec3{float(i), float(i % 2), -5.0f}, Vec2{0.5f, 0.5f}, true});
    for (int i = 0; i < c.triangles; ++i)
        p.mesh.triangles.push_back(SceneTriangle{0, 1, 2});
    const std::vector<unsigned char> before = dst.raw();
    // The band lies inside the 40 x 30 window on every side, so the pixels around it show that
    // multiThreadProcessImages writes only inside its band.
    const OfxRectI band{2, 4, 38, 20};
    p.multiThreadProcessImages(band);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                const bool inBand = x >= band.x1 && x < band.x2 && y >= band.y1 && y < band.y2;
                unsigned char want = before[dst.index(x, y) + ch];
                // On the copy path, band pixels outside the source bounds must be 0 in all four
                // channels, alpha included.
                if (inBand && c.expectSource)
                    want = src.contains(x, y) ? src.pixel(x, y)[ch] : 0;
                ASSERT_EQ(dst.pixel(x, y)[ch], want) << "pixel (" << x << ", " << y << ") channel " << ch;
            }
    // The buffer holds one element beyond the last row's padding, and its value must stay as it
    // was.
    EXPECT_EQ(dst.raw().back(), before.back()) << "padding after the last row";
}

// The cases cover paths that draw no mesh: with no source the band is left untouched whether
// projection is on or off; with a source, turning projection off, an unloaded mesh, no vertices,
// no triangles, or uvMode 3 or -1 copies the source into the band.
INSTANTIATE_TEST_SUITE_P(
    Table, BandCopy,
    ::testing::Values(CopyCase{"no source", false, true, 0, true, 3, 1, false},
                      CopyCase{"no source", false, true, 1, true, 3, 1, false},
                      CopyCase{"no source", false, true, 2, true, 3, 1, false},
                      CopyCase{"no source, projection off", false, false, 0, true, 3, 1, false},
                      CopyCase{"projection off", true, false, 0, true, 3, 1, true},
                      CopyCase{"projection off", true, false, 2, true, 3, 1, true},
                      CopyCase{"mesh not loaded", true, true, 0, false, 3, 1, true},
                      CopyCase{"mesh not loaded", true, true, 1, false, 3, 1, true},
                      CopyCase{"mesh not loaded", true, true, 2, false, 3, 1, true},
                      CopyCase{"no vertices", true, true, 0, true, 0, 0, true},
                      CopyCase{"no vertices", true, true, 1, true, 0, 0, true},
                      CopyCase{"no vertices", true, true, 2, true, 0, 0, true},
                      CopyCase{"no triangles", true, true, 0, true, 3, 0, true},
                      CopyCase{"unknown mode", true, true, 3, true, 3, 1, true},
                      CopyCase{"negative mode", true, true, -1, true, 3, 1, true}));

}  // namespace
