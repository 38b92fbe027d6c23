// The OpenCL program text, generated at build time from gpu/kernels (compat_opencl.h followed by the
// shared bodies of ProjectionKernels.h).
#pragma once

#include <cstddef>

extern const char kOpenCLKernelText[];
extern const std::size_t kOpenCLKernelTextLength;
