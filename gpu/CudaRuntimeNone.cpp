// A build without CUDA carries no runtime: every CUDA entry function answers false, and the host renders the
// frame again without the GPU.
#include "CudaLaunch.h"

const CudaRuntime* cudaRuntime() { return nullptr; }
