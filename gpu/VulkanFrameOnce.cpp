#include "VulkanFrameOnce.h"

#include <condition_variable>
#include <mutex>

namespace {

const void* s_vulkanFrameDst = nullptr;  // the claim; null when no frame is claimed
int s_vulkanFrameStatus = 0;             // 0 pending (or unclaimed), 1 success, -1 failure
std::mutex s_frameStatusMutex;
std::condition_variable s_frameStatusCV;

}  // namespace

void ResetVulkanRenderOnce()
{
    // The Vulkan entry points' per-destination memo is cleared here too, under their render mutex and
    // before the frame-status mutex is taken (never both at once), once those entry points exist.
    std::lock_guard<std::mutex> lock(s_frameStatusMutex);
    const bool pending = s_vulkanFrameDst != nullptr && s_vulkanFrameStatus == 0;
    if (!pending) {
        s_vulkanFrameDst = nullptr;
        s_vulkanFrameStatus = 0;
    }
}

bool IsVulkanFrameAlreadyRendered(const void* dst)
{
    std::lock_guard<std::mutex> lock(s_frameStatusMutex);
    if (s_vulkanFrameDst == nullptr) {
        s_vulkanFrameDst = dst;
        s_vulkanFrameStatus = 0;
        return false;
    }
    return true;
}

void SignalVulkanFrameComplete(const void* dst, bool ok)
{
    {
        std::lock_guard<std::mutex> lock(s_frameStatusMutex);
        if (s_vulkanFrameDst == dst)
            s_vulkanFrameStatus = ok ? 1 : -1;
    }
    s_frameStatusCV.notify_all();
}

int WaitForVulkanFrameResult(const void* dst)
{
    std::unique_lock<std::mutex> lock(s_frameStatusMutex);
    s_frameStatusCV.wait(lock, [dst] { return !(s_vulkanFrameDst == dst && s_vulkanFrameStatus == 0); });
    return s_vulkanFrameDst == dst ? s_vulkanFrameStatus : -1;
}
