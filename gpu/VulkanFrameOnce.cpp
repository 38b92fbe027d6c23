/*
 * Lets one frame at a time claim the Vulkan device through a process-wide slot guarded by one
 * mutex. IsVulkanFrameAlreadyRendered claims the free slot for a token or marks the token Refused,
 * SignalVulkanFrameComplete records a claimed token's outcome and wakes waiters, and
 * WaitForVulkanFrameResult blocks until its token leaves Claimed. The slot stays taken after the
 * outcome, refusing later tokens until ResetVulkanRenderOnce frees it.
 */
#include "VulkanFrameOnce.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "VulkanKernel.h"

namespace {

// The device slot: the key of the claimed frame (0 when none) and its status.
std::uint64_t s_vulkanFrameKey = 0;
int s_vulkanFrameStatus = 0;  // 0 pending (or unclaimed), 1 success, -1 failure
std::mutex s_frameStatusMutex;
std::condition_variable s_frameStatusCV;

std::uint64_t nextFrameKey()
{
    static std::atomic<std::uint64_t> s_lastKey{0};
    // fetch_add returns the previous value, so keys start at 1 and 0 stays free to mean an empty
    // slot.
    return s_lastKey.fetch_add(1, std::memory_order_relaxed) + 1;  // never 0
}

}  // namespace

VulkanFrameToken::VulkanFrameToken() : key_(nextFrameKey()) {}

void VulkanFrameToken::renew()
{
    const std::uint64_t key = nextFrameKey();
    std::lock_guard<std::mutex> lock(s_frameStatusMutex);
    key_ = key;
    // Back to Undecided, so the token may claim the slot again.
    part_ = Part::Undecided;
}

std::uint64_t VulkanFrameToken::key() const
{
    std::lock_guard<std::mutex> lock(s_frameStatusMutex);
    return key_;
}

void ResetVulkanRenderOnce()
{
    // The memo's lock (the back-end's render lock) and the frame-status lock, one after the other.
    ResetVulkanRenderMemo();
    std::lock_guard<std::mutex> lock(s_frameStatusMutex);
    const bool pending = s_vulkanFrameKey != 0 && s_vulkanFrameStatus == 0;
    // A claim still pending keeps the slot, so its owner's signal still lands in
    // s_vulkanFrameStatus.
    if (!pending) {
        s_vulkanFrameKey = 0;
        s_vulkanFrameStatus = 0;
    }
}

bool IsVulkanFrameAlreadyRendered(VulkanFrameToken& frame)
{
    std::lock_guard<std::mutex> lock(s_frameStatusMutex);
    // A token decides once: later calls return true and leave the slot alone.
    if (frame.part_ != VulkanFrameToken::Part::Undecided)
        return true;
    if (s_vulkanFrameKey != 0) {
        frame.part_ = VulkanFrameToken::Part::Refused;
        return true;
    }
    s_vulkanFrameKey = frame.key_;
    s_vulkanFrameStatus = 0;
    frame.part_ = VulkanFrameToken::Part::Claimed;
    return false;
}

void SignalVulkanFrameComplete(VulkanFrameToken& frame, bool ok)
{
    {
        std::lock_guard<std::mutex> lock(s_frameStatusMutex);
        if (frame.part_ != VulkanFrameToken::Part::Claimed)
            return;
        frame.part_ = ok ? VulkanFrameToken::Part::Succeeded : VulkanFrameToken::Part::Failed;
        // A slot reset or reclaimed since keeps its own status.
        if (s_vulkanFrameKey == frame.key_)
            s_vulkanFrameStatus = ok ? 1 : -1;
    }
    s_frameStatusCV.notify_all();
}

int WaitForVulkanFrameResult(VulkanFrameToken& frame)
{
    std::unique_lock<std::mutex> lock(s_frameStatusMutex);
    // A refused or undecided token returns -1 at once.
    s_frameStatusCV.wait(lock, [&frame] { return frame.part_ != VulkanFrameToken::Part::Claimed; });
    return frame.part_ == VulkanFrameToken::Part::Succeeded ? 1 : -1;
}
