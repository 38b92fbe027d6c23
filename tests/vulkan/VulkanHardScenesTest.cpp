// Shots built like real ones, handed to the device through the hand-off of the CPU pass and set
// against the CPU picture of the same frame: a ground running from behind the camera to the horizon,
// a wall a hand's width in front of the lens, film offsets, a Quillon camera, a UV texture with
// transparent areas, a mesh without UVs beside one with. Every one of them is an ordinary frame: the
// device renders it (it is not handed back) and gives the CPU pass's picture within the sampling
// differences named below. Pixel for pixel, coverage is the CPU's in both UV modes (one rule on every
// path), and in the rewrap the values too (the same bilinear read): the comparison's direct counts are 0
// there. The unwrap reads bilinearly at texel centres where the CPU pass reads bicubically, so its values
// keep the filter tolerance.
#include <cmath>
#include <string>
#include <vector>

#include "VulkanTestSupport.h"

namespace {

using vkt::Frame;

constexpr int kW = 320;
constexpr int kH = 180;

// The sampling differences the shared comparison allows (GpuCpuCompare.h): a shift of up to two pixels
// (texel centres, edges decided from different denominators, lines clipped to the frame before stepping) and
// a filter tolerance of 0.03 (bilinear against bicubic reads, rounding) beyond the CPU neighbourhood's range.
constexpr gpucmp::SamplingTolerance kSampling{2, 0.03f};
// The device draws its lines in its own colour.
const std::vector<float> kDeviceLine{1.0f, 1.0f, 1.0f, 1.0f};

// A camera at `eye` looking down -z (no rotation).
SceneCamera cameraAt(float x, float y, float z)
{
    SceneCamera c;
    c.worldMatrix.m[12] = x;
    c.worldMatrix.m[13] = y;
    c.worldMatrix.m[14] = z;
    c.position = Vec3{x, y, z};
    return c;
}

// A grid of nx x nz quads from corner p, along the axes ax and az, with UVs over [u0, u1] x [v0, v1].
void addGrid(SceneMesh& m, Vec3 p, Vec3 ax, Vec3 az, int nx, int nz, float u0, float v0, float u1, float v1,
             bool hasUV = true)
{
    const int base = static_cast<int>(m.vertices.size());
    for (int j = 0; j <= nz; ++j)
        for (int i = 0; i <= nx; ++i) {
            const float fx = float(i) / nx, fz = float(j) / nz;
            SceneVertex v;
            v.position = Vec3{p.x + ax.x * fx + az.x * fz, p.y + ax.y * fx + az.y * fz, p.z + ax.z * fx + az.z * fz};
            v.uv = hasUV ? Vec2{u0 + (u1 - u0) * fx, v0 + (v1 - v0) * fz} : Vec2{0.0f, 0.0f};
            v.hasUV = hasUV;
            m.vertices.push_back(v);
        }
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            const int a = base + j * (nx + 1) + i, b = a + 1, c = a + nx + 2, d = a + nx + 1;
            m.triangles.push_back(SceneTriangle{a, b, c});
            m.triangles.push_back(SceneTriangle{a, c, d});
        }
    m.loaded = true;
}

struct Shot {
    const char* name;
    SceneCamera camera;
    SceneMesh mesh;
};

// Ground at the camera's feet (1.5 below the eye), from 4 behind the camera to 80 in front, 60 wide.
Shot ground(const char* name = "ground from behind the camera to the horizon")
{
    Shot s{name, cameraAt(0.0f, 1.5f, 0.0f), {}};
    addGrid(s.mesh, Vec3{-30.0f, 0.0f, 4.0f}, Vec3{60.0f, 0.0f, 0.0f}, Vec3{0.0f, 0.0f, -84.0f}, 10, 14, 0.0f, 0.0f,
            1.0f, 1.0f);
    return s;
}

// A wall 0.12 in front of the lens, much wider than the view (screen edges of some 10 000 pixels),
// with a hole of no geometry on its right through which a far wall shows.
Shot nearWall()
{
    Shot s{"wall a hand's width in front of the lens", cameraAt(0.0f, 0.0f, 0.0f), {}};
    addGrid(s.mesh, Vec3{-3.0f, -2.0f, -0.12f}, Vec3{3.0f, 0.0f, 0.0f}, Vec3{0.0f, 4.0f, 0.0f}, 1, 1, 0.0f, 0.0f,
            0.5f, 1.0f);
    addGrid(s.mesh, Vec3{-20.0f, -12.0f, -12.0f}, Vec3{40.0f, 0.0f, 0.0f}, Vec3{0.0f, 24.0f, 0.0f}, 4, 3, 0.5f,
            0.0f, 1.0f, 1.0f);
    return s;
}

Shot filmOffsets()
{
    Shot s = ground("ground through film offsets");
    s.name = "ground through film offsets";
    s.camera.filmOffsetX = 6.0f;
    s.camera.filmOffsetY = -4.0f;
    addGrid(s.mesh, Vec3{-4.0f, 0.0f, -10.0f}, Vec3{8.0f, 0.0f, 0.0f}, Vec3{0.0f, 5.0f, 0.0f}, 2, 2, 0.2f, 0.2f,
            0.4f, 0.4f);
    return s;
}

Shot quillon()
{
    Shot s = ground("ground through a Quillon camera");
    s.camera.isQuillonCamera = true;
    return s;
}

// Two quads side by side: the left one exported without UVs, the right one with.
Shot halfWithoutUVs()
{
    Shot s{"a mesh without UVs beside one with", cameraAt(0.0f, 0.0f, 0.0f), {}};
    addGrid(s.mesh, Vec3{-2.5f, -1.0f, -4.0f}, Vec3{2.4f, 0.0f, 0.0f}, Vec3{0.0f, 2.0f, 0.0f}, 2, 2, 0.0f, 0.0f,
            1.0f, 1.0f, false);
    addGrid(s.mesh, Vec3{0.1f, -1.0f, -4.0f}, Vec3{2.4f, 0.0f, 0.0f}, Vec3{0.0f, 2.0f, 0.0f}, 2, 2, 0.0f, 0.0f, 1.0f,
            1.0f);
    return s;
}

// A paint patch: smooth colour, and alpha that falls smoothly to zero (colour with it) over a band
// across the middle and around a round hole.
Frame paintPatch(int w, int h)
{
    Frame f = vkt::gradient(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float fx = float(x) / w, fy = float(y) / h;
            const float band = std::fabs(fy - 0.5f) / 0.2f;
            const float hole = std::hypot(fx - 0.25f, fy - 0.75f) / 0.15f;
            const float a = std::min(1.0f, std::max(0.0f, std::min(band, hole) - 0.5f));
            float* p = f.at(x, y);
            p[0] *= a, p[1] *= a, p[2] *= a, p[3] = a;
        }
    return f;
}

// One frame of a shot on the CPU, or handed to the device (which says whether it rendered it).
Frame renderShot(const Shot& s, int mode, Frame& source, Frame* texture, bool* onDevice = nullptr)
{
    return vkt::processorRender(s.camera, s.mesh, mode, source, texture, kW, kH, onDevice);
}

class VulkanScenesBuilt : public ::testing::Test {
protected:
    void SetUp() override
    {
        vkt::expectValidationLayerWhenAsked();
        ASSERT_TRUE(InitializeVulkan()) << "no Vulkan device: the tests select lavapipe through the loader";
    }
};

std::vector<Shot> shots() { return {ground(), nearWall(), filmOffsets(), quillon(), halfWithoutUVs()}; }

TEST_F(VulkanScenesBuilt, WireframeOnTheDeviceAsOnTheCpu)
{
    for (const Shot& s : shots()) {
        Frame source = vkt::gradient(kW, kH);
        const Frame cpu = renderShot(s, 0, source, nullptr);
        bool onDevice = false;
        const Frame gpu = renderShot(s, 0, source, nullptr, &onDevice);
        const gpucmp::PictureComparison c =
            gpucmp::compareLines(vkt::view(cpu), vkt::view(gpu), vkt::view(source), kSampling, kDeviceLine);
        SCOPED_TRACE(s.name);
        EXPECT_TRUE(onDevice) << "handed back";
        EXPECT_GT(c.cpuMarked, 50);
        EXPECT_TRUE(c.same) << c.report;
    }
}

TEST_F(VulkanScenesBuilt, UnwrapOnTheDeviceAsOnTheCpu)
{
    for (const Shot& s : shots()) {
        Frame source = vkt::gradient(kW, kH);
        const Frame cpu = renderShot(s, 1, source, nullptr);
        bool onDevice = false;
        const Frame gpu = renderShot(s, 1, source, nullptr, &onDevice);
        const gpucmp::PictureComparison c = gpucmp::compareCoverage(vkt::view(cpu), vkt::view(gpu), kSampling);
        SCOPED_TRACE(s.name);
        EXPECT_TRUE(onDevice) << "handed back";
        EXPECT_GT(c.bothMarked, kW * kH / 20);
        EXPECT_TRUE(c.same) << c.report;
        EXPECT_EQ(c.coverageDiffers, 0) << c.differences;
    }
}

TEST_F(VulkanScenesBuilt, RewrapOnTheDeviceAsOnTheCpu)
{
    Frame plain = vkt::gradient(256, 192);
    Frame patch = paintPatch(256, 192);
    for (const Shot& s : shots())
        for (Frame* texture : {&plain, &patch}) {
            Frame source = vkt::gradient(kW, kH);
            const Frame cpu = renderShot(s, 2, source, texture);
            bool onDevice = false;
            const Frame gpu = renderShot(s, 2, source, texture, &onDevice);
            const gpucmp::PictureComparison c =
                gpucmp::compareCoverage(vkt::view(cpu), vkt::view(gpu), kSampling);
            SCOPED_TRACE(std::string(s.name) + (texture == &patch ? ", paint patch" : ", opaque texture"));
            EXPECT_TRUE(onDevice) << "handed back";
            EXPECT_GT(c.bothMarked, kW * kH / 20);
            EXPECT_TRUE(c.same) << c.report;
            EXPECT_EQ(c.coverageDiffers, 0) << c.differences;
            EXPECT_EQ(c.valueDiffers, 0) << c.differences;
        }
}

// What the device truly lacks is handed back, and the bands render it on the CPU: a mesh with no UV
// at all (the CPU pass shows its warning box in the unwrap).
TEST_F(VulkanScenesBuilt, MeshWithoutAnyUVIsHandedBack)
{
    Shot s{"no UVs", cameraAt(0.0f, 0.0f, 0.0f), {}};
    addGrid(s.mesh, Vec3{-1.0f, -1.0f, -4.0f}, Vec3{2.0f, 0.0f, 0.0f}, Vec3{0.0f, 2.0f, 0.0f}, 2, 2, 0.0f, 0.0f, 1.0f,
            1.0f, false);
    Frame source = vkt::gradient(kW, kH), texture = vkt::gradient(64, 64);
    for (int mode : {1, 2}) {
        bool onDevice = true;
        renderShot(s, mode, source, mode == 2 ? &texture : nullptr, &onDevice);
        EXPECT_FALSE(onDevice) << "uvMode " << mode;
    }
}

}  // namespace
