// The CUDA unwrap through its entry function on the stand-in runtime that runs the kernel bodies on the CPU
// (CudaCpuRuntime.h): a tall triangle's rows are shared out over the grid's height, and the picture is bit
// for bit the one a grid one block high draws.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CudaCpuRuntime.h"

namespace {

using gpukernels_cpu::float4;

// The grid heights of the unwrap's two launches; when oneHigh, the stand-in runs them one block high.
struct Recorded {
    bool oneHigh = false;
    std::vector<unsigned> orderHeights, colourHeights;
};
Recorded* g_recorded = nullptr;

int recordingLaunch(CudaKernelId kernel, const CudaLaunchShape& shape, void** args, void* stream)
{
    CudaLaunchShape s = shape;
    if (kernel == CudaKernelId::UVUnwrapOrderPass || kernel == CudaKernelId::UVUnwrap) {
        if (g_recorded->oneHigh)
            s.gridY = 1;
        (kernel == CudaKernelId::UVUnwrap ? g_recorded->colourHeights : g_recorded->orderHeights).push_back(s.gridY);
    }
    return cudacpu::launch(kernel, s, args, stream);
}

const CudaRuntime kRecording{cudacpu::allocate, cudacpu::release,     cudacpu::copyToDevice, cudacpu::fillBytes,
                             recordingLaunch,    cudacpu::synchronize, cudacpu::readLastError};

struct Scene {
    const char* name;
    int W, H;
    // Positions in [-1, 1] project to the source point ((x + 1) / 2, (1 - y) / 2) (identity camera, z = -1).
    std::vector<CudaVertex> vertices;
    std::vector<int> triangles;
};

CudaVertex corner(float x, float y, float u, float v) { return CudaVertex{x, y, -1.0f, 0, u, v, 0, 0}; }

// W x H pixels of the unwrap drawn with the recording runtime; empty when the render failed.
std::vector<float4> unwrap(const Scene& s, Recorded& r)
{
    constexpr int SW = 37, SH = 23;
    std::vector<float4> src(SW * SH);
    for (int y = 0; y < SH; ++y)
        for (int x = 0; x < SW; ++x)
            src[y * SW + x] =
                float4{0.03f * x, 0.9f - 0.037f * y, 0.5f + 0.2f * ((x * 7 + y * 3) % 5), 1.0f - 0.01f * x};
    std::vector<float4> dst(static_cast<std::size_t>(s.W) * s.H, float4{-1, -1, -1, -1});
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    g_recorded = &r;
    SetCudaRuntimeForTesting(&kRecording);
    const bool ok = RunCudaUVUnwrap(nullptr, s.W, s.H, SW, SH, identity, identity, 1, 1, 1, 0, 0, 0, s.vertices.data(),
                                    static_cast<int>(s.vertices.size()), s.triangles.data(),
                                    static_cast<int>(s.triangles.size() / 3), src.data(), dst.data(), false, 0);
    SetCudaRuntimeForTesting(nullptr);
    g_recorded = nullptr;
    return ok ? dst : std::vector<float4>{};
}

std::string heights(const std::vector<unsigned>& h)
{
    std::string s;
    for (unsigned x : h)
        s += (s.empty() ? "" : " ") + std::to_string(x);
    return s;
}

TEST(CudaUnwrapRows, TallTrianglesShareTheirRowsOverTheGridAndDrawTheOneHighPicture)
{
    const Scene scenes[] = {
        {"one triangle filling the layout", 48, 400,
         {corner(-1, -1, 0, 0), corner(1, -1, 1, 0), corner(-1, 1, 0, 1)},
         {0, 1, 2}},
        // Small triangles over the tall one, later in the list, take the pixels they share with it.
        {"a tall triangle under small ones", 64, 300,
         {corner(-0.9f, -0.8f, 0.05f, 0.02f), corner(0.8f, -0.9f, 0.95f, 0.1f), corner(0.1f, 0.9f, 0.4f, 0.97f),
          corner(0.5f, 0.5f, 0.2f, 0.3f), corner(0.9f, 0.6f, 0.6f, 0.32f), corner(0.6f, 0.9f, 0.3f, 0.45f),
          corner(-0.5f, 0.2f, 0.3f, 0.7f), corner(-0.2f, 0.1f, 0.5f, 0.72f), corner(-0.4f, 0.5f, 0.45f, 0.8f)},
         {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        // More rows than 64 groups of 16: each group draws every 64th row.
        {"a triangle taller than the most groups", 24, 1100,
         {corner(-1, -1, 0.1f, 0.0f), corner(1, -1, 0.9f, 0.01f), corner(0, 1, 0.5f, 1.0f)},
         {0, 1, 2}},
    };
    for (const Scene& s : scenes) {
        Recorded split, oneHigh;
        oneHigh.oneHigh = true;
        const std::vector<float4> picture = unwrap(s, split);
        const std::vector<float4> reference = unwrap(s, oneHigh);
        ASSERT_FALSE(picture.empty()) << s.name;
        ASSERT_FALSE(reference.empty()) << s.name;
        ASSERT_EQ(split.orderHeights.size(), 1u) << s.name;
        ASSERT_EQ(split.colourHeights.size(), 1u) << s.name;
        EXPECT_GT(split.orderHeights[0], 1u) << s.name;
        EXPECT_EQ(heights(split.colourHeights), heights(split.orderHeights)) << s.name;
        EXPECT_EQ(heights(oneHigh.orderHeights) + " " + heights(oneHigh.colourHeights), "1 1") << s.name;
        // The reference draws most of the layout: a blank pair of pictures would prove nothing.
        std::size_t drawn = 0;
        for (const float4& p : reference)
            drawn += p.w > 0.0f;
        EXPECT_GT(drawn, reference.size() / 4) << s.name;
        EXPECT_EQ(std::memcmp(picture.data(), reference.data(), picture.size() * sizeof(float4)), 0)
            << s.name << ": the picture of a grid " << split.orderHeights[0] << " blocks high differs";
    }
}

}  // namespace
