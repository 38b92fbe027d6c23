// The processor's GPU path when the host renders on its own OpenCL queue or CUDA stream: one body for
// both back-ends, which differ only in the queue handle and the table of entry functions.
#pragma once

#include "GpuBackend.h"

class CameraProjectionBase;

// Renders the whole destination with exactly one entry function of `backend` on `queue`, or returns
// without touching it (no destination, no source, no queue, an empty destination). Throws
// OFX::Exception::Suite with kOfxStatGPURenderFailed (the host should render again without the GPU)
// when GPU rendering is switched off, the images are not float RGBA, the back-end is missing, the
// pass-through would read a source of other bounds, or the entry function fails.
// `numComponents` is the processor variant's component count.
void runGpuDispatch(const CameraProjectionBase& p, int numComponents, void* queue, const GpuBackend* backend);

// Texts of the refusals.
constexpr const char* kGpuDisabledText = "GPU rendering disabled";
constexpr const char* kGpuNeedsFloatText = "GPU rendering requires float bit depth";
constexpr const char* kGpuNeedsRGBAText = "GPU rendering requires RGBA images";
constexpr const char* kGpuUnavailableText = "GPU rendering is not available for this host's device";
constexpr const char* kGpuSourceBoundsText = "GPU rendering requires a source with the output's bounds";
constexpr const char* kGpuFailedText = "GPU render failed";
