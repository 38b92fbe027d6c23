// Placeholder until the Vulkan back-end lands: no device, so every entry point reports failure and the
// CPU pass renders every frame.
#include "VulkanKernel.h"

bool RunVulkanPassthrough(int, int, const float*, float*) { return false; }

bool RunVulkanUVUnwrap(int, int, int, int, const float*, const float*, float, float, float, float, float, float,
                       const VulkanVertex*, int, const int*, int, const float*, float*, bool, int)
{
    return false;
}

bool RunVulkanUVRewrap(int, int, int, int, const float*, const float*, float, float, float, float, float, float,
                       const VulkanVertex*, int, const int*, int, const float*, float*, int, bool)
{
    return false;
}

bool RunVulkanWireframe(int, int, const float*, const float*, float, float, float, float, float, float,
                        const VulkanVertex*, int, const int*, int, const float*, float*, int)
{
    return false;
}

void StartVulkanInBackground() {}
bool InitializeVulkan() { return false; }
void ShutdownVulkan() {}
bool IsVulkanAvailable() { return false; }
bool IsVulkanDeviceCpu() { return false; }
void ResetVulkanRenderMemo() {}
