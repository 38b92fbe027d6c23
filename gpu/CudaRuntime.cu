// The CUDA build of the shared kernel source, and the table of CUDA runtime calls the launchers use.
// nvcc's start-up code registers the kernels with the statically linked runtime when the shared object
// loads; the runtime looks for the driver only on its first call, so a machine without one loads, describes
// and renders on the CPU, and a CUDA render there fails at its first call.
#include <cuda_runtime.h>

#include <type_traits>

#include "CudaLaunch.h"
#include "kernels/compat_cuda.h"
#include "kernels/CoverRule.h"
#include "kernels/ProjectionKernels.h"

namespace {

// The launchers' argument lists (CudaLaunch.h) against the kernels' own: 'i' an int, 'p' a pointer.
template <class A>
constexpr char argKind()
{
    return std::is_same_v<A, int> ? 'i' : (std::is_pointer_v<A> ? 'p' : '?');
}

template <class... A>
constexpr bool takes(void (*)(A...), const char* kinds)
{
    const char got[] = {argKind<A>()..., '\0'};
    for (std::size_t i = 0; i <= sizeof...(A); ++i)
        if (got[i] != kinds[i])
            return false;
    return true;
}

static_assert(takes(&PassthroughKernel, cudaKernelArgKinds(CudaKernelId::Passthrough)));
static_assert(takes(&ClearKernel, cudaKernelArgKinds(CudaKernelId::Clear)));
static_assert(takes(&UVRewrapDepthPass, cudaKernelArgKinds(CudaKernelId::UVRewrapDepthPass)));
static_assert(takes(&UVRewrapTiePass, cudaKernelArgKinds(CudaKernelId::UVRewrapTiePass)));
static_assert(takes(&UVRewrapColorPass, cudaKernelArgKinds(CudaKernelId::UVRewrapColorPass)));
static_assert(takes(&UVUnwrapOrderPass, cudaKernelArgKinds(CudaKernelId::UVUnwrapOrderPass)));
static_assert(takes(&UVUnwrapKernel, cudaKernelArgKinds(CudaKernelId::UVUnwrap)));
static_assert(takes(&WireframeKernel, cudaKernelArgKinds(CudaKernelId::Wireframe)));

int allocate(void** devicePtr, std::size_t bytes) { return static_cast<int>(cudaMalloc(devicePtr, bytes)); }

int release(void* devicePtr) { return static_cast<int>(cudaFree(devicePtr)); }

int copyToDevice(void* devicePtr, const void* hostPtr, std::size_t bytes, void* stream)
{
    return static_cast<int>(
        cudaMemcpyAsync(devicePtr, hostPtr, bytes, cudaMemcpyHostToDevice, static_cast<cudaStream_t>(stream)));
}

int fillBytes(void* devicePtr, int value, std::size_t bytes, void* stream)
{
    return static_cast<int>(cudaMemsetAsync(devicePtr, value, bytes, static_cast<cudaStream_t>(stream)));
}

const void* kernelFunction(CudaKernelId kernel)
{
    switch (kernel) {
    case CudaKernelId::Passthrough: return reinterpret_cast<const void*>(&PassthroughKernel);
    case CudaKernelId::Clear: return reinterpret_cast<const void*>(&ClearKernel);
    case CudaKernelId::UVRewrapDepthPass: return reinterpret_cast<const void*>(&UVRewrapDepthPass);
    case CudaKernelId::UVRewrapTiePass: return reinterpret_cast<const void*>(&UVRewrapTiePass);
    case CudaKernelId::UVRewrapColorPass: return reinterpret_cast<const void*>(&UVRewrapColorPass);
    case CudaKernelId::UVUnwrapOrderPass: return reinterpret_cast<const void*>(&UVUnwrapOrderPass);
    case CudaKernelId::UVUnwrap: return reinterpret_cast<const void*>(&UVUnwrapKernel);
    case CudaKernelId::Wireframe: return reinterpret_cast<const void*>(&WireframeKernel);
    }
    return nullptr;
}

int launch(CudaKernelId kernel, const CudaLaunchShape& s, void** args, void* stream)
{
    const void* fn = kernelFunction(kernel);
    if (fn == nullptr)
        return static_cast<int>(cudaErrorInvalidDeviceFunction);
    return static_cast<int>(cudaLaunchKernel(fn, dim3(s.gridX, s.gridY, s.gridZ), dim3(s.blockX, s.blockY, s.blockZ),
                                             args, 0, static_cast<cudaStream_t>(stream)));
}

int synchronize(void* stream) { return static_cast<int>(cudaStreamSynchronize(static_cast<cudaStream_t>(stream))); }

int lastError() { return static_cast<int>(cudaGetLastError()); }

const CudaRuntime kRuntime{allocate, release, copyToDevice, fillBytes, launch, synchronize, lastError};

}  // namespace

const CudaRuntime* cudaRuntime() { return &kRuntime; }
