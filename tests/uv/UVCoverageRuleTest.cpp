// The coverage rule of the CPU UV passes on every kind of triangle a scene can hold: needles along rows,
// columns and diagonals, slivers to sharp points, corners from 1e6 px to past the float range of a
// square (listed first and last, one or two of them), triangles of next to no area and repeated corners.
// Each picture is judged centre by centre against the rule worked out in double from the float corners
// the pass uses (CoverageScenes.h): in the rewrap's screen raster, in the unwrap's UV layout, and in the
// texture the rewrap bakes from the source when it has no UV texture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoverageScenes.h"
#include "UVTestSupport.h"
#include "uv/UVRewrap.h"

using namespace uvtest;
using covtest::CoverageScene;
using covtest::Pt;
using covtest::Tri;

namespace {

// The rewrap's frame, and the unwrap's layout (whose corners on the 2^-16 grid are exact floats).
constexpr int kW = 400, kH = 200;
constexpr int kLayoutW = 512, kLayoutH = 256;

Pinhole cameraFor(int W, int H)
{
    Pinhole cam;
    cam.f = 1.0f;
    cam.aspect = static_cast<float>(W) / static_cast<float>(H);
    return cam;
}

std::vector<Tri> onGrid(const std::vector<Tri>& tris)
{
    std::vector<Tri> out;
    for (const Tri& t : tris)
        out.push_back(covtest::onGrid(t));
    return out;
}

template <typename T, int N, int Max>
void rewrap(UVRewrapJob job, Image<T>& dst)
{
    job.dst = dst.view;
    UVRewrapShared<T, N> shared;
    renderUVRewrapBand<T, N, Max>(shared, job, dst.view.bounds, [] { return false; });
}

// The rewrap of a scene's triangles, each a camera-facing triangle of three 3-D points the camera shows at
// its corners (far ones just in front of the lens), over an opaque texture: the covered pixels against
// the rule, from the screen corners the pass works out.
covtest::Verdict rewrapCoverage(const CoverageScene& scene)
{
    const Pinhole cam = cameraFor(kW, kH);
    const Matrix4 V = cam.view(), P = cam.projection();
    SceneMesh mesh;
    std::vector<Tri> corners;
    for (const Tri& t : scene.tris) {
        const int32_t base = static_cast<int32_t>(mesh.vertices.size());
        Tri used;
        for (int k = 0; k < 3; ++k) {
            const Vec3 q = covtest::worldPointAt(P, kW, kH, t[k].x, t[k].y);
            EXPECT_TRUE(covtest::screenCorner(q, V, P, kW, kH, used[k])) << scene.name << ": corner " << k;
            mesh.vertices.push_back(vtx(q.x, q.y, q.z, 0.5f, 0.5f));
        }
        corners.push_back(used);
        mesh.triangles.push_back(SceneTriangle{base, base + 1, base + 2});
    }
    mesh.loaded = true;
    Image<float> tex(UVRect{0, 0, 2, 2}, 4, 1.0f);
    Image<float> dst(UVRect{0, 0, kW, kH}, 4);
    UVRewrapJob job;
    setJob(job, mesh, cam, kW, kH);
    job.uvTexture = tex.view;
    rewrap<float, 4, 1>(job, dst);
    return covtest::judgeCoverage(corners, kW, kH, [&](int x, int y) { return dst.at(x, y)[3] > 0.5f; });
}

// The unwrap of a scene's triangles as UV triangles of the layout (every corner seen at the middle of the
// camera image, so every covered pixel has a camera point), over an opaque source.
covtest::Verdict unwrapCoverage(const CoverageScene& scene)
{
    const Pinhole cam = cameraFor(kLayoutW, kLayoutH);
    SceneMesh mesh;
    std::vector<Tri> corners;
    for (const Tri& t : onGrid(scene.tris)) {
        const int32_t base = static_cast<int32_t>(mesh.vertices.size());
        Tri used;
        for (int k = 0; k < 3; ++k) {
            const Vec2 uv = covtest::uvAt(t[k], kLayoutW, kLayoutH);
            used[k] = covtest::layoutCorner(uv, kLayoutW, kLayoutH);
            mesh.vertices.push_back(vtx(0.0f, 0.0f, -2.0f, uv.x, uv.y));
        }
        corners.push_back(used);
        mesh.triangles.push_back(SceneTriangle{base, base + 1, base + 2});
    }
    mesh.loaded = true;
    Image<float> src(UVRect{0, 0, 64, 64}, 4, 1.0f);
    Image<float> dst(UVRect{0, 0, kLayoutW, kLayoutH}, 4);
    UVUnwrapJob job;
    setJob(job, mesh, cam, kLayoutW, kLayoutH, 64, 64);
    job.src = src.view;
    job.dst = dst.view;
    UVUnwrapShared shared;
    renderUVUnwrapBand<float, 4, 1>(shared, job, dst.view.bounds, dst.view.bounds, [] { return false; });
    return covtest::judgeCoverage(corners, kLayoutW, kLayoutH, [&](int x, int y) { return dst.at(x, y)[3] > 0.5f; });
}

// The texels the rewrap bakes for a scene's triangles when it has no UV texture, made visible. With face
// culling 1 the bake takes exactly the triangles the screen raster drops, so:
// - a background triangle, baked first, fills every texel from the blue left half of the source;
// - the scene's triangles, baked over it, take texels from the red right half (each a speck on screen, so
//   every texel they cover reads a red source pixel);
// - a card over the whole frame whose UVs are its screen positions, the only triangles the raster draws,
//   shows texel (i, j) at pixel (i, j).
// A red pixel is a texel the scene's triangles baked.
covtest::Verdict bakeCoverage(const CoverageScene& scene)
{
    const Pinhole cam = cameraFor(kW, kH);
    const Matrix4 P = cam.projection();
    SceneMesh mesh;
    // A clockwise speck on screen at (sx, sy), each corner with its UV.
    auto speck = [&](double sx, double sy, const Vec2 (&uv)[3]) {
        const int32_t base = static_cast<int32_t>(mesh.vertices.size());
        const Pt at[3] = {{sx, sy}, {sx, sy + 0.002}, {sx + 0.002, sy}};
        for (int k = 0; k < 3; ++k) {
            const Vec3 q = covtest::worldPointAt(P, kW, kH, at[k].x, at[k].y);
            mesh.vertices.push_back(vtx(q.x, q.y, q.z, uv[k].x, uv[k].y));
        }
        mesh.triangles.push_back(SceneTriangle{base, base + 1, base + 2});
    };
    const Vec2 everywhere[3] = {{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
    speck(0.25 * kW, 0.5 * kH, everywhere);
    std::vector<Tri> corners;
    for (const Tri& t : onGrid(scene.tris)) {
        Vec2 uv[3];
        Tri used;
        for (int k = 0; k < 3; ++k) {
            uv[k] = covtest::uvAt(t[k], kW, kH);
            used[k] = covtest::layoutCorner(uv[k], kW, kH);
        }
        corners.push_back(used);
        speck(0.75 * kW, 0.5 * kH, uv);
    }
    const Vec2 card[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const double cardAt[4][2] = {{0, 0}, {kW, 0}, {kW, kH}, {0, kH}};
    SceneVertex cv[4];
    for (int k = 0; k < 4; ++k) {
        const Vec3 q = covtest::worldPointAt(P, kW, kH, cardAt[k][0], cardAt[k][1]);
        cv[k] = vtx(q.x, q.y, q.z, card[k].x, card[k].y);
    }
    addQuad(mesh, cv[0], cv[1], cv[2], cv[3]);
    Image<float> src(UVRect{0, 0, kW, kH}, 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float px[4] = {x < kW / 2 ? 0.0f : 1.0f, 0.0f, x < kW / 2 ? 1.0f : 0.0f, 1.0f};
            std::copy(px, px + 4, src.at(x, y));
        }
    Image<float> dst(UVRect{0, 0, kW, kH}, 4);
    UVRewrapJob job;
    setJob(job, mesh, cam, kW, kH, kW, kH);
    job.src = src.view;
    job.faceCulling = 1;
    rewrap<float, 4, 1>(job, dst);
    long unread = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            unread += dst.at(x, y)[0] + dst.at(x, y)[2] < 0.99f;
    EXPECT_EQ(unread, 0) << scene.name << ": pixels that show neither the background nor the scene's texels";
    return covtest::judgeCoverage(corners, kW, kH, [&](int x, int y) { return dst.at(x, y)[0] > 0.5f; });
}

// Every family of scenes through one pass.
void expectTheRule(covtest::Verdict (*pass)(const CoverageScene&), const char* what,
                   const std::vector<double>& thinOffsets)
{
    for (const CoverageScene& s : covtest::everyScene(thinOffsets)) {
        const covtest::Verdict v = pass(s);
        EXPECT_TRUE(v.ok()) << what << ", " << s.name << ": " << v;
    }
}

}  // namespace

TEST(UVCoverageRule, TheRewrapCoversTheCentresWithinReachOfEachTriangle)
{
    expectTheRule(rewrapCoverage, "rewrap", covtest::kDecimalOffsets);
}

TEST(UVCoverageRule, TheUnwrapCoversTheCentresWithinReachOfEachTriangle)
{
    expectTheRule(unwrapCoverage, "unwrap", covtest::kGridOffsets);
}

TEST(UVCoverageRule, TheBakeFillsTheTexelsWithinReachOfEachTriangle)
{
    expectTheRule(bakeCoverage, "bake", covtest::kGridOffsets);
}
