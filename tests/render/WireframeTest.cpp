// The wireframe mode through the band pass: the drawn pixels against edges projected here from the
// fixtures' expected cameras and meshes, band assembly, culling, windows above row 0, and the six
// pixel variants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RenderTestSupport.h"
#include "VertexStage.h"

namespace {

using Mask = std::vector<unsigned char>;  // one entry per pixel of the destination's bounds, 1 = line

struct Job {
    const SceneCamera* camera = nullptr;  // null: the fallback eye below
    const SceneMesh* mesh = nullptr;
    OfxRectI bounds{0, 0, 320, 240};
    OfxRectI window{0, 0, 320, 240};
    int culling = 0;
    unsigned threads = 0;  // 0: one call over the whole window; else process() on that many host CPUs
    bool ownSuite = true;  // install the host thread suite for this render (false: the caller did)
    bool serialHost = false;  // the host runs the threads' calls one after another on one thread
};

template <class T>
T sourceValue(int x, int y, int ch, T maxValue)
{
    // Never the line colour: 0.25 to 0.75 of the full value.
    const double f = 0.25 + 0.5 * ((x * 3 + y * 5 + ch) % 7) / 7.0;
    return static_cast<T>(f * maxValue);
}

// Renders the job in one variant; checks that every pixel of the window is either the line colour or
// the copied source and that nothing outside the window changed; returns the line pixels.
template <class T, int N, int M>
Mask render(const Job& job)
{
    OFX::ImageEffect effect(nullptr);
    rt::TestImage<T> src(job.bounds, N, 1);
    rt::TestImage<T> dst(job.bounds, N, 2, T(3));
    for (int y = job.bounds.y1; y < job.bounds.y2; ++y)
        for (int x = job.bounds.x1; x < job.bounds.x2; ++x)
            for (int ch = 0; ch < N; ++ch)
                src.pixel(x, y)[ch] = sourceValue<T>(x, y, ch, T(M));
    CameraProjectionProcessor<T, N, M> p(effect);
    p.setDstImg(&dst.image());
    p.setRenderWindow(job.window);
    p.srcImage = &src.image();
    p.uvMode = 0;
    p.faceCulling = job.culling;
    p.gpuEnable = false;
    if (job.camera)
        rt::applyCamera(p, *job.camera);
    else
        p.cameraPosition = Vec3{0.0f, 0.0f, 100.0f};
    p.mesh = *job.mesh;
    if (job.threads == 0) {
        p.multiThreadProcessImages(job.window);
    } else if (job.ownSuite) {
        rt::ScopedThreadSuite suite(job.threads, job.serialHost);
        p.process();
    } else {
        p.process();
    }
    const T line[4] = {N == 4 ? T(0) : T(M), T(M), T(0), T(M)};
    Mask mask(static_cast<std::size_t>(dst.width()) * dst.height(), 0);
    for (int y = job.bounds.y1; y < job.bounds.y2; ++y)
        for (int x = job.bounds.x1; x < job.bounds.x2; ++x) {
            const T* d = dst.pixel(x, y);
            const bool inWindow = x >= job.window.x1 && x < job.window.x2 && y >= job.window.y1 && y < job.window.y2;
            bool isLine = true, isSource = true, untouched = true;
            for (int ch = 0; ch < N; ++ch) {
                isLine = isLine && d[ch] == line[ch];
                isSource = isSource && d[ch] == src.pixel(x, y)[ch];
                untouched = untouched && d[ch] == T(3);
            }
            if (inWindow)
                EXPECT_TRUE(isLine || isSource) << "pixel (" << x << ", " << y << ") is neither line nor source";
            else
                EXPECT_TRUE(untouched) << "pixel (" << x << ", " << y << ") outside the window was written";
            mask[static_cast<std::size_t>(y - job.bounds.y1) * dst.width() + (x - job.bounds.x1)] = inWindow && isLine;
        }
    return mask;
}

const rt::ExpectedScene& abcScene()
{
    static const rt::ExpectedScene s = rt::readExpectedScene("abc_scene_full.camera.f0.txt", "abc_scene_full.mesh.f0.txt");
    return s;
}

const rt::ExpectedScene& fbxScene()
{
    static const rt::ExpectedScene s = rt::readExpectedScene("fbx_scene_full.camera.f0.txt", "fbx_scene_full.mesh.f0.txt");
    return s;
}

std::size_t countOf(const Mask& m)
{
    std::size_t n = 0;
    for (unsigned char v : m)
        n += v;
    return n;
}

// ---------------------------------------------------------------------------------------------
// Every drawn pixel lies on an edge of a triangle in front of the camera, as projected here; every
// such edge shows up where it crosses the window.
struct SceneCase {
    const char* name;
    bool fbx;
    OfxRectI bounds;
    OfxRectI window;
    int W, H;  // the frame the lines are laid out in
};

std::ostream& operator<<(std::ostream& os, const SceneCase& c) { return os << c.name; }

class WireframeGeometry : public ::testing::TestWithParam<SceneCase> {};

TEST_P(WireframeGeometry, PixelsLieOnProjectedEdges)
{
    const SceneCase& c = GetParam();
    const rt::ExpectedScene& scene = c.fbx ? fbxScene() : abcScene();
    ASSERT_TRUE(scene.found);
    Job job;
    job.camera = &scene.camera;
    job.mesh = &scene.mesh;
    job.bounds = c.bounds;
    job.window = c.window;
    const Mask mask = render<float, 4, 1>(job);

    // Edges between the floored ends of the projected corners, in the frame's pixel coordinates.
    const rt::PinholeCamera cam = rt::pinholeFor(scene.camera, c.W, c.H);
    struct Edge {
        double ax, ay, bx, by;
    };
    std::vector<Edge> edges;
    for (const SceneTriangle& t : scene.mesh.triangles) {
        const int idx[3] = {t.v0, t.v1, t.v2};
        double sx[3], sy[3];
        bool inFront = true;
        for (int k = 0; k < 3; ++k)
            inFront = inFront && cam.project(scene.mesh.vertices[idx[k]].position, sx[k], sy[k]);
        if (!inFront)
            continue;
        for (int k = 0; k < 3; ++k)
            edges.push_back({std::floor(sx[k]), std::floor(sy[k]), std::floor(sx[(k + 1) % 3]), std::floor(sy[(k + 1) % 3])});
    }
    ASSERT_FALSE(edges.empty());

    const int bw = c.bounds.x2 - c.bounds.x1;
    auto drawn = [&](int x, int y) {
        if (x < c.window.x1 || x >= c.window.x2 || y < c.window.y1 || y >= c.window.y2)
            return false;
        return mask[static_cast<std::size_t>(y - c.bounds.y1) * bw + (x - c.bounds.x1)] != 0;
    };
    std::size_t lines = 0;
    for (int y = c.window.y1; y < c.window.y2; ++y)
        for (int x = c.window.x1; x < c.window.x2; ++x) {
            if (!drawn(x, y))
                continue;
            ++lines;
            double best = 1e30;
            for (const Edge& e : edges)
                best = std::min(best, rt::distanceToSegment(x, y, e.ax, e.ay, e.bx, e.by));
            // The stepping keeps within half a pixel of the line between its integer ends.
            ASSERT_LE(best, 0.52) << "drawn pixel (" << x << ", " << y << ") is on no projected edge";
        }
    EXPECT_GT(lines, 100u);

    // Coverage: points along every edge inside the window have a drawn pixel next to them.
    for (const Edge& e : edges)
        for (int i = 1; i < 10; ++i) {
            const double t = i / 10.0;
            const int x = static_cast<int>(std::lround(e.ax + t * (e.bx - e.ax)));
            const int y = static_cast<int>(std::lround(e.ay + t * (e.by - e.ay)));
            if (x < c.window.x1 + 1 || x >= c.window.x2 - 1 || y < c.window.y1 + 1 || y >= c.window.y2 - 1)
                continue;
            bool near = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    near = near || drawn(x + dx, y + dy);
            EXPECT_TRUE(near) << "edge (" << e.ax << ", " << e.ay << ") to (" << e.bx << ", " << e.by
                              << ") missing near (" << x << ", " << y << ")";
        }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WireframeGeometry,
    ::testing::Values(SceneCase{"alembic scene", false, {0, 0, 320, 240}, {0, 0, 320, 240}, 320, 240},
                      SceneCase{"fbx scene", true, {0, 0, 320, 240}, {0, 0, 320, 240}, 320, 240},
                      SceneCase{"fbx scene, wide frame", true, {0, 0, 480, 200}, {0, 0, 480, 200}, 480, 200},
                      // A window at row 0 lays out in the destination's bounds, however small the window.
                      SceneCase{"alembic, part window at row 0", false, {0, 0, 320, 240}, {40, 0, 200, 150}, 320, 240},
                      // A window above row 0 lays the lines out in the window's own size, measured from 0.
                      SceneCase{"alembic, window above row 0", false, {0, 0, 320, 240}, {0, 30, 320, 240}, 320, 210},
                      SceneCase{"fbx, window above row 0", true, {0, 0, 320, 240}, {0, 30, 320, 240}, 320, 210}));

// ---------------------------------------------------------------------------------------------
// The picture assembled from bands on 1, 3 and 8 host threads equals one call over the whole window.
struct BandCase {
    const char* name;
    bool fbx;
    unsigned threads;
    OfxRectI window;
};

std::ostream& operator<<(std::ostream& os, const BandCase& c) { return os << c.name << ", " << c.threads << " threads"; }

class WireframeBandsThreads : public ::testing::TestWithParam<BandCase> {};

TEST_P(WireframeBandsThreads, AssembledEqualsOneBand)
{
    const BandCase& c = GetParam();
    const rt::ExpectedScene& scene = c.fbx ? fbxScene() : abcScene();
    Job job;
    job.camera = &scene.camera;
    job.mesh = &scene.mesh;
    job.window = c.window;
    const Mask whole = render<unsigned short, 4, 65535>(job);
    job.threads = c.threads;
    const Mask banded = render<unsigned short, 4, 65535>(job);
    EXPECT_GT(countOf(whole), 100u);
    EXPECT_TRUE(whole == banded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WireframeBandsThreads,
    ::testing::Values(BandCase{"alembic", false, 1, {0, 0, 320, 240}}, BandCase{"alembic", false, 3, {0, 0, 320, 240}},
                      BandCase{"alembic", false, 8, {0, 0, 320, 240}}, BandCase{"fbx", true, 3, {0, 0, 320, 240}},
                      BandCase{"fbx", true, 8, {0, 0, 320, 240}},
                      BandCase{"fbx, part window", true, 8, {17, 0, 301, 227}},
                      BandCase{"alembic, window above row 0", false, 8, {5, 13, 320, 240}}));

// Many small triangles put every band edge to the test: triangles that end just inside, just outside
// or exactly on a band's first and last rows.
TEST(WireframeBandsThreads, SmallTrianglesAcrossBandEdges)
{
    SceneMesh mesh;
    mesh.loaded = true;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-45.0f, 45.0f), size(-1.5f, 1.5f);
    for (int i = 0; i < 3000; ++i) {
        const Vec3 c{pos(rng), pos(rng), 0.0f};
        const int base = static_cast<int>(mesh.vertices.size());
        for (int k = 0; k < 3; ++k)
            mesh.vertices.push_back(SceneVertex{Vec3{c.x + size(rng), c.y + size(rng), 0.0f}, Vec2{}, false});
        mesh.triangles.push_back(SceneTriangle{base, base + 1, base + 2});
    }
    Job job;
    job.mesh = &mesh;
    const Mask whole = render<float, 1, 1>(job);
    for (unsigned threads : {3u, 8u}) {
        job.threads = threads;
        EXPECT_TRUE(whole == (render<float, 1, 1>(job))) << threads << " threads";
    }
}

// A mesh large enough that the frame's vertex stage and triangle filing run on several threads, with
// small triangles, triangles taller than the frame, triangles partly behind the camera and bad
// indices, against a plain stepping of every edge done here.
TEST(WireframeBandsThreads, LargeMeshAgainstPlainStepping)
{
    SceneMesh mesh;
    mesh.loaded = true;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-45.0f, 45.0f), size(-1.5f, 1.5f), far(-400.0f, 400.0f),
        depth(-20.0f, 20.0f);
    for (int i = 0; i < 24000; ++i) {
        const int base = static_cast<int>(mesh.vertices.size());
        const int kind = i % 50;
        const Vec3 c{pos(rng), pos(rng), 0.0f};
        for (int k = 0; k < 3; ++k) {
            Vec3 q{c.x + size(rng), c.y + size(rng), 0.0f};
            if (kind == 1)  // across the whole frame and beyond
                q = Vec3{far(rng), far(rng), 0.0f};
            if (kind == 2 && k == 0)  // one corner behind the camera, others near it
                q.z = 100.0f + std::fabs(depth(rng));
            if (kind == 3)
                q.z = depth(rng) + 90.0f;  // close to the eye: long lines
            mesh.vertices.push_back(SceneVertex{q, Vec2{}, false});
        }
        SceneTriangle t{base, base + 1, base + 2};
        if (kind == 4)
            t.v1 = -1;
        if (kind == 5)
            t.v2 = 1 << 30;
        mesh.triangles.push_back(t);
    }

    // The frame's edges stepped one pixel at a time over the whole window.
    Job job;
    job.mesh = &mesh;
    const int W = job.bounds.x2 - job.bounds.x1, H = job.bounds.y2 - job.bounds.y1;
    OFX::ImageEffect effect(nullptr);
    CameraProjectionProcessor<float, 1, 1> camera(effect);
    camera.cameraPosition = Vec3{0.0f, 0.0f, 100.0f};
    Matrix4 view, projection;
    buildRenderCamera(camera, W, H, view, projection);
    Mask expected(static_cast<std::size_t>(W) * H, 0);
    auto screen = [&](int v, Vec2& s) {
        Vec3 d;
        if (!projectVertex(mesh.vertices[v].position, Vec3{1, 1, 1}, Vec3{0, 0, 0}, view, projection, true, d))
            return false;
        s = Vec2{(d.x + 1.0f) * 0.5f * W, (d.y + 1.0f) * 0.5f * H};
        return std::fabs(s.x) < 1e6f && std::fabs(s.y) < 1e6f;  // this stepping walks every pixel
    };
    auto step = [&](Vec2 a, Vec2 b) {
        rt::plainLine(a, b, OfxRectI{0, 0, W, H}, [&](int64_t x, int64_t y) {
            expected[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)] = 1;
        });
    };
    int tall = 0;
    for (const SceneTriangle& t : mesh.triangles) {
        Vec2 a, b, c;
        const int n = static_cast<int>(mesh.vertices.size());
        if (t.v0 < 0 || t.v1 < 0 || t.v2 < 0 || t.v0 >= n || t.v1 >= n || t.v2 >= n)
            continue;
        const bool visible[3] = {screen(t.v0, a), screen(t.v1, b), screen(t.v2, c)};
        if (!visible[0] || !visible[1] || !visible[2])
            continue;
        tall += std::max(a.y, std::max(b.y, c.y)) - std::min(a.y, std::min(b.y, c.y)) > 150.0f;
        step(a, b);
        step(b, c);
        step(c, a);
    }
    ASSERT_GT(tall, 100);

    for (unsigned threads : {0u, 1u, 3u, 8u}) {
        job.threads = threads;
        EXPECT_TRUE(expected == (render<float, 1, 1>(job))) << threads << " threads";
    }
    // The threads share the frame's work as they come: a host that runs the eight calls one after
    // another gets the whole frame from the first, and the others wait for nothing.
    job.threads = 8;
    job.serialHost = true;
    EXPECT_TRUE(expected == (render<float, 1, 1>(job))) << "8 calls on one thread";
}

// Eight renders of two instances at once, each split into bands on the host's threads, give the
// pixels of the same renders made one at a time.
TEST(WireframeRenderThreads, ConcurrentRendersMatchSequential)
{
    Job jobs[2];
    jobs[0].camera = &abcScene().camera;
    jobs[0].mesh = &abcScene().mesh;
    jobs[1].camera = &fbxScene().camera;
    jobs[1].mesh = &fbxScene().mesh;
    jobs[1].culling = 1;
    const Mask expected[2] = {render<float, 4, 1>(jobs[0]), render<float, 4, 1>(jobs[1])};
    rt::ScopedThreadSuite suite(4);
    Mask results[8];
    std::vector<std::thread> renders;
    for (int i = 0; i < 8; ++i)
        renders.emplace_back([&, i] {
            Job job = jobs[i % 2];
            job.threads = 4;
            job.ownSuite = false;
            results[i] = render<float, 4, 1>(job);
        });
    for (std::thread& t : renders)
        t.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(results[i] == expected[i % 2]) << "render " << i;
}

// ---------------------------------------------------------------------------------------------
// Culling: front only and back only draw complementary sets of triangles, so together they draw the
// picture of all faces, and each draws something on the fixtures.
class WireframeCulling : public ::testing::TestWithParam<bool> {};

TEST_P(WireframeCulling, FrontAndBackMakeAll)
{
    const rt::ExpectedScene& scene = GetParam() ? fbxScene() : abcScene();
    Job job;
    job.camera = &scene.camera;
    job.mesh = &scene.mesh;
    job.culling = 0;
    const Mask all = render<unsigned char, 4, 255>(job);
    job.culling = 1;
    const Mask front = render<unsigned char, 4, 255>(job);
    job.culling = 2;
    const Mask back = render<unsigned char, 4, 255>(job);
    job.culling = 7;  // an unknown mode keeps everything
    const Mask other = render<unsigned char, 4, 255>(job);
    EXPECT_GT(countOf(front), 0u);
    EXPECT_GT(countOf(back), 0u);
    EXPECT_LT(countOf(front), countOf(all));
    EXPECT_LT(countOf(back), countOf(all));
    Mask both(all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        both[i] = front[i] | back[i];
    EXPECT_TRUE(both == all);
    EXPECT_TRUE(other == all);
}

INSTANTIATE_TEST_SUITE_P(Table, WireframeCulling, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "fbx" : "alembic"; });

// ---------------------------------------------------------------------------------------------
// Small meshes in front of the fallback eye at (0, 0, 100), looking down -z with a 45 degree view.
SceneMesh meshOf(std::vector<Vec3> points, std::vector<SceneTriangle> triangles)
{
    SceneMesh m;
    for (const Vec3& p : points)
        m.vertices.push_back(SceneVertex{p, Vec2{}, false});
    m.triangles = std::move(triangles);
    m.loaded = true;
    return m;
}

struct MeshCase {
    const char* name;
    SceneMesh mesh;
    SceneMesh same;  // draws the same picture
    int culling;
    bool drawsSomething;
};

std::ostream& operator<<(std::ostream& os, const MeshCase& c) { return os << c.name << ", culling " << c.culling; }

class WireframeMeshes : public ::testing::TestWithParam<MeshCase> {};

TEST_P(WireframeMeshes, SamePictureAs)
{
    const MeshCase& c = GetParam();
    Job job;
    job.culling = c.culling;
    job.mesh = &c.mesh;
    const Mask a = render<float, 4, 1>(job);
    job.mesh = &c.same;
    const Mask b = render<float, 4, 1>(job);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(countOf(a) > 0, c.drawsSomething);
}

const std::vector<Vec3> kQuad = {{-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}, {0, 0, 150}, {10, 0, 0}, {30, 0, 0}};
const std::vector<Vec3> kQuadAndEyePlane = {
    {-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}, {0, 0, 150}, {10, 0, 0}, {30, 0, 0},
    {5, 5, 100}, {5, std::numeric_limits<float>::quiet_NaN(), 0}};

INSTANTIATE_TEST_SUITE_P(
    Table, WireframeMeshes,
    ::testing::Values(
        // Corner 4 is behind the eye: its triangle draws no edge, the shared edge still comes from the other.
        MeshCase{"corner behind the camera", meshOf(kQuad, {{0, 1, 2}, {0, 2, 4}}), meshOf(kQuad, {{0, 1, 2}}), 0, true},
        // View z exactly 0 (the eye's own plane) and a position that is not a number: not visible.
        MeshCase{"corner at view z 0", meshOf(kQuadAndEyePlane, {{0, 1, 2}, {0, 2, 7}, {7, 2, 3}}),
                 meshOf(kQuad, {{0, 1, 2}}), 0, true},
        MeshCase{"corner not a number", meshOf(kQuadAndEyePlane, {{0, 1, 2}, {0, 2, 8}}), meshOf(kQuad, {{0, 1, 2}}), 0,
                 true},
        MeshCase{"index out of range or negative", meshOf(kQuad, {{0, 1, 99}, {0, 1, 2}, {-1, 2, 3}, {0, 2, 7}}),
                 meshOf(kQuad, {{0, 1, 2}}), 0, true},
        // A triangle of zero screen area: drawn with back faces, not with front faces.
        MeshCase{"degenerate, front only", meshOf(kQuad, {{0, 5, 6}}), meshOf(kQuad, {}), 1, false},
        MeshCase{"degenerate, back only", meshOf(kQuad, {{0, 5, 6}}), meshOf(kQuad, {{0, 5, 6}, {6, 5, 0}}), 2, true},
        // (0, 1, 2) is counter-clockwise on screen (y up): a front face.
        MeshCase{"ccw is front", meshOf(kQuad, {{0, 1, 2}, {0, 3, 2}}), meshOf(kQuad, {{0, 1, 2}}), 1, true},
        MeshCase{"cw is back", meshOf(kQuad, {{0, 1, 2}, {0, 3, 2}}), meshOf(kQuad, {{0, 3, 2}}), 2, true}));

TEST(WireframeMeshes, NotLoadedOrEmptyDrawsNothing)
{
    SceneMesh m = meshOf(kQuad, {{0, 1, 2}});
    m.loaded = false;
    Job job;
    job.mesh = &m;
    EXPECT_EQ(countOf(render<float, 4, 1>(job)), 0u);
}

// ---------------------------------------------------------------------------------------------
// All six variants draw the same pixels; one-channel variants draw the full value (checked by the
// line colour the render helper looks for), RGBA ones opaque green.
class WireframeVariants : public ::testing::TestWithParam<bool> {};

TEST_P(WireframeVariants, SameGeometryInAllSix)
{
    const rt::ExpectedScene& scene = GetParam() ? fbxScene() : abcScene();
    Job job;
    job.camera = &scene.camera;
    job.mesh = &scene.mesh;
    job.bounds = {-16, -8, 304, 232};
    job.window = {-10, 0, 300, 232};
    const Mask reference = render<float, 4, 1>(job);
    EXPECT_GT(countOf(reference), 100u);
    EXPECT_TRUE(reference == (render<float, 1, 1>(job)));
    EXPECT_TRUE(reference == (render<unsigned short, 4, 65535>(job)));
    EXPECT_TRUE(reference == (render<unsigned short, 1, 65535>(job)));
    EXPECT_TRUE(reference == (render<unsigned char, 4, 255>(job)));
    EXPECT_TRUE(reference == (render<unsigned char, 1, 255>(job)));
}

INSTANTIATE_TEST_SUITE_P(Table, WireframeVariants, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "fbx" : "alembic"; });

}  // namespace

// ---------------------------------------------------------------------------------------------
// A line's ends are the pixels that hold them: an end half a pixel left of or below the frame lies in
// column -1 or row -1, not in column or row 0. Triangles wholly outside the frame by half a pixel draw
// nothing on any side; the same triangles moved one pixel inwards draw along the frame's edge.
TEST(WireframeEnds, TrianglesHalfAPixelOutsideTheFrameDrawNothing)
{
    constexpr int W = 320, H = 240;
    SceneCamera cam;  // at the origin looking down -z, 45 degrees vertically
    cam.position = Vec3{0.0f, 0.0f, 0.0f};
    cam.fovDegrees = 45.0f;
    const double f = 1.0 / std::tan(22.5 * 3.14159265358979 / 180.0), z = -10.0;
    auto at = [&](double sx, double sy) {
        SceneVertex v;
        v.position = Vec3{static_cast<float>((2.0 * sx / W - 1.0) * -z * W / H / f),
                          static_cast<float>((2.0 * sy / H - 1.0) * -z / f), static_cast<float>(z)};
        return v;
    };
    struct Case {
        const char* name;
        double c[3][2];  // screen corners, pixels, y upward
        double in[2];    // one pixel towards the frame
    } cases[] = {
        {"left", {{-0.5, 40}, {-30, 80}, {-0.5, 120}}, {1, 0}},
        {"below", {{40, -0.5}, {200, -0.5}, {120, -25}}, {0, 1}},
        {"right", {{W + 0.5, 40}, {W + 0.5, 120}, {W + 30, 80}}, {-1, 0}},
        {"above", {{40, H + 0.5}, {120, H + 25}, {200, H + 0.5}}, {0, -1}},
    };
    for (const Case& c : cases)
        for (double inwards : {0.0, 1.0}) {
            // Moved one pixel inwards, the edge lies on the frame's outermost pixels.
            const double dx = c.in[0] * inwards, dy = c.in[1] * inwards;
            SceneMesh m;
            for (const auto& p : c.c)
                m.vertices.push_back(at(p[0] + dx, p[1] + dy));
            m.triangles.push_back(SceneTriangle{0, 1, 2});
            m.loaded = true;
            Job job;
            job.camera = &cam;
            job.mesh = &m;
            const std::size_t drawn = countOf(render<float, 4, 1>(job));
            if (inwards == 0.0)
                EXPECT_EQ(drawn, 0u) << c.name;
            else
                EXPECT_GT(drawn, 60u) << c.name << ", one pixel inwards";
        }
}
