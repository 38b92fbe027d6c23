// The device renders on small scenes made for one property each: nearest surface whatever the order
// (rewrap), the later triangle where UV islands overlap (unwrap), no holes on a dense mesh (more
// triangles than one dispatch dimension holds), the pass-through, frames larger than one storage
// binding, the frames and meshes the device must refuse, and slot reuse.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "VulkanTestSupport.h"

namespace {

using vkt::Frame;

// A camera at the origin looking down -z: identity view, a plain perspective.
struct Camera {
    float view[16];
    float proj[16];
    Camera(float aspect, float f = 1.0f)
    {
        std::memset(view, 0, sizeof view);
        std::memset(proj, 0, sizeof proj);
        view[0] = view[5] = view[10] = view[15] = 1.0f;
        const float n = 0.1f, fa = 10000.0f;
        proj[0] = f / aspect;
        proj[5] = f;
        proj[10] = -(fa + n) / (fa - n);
        proj[11] = -1.0f;
        proj[14] = -2.0f * fa * n / (fa - n);
    }
};

struct Mesh {
    std::vector<VulkanVertex> v;
    std::vector<int> t;
    int triangles() const { return static_cast<int>(t.size() / 3); }
    int vertices() const { return static_cast<int>(v.size()); }
    // A quad in the plane z from (x0, y0) to (x1, y1), its UVs from (u0, v0) to (u1, v1).
    void quad(float x0, float y0, float x1, float y1, float z, float u0, float v0, float u1, float v1)
    {
        const int b = vertices();
        auto rec = [&](float x, float y, float u, float vv) {
            v.push_back(VulkanVertex{x, y, z, u, vv, 0, 0, 0, 0});
        };
        rec(x0, y0, u0, v0);
        rec(x1, y0, u1, v0);
        rec(x1, y1, u1, v1);
        rec(x0, y1, u0, v1);
        t.insert(t.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    // A grid of nx x ny quads over the same rectangle and UV square.
    void grid(int nx, int ny, float x0, float y0, float x1, float y1, float z)
    {
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const float fx0 = float(i) / nx, fx1 = float(i + 1) / nx, fy0 = float(j) / ny, fy1 = float(j + 1) / ny;
                quad(x0 + (x1 - x0) * fx0, y0 + (y1 - y0) * fy0, x0 + (x1 - x0) * fx1, y0 + (y1 - y0) * fy1, z, fx0,
                     fy0, fx1, fy1);
            }
    }
};

Frame halves(int w, int h, const float left[4], const float right[4])
{
    Frame f(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::memcpy(f.at(x, y), x < w / 2 ? left : right, 16);
    return f;
}

const float kRed[4] = {1, 0, 0, 1};
const float kBlue[4] = {0, 0, 1, 1};

class VulkanDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        vkt::expectValidationLayerWhenAsked();
        ASSERT_TRUE(InitializeVulkan()) << "no Vulkan device: the tests select lavapipe through the loader";
    }
};

bool rewrap(const Mesh& m, const Camera& c, Frame& tex, Frame& out, bool quillon = false)
{
    return RunVulkanUVRewrap(out.w, out.h, tex.w, tex.h, c.view, c.proj, 1, 1, 1, 0, 0, 0, m.v.data(), m.vertices(),
                             m.t.data(), m.triangles(), tex.px.data(), out.px.data(), 0, quillon);
}

bool unwrap(const Mesh& m, const Camera& c, Frame& src, Frame& out, bool quillon = false)
{
    return RunVulkanUVUnwrap(out.w, out.h, src.w, src.h, c.view, c.proj, 1, 1, 1, 0, 0, 0, m.v.data(), m.vertices(),
                             m.t.data(), m.triangles(), src.px.data(), out.px.data(), quillon, 0);
}

bool wireframe(const Mesh& m, const Camera& c, Frame& src, Frame& out)
{
    return RunVulkanWireframe(out.w, out.h, c.view, c.proj, 1, 1, 1, 0, 0, 0, m.v.data(), m.vertices(), m.t.data(),
                              m.triangles(), src.px.data(), out.px.data(), 0);
}

TEST_F(VulkanDevice, PassthroughCopiesExactly)
{
    Frame src(33, 7);
    for (std::size_t i = 0; i < src.px.size(); ++i)
        src.px[i] = static_cast<float>(i) * 0.37f - 11.0f;
    src.px[5] = NAN;
    src.px[9] = -0.0f;
    Frame dst(33, 7, 9.0f);
    ASSERT_TRUE(RunVulkanPassthrough(33, 7, src.px.data(), dst.px.data()));
    EXPECT_EQ(std::memcmp(src.px.data(), dst.px.data(), src.px.size() * 4), 0);
}

// Rewrap: the near quad at distance 2 takes the left (red) half of the texture, the far one at 3 the
// right (blue) half; both cover the middle: the middle shows the near quad, whichever comes first.
TEST_F(VulkanDevice, NearestSurfaceWinsWhateverTheOrder)
{
    const int W = 64, H = 48;
    const Camera cam(float(W) / H);
    for (bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst ? "near quad first" : "far quad first");
        Mesh m;
        auto nearQuad = [&] { m.quad(-0.6f, -0.6f, 0.6f, 0.6f, -2.0f, 0.05f, 0.1f, 0.2f, 0.9f); };
        auto farQuad = [&] { m.quad(-1.5f, -1.5f, 1.5f, 1.5f, -3.0f, 0.8f, 0.1f, 0.95f, 0.9f); };
        if (nearFirst) {
            nearQuad();
            farQuad();
        } else {
            farQuad();
            nearQuad();
        }
        Frame tex = halves(32, 32, kRed, kBlue);
        Frame out(W, H, -1.0f);
        ASSERT_TRUE(rewrap(m, cam, tex, out));
        EXPECT_EQ(std::memcmp(out.at(W / 2, H / 2), kRed, 16), 0) << "middle shows the near quad";
        EXPECT_EQ(std::memcmp(out.at(21, H / 2), kBlue, 16), 0) << "far quad where the near one is not";
    }
}

// Unwrap: two quads share one UV square, one on the camera's left (red) half, the other on its right
// (blue). As in the CPU pass the later one in the list fills the layout, near or far, whatever order
// the device runs them in.
TEST_F(VulkanDevice, UnwrapOverlapsKeepTheLaterTriangle)
{
    const int W = 64, H = 48;
    const Camera cam(float(W) / H);
    for (bool nearLast : {true, false}) {
        SCOPED_TRACE(nearLast ? "near (red) quad last" : "far (blue) quad last");
        Mesh u;
        auto left = [&] { u.quad(-1.2f, -0.6f, -0.2f, 0.6f, -3.0f, 0.0f, 0.0f, 1.0f, 1.0f); };
        auto right = [&] { u.quad(1.0f, -1.0f, 3.0f, 1.0f, -5.0f, 0.0f, 0.0f, 1.0f, 1.0f); };
        if (nearLast) {
            right();
            left();
        } else {
            left();
            right();
        }
        Frame src = halves(W, H, kRed, kBlue);
        Frame layout(W, H, -1.0f);
        ASSERT_TRUE(unwrap(u, cam, src, layout));
        const float* p = layout.at(W / 2, H / 2);
        if (nearLast)
            EXPECT_TRUE(p[0] > 0.99f && p[2] < 0.01f) << "red: " << p[0] << " " << p[2];
        else
            EXPECT_TRUE(p[2] > 0.99f && p[0] < 0.01f) << "blue: " << p[0] << " " << p[2];
    }
}

// More triangles than one dispatch dimension allows (65 535 groups), all meeting edge to edge: the
// two passes agree on every key, so no pixel inside the mesh is left empty.
TEST_F(VulkanDevice, DenseMeshLeavesNoHoles)
{
    const int W = 160, H = 120;
    const Camera cam(float(W) / H);
    Mesh r;
    r.grid(200, 170, -1.0f, -0.8f, 1.0f, 0.8f, -2.0f);  // 68 000 triangles
    ASSERT_GT(r.triangles(), 65535);
    Frame tex = vkt::gradient(64, 64);
    Frame out(W, H, -1.0f);
    ASSERT_TRUE(rewrap(r, cam, tex, out));
    // The grid spans device x in [-0.375, 0.375] and y in [-0.4, 0.4]: pixels 50..110 and 36..84.
    int holes = 0;
    for (int y = 38; y < 82; ++y)
        for (int x = 52; x < 108; ++x)
            holes += !(out.at(x, y)[3] > 0.99f);
    EXPECT_EQ(holes, 0) << "rewrap";
    EXPECT_EQ(out.at(5, 5)[3], 0.0f) << "outside the mesh stays empty";

    Mesh u;
    u.grid(200, 170, -1.0f, -0.8f, 1.0f, 0.8f, -2.0f);
    Frame src = vkt::gradient(W, H);
    Frame layout(W, H, -1.0f);
    ASSERT_TRUE(unwrap(u, cam, src, layout));
    holes = 0;
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x)
            holes += !(layout.at(x, y)[3] > 0.99f);
    EXPECT_EQ(holes, 0) << "unwrap";

    // The wireframe runs 256 triangles a group; still one triangle more than a dimension of groups.
    Mesh w;
    w.grid(200, 170, -1.0f, -0.8f, 1.0f, 0.8f, -2.0f);
    Frame black(W, H, 0.0f);
    Frame lines(W, H, -1.0f);
    ASSERT_TRUE(wireframe(w, cam, black, lines));
    EXPECT_EQ(std::memcmp(lines.at(W / 2, H / 2), (const float[4]){1, 1, 1, 1}, 16), 0);
}

// An image side beyond the device's largest: false, so the CPU renders it; nothing is written.
TEST_F(VulkanDevice, RefusesWhatTheDeviceCannotHold)
{
    const Camera cam(16.0f / 9.0f);
    Mesh m;
    m.quad(-1, -1, 1, 1, -3, 0, 0, 1, 1);
    struct Case {
        int w, h;
    } cases[] = {{20000, 1}, {1, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
        Frame src(c.w, c.h, 0.5f);
        Frame dst(c.w, c.h, 0.25f);
        EXPECT_FALSE(wireframe(m, cam, src, dst));
        EXPECT_FALSE(unwrap(m, cam, src, dst));
        EXPECT_FALSE(rewrap(m, cam, src, dst));
        EXPECT_EQ(dst.px.front(), 0.25f);
        EXPECT_EQ(dst.px.back(), 0.25f);
    }
    // And the device still renders what fits afterwards.
    Frame src = vkt::gradient(32, 32), dst(32, 32);
    EXPECT_TRUE(wireframe(m, cam, src, dst));
}

// 4096 x 2160 float RGBA frames (135 MiB, more than lavapipe's 128 MiB storage binding range) render
// in every mode: only the buffers bound as storage are held to that range, not the staging buffers
// the frames travel through. (The validation run checks that the device agrees.)
TEST_F(VulkanDevice, RendersFramesLargerThanOneStorageBinding)
{
    const int W = 4096, H = 2160;
    const Camera cam(float(W) / H);
    Mesh m, r;
    m.quad(-1, -1, 1, 1, -3, 0, 0, 1, 1);
    r.quad(-1, -1, 1, 1, -3, 0, 0, 1, 1);
    Frame src(W, H, 0.5f);
    Frame dst(W, H, 0.25f);
    EXPECT_TRUE(wireframe(m, cam, src, dst));
    EXPECT_EQ(dst.at(0, 0)[0], 0.5f) << "the source where no line is";
    EXPECT_TRUE(unwrap(m, cam, src, dst));
    EXPECT_EQ(dst.at(W / 2, H / 2)[0], 0.5f) << "the camera image in the layout";
    EXPECT_EQ(dst.at(W - 1, H - 1)[0], 0.5f) << "the last pixel of a box as large as the frame";
    EXPECT_TRUE(rewrap(r, cam, src, dst));
    EXPECT_EQ(dst.at(W / 2, H / 2)[0], 0.5f) << "the texture on the quad";
    EXPECT_EQ(dst.at(0, 0)[3], 0.0f) << "nothing outside it";
}

// A command buffer that does not begin or end is never submitted, and a fence wait that fails
// leaves nothing behind (the validation run fails on a fence or command buffer still alive when the
// device goes): each render reports failure, leaves the destination as it was, and the next render
// works (after a failed wait, on a renderer set up afresh).
TEST_F(VulkanDevice, FailedCommandStepsAreNotReportedAsRendered)
{
    const int W = 40, H = 30;
    const Camera cam(float(W) / H);
    Mesh m, r;
    m.quad(-1, -1, 1, 1, -3, 0, 0, 1, 1);
    r.quad(-1, -1, 1, 1, -3, 0, 0, 1, 1);
    Frame src = vkt::gradient(W, H);
    const struct Case {
        VulkanFault fault;
        const char* name;
    } cases[] = {{VulkanFault::BeginCommands, "vkBeginCommandBuffer fails"},
                 {VulkanFault::EndCommands, "vkEndCommandBuffer fails"},
                 {VulkanFault::FenceWait, "the fence wait fails"}};
    for (const Case& c : cases)
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(::testing::Message() << c.name << ", uvMode " << mode);
            Frame dst(W, H, 0.25f);
            auto run = [&] {
                return mode == 0 ? wireframe(m, cam, src, dst) : mode == 1 ? unwrap(m, cam, src, dst)
                                                                           : rewrap(r, cam, src, dst);
            };
            InjectVulkanFaultForTesting(c.fault);
            EXPECT_FALSE(run());
            InjectVulkanFaultForTesting(VulkanFault::None);
            EXPECT_TRUE(std::all_of(dst.px.begin(), dst.px.end(), [](float v) { return v == 0.25f; }));
            EXPECT_TRUE(run()) << "the next render";
            EXPECT_NE(dst.at(W / 2, H / 2)[0], 0.25f);
        }
}

TEST_F(VulkanDevice, NothingToDrawOrBadIndices)
{
    const Camera cam(1.0f);
    Frame src = vkt::gradient(16, 16), dst(16, 16, 0.25f);
    Mesh m;
    m.quad(-1, -1, 1, 1, -3, 0, 0, 1, 1);
    // No triangles: false at once.
    EXPECT_FALSE(RunVulkanWireframe(16, 16, cam.view, cam.proj, 1, 1, 1, 0, 0, 0, m.v.data(), m.vertices(),
                                    m.t.data(), 0, src.px.data(), dst.px.data(), 0));
    EXPECT_EQ(dst.px[0], 0.25f);
    // Indices at or past the vertex count, or negative, are skipped by the programs.
    Mesh bad = m;
    bad.t = {0, 1, 4, 0, 2, -1};
    ASSERT_TRUE(wireframe(bad, cam, src, dst));
    EXPECT_EQ(std::memcmp(dst.px.data(), src.px.data(), src.px.size() * 4), 0);
    Frame layout(16, 16, -1.0f);
    ASSERT_TRUE(unwrap(bad, cam, src, layout));
    for (float v : layout.px)
        ASSERT_EQ(v, 0.0f);
}

// A slot kept between renders: pixels the second render does not cover are empty again, and
// alternating sizes gives the same pictures as the first time.
TEST_F(VulkanDevice, ReusedSlotsStartClean)
{
    const int W = 48, H = 40;
    const Camera cam(float(W) / H);
    Mesh big, small;
    big.quad(-1.5f, -1.5f, 1.5f, 1.5f, -2, 0, 0, 1, 1);
    small.quad(-0.2f, -0.2f, 0.2f, 0.2f, -2, 0.4f, 0.4f, 0.6f, 0.6f);
    Frame src = vkt::gradient(W, H);
    Frame first(W, H), second(W, H), bigger(W * 2, H * 2), again(W, H);
    ASSERT_TRUE(unwrap(big, cam, src, first));
    ASSERT_TRUE(unwrap(small, cam, src, second));
    EXPECT_EQ(second.at(1, 1)[3], 0.0f);
    EXPECT_NE(first.at(1, 1)[3], 0.0f);
    ASSERT_TRUE(unwrap(big, cam, src, bigger));
    ASSERT_TRUE(unwrap(big, cam, src, again));
    EXPECT_EQ(std::memcmp(first.px.data(), again.px.data(), first.px.size() * 4), 0);
}

// Rows: the wireframe returns the source in its own row order, and a line drawn near the top of the
// view lands in the top host rows (the last ones).
TEST_F(VulkanDevice, RowOrderFollowsTheHost)
{
    const int W = 40, H = 30;
    const Camera cam(float(W) / H);
    Frame src(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float* p = src.at(x, y);
            p[0] = float(y) / H, p[1] = float(x) / W, p[2] = 0.5f, p[3] = 1.0f;
        }
    Mesh m;
    // A small triangle near the top of the view (device y around 0.8).
    m.v = {{-0.1f, 0.5f, -1, 0, 0, 0, 0, 0, 0}, {0.1f, 0.5f, -1, 0, 0, 0, 0, 0, 0}, {0.0f, 0.6f, -1, 0, 0, 0, 0, 0, 0}};
    m.t = {0, 1, 2};
    Frame out(W, H);
    ASSERT_TRUE(wireframe(m, cam, src, out));
    int topLines = 0, otherChanges = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool white = std::memcmp(out.at(x, y), (const float[4]){1, 1, 1, 1}, 16) == 0;
            if (white && y > H / 2)
                ++topLines;
            else if (std::memcmp(out.at(x, y), src.at(x, y), 16) != 0)
                ++otherChanges;
        }
    EXPECT_GT(topLines, 3);
    EXPECT_EQ(otherChanges, 0);
}

}  // namespace
