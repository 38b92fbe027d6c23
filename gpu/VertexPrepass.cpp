#include "VertexPrepass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {
constexpr float kDivideGuardW = 1e-7f;  // the camera maths' guard
constexpr float kRowsPerTile = 16.0f;
constexpr std::size_t kMaxTiles = 64;
}  // namespace

void runVertexPrepass(PrepassMode mode, const PrepassInput& in, float* coords, float* viewZ, int32_t* visible)
{
    const float* V = in.viewMatrix;
    const float* P = in.projMatrix;
    // A Quillon rig keeps the unwrap's vertices behind the camera, as the CPU unwrap does; the rewrap
    // culls them for every camera, as the CPU rewrap does.
    const bool keepBehind = in.isQuillon && mode == PrepassMode::UVUnwrap;
    const bool readsUV = mode != PrepassMode::Wireframe;
    const float w = static_cast<float>(in.dstWidth);
    const float h = static_cast<float>(in.dstHeight);
    for (int i = 0; i < in.numVertices; ++i) {
        const GpuVertex& vx = in.vertices[i];
        const float qx = in.scale[0] * vx.px + in.offset[0];
        const float qy = in.scale[1] * vx.py + in.offset[1];
        const float qz = in.scale[2] * vx.pz + in.offset[2];
        const float zv = V[2] * qx + V[6] * qy + V[10] * qz + V[14];
        if (viewZ != nullptr)
            viewZ[i] = zv;
        bool keep = std::isfinite(zv) && (keepBehind || zv < 0.0f);
        float nx = 0.0f, ny = 0.0f;
        if (keep) {
            const float ex = V[0] * qx + V[4] * qy + V[8] * qz + V[12];
            const float ey = V[1] * qx + V[5] * qy + V[9] * qz + V[13];
            const float ew = V[3] * qx + V[7] * qy + V[11] * qz + V[15];
            const float cx = P[0] * ex + P[4] * ey + P[8] * zv + P[12] * ew;
            const float cy = P[1] * ex + P[5] * ey + P[9] * zv + P[13] * ew;
            const float cw = P[3] * ex + P[7] * ey + P[11] * zv + P[15] * ew;
            // The CPU passes divide whenever |w| > 1e-7: a vertex a hair in front of the camera plane (a
            // row of a grid through the camera, off by a rounding) lands far off the frame on both, not
            // undivided near its centre.
            if (std::fabs(cw) > kDivideGuardW) {
                nx = cx / cw;
                ny = cy / cw;
            } else {
                nx = cx;
                ny = cy;
            }
        }
        float out0 = kDroppedVertexCoord, out1 = kDroppedVertexCoord;
        if (keep) {
            if (mode == PrepassMode::UVUnwrap) {
                out0 = (nx + 1.0f) * 0.5f;
                out1 = 1.0f - (ny + 1.0f) * 0.5f;
            } else {
                out0 = (nx + 1.0f) * 0.5f * w;
                out1 = (ny + 1.0f) * 0.5f * h;
            }
            // The CPU pass drops what does not project to a finite point; so does this pre-pass, whose
            // coordinates the kernels turn into pixel indices.
            keep = std::isfinite(out0) && std::isfinite(out1);
            // A corner whose UV point is not finite drops its triangles, as the CPU passes skip them;
            // the kernels' own NaN tests may be folded away by fast-math builds.
            if (readsUV)
                keep = keep && std::isfinite(vx.u * w) && std::isfinite(vx.v * h);
        }
        float* c = coords + 2 * static_cast<std::size_t>(i);
        visible[i] = keep ? 1 : 0;
        c[0] = keep ? out0 : kDroppedVertexCoord;
        c[1] = keep ? out1 : kDroppedVertexCoord;
    }
}

PrepassInput prepassInput(const GpuVertex* vertices, int numVertices, const float* viewMatrix,
                          const float* projMatrix, float scaleX, float scaleY, float scaleZ, float offsetX,
                          float offsetY, float offsetZ, int dstWidth, int dstHeight, bool isQuillon)
{
    PrepassInput in;
    in.vertices = vertices;
    in.numVertices = numVertices;
    in.viewMatrix = viewMatrix;
    in.projMatrix = projMatrix;
    in.scale[0] = scaleX;
    in.scale[1] = scaleY;
    in.scale[2] = scaleZ;
    in.offset[0] = offsetX;
    in.offset[1] = offsetY;
    in.offset[2] = offsetZ;
    in.dstWidth = dstWidth;
    in.dstHeight = dstHeight;
    in.isQuillon = isQuillon;
    return in;
}

void rewrapDepthOrder(const int* triangleIndices, int numTriangles, const float* viewZ, int numVertices,
                      std::vector<uint32_t>& rank)
{
    auto depth = [&](int v) { return v >= 0 && v < numVertices ? viewZ[v] : 0.0f; };
    const std::size_t n = numTriangles > 0 ? static_cast<std::size_t>(numTriangles) : 0;
    // (complement of the mean depth's ordered key, index): ascending is nearest first, then earliest.
    std::vector<std::pair<uint32_t, uint32_t>> order(n);
    for (std::size_t t = 0; t < n; ++t) {
        const int* c = triangleIndices + 3 * t;
        const float mean = (depth(c[0]) + depth(c[1]) + depth(c[2])) / 3.0f;
        uint32_t b;
        std::memcpy(&b, &mean, sizeof b);
        const uint32_t key = (b & 0x80000000u) ? ~b : (b ^ 0x80000000u);
        order[t] = {~key, static_cast<uint32_t>(t)};
    }
    std::sort(order.begin(), order.end());
    rank.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        rank[order[i].second] = static_cast<uint32_t>(i);
}

bool runEntryPrepass(PrepassMode mode, const PrepassInput& in, const int* triangleIndices, int numTriangles,
                     PrepassArrays& arrays)
{
    const int n = in.numVertices;
    if (n < 0 || numTriangles < 0 || (n > 0 && in.vertices == nullptr) ||
        (numTriangles > 0 && triangleIndices == nullptr) ||
        (n > 0 && (in.viewMatrix == nullptr || in.projMatrix == nullptr)))
        return false;
    const std::size_t corners = 3 * static_cast<std::size_t>(numTriangles);
    for (std::size_t i = 0; i < corners; ++i)
        if (triangleIndices[i] < 0 || triangleIndices[i] >= n)
            return false;
    const std::size_t count = static_cast<std::size_t>(n);
    arrays.coords.assign(2 * count, 0.0f);
    arrays.visible.assign(count, 0);
    arrays.viewZ.assign(mode == PrepassMode::UVRewrap ? count : 0, 0.0f);
    // A Quillon unwrap is mirrored left to right across the frame, as the CPU unwrap writes column
    // W - 1 - x: u becomes 1 - u, which puts pixel x's centre where pixel W - 1 - x's was.
    arrays.mirrored.clear();
    if (mode == PrepassMode::UVUnwrap && in.isQuillon) {
        arrays.mirrored.assign(in.vertices, in.vertices + count);
        for (GpuVertex& v : arrays.mirrored)
            v.u = 1.0f - v.u;
    }
    runVertexPrepass(mode, in, arrays.coords.data(), mode == PrepassMode::UVRewrap ? arrays.viewZ.data() : nullptr,
                     arrays.visible.data());
    arrays.ranks.clear();
    if (mode == PrepassMode::UVRewrap)
        rewrapDepthOrder(triangleIndices, numTriangles, arrays.viewZ.data(), n, arrays.ranks);
    return true;
}

float boxSpan(float a, float b, float c, int size)
{
    const float lo = std::max(std::floor(std::min(a, std::min(b, c))), 0.0f);
    const float hi = std::min(std::ceil(std::max(a, std::max(b, c))), static_cast<float>(size - 1));
    return hi >= lo ? hi - lo + 1.0f : 0.0f;  // 0 for NaN
}

std::size_t rowTiles(float rows)
{
    const std::size_t tiles = std::min(kMaxTiles, static_cast<std::size_t>(std::ceil(rows / kRowsPerTile)));
    return std::max<std::size_t>(tiles, 1);
}

std::size_t unwrapRowTiles(const GpuVertex* records, const int* triangleIndices, int numTriangles,
                           const int32_t* visible, int dstHeight)
{
    const float h = static_cast<float>(dstHeight);
    float tallest = 0.0f;
    for (int t = 0; t < numTriangles; ++t) {
        const int* c = triangleIndices + 3 * static_cast<std::size_t>(t);
        if (visible[c[0]] && visible[c[1]] && visible[c[2]])
            tallest = std::max(tallest, boxSpan(records[c[0]].v * h, records[c[1]].v * h, records[c[2]].v * h,
                                                dstHeight));
    }
    return rowTiles(tallest);
}
