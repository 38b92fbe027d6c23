#include "CudaKernel.h"

#include <vector>

#include "CudaLaunch.h"
#include "GpuBackend.h"

static_assert(sizeof(CudaVertex) == kCudaVertexBytes, "the kernels read 32-byte vertex records");

namespace {

// The pre-pass's arrays of one call: zero-filled, one element (or two) a vertex.
struct PrepassArrays {
    std::vector<float> coords, viewZ;
    std::vector<int32_t> visible;
};

PrepassInput prepassInput(int dstWidth, int dstHeight, const float* viewMatrix, const float* projMatrix,
                          float sx, float sy, float sz, float tx, float ty, float tz, const CudaVertex* vertices,
                          int numVertices, bool isQuillon)
{
    PrepassInput in;
    in.vertices = vertices;
    in.numVertices = numVertices;
    in.viewMatrix = viewMatrix;
    in.projMatrix = projMatrix;
    in.scale[0] = sx;
    in.scale[1] = sy;
    in.scale[2] = sz;
    in.offset[0] = tx;
    in.offset[1] = ty;
    in.offset[2] = tz;
    in.dstWidth = dstWidth;
    in.dstHeight = dstHeight;
    in.isQuillon = isQuillon;
    return in;
}

// Runs the mode's pre-pass; false (nothing run) for counts no caller may hand over.
bool prepass(PrepassMode mode, const PrepassInput& in, int numTriangles, PrepassArrays& a)
{
    if (in.numVertices < 0 || numTriangles < 0 || (in.numVertices > 0 && in.vertices == nullptr))
        return false;
    const std::size_t n = static_cast<std::size_t>(in.numVertices);
    a.coords.assign(2 * n, 0.0f);
    a.visible.assign(n, 0);
    if (mode == PrepassMode::UVRewrap)
        a.viewZ.assign(n, 0.0f);
    runVertexPrepass(mode, in, a.coords.data(), mode == PrepassMode::UVRewrap ? a.viewZ.data() : nullptr,
                     a.visible.data());
    return true;
}

CudaMeshArrays meshArrays(const CudaVertex* vertices, int numVertices, const int* triangleIndices, int numTriangles,
                          const PrepassArrays& a)
{
    CudaMeshArrays m;
    m.vertices = vertices;
    m.triangleIndices = triangleIndices;
    m.vertexVisible = a.visible.data();
    m.numVertices = numVertices;
    m.numTriangles = numTriangles;
    return m;
}

}  // namespace

bool RunCudaPassthrough(void* stream, int width, int height, void* src, void* dst)
{
    const CudaRuntime* rt = cudaRuntime();
    return rt != nullptr && launchCudaPassthrough(*rt, stream, width, height, src, dst);
}

bool RunCudaUVUnwrap(void* stream, int dstWidth, int dstHeight, int srcWidth, int srcHeight, const float* viewMatrix,
                     const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                     float modelOffsetX, float modelOffsetY, float modelOffsetZ, const CudaVertex* vertices,
                     int numVertices, const int* triangleIndices, int numTriangles, void* srcImage, void* dstImage,
                     bool isQuillon, int faceCulling)
{
    const CudaRuntime* rt = cudaRuntime();
    PrepassArrays a;
    if (rt == nullptr ||
        !prepass(PrepassMode::UVUnwrap,
                 prepassInput(dstWidth, dstHeight, viewMatrix, projMatrix, modelScaleX, modelScaleY, modelScaleZ,
                              modelOffsetX, modelOffsetY, modelOffsetZ, vertices, numVertices, isQuillon),
                 numTriangles, a))
        return false;
    CudaMeshArrays m = meshArrays(vertices, numVertices, triangleIndices, numTriangles, a);
    m.srcCoords = a.coords.data();
    return launchCudaUVUnwrap(*rt, stream, dstWidth, dstHeight, srcWidth, srcHeight, m, srcImage, dstImage,
                              faceCulling);
}

bool RunCudaUVRewrap(void* stream, int dstWidth, int dstHeight, int uvWidth, int uvHeight, const float* viewMatrix,
                     const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                     float modelOffsetX, float modelOffsetY, float modelOffsetZ, const CudaVertex* vertices,
                     int numVertices, const int* triangleIndices, int numTriangles, void* uvTexture, void* dstImage,
                     int faceCulling, bool isQuillon)
{
    const CudaRuntime* rt = cudaRuntime();
    PrepassArrays a;
    if (rt == nullptr ||
        !prepass(PrepassMode::UVRewrap,
                 prepassInput(dstWidth, dstHeight, viewMatrix, projMatrix, modelScaleX, modelScaleY, modelScaleZ,
                              modelOffsetX, modelOffsetY, modelOffsetZ, vertices, numVertices, isQuillon),
                 numTriangles, a))
        return false;
    CudaMeshArrays m = meshArrays(vertices, numVertices, triangleIndices, numTriangles, a);
    m.screenVerts = a.coords.data();
    m.viewZVerts = a.viewZ.data();
    return launchCudaUVRewrap(*rt, stream, dstWidth, dstHeight, uvWidth, uvHeight, m, uvTexture, dstImage,
                              faceCulling);
}

bool RunCudaWireframe(void* stream, int dstWidth, int dstHeight, const float* viewMatrix, const float* projMatrix,
                      float modelScaleX, float modelScaleY, float modelScaleZ, float modelOffsetX, float modelOffsetY,
                      float modelOffsetZ, const CudaVertex* vertices, int numVertices, const int* triangleIndices,
                      int numTriangles, void* srcImage, void* dstImage, int faceCulling)
{
    const CudaRuntime* rt = cudaRuntime();
    PrepassArrays a;
    if (rt == nullptr ||
        !prepass(PrepassMode::Wireframe,
                 prepassInput(dstWidth, dstHeight, viewMatrix, projMatrix, modelScaleX, modelScaleY, modelScaleZ,
                              modelOffsetX, modelOffsetY, modelOffsetZ, vertices, numVertices, false),
                 numTriangles, a))
        return false;
    CudaMeshArrays m = meshArrays(vertices, numVertices, triangleIndices, numTriangles, a);
    m.screenVerts = a.coords.data();
    return launchCudaWireframe(*rt, stream, dstWidth, dstHeight, m, srcImage, dstImage, faceCulling);
}

const GpuBackend* cudaGpuBackend()
{
    static const GpuBackend backend{"CUDA", RunCudaPassthrough, RunCudaUVUnwrap, RunCudaUVRewrap, RunCudaWireframe};
    return cudaRuntime() != nullptr ? &backend : nullptr;
}
