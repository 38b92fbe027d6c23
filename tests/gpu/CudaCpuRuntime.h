// A stand-in for the CUDA runtime that runs every launch on the CPU: device memory is host memory, copies
// and fills are memcpy and memset on the calling thread, and a launch runs the kernel body of the plain C++
// build (kernels/KernelsCpu.h) block by block and thread by thread, with the ids the grid gives. Handed to
// SetCudaRuntimeForTesting, it lets the CUDA entry functions' whole host logic (pre-pass, allocations,
// copies, launch shapes and order) draw real pictures without a GPU. Image pointers are then host memory.
#pragma once

#include <cstdlib>
#include <cstring>

#include "CudaKernel.h"
#include "CudaLaunch.h"
#include "kernels/KernelsCpu.h"

namespace cudacpu {

inline int& lastError()
{
    static thread_local int error = 0;
    return error;
}

// An answer of the runtime: a failure is also kept as the thread's last error, as CUDA does.
inline int answer(int status)
{
    if (status != 0)
        lastError() = status;
    return status;
}

constexpr int kErrorMemoryAllocation = 2;
constexpr int kErrorInvalidConfiguration = 9;

inline int allocate(void** p, std::size_t bytes)
{
    *p = std::malloc(bytes);
    return answer(*p == nullptr ? kErrorMemoryAllocation : 0);
}

inline int release(void* p)
{
    std::free(p);
    return 0;
}

inline int copyToDevice(void* dst, const void* src, std::size_t bytes, void*)
{
    std::memcpy(dst, src, bytes);
    return 0;
}

inline int fillBytes(void* dst, int value, std::size_t bytes, void*)
{
    std::memset(dst, value, bytes);
    return 0;
}

// Runs body() once for every thread of every block of the shape.
template <class Body>
void runGrid(const CudaLaunchShape& s, Body&& body)
{
    using namespace gpukernels_cpu;
    WorkItem& item = currentWorkItem();
    for (unsigned gy = 0; gy < s.gridY; ++gy)
        for (unsigned gx = 0; gx < s.gridX; ++gx)
            for (unsigned ty = 0; ty < s.blockY; ++ty)
                for (unsigned tx = 0; tx < s.blockX; ++tx) {
                    item.groupId[0] = static_cast<int>(gx);
                    item.groupId[1] = static_cast<int>(gy);
                    item.localId[0] = static_cast<int>(tx);
                    item.localId[1] = static_cast<int>(ty);
                    item.localSize[0] = static_cast<int>(s.blockX);
                    item.localSize[1] = static_cast<int>(s.blockY);
                    item.numGroups[0] = static_cast<int>(s.gridX);
                    item.numGroups[1] = static_cast<int>(s.gridY);
                    item.globalId[0] = static_cast<int>(gx * s.blockX + tx);
                    item.globalId[1] = static_cast<int>(gy * s.blockY + ty);
                    body();
                }
}

inline int launch(CudaKernelId kernel, const CudaLaunchShape& s, void** a, void*)
{
    using namespace gpukernels_cpu;
    if (s.empty() || s.blockX * s.blockY * s.blockZ > 1024)
        return answer(kErrorInvalidConfiguration);
    const auto I = [a](int k) { return *static_cast<int*>(a[k]); };
    const auto P = [a](int k) { return *static_cast<void**>(a[k]); };
    switch (kernel) {
    case CudaKernelId::Passthrough:
        runGrid(s, [&] { PassthroughKernel(I(0), I(1), static_cast<const float4*>(P(2)), static_cast<float4*>(P(3))); });
        break;
    case CudaKernelId::Clear:
        runGrid(s, [&] { ClearKernel(I(0), I(1), static_cast<float4*>(P(2))); });
        break;
    case CudaKernelId::UVRewrapDepthPass:
        runGrid(s, [&] {
            UVRewrapDepthPass(I(0), I(1), I(2), I(3), static_cast<const int*>(P(4)), static_cast<const float2*>(P(5)),
                              static_cast<const float*>(P(6)), static_cast<const int*>(P(7)),
                              static_cast<unsigned int*>(P(8)), static_cast<unsigned int*>(P(9)));
        });
        break;
    case CudaKernelId::UVRewrapTiePass:
        runGrid(s, [&] {
            UVRewrapTiePass(I(0), I(1), I(2), I(3), static_cast<const int*>(P(4)), static_cast<const unsigned int*>(P(5)),
                            static_cast<const float2*>(P(6)), static_cast<const float*>(P(7)),
                            static_cast<const int*>(P(8)), static_cast<const unsigned int*>(P(9)),
                            static_cast<unsigned int*>(P(10)));
        });
        break;
    case CudaKernelId::UVRewrapColorPass:
        runGrid(s, [&] {
            UVRewrapColorPass(I(0), I(1), I(2), I(3), I(4), I(5), static_cast<const Vertex*>(P(6)),
                              static_cast<const int*>(P(7)), static_cast<const float4*>(P(8)),
                              static_cast<float4*>(P(9)), static_cast<const float2*>(P(10)),
                              static_cast<const float*>(P(11)), static_cast<const int*>(P(12)),
                              static_cast<const unsigned int*>(P(13)), static_cast<const unsigned int*>(P(14)),
                              static_cast<const unsigned int*>(P(15)));
        });
        break;
    case CudaKernelId::UVUnwrapOrderPass:
        runGrid(s, [&] {
            UVUnwrapOrderPass(I(0), I(1), I(2), I(3), static_cast<const Vertex*>(P(4)), static_cast<const int*>(P(5)),
                              static_cast<const int*>(P(6)), static_cast<const float2*>(P(7)),
                              static_cast<const int*>(P(8)), static_cast<unsigned int*>(P(9)));
        });
        break;
    case CudaKernelId::UVUnwrap:
        runGrid(s, [&] {
            UVUnwrapKernel(I(0), I(1), I(2), I(3), I(4), I(5), static_cast<const Vertex*>(P(6)),
                           static_cast<const int*>(P(7)), static_cast<const float4*>(P(8)), static_cast<float4*>(P(9)),
                           static_cast<const float2*>(P(10)), static_cast<const int*>(P(11)),
                           static_cast<const int*>(P(12)), static_cast<const unsigned int*>(P(13)));
        });
        break;
    case CudaKernelId::Wireframe:
        runGrid(s, [&] {
            WireframeKernel(I(0), I(1), I(2), I(3), static_cast<const int*>(P(4)), static_cast<const float2*>(P(5)),
                            static_cast<const int*>(P(6)), static_cast<float4*>(P(7)));
        });
        break;
    }
    return 0;
}

inline int synchronize(void*) { return 0; }

inline int readLastError()
{
    const int e = lastError();
    lastError() = 0;
    return e;
}

inline const CudaRuntime& runtime()
{
    static const CudaRuntime rt{allocate, release, copyToDevice, fillBytes, launch, synchronize, readLastError};
    return rt;
}

// Puts the stand-in in place of the build's runtime for the lifetime of the object.
struct Installed {
    Installed() { SetCudaRuntimeForTesting(&runtime()); }
    ~Installed() { SetCudaRuntimeForTesting(nullptr); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

}  // namespace cudacpu
