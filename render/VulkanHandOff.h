// The float RGBA CPU pass's hand-off of a whole frame to the effect's own Vulkan device: one band of
// the render claims the frame, renders the whole destination there and announces the result; the
// other bands wait for it. On failure every band renders its own rows on the CPU.
#pragma once

class CameraProjectionBase;

// Whether the band calls of this render take part (checked by every band, no lock, no device):
// GPU use on, a render window that starts at row 0 and covers the destination, packed destination
// rows, and nothing the Vulkan path lacks (face culling, a matte in UV rewrap). width x height is the
// frame size of the band pass.
bool takesPartInVulkanHandOff(const CameraProjectionBase& p, int width, int height);

// Whether the frame will likely be rendered on the Vulkan device: it takes part, and a device is up
// and accepted. Lets the render skip CPU set-up work that only the bands' CPU pass needs.
bool vulkanLikelyToRender(const CameraProjectionBase& p, int width, int height);

// One band call's part in the hand-off of its render's frame. True when the frame has been rendered
// on the Vulkan device (or filled by a test mode) and the band has nothing left to do; false when the
// band must render its rows on the CPU. Never throws from the Vulkan side: a failure there only
// makes the frame fall back to the CPU.
bool handFrameToVulkan(CameraProjectionBase& p, int width, int height);

// The claimant's work, for the frame size width x height: the diagnostic fill that VULKAN_TEST_MODE
// asks for, else the mode's Vulkan entry point. True when the destination now holds the frame.
bool renderFrameOnVulkan(CameraProjectionBase& p, int width, int height);

// VULKAN_TEST_MODE as a number (base 10; unset or not a number reads as 0).
int vulkanTestMode();

// Frames go to a device that is itself a CPU implementation only when TRELVIX_VULKAN_ALLOW_CPU_DEVICE
// is "1": such a device renders more slowly than the CPU pass, and with coarser sampling.
bool vulkanCpuDeviceAllowed();
