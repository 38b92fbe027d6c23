/*
 * Implements the CUDA entry functions on top of a CudaRuntime function table. Each function runs
 * the CPU vertex pre-pass through prepare(), fills a CudaMeshArrays view of the pre-pass arrays
 * and hands that view to its mode's launcher. The runtime is the build's own unless a test
 * installed one with SetCudaRuntimeForTesting; with neither, every entry returns false and
 * cudaGpuBackend() returns null. The pre-pass arrays live on the entry function's stack, so every
 * pointer placed in the view is valid only until the launcher returns.
 */
#include "CudaKernel.h"

#include "CudaLaunch.h"
#include "GpuBackend.h"

// The launchers copy numVertices times kCudaVertexBytes bytes from the CudaVertex array, so the
// struct must stay exactly that size.
static_assert(sizeof(CudaVertex) == kCudaVertexBytes, "the kernels read 32-byte vertex records");

namespace {

// Null means no override is set.
const CudaRuntime* s_runtimeOverride = nullptr;

// The runtime the entry functions call: the build's, or one a test put in its place.
const CudaRuntime* activeRuntime() { return s_runtimeOverride != nullptr ? s_runtimeOverride : cudaRuntime(); }

// The runtime, once the mode's pre-pass has run into `a`; null (nothing run) in a build without CUDA or for
// a mesh the pre-pass refuses. `m` gets the caller's arrays and the visibility flags.
const CudaRuntime* prepare(PrepassMode mode, const PrepassInput& in, const int* triangleIndices, int numTriangles,
                           PrepassArrays& a, CudaMeshArrays& m)
{
    const CudaRuntime* rt = activeRuntime();
    // Because of short-circuit evaluation, the pre-pass does not run at all when there is no
    // runtime.
    if (rt == nullptr || !runEntryPrepass(mode, in, triangleIndices, numTriangles, a))
        return nullptr;
    m.vertices = a.records(in.vertices);
    m.triangleIndices = triangleIndices;
    m.vertexVisible = a.visible.data();
    m.numVertices = in.numVertices;
    m.numTriangles = numTriangles;
    return rt;
}

}  // namespace

bool RunCudaPassthrough(void* stream, int width, int height, void* src, void* dst)
{
    const CudaRuntime* rt = activeRuntime();
    return rt != nullptr && launchCudaPassthrough(*rt, stream, width, height, src, dst);
}

bool RunCudaUVUnwrap(void* stream, int dstWidth, int dstHeight, int srcWidth, int srcHeight, const float* viewMatrix,
                     const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                     float modelOffsetX, float modelOffsetY, float modelOffsetZ, const CudaVertex* vertices,
                     int numVertices, const int* triangleIndices, int numTriangles, void* srcImage, void* dstImage,
                     bool isQuillon, int faceCulling)
{
    // a owns the host arrays and m only borrows them, so both must outlive the launch.
    PrepassArrays a;
    CudaMeshArrays m;
    const CudaRuntime* rt =
        prepare(PrepassMode::UVUnwrap,
                prepassInput(vertices, numVertices, viewMatrix, projMatrix, modelScaleX, modelScaleY, modelScaleZ,
                             modelOffsetX, modelOffsetY, modelOffsetZ, dstWidth, dstHeight, isQuillon),
                triangleIndices, numTriangles, a, m);
    if (rt == nullptr)
        return false;
    // In unwrap mode the pre-pass coordinate array holds source-image positions. In rewrap and
    // wireframe mode the same array holds screen positions, which is why it fills a different
    // field of m.
    m.srcCoords = a.coords.data();
    // A triangle filling the layout would be one thread's millions of pixels, long enough for a display's
    // watchdog to end the context: its rows are shared out over the grid's height, as on OpenCL.
    m.rowTiles = static_cast<unsigned>(
        unwrapRowTiles(a.records(vertices), triangleIndices, numTriangles, a.visible.data(), dstHeight));
    return launchCudaUVUnwrap(*rt, stream, dstWidth, dstHeight, srcWidth, srcHeight, m, srcImage, dstImage,
                              faceCulling);
}

bool RunCudaUVRewrap(void* stream, int dstWidth, int dstHeight, int uvWidth, int uvHeight, const float* viewMatrix,
                     const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                     float modelOffsetX, float modelOffsetY, float modelOffsetZ, const CudaVertex* vertices,
                     int numVertices, const int* triangleIndices, int numTriangles, void* uvTexture, void* dstImage,
                     int faceCulling, bool isQuillon)
{
    PrepassArrays a;
    CudaMeshArrays m;
    const CudaRuntime* rt =
        prepare(PrepassMode::UVRewrap,
                prepassInput(vertices, numVertices, viewMatrix, projMatrix, modelScaleX, modelScaleY, modelScaleZ,
                             modelOffsetX, modelOffsetY, modelOffsetZ, dstWidth, dstHeight, isQuillon),
                triangleIndices, numTriangles, a, m);
    if (rt == nullptr)
        return false;
    m.screenVerts = a.coords.data();
    m.viewZVerts = a.viewZ.data();
    // The rewrap launcher requires a rank array whenever there are triangles.
    m.triangleRank = a.ranks.data();
    return launchCudaUVRewrap(*rt, stream, dstWidth, dstHeight, uvWidth, uvHeight, m, uvTexture, dstImage,
                              faceCulling);
}

bool RunCudaWireframe(void* stream, int dstWidth, int dstHeight, const float* viewMatrix, const float* projMatrix,
                      float modelScaleX, float modelScaleY, float modelScaleZ, float modelOffsetX, float modelOffsetY,
                      float modelOffsetZ, const CudaVertex* vertices, int numVertices, const int* triangleIndices,
                      int numTriangles, void* srcImage, void* dstImage, int faceCulling)
{
    PrepassArrays a;
    CudaMeshArrays m;
    const CudaRuntime* rt =
        prepare(PrepassMode::Wireframe,
                prepassInput(vertices, numVertices, viewMatrix, projMatrix, modelScaleX, modelScaleY, modelScaleZ,
                             modelOffsetX, modelOffsetY, modelOffsetZ, dstWidth, dstHeight, false),
                triangleIndices, numTriangles, a, m);
    if (rt == nullptr)
        return false;
    m.screenVerts = a.coords.data();
    return launchCudaWireframe(*rt, stream, dstWidth, dstHeight, m, srcImage, dstImage, faceCulling);
}

const GpuBackend* cudaGpuBackend()
{
    // One static table serves every call. It is handed out only while some runtime, the build's or
    // a test's, is active.
    static const GpuBackend backend{"CUDA", RunCudaPassthrough, RunCudaUVUnwrap, RunCudaUVRewrap, RunCudaWireframe};
    return activeRuntime() != nullptr ? &backend : nullptr;
}

// Passing null returns the entry functions to the build's runtime.
void SetCudaRuntimeForTesting(const CudaRuntime* runtime) { s_runtimeOverride = runtime; }
