// Plain C++ face of the shared kernel bodies, for tests and debugging without a GPU: the bodies are
// compiled as ordinary functions in namespace gpukernels_cpu (see KernelsCpu.h, which includes them),
// and a launcher runs them work-item by work-item, setting the ids that K_GLOBAL_ID and friends read.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace gpukernels_cpu {

struct float2 {
    float x, y;
};
struct float4 {
    float x, y, z, w;
};
inline float2 make_float2(float a, float b) { return float2{a, b}; }
inline float4 make_float4(float a, float b, float c, float d) { return float4{a, b, c, d}; }

// The ids of the work-item being run on this thread.
struct WorkItem {
    int globalId[2] = {0, 0};
    int localId[2] = {0, 0};
    int groupId[2] = {0, 0};
    int localSize[2] = {1, 1};
    int numGroups[2] = {1, 1};
};
inline WorkItem& currentWorkItem()
{
    static thread_local WorkItem item;
    return item;
}

inline unsigned int floatBits(float f)
{
    unsigned int b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// floor and ceil, exactly (signed zeros included), without the library call the baseline instruction set
// would make.
inline float floorExact(float x)
{
    if (!(std::fabs(x) < 8388608.0f) || x == 0.0f)
        return x;  // whole already, zero, infinite or NaN
    const float t = static_cast<float>(static_cast<int>(x));
    return t > x ? t - 1.0f : t;
}
inline float ceilExact(float x)
{
    if (!(std::fabs(x) < 8388608.0f) || x == 0.0f)
        return x;
    const float t = static_cast<float>(static_cast<int>(x));
    if (t < x)
        return t + 1.0f;
    return t == 0.0f && x < 0.0f ? -0.0f : t;
}

inline unsigned int atomicMaxU32(unsigned int* p, unsigned int v)
{
    unsigned int old = __atomic_load_n(p, __ATOMIC_RELAXED);
    while (old < v && !__atomic_compare_exchange_n(p, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
    return old;
}

}  // namespace gpukernels_cpu

#define K_DEVICE inline
#define K_KERNEL inline void
#define K_GLOBAL
#define K_VOLATILE
#define K_GLOBAL_ID(d) (::gpukernels_cpu::currentWorkItem().globalId[d])
#define K_LOCAL_ID(d) (::gpukernels_cpu::currentWorkItem().localId[d])
#define K_GROUP_ID(d) (::gpukernels_cpu::currentWorkItem().groupId[d])
#define K_LOCAL_SIZE(d) (::gpukernels_cpu::currentWorkItem().localSize[d])
#define K_NUM_GROUPS(d) (::gpukernels_cpu::currentWorkItem().numGroups[d])
#define K_FLOOR(x) ::gpukernels_cpu::floorExact(x)
#define K_CEIL(x) ::gpukernels_cpu::ceilExact(x)
#define K_FABS(x) std::fabs(x)
#define K_SQRT(x) std::sqrt(x)
#define K_FLOAT_AS_UINT(f) ::gpukernels_cpu::floatBits(f)
#define K_ATOMIC_MAX_U32(p, v) ::gpukernels_cpu::atomicMaxU32((p), (v))
