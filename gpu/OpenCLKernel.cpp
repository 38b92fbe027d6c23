// The OpenCL host: program cache, buffers and launches of the shared kernels on the host's queue.
#include "OpenCLKernel.h"

#include <CL/cl.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "GpuBackend.h"
#include "OpenCLKernelText.h"

namespace {

// The one cached program, for the last context and device whose build succeeded. The cached program
// holds a reference to its context, so the context cannot be destroyed (and its handle reused) while
// it is cached.
std::mutex g_openclMutex;
cl_program g_program = nullptr;
cl_context g_cachedContext = nullptr;
cl_device_id g_cachedDevice = nullptr;
const char* s_programTextOverride = nullptr;
std::atomic<int> s_buildCount{0};
thread_local const char* s_lastFailure = "";

constexpr const char* kBuildOptions = "-cl-fast-relaxed-math";
constexpr std::size_t kTile = 16;             // image launches: 16 x 16 work-groups
constexpr std::size_t kTriangleGroup = 256;   // per-triangle and rewrap launches

// Every OpenCL call is checked where it is made: a failure is remembered by name and turns into false.
bool check(cl_int err, const char* call)
{
    if (err == CL_SUCCESS)
        return true;
    s_lastFailure = call;
    return false;
}

bool fail(const char* what)
{
    s_lastFailure = what;
    return false;
}

struct Mem {
    cl_mem m = nullptr;
    Mem() = default;
    Mem(const Mem&) = delete;
    Mem& operator=(const Mem&) = delete;
    ~Mem()
    {
        if (m != nullptr)
            clReleaseMemObject(m);
    }
};

struct Kernel {
    cl_kernel k = nullptr;
    Kernel() = default;
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;
    ~Kernel()
    {
        if (k != nullptr)
            clReleaseKernel(k);
    }
};

struct Program {
    cl_program p = nullptr;
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program()
    {
        if (p != nullptr)
            clReleaseProgram(p);
    }
};

// The program for a context and device, built on first use; a reference is taken for the caller, so
// the program stays valid while another thread replaces the cached one. Null when the build fails;
// the cache then keeps what it held and the next call tries again.
cl_program getOrCreateProgram(cl_context context, cl_device_id device)
{
    std::lock_guard<std::mutex> lock(g_openclMutex);
    if (g_program != nullptr && context == g_cachedContext && device == g_cachedDevice) {
        if (!check(clRetainProgram(g_program), "clRetainProgram"))
            return nullptr;
        return g_program;
    }
    s_buildCount.fetch_add(1, std::memory_order_relaxed);
    const char* text = s_programTextOverride != nullptr ? s_programTextOverride : kOpenCLKernelText;
    const std::size_t length = s_programTextOverride != nullptr ? std::char_traits<char>::length(text)
                                                                : kOpenCLKernelTextLength;
    cl_int err = CL_SUCCESS;
    Program program;
    program.p = clCreateProgramWithSource(context, 1, &text, &length, &err);
    if (!check(err, "clCreateProgramWithSource"))
        return nullptr;
    err = clBuildProgram(program.p, 1, &device, kBuildOptions, nullptr, nullptr);
    if (err != CL_SUCCESS) {
        // The log is read (a driver may only finish its diagnostics then) and dropped: nothing is logged.
        std::size_t size = 0;
        if (clGetProgramBuildInfo(program.p, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) == CL_SUCCESS) {
            std::vector<char> log(size + 1, '\0');
            clGetProgramBuildInfo(program.p, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
        }
        check(err, "clBuildProgram");
        return nullptr;
    }
    if (!check(clRetainProgram(program.p), "clRetainProgram"))
        return nullptr;
    if (g_program != nullptr)
        clReleaseProgram(g_program);
    g_program = program.p;
    g_cachedContext = context;
    g_cachedDevice = device;
    // The creation's reference goes to the caller, the retained one stays with the cache.
    cl_program built = program.p;
    program.p = nullptr;
    return built;
}

// What every entry function learns about the host's queue before it enqueues anything.
struct Opening {
    cl_command_queue queue = nullptr;
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    cl_ulong maxAlloc = 0;
    Program program;
};

bool open(void* queueHandle, Opening& o)
{
    s_lastFailure = "";
    o.queue = static_cast<cl_command_queue>(queueHandle);
    if (o.queue == nullptr)
        return fail("no command queue");
    if (!check(clGetCommandQueueInfo(o.queue, CL_QUEUE_CONTEXT, sizeof o.context, &o.context, nullptr),
               "clGetCommandQueueInfo(CL_QUEUE_CONTEXT)"))
        return false;
    if (!check(clGetCommandQueueInfo(o.queue, CL_QUEUE_DEVICE, sizeof o.device, &o.device, nullptr),
               "clGetCommandQueueInfo(CL_QUEUE_DEVICE)"))
        return false;
    cl_command_queue_properties props = 0;
    if (!check(clGetCommandQueueInfo(o.queue, CL_QUEUE_PROPERTIES, sizeof props, &props, nullptr),
               "clGetCommandQueueInfo(CL_QUEUE_PROPERTIES)"))
        return false;
    // The passes of one mode rely on running in order (clear, depth, colour).
    if ((props & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) != 0)
        return fail("out-of-order command queue");
    if (!check(clGetDeviceInfo(o.device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof o.maxAlloc, &o.maxAlloc, nullptr),
               "clGetDeviceInfo(CL_DEVICE_MAX_MEM_ALLOC_SIZE)"))
        return false;
    o.program.p = getOrCreateProgram(o.context, o.device);
    return o.program.p != nullptr;
}

// W x H frames: positive, and every pixel index y * W + x fits the kernels' int.
bool frameSizeOk(int width, int height)
{
    if (width <= 0 || height <= 0)
        return fail("empty frame");
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > static_cast<std::uint64_t>(INT_MAX))
        return fail("frame too large");
    return true;
}

// A host image must be a buffer of this context holding at least W x H float RGBA pixels.
bool imageOk(const Opening& o, void* image, int width, int height)
{
    cl_mem m = static_cast<cl_mem>(image);
    if (m == nullptr)
        return fail("no image buffer");
    cl_context ctx = nullptr;
    std::size_t size = 0;
    if (!check(clGetMemObjectInfo(m, CL_MEM_CONTEXT, sizeof ctx, &ctx, nullptr), "clGetMemObjectInfo(CL_MEM_CONTEXT)"))
        return false;
    if (!check(clGetMemObjectInfo(m, CL_MEM_SIZE, sizeof size, &size, nullptr), "clGetMemObjectInfo(CL_MEM_SIZE)"))
        return false;
    if (ctx != o.context)
        return fail("image buffer of another context");
    if (size / 16 / static_cast<std::size_t>(width) < static_cast<std::size_t>(height))
        return fail("image buffer smaller than its image");
    return true;
}

// A read-only buffer with a copy of host data; an array of no elements gets no buffer.
bool makeInput(const Opening& o, Mem& mem, const void* data, std::size_t bytes, const char* what)
{
    if (bytes == 0)
        return true;
    if (bytes > o.maxAlloc)
        return fail(what);
    cl_int err = CL_SUCCESS;
    mem.m = clCreateBuffer(o.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bytes, const_cast<void*>(data), &err);
    return check(err, "clCreateBuffer");
}

bool makeKernel(const Opening& o, Kernel& kernel, const char* name)
{
    cl_int err = CL_SUCCESS;
    kernel.k = clCreateKernel(o.program.p, name, &err);
    return check(err, "clCreateKernel");
}

template <class... Args>
bool setArgs(cl_kernel k, const Args&... args)
{
    cl_uint index = 0;
    bool ok = true;
    ((ok = ok && check(clSetKernelArg(k, index++, sizeof(Args), &args), "clSetKernelArg")), ...);
    return ok;
}

bool groupFits(const Opening& o, cl_kernel k, std::size_t items)
{
    std::size_t maxItems = 0;
    if (!check(clGetKernelWorkGroupInfo(k, o.device, CL_KERNEL_WORK_GROUP_SIZE, sizeof maxItems, &maxItems, nullptr),
               "clGetKernelWorkGroupInfo"))
        return false;
    return items <= maxItems || fail("work-group larger than the kernel allows");
}

std::size_t roundUp(std::size_t n, std::size_t m) { return (n + m - 1) / m * m; }

// Image launch: 16 x 16 groups over W x H; the kernel skips the work-items outside the image.
bool launchImage(const Opening& o, cl_kernel k, int width, int height)
{
    if (!groupFits(o, k, kTile * kTile))
        return false;
    const std::size_t global[2] = {roundUp(static_cast<std::size_t>(width), kTile),
                                   roundUp(static_cast<std::size_t>(height), kTile)};
    const std::size_t local[2] = {kTile, kTile};
    return check(clEnqueueNDRangeKernel(o.queue, k, 2, nullptr, global, local, 0, nullptr, nullptr),
                 "clEnqueueNDRangeKernel");
}

// One work-item per triangle, groups of up to 256.
bool launchPerTriangle(const Opening& o, cl_kernel k, int numTriangles)
{
    const std::size_t n = static_cast<std::size_t>(numTriangles);
    const std::size_t local = n <= kTriangleGroup - 1 ? n : kTriangleGroup;
    if (!groupFits(o, k, local))
        return false;
    const std::size_t global = roundUp(n, local);
    return check(clEnqueueNDRangeKernel(o.queue, k, 1, nullptr, &global, &local, 0, nullptr, nullptr),
                 "clEnqueueNDRangeKernel");
}

// One group of 256 per triangle.
bool launchPerTriangleGroup(const Opening& o, cl_kernel k, int numTriangles)
{
    if (!groupFits(o, k, kTriangleGroup))
        return false;
    const std::size_t global = kTriangleGroup * static_cast<std::size_t>(numTriangles);
    const std::size_t local = kTriangleGroup;
    return check(clEnqueueNDRangeKernel(o.queue, k, 1, nullptr, &global, &local, 0, nullptr, nullptr),
                 "clEnqueueNDRangeKernel");
}

bool runImageKernel(const Opening& o, const char* name, int width, int height, cl_mem a, cl_mem b)
{
    Kernel k;
    if (!makeKernel(o, k, name))
        return false;
    const cl_int w = width, h = height;
    const bool ok = b != nullptr ? setArgs(k.k, w, h, a, b) : setArgs(k.k, w, h, a);
    return ok && launchImage(o, k.k, width, height);
}

// The pre-pass for a mode and the size checks of every per-vertex and per-triangle buffer.
bool runPrepass(const Opening& o, PrepassMode mode, const float* viewMatrix, const float* projMatrix, float sx,
                float sy, float sz, float tx, float ty, float tz, const OpenCLVertex* vertices, int numVertices,
                const int* triangleIndices, int numTriangles, int dstWidth, int dstHeight, bool isQuillon, PrepassArrays& arrays)
{
    if (numVertices >= 0 && numTriangles >= 0 &&
        (32 * static_cast<std::size_t>(numVertices) > o.maxAlloc ||
         12 * static_cast<std::size_t>(numTriangles) > o.maxAlloc))
        return fail("mesh larger than the device allows");
    if (!runEntryPrepass(mode,
                         prepassInput(vertices, numVertices, viewMatrix, projMatrix, sx, sy, sz, tx, ty, tz, dstWidth,
                                      dstHeight, isQuillon),
                         triangleIndices, numTriangles, arrays))
        return fail("bad mesh arguments");
    return true;
}

}  // namespace

bool RunOpenCLPassthrough(void* queue, int width, int height, void* src, void* dst)
{
    Opening o;
    if (!open(queue, o) || !frameSizeOk(width, height) || !imageOk(o, src, width, height) ||
        !imageOk(o, dst, width, height))
        return false;
    return runImageKernel(o, "PassthroughKernel", width, height, static_cast<cl_mem>(src), static_cast<cl_mem>(dst));
}

bool RunOpenCLUVUnwrap(void* queue, int dstWidth, int dstHeight, int srcWidth, int srcHeight, const float* viewMatrix,
                       const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                       float modelOffsetX, float modelOffsetY, float modelOffsetZ, const OpenCLVertex* vertices,
                       int numVertices, const int* triangleIndices, int numTriangles, void* srcImage, void* dstImage,
                       bool isQuillon, int faceCulling)
{
    Opening o;
    if (!open(queue, o) || !frameSizeOk(dstWidth, dstHeight) || !frameSizeOk(srcWidth, srcHeight) ||
        !imageOk(o, srcImage, srcWidth, srcHeight) || !imageOk(o, dstImage, dstWidth, dstHeight))
        return false;
    PrepassArrays a;
    if (!runPrepass(o, PrepassMode::UVUnwrap, viewMatrix, projMatrix, modelScaleX, modelScaleY, modelScaleZ,
                    modelOffsetX, modelOffsetY, modelOffsetZ, vertices, numVertices, triangleIndices, numTriangles, dstWidth, dstHeight,
                    isQuillon, a))
        return false;
    const std::size_t n = static_cast<std::size_t>(numVertices);
    Mem vertexBuf, triangleBuf, coordBuf, visibleBuf;
    if (!makeInput(o, vertexBuf, vertices, 32 * n, "vertex buffer too large") ||
        !makeInput(o, triangleBuf, triangleIndices, 12 * static_cast<std::size_t>(numTriangles),
                   "triangle buffer too large") ||
        !makeInput(o, coordBuf, a.coords.data(), 8 * n, "coordinate buffer too large") ||
        !makeInput(o, visibleBuf, a.visible.data(), 4 * n, "visibility buffer too large"))
        return false;
    cl_mem dst = static_cast<cl_mem>(dstImage);
    if (!runImageKernel(o, "ClearKernel", dstWidth, dstHeight, dst, nullptr))
        return false;
    if (numTriangles == 0)
        return true;  // nothing to draw: the cleared frame is the result
    Kernel k;
    const cl_int dw = dstWidth, dh = dstHeight, sw = srcWidth, sh = srcHeight, nt = numTriangles, fc = faceCulling;
    cl_mem src = static_cast<cl_mem>(srcImage);
    return makeKernel(o, k, "UVUnwrapKernel") &&
           setArgs(k.k, dw, dh, sw, sh, nt, fc, vertexBuf.m, triangleBuf.m, src, dst, coordBuf.m, visibleBuf.m) &&
           launchPerTriangle(o, k.k, numTriangles);
}

bool RunOpenCLUVRewrap(void* queue, int dstWidth, int dstHeight, int uvWidth, int uvHeight, const float* viewMatrix,
                       const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                       float modelOffsetX, float modelOffsetY, float modelOffsetZ, const OpenCLVertex* vertices,
                       int numVertices, const int* triangleIndices, int numTriangles, void* uvTexture, void* dstImage,
                       int faceCulling, bool isQuillon)
{
    Opening o;
    if (!open(queue, o) || !frameSizeOk(dstWidth, dstHeight) || !frameSizeOk(uvWidth, uvHeight) ||
        !imageOk(o, uvTexture, uvWidth, uvHeight) || !imageOk(o, dstImage, dstWidth, dstHeight))
        return false;
    const std::size_t depthBytes = 4 * static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(dstHeight);
    if (depthBytes > o.maxAlloc)
        return fail("depth buffer larger than the device allows");
    PrepassArrays a;
    if (!runPrepass(o, PrepassMode::UVRewrap, viewMatrix, projMatrix, modelScaleX, modelScaleY, modelScaleZ,
                    modelOffsetX, modelOffsetY, modelOffsetZ, vertices, numVertices, triangleIndices, numTriangles, dstWidth, dstHeight,
                    isQuillon, a))
        return false;
    const std::size_t n = static_cast<std::size_t>(numVertices);
    Mem vertexBuf, triangleBuf, screenBuf, viewZBuf, visibleBuf, depthBuf;
    if (!makeInput(o, vertexBuf, vertices, 32 * n, "vertex buffer too large") ||
        !makeInput(o, triangleBuf, triangleIndices, 12 * static_cast<std::size_t>(numTriangles),
                   "triangle buffer too large") ||
        !makeInput(o, screenBuf, a.coords.data(), 8 * n, "coordinate buffer too large") ||
        !makeInput(o, viewZBuf, a.viewZ.data(), 4 * n, "depth array too large") ||
        !makeInput(o, visibleBuf, a.visible.data(), 4 * n, "visibility buffer too large"))
        return false;
    cl_int err = CL_SUCCESS;
    depthBuf.m = clCreateBuffer(o.context, CL_MEM_READ_WRITE, depthBytes, nullptr, &err);
    if (!check(err, "clCreateBuffer"))
        return false;
    const cl_uint zero = 0;
    if (!check(clEnqueueFillBuffer(o.queue, depthBuf.m, &zero, sizeof zero, 0, depthBytes, 0, nullptr, nullptr),
               "clEnqueueFillBuffer"))
        return false;
    cl_mem dst = static_cast<cl_mem>(dstImage);
    if (!runImageKernel(o, "ClearKernel", dstWidth, dstHeight, dst, nullptr))
        return false;
    if (numTriangles == 0)
        return true;  // nothing to draw: the cleared frame is the result
    const cl_int dw = dstWidth, dh = dstHeight, uw = uvWidth, uh = uvHeight, nt = numTriangles, fc = faceCulling;
    Kernel depth;
    if (!makeKernel(o, depth, "UVRewrapDepthPass") ||
        !setArgs(depth.k, dw, dh, nt, fc, triangleBuf.m, screenBuf.m, viewZBuf.m, visibleBuf.m, depthBuf.m) ||
        !launchPerTriangleGroup(o, depth.k, numTriangles))
        return false;
    Kernel colour;
    cl_mem uv = static_cast<cl_mem>(uvTexture);
    return makeKernel(o, colour, "UVRewrapColorPass") &&
           setArgs(colour.k, dw, dh, uw, uh, nt, fc, vertexBuf.m, triangleBuf.m, uv, dst, screenBuf.m, viewZBuf.m,
                   visibleBuf.m, depthBuf.m) &&
           launchPerTriangleGroup(o, colour.k, numTriangles);
}

bool RunOpenCLWireframe(void* queue, int dstWidth, int dstHeight, const float* viewMatrix, const float* projMatrix,
                        float modelScaleX, float modelScaleY, float modelScaleZ, float modelOffsetX,
                        float modelOffsetY, float modelOffsetZ, const OpenCLVertex* vertices, int numVertices,
                        const int* triangleIndices, int numTriangles, void* srcImage, void* dstImage,
                        int faceCulling)
{
    Opening o;
    if (!open(queue, o) || !frameSizeOk(dstWidth, dstHeight) || !imageOk(o, srcImage, dstWidth, dstHeight) ||
        !imageOk(o, dstImage, dstWidth, dstHeight))
        return false;
    PrepassArrays a;
    if (!runPrepass(o, PrepassMode::Wireframe, viewMatrix, projMatrix, modelScaleX, modelScaleY, modelScaleZ,
                    modelOffsetX, modelOffsetY, modelOffsetZ, vertices, numVertices, triangleIndices, numTriangles, dstWidth, dstHeight,
                    false, a))
        return false;
    const std::size_t n = static_cast<std::size_t>(numVertices);
    Mem triangleBuf, screenBuf, visibleBuf;
    if (!makeInput(o, triangleBuf, triangleIndices, 12 * static_cast<std::size_t>(numTriangles),
                   "triangle buffer too large") ||
        !makeInput(o, screenBuf, a.coords.data(), 8 * n, "coordinate buffer too large") ||
        !makeInput(o, visibleBuf, a.visible.data(), 4 * n, "visibility buffer too large"))
        return false;
    cl_mem src = static_cast<cl_mem>(srcImage);
    cl_mem dst = static_cast<cl_mem>(dstImage);
    if (!runImageKernel(o, "PassthroughKernel", dstWidth, dstHeight, src, dst))
        return false;
    if (numTriangles == 0)
        return true;  // nothing to draw: the copied source is the result
    Kernel k;
    const cl_int dw = dstWidth, dh = dstHeight, nt = numTriangles, fc = faceCulling;
    return makeKernel(o, k, "WireframeKernel") &&
           setArgs(k.k, dw, dh, nt, fc, triangleBuf.m, screenBuf.m, visibleBuf.m, dst) &&
           launchPerTriangle(o, k.k, numTriangles);
}

int OpenCLProgramBuildCount() { return s_buildCount.load(std::memory_order_relaxed); }

const char* OpenCLLastFailure() { return s_lastFailure; }

void SetOpenCLProgramTextForTesting(const char* text)
{
    std::lock_guard<std::mutex> lock(g_openclMutex);
    s_programTextOverride = text;
    if (g_program != nullptr)
        clReleaseProgram(g_program);
    g_program = nullptr;
    g_cachedContext = nullptr;
    g_cachedDevice = nullptr;
}

const GpuBackend* openCLGpuBackend()
{
    static const GpuBackend backend{"OpenCL", &RunOpenCLPassthrough, &RunOpenCLUVUnwrap, &RunOpenCLUVRewrap,
                                    &RunOpenCLWireframe};
    return &backend;
}
