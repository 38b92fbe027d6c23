// The effect's own Vulkan compute back-end: whole float RGBA frames rendered on a device the effect opens
// itself. Images are host memory, 16 bytes a pixel, rows of exactly width x 16 bytes, row 0 first.
// Every entry point returns true when the destination now holds the rendered frame; a device failure is
// reported as false, never thrown.
#pragma once

#include <cstdint>
#include <functional>

// One mesh corner as the compute programs read it (36 bytes, no gaps).
struct VulkanVertex {
    float pos_x, pos_y, pos_z;
    float uv_x, uv_y;  // the mesh's u and v
    float normal_x, normal_y, normal_z;
    float padding;
};
static_assert(sizeof(VulkanVertex) == 36, "VulkanVertex is nine packed floats");

bool RunVulkanPassthrough(int width, int height, const float* source, float* destination);

bool RunVulkanUVUnwrap(int dstWidth, int dstHeight, int srcWidth, int srcHeight, const float* viewMatrix,
                       const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                       float modelOffsetX, float modelOffsetY, float modelOffsetZ, const VulkanVertex* vertices,
                       int numVertices, const int* triangleIndices, int numTriangles, const float* srcImage,
                       float* dstImage, bool isQuillon, int faceCulling);

bool RunVulkanUVRewrap(int dstWidth, int dstHeight, int uvWidth, int uvHeight, const float* viewMatrix,
                       const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                       float modelOffsetX, float modelOffsetY, float modelOffsetZ, const VulkanVertex* vertices,
                       int numVertices, const int* triangleIndices, int numTriangles, const float* uvTexture,
                       float* dstImage, int faceCulling, bool isQuillon);

bool RunVulkanWireframe(int dstWidth, int dstHeight, const float* viewMatrix, const float* projMatrix,
                        float modelScaleX, float modelScaleY, float modelScaleZ, float modelOffsetX,
                        float modelOffsetY, float modelOffsetZ, const VulkanVertex* vertices, int numVertices,
                        const int* triangleIndices, int numTriangles, const float* srcImage, float* dstImage,
                        int faceCulling);

// Lifecycle. StartVulkanInBackground is called by every describe action: the first starts the device
// set-up on a background thread (a failed start is tried again by the next describe). ShutdownVulkan is
// called by unload and instance destruction; it waits for renders in flight and for a running start.
void StartVulkanInBackground();
bool InitializeVulkan();
void ShutdownVulkan();
bool IsVulkanAvailable();

// True when a renderer is (or can be) initialised and its device is a CPU implementation
// (VK_PHYSICAL_DEVICE_TYPE_CPU); false when there is no device or it is not a CPU one. The type is
// recorded when the renderer is set up, so this never waits for a render in flight.
bool IsVulkanDeviceCpu();

// Clears the entry points' per-render memo; part of the frame-once reset of every render and purge.
// The entry points keep no memo (every call renders), so this has nothing to clear.
void ResetVulkanRenderMemo();

// How many background start threads StartVulkanInBackground has launched in this process.
int VulkanBackgroundStartsLaunched();

// Tests only. InjectVulkanFaultForTesting makes the next call of the named kind in a render report a
// failure (after the call itself has run): a command buffer that does not begin or end, or a fence
// wait that ends with a lost device. WithVulkanRendersHeldForTesting runs f while holding the lock
// that a render in flight holds.
enum class VulkanFault { None, BeginCommands, EndCommands, FenceWait };
void InjectVulkanFaultForTesting(VulkanFault fault);
void WithVulkanRendersHeldForTesting(const std::function<void()>& f);
// How many command pools the renderer holds (0 when there is none): one for each render that ran at the
// same time as others, however many threads have rendered.
int VulkanCommandPoolCountForTesting();
