// Frame-once state of the Vulkan hand-off: during one render action exactly one CPU band claims the
// frame (keyed by the destination's pixel-data address), renders it on the Vulkan device and announces
// the result; the other bands wait for that announcement. Process-wide; every operation is thread-safe.
#pragma once

// Clears an announced claim (a pending claim stays: its claimant is still at work and will announce).
// Called at the start of every render action and on every cache purge.
void ResetVulkanRenderOnce();

// Claims the frame for dst when nothing is claimed and returns false to that one caller (the claimant,
// who must call SignalVulkanFrameComplete exactly once); returns true to every other caller.
bool IsVulkanFrameAlreadyRendered(const void* dst);

// The claimant's announcement; ignored unless dst is the claimed destination. Wakes every waiter.
void SignalVulkanFrameComplete(const void* dst, bool ok);

// Blocks while the claim for dst is pending; 1 when its claimant announced success, -1 on failure or
// when no claim for dst is held (returned at once).
int WaitForVulkanFrameResult(const void* dst);
