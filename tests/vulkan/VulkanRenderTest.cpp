// The Vulkan renders on the machine's device (lavapipe in the test environment) against the CPU pass
// of the same frame, the pass-through, and the frames the device must refuse.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>

#include "VulkanTestSupport.h"

namespace {

using vkt::Comparison;
using vkt::compareCovered;
using vkt::Frame;
using vkt::isColour;
using vkt::near;
using vkt::Scene;

constexpr int kW = 320;
constexpr int kH = 180;

// Tolerances, each for a difference between the passes that is meant to be there:
// - The unwrap samples the camera image bilinearly at texel centres, the CPU pass bicubically; the
//   rewrap reads the texture where the CPU pass does, bilinearly. On the smooth test pictures either
//   differs by at most this much a channel.
constexpr float kFilterDifference = 0.02f;
// - Silhouettes: a pixel on the border between two surfaces may show either (the passes round their
//   weights differently); its colour must then match the CPU pass at a pixel within this reach.
constexpr int kNeighbourReach = 1;
// - Coverage edges: both unwraps decide at pixel centres with no tolerance, but from different
//   denominators (UV units against pixels); both rewraps decide at pixel centres with weights down to
//   -0.005. Pixels on an edge may fall either way: a pixel covered by one pass only lies within
//   kEdgeReach of a pixel both cover.
constexpr int kEdgeReach = 1;
// - Wireframe lines are stepped from the same end points, but the device works in image rows from the
//   top (a coordinate that is exactly integral truncates the other way) and clips lines with a far
//   end to the frame first: every line pixel of either pass lies within kEdgeReach of a line pixel of
//   the other.

class VulkanScenes : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        vkt::expectValidationLayerWhenAsked();
        ASSERT_TRUE(InitializeVulkan()) << "no Vulkan device: the tests select lavapipe through the loader";
    }
    Scene scene() const
    {
        const std::string name = GetParam();
        return name == "bench_dense" ? vkt::denseScene() : vkt::expectedScene(name);
    }
};

TEST_P(VulkanScenes, WireframeAgainstCpuPass)
{
    const Scene s = scene();
    ASSERT_TRUE(s.mesh.loaded);
    Frame source = vkt::gradient(kW, kH);
    const Frame cpu = vkt::cpuRender(s, 0, source, nullptr, kW, kH);
    const vkt::Handover h = vkt::handover(s, kW, kH);
    Frame gpu(kW, kH, -1.0f);
    ASSERT_TRUE(RunVulkanWireframe(kW, kH, h.view.m, h.projection.m, 1, 1, 1, 0, 0, 0, h.vertices.data(),
                                   static_cast<int>(h.vertices.size()), h.triangles.data(),
                                   static_cast<int>(h.triangles.size() / 3), source.px.data(), gpu.px.data(), 0));
    std::vector<char> cpuLine(static_cast<std::size_t>(kW) * kH), gpuLine(cpuLine.size());
    int lines = 0, notSource = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kW + x;
            cpuLine[i] = isColour(cpu.at(x, y), 0, 1, 0, 1);  // the CPU pass draws green
            gpuLine[i] = isColour(gpu.at(x, y), 1, 1, 1, 1);  // the device draws white
            lines += gpuLine[i];
            if (!gpuLine[i] && std::memcmp(gpu.at(x, y), source.at(x, y), 16) != 0)
                ++notSource;
        }
    EXPECT_GT(lines, 100);
    EXPECT_EQ(notSource, 0) << "pixels no line touches keep the source exactly";
    int strayGpu = 0, strayCpu = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kW + x;
            strayGpu += gpuLine[i] && !near(cpuLine, kW, kH, x, y, kEdgeReach);
            strayCpu += cpuLine[i] && !near(gpuLine, kW, kH, x, y, kEdgeReach);
        }
    EXPECT_EQ(strayGpu, 0) << GetParam();
    EXPECT_EQ(strayCpu, 0) << GetParam();
}

TEST_P(VulkanScenes, UnwrapAgainstCpuPass)
{
    // The whole mesh, the ground quad's UV square under the cube's layout included (the later triangle
    // wins in both passes), and a source that runs to its edges: points outside the camera image
    // leave their pixels empty in both.
    const Scene s = scene();
    Frame source = vkt::gradient(kW, kH);
    const Frame cpu = vkt::cpuRender(s, 1, source, nullptr, kW, kH);
    const vkt::Handover h = vkt::handover(s, kW, kH);
    Frame gpu(kW, kH, -1.0f);
    ASSERT_TRUE(RunVulkanUVUnwrap(kW, kH, kW, kH, h.view.m, h.projection.m, 1, 1, 1, 0, 0, 0, h.vertices.data(),
                                  static_cast<int>(h.vertices.size()), h.triangles.data(),
                                  static_cast<int>(h.triangles.size() / 3), source.px.data(), gpu.px.data(),
                                  s.camera.isQuillonCamera, 0));
    // Pixels whose filter reached the border (alpha below 1 in either pass) differ by the filters'
    // widths (4 x 4 against 2 x 2 taps).
    const Comparison c = compareCovered(
        cpu, gpu, kFilterDifference, kEdgeReach,
        [&](int x, int y) {
            return std::fabs(cpu.at(x, y)[3] - 1.0f) > 1e-4f || std::fabs(gpu.at(x, y)[3] - 1.0f) > 1e-4f;
        },
        kEdgeReach, kNeighbourReach);
    SCOPED_TRACE(::testing::Message() << GetParam() << ": " << c);
    EXPECT_GT(c.coveredBoth, kW * kH / 50);
    EXPECT_EQ(c.strayCpu, 0);
    EXPECT_EQ(c.strayGpu, 0);
    EXPECT_EQ(c.overTolerance, 0);
}

TEST_P(VulkanScenes, RewrapAgainstCpuPass)
{
    const Scene s = scene();
    Frame source = vkt::gradient(kW, kH);
    Frame texture = vkt::gradient(256, 192);
    const Frame cpu = vkt::cpuRender(s, 2, source, &texture, kW, kH);
    const vkt::Handover h = vkt::handover(s, kW, kH);
    Frame gpu(kW, kH, -1.0f);
    ASSERT_TRUE(RunVulkanUVRewrap(kW, kH, texture.w, texture.h, h.view.m, h.projection.m, 1, 1, 1, 0, 0, 0,
                                  h.vertices.data(), static_cast<int>(h.vertices.size()), h.triangles.data(),
                                  static_cast<int>(h.triangles.size() / 3), texture.px.data(), gpu.px.data(), 0,
                                  s.camera.isQuillonCamera));
    const Comparison c =
        compareCovered(cpu, gpu, kFilterDifference, kEdgeReach, [](int, int) { return false; }, kEdgeReach,
                       kNeighbourReach);
    SCOPED_TRACE(::testing::Message() << GetParam() << ": " << c);
    EXPECT_GT(c.coveredBoth, kW * kH / 20);
    EXPECT_EQ(c.strayCpu, 0);
    EXPECT_EQ(c.strayGpu, 0);
    EXPECT_EQ(c.overTolerance, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VulkanScenes, ::testing::Values("abc_scene_full", "fbx_scene_full", "bench_dense"));

}  // namespace
