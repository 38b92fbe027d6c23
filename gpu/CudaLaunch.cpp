/*
 * Turns a CudaMeshArrays view and image pointers into device allocations, copies and kernel
 * launches made through a CudaRuntime function table, with one launcher per render mode. Each
 * launcher first checks image sizes and mesh arrays, then builds one CudaCall whose steps are
 * chained with &&, so the first failure skips every later step. finish() then waits on the stream,
 * frees the arrays and folds the runtime's last error into the result. The shape helpers lay out
 * grids as 16 x 16 pixel tiles over an image, up to 256 triangles per block, or one 256-thread
 * block per triangle for rewrap.
 */
#include "CudaLaunch.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Every runtime call is compared against this code.
constexpr int kCudaSuccess = 0;
constexpr unsigned kImageTile = 16;
constexpr unsigned kTriangleBlock = 256;
constexpr unsigned kRewrapBlock = 256;
// Checked only by the unwrap launcher, where the row-tile count becomes the grid's y size.
constexpr unsigned kMaxGridHeight = 65535;  // gridDim.y

// One launcher call: the device arrays it allocated (freed in allocation order) and whether work went onto
// the stream. Every step answers false once a step has failed, so a sequence reads as a chain of steps and
// ends in finish().
class CudaCall {
public:
    CudaCall(const CudaRuntime& rt, void* stream) : rt_(rt), stream_(stream) {}
    CudaCall(const CudaCall&) = delete;
    CudaCall& operator=(const CudaCall&) = delete;
    ~CudaCall() { releaseAll(); }

    // A device array of `bytes` bytes; an array with no bytes is not allocated and stays null.
    bool allocate(void*& devicePtr, std::size_t bytes)
    {
        // The pointer is set to null before any check. A skipped or failed allocation therefore
        // leaves a null device pointer, never an uninitialised one, in the launch arguments.
        devicePtr = nullptr;
        if (failed_)
            return false;
        if (bytes == 0)
            return true;
        // held_ has room for eight arrays. The rewrap launcher allocates exactly eight, and
        // zero-byte arrays take no slot.
        if (count_ == static_cast<int>(held_.size()))
            return fail();  // more arrays than a sequence holds: never written past the list
        void* p = nullptr;
        if (rt_.allocate(&p, bytes) != kCudaSuccess || p == nullptr)
            return fail();
        held_[count_++] = p;
        devicePtr = p;
        return true;
    }

    bool copy(void* devicePtr, const void* hostPtr, std::size_t bytes)
    {
        if (failed_)
            return false;
        if (bytes == 0)
            return true;
        // issued_ is set before the call, so a copy that fails part-way is still waited on before
        // its arrays are freed.
        issued_ = true;
        // fail() returns false, so this expression yields true on success and false (marking the
        // call failed) otherwise.
        return rt_.copyToDevice(devicePtr, hostPtr, bytes, stream_) == kCudaSuccess || fail();
    }

    bool zero(void* devicePtr, std::size_t bytes)
    {
        if (failed_)
            return false;
        if (bytes == 0)
            return true;
        issued_ = true;
        return rt_.fillBytes(devicePtr, 0, bytes, stream_) == kCudaSuccess || fail();
    }

    // A launch with no blocks is skipped: the runtime would refuse it, and it has no work.
    template <std::size_t N>
    bool launch(CudaKernelId kernel, const CudaLaunchShape& shape, std::array<void*, N> args)
    {
        if (failed_)
            return false;
        // cudaKernelArgKinds gives one character per kernel argument. For example, Clear must be
        // launched with exactly three argument addresses.
        if (std::strlen(cudaKernelArgKinds(kernel)) != N)
            return fail();  // never launch with an argument list the kernel does not take
        if (shape.empty())
            return true;
        issued_ = true;
        return rt_.launch(kernel, shape, args.data(), stream_) == kCudaSuccess || fail();
    }

    // Waits for the work on the stream, frees the arrays, and reads (so clears) the runtime's last error.
    bool finish()
    {
        // The stream is waited on only when something was queued; a call that queued nothing makes
        // no synchronize call.
        if (issued_ && rt_.synchronize(stream_) != kCudaSuccess)
            failed_ = true;
        issued_ = false;
        releaseAll();
        const bool lastOk = rt_.lastError() == kCudaSuccess;
        return !failed_ && lastOk;
    }

private:
    bool fail()
    {
        failed_ = true;
        return false;
    }

    void releaseAll()
    {
        // Nothing is freed while the stream may still read it (a path that left without finish()).
        if (issued_) {
            // The synchronize result is ignored here, because this path only frees the arrays.
            rt_.synchronize(stream_);
            issued_ = false;
        }
        for (int i = 0; i < count_; ++i)
            rt_.release(held_[i]);
        count_ = 0;
    }

    const CudaRuntime& rt_;
    void* stream_;
    std::array<void*, 8> held_{};
    int count_ = 0;
    bool issued_ = false;
    bool failed_ = false;
};

// Callers have already rejected negative counts, so the cast cannot wrap. For example, 1000
// vertices of 32 bytes each give 32000 bytes.
std::size_t bytesOf(int count, std::size_t perElement) { return static_cast<std::size_t>(count) * perElement; }

// Counts are never negative, and every array the mode reads is present when it has elements.
bool validMesh(const CudaMeshArrays& m, bool vertices, bool screen, bool viewZ, bool src)
{
    // This check must come before any bytesOf call, since a negative count cast to size_t would
    // become an enormous size.
    if (m.numVertices < 0 || m.numTriangles < 0)
        return false;
    if (m.numTriangles > 0 && m.triangleIndices == nullptr)
        return false;
    if (m.numVertices == 0)
        return true;
    // The flags name the arrays the mode reads; the visibility array is required in every mode.
    // With no vertices, per-vertex arrays may be null.
    return m.vertexVisible != nullptr && (!vertices || m.vertices != nullptr) && (!screen || m.screenVerts != nullptr) &&
           (!viewZ || m.viewZVerts != nullptr) && (!src || m.srcCoords != nullptr);
}

// A W x H image the kernels can index: positive sides, every pixel index y * W + x within an int, and
// pixel data handed over. An image of no pixels would make the samplers read before the first texel.
bool imageOk(int width, int height, const void* data)
{
    // The product is taken in 64 bits. For example, 50000 x 50000 = 2.5e9 exceeds INT_MAX
    // (2147483647) and is refused instead of overflowing.
    return width > 0 && height > 0 &&
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= static_cast<std::uint64_t>(INT_MAX) &&
           data != nullptr;
}

}  // namespace

const char* cudaKernelName(CudaKernelId kernel)
{
    switch (kernel) {
    case CudaKernelId::Passthrough: return "PassthroughKernel";
    case CudaKernelId::Clear: return "ClearKernel";
    case CudaKernelId::UVRewrapDepthPass: return "UVRewrapDepthPass";
    case CudaKernelId::UVRewrapTiePass: return "UVRewrapTiePass";
    case CudaKernelId::UVRewrapColorPass: return "UVRewrapColorPass";
    case CudaKernelId::UVUnwrapOrderPass: return "UVUnwrapOrderPass";
    case CudaKernelId::UVUnwrap: return "UVUnwrapKernel";
    case CudaKernelId::Wireframe: return "WireframeKernel";
    }
    // Reached only for a value outside the enum's cases.
    return "?";
}

CudaLaunchShape cudaImageLaunch(int width, int height)
{
    CudaLaunchShape s;
    // Negative sides count as 0 and give an empty grid. For example, 1920 x 1080 gives 120 x 68
    // tiles, since 1080 / 16 = 67.5 rounds up.
    const int64_t w = width > 0 ? width : 0, h = height > 0 ? height : 0;
    s.gridX = static_cast<unsigned>((w + kImageTile - 1) / kImageTile);
    s.gridY = static_cast<unsigned>((h + kImageTile - 1) / kImageTile);
    s.blockX = kImageTile;
    s.blockY = kImageTile;
    return s;
}

CudaLaunchShape cudaTriangleLaunch(int numTriangles, unsigned rowTiles)
{
    CudaLaunchShape s;
    const int64_t n = numTriangles > 0 ? numTriangles : 0;
    // The block is min(n, 256) threads and at least 1, so the division is never by zero. For
    // example, 1000 triangles give 4 blocks of 256, 10 give one block of 10, and 0 give an empty
    // grid whose launch is skipped.
    const int64_t b = n == 0 ? 1 : (n <= kTriangleBlock ? n : kTriangleBlock);
    s.gridX = static_cast<unsigned>((n + b - 1) / b);
    // Each of the rowTiles grid rows takes a share of every triangle's pixel rows.
    s.gridY = rowTiles;
    s.blockX = static_cast<unsigned>(b);
    return s;
}

CudaLaunchShape cudaRewrapLaunch(int numTriangles)
{
    CudaLaunchShape s;
    // One block per triangle; 0 triangles give an empty grid.
    s.gridX = numTriangles > 0 ? static_cast<unsigned>(numTriangles) : 0u;
    s.blockX = kRewrapBlock;
    return s;
}

bool launchCudaPassthrough(const CudaRuntime& rt, void* stream, int width, int height, void* src, void* dst)
{
    if (!imageOk(width, height, src) || !imageOk(width, height, dst))
        return false;
    CudaCall call(rt, stream);
    // The arguments are addresses of this function's parameters, which stay alive until finish()
    // returns.
    call.launch<4>(CudaKernelId::Passthrough, cudaImageLaunch(width, height), {&width, &height, &src, &dst});
    return call.finish();
}

bool launchCudaUVRewrap(const CudaRuntime& rt, void* stream, int dstWidth, int dstHeight, int uvWidth, int uvHeight,
                        const CudaMeshArrays& m, void* uvTexture, void* dstImage, int faceCulling)
{
    if (!imageOk(dstWidth, dstHeight, dstImage) || !imageOk(uvWidth, uvHeight, uvTexture) ||
        !validMesh(m, true, true, true, false) || (m.numTriangles > 0 && m.triangleRank == nullptr))
        return false;
    // numTriangles is a non-const copy because the argument list takes its address as void*.
    int numTriangles = m.numTriangles;
    const int n = m.numVertices;
    CudaCall call(rt, stream);
    void *vertices, *triangles, *screen, *viewZ, *visible, *depth, *ranks, *tie;
    // Four bytes per output pixel, so 1920 x 1080 needs 8294400 bytes. imageOk has already bounded
    // the pixel count by INT_MAX.
    const std::size_t depthBytes = static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(dstHeight) * 4;
    call.allocate(vertices, bytesOf(n, kCudaVertexBytes)) && call.allocate(triangles, bytesOf(numTriangles, 12)) &&
        call.allocate(screen, bytesOf(n, 8)) && call.allocate(viewZ, bytesOf(n, 4)) &&
        call.allocate(visible, bytesOf(n, 4)) && call.allocate(depth, depthBytes) &&
        call.allocate(ranks, bytesOf(numTriangles, 4)) && call.allocate(tie, depthBytes) &&
        call.copy(vertices, m.vertices, bytesOf(n, kCudaVertexBytes)) &&
        call.copy(triangles, m.triangleIndices, bytesOf(numTriangles, 12)) &&
        call.copy(screen, m.screenVerts, bytesOf(n, 8)) && call.copy(viewZ, m.viewZVerts, bytesOf(n, 4)) &&
        call.copy(visible, m.vertexVisible, bytesOf(n, 4)) && call.copy(ranks, m.triangleRank, bytesOf(numTriangles, 4)) &&
        call.zero(depth, depthBytes) && call.zero(tie, depthBytes) &&
        call.launch<3>(CudaKernelId::Clear, cudaImageLaunch(dstWidth, dstHeight), {&dstWidth, &dstHeight, &dstImage}) &&
        call.launch<10>(CudaKernelId::UVRewrapDepthPass, cudaRewrapLaunch(numTriangles),
                        {&dstWidth, &dstHeight, &numTriangles, &faceCulling, &triangles, &screen, &viewZ, &visible,
                         &depth, &tie}) &&
        call.launch<11>(CudaKernelId::UVRewrapTiePass, cudaRewrapLaunch(numTriangles),
                        {&dstWidth, &dstHeight, &numTriangles, &faceCulling, &triangles, &ranks, &screen, &viewZ,
                         &visible, &depth, &tie}) &&
        call.launch<16>(CudaKernelId::UVRewrapColorPass, cudaRewrapLaunch(numTriangles),
                        {&dstWidth, &dstHeight, &uvWidth, &uvHeight, &numTriangles, &faceCulling, &vertices,
                         &triangles, &uvTexture, &dstImage, &screen, &viewZ, &visible, &depth, &ranks, &tie});
    return call.finish();
}

bool launchCudaUVUnwrap(const CudaRuntime& rt, void* stream, int dstWidth, int dstHeight, int srcWidth, int srcHeight,
                        const CudaMeshArrays& m, void* srcImage, void* dstImage, int faceCulling)
{
    // The row-tile count must lie between 1 and 65535 because it becomes the grid's height.
    if (!imageOk(dstWidth, dstHeight, dstImage) || !imageOk(srcWidth, srcHeight, srcImage) ||
        !validMesh(m, true, false, false, true) || m.rowTiles < 1 || m.rowTiles > kMaxGridHeight)
        return false;
    int numTriangles = m.numTriangles;
    const int n = m.numVertices;
    CudaCall call(rt, stream);
    void *vertices, *triangles, *coords, *visible, *winner;
    void* order = nullptr;  // one launch in mesh order: each triangle's place is its index
    const std::size_t winnerBytes = static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(dstHeight) * 4;
    call.allocate(vertices, bytesOf(n, kCudaVertexBytes)) && call.allocate(triangles, bytesOf(numTriangles, 12)) &&
        call.allocate(coords, bytesOf(n, 8)) && call.allocate(visible, bytesOf(n, 4)) &&
        call.allocate(winner, winnerBytes) && call.copy(vertices, m.vertices, bytesOf(n, kCudaVertexBytes)) &&
        call.copy(triangles, m.triangleIndices, bytesOf(numTriangles, 12)) &&
        call.copy(coords, m.srcCoords, bytesOf(n, 8)) && call.copy(visible, m.vertexVisible, bytesOf(n, 4)) &&
        call.zero(winner, winnerBytes) &&
        call.launch<3>(CudaKernelId::Clear, cudaImageLaunch(dstWidth, dstHeight), {&dstWidth, &dstHeight, &dstImage}) &&
        call.launch<10>(CudaKernelId::UVUnwrapOrderPass, cudaTriangleLaunch(numTriangles, m.rowTiles),
                        {&dstWidth, &dstHeight, &numTriangles, &faceCulling, &vertices, &triangles, &order, &coords,
                         &visible, &winner}) &&
        call.launch<14>(CudaKernelId::UVUnwrap, cudaTriangleLaunch(numTriangles, m.rowTiles),
                        {&dstWidth, &dstHeight, &srcWidth, &srcHeight, &numTriangles, &faceCulling, &vertices,
                         &triangles, &srcImage, &dstImage, &coords, &visible, &order, &winner});
    return call.finish();
}

bool launchCudaWireframe(const CudaRuntime& rt, void* stream, int dstWidth, int dstHeight, const CudaMeshArrays& m,
                         void* srcImage, void* dstImage, int faceCulling)
{
    if (!imageOk(dstWidth, dstHeight, dstImage) || !imageOk(dstWidth, dstHeight, srcImage) ||
        !validMesh(m, false, true, false, false))
        return false;
    int numTriangles = m.numTriangles;
    const int n = m.numVertices;
    CudaCall call(rt, stream);
    void *triangles, *screen, *visible;
    // The wireframe path needs no vertex records. Passthrough copies the source into the output
    // before the wireframe kernel draws over it on the same stream.
    call.allocate(triangles, bytesOf(numTriangles, 12)) && call.allocate(screen, bytesOf(n, 8)) &&
        call.allocate(visible, bytesOf(n, 4)) && call.copy(triangles, m.triangleIndices, bytesOf(numTriangles, 12)) &&
        call.copy(screen, m.screenVerts, bytesOf(n, 8)) && call.copy(visible, m.vertexVisible, bytesOf(n, 4)) &&
        call.launch<4>(CudaKernelId::Passthrough, cudaImageLaunch(dstWidth, dstHeight),
                       {&dstWidth, &dstHeight, &srcImage, &dstImage}) &&
        call.launch<8>(CudaKernelId::Wireframe, cudaTriangleLaunch(numTriangles),
                       {&dstWidth, &dstHeight, &numTriangles, &faceCulling, &triangles, &screen, &visible, &dstImage});
    return call.finish();
}
