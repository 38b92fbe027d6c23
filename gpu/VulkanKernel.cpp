// The effect's own Vulkan compute back-end: one process-wide renderer, started in the background by
// the first describe, that renders whole float RGBA frames with three compute shaders.
#include "VulkanKernel.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "VertexPrepass.h"
#include "VulkanPipelineCache.h"
#include "VulkanShared.h"
#include "uv_rewrap_spv.h"
#include "uv_unwrap_spv.h"
#include "wireframe_spv.h"

namespace {

// The uniform record the host fills; its first TRELVIX_VK_UNIFORM_SHADER_BYTES are the shaders' block.
struct VulkanUniforms {
    // Matrices are read column-major: element m[4 * c + r] is row r of column c. largestViewBox
    // and the view z in RenderRewrap index them the same way.
    float viewMatrix[16];
    float projMatrix[16];
    // makeUniforms sets these from the render's destination size.
    int32_t outputWidth, outputHeight;
    int32_t uvTextureWidth, uvTextureHeight;
    // makeUniforms sets all three to the same kFarBound.
    float maxRenderDistance, extremeCoordThreshold, farGeometryThreshold;
    int32_t numTriangles;
    float uvScaleX, uvScaleY, uvOffsetX, uvOffsetY;
    int32_t compWidth, compHeight;
    // makeUniforms sets supersampling to 1 and isQuillon to 0 or 1. Its memset leaves squareMode
    // at 0.
    int32_t squareMode, supersampling, isQuillon, numVertices;
    // Nothing below sets these, so makeUniforms' memset leaves them at zero.
    int32_t outputOriginX, outputOriginY;
    // These come from the six-float model array: scale x, y, z first, then offset x, y, z.
    float modelScaleX, modelScaleY, modelScaleZ;
    float modelOffsetX, modelOffsetY, modelOffsetZ;
    // Passed through unchanged from the entry point.
    int32_t faceCulling;
    int32_t pixelSlices;  // unwrap and rewrap: work groups along z that share each triangle's pixels
    // Padding up to TRELVIX_VK_UNIFORM_BYTES. It lies past the shader block, and makeUniforms'
    // memset zeroes it.
    uint8_t reserved[8];
};
// Each assertion fails the build as soon as the record's layout drifts from what the shared header
// or the shaders expect.
static_assert(sizeof(VulkanUniforms) == TRELVIX_VK_UNIFORM_BYTES, "uniform record size");
static_assert(offsetof(VulkanUniforms, pixelSlices) + 4 == TRELVIX_VK_UNIFORM_SHADER_BYTES, "shader block size");
// The offsets follow from the fields. Two 64-byte matrices end at 128, four ints reach 144 and
// three floats reach 156, where numTriangles sits. Five more 4-byte fields put compWidth at 176,
// and fourteen after that put faceCulling at 232.
static_assert(offsetof(VulkanUniforms, numTriangles) == 156 && offsetof(VulkanUniforms, compWidth) == 176 &&
                  offsetof(VulkanUniforms, faceCulling) == 232,
              "uniform offsets as the shaders read them (std140)");
// Vertices are copied byte for byte into the vertex buffer, so this record's size has to match the
// shaders' record.
static_assert(sizeof(VulkanVertex) == TRELVIX_VK_VERTEX_BYTES, "vertex record size");

// One far bound fills all three distance thresholds in makeUniforms.
constexpr float kFarBound = static_cast<float>(TRELVIX_VK_FAR_BOUND);
// Work-group width along x. SelectPhysicalDevice refuses a device that cannot run groups this
// wide. The wireframe dispatch covers this many triangles per group.
constexpr uint32_t kLocalSize = TRELVIX_VK_LOCAL_SIZE;

// Each value indexes cacheSlots and chooses the pipeline in RecordCommands. Each mode therefore
// keeps its own cached images and buffers, and a render in one mode never rebuilds another mode's
// slot.
enum SlotMode { kSlotUnwrap = 0, kSlotRewrap = 1, kSlotWireframe = 2 };

// The failure a test asked for (InjectVulkanFaultForTesting): taken by the first call of that kind.
std::atomic<VulkanFault> s_injectedFault{VulkanFault::None};

// r, or the failure that a test injected for this kind of call.
VkResult injectedFault(VkResult r, VulkanFault kind)
{
    // The exchange clears the fault only while it is still this kind, so when two calls race,
    // exactly one of them receives the injected error. The load first skips the exchange whenever
    // a different kind is armed.
    VulkanFault expected = kind;
    if (s_injectedFault.load() == kind && s_injectedFault.compare_exchange_strong(expected, VulkanFault::None))
        return kind == VulkanFault::FenceWait ? VK_ERROR_DEVICE_LOST : VK_ERROR_OUT_OF_HOST_MEMORY;
    return r;
}

// Holds one mode's render resources, kept between renders. PrepareSlot rebuilds them only when the
// frame sizes or the mesh capacities no longer fit.
struct CacheSlot {
    // The frame sizes the resources were built for. PrepareSlot reuses the slot only when these
    // match exactly.
    int inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
    // The counts the vertex and triangle buffers were sized for. A later render with as many or
    // fewer reuses them.
    int vertexCapacity = 0, triangleCapacity = 0;
    // -1 marks an empty slot. After a successful PrepareSlot it equals the slot's own index.
    int mode = -1;
    // Device-local float RGBA image that the staging upload is copied into; it is bound as storage
    // image binding 0.
    VkImage inputImage = VK_NULL_HANDLE;
    VkDeviceMemory inputMemory = VK_NULL_HANDLE;
    VkImageView inputView = VK_NULL_HANDLE;
    // Binding 1. Before the passes it is cleared, or for the wireframe filled from the input;
    // after them it is copied into the download buffer.
    VkImage outputImage = VK_NULL_HANDLE;
    VkDeviceMemory outputMemory = VK_NULL_HANDLE;
    VkImageView outputView = VK_NULL_HANDLE;
    // Host-coherent staging memory, mapped for the whole life of the slot. RenderMode writes the
    // input rows into it in reverse order.
    VkBuffer uploadBuffer = VK_NULL_HANDLE;
    VkDeviceMemory uploadMemory = VK_NULL_HANDLE;
    void* uploadMapped = nullptr;
    // Host-visible and host-cached. A type picked for HOST_CACHED need not be coherent, so
    // RenderMode invalidates this memory after the fence and before reading it.
    VkBuffer downloadBuffer = VK_NULL_HANDLE;
    VkDeviceMemory downloadMemory = VK_NULL_HANDLE;
    void* downloadMapped = nullptr;
    // Binding 2: the mesh vertices, copied in on every render.
    VkBuffer vertexBuffer = VK_NULL_HANDLE;
    VkDeviceMemory vertexMemory = VK_NULL_HANDLE;
    // Binding 3: four words per triangle, the three vertex indices followed by a rank word.
    VkBuffer triangleBuffer = VK_NULL_HANDLE;
    VkDeviceMemory triangleMemory = VK_NULL_HANDLE;
    // Binding 4: the uniform record, rewritten on every render.
    VkBuffer uniformBuffer = VK_NULL_HANDLE;
    VkDeviceMemory uniformMemory = VK_NULL_HANDLE;
    // Binding 5: one 4-byte word per output pixel, filled with TRELVIX_VK_DEPTH_CLEAR at the start
    // of every render.
    VkBuffer depthBuffer = VK_NULL_HANDLE;
    VkDeviceMemory depthMemory = VK_NULL_HANDLE;
    // Unwrap only: each triangle's UV box, bound at binding 6.
    VkBuffer uvBoundsBuffer = VK_NULL_HANDLE;
    VkDeviceMemory uvBoundsMemory = VK_NULL_HANDLE;
    // Rewrap only: one word per output pixel, where fragments of one depth settle which comes first.
    VkBuffer tieBuffer = VK_NULL_HANDLE;
    // Takes binding 6 for rewrap in place of the UV bounds. It is refilled with
    // TRELVIX_VK_TIE_CLEAR before every render.
    VkDeviceMemory tieMemory = VK_NULL_HANDLE;
    // Allocated from the shared descriptor pool once per slot build and written to point at this
    // slot's resources.
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
};

// Byte sizes of one render's resources, worked out in size_t before anything is created.
struct RenderSizes {
    // As SizesFit sets them: depth is 4 bytes per output pixel, upload 16 per input pixel and
    // download 16 per output pixel.
    VkDeviceSize vertexBytes, triangleBytes, depthBytes, uploadBytes, downloadBytes;
};

// What differs between the three device renders.
struct ModeJob {
    // A SlotMode value; it picks both the cache slot and the pipeline.
    int slot;
    // Size of the uploaded image: the source frame for unwrap, the UV texture for rewrap, and the
    // destination frame itself for the wireframe.
    int inWidth, inHeight;
    // Float RGBA rows of inWidth pixels, 16 bytes per pixel.
    const float* input;
    int passes;              // dispatches: 1 (wireframe), 2 (unwrap: keys, colour), 3 (rewrap: depth keys,
                             // the order among equal depths, colour)
    bool outputFromInput;    // the output starts as a copy of the input (wireframe)
    bool flipRowsOnReturn;   // host rows come back reversed (rewrap, wireframe)
    const std::vector<float>* uvBounds;  // unwrap only
    // Pass p dispatches (p + 1) times this value along z.
    uint32_t pixelSlices;    // z extent of the (first) dispatch
    const std::vector<uint32_t>* triangleRanks = nullptr;  // rewrap only: each triangle's place in the depth
                                                           // order, carried in its record's fourth word
};

// Unwrap and rewrap: how many work groups share each triangle's pixels, so that no lane takes more
// than TRELVIX_VK_SLICE_PIXELS of the largest pixel box (boxPixels). One for meshes of small
// triangles, which then cost no extra groups.
uint32_t pixelSlicesFor(double boxPixels)
{
    const double perSlice = double(TRELVIX_VK_TRIANGLE_LANES) * double(TRELVIX_VK_SLICE_PIXELS);
    // Example: a largest box of 2.5 times perSlice pixels gives ceil(2.5) = 3 groups. An empty box
    // of 0 pixels still gives 1.
    return uint32_t(std::max(1.0, std::ceil(boxPixels / perSlice)));
}

// Pixels of the box [lo, hi] x [lo2, hi2] (frame pixel units) clamped to a width x height frame, with a
// pixel of margin on each side; 0 for an empty or non-finite box.
double clampedBoxPixels(float loX, float hiX, float loY, float hiY, int width, int height)
{
    // Example: lo 10.2 and hi 20.7 in a frame 100 wide give x0 = 9.2 and x1 = 21.7. A low edge
    // below 1 clamps at 0, and a high edge past the frame clamps at the width.
    const double x0 = std::max(double(loX) - 1.0, 0.0), x1 = std::min(double(hiX) + 1.0, double(width));
    const double y0 = std::max(double(loY) - 1.0, 0.0), y1 = std::min(double(hiY) + 1.0, double(height));
    // Written as a negated comparison so that a NaN corner, which fails every comparison, yields 0
    // just as an empty box does.
    if (!(x1 > x0 && y1 > y0))
        return 0.0;
    // The added 1 counts both end pixels: the example above spans 12.5 + 1 = 13.5 along x.
    return (x1 - x0 + 1.0) * (y1 - y0 + 1.0);
}

// The largest pixel box of a rewrap triangle with every corner in front of the camera, in a width x
// height view: the shaders' screen positions, worked out on the host (only to size the dispatch).
double largestViewBox(const VulkanVertex* vertices, int numVertices, const int* triangleIndices, int numTriangles,
                      const float* view, const float* proj, int width, int height)
{
    struct Screen {
        float x, y;
        bool inFront;
    };
    // One screen position per vertex, worked out once and shared by every triangle that uses the
    // vertex.
    std::vector<Screen> screen(static_cast<size_t>(numVertices));
    for (size_t i = 0; i < screen.size(); ++i) {
        const VulkanVertex& v = vertices[i];
        // Row r of a column-major 4x4 matrix applied to (x, y, z, 1).
        auto row = [&](const float* m, int r, float x, float y, float z) {
            return m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
        };
        const float ex = row(view, 0, v.pos_x, v.pos_y, v.pos_z), ey = row(view, 1, v.pos_x, v.pos_y, v.pos_z);
        const float ez = row(view, 2, v.pos_x, v.pos_y, v.pos_z);
        // Clip w comes from the projection's fourth row.
        const float w = row(proj, 3, ex, ey, ez);
        const float cx = row(proj, 0, ex, ey, ez), cy = row(proj, 1, ex, ey, ez);
        // A w within 1e-7 of zero falls back to 1, so a degenerate vertex gives a finite position
        // instead of blowing up the box.
        const float d = w != 1.0f && std::fabs(w) > 1e-7f ? w : 1.0f;
        // Normalized -1..1 maps to 0..width and 0..height. A negative view z counts as in front of
        // the camera.
        screen[i] = Screen{(cx / d + 1.0f) * 0.5f * float(width), (cy / d + 1.0f) * 0.5f * float(height), ez < 0.0f};
    }
    double largest = 0.0;
    for (size_t t = 0; t < size_t(numTriangles); ++t) {
        const int* tri = triangleIndices + 3 * t;
        // A triangle with any index outside [0, numVertices) is skipped, so screen is never read
        // out of range.
        if (tri[0] < 0 || tri[1] < 0 || tri[2] < 0 || tri[0] >= numVertices || tri[1] >= numVertices ||
            tri[2] >= numVertices)
            continue;
        const Screen &a = screen[size_t(tri[0])], &b = screen[size_t(tri[1])], &c = screen[size_t(tri[2])];
        // A triangle with any corner behind the camera is left out of the sizing, because its
        // projected corners do not bound it.
        if (!(a.inFront && b.inFront && c.inFront))
            continue;
        // The clamp caps each side at the frame plus one. A triangle covering a 1920 x 1080 view
        // therefore counts at most 1921 x 1081 pixels.
        largest = std::max(largest, clampedBoxPixels(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}),
                                                     std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), width,
                                                     height));
    }
    return largest;
}

}  // namespace

// Owns the Vulkan device, the three compute pipelines, the per-mode cache slots and the command
// pools. It is created and deleted under g_vulkanInitMutex, and renders use it under
// g_vulkanRenderMutex.
class VulkanHybridRenderer {
public:
    VulkanHybridRenderer() = default;
    VulkanHybridRenderer(const VulkanHybridRenderer&) = delete;
    VulkanHybridRenderer& operator=(const VulkanHybridRenderer&) = delete;
    // Shutdown skips null handles and nulls what it frees, so destroying a renderer that was
    // already shut down, or only partly set up, releases nothing twice.
    ~VulkanHybridRenderer() { Shutdown(); }

    // cancel, when given, is polled between the set-up steps: once set, the chain stops and fails.
    bool Initialize(const std::atomic<bool>* cancel = nullptr);
    // Always returns true. It waits for the device to go idle, then releases resources children
    // first.
    bool Shutdown();

    // Copies the frame on the host; the device is not used.
    bool RenderPassthrough(int width, int height, const float* source, float* destination);
    bool RenderUnwrap(int dstWidth, int dstHeight, int srcWidth, int srcHeight, const float* srcImage,
                      float* dstImage, const VulkanVertex* vertices, int numVertices, const int* triangleIndices,
                      int numTriangles, const float* viewMatrix, const float* projMatrix, const float model[6],
                      bool isQuillon, int faceCulling);
    bool RenderRewrap(int dstWidth, int dstHeight, int uvWidth, int uvHeight, const float* uvTexture,
                      float* dstImage, const VulkanVertex* vertices, int numVertices, const int* triangleIndices,
                      int numTriangles, const float* viewMatrix, const float* projMatrix, const float model[6],
                      int faceCulling, bool isQuillon);
    bool RenderWireframe(int dstWidth, int dstHeight, const float* srcImage, float* dstImage,
                         const VulkanVertex* vertices, int numVertices, const int* triangleIndices, int numTriangles,
                         const float* viewMatrix, const float* projMatrix, const float model[6], int faceCulling);

    // True only after every set-up step has succeeded, until Shutdown runs or a render that hit
    // device trouble clears it.
    bool isInitialized() const { return initialized.load(); }
    // Counted under the pool lock, because renders on other threads may be adding pools at the
    // same time.
    size_t commandPoolCount()
    {
        std::lock_guard<std::mutex> lock(commandPoolsMutex);
        return commandPools.size();
    }
    // Set by SelectPhysicalDevice; until then it stays OTHER.
    VkPhysicalDeviceType physicalDeviceType() const { return deviceType; }

private:
    bool CreateVulkanInstance();
    bool SelectPhysicalDevice();
    bool CreateLogicalDevice();
    bool LoadShaders();
    bool CreateShaderModule(const uint32_t* code, size_t sizeInBytes, VkShaderModule& module);
    bool CreateDescriptorSetLayout();
    bool CreateComputePipelines();
    bool CreateDescriptorPool();

    // Returns the first memory type allowed by typeBits whose flags include every requested
    // property.
    bool FindMemoryType(uint32_t typeBits, VkMemoryPropertyFlags properties, uint32_t& index) const;
    // Memory of the first matching type for the requirements; none is allocated when no type matches.
    bool AllocateMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags properties,
                        VkDeviceMemory& memory);
    // Creates the buffer, allocates memory with the given properties and binds it. On failure the
    // buffer is destroyed and both handles are left null.
    bool AllocateHostVisibleBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
                                   VkDeviceMemory& memory, VkMemoryPropertyFlags properties);
    // Maps, copies and unmaps on every call. Every caller passes host-coherent memory, so no flush
    // follows.
    bool UploadToBuffer(const void* data, VkDeviceSize size, VkDeviceMemory memory);
    bool CreateImage(uint32_t width, uint32_t height, VkFormat format, VkImageUsageFlags usage, VkImage& image,
                     VkDeviceMemory& memory);
    bool CreateImageView(VkImage image, VkFormat format, VkImageView& view);
    // The descriptor pool is shared by all slots, so allocation is serialized under
    // descriptorMutex.
    bool AllocateDescriptorSet(VkDescriptorSet& set);
    void UpdateDescriptorSet(VkDescriptorSet set, VkImageView inputView, VkImageView outputView,
                             VkBuffer vertexBuffer, VkBuffer triangleBuffer, VkBuffer uniformBuffer,
                             VkBuffer depthBuffer, VkBuffer uvBoundsBuffer);
    VkCommandPool AcquireCommandPool();
    void ReleaseCommandPool(VkCommandPool pool);
    bool BeginSingleTimeCommands(VkCommandBuffer& cmd, VkCommandPool& pool);
    bool EndSingleTimeCommands(VkCommandBuffer cmd, VkFence fence);
    // Frees every handle of one slot that exists and resets the slot to empty.
    void DestroyCacheSlot(int index);
    void DestroyAllCaches();

    bool SizesFit(int inWidth, int inHeight, int outWidth, int outHeight, int numVertices, int numTriangles,
                  RenderSizes& sizes) const;
    bool DispatchGrid(uint32_t groups, uint32_t& x, uint32_t& y) const;
    bool PrepareSlot(int index, int inWidth, int inHeight, int outWidth, int outHeight, int numVertices,
                     int numTriangles, const RenderSizes& sizes);
    bool RenderMode(const ModeJob& job, int dstWidth, int dstHeight, float* dstImage, const VulkanVertex* vertices,
                    int numVertices, const int* triangleIndices, int numTriangles, const VulkanUniforms& uniforms);
    void RecordCommands(VkCommandBuffer cmd, const ModeJob& job, CacheSlot& slot, int dstWidth, int dstHeight,
                        uint32_t groupsX, uint32_t groupsY);

    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue computeQueue = VK_NULL_HANDLE;
    // The first queue family with compute support. The device queue and every command pool belong
    // to this family.
    uint32_t queueFamilyIndex = 0;
    // Created with the device and destroyed at Shutdown; renders record into pools from
    // AcquireCommandPool instead.
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkPipeline unwrapPipeline = VK_NULL_HANDLE;
    VkPipeline rewrapPipeline = VK_NULL_HANDLE;
    VkPipeline wireframePipeline = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    // Null when the cache could not be created, in which case the pipelines are built without one.
    VkPipelineCache pipelineCache = VK_NULL_HANDLE;
    VkDescriptorSetLayout descriptorSetLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkShaderModule unwrapShader = VK_NULL_HANDLE;
    VkShaderModule rewrapShader = VK_NULL_HANDLE;
    VkShaderModule wireframeShader = VK_NULL_HANDLE;
    // Atomic because a render clears it under the render lock while IsVulkanAvailable and
    // readyRenderer read it under the init lock.
    std::atomic<bool> initialized{false};
    // One command pool for each render running at once (a pool and its buffers are never used by two
    // threads together): a render takes an idle pool, or makes one, and gives it back reset when it
    // ends. Keyed by nothing of the thread, so a host that renders every frame on a fresh thread keeps
    // reusing one pool. All of them live until Shutdown.
    std::vector<VkCommandPool> commandPools;      // every pool made
    std::vector<VkCommandPool> idleCommandPools;  // those no render holds
    std::mutex commandPoolsMutex;
    // Guards computeQueue: submissions to one queue must not run concurrently.
    std::mutex queueMutex;
    // Guards descriptorPool, since allocating and freeing sets from one pool must not run
    // concurrently.
    std::mutex descriptorMutex;
    // Indexed by SlotMode, with one slot per mode.
    CacheSlot cacheSlots[3];

    VkPhysicalDeviceType deviceType = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    // Copied from the selected device. SizesFit and DispatchGrid check every render against these
    // limits.
    VkPhysicalDeviceLimits limits{};
    VkPhysicalDeviceMemoryProperties memoryProperties{};
    // Vendor, device and pipeline-cache UUID of the selected device; the on-disk pipeline cache is
    // read under this identity.
    PipelineCacheIdentity cacheIdentity;
};

// ---------------------------------------------------------------------------------------------------
// Set-up and shut-down

bool VulkanHybridRenderer::Initialize(const std::atomic<bool>* cancel)
{
    // A background start that a shut-down is waiting for gives up between steps.
    auto go = [cancel] { return cancel == nullptr || !cancel->load(); };
    // The steps run in dependency order. The cancel flag is checked only between some of them, so
    // a cancel takes effect at the next check. Handles from a partial set-up stay in the members
    // for Shutdown to release.
    if (!CreateVulkanInstance() || !go() || !SelectPhysicalDevice() || !CreateLogicalDevice() || !go() ||
        !LoadShaders() || !CreateDescriptorSetLayout() || !go() || !CreateComputePipelines() || !go() ||
        !CreateDescriptorPool())
        return false;
    // Set only after every step has succeeded, so isInitialized never reports a half-built
    // renderer.
    initialized.exchange(true);
    return true;
}

bool VulkanHybridRenderer::CreateVulkanInstance()
{
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Trelvix OFX Plugin";
    app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    app.pEngineName = "No Engine";
    app.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    // Asks for Vulkan 1.0 with no layers and no extensions.
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
        instance = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanHybridRenderer::SelectPhysicalDevice()
{
    uint32_t count = 0;
    // The usual two-call enumeration: the count first, then the handles.
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS || count == 0)
        return false;
    std::vector<VkPhysicalDevice> devices(count);
    const VkResult r = vkEnumeratePhysicalDevices(instance, &count, devices.data());
    // VK_INCOMPLETE still delivers count handles, so it is accepted; resize trims the list to what
    // was returned.
    if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || count == 0)
        return false;
    devices.resize(count);
    // The first discrete GPU found wins. When none is listed, the first enumerated device is used.
    physicalDevice = devices[0];
    for (VkPhysicalDevice d : devices) {
        VkPhysicalDeviceProperties p;
        vkGetPhysicalDeviceProperties(d, &p);
        if (p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
            physicalDevice = d;
            break;
        }
    }
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(physicalDevice, &p);
    deviceType = p.deviceType;
    limits = p.limits;
    cacheIdentity.vendorID = p.vendorID;
    cacheIdentity.deviceID = p.deviceID;
    std::memcpy(cacheIdentity.pipelineCacheUUID, p.pipelineCacheUUID, VK_UUID_SIZE);
    // Every later allocation picks its memory type from these properties through FindMemoryType.
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProperties);
    // The shaders need work groups of kLocalSize invocations along x.
    return limits.maxComputeWorkGroupInvocations >= kLocalSize && limits.maxComputeWorkGroupSize[0] >= kLocalSize;
}

bool VulkanHybridRenderer::CreateLogicalDevice()
{
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    if (familyCount == 0)
        return false;
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
    bool found = false;
    // The loop stops at the first family with the compute bit.
    for (uint32_t i = 0; i < familyCount && !found; ++i)
        if (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) {
            queueFamilyIndex = i;
            found = true;
        }
    if (!found)
        return false;
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueFamilyIndex = queueFamilyIndex;
    // A single queue at priority 1.0. Every submission goes through it under queueMutex.
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    if (vkCreateDevice(physicalDevice, &info, nullptr, &device) != VK_SUCCESS) {
        device = VK_NULL_HANDLE;
        return false;
    }
    vkGetDeviceQueue(device, queueFamilyIndex, 0, &computeQueue);
    VkCommandPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // The flag lets command buffers from this pool be reset one by one.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = queueFamilyIndex;
    if (vkCreateCommandPool(device, &pool, nullptr, &commandPool) != VK_SUCCESS) {
        commandPool = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanHybridRenderer::CreateShaderModule(const uint32_t* code, size_t sizeInBytes, VkShaderModule& module)
{
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = sizeInBytes;
    info.pCode = code;
    // On failure the handle is left null, so Shutdown skips it.
    if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) {
        module = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanHybridRenderer::LoadShaders()
{
    // sizeof gives the byte size of each embedded SPIR-V array, which is what codeSize expects.
    return CreateShaderModule(uv_unwrap_spv, sizeof uv_unwrap_spv, unwrapShader) &&
           CreateShaderModule(uv_rewrap_spv, sizeof uv_rewrap_spv, rewrapShader) &&
           CreateShaderModule(wireframe_spv, sizeof wireframe_spv, wireframeShader);
}

bool VulkanHybridRenderer::CreateDescriptorSetLayout()
{
    // Bindings 0 to 6 in the order UpdateDescriptorSet writes them: input and output storage
    // images, vertex and triangle storage buffers, the uniform record, the depth buffer, and one
    // more storage buffer. The last holds the UV bounds, tie buffer or depth buffer depending on
    // the mode.
    const VkDescriptorType types[7] = {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,  VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                       VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                       VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                       VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
    VkDescriptorSetLayoutBinding bindings[7]{};
    // Every binding holds one descriptor and is visible only to the compute stage.
    for (uint32_t i = 0; i < 7; ++i) {
        bindings[i].binding = i;
        bindings[i].descriptorType = types[i];
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = 7;
    info.pBindings = bindings;
    if (vkCreateDescriptorSetLayout(device, &info, nullptr, &descriptorSetLayout) != VK_SUCCESS) {
        descriptorSetLayout = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanHybridRenderer::CreateComputePipelines()
{
    VkPipelineLayoutCreateInfo layout{};
    layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &descriptorSetLayout;
    // One pipeline layout with the single descriptor set and no push constants, shared by all
    // three pipelines.
    if (vkCreatePipelineLayout(device, &layout, nullptr, &pipelineLayout) != VK_SUCCESS) {
        pipelineLayout = VK_NULL_HANDLE;
        return false;
    }

    // The cache file only ever speeds things up: any trouble with it means building without it.
    const std::string cacheDirectory = PipelineCacheDirectory();
    {
        // An empty blob creates an empty cache.
        const std::vector<unsigned char> initial = ReadPipelineCache(cacheDirectory, cacheIdentity);
        VkPipelineCacheCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
        info.initialDataSize = initial.size();
        info.pInitialData = initial.empty() ? nullptr : initial.data();
        // A failed create leaves the cache null; vkCreateComputePipelines accepts a null cache.
        if (vkCreatePipelineCache(device, &info, nullptr, &pipelineCache) != VK_SUCCESS)
            pipelineCache = VK_NULL_HANDLE;
    }

    // Index i pairs each shader module with the member that receives its pipeline, and every entry
    // point is "main".
    const VkShaderModule modules[3] = {unwrapShader, rewrapShader, wireframeShader};
    VkPipeline* pipelines[3] = {&unwrapPipeline, &rewrapPipeline, &wireframePipeline};
    for (int i = 0; i < 3; ++i) {
        VkComputePipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        info.stage.module = modules[i];
        info.stage.pName = "main";
        info.layout = pipelineLayout;
        info.basePipelineHandle = VK_NULL_HANDLE;
        info.basePipelineIndex = 0;
        // Pipelines built before a failure stay in their members for Shutdown to destroy.
        if (vkCreateComputePipelines(device, pipelineCache, 1, &info, nullptr, pipelines[i]) != VK_SUCCESS) {
            *pipelines[i] = VK_NULL_HANDLE;
            return false;
        }
    }

    // The cache is written back after the build so a later process can reuse the compiled
    // pipelines. An empty directory, a failed size query or a failed read skips the write.
    if (pipelineCache != VK_NULL_HANDLE && !cacheDirectory.empty()) {
        size_t size = 0;
        if (vkGetPipelineCacheData(device, pipelineCache, &size, nullptr) == VK_SUCCESS && size > 0) {
            std::vector<unsigned char> blob(size);
            if (vkGetPipelineCacheData(device, pipelineCache, &size, blob.data()) == VK_SUCCESS)
                WritePipelineCache(cacheDirectory, blob.data(), size);
        }
    }
    return true;
}

bool VulkanHybridRenderer::CreateDescriptorPool()
{
    // Room for 32 sets of this layout: two storage images each (64), one uniform buffer each (32),
    // and more than the four storage buffers each set uses.
    const VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 64},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 160},
                                           {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 32}};
    VkDescriptorPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // This flag is what permits DestroyCacheSlot to return a single set with vkFreeDescriptorSets.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    // Each of the three cache slots holds at most one set at a time.
    info.maxSets = 32;
    info.poolSizeCount = 3;
    info.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(device, &info, nullptr, &descriptorPool) != VK_SUCCESS) {
        descriptorPool = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanHybridRenderer::Shutdown()
{
    // Waiting first ensures no submitted work still uses anything destroyed below.
    if (device != VK_NULL_HANDLE)
        vkDeviceWaitIdle(device);
    // The slots go first because their descriptor sets are freed back into descriptorPool, which
    // must still exist.
    DestroyAllCaches();
    // Destroys a handle only when both it and the device exist, and nulls it either way, so a
    // second Shutdown does nothing.
    auto destroy = [this](auto& handle, auto fn) {
        if (handle != VK_NULL_HANDLE && device != VK_NULL_HANDLE)
            fn(device, handle, nullptr);
        handle = VK_NULL_HANDLE;
    };
    destroy(unwrapPipeline, vkDestroyPipeline);
    destroy(rewrapPipeline, vkDestroyPipeline);
    destroy(wireframePipeline, vkDestroyPipeline);
    destroy(pipelineCache, vkDestroyPipelineCache);
    destroy(pipelineLayout, vkDestroyPipelineLayout);
    destroy(descriptorPool, vkDestroyDescriptorPool);
    destroy(descriptorSetLayout, vkDestroyDescriptorSetLayout);
    destroy(unwrapShader, vkDestroyShaderModule);
    destroy(rewrapShader, vkDestroyShaderModule);
    destroy(wireframeShader, vkDestroyShaderModule);
    {
        std::lock_guard<std::mutex> lock(commandPoolsMutex);
        // Every pool ever made, idle or held, under the same lock AcquireCommandPool uses.
        for (VkCommandPool& pool : commandPools)
            destroy(pool, vkDestroyCommandPool);
        commandPools.clear();
        idleCommandPools.clear();
    }
    destroy(commandPool, vkDestroyCommandPool);
    // The device goes after all of its children, and the instance goes last.
    if (device != VK_NULL_HANDLE)
        vkDestroyDevice(device, nullptr);
    device = VK_NULL_HANDLE;
    computeQueue = VK_NULL_HANDLE;
    if (instance != VK_NULL_HANDLE)
        vkDestroyInstance(instance, nullptr);
    instance = VK_NULL_HANDLE;
    physicalDevice = VK_NULL_HANDLE;
    initialized.exchange(false);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Resources

bool VulkanHybridRenderer::FindMemoryType(uint32_t typeBits, VkMemoryPropertyFlags properties, uint32_t& index) const
{
    // Example: typeBits 0b0110 considers only types 1 and 2. The first of those whose flags
    // contain every requested bit is chosen.
    for (uint32_t i = 0; i < memoryProperties.memoryTypeCount; ++i)
        if ((typeBits & (1u << i)) && (memoryProperties.memoryTypes[i].propertyFlags & properties) == properties) {
            index = i;
            return true;
        }
    return false;
}

bool VulkanHybridRenderer::AllocateMemory(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags properties,
                                          VkDeviceMemory& memory)
{
    uint32_t type = 0;
    // The handle is set to null when no type matches, so callers can test it.
    if (!FindMemoryType(requirements.memoryTypeBits, properties, type)) {
        memory = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // Allocates exactly the required size, so every buffer and image gets an allocation of its
    // own.
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex = type;
    if (vkAllocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanHybridRenderer::AllocateHostVisibleBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer,
                                                     VkDeviceMemory& memory, VkMemoryPropertyFlags properties)
{
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) {
        buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, buffer, &req);
    if (!AllocateMemory(req, properties, memory)) {
        vkDestroyBuffer(device, buffer, nullptr);
        buffer = VK_NULL_HANDLE;
        return false;
    }
    // The whole allocation is bound at offset 0.
    vkBindBufferMemory(device, buffer, memory, 0);
    return true;
}

bool VulkanHybridRenderer::UploadToBuffer(const void* data, VkDeviceSize size, VkDeviceMemory memory)
{
    void* mapped = nullptr;
    if (vkMapMemory(device, memory, 0, size, 0, &mapped) != VK_SUCCESS)
        return false;
    // The memory is host-coherent, so the device sees the written bytes without a flush.
    std::memcpy(mapped, data, static_cast<size_t>(size));
    vkUnmapMemory(device, memory);
    return true;
}

bool VulkanHybridRenderer::CreateImage(uint32_t width, uint32_t height, VkFormat format, VkImageUsageFlags usage,
                                       VkImage& image, VkDeviceMemory& memory)
{
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    // Optimal tiling: the image is reached only through copies to and from the staging buffers and
    // is never mapped.
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // RecordCommands moves the image out of the undefined layout again on every render.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(device, &info, nullptr, &image) != VK_SUCCESS) {
        image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device, image, &req);
    // Device-local only; all host access goes through the staging buffers.
    if (!AllocateMemory(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, memory)) {
        vkDestroyImage(device, image, nullptr);
        image = VK_NULL_HANDLE;
        return false;
    }
    vkBindImageMemory(device, image, memory, 0);
    return true;
}

bool VulkanHybridRenderer::CreateImageView(VkImage image, VkFormat format, VkImageView& view)
{
    VkImageViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    // Colour aspect, one mip level and one array layer, matching how every image here is created.
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(device, &info, nullptr, &view) != VK_SUCCESS) {
        view = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanHybridRenderer::AllocateDescriptorSet(VkDescriptorSet& set)
{
    VkDescriptorSetAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    info.descriptorPool = descriptorPool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &descriptorSetLayout;
    // The lock covers only the call that touches the shared pool.
    std::lock_guard<std::mutex> lock(descriptorMutex);
    if (vkAllocateDescriptorSets(device, &info, &set) != VK_SUCCESS) {
        set = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

void VulkanHybridRenderer::UpdateDescriptorSet(VkDescriptorSet set, VkImageView inputView, VkImageView outputView,
                                               VkBuffer vertexBuffer, VkBuffer triangleBuffer,
                                               VkBuffer uniformBuffer, VkBuffer depthBuffer, VkBuffer uvBoundsBuffer)
{
    // Both images are described in the GENERAL layout, which RecordCommands moves them into before
    // the dispatches.
    const VkDescriptorImageInfo images[2] = {{VK_NULL_HANDLE, inputView, VK_IMAGE_LAYOUT_GENERAL},
                                             {VK_NULL_HANDLE, outputView, VK_IMAGE_LAYOUT_GENERAL}};
    // A null UV-bounds handle is replaced by the depth buffer, so binding 6 always names a buffer.
    // PrepareSlot passes the tie buffer there for rewrap, which leaves only the wireframe with the
    // depth buffer bound twice.
    const VkBuffer bufferHandles[5] = {vertexBuffer, triangleBuffer, uniformBuffer, depthBuffer,
                                       uvBoundsBuffer != VK_NULL_HANDLE ? uvBoundsBuffer : depthBuffer};
    VkDescriptorBufferInfo buffers[5];
    for (int i = 0; i < 5; ++i)
        buffers[i] = {bufferHandles[i], 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet writes[7]{};
    for (uint32_t i = 0; i < 7; ++i) {
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set;
        writes[i].dstBinding = i;
        writes[i].descriptorCount = 1;
        if (i < 2) {
            writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
            writes[i].pImageInfo = &images[i];
        } else {
            // Binding 4 is the uniform record and the other buffer bindings are storage. i - 2
            // maps bindings 2 to 6 onto buffers 0 to 4.
            writes[i].descriptorType =
                i == 4 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[i].pBufferInfo = &buffers[i - 2];
        }
    }
    // Written once per slot build. A slot's handles never change until the slot is rebuilt.
    vkUpdateDescriptorSets(device, 7, writes, 0, nullptr);
}

VkCommandPool VulkanHybridRenderer::AcquireCommandPool()
{
    {
        std::lock_guard<std::mutex> lock(commandPoolsMutex);
        // Idle pools are reused first, so a new pool is made only when every existing one is held
        // by a running render.
        if (!idleCommandPools.empty()) {
            const VkCommandPool pool = idleCommandPools.back();
            idleCommandPools.pop_back();
            return pool;
        }
    }
    VkCommandPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    info.queueFamilyIndex = queueFamilyIndex;
    VkCommandPool pool = VK_NULL_HANDLE;
    // Created outside the lock, so other renders can take and return pools in the meantime.
    if (vkCreateCommandPool(device, &info, nullptr, &pool) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    std::lock_guard<std::mutex> lock(commandPoolsMutex);
    try {
        // Room on the idle list for every pool, so that giving one back never fails.
        idleCommandPools.reserve(commandPools.size() + 1);
        commandPools.push_back(pool);
    } catch (const std::bad_alloc&) {
        vkDestroyCommandPool(device, pool, nullptr);
        return VK_NULL_HANDLE;
    }
    return pool;
}

void VulkanHybridRenderer::ReleaseCommandPool(VkCommandPool pool)
{
    // Its command buffers have been freed; the reset hands their memory back for the next render.
    vkResetCommandPool(device, pool, 0);
    std::lock_guard<std::mutex> lock(commandPoolsMutex);
    idleCommandPools.push_back(pool);  // within the room made when the pool was
}

bool VulkanHybridRenderer::BeginSingleTimeCommands(VkCommandBuffer& cmd, VkCommandPool& pool)
{
    // The pool is handed back through the reference, so the caller can free the buffer into it and
    // then release it.
    pool = AcquireCommandPool();
    if (pool == VK_NULL_HANDLE)
        return false;
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    // On failure the pool goes straight back to the idle list.
    if (vkAllocateCommandBuffers(device, &alloc, &cmd) != VK_SUCCESS) {
        cmd = VK_NULL_HANDLE;
        ReleaseCommandPool(pool);
        pool = VK_NULL_HANDLE;
        return false;
    }
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // The buffer is recorded once, submitted once and then freed, never re-recorded.
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (injectedFault(vkBeginCommandBuffer(cmd, &begin), VulkanFault::BeginCommands) != VK_SUCCESS) {
        // Never recorded into, never submitted: it goes straight back to its pool, and the pool to the idle ones.
        vkFreeCommandBuffers(device, pool, 1, &cmd);
        cmd = VK_NULL_HANDLE;
        ReleaseCommandPool(pool);
        pool = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

bool VulkanHybridRenderer::EndSingleTimeCommands(VkCommandBuffer cmd, VkFence fence)
{
    // A recording that did not end is not submitted.
    if (injectedFault(vkEndCommandBuffer(cmd), VulkanFault::EndCommands) != VK_SUCCESS)
        return false;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    // The queue lock is held only for the submit itself.
    std::lock_guard<std::mutex> lock(queueMutex);
    // The fence signals when the submitted work completes; RenderMode waits on it.
    return vkQueueSubmit(computeQueue, 1, &submit, fence) == VK_SUCCESS;
}

void VulkanHybridRenderer::DestroyCacheSlot(int index)
{
    CacheSlot& s = cacheSlots[index];
    if (device != VK_NULL_HANDLE) {
        // The set goes back to the pool under the same lock that guards allocation.
        if (s.descriptorSet != VK_NULL_HANDLE && descriptorPool != VK_NULL_HANDLE) {
            std::lock_guard<std::mutex> lock(descriptorMutex);
            vkFreeDescriptorSets(device, descriptorPool, 1, &s.descriptorSet);
        }
        auto view = [this](VkImageView v) { if (v != VK_NULL_HANDLE) vkDestroyImageView(device, v, nullptr); };
        auto image = [this](VkImage i) { if (i != VK_NULL_HANDLE) vkDestroyImage(device, i, nullptr); };
        auto buffer = [this](VkBuffer b) { if (b != VK_NULL_HANDLE) vkDestroyBuffer(device, b, nullptr); };
        auto memory = [this](VkDeviceMemory m) { if (m != VK_NULL_HANDLE) vkFreeMemory(device, m, nullptr); };
        // Views go before their images, and images and buffers go before the memory bound to them.
        view(s.inputView);
        view(s.outputView);
        image(s.inputImage);
        image(s.outputImage);
        memory(s.inputMemory);
        memory(s.outputMemory);
        // Memory is unmapped only when a pointer was set, so a map that failed is not unmapped.
        if (s.uploadMapped != nullptr)
            vkUnmapMemory(device, s.uploadMemory);
        if (s.downloadMapped != nullptr)
            vkUnmapMemory(device, s.downloadMemory);
        buffer(s.uploadBuffer);
        buffer(s.downloadBuffer);
        memory(s.uploadMemory);
        memory(s.downloadMemory);
        buffer(s.vertexBuffer);
        buffer(s.triangleBuffer);
        buffer(s.uniformBuffer);
        buffer(s.depthBuffer);
        buffer(s.uvBoundsBuffer);
        buffer(s.tieBuffer);
        memory(s.vertexMemory);
        memory(s.triangleMemory);
        memory(s.uniformMemory);
        memory(s.depthMemory);
        memory(s.uvBoundsMemory);
        memory(s.tieMemory);
    }
    // Resetting to defaults sets mode to -1 and inputImage to null, so PrepareSlot's reuse check
    // fails until the slot is rebuilt.
    s = CacheSlot{};
}

void VulkanHybridRenderer::DestroyAllCaches()
{
    for (int i = 0; i < 3; ++i)
        DestroyCacheSlot(i);
}

// ---------------------------------------------------------------------------------------------------
// Renders

bool VulkanHybridRenderer::SizesFit(int inWidth, int inHeight, int outWidth, int outHeight, int numVertices,
                                    int numTriangles, RenderSizes& sizes) const
{
    // Zero or negative sizes and counts are refused before anything is multiplied.
    if (inWidth < 1 || inHeight < 1 || outWidth < 1 || outHeight < 1 || numVertices < 1 || numTriangles < 1)
        return false;
    const uint32_t maxDim = limits.maxImageDimension2D;
    // All four values are at least 1 here, so the unsigned casts are exact.
    if (uint32_t(inWidth) > maxDim || uint32_t(inHeight) > maxDim || uint32_t(outWidth) > maxDim ||
        uint32_t(outHeight) > maxDim)
        return false;
    // The products are 64-bit: a 16384 x 16384 input is 268,435,456 pixels, or 4,294,967,296
    // upload bytes, which is more than a 32-bit value holds.
    const VkDeviceSize inPixels = VkDeviceSize(inWidth) * VkDeviceSize(inHeight);
    const VkDeviceSize outPixels = VkDeviceSize(outWidth) * VkDeviceSize(outHeight);
    sizes.vertexBytes = VkDeviceSize(numVertices) * TRELVIX_VK_VERTEX_BYTES;
    sizes.triangleBytes = VkDeviceSize(numTriangles) * TRELVIX_VK_TRIANGLE_BYTES;
    // Example: a 1920 x 1080 output is 2,073,600 pixels, giving 8,294,400 depth bytes and
    // 33,177,600 download bytes.
    sizes.depthBytes = outPixels * 4;
    sizes.uploadBytes = inPixels * 16;
    sizes.downloadBytes = outPixels * 16;
    // The buffers bound as storage (vertices, triangles, UV bounds, depth) stay within one storage
    // binding's range; the staging buffers are only copied from and to, so no binding limit applies
    // to them.
    const VkDeviceSize range = limits.maxStorageBufferRange;
    // The UV-bounds buffer is sized like the triangles and the tie buffer like the depth buffer,
    // so these three checks cover them as well.
    return sizes.vertexBytes <= range && sizes.triangleBytes <= range && sizes.depthBytes <= range;
}

bool VulkanHybridRenderer::DispatchGrid(uint32_t groups, uint32_t& x, uint32_t& y) const
{
    const uint32_t maxX = limits.maxComputeWorkGroupCount[0];
    // Refuses an empty dispatch and a device that reports no x limit.
    if (groups == 0 || maxX == 0)
        return false;
    // Fills x up to the device limit and wraps the rest into rows. Example: 100,000 groups with a
    // limit of 65,535 give x = 65,535 and y = 2, a grid of 131,070 groups, more than were asked
    // for.
    x = std::min(groups, maxX);
    y = (groups + x - 1) / x;
    // Refused when the rows exceed the device's y limit.
    return y <= limits.maxComputeWorkGroupCount[1];
}

bool VulkanHybridRenderer::PrepareSlot(int index, int inWidth, int inHeight, int outWidth, int outHeight,
                                       int numVertices, int numTriangles, const RenderSizes& sizes)
{
    CacheSlot& s = cacheSlots[index];
    // Reused only when both frame sizes match exactly and the mesh counts fit the capacities.
    // Buffers from a larger earlier mesh serve a smaller one.
    if (s.inputImage != VK_NULL_HANDLE && s.inWidth == inWidth && s.inHeight == inHeight &&
        s.outWidth == outWidth && s.outHeight == outHeight && s.vertexCapacity >= numVertices &&
        s.triangleCapacity >= numTriangles && s.mode == index)
        return true;
    // Any mismatch rebuilds every resource of the slot, so the capacities become exactly this
    // render's counts.
    DestroyCacheSlot(index);
    s.mode = index;
    s.inWidth = inWidth;
    s.inHeight = inHeight;
    s.outWidth = outWidth;
    s.outHeight = outHeight;
    s.vertexCapacity = numVertices;
    s.triangleCapacity = numTriangles;
    const VkMemoryPropertyFlags coherent = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // The download buffer asks for cached memory for faster host reads; RenderMode invalidates it
    // before reading.
    const VkMemoryPropertyFlags cached = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    const VkFormat format = VK_FORMAT_R32G32B32A32_SFLOAT;
    VkImageUsageFlags inputUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    // Only the wireframe copies its input image into the output, so only its input needs to be a
    // transfer source.
    if (index == kSlotWireframe)
        inputUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    // A short-circuit chain: the first failure stops it, and whatever was made stays in the slot
    // for DestroyCacheSlot.
    const bool ok =
        AllocateHostVisibleBuffer(sizes.vertexBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, s.vertexBuffer,
                                  s.vertexMemory, coherent) &&
        AllocateHostVisibleBuffer(sizes.triangleBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, s.triangleBuffer,
                                  s.triangleMemory, coherent) &&
        AllocateHostVisibleBuffer(TRELVIX_VK_UNIFORM_BYTES, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, s.uniformBuffer,
                                  s.uniformMemory, coherent) &&
        AllocateHostVisibleBuffer(sizes.depthBytes,
                                  VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                  s.depthBuffer, s.depthMemory, coherent) &&
        (index != kSlotUnwrap ||
         AllocateHostVisibleBuffer(sizes.triangleBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, s.uvBoundsBuffer,
                                   s.uvBoundsMemory, coherent)) &&
        (index != kSlotRewrap ||
         AllocateHostVisibleBuffer(sizes.depthBytes,
                                   VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                   s.tieBuffer, s.tieMemory, coherent)) &&
        AllocateHostVisibleBuffer(sizes.uploadBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, s.uploadBuffer,
                                  s.uploadMemory, coherent) &&
        AllocateHostVisibleBuffer(sizes.downloadBytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, s.downloadBuffer,
                                  s.downloadMemory, cached) &&
        vkMapMemory(device, s.uploadMemory, 0, VK_WHOLE_SIZE, 0, &s.uploadMapped) == VK_SUCCESS &&
        vkMapMemory(device, s.downloadMemory, 0, VK_WHOLE_SIZE, 0, &s.downloadMapped) == VK_SUCCESS &&
        CreateImage(uint32_t(inWidth), uint32_t(inHeight), format, inputUsage, s.inputImage, s.inputMemory) &&
        CreateImageView(s.inputImage, format, s.inputView) &&
        CreateImage(uint32_t(outWidth), uint32_t(outHeight), format,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                    s.outputImage, s.outputMemory) &&
        CreateImageView(s.outputImage, format, s.outputView) && AllocateDescriptorSet(s.descriptorSet);
    if (!ok) {
        // A failed map leaves its pointer unset but the memory exists: DestroyCacheSlot frees it.
        DestroyCacheSlot(index);
        return false;
    }
    // Binding 6 receives the UV bounds for unwrap and the tie buffer for rewrap. The wireframe has
    // neither, so UpdateDescriptorSet's fallback binds the depth buffer there.
    UpdateDescriptorSet(s.descriptorSet, s.inputView, s.outputView, s.vertexBuffer, s.triangleBuffer,
                        s.uniformBuffer, s.depthBuffer,
                        s.uvBoundsBuffer != VK_NULL_HANDLE ? s.uvBoundsBuffer : s.tieBuffer);
    return true;
}

namespace {

// Barrier over the single colour layer and mip, with no queue-family ownership transfer.
VkImageMemoryBarrier imageBarrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                                  VkAccessFlags dstAccess)
{
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = srcAccess;
    b.dstAccessMask = dstAccess;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return b;
}

// Barrier over the whole buffer, with no queue-family ownership transfer.
VkBufferMemoryBarrier bufferBarrier(VkBuffer buffer, VkAccessFlags srcAccess, VkAccessFlags dstAccess)
{
    VkBufferMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    b.srcAccessMask = srcAccess;
    b.dstAccessMask = dstAccess;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.buffer = buffer;
    b.offset = 0;
    b.size = VK_WHOLE_SIZE;
    return b;
}

// Copies rows of rowBytes from src to dst with the row order reversed.
void copyRowsReversed(const unsigned char* src, unsigned char* dst, size_t rowBytes, size_t rows)
{
    // Example: with three rows, destination row 0 takes source row 2, row 1 takes row 1 and row 2
    // takes row 0. Because memcpy is used, source and destination must not overlap.
    for (size_t j = 0; j < rows; ++j)
        std::memcpy(dst + j * rowBytes, src + (rows - 1 - j) * rowBytes, rowBytes);
}

}  // namespace

void VulkanHybridRenderer::RecordCommands(VkCommandBuffer cmd, const ModeJob& job, CacheSlot& slot, int dstWidth,
                                          int dstHeight, uint32_t groupsX, uint32_t groupsY)
{
    // Mip 0, layer 0 of the colour aspect; every copy below uses it.
    const VkImageSubresourceLayers layers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    {
        // Leaving the undefined layout discards the old contents, which is harmless because the
        // upload rewrites the whole image.
        const VkImageMemoryBarrier b =
            imageBarrier(slot.inputImage, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                         VK_ACCESS_TRANSFER_WRITE_BIT);
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                             nullptr, 1, &b);
    }
    VkBufferImageCopy upload{};
    upload.imageSubresource = layers;
    upload.imageExtent = {uint32_t(job.inWidth), uint32_t(job.inHeight), 1};
    // Zero row length and height mean the staging data is read tightly packed, covering the whole
    // input.
    vkCmdCopyBufferToImage(cmd, slot.uploadBuffer, slot.inputImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &upload);
    // The depth buffer is cleared on every render, so no value from a previous frame survives into
    // this one.
    vkCmdFillBuffer(cmd, slot.depthBuffer, 0, VK_WHOLE_SIZE, uint32_t(TRELVIX_VK_DEPTH_CLEAR));

    VkImageMemoryBarrier toCompute[2];
    // Wireframe path: the input must become a copy source and the output a copy destination.
    if (job.outputFromInput) {
        const VkImageMemoryBarrier b[2] = {
            imageBarrier(slot.inputImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT),
            imageBarrier(slot.outputImage, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                         VK_ACCESS_TRANSFER_WRITE_BIT)};
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                             nullptr, 2, b);
        VkImageCopy copy{};
        copy.srcSubresource = layers;
        copy.dstSubresource = layers;
        // The copy spans the destination size. For the wireframe the input image was built at the
        // destination size, so the two match.
        copy.extent = {uint32_t(dstWidth), uint32_t(dstHeight), 1};
        vkCmdCopyImage(cmd, slot.inputImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot.outputImage,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
        toCompute[0] = imageBarrier(slot.inputImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                                    VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT);
        toCompute[1] = imageBarrier(slot.outputImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                                    VK_ACCESS_TRANSFER_WRITE_BIT,
                                    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
    } else {
        const VkImageMemoryBarrier b = imageBarrier(slot.outputImage, VK_IMAGE_LAYOUT_UNDEFINED,
                                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                                    VK_ACCESS_TRANSFER_WRITE_BIT);
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                             nullptr, 1, &b);
        // Zero-initialized, so the output starts as all-zero RGBA.
        const VkClearColorValue clear{};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(cmd, slot.outputImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1, &range);
        toCompute[0] = imageBarrier(slot.inputImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                                    VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
        toCompute[1] = imageBarrier(slot.outputImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                                    VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_WRITE_BIT);
    }
    // Only a rewrap slot has a tie buffer.
    if (slot.tieBuffer != VK_NULL_HANDLE)
        vkCmdFillBuffer(cmd, slot.tieBuffer, 0, VK_WHOLE_SIZE, uint32_t(TRELVIX_VK_TIE_CLEAR));
    // The second entry is passed only when the tie buffer exists: the count below is 2 for rewrap
    // and 1 otherwise.
    const VkBufferMemoryBarrier buffersReady[2] = {
        bufferBarrier(slot.depthBuffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT),
        bufferBarrier(slot.tieBuffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT)};
    // One barrier makes the depth and tie fills, the upload, and the clear or copy visible to the
    // shaders, and moves both images to GENERAL.
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr,
                         slot.tieBuffer != VK_NULL_HANDLE ? 2 : 1, buffersReady, 2, toCompute);

    // The pipeline is chosen by job.slot; any value other than unwrap or rewrap picks the
    // wireframe.
    const VkPipeline pipeline =
        job.slot == kSlotUnwrap ? unwrapPipeline : job.slot == kSlotRewrap ? rewrapPipeline : wireframePipeline;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &slot.descriptorSet, 0,
                            nullptr);
    // Pass p runs with a z extent of (p + 1) slices; its groups below p slices return at once, so the
    // program tells the passes apart by the extent.
    for (int pass = 0; pass < job.passes; ++pass) {
        if (pass > 0) {
            // Every minimum of the pass before is in place before this one compares against it.
            VkMemoryBarrier m{};
            m.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            m.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
            m.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1,
                                 &m, 0, nullptr, 0, nullptr);
        }
        // Example: with pixelSlices 2 and three passes, the z extents are 2, 4 and 6.
        vkCmdDispatch(cmd, groupsX, groupsY, uint32_t(pass + 1) * job.pixelSlices);
    }
    {
        // The download copy waits for the last pass's writes to the output.
        const VkImageMemoryBarrier b =
            imageBarrier(slot.outputImage, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                         VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                             0, nullptr, 1, &b);
    }
    VkBufferImageCopy download{};
    download.imageSubresource = layers;
    download.imageExtent = {uint32_t(dstWidth), uint32_t(dstHeight), 1};
    vkCmdCopyImageToBuffer(cmd, slot.outputImage, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, slot.downloadBuffer, 1,
                           &download);
    // The host barrier makes the copied bytes available to host reads once the fence has
    // signalled.
    const VkBufferMemoryBarrier toHost =
        bufferBarrier(slot.downloadBuffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &toHost,
                         0, nullptr);
}

bool VulkanHybridRenderer::RenderMode(const ModeJob& job, int dstWidth, int dstHeight, float* dstImage,
                                      const VulkanVertex* vertices, int numVertices, const int* triangleIndices,
                                      int numTriangles, const VulkanUniforms& uniforms)
{
    // Also refuses a renderer whose earlier render cleared the initialized flag after device
    // trouble.
    if (!initialized.load() || vertices == nullptr || triangleIndices == nullptr || job.input == nullptr ||
        dstImage == nullptr)
        return false;
    RenderSizes sizes;
    // Every size check runs before the slot is touched, so a refused render leaves the cached
    // resources as they were.
    if (!SizesFit(job.inWidth, job.inHeight, dstWidth, dstHeight, numVertices, numTriangles, sizes))
        return false;
    // The wireframe takes one triangle an invocation, the others one triangle every
    // TRELVIX_VK_TRIANGLE_LANES invocations.
    const uint32_t perGroup = job.passes > 1 ? uint32_t(TRELVIX_VK_TRIANGLES_PER_GROUP) : kLocalSize;
    // Ceiling division. Example: 1000 triangles at 256 per group need 4 groups.
    const uint32_t groups = (uint32_t(numTriangles) + perGroup - 1) / perGroup;
    uint32_t groupsX = 0, groupsY = 0;
    if (!DispatchGrid(groups, groupsX, groupsY))
        return false;

    // Four words per triangle. The rank word is 0 for modes that carry no ranks.
    std::vector<uint32_t> triangles(size_t(numTriangles) * 4);
    for (size_t t = 0; t < size_t(numTriangles); ++t) {
        triangles[4 * t] = uint32_t(triangleIndices[3 * t]);
        triangles[4 * t + 1] = uint32_t(triangleIndices[3 * t + 1]);
        triangles[4 * t + 2] = uint32_t(triangleIndices[3 * t + 2]);
        triangles[4 * t + 3] = job.triangleRanks != nullptr ? (*job.triangleRanks)[t] : 0;
    }

    // The slot is built or reused only once the sizes and the dispatch grid have been accepted.
    if (!PrepareSlot(job.slot, job.inWidth, job.inHeight, dstWidth, dstHeight, numVertices, numTriangles, sizes))
        return false;
    CacheSlot& slot = cacheSlots[job.slot];
    // A failed upload fails the render but leaves the slot intact for the next one.
    if (!UploadToBuffer(vertices, sizes.vertexBytes, slot.vertexMemory) ||
        !UploadToBuffer(triangles.data(), sizes.triangleBytes, slot.triangleMemory) ||
        !UploadToBuffer(&uniforms, sizeof uniforms, slot.uniformMemory) ||
        (job.uvBounds != nullptr && !UploadToBuffer(job.uvBounds->data(), sizes.triangleBytes, slot.uvBoundsMemory)))
        return false;
    // Input rows go into staging in reverse order. Rewrap and wireframe reverse them again on the
    // way back; unwrap does not.
    copyRowsReversed(reinterpret_cast<const unsigned char*>(job.input), static_cast<unsigned char*>(slot.uploadMapped),
                     size_t(job.inWidth) * 16, size_t(job.inHeight));

    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    bool ok = false;
    bool deviceTrouble = false;
    // When the command buffer cannot be begun, nothing is submitted, and neither a fence nor a
    // buffer is left to clean up.
    if (BeginSingleTimeCommands(cmd, pool)) {
        RecordCommands(cmd, job, slot, dstWidth, dstHeight, groupsX, groupsY);
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        // Without a fence the recorded buffer is never submitted; it is freed below.
        if (vkCreateFence(device, &fenceInfo, nullptr, &fence) != VK_SUCCESS)
            fence = VK_NULL_HANDLE;
        else if (EndSingleTimeCommands(cmd, fence)) {
            const VkResult waited =
                injectedFault(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), VulkanFault::FenceWait);
            if (waited == VK_SUCCESS) {
                VkMappedMemoryRange range{};
                range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
                range.memory = slot.downloadMemory;
                range.offset = 0;
                range.size = VK_WHOLE_SIZE;
                // ok is set only when both the wait and the invalidation succeed.
                ok = vkInvalidateMappedMemoryRanges(device, 1, &range) == VK_SUCCESS;
            } else {
                // The commands may still be running (or the device is lost): wait for the whole
                // device (a lost device counts everything as finished) before the fence and the
                // command buffer go, so neither is left behind.
                deviceTrouble = true;
                vkDeviceWaitIdle(device);
            }
        }
    }
    // Clean-up runs on every path: the fence goes, and the command buffer is freed into its pool
    // before the pool returns to the idle list.
    if (fence != VK_NULL_HANDLE)
        vkDestroyFence(device, fence, nullptr);
    if (cmd != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(device, pool, 1, &cmd);
        ReleaseCommandPool(pool);
    }
    // The renderer marks itself uninitialized here. The next render's InitializeVulkan then
    // deletes it and builds a fresh one.
    if (deviceTrouble) {
        // Let the next render build the renderer again from scratch.
        initialized.exchange(false);
        return false;
    }
    if (!ok)
        return false;

    // The destination must hold dstHeight rows of this many bytes.
    const size_t rowBytes = size_t(dstWidth) * 16;
    const unsigned char* result = static_cast<const unsigned char*>(slot.downloadMapped);
    // For rewrap and wireframe the rows are reversed back to host order; for unwrap they are
    // copied straight.
    if (job.flipRowsOnReturn)
        copyRowsReversed(result, reinterpret_cast<unsigned char*>(dstImage), rowBytes, size_t(dstHeight));
    else
        std::memcpy(dstImage, result, rowBytes * size_t(dstHeight));
    return true;
}

namespace {

VulkanUniforms makeUniforms(int dstWidth, int dstHeight, int texWidth, int texHeight, int compWidth, int compHeight,
                            const float* viewMatrix, const float* projMatrix, const float model[6], int numVertices,
                            int numTriangles, bool isQuillon, int faceCulling)
{
    VulkanUniforms u;
    // Zeroing first sets every field not written below, and the padding, to zero: squareMode, the
    // output origin, the UV offsets and the reserved bytes.
    std::memset(&u, 0, sizeof u);
    std::memcpy(u.viewMatrix, viewMatrix, sizeof u.viewMatrix);
    std::memcpy(u.projMatrix, projMatrix, sizeof u.projMatrix);
    u.outputWidth = dstWidth;
    u.outputHeight = dstHeight;
    u.uvTextureWidth = texWidth;
    u.uvTextureHeight = texHeight;
    u.maxRenderDistance = kFarBound;
    u.extremeCoordThreshold = kFarBound;
    u.farGeometryThreshold = kFarBound;
    u.numTriangles = numTriangles;
    // Identity UV scale. The memset leaves the UV offsets at zero.
    u.uvScaleX = 1.0f;
    u.uvScaleY = 1.0f;
    u.compWidth = compWidth;
    u.compHeight = compHeight;
    u.supersampling = 1;
    u.isQuillon = isQuillon ? 1 : 0;
    u.numVertices = numVertices;
    u.modelScaleX = model[0];
    u.modelScaleY = model[1];
    u.modelScaleZ = model[2];
    u.modelOffsetX = model[3];
    u.modelOffsetY = model[4];
    u.modelOffsetZ = model[5];
    u.faceCulling = faceCulling;
    // RenderUnwrap and RenderRewrap overwrite this with their job's slice count; the wireframe
    // keeps 1.
    u.pixelSlices = 1;
    return u;
}

}  // namespace

bool VulkanHybridRenderer::RenderPassthrough(int width, int height, const float* source, float* destination)
{
    if (!initialized.load() || width < 1 || height < 1 || source == nullptr || destination == nullptr)
        return false;
    // 16 bytes per pixel, and the two frames must not overlap.
    std::memcpy(destination, source, size_t(width) * size_t(height) * 16);
    return true;
}

bool VulkanHybridRenderer::RenderUnwrap(int dstWidth, int dstHeight, int srcWidth, int srcHeight,
                                        const float* srcImage, float* dstImage, const VulkanVertex* vertices,
                                        int numVertices, const int* triangleIndices, int numTriangles,
                                        const float* viewMatrix, const float* projMatrix, const float model[6],
                                        bool isQuillon, int faceCulling)
{
    // Checked before the bounds loop reads any index.
    if (numVertices < 1 || numTriangles < 1 || vertices == nullptr || triangleIndices == nullptr)
        return false;
    std::vector<float> bounds(size_t(numTriangles) * 4);
    double largestBox = 0.0;
    for (size_t t = 0; t < size_t(numTriangles); ++t) {
        const int* tri = triangleIndices + 3 * t;
        float* b = &bounds[4 * t];
        if (tri[0] < 0 || tri[1] < 0 || tri[2] < 0 || tri[0] >= numVertices || tri[1] >= numVertices ||
            tri[2] >= numVertices) {
            // An out-of-range triangle gets an empty box, with the minimum of 1 above the maximum
            // of 0, and adds nothing to the largest box.
            b[0] = 1.0f, b[1] = 1.0f, b[2] = 0.0f, b[3] = 0.0f;
            continue;
        }
        const VulkanVertex& a = vertices[tri[0]];
        const VulkanVertex& c = vertices[tri[1]];
        const VulkanVertex& d = vertices[tri[2]];
        // The box is stored as minimum u, minimum v, maximum u, maximum v.
        b[0] = std::min({a.uv_x, c.uv_x, d.uv_x});
        b[1] = std::min({a.uv_y, c.uv_y, d.uv_y});
        b[2] = std::max({a.uv_x, c.uv_x, d.uv_x});
        b[3] = std::max({a.uv_y, c.uv_y, d.uv_y});
        // The triangle's box in the layout.
        largestBox = std::max(largestBox, clampedBoxPixels(b[0] * float(dstWidth), b[2] * float(dstWidth),
                                                           b[1] * float(dstHeight), b[3] * float(dstHeight),
                                                           dstWidth, dstHeight));
    }
    // The source frame supplies both the texture size and the comp size.
    VulkanUniforms u = makeUniforms(dstWidth, dstHeight, srcWidth, srcHeight, srcWidth, srcHeight, viewMatrix,
                                    projMatrix, model, numVertices, numTriangles, isQuillon, faceCulling);
    // Two passes; the output is cleared rather than copied; rows are not reversed on return; the
    // UV boxes go to binding 6.
    const ModeJob job{kSlotUnwrap, srcWidth, srcHeight, srcImage, 2, false, false, &bounds,
                      pixelSlicesFor(largestBox)};
    // The uniform carries the same slice count the dispatch uses, so the shaders see the z extent
    // they are dispatched with.
    u.pixelSlices = int32_t(job.pixelSlices);
    return RenderMode(job, dstWidth, dstHeight, dstImage, vertices, numVertices, triangleIndices, numTriangles, u);
}

bool VulkanHybridRenderer::RenderRewrap(int dstWidth, int dstHeight, int uvWidth, int uvHeight,
                                        const float* uvTexture, float* dstImage, const VulkanVertex* vertices,
                                        int numVertices, const int* triangleIndices, int numTriangles,
                                        const float* viewMatrix, const float* projMatrix, const float model[6],
                                        int faceCulling, bool isQuillon)
{
    // The UV texture supplies the texture size and the destination frame the comp size.
    VulkanUniforms u = makeUniforms(dstWidth, dstHeight, uvWidth, uvHeight, dstWidth, dstHeight, viewMatrix,
                                    projMatrix, model, numVertices, numTriangles, isQuillon, faceCulling);
    if (numVertices < 1 || numTriangles < 1 || vertices == nullptr || triangleIndices == nullptr ||
        viewMatrix == nullptr || projMatrix == nullptr)
        return false;
    // Where fragments of one depth meet (the triangles of one plane), the pixel goes to the triangle first
    // in the CPU pass's depth order: nearest mean view z, then earliest in the list. The view z are the
    // CPU pass's, so the order is the same.
    std::vector<float> viewZ(static_cast<size_t>(numVertices));
    // Each vertex's view-space z, taken from the third row of the column-major view matrix.
    for (size_t i = 0; i < viewZ.size(); ++i)
        viewZ[i] = viewMatrix[2] * vertices[i].pos_x + viewMatrix[6] * vertices[i].pos_y +
                   viewMatrix[10] * vertices[i].pos_z + viewMatrix[14];
    std::vector<uint32_t> ranks;
    // ranks receives one place per triangle. RenderMode packs each into the fourth word of that
    // triangle's record.
    rewrapDepthOrder(triangleIndices, numTriangles, viewZ.data(), numVertices, ranks);
    // Three passes; the output is cleared; rows are reversed on return. The dispatch is sized from
    // the largest on-screen box.
    const ModeJob job{kSlotRewrap, uvWidth, uvHeight, uvTexture, 3, false, true, nullptr,
                      pixelSlicesFor(largestViewBox(vertices, numVertices, triangleIndices, numTriangles, viewMatrix,
                                                    projMatrix, dstWidth, dstHeight)),
                      &ranks};
    u.pixelSlices = int32_t(job.pixelSlices);
    return RenderMode(job, dstWidth, dstHeight, dstImage, vertices, numVertices, triangleIndices, numTriangles, u);
}

bool VulkanHybridRenderer::RenderWireframe(int dstWidth, int dstHeight, const float* srcImage, float* dstImage,
                                           const VulkanVertex* vertices, int numVertices, const int* triangleIndices,
                                           int numTriangles, const float* viewMatrix, const float* projMatrix,
                                           const float model[6], int faceCulling)
{
    const VulkanUniforms u = makeUniforms(dstWidth, dstHeight, dstWidth, dstHeight, dstWidth, dstHeight, viewMatrix,
                                          projMatrix, model, numVertices, numTriangles, false, faceCulling);
    // The output starts as a copy of the input. One pass and one slice, with no UV bounds and no
    // ranks.
    const ModeJob job{kSlotWireframe, dstWidth, dstHeight, srcImage, 1, true, true, nullptr, 1};
    return RenderMode(job, dstWidth, dstHeight, dstImage, vertices, numVertices, triangleIndices, numTriangles, u);
}

// ---------------------------------------------------------------------------------------------------
// Process-wide state and entry points

namespace {

// The init lock guards the renderer pointer and the start state. The render lock runs renders and
// shut-downs one at a time. Code that holds both takes the render lock first.
std::mutex g_vulkanInitMutex;
std::mutex g_vulkanRenderMutex;
VulkanHybridRenderer* g_vulkanHybridRenderer = nullptr;  // guarded by g_vulkanInitMutex

// The background start, guarded by g_vulkanInitMutex. s_startLaunched: a start thread was launched
// and has not failed (later describes skip); s_startCancelled: a shut-down asked a start that has not
// begun its work to do nothing.
bool s_startLaunched = false;
bool s_startCancelled = false;
// Set by a shut-down before it waits for the start: read by the start between its set-up steps
// without the lock, which the start holds throughout.
std::atomic<bool> s_startCancelRequested{false};
// Counts every launched start thread; VulkanBackgroundStartsLaunched reports it.
int s_startsLaunchedTotal = 0;

// The start thread; joined by the shut-down, by the next start after a failed one, and at exit (so
// the thread has left this code before the library can go away).
struct StartThread {
    std::thread thread;
    ~StartThread()
    {
        // A start still running at exit is joined here.
        if (thread.joinable())
            thread.join();
    }
};
StartThread s_startThread;  // guarded by g_vulkanInitMutex

// The device type of the renderer set up last (a VkPhysicalDeviceType), or -1 while there is none.
// Written under g_vulkanInitMutex when a renderer is set up or goes; read without any lock, so asking
// what kind of device renders never waits for a render.
std::atomic<int> s_deviceType{-1};

// InitializeVulkan's body; the caller holds g_vulkanInitMutex.
bool initializeLocked(const std::atomic<bool>* cancel = nullptr)
{
    // An existing renderer that is no longer initialized, such as one left by device trouble, is
    // deleted and rebuilt. Its destructor releases what it holds.
    if (g_vulkanHybridRenderer != nullptr) {
        if (g_vulkanHybridRenderer->isInitialized())
            return true;
        delete g_vulkanHybridRenderer;
        g_vulkanHybridRenderer = nullptr;
    }
    // -1 while building, so no stale type is reported during the set-up.
    s_deviceType = -1;
    g_vulkanHybridRenderer = new VulkanHybridRenderer();
    if (g_vulkanHybridRenderer->Initialize(cancel)) {
        // Published only after the full set-up has succeeded.
        s_deviceType = static_cast<int>(g_vulkanHybridRenderer->physicalDeviceType());
        return true;
    }
    // The failed renderer's destructor releases any partial handles. The next call starts again
    // from nothing.
    delete g_vulkanHybridRenderer;
    g_vulkanHybridRenderer = nullptr;
    return false;
}

void startThreadBody() noexcept
{
    // The function is noexcept, so every exception has to be caught inside it; otherwise an
    // escaping one would end the process.
    try {
        // Held through the whole set-up, so InitializeVulkan and readyRenderer wait for this start
        // instead of building a second renderer.
        std::lock_guard<std::mutex> lock(g_vulkanInitMutex);
        bool ok = false;
        // A shut-down that took the lock first has set this, and the start then does nothing.
        if (!s_startCancelled) {
            try {
                ok = initializeLocked(&s_startCancelRequested);
            } catch (...) {
                ok = false;
            }
        }
        // On success s_startLaunched stays true, so later describes launch nothing more.
        if (!ok)
            s_startLaunched = false;  // the next describe tries again
    } catch (...) {
        // Only the lock itself can get here; nothing was started.
    }
}

// The renderer when it is ready; the caller holds g_vulkanRenderMutex.
VulkanHybridRenderer* readyRenderer()
{
    // Builds synchronously when no renderer is ready, waiting on the init lock while a background
    // start runs.
    if (!InitializeVulkan())
        return nullptr;
    // InitializeVulkan has released the lock by now, so it is taken again before the pointer is
    // read.
    std::lock_guard<std::mutex> lock(g_vulkanInitMutex);
    VulkanHybridRenderer* r = g_vulkanHybridRenderer;
    return r != nullptr && r->isInitialized() ? r : nullptr;
}

// Runs one render under the render lock on the ready renderer (started first when needed); false
// when there is none or anything throws.
template <class Render>
bool renderOnDevice(Render&& render)
{
    try {
        // The render lock is held across readyRenderer and the render itself. shutdownVulkanLocked
        // takes this lock first, so it cannot delete the renderer mid-render, and renders run one
        // at a time.
        std::lock_guard<std::mutex> lock(g_vulkanRenderMutex);
        VulkanHybridRenderer* r = readyRenderer();
        return r != nullptr && render(*r);
    } catch (...) {
        // Any exception, from a lock or from inside the render, becomes a plain failure.
        return false;
    }
}

}  // namespace

namespace {
// Declared here so ShutdownVulkan can call it before its definition.
void shutdownVulkanLocked();
}

bool InitializeVulkan()
{
    try {
        std::lock_guard<std::mutex> lock(g_vulkanInitMutex);
        // Returns at once when a ready renderer exists.
        return initializeLocked();
    } catch (...) {
        return false;
    }
}

void StartVulkanInBackground()
{
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(g_vulkanInitMutex);
        // A start has been launched and has not failed, so only the first describe pays for one.
        if (s_startLaunched)
            return;
        // A finished, failed start's thread is joined below before a new one is made.
        finished = std::move(s_startThread.thread);
    }
    // A failed start's thread may still be on its way out. It is joined without the lock, since
    // the thread takes the same lock as it ends.
    if (finished.joinable())
        finished.join();
    std::lock_guard<std::mutex> lock(g_vulkanInitMutex);
    // Checked again: another caller may have launched a start while this one was joining.
    if (s_startLaunched || s_startThread.thread.joinable())
        return;
    // The flags are reset for the new start before its thread exists.
    s_startLaunched = true;
    s_startCancelled = false;
    s_startCancelRequested = false;
    try {
        s_startThread.thread = std::thread(startThreadBody);
        ++s_startsLaunchedTotal;
    } catch (...) {
        s_startLaunched = false;  // the next describe tries again
        // A failure to create the thread is passed on to the caller once the flag is reset.
        throw;
    }
}

void ShutdownVulkan()
{
    try {
        // All the work, including its locks and joins, happens inside.
        shutdownVulkanLocked();
    } catch (...) {
        // Only a lock or a join can throw here; the renderer then stays for the next shut-down.
    }
}

namespace {

void shutdownVulkanLocked()
{
    // Render lock first: no render runs during the shut-down, and none starts until it ends.
    std::lock_guard<std::mutex> render(g_vulkanRenderMutex);
    std::thread start;
    // Set before taking the init lock, so a start already holding that lock sees the request at
    // its next check.
    s_startCancelRequested = true;
    {
        std::lock_guard<std::mutex> lock(g_vulkanInitMutex);
        // A start thread that has not yet taken the lock sees this and does nothing.
        s_startCancelled = true;
        start = std::move(s_startThread.thread);
    }
    // A running start finishes (or, not yet begun, does nothing) before the renderer goes.
    if (start.joinable())
        start.join();
    // Once the start is joined, nothing else can be creating a renderer.
    std::lock_guard<std::mutex> lock(g_vulkanInitMutex);
    if (g_vulkanHybridRenderer != nullptr) {
        // Shut down explicitly, then deleted; the destructor's own Shutdown finds nothing left to
        // release.
        g_vulkanHybridRenderer->Shutdown();
        delete g_vulkanHybridRenderer;
        g_vulkanHybridRenderer = nullptr;
    }
    // All start state is cleared, so the next describe launches a fresh start.
    s_deviceType = -1;
    s_startLaunched = false;
    s_startCancelled = false;
    s_startCancelRequested = false;
}

}  // namespace

bool IsVulkanAvailable()
{
    // Only reports; it never starts a renderer.
    std::lock_guard<std::mutex> lock(g_vulkanInitMutex);
    return g_vulkanHybridRenderer != nullptr && g_vulkanHybridRenderer->isInitialized();
}

bool IsVulkanDeviceCpu()
{
    // The type recorded at set-up; the render lock is not taken, so a render running on another
    // thread does not hold this up.
    int type = s_deviceType.load();
    // With no type recorded yet, a renderer is built synchronously, which may wait on the init
    // lock for a running start.
    if (type < 0) {
        if (!InitializeVulkan())
            return false;
        type = s_deviceType.load();
    }
    return type == static_cast<int>(VK_PHYSICAL_DEVICE_TYPE_CPU);
}

// The fault stays armed until the first call of that kind takes it in injectedFault.
void InjectVulkanFaultForTesting(VulkanFault fault) { s_injectedFault = fault; }

void WithVulkanRendersHeldForTesting(const std::function<void()>& f)
{
    std::lock_guard<std::mutex> lock(g_vulkanRenderMutex);
    // f runs with the render lock held, so no render or shut-down can proceed until it returns.
    f();
}

int VulkanCommandPoolCountForTesting()
{
    std::lock_guard<std::mutex> lock(g_vulkanInitMutex);
    // Takes the init lock, then the pool lock inside commandPoolCount.
    return g_vulkanHybridRenderer != nullptr ? static_cast<int>(g_vulkanHybridRenderer->commandPoolCount()) : 0;
}

int VulkanBackgroundStartsLaunched()
{
    std::lock_guard<std::mutex> lock(g_vulkanInitMutex);
    return s_startsLaunchedTotal;
}

// Every render renders: a memo keyed by the destination address could hand one render's result to
// another whose destination reuses the address, so there is none to clear.
void ResetVulkanRenderMemo() {}

bool RunVulkanPassthrough(int width, int height, const float* source, float* destination)
{
    // A plain host copy, still made under the render lock on a ready renderer.
    return renderOnDevice([&](VulkanHybridRenderer& r) {
        return r.RenderPassthrough(width, height, source, destination);
    });
}

bool RunVulkanUVUnwrap(int dstWidth, int dstHeight, int srcWidth, int srcHeight, const float* viewMatrix,
                       const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                       float modelOffsetX, float modelOffsetY, float modelOffsetZ, const VulkanVertex* vertices,
                       int numVertices, const int* triangleIndices, int numTriangles, const float* srcImage,
                       float* dstImage, bool isQuillon, int faceCulling)
{
    // The matrices are checked here, before any lock is taken.
    if (viewMatrix == nullptr || projMatrix == nullptr)
        return false;
    // Scale x, y, z, then offset x, y, z, in the order makeUniforms reads model[0] to model[5].
    const float model[6] = {modelScaleX, modelScaleY, modelScaleZ, modelOffsetX, modelOffsetY, modelOffsetZ};
    return renderOnDevice([&](VulkanHybridRenderer& r) {
        return r.RenderUnwrap(dstWidth, dstHeight, srcWidth, srcHeight, srcImage, dstImage, vertices, numVertices,
                              triangleIndices, numTriangles, viewMatrix, projMatrix, model, isQuillon, faceCulling);
    });
}

bool RunVulkanUVRewrap(int dstWidth, int dstHeight, int uvWidth, int uvHeight, const float* viewMatrix,
                       const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                       float modelOffsetX, float modelOffsetY, float modelOffsetZ, const VulkanVertex* vertices,
                       int numVertices, const int* triangleIndices, int numTriangles, const float* uvTexture,
                       float* dstImage, int faceCulling, bool isQuillon)
{
    // The matrices are checked here, before any lock is taken.
    if (viewMatrix == nullptr || projMatrix == nullptr)
        return false;
    const float model[6] = {modelScaleX, modelScaleY, modelScaleZ, modelOffsetX, modelOffsetY, modelOffsetZ};
    return renderOnDevice([&](VulkanHybridRenderer& r) {
        return r.RenderRewrap(dstWidth, dstHeight, uvWidth, uvHeight, uvTexture, dstImage, vertices, numVertices,
                              triangleIndices, numTriangles, viewMatrix, projMatrix, model, faceCulling, isQuillon);
    });
}

bool RunVulkanWireframe(int dstWidth, int dstHeight, const float* viewMatrix, const float* projMatrix,
                        float modelScaleX, float modelScaleY, float modelScaleZ, float modelOffsetX,
                        float modelOffsetY, float modelOffsetZ, const VulkanVertex* vertices, int numVertices,
                        const int* triangleIndices, int numTriangles, const float* srcImage, float* dstImage,
                        int faceCulling)
{
    // The matrices are checked here, before any lock is taken.
    if (viewMatrix == nullptr || projMatrix == nullptr)
        return false;
    const float model[6] = {modelScaleX, modelScaleY, modelScaleZ, modelOffsetX, modelOffsetY, modelOffsetZ};
    return renderOnDevice([&](VulkanHybridRenderer& r) {
        return r.RenderWireframe(dstWidth, dstHeight, srcImage, dstImage, vertices, numVertices, triangleIndices,
                                 numTriangles, viewMatrix, projMatrix, model, faceCulling);
    });
}
