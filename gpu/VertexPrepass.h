// The vertex pre-pass of the OpenCL and CUDA back-ends: on the CPU, once per vertex, before anything
// is uploaded, so the kernels receive ready 2-D coordinates and never transform a vertex.
#pragma once

#include <cstdint>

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
    bool isQuillon = false;  // UV unwrap and rewrap only: keep vertices behind the camera
};

// Coordinate written for a vertex that takes no part.
constexpr float kDroppedVertexCoord = -9999.0f;

// Fills, for every vertex in list order:
// - visible[i]: 1 when the vertex takes part, 0 when it is dropped (on or behind the camera plane
//   unless isQuillon keeps it in the unwrap or rewrap; a non-finite position or projection always);
// - coords[2i], coords[2i + 1]: UV unwrap: the normalised source point, vertically flipped; UV rewrap
//   and wireframe: the destination pixel point, rows upward; (-9999, -9999) for a dropped vertex;
// - viewZ[i] (UV rewrap only; may be null otherwise): the vertex's view-space z, dropped or not.
void runVertexPrepass(PrepassMode mode, const PrepassInput& in, float* coords, float* viewZ, int32_t* visible);
