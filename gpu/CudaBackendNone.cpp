// No CUDA back-end in this build: a CUDA render is refused as a GPU failure.
#include "GpuBackend.h"

const GpuBackend* cudaGpuBackend() { return nullptr; }
