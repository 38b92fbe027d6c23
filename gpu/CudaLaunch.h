// The host side of the CUDA back-end: launch shapes, device arrays, copies, launches and the final
// stream wait, written against a small table of CUDA runtime calls. The table of the real runtime is built
// by nvcc (CudaRuntime.cu); tests hand in a table of their own, so this logic runs and is checked on any
// machine, without a GPU and without nvcc.
#pragma once

#include <cstddef>

// The kernels of the shared kernel source, by name.
enum class CudaKernelId {
    Passthrough,
    Clear,
    UVRewrapDepthPass,
    UVRewrapTiePass,
    UVRewrapColorPass,
    UVUnwrapOrderPass,
    UVUnwrap,
    Wireframe
};
const char* cudaKernelName(CudaKernelId kernel);

// Each kernel's arguments in order, 'i' a 32-bit int and 'p' a device pointer. The launchers hand exactly
// these; the CUDA build checks them against the kernels' own parameter lists.
constexpr const char* cudaKernelArgKinds(CudaKernelId kernel)
{
    switch (kernel) {
    case CudaKernelId::Passthrough: return "iipp";
    case CudaKernelId::Clear: return "iip";
    case CudaKernelId::UVRewrapDepthPass: return "iiiipppppp";
    case CudaKernelId::UVRewrapTiePass: return "iiiippppppp";
    case CudaKernelId::UVRewrapColorPass: return "iiiiiipppppppppp";
    case CudaKernelId::UVUnwrapOrderPass: return "iiiipppppp";
    case CudaKernelId::UVUnwrap: return "iiiiiipppppppp";
    case CudaKernelId::Wireframe: return "iiiipppp";
    }
    return "";
}

// A grid of blocks and the threads of one block.
struct CudaLaunchShape {
    unsigned gridX = 0, gridY = 1, gridZ = 1;
    unsigned blockX = 1, blockY = 1, blockZ = 1;
    bool empty() const { return gridX == 0 || gridY == 0 || gridZ == 0; }
};

// Passthrough and Clear: 16 x 16 threads a block, one thread a pixel, blocks enough to cover width x height.
CudaLaunchShape cudaImageLaunch(int width, int height);
// UV unwrap and wireframe, one thread a triangle: blocks of min(numTriangles, 256) threads (1 when there are
// none), as many as cover numTriangles; no blocks when there are no triangles. The unwrap's grid is
// `rowTiles` blocks high: the blocks of one column share out each triangle's rows.
CudaLaunchShape cudaTriangleLaunch(int numTriangles, unsigned rowTiles = 1);
// Both UV rewrap passes: one block of 256 threads a triangle.
CudaLaunchShape cudaRewrapLaunch(int numTriangles);

// The CUDA runtime calls the launchers make. Every call returns the runtime's error code, 0 for success.
struct CudaRuntime {
    int (*allocate)(void** devicePtr, std::size_t bytes);  // cudaMalloc
    int (*release)(void* devicePtr);                       // cudaFree
    // cudaMemcpyAsync, host to device, on the stream.
    int (*copyToDevice)(void* devicePtr, const void* hostPtr, std::size_t bytes, void* stream);
    int (*fillBytes)(void* devicePtr, int value, std::size_t bytes, void* stream);  // cudaMemsetAsync
    // A launch on the stream, no dynamic shared memory; args[i] points at the kernel's i-th argument.
    int (*launch)(CudaKernelId kernel, const CudaLaunchShape& shape, void** args, void* stream);
    int (*synchronize)(void* stream);  // cudaStreamSynchronize
    int (*lastError)();                // cudaGetLastError: reads and clears the thread's last error
};

// The runtime this build carries: null when the plug-in was built without CUDA.
const CudaRuntime* cudaRuntime();

// What a mode hands to the device: the caller's vertex records and triangle indices and the vertex
// pre-pass's arrays (null where the mode has none). Counts are elements, not bytes.
struct CudaMeshArrays {
    const void* vertices = nullptr;  // numVertices records of kCudaVertexBytes
    const int* triangleIndices = nullptr;  // three a triangle
    const float* screenVerts = nullptr;    // two a vertex
    const float* viewZVerts = nullptr;     // one a vertex
    const float* srcCoords = nullptr;      // two a vertex
    const int* vertexVisible = nullptr;    // one a vertex
    const unsigned* triangleRank = nullptr;  // one a triangle (UV rewrap: its place in the depth order)
    int numVertices = 0;
    int numTriangles = 0;
    unsigned rowTiles = 1;  // UV unwrap: the grid's height, 1 to 65535 (unwrapRowTiles)
};
constexpr std::size_t kCudaVertexBytes = 32;

// The four launch sequences. Each allocates its device arrays, copies the host arrays over, sets the depth and
// tie buffers (rewrap) or the order buffer (unwrap) to zero, launches its kernels on `stream`, waits for the stream and frees what it
// allocated. A failed allocation, copy, fill or launch stops the call there: nothing later is launched, the
// work already on the stream is waited for, everything is freed and the result is false. A launch with no
// blocks (no triangles) is skipped: the clear or the copy before it has made the picture. Images of no
// pixels, of more pixels than an int indexes, or without data are refused before any runtime call, as are
// negative counts, arrays missing for their counts and an unwrap grid height CUDA does not take. True when
// every call succeeded and the runtime reports no error at the end.
bool launchCudaPassthrough(const CudaRuntime& rt, void* stream, int width, int height, void* src, void* dst);
bool launchCudaUVRewrap(const CudaRuntime& rt, void* stream, int dstWidth, int dstHeight, int uvWidth, int uvHeight,
                        const CudaMeshArrays& mesh, void* uvTexture, void* dstImage, int faceCulling);
bool launchCudaUVUnwrap(const CudaRuntime& rt, void* stream, int dstWidth, int dstHeight, int srcWidth, int srcHeight,
                        const CudaMeshArrays& mesh, void* srcImage, void* dstImage, int faceCulling);
bool launchCudaWireframe(const CudaRuntime& rt, void* stream, int dstWidth, int dstHeight, const CudaMeshArrays& mesh,
                         void* srcImage, void* dstImage, int faceCulling);
