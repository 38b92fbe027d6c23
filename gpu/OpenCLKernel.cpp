// The OpenCL host: program cache, buffers and launches of the shared kernels on the host's queue.
#include "OpenCLKernel.h"

#include <CL/cl.h>

#include <atomic>
#include <algorithm>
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
std::string s_lastBuildOptions;  // under g_openclMutex
thread_local const char* s_lastFailure = "";

// IEEE single precision, no relaxed maths: the kernels must round as the CPU pass does, or fragments of
// two triangles at one depth (an edge they share) are told apart otherwise than on the CPU, and the NaN
// tests of the samplers must stay. The kernel text also turns contraction into multiply-adds off.
constexpr const char* kBuildOptions = "";
// OpenCL 1.2 lets x / y be 2.5 ulp off and sqrt 3 ulp unless the program asks for them correctly rounded,
// which a device may only be asked for when it offers it; the barycentric weights are quotients.
constexpr const char* kRoundedDivideSqrt = "-cl-fp32-correctly-rounded-divide-sqrt";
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

// Owns one OpenCL object: released on every way out of the call that made it.
template <class Handle, cl_int (*Release)(Handle)>
struct Held {
    Handle h = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        if (h != nullptr)
            Release(h);
    }
};
using Mem = Held<cl_mem, clReleaseMemObject>;
using Kernel = Held<cl_kernel, clReleaseKernel>;
using Program = Held<cl_program, clReleaseProgram>;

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
    // A device that does not answer is built without asking for what it may not offer.
    cl_device_fp_config fp = 0;
    if (clGetDeviceInfo(device, CL_DEVICE_SINGLE_FP_CONFIG, sizeof fp, &fp, nullptr) != CL_SUCCESS)
        fp = 0;
    s_lastBuildOptions = OpenCLBuildOptions(fp);
    const char* text = s_programTextOverride != nullptr ? s_programTextOverride : kOpenCLKernelText;
    const std::size_t length = s_programTextOverride != nullptr ? std::char_traits<char>::length(text)
                                                                : kOpenCLKernelTextLength;
    cl_int err = CL_SUCCESS;
    Program program;
    program.h = clCreateProgramWithSource(context, 1, &text, &length, &err);
    if (!check(err, "clCreateProgramWithSource"))
        return nullptr;
    err = clBuildProgram(program.h, 1, &device, s_lastBuildOptions.c_str(), nullptr, nullptr);
    if (err != CL_SUCCESS) {
        // The log is read (a driver may only finish its diagnostics then) and dropped: nothing is logged.
        std::size_t size = 0;
        if (clGetProgramBuildInfo(program.h, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) == CL_SUCCESS) {
            std::vector<char> log(size + 1, '\0');
            clGetProgramBuildInfo(program.h, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
        }
        check(err, "clBuildProgram");
        return nullptr;
    }
    if (!check(clRetainProgram(program.h), "clRetainProgram"))
        return nullptr;
    if (g_program != nullptr)
        clReleaseProgram(g_program);
    g_program = program.h;
    g_cachedContext = context;
    g_cachedDevice = device;
    // The creation's reference goes to the caller, the retained one stays with the cache.
    cl_program built = program.h;
    program.h = nullptr;
    return built;
}

// What every entry function learns about the host's queue before it enqueues anything.
struct Opening {
    cl_command_queue queue = nullptr;
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    cl_ulong maxAlloc = 0;
    bool cpuDevice = false;  // a CPU runs a group's work-items one after another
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
    cl_device_type type = 0;
    if (!check(clGetDeviceInfo(o.device, CL_DEVICE_TYPE, sizeof type, &type, nullptr), "clGetDeviceInfo(CL_DEVICE_TYPE)"))
        return false;
    o.cpuDevice = (type & CL_DEVICE_TYPE_CPU) != 0;
    o.program.h = getOrCreateProgram(o.context, o.device);
    return o.program.h != nullptr;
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
    mem.h = clCreateBuffer(o.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bytes, const_cast<void*>(data), &err);
    return check(err, "clCreateBuffer");
}

bool makeKernel(const Opening& o, Kernel& kernel, const char* name)
{
    cl_int err = CL_SUCCESS;
    kernel.h = clCreateKernel(o.program.h, name, &err);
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

// One work-item per triangle, groups of up to 256; `tiles` groups in the second dimension.
bool launchPerTriangle(const Opening& o, cl_kernel k, int numTriangles, std::size_t tiles = 1)
{
    const std::size_t n = static_cast<std::size_t>(numTriangles);
    const std::size_t local = n <= kTriangleGroup - 1 ? n : kTriangleGroup;
    if (!groupFits(o, k, local))
        return false;
    const std::size_t global[2] = {roundUp(n, local), tiles};
    const std::size_t locals[2] = {local, 1};
    return check(clEnqueueNDRangeKernel(o.queue, k, tiles > 1 ? 2 : 1, nullptr, global, locals, 0, nullptr, nullptr),
                 "clEnqueueNDRangeKernel");
}

// One group of `local` work-items per triangle; `tiles` groups in the second dimension.
bool launchPerTriangleGroup(const Opening& o, cl_kernel k, int numTriangles, std::size_t tiles = 1,
                            std::size_t local = kTriangleGroup)
{
    if (!groupFits(o, k, local))
        return false;
    const std::size_t global[2] = {local * static_cast<std::size_t>(numTriangles), tiles};
    const std::size_t locals[2] = {local, 1};
    return check(clEnqueueNDRangeKernel(o.queue, k, tiles > 1 ? 2 : 1, nullptr, global, locals, 0, nullptr, nullptr),
                 "clEnqueueNDRangeKernel");
}

// A kernel launch runs a work-group on one compute unit, so a triangle whose box spans many rows is
// given more groups: the triangles whose box is taller than kTallRows go to a list of their own,
// launched with groups in a second dimension that share out their rows. The rewrap also gives the
// triangles whose box holds few pixels (a dense mesh) groups of kSmallGroup work-items instead of 256,
// most of which would find no pixel (groups of one on a CPU device). Triangles that cannot draw (a dropped vertex, a box off the
// frame) go to the small list, where the kernel skips them.
constexpr float kTallRows = 48.0f;
constexpr float kSmallBoxPixels = 256.0f;
constexpr std::size_t kSmallGroup = 32;

struct TriangleLists {
    std::vector<int> small, plain, tall;
    std::vector<int> smallOrder, plainOrder, tallOrder;  // each listed triangle's place in the mesh's list
    std::size_t tiles = 1;
};

// rowOf(i) and columnOf(i) give vertex i's position in destination pixels.
template <class RowOf, class ColumnOf>
void splitTriangles(const int* tri, int numTriangles, const int32_t* visible, int width, int height, RowOf rowOf,
                    ColumnOf columnOf, TriangleLists& lists)
{
    float tallest = 0.0f;
    for (int t = 0; t < numTriangles; ++t) {
        const int* c = tri + 3 * static_cast<std::size_t>(t);
        float rows = 0.0f, columns = 0.0f;
        if (visible[c[0]] && visible[c[1]] && visible[c[2]]) {
            rows = boxSpan(rowOf(c[0]), rowOf(c[1]), rowOf(c[2]), height);
            columns = boxSpan(columnOf(c[0]), columnOf(c[1]), columnOf(c[2]), width);
        }
        const bool tall = rows > kTallRows, small = !tall && rows * columns <= kSmallBoxPixels;
        std::vector<int>& list = tall ? lists.tall : (small ? lists.small : lists.plain);
        list.insert(list.end(), c, c + 3);
        (tall ? lists.tallOrder : (small ? lists.smallOrder : lists.plainOrder)).push_back(t);
        tallest = std::max(tallest, rows);
    }
    lists.tiles = rowTiles(tallest);
}

bool runImageKernel(const Opening& o, const char* name, int width, int height, cl_mem a, cl_mem b)
{
    Kernel k;
    if (!makeKernel(o, k, name))
        return false;
    const cl_int w = width, h = height;
    const bool ok = b != nullptr ? setArgs(k.h, w, h, a, b) : setArgs(k.h, w, h, a);
    return ok && launchImage(o, k.h, width, height);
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
    const OpenCLVertex* records = a.records(vertices);
    TriangleLists lists;
    splitTriangles(
        triangleIndices, numTriangles, a.visible.data(), dstWidth, dstHeight,
        [&](int i) { return records[i].v * static_cast<float>(dstHeight); },
        [&](int i) { return records[i].u * static_cast<float>(dstWidth); }, lists);
    // One work-item draws a whole triangle here: only the tall ones get a list of their own.
    // Split, the lists carry each triangle's place in the mesh's list for the order pass; in one list
    // in mesh order the place is the index.
    const bool split = !lists.tall.empty();
    if (split) {
        lists.small.insert(lists.small.end(), lists.plain.begin(), lists.plain.end());
        lists.smallOrder.insert(lists.smallOrder.end(), lists.plainOrder.begin(), lists.plainOrder.end());
    }
    Mem vertexBuf, triangleBuf, tallBuf, coordBuf, visibleBuf, orderBuf, tallOrderBuf, winnerBuf;
    const int* plain = split ? lists.small.data() : triangleIndices;
    const int numPlain = split ? static_cast<int>(lists.small.size() / 3) : numTriangles;
    const int numTall = static_cast<int>(lists.tall.size() / 3);
    const std::size_t winnerBytes = 4 * static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(dstHeight);
    if (winnerBytes > o.maxAlloc)
        return fail("order buffer larger than the device allows");
    if (!makeInput(o, vertexBuf, records, 32 * n, "vertex buffer too large") ||
        !makeInput(o, triangleBuf, plain, 12 * static_cast<std::size_t>(numPlain), "triangle buffer too large") ||
        !makeInput(o, tallBuf, lists.tall.data(), 12 * static_cast<std::size_t>(numTall), "triangle buffer too large") ||
        !makeInput(o, coordBuf, a.coords.data(), 8 * n, "coordinate buffer too large") ||
        !makeInput(o, visibleBuf, a.visible.data(), 4 * n, "visibility buffer too large") ||
        !makeInput(o, orderBuf, lists.smallOrder.data(), split ? 4 * static_cast<std::size_t>(numPlain) : 0,
                   "order list too large") ||
        !makeInput(o, tallOrderBuf, lists.tallOrder.data(), 4 * static_cast<std::size_t>(numTall),
                   "order list too large"))
        return false;
    cl_int err = CL_SUCCESS;
    winnerBuf.h = clCreateBuffer(o.context, CL_MEM_READ_WRITE, winnerBytes, nullptr, &err);
    if (!check(err, "clCreateBuffer"))
        return false;
    const cl_uint zero = 0;
    if (!check(clEnqueueFillBuffer(o.queue, winnerBuf.h, &zero, sizeof zero, 0, winnerBytes, 0, nullptr, nullptr),
               "clEnqueueFillBuffer"))
        return false;
    cl_mem dst = static_cast<cl_mem>(dstImage);
    if (!runImageKernel(o, "ClearKernel", dstWidth, dstHeight, dst, nullptr))
        return false;
    cl_mem src = static_cast<cl_mem>(srcImage);
    const cl_int dw = dstWidth, dh = dstHeight, sw = srcWidth, sh = srcHeight, fc = faceCulling;
    // Every order launch before any colour launch: the colour pass needs the final winners.
    auto orderPass = [&](cl_mem tris, cl_mem order, int count, std::size_t tiles) {
        if (count == 0)
            return true;  // nothing to draw
        Kernel k;
        const cl_int nt = count;
        return makeKernel(o, k, "UVUnwrapOrderPass") &&
               setArgs(k.h, dw, dh, nt, fc, vertexBuf.h, tris, order, coordBuf.h, visibleBuf.h, winnerBuf.h) &&
               launchPerTriangle(o, k.h, count, tiles);
    };
    auto colourPass = [&](cl_mem tris, cl_mem order, int count, std::size_t tiles) {
        if (count == 0)
            return true;
        Kernel k;
        const cl_int nt = count;
        return makeKernel(o, k, "UVUnwrapKernel") &&
               setArgs(k.h, dw, dh, sw, sh, nt, fc, vertexBuf.h, tris, src, dst, coordBuf.h, visibleBuf.h, order,
                       winnerBuf.h) &&
               launchPerTriangle(o, k.h, count, tiles);
    };
    return orderPass(triangleBuf.h, orderBuf.h, numPlain, 1) &&
           orderPass(tallBuf.h, tallOrderBuf.h, numTall, lists.tiles) &&
           colourPass(triangleBuf.h, orderBuf.h, numPlain, 1) &&
           colourPass(tallBuf.h, tallOrderBuf.h, numTall, lists.tiles);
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
    TriangleLists lists;
    splitTriangles(
        triangleIndices, numTriangles, a.visible.data(), dstWidth, dstHeight,
        [&](int i) { return a.coords[2 * static_cast<std::size_t>(i) + 1]; },
        [&](int i) { return a.coords[2 * static_cast<std::size_t>(i)]; }, lists);
    const int numSmall = static_cast<int>(lists.small.size() / 3);
    const int numPlain = static_cast<int>(lists.plain.size() / 3);
    const int numTall = static_cast<int>(lists.tall.size() / 3);
    // Each listed triangle's place in the depth order, for the tie pass.
    for (std::vector<int>* order : {&lists.smallOrder, &lists.plainOrder, &lists.tallOrder})
        for (int& t : *order)
            t = static_cast<int>(a.ranks[static_cast<std::size_t>(t)]);
    Mem vertexBuf, smallBuf, triangleBuf, tallBuf, screenBuf, viewZBuf, visibleBuf, depthBuf, tieBuf;
    Mem smallRankBuf, rankBuf, tallRankBuf;
    if (!makeInput(o, vertexBuf, vertices, 32 * n, "vertex buffer too large") ||
        !makeInput(o, smallBuf, lists.small.data(), 12 * static_cast<std::size_t>(numSmall),
                   "triangle buffer too large") ||
        !makeInput(o, triangleBuf, lists.plain.data(), 12 * static_cast<std::size_t>(numPlain),
                   "triangle buffer too large") ||
        !makeInput(o, tallBuf, lists.tall.data(), 12 * static_cast<std::size_t>(numTall), "triangle buffer too large") ||
        !makeInput(o, screenBuf, a.coords.data(), 8 * n, "coordinate buffer too large") ||
        !makeInput(o, viewZBuf, a.viewZ.data(), 4 * n, "depth array too large") ||
        !makeInput(o, visibleBuf, a.visible.data(), 4 * n, "visibility buffer too large") ||
        !makeInput(o, smallRankBuf, lists.smallOrder.data(), 4 * static_cast<std::size_t>(numSmall),
                   "order list too large") ||
        !makeInput(o, rankBuf, lists.plainOrder.data(), 4 * static_cast<std::size_t>(numPlain), "order list too large") ||
        !makeInput(o, tallRankBuf, lists.tallOrder.data(), 4 * static_cast<std::size_t>(numTall),
                   "order list too large"))
        return false;
    const cl_uint zero = 0;
    for (Mem* m : {&depthBuf, &tieBuf}) {
        cl_int err = CL_SUCCESS;
        m->h = clCreateBuffer(o.context, CL_MEM_READ_WRITE, depthBytes, nullptr, &err);
        if (!check(err, "clCreateBuffer"))
            return false;
        if (!check(clEnqueueFillBuffer(o.queue, m->h, &zero, sizeof zero, 0, depthBytes, 0, nullptr, nullptr),
                   "clEnqueueFillBuffer"))
            return false;
    }
    cl_mem dst = static_cast<cl_mem>(dstImage);
    if (!runImageKernel(o, "ClearKernel", dstWidth, dstHeight, dst, nullptr))
        return false;
    const cl_int dw = dstWidth, dh = dstHeight, uw = uvWidth, uh = uvHeight, fc = faceCulling;
    cl_mem uv = static_cast<cl_mem>(uvTexture);
    // The three lists, each with its launch shape; every depth launch before any tie launch, and every
    // tie launch before any colour launch: each pass needs the final result of the one before.
    struct Launch {
        cl_mem tris, ranks;
        int count;
        std::size_t tiles, local;
    };
    // A CPU device runs a group's idle work-items too: there a small triangle takes a group of one.
    const std::size_t smallGroup = o.cpuDevice ? 1 : kSmallGroup;
    const Launch launches[] = {{smallBuf.h, smallRankBuf.h, numSmall, 1, smallGroup},
                               {triangleBuf.h, rankBuf.h, numPlain, 1, kTriangleGroup},
                               {tallBuf.h, tallRankBuf.h, numTall, lists.tiles, kTriangleGroup}};
    const char* const passes[] = {"UVRewrapDepthPass", "UVRewrapTiePass", "UVRewrapColorPass"};
    for (int pass = 0; pass < 3; ++pass)
        for (const Launch& l : launches) {
            if (l.count == 0)
                continue;
            Kernel k;
            const cl_int nt = l.count;
            bool ok = makeKernel(o, k, passes[pass]);
            if (ok && pass == 0)
                ok = setArgs(k.h, dw, dh, nt, fc, l.tris, screenBuf.h, viewZBuf.h, visibleBuf.h, depthBuf.h, tieBuf.h);
            else if (ok && pass == 1)
                ok = setArgs(k.h, dw, dh, nt, fc, l.tris, l.ranks, screenBuf.h, viewZBuf.h, visibleBuf.h, depthBuf.h,
                             tieBuf.h);
            else if (ok)
                ok = setArgs(k.h, dw, dh, uw, uh, nt, fc, vertexBuf.h, l.tris, uv, dst, screenBuf.h, viewZBuf.h,
                             visibleBuf.h, depthBuf.h, l.ranks, tieBuf.h);
            if (!ok || !launchPerTriangleGroup(o, k.h, l.count, l.tiles, l.local))
                return false;
        }
    return true;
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
           setArgs(k.h, dw, dh, nt, fc, triangleBuf.h, screenBuf.h, visibleBuf.h, dst) &&
           launchPerTriangle(o, k.h, numTriangles);
}

std::string OpenCLBuildOptions(uint64_t singleFpConfig)
{
    std::string options = kBuildOptions;
    if ((singleFpConfig & CL_FP_CORRECTLY_ROUNDED_DIVIDE_SQRT) != 0) {
        if (!options.empty())
            options += ' ';
        options += kRoundedDivideSqrt;
    }
    return options;
}

int OpenCLProgramBuildCount() { return s_buildCount.load(std::memory_order_relaxed); }

std::string OpenCLLastBuildOptions()
{
    std::lock_guard<std::mutex> lock(g_openclMutex);
    return s_lastBuildOptions;
}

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
