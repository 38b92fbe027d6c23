#include "CudaKernel.h"

#include "CudaLaunch.h"
#include "GpuBackend.h"

static_assert(sizeof(CudaVertex) == kCudaVertexBytes, "the kernels read 32-byte vertex records");

namespace {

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
        !runEntryPrepass(PrepassMode::UVUnwrap,
                         prepassInput(vertices, numVertices, viewMatrix, projMatrix, modelScaleX, modelScaleY,
                                      modelScaleZ, modelOffsetX, modelOffsetY, modelOffsetZ, dstWidth, dstHeight,
                                      isQuillon),
                         triangleIndices, numTriangles, a))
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
        !runEntryPrepass(PrepassMode::UVRewrap,
                         prepassInput(vertices, numVertices, viewMatrix, projMatrix, modelScaleX, modelScaleY,
                                      modelScaleZ, modelOffsetX, modelOffsetY, modelOffsetZ, dstWidth, dstHeight,
                                      isQuillon),
                         triangleIndices, numTriangles, a))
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
        !runEntryPrepass(PrepassMode::Wireframe,
                         prepassInput(vertices, numVertices, viewMatrix, projMatrix, modelScaleX, modelScaleY,
                                      modelScaleZ, modelOffsetX, modelOffsetY, modelOffsetZ, dstWidth, dstHeight,
                                      false),
                         triangleIndices, numTriangles, a))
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
