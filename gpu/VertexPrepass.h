// The vertex pre-pass of the OpenCL and CUDA back-ends: on the CPU, once per vertex, before anything
// is uploaded, so the kernels receive ready 2-D coordinates and never transform a vertex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One mesh corner as the OpenCL and CUDA kernels read it (their `Vertex`): 32 bytes, the uv as stored
// in the mesh (v not flipped).
struct GpuVertex {
    float px, py, pz, _pad0;
    float u, v, _pad1, _pad2;
};
static_assert(sizeof(GpuVertex) == 32, "GpuVertex is eight packed floats");
using OpenCLVertex = GpuVertex;
using CudaVertex = GpuVertex;

enum class PrepassMode { UVUnwrap, UVRewrap, Wireframe };

// What every mode's pre-pass reads.
struct PrepassInput {
    const GpuVertex* vertices = nullptr;
    int numVertices = 0;
    const float* viewMatrix = nullptr;  // column-major 4 x 4
    const float* projMatrix = nullptr;  // column-major 4 x 4
    float scale[3] = {1.0f, 1.0f, 1.0f};
    float offset[3] = {0.0f, 0.0f, 0.0f};
    int dstWidth = 0;
    int dstHeight = 0;
    bool isQuillon = false;  // UV unwrap only: keep vertices behind the camera, mirror the layout
};

// Coordinate written for a vertex that takes no part.
constexpr float kDroppedVertexCoord = -9999.0f;

// Fills, for every vertex in list order:
// - visible[i]: 1 when the vertex takes part, 0 when it is dropped (on or behind the camera plane
//   unless isQuillon keeps it in the unwrap; a non-finite position or projection always, and in the
//   UV modes a UV point (u W, v H) that is not finite);
// - coords[2i], coords[2i + 1]: UV unwrap: the normalised source point, vertically flipped; UV rewrap
//   and wireframe: the destination pixel point, rows upward; (-9999, -9999) for a dropped vertex;
// - viewZ[i] (UV rewrap only; may be null otherwise): the vertex's view-space z, dropped or not.
void runVertexPrepass(PrepassMode mode, const PrepassInput& in, float* coords, float* viewZ, int32_t* visible);

// The pre-pass of one entry-function call, as the OpenCL and CUDA entry functions take their arguments.
struct PrepassArrays {
    std::vector<float> coords, viewZ;  // two a vertex; one a vertex (UV rewrap only)
    std::vector<int32_t> visible;      // one a vertex
    std::vector<GpuVertex> mirrored;   // Quillon unwrap: the vertex records with u turned into 1 - u
    std::vector<uint32_t> ranks;       // UV rewrap: each triangle's place in the depth order (rewrapDepthOrder)
    // The vertex records the kernels are to read.
    const GpuVertex* records(const GpuVertex* vertices) const { return mirrored.empty() ? vertices : mirrored.data(); }
};
PrepassInput prepassInput(const GpuVertex* vertices, int numVertices, const float* viewMatrix,
                          const float* projMatrix, float scaleX, float scaleY, float scaleZ, float offsetX,
                          float offsetY, float offsetZ, int dstWidth, int dstHeight, bool isQuillon);
// The rewrap's depth order, as the CPU rewrap sorts its triangles: nearest mean view depth first (the
// ordered key of (z0 + z1 + z2) / 3), then earliest in the list. rank[t] is triangle t's place in it; where
// two triangles reach a pixel at the same depth, the one placed first takes it. viewZ holds numVertices
// depths; a triangle with a corner outside them (it draws nothing) is placed as if at depth 0.
void rewrapDepthOrder(const int* triangleIndices, int numTriangles, const float* viewZ, int numVertices,
                      std::vector<uint32_t>& rank);

// Checks the mesh an entry function was handed (counts not negative, arrays present for them, every
// triangle index within the vertex list, since the kernels index the vertex arrays with them unchecked),
// then sizes `arrays` for the mode, zero-filled, and runs the pre-pass into them (and, for the UV rewrap,
// the depth order). False, with nothing
// run, for a mesh that fails a check.
bool runEntryPrepass(PrepassMode mode, const PrepassInput& in, const int* triangleIndices, int numTriangles,
                     PrepassArrays& arrays);

// The pixels of a side `size` pixels long that the box of three corner coordinates spans, from the floor of
// the least to the ceiling of the greatest, within the side; 0 when it spans none or a bound is NaN.
float boxSpan(float a, float b, float c, int size);
// The rows of tall triangles are shared out over groups in a launch's second dimension: group k of `tiles`
// draws rows minY + k, minY + k + tiles, ... of each triangle's box, so no work-item or group draws a whole
// tall triangle on its own.
// The groups in the second dimension for boxes up to `rows` rows tall: one for every 16 rows, 1 to 64.
std::size_t rowTiles(float rows);
// The UV unwrap's groups when all its triangles go in one launch: for the tallest box in the UV layout
// (corner rows v H) of a triangle whose three corners take part (visible).
std::size_t unwrapRowTiles(const GpuVertex* records, const int* triangleIndices, int numTriangles,
                           const int32_t* visible, int dstHeight);
