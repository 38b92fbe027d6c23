// Frame-once state of the Vulkan hand-off: during one render exactly one CPU band claims the frame,
// renders it on the Vulkan device and announces the result; the other bands of that render wait for
// the announcement. The device slot is process-wide and holds one claimed frame at a time; every
// operation is thread-safe.
//
// A frame is known by its render's own token, never by the destination's address: a host may hand a
// finished render's buffer to the next render, and a claim or a result must only ever count for the
// render that made it. The token also keeps its render's one decision (claimed, or refused because
// another render held the slot), so a band that comes late, after another render's reset has freed
// the slot, still follows the decision its render's first band took.
#pragma once

#include <cstdint>

// One render's part in the hand-off, owned by that render's processor. Its fields are read and
// written only under the frame-once state's lock.
class VulkanFrameToken {
public:
    VulkanFrameToken();
    VulkanFrameToken(const VulkanFrameToken&) = delete;
    VulkanFrameToken& operator=(const VulkanFrameToken&) = delete;

    // A fresh key and no decision: called before the bands of a new frame run (never while they do).
    void renew();
    std::uint64_t key() const;

private:
    friend bool IsVulkanFrameAlreadyRendered(VulkanFrameToken& frame);
    friend void SignalVulkanFrameComplete(VulkanFrameToken& frame, bool ok);
    friend int WaitForVulkanFrameResult(VulkanFrameToken& frame);

    enum class Part { Undecided, Claimed, Succeeded, Failed, Refused };
    std::uint64_t key_;
    Part part_ = Part::Undecided;
};

// Clears the entry points' memo, then an announced claim of the device slot (a pending claim stays:
// its claimant is still at work and will announce). Called at the start of every render action and
// on every cache purge.
void ResetVulkanRenderOnce();

// The first call for a frame decides: when the slot is free it claims it for the frame and returns
// false to that one caller (the claimant, who must call SignalVulkanFrameComplete exactly once); when
// another frame holds the slot the frame is refused. Every other call returns true.
bool IsVulkanFrameAlreadyRendered(VulkanFrameToken& frame);

// The claimant's announcement; ignored from anyone else. Wakes every waiter.
void SignalVulkanFrameComplete(VulkanFrameToken& frame, bool ok);

// Blocks while the frame's claim is pending; 1 when its claimant announced success, -1 on failure,
// and -1 at once when the frame was refused or never took part.
int WaitForVulkanFrameResult(VulkanFrameToken& frame);
