// The processor's GPU path when the host renders on its own OpenCL queue or CUDA stream: one body for
// both back-ends, which differ only in the queue handle and the table of entry functions.
#pragma once

#include "GpuBackend.h"

class CameraProjectionBase;

// Renders the whole destination with exactly one entry function of `backend` on `queue`, or returns
// without touching it (no destination, no source, an empty destination), as the CPU pass would leave it.
// Throws OFX::Exception::Suite with kOfxStatGPURenderFailed (the host should render again without the
// GPU) when GPU rendering is switched off, the images are not float RGBA, there is no queue or stream,
// the back-end is missing, the pass-through would read a source of other bounds, the entry function
// fails, or the frame needs what the kernels do not do as the CPU pass does: images whose rows are not
// packed, a drawn frame not starting at (0, 0) or rendered from a window above row 0, a UV Unwrap of a
// mesh without any UVs (the CPU pass draws its warning box), a UV Rewrap without a float RGBA UV
// texture or with a connected matte.
// `numComponents` is the processor variant's component count.
void runGpuDispatch(const CameraProjectionBase& p, int numComponents, void* queue, const GpuBackend* backend);

// Texts of the refusals.
constexpr const char* kGpuDisabledText = "GPU rendering disabled";
constexpr const char* kGpuNeedsFloatText = "GPU rendering requires float bit depth";
constexpr const char* kGpuNeedsRGBAText = "GPU rendering requires RGBA images";
constexpr const char* kGpuUnavailableText = "GPU rendering is not available for this host's device";
constexpr const char* kGpuSourceBoundsText = "GPU rendering requires a source with the output's bounds";
constexpr const char* kGpuFailedText = "GPU render failed";
constexpr const char* kGpuNoQueueText = "GPU rendering requires the host's queue or stream";
constexpr const char* kGpuLayoutText = "GPU rendering requires whole images with packed rows";
constexpr const char* kGpuNoUVText = "GPU rendering draws no warning for a mesh without UVs";
constexpr const char* kGpuNeedsTextureText = "GPU rendering requires a float RGBA UV texture";
constexpr const char* kGpuMatteText = "GPU rendering does not apply a matte";
