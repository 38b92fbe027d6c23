// The OpenCL/CUDA kernel bodies run as plain C++, work-item by work-item, on small hand-made cases,
// and the shared vertex pre-pass.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "VertexPrepass.h"
#include "kernels/KernelsCpu.h"

namespace {

using namespace gpukernels_cpu;

using Pixels = std::set<std::pair<int, int>>;

// The image's pixels that hold opaque green.
Pixels greenPixels(const std::vector<float4>& img, int W, int H)
{
    Pixels out;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float4& p = img[y * W + x];
            if (p.x == 0.0f && p.y == 1.0f && p.z == 0.0f && p.w == 1.0f)
                out.insert({x, y});
        }
    return out;
}

std::string text(const Pixels& p)
{
    std::string s;
    for (const auto& [x, y] : p)
        s += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
    return s;
}

TEST(WireframeKernelBody, LineEnds)
{
    constexpr int W = 6, H = 5;
    struct Case {
        const char* name;
        float x0, y0, x1, y1;
        Pixels expected;
    } cases[] = {
        {"shorter than a pixel draws nothing", 0.2f, 0.2f, 0.9f, 0.9f, {}},
        // Ends are floored: a line at x = -0.5 lies in column -1, left of the image (truncated toward
        // zero it would fall in column 0).
        {"a line at x = -0.5 floors to column -1", -0.5f, 0.5f, -0.5f, 3.5f, {}},
        {"a point at -0.5 floors to column -1, the next one lands in column 0", -0.5f, 2.5f, 3.5f, 2.5f,
         {{0, 2}, {1, 2}, {2, 2}, {3, 2}}},
        {"both ends drawn", 1.0f, 1.0f, 3.0f, 3.0f, {{1, 1}, {2, 2}, {3, 3}}},
        {"partly outside: only the inside pixels", -10.0f, 1.5f, 4.5f, 1.5f, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {"wholly outside", -10.0f, -3.0f, 20.0f, -3.0f, {}},
        {"an edge across the image from far away", -1.0e9f, 3.5f, 1.0e9f, 3.5f,
         {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}}},
        {"a steep edge from far away", 2.5f, -3.0e7f, 2.5f, 3.0e7f, {{2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}}},
    };
    for (const Case& c : cases) {
        std::vector<float4> img(W * H, make_float4(0, 0, 0, 0));
        const auto start = std::chrono::steady_clock::now();
        drawLine(make_float2(c.x0, c.y0), make_float2(c.x1, c.y1), img.data(), W, H);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(text(greenPixels(img, W, H)), text(c.expected)) << c.name;
        EXPECT_LT(seconds, 0.5) << c.name << ": the work is bounded by the pixels inside";
    }
}

TEST(WireframeKernelBody, TrianglesOfDroppedVerticesAndCulling)
{
    constexpr int W = 8, H = 8;
    // A counter-clockwise triangle (positive area) and the same corners clockwise, then one with a dropped vertex.
    const std::vector<float2> screen = {{1.5f, 1.5f}, {6.5f, 1.5f}, {1.5f, 6.5f}, {-9999.0f, -9999.0f}};
    const std::vector<int> visible = {1, 1, 1, 0};
    const std::vector<int> tris = {0, 1, 2, 0, 2, 1, 0, 1, 3};
    struct Case {
        const char* name;
        int culling;
        int triangle;
        bool drawn;
    } cases[] = {{"all faces, counter-clockwise", 0, 0, true}, {"front only keeps positive area", 1, 0, true},
                 {"front only culls the clockwise one", 1, 1, false}, {"back only culls positive area", 2, 0, false},
                 {"back only keeps the clockwise one", 2, 1, true}, {"culling 3 keeps all", 3, 1, true},
                 {"a dropped vertex drops the triangle", 0, 2, false}};
    for (const Case& c : cases) {
        std::vector<float4> img(W * H, make_float4(0, 0, 0, 0));
        const std::vector<int> one(tris.begin() + 3 * c.triangle, tris.begin() + 3 * c.triangle + 3);
        launch1D(1, 1, [&] { WireframeKernel(W, H, 1, c.culling, one.data(), screen.data(), visible.data(), img.data()); });
        EXPECT_EQ(!greenPixels(img, W, H).empty(), c.drawn) << c.name;
    }
}

// Two quads over a 2-colour texture (left half red, right half blue): the near one samples red, the far
// one blue; each quad is two triangles in screen space.
struct RewrapScene {
    static constexpr int W = 12, H = 10, TW = 4, TH = 2;
    std::vector<Vertex> vertices;
    std::vector<float2> screen;
    std::vector<float> viewZ;
    std::vector<int> visible;
    std::vector<float4> texture;

    int addQuad(float x0, float y0, float x1, float y1, float z, float u)
    {
        const int base = static_cast<int>(screen.size());
        const float2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (const float2& c : corners) {
            screen.push_back(c);
            viewZ.push_back(z);
            visible.push_back(1);
            vertices.push_back(Vertex{0, 0, 0, 0, u, 0.5f, 0, 0});
        }
        return base;
    }
    RewrapScene()
    {
        for (int y = 0; y < TH; ++y)
            for (int x = 0; x < TW; ++x)
                texture.push_back(x < TW / 2 ? make_float4(1, 0, 0, 0.25f) : make_float4(0, 0, 1, 0.25f));
    }
    static void quadTriangles(std::vector<int>& tris, int base)
    {
        const int q[6] = {base, base + 1, base + 2, base, base + 2, base + 3};
        tris.insert(tris.end(), q, q + 6);
    }
    std::vector<float4> render(const std::vector<int>& tris, int tiles = 1, int local = 256)
    {
        const int nt = static_cast<int>(tris.size() / 3);
        std::vector<unsigned int> depth(W * H, 0u), tie(W * H, 0u), ranks;
        rewrapDepthOrder(tris.data(), nt, viewZ.data(), static_cast<int>(viewZ.size()), ranks);
        std::vector<float4> dst(W * H, make_float4(0, 0, 0, 0));
        launch1D(
            local * nt, local,
            [&] {
                UVRewrapDepthPass(W, H, nt, 0, tris.data(), screen.data(), viewZ.data(), visible.data(), depth.data(),
                                  tie.data());
            },
            tiles);
        launch1D(
            local * nt, local,
            [&] {
                UVRewrapTiePass(W, H, nt, 0, tris.data(), ranks.data(), screen.data(), viewZ.data(), visible.data(),
                                depth.data(), tie.data());
            },
            tiles);
        launch1D(
            local * nt, local,
            [&] {
                UVRewrapColorPass(W, H, TW, TH, nt, 0, vertices.data(), tris.data(), texture.data(), dst.data(),
                                  screen.data(), viewZ.data(), visible.data(), depth.data(), ranks.data(), tie.data());
            },
            tiles);
        return dst;
    }
};

TEST(UVRewrapKernelBodies, TheNearestOfTwoOverlappingQuadsShowsWhateverTheirOrder)
{
    RewrapScene s;
    const int near = s.addQuad(1, 1, 8, 8, -2.0f, 0.1f);  // red
    const int far = s.addQuad(4, 3, 11, 9, -5.0f, 0.9f);  // blue
    for (bool nearFirst : {true, false}) {
        std::vector<int> tris;
        RewrapScene::quadTriangles(tris, nearFirst ? near : far);
        RewrapScene::quadTriangles(tris, nearFirst ? far : near);
        const std::vector<float4> img = s.render(tris);
        const auto at = [&](int x, int y) { return img[y * RewrapScene::W + x]; };
        // Overlap: red (near). Far quad alone: blue. Neither: cleared. Alpha is the texture's.
        EXPECT_EQ(at(5, 5).x, 1.0f) << "near first " << nearFirst;
        EXPECT_EQ(at(5, 5).z, 0.0f) << "near first " << nearFirst;
        EXPECT_EQ(at(5, 5).w, 0.25f) << "near first " << nearFirst;
        EXPECT_EQ(at(10, 8).z, 1.0f) << "near first " << nearFirst;
        EXPECT_EQ(at(10, 8).w, 0.25f) << "near first " << nearFirst;
        EXPECT_EQ(at(0, 9).w, 0.0f) << "near first " << nearFirst;
        EXPECT_EQ(at(11, 0).w, 0.0f) << "near first " << nearFirst;
    }
}

// The host may give a triangle smaller groups, or several groups sharing out its rows: the same pixels.
TEST(UVRewrapKernelBodies, GroupSizesAndRowTilesDrawTheSamePixels)
{
    RewrapScene s;
    std::vector<int> tris;
    RewrapScene::quadTriangles(tris, s.addQuad(0.3f, 0.7f, 11.2f, 9.6f, -2.0f, 0.1f));
    RewrapScene::quadTriangles(tris, s.addQuad(2.5f, -3.0f, 14.0f, 6.2f, -4.0f, 0.9f));
    const std::vector<float4> reference = s.render(tris);
    struct Case {
        int tiles, local;
    } cases[] = {{3, 256}, {7, 256}, {1, 32}, {1, 1}, {64, 256}};
    for (const Case& c : cases) {
        const std::vector<float4> img = s.render(tris, c.tiles, c.local);
        for (std::size_t i = 0; i < img.size(); ++i)
            ASSERT_TRUE(img[i].x == reference[i].x && img[i].z == reference[i].z && img[i].w == reference[i].w)
                << "tiles " << c.tiles << " local " << c.local << " pixel " << i;
    }
}

TEST(UVRewrapKernelBodies, FragmentsOnOrBehindTheCameraPlaneAreTheNearestAsOnTheCpu)
{
    // The pre-pass drops the rewrap's vertices behind the camera, but a fragment just outside the near
    // edge of a triangle that starts a hair in front of the lens can land at view z >= 0. The CPU pass
    // ranks such a fragment nearest of all (its ordered depth key is the greatest); so do the kernels. A
    // quad handed over at view z > 0 shows what its key does.
    RewrapScene s;
    const int visible = s.addQuad(1, 1, 6, 6, -50.0f, 0.1f);  // red, far in front
    const int behind = s.addQuad(3, 3, 10, 9, 3.0f, 0.9f);    // blue, at z > 0
    for (bool behindFirst : {true, false}) {
        std::vector<int> tris;
        RewrapScene::quadTriangles(tris, behindFirst ? behind : visible);
        RewrapScene::quadTriangles(tris, behindFirst ? visible : behind);
        const std::vector<float4> img = s.render(tris);
        EXPECT_EQ(img[4 * RewrapScene::W + 4].z, 1.0f) << "behind first " << behindFirst;
        EXPECT_EQ(img[4 * RewrapScene::W + 4].x, 0.0f) << "behind first " << behindFirst;
        // Where only the surface in front covers the pixel, it shows.
        EXPECT_EQ(img[2 * RewrapScene::W + 2].x, 1.0f) << "behind first " << behindFirst;
        EXPECT_EQ(img[8 * RewrapScene::W + 9].z, 1.0f) << "behind first " << behindFirst;
    }
}

TEST(UVRewrapKernelBodies, ATriangleWithoutAreaDrawsNothing)
{
    RewrapScene s;
    s.addQuad(2, 2, 2.00001f, 8, -1.0f, 0.1f);
    std::vector<int> tris;
    RewrapScene::quadTriangles(tris, 0);
    for (const float4& p : s.render(tris))
        ASSERT_EQ(p.w, 0.0f);
}

// Both unwrap passes over the triangles `tris` (three indices each), one work-item a triangle, as the hosts
// launch them: the order pass into a zeroed order buffer, then the colour pass. `order` lists each
// triangle's place in the mesh's list (null: its index).
void runUnwrap(int W, int H, int SW, int SH, int culling, const Vertex* vertices, const std::vector<int>& tris,
               const float4* src, float4* dst, const float2* coords, const int* visible, const int* order = nullptr)
{
    const int nt = static_cast<int>(tris.size() / 3);
    std::vector<unsigned int> winner(static_cast<std::size_t>(W) * H, 0u);
    launch1D(nt, 1, [&] { UVUnwrapOrderPass(W, H, nt, culling, vertices, tris.data(), order, coords, visible, winner.data()); });
    launch1D(nt, 1, [&] {
        UVUnwrapKernel(W, H, SW, SH, nt, culling, vertices, tris.data(), src, dst, coords, visible, order, winner.data());
    });
}

TEST(UVUnwrapKernelBody, CutOffsClampingAndAlpha)
{
    constexpr int W = 10, H = 10, SW = 4, SH = 4;
    // One triangle covering the lower-left half of the UV square, with source coordinates that run from
    // -0.5 to 1.5 across it: only the part whose interpolated source point lies in [0, 1] is written.
    const std::vector<Vertex> vertices = {{0, 0, 0, 0, 0.0f, 0.0f, 0, 0}, {0, 0, 0, 0, 1.0f, 0.0f, 0, 0},
                                          {0, 0, 0, 0, 0.0f, 1.0f, 0, 0}};
    const std::vector<float2> coords = {{-0.5f, 0.5f}, {1.5f, 0.5f}, {-0.5f, 0.5f}};
    const std::vector<int> visible = {1, 1, 1};
    const std::vector<int> tris = {0, 1, 2};
    std::vector<float4> src(SW * SH);
    for (int i = 0; i < SW * SH; ++i)
        src[i] = make_float4(2.0e6f, -5.0f, 0.25f, 0.5f);
    std::vector<float4> dst(W * H, make_float4(0, 0, 0, 0));
    runUnwrap(W, H, SW, SH, 0, vertices.data(), tris, src.data(), dst.data(), coords.data(), visible.data());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float4 p = dst[y * W + x];
            const float px = x + 0.5f, py = y + 0.5f;
            const float sx = -0.5f + 2.0f * px / W;
            // Pixel centres on an edge or at a cut-off may go either way by rounding.
            if (std::fabs(px + py - W) < 1e-3f || std::fabs(sx) < 1e-4f || std::fabs(sx - 1.0f) < 1e-4f)
                continue;
            const bool written = px + py < W && sx > 0.0f && sx < 1.0f;
            if (!written) {
                EXPECT_EQ(p.w, 0.0f) << x << "," << y;
                continue;
            }
            EXPECT_EQ(p.x, 1.0f) << x << "," << y;  // clamped above to full scale, as the CPU pass
            EXPECT_EQ(p.y, 0.0f) << x << "," << y;  // clamped below
            EXPECT_NEAR(p.z, 0.25f, 1e-6f) << x << "," << y;
            EXPECT_NEAR(p.w, 0.5f, 1e-6f) << x << "," << y;  // the source's alpha
        }
}

TEST(UVUnwrapKernelBody, DegenerateUVTrianglesDrawNothing)
{
    // A mesh read without UVs: every corner at uv (0, 0).
    const std::vector<Vertex> vertices(3, Vertex{0, 0, 0, 0, 0, 0, 0, 0});
    const std::vector<float2> coords = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.9f}};
    const std::vector<int> visible = {1, 1, 1};
    const std::vector<int> tris = {0, 1, 2};
    std::vector<float4> src(4, make_float4(1, 1, 1, 1));
    std::vector<float4> dst(16, make_float4(0, 0, 0, 0));
    runUnwrap(4, 4, 2, 2, 0, vertices.data(), tris, src.data(), dst.data(), coords.data(), visible.data());
    for (const float4& p : dst)
        ASSERT_EQ(p.w, 0.0f);
}

TEST(SamplerBodies, EdgesAndExactTaps)
{
    std::vector<float4> tex(3 * 2);
    for (int i = 0; i < 6; ++i)
        tex[i] = make_float4(float(i), 0, 0, 1);
    // u = 1 hits the last column exactly; outside [0, 1] repeats the edge texels.
    EXPECT_EQ(bilinearSample(tex.data(), 3, 2, 1.0f, 0.0f).x, 2.0f);
    EXPECT_EQ(bilinearSample(tex.data(), 3, 2, 1.0f, 1.0f).x, 5.0f);
    EXPECT_EQ(bilinearSample(tex.data(), 3, 2, 7.0f, -3.0f).x, 2.0f);
    EXPECT_EQ(bilinearSample(tex.data(), 3, 2, 0.25f, 0.0f).x, 0.5f);
    // A NaN coordinate gives NaN weights but reads inside the texture.
    EXPECT_TRUE(std::isnan(bilinearSample(tex.data(), 3, 2, std::numeric_limits<float>::quiet_NaN(), 0.0f).x));
    // On a texel centre the bicubic sample is that texel.
    EXPECT_FLOAT_EQ(bicubicSample(tex.data(), 3, 2, 0.5f, 1.0f).x, 4.0f);
    EXPECT_EQ(cubicWeight(0.0f), 1.0f);
    EXPECT_EQ(cubicWeight(2.0f), 0.0f);
    EXPECT_LT(floatToSortable(-5.0f), floatToSortable(-2.0f));
    EXPECT_LT(floatToSortable(-2.0f), floatToSortable(3.0f));
    EXPECT_GT(floatToSortable(-std::numeric_limits<float>::infinity()), 0u);
}

TEST(VertexPrepass, DroppedAndKeptVertices)
{
    // Identity view; a projection that maps view (x, y, z) to NDC (x / -z, y / -z).
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float proj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<GpuVertex> v = {
        {0.5f, -0.5f, -1.0f, 0, 0, 0, 0, 0},  // in front
        {0.0f, 0.0f, 2.0f, 0, 0, 0, 0, 0},    // behind
        {0.0f, 0.0f, 0.0f, 0, 0, 0, 0, 0},    // on the camera plane
        {nan, 0.0f, -1.0f, 0, 0, 0, 0, 0},    // not finite
        {0.0f, 0.0f, -inf, 0, 0, 0, 0, 0},    // not finite
        {3.0e38f, 0.0f, -1.0f, 0, 0, 0, 0, 0},  // projects past the float range in pixels
    };
    struct Case {
        const char* name;
        PrepassMode mode;
        bool quillon;
        std::vector<int> visible;
    } cases[] = {
        {"wireframe", PrepassMode::Wireframe, false, {1, 0, 0, 0, 0, 0}},
        {"wireframe ignores isQuillon", PrepassMode::Wireframe, true, {1, 0, 0, 0, 0, 0}},
        // The unwrap's normalised coordinates of the last vertex stay finite.
        {"unwrap", PrepassMode::UVUnwrap, false, {1, 0, 0, 0, 0, 1}},
        {"unwrap, isQuillon keeps what is behind", PrepassMode::UVUnwrap, true, {1, 1, 1, 0, 0, 1}},
        {"rewrap", PrepassMode::UVRewrap, false, {1, 0, 0, 0, 0, 0}},
        {"rewrap culls what is behind for a Quillon rig too", PrepassMode::UVRewrap, true, {1, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        PrepassInput in;
        in.vertices = v.data();
        in.numVertices = static_cast<int>(v.size());
        in.viewMatrix = view;
        in.projMatrix = proj;
        in.dstWidth = 200;
        in.dstHeight = 100;
        in.isQuillon = c.quillon;
        std::vector<float> coords(2 * v.size());
        std::vector<float> viewZ(v.size());
        std::vector<int32_t> visible(v.size());
        runVertexPrepass(c.mode, in, coords.data(), viewZ.data(), visible.data());
        EXPECT_EQ(std::vector<int>(visible.begin(), visible.end()), c.visible) << c.name;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (visible[i] == 0) {
                EXPECT_EQ(coords[2 * i], -9999.0f) << c.name << " vertex " << i;
                EXPECT_EQ(coords[2 * i + 1], -9999.0f) << c.name << " vertex " << i;
            } else {
                EXPECT_TRUE(std::isfinite(coords[2 * i]) && std::isfinite(coords[2 * i + 1])) << c.name << " " << i;
            }
        }
        // The first vertex: NDC (0.5, -0.5).
        if (c.mode == PrepassMode::UVUnwrap) {
            EXPECT_EQ(coords[0], 0.75f) << c.name;
            EXPECT_EQ(coords[1], 0.75f) << c.name;  // flipped: 1 - (ny + 1) / 2
        } else {
            EXPECT_EQ(coords[0], 150.0f) << c.name;
            EXPECT_EQ(coords[1], 25.0f) << c.name;  // rows upward
        }
        if (c.mode == PrepassMode::UVRewrap) {
            EXPECT_EQ(viewZ[1], 2.0f) << c.name << ": view z is kept for dropped vertices too";
        }
    }
}

// A corner whose UV point is not finite takes no part in the UV modes (its triangles are skipped, as
// the CPU passes skip them); the wireframe does not read UVs.
TEST(VertexPrepass, CornersWithNonFiniteUVsAreDroppedInTheUVModes)
{
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float proj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<GpuVertex> v = {
        {0, 0, -1, 0, 0.5f, 0.5f, 0, 0},     // finite
        {0, 0, -1, 0, nan, 0.5f, 0, 0},      // NaN u
        {0, 0, -1, 0, 0.5f, -inf, 0, 0},     // infinite v
        {0, 0, -1, 0, 3.0e38f, 0.5f, 0, 0},  // finite, but not once scaled to the frame
    };
    struct Case {
        PrepassMode mode;
        const char* name;
        std::vector<int> visible;
    } cases[] = {{PrepassMode::UVUnwrap, "unwrap", {1, 0, 0, 0}},
                 {PrepassMode::UVRewrap, "rewrap", {1, 0, 0, 0}},
                 {PrepassMode::Wireframe, "wireframe", {1, 1, 1, 1}}};
    for (const Case& c : cases) {
        const PrepassInput in = prepassInput(v.data(), static_cast<int>(v.size()), view, proj, 1, 1, 1, 0, 0, 0, 200, 100, false);
        std::vector<float> coords(2 * v.size()), viewZ(v.size());
        std::vector<int32_t> visible(v.size());
        runVertexPrepass(c.mode, in, coords.data(), viewZ.data(), visible.data());
        EXPECT_EQ(std::vector<int>(visible.begin(), visible.end()), c.visible) << c.name;
    }
}

// A Quillon unwrap is mirrored left to right: the kernels read u as 1 - u, which draws UV column x into
// frame column W - 1 - x, as the CPU unwrap writes it. Other modes and cameras read the records as given.
TEST(VertexPrepass, TheQuillonUnwrapReadsMirroredRecords)
{
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float proj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0};
    const std::vector<GpuVertex> v = {{0, 0, -1, 0, 0.125f, 0.25f, 0, 0}, {1, 0, -1, 0, 1.0f, 0.75f, 0, 0}};
    struct Case {
        PrepassMode mode;
        bool quillon;
        float u0, u1;
    } cases[] = {{PrepassMode::UVUnwrap, true, 0.875f, 0.0f},
                 {PrepassMode::UVUnwrap, false, 0.125f, 1.0f},
                 {PrepassMode::UVRewrap, true, 0.125f, 1.0f}};
    for (const Case& c : cases) {
        const PrepassInput in = prepassInput(v.data(), 2, view, proj, 1, 1, 1, 0, 0, 0, 8, 8, c.quillon);
        PrepassArrays a;
        ASSERT_TRUE(runEntryPrepass(c.mode, in, nullptr, 0, a));
        const GpuVertex* r = a.records(v.data());
        EXPECT_EQ(r[0].u, c.u0) << "quillon " << c.quillon;
        EXPECT_EQ(r[1].u, c.u1) << "quillon " << c.quillon;
        EXPECT_EQ(r[0].v, 0.25f) << "v is never mirrored";
        EXPECT_EQ(r[1].px, 1.0f);
    }
    // Drawn through the unwrap body: a triangle over the left columns lands on the right ones.
    constexpr int W = 8, H = 4;
    const std::vector<GpuVertex> tri = {{0, 0, -1, 0, 0.0f, 0.0f, 0, 0}, {0, 0, -1, 0, 0.25f, 0.0f, 0, 0},
                                        {0, 0, -1, 0, 0.0f, 1.0f, 0, 0}};
    const std::vector<float2> coords = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    const std::vector<int> visible = {1, 1, 1};
    const std::vector<int> tris = {0, 1, 2};
    const std::vector<float4> src(4, make_float4(1, 1, 1, 1));
    for (bool quillon : {false, true}) {
        const PrepassInput in = prepassInput(tri.data(), 3, view, proj, 1, 1, 1, 0, 0, 0, W, H, quillon);
        PrepassArrays a;
        ASSERT_TRUE(runEntryPrepass(PrepassMode::UVUnwrap, in, tris.data(), 1, a));
        const GpuVertex* records = a.records(tri.data());
        std::vector<float4> dst(W * H, make_float4(0, 0, 0, 0));
        runUnwrap(W, H, 2, 2, 0, reinterpret_cast<const Vertex*>(records), tris, src.data(), dst.data(), coords.data(),
                  visible.data());
        std::string row0;
        for (int x = 0; x < W; ++x)
            row0 += dst[x].w > 0.0f ? '#' : '.';
        EXPECT_EQ(row0, quillon ? "......##" : "##......") << "quillon " << quillon;
    }
}

// Triangles that overlap in UV space: the one latest in the mesh's list takes every pixel they share,
// whatever order the work-items run in and however a host splits them into launches (it then hands each
// launch the triangles' places in the mesh's list).
TEST(UVUnwrapKernelBody, TheLatestOfOverlappingTrianglesWins)
{
    constexpr int W = 8, H = 8, SW = 2, SH = 1;
    // Two triangles over the same UV area; the first reads the left (red) source pixel, the second the right
    // (blue) one.
    const std::vector<Vertex> vertices = {
        {0, 0, 0, 0, 0.0f, 0.0f, 0, 0}, {0, 0, 0, 0, 1.0f, 0.0f, 0, 0}, {0, 0, 0, 0, 0.0f, 1.0f, 0, 0},
        {0, 0, 0, 0, 0.0f, 0.0f, 0, 0}, {0, 0, 0, 0, 1.0f, 0.0f, 0, 0}, {0, 0, 0, 0, 0.0f, 1.0f, 0, 0}};
    const std::vector<float2> coords = {{0, 0.5f}, {0, 0.5f}, {0, 0.5f}, {1, 0.5f}, {1, 0.5f}, {1, 0.5f}};
    const std::vector<int> visible(6, 1);
    const std::vector<float4> src = {make_float4(1, 0, 0, 1), make_float4(0, 0, 1, 1)};
    struct Case {
        const char* name;
        std::vector<int> tris;
        std::vector<int> order;  // empty: the launch is the mesh's list
        float blue;              // the shared pixels' blue: 1 when the second triangle wins
    } cases[] = {
        {"in mesh order", {0, 1, 2, 3, 4, 5}, {}, 1.0f},
        {"the red one later in the mesh", {3, 4, 5, 0, 1, 2}, {}, 0.0f},
        {"launched out of mesh order, with the places", {3, 4, 5, 0, 1, 2}, {1, 0}, 1.0f},
    };
    for (const Case& c : cases) {
        std::vector<float4> dst(W * H, make_float4(0, 0, 0, 0));
        runUnwrap(W, H, SW, SH, 0, vertices.data(), c.tris, src.data(), dst.data(), coords.data(), visible.data(),
                  c.order.empty() ? nullptr : c.order.data());
        int shared = 0;
        for (const float4& p : dst) {
            if (p.w == 0.0f)
                continue;
            ++shared;
            EXPECT_EQ(p.z, c.blue) << c.name;
            EXPECT_EQ(p.x, 1.0f - c.blue) << c.name;
        }
        EXPECT_GT(shared, 20) << c.name;
    }
}

// Two coplanar quads at the same depth: every pixel they share goes to the triangle first in the depth order
// (nearest mean depth, then earliest in the list), as in the CPU pass, whatever order the groups run in.
TEST(UVRewrapKernelBodies, EqualDepthsGoToTheTriangleFirstInTheDepthOrder)
{
    RewrapScene s;
    const int red = s.addQuad(1, 1, 8, 8, -3.0f, 0.1f);
    const int blue = s.addQuad(3, 2, 11, 9, -3.0f, 0.9f);
    struct Case {
        const char* name;
        int first, second;
        float blueInOverlap;
    } cases[] = {{"red listed first", red, blue, 0.0f}, {"blue listed first", blue, red, 1.0f}};
    for (const Case& c : cases) {
        std::vector<int> tris;
        RewrapScene::quadTriangles(tris, c.first);
        RewrapScene::quadTriangles(tris, c.second);
        for (int local : {256, 1}) {
            const std::vector<float4> img = s.render(tris, 1, local);
            EXPECT_EQ(img[5 * RewrapScene::W + 5].z, c.blueInOverlap) << c.name << ", groups of " << local;
            EXPECT_EQ(img[5 * RewrapScene::W + 5].x, 1.0f - c.blueInOverlap) << c.name << ", groups of " << local;
        }
    }
}

TEST(RewrapDepthOrder, NearestMeanDepthFirstThenEarliest)
{
    const std::vector<float> viewZ = {-1, -2, -3, -4, -5, -6};
    const std::vector<int> tris = {3, 4, 5, 0, 1, 2, 2, 1, 0, 0, 0, 5};
    std::vector<uint32_t> rank;
    rewrapDepthOrder(tris.data(), 4, viewZ.data(), static_cast<int>(viewZ.size()), rank);
    // Mean depths -5, -2, -2, -2.67: triangles 1 and 2 tie, the earlier first.
    EXPECT_EQ(rank, (std::vector<uint32_t>{3, 0, 1, 2}));
    // A corner outside the vertex list is read as depth 0, never past the list (such a triangle draws
    // nothing; its place only has to be defined): means -5, -1, -1.
    const std::vector<int> outside = {3, 4, 5, 0, 1, 9, -1, 1, 0};
    rewrapDepthOrder(outside.data(), 3, viewZ.data(), static_cast<int>(viewZ.size()), rank);
    EXPECT_EQ(rank, (std::vector<uint32_t>{2, 0, 1}));
}

// The unwrap's row groups follow its tallest drawable box in the UV layout: one group for every 16 rows,
// at least one, at most 64; a triangle with a dropped corner, and rows off the layout, count for nothing.
TEST(UnwrapRowTiles, TheTallestDrawableBoxInTheLayout)
{
    struct Case {
        const char* name;
        int H;
        std::vector<float> v;  // three corner rows a triangle, as v
        std::vector<int32_t> visible;
        std::size_t tiles;
    } cases[] = {
        {"no triangles", 512, {}, {}, 1},
        {"a box of 16 rows", 512, {0.125f, 0.125f, 79.0f / 512}, {1, 1, 1}, 1},
        {"a box of 17 rows", 512, {0.125f, 0.125f, 80.0f / 512}, {1, 1, 1}, 2},
        {"the whole height", 512, {0.0f, 0.0f, 1.0f}, {1, 1, 1}, 32},
        {"the tallest of two", 512, {0.0f, 0.0f, 0.125f, 0.0f, 0.5f, 0.0f}, {1, 1, 1, 1, 1, 1}, 17},
        {"a dropped corner", 512, {0.0f, 0.0f, 1.0f}, {1, 0, 1}, 1},
        {"reaching above the layout", 512, {-3.0f, 0.0f, 0.125f}, {1, 1, 1}, 5},
        {"past the last row", 512, {1.5f, 2.0f, 3.0f}, {1, 1, 1}, 1},
        {"3840 x 2160, the whole height", 2160, {0.0f, 1.0f, 0.5f}, {1, 1, 1}, 64},
    };
    for (const Case& c : cases) {
        std::vector<GpuVertex> records;
        for (float v : c.v)
            records.push_back(GpuVertex{0, 0, -1, 0, 0.5f, v, 0, 0});
        std::vector<int> tris(c.v.size());
        for (std::size_t i = 0; i < tris.size(); ++i)
            tris[i] = static_cast<int>(i);
        EXPECT_EQ(unwrapRowTiles(records.data(), tris.data(), static_cast<int>(tris.size() / 3), c.visible.data(), c.H),
                  c.tiles)
            << c.name;
    }
}

}  // namespace
