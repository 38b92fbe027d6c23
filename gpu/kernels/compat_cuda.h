// CUDA face of the shared kernel bodies (ProjectionKernels.h): a .cu file includes this header and
// then the bodies, and gets the six __global__ kernels under their own names.
#pragma once

#include <cuda_runtime.h>

#define K_DEVICE __device__ __forceinline__
#define K_KERNEL __global__ void
#define K_GLOBAL
#define K_VOLATILE
#define K_GLOBAL_ID(d) \
    ((d) == 0 ? (int)(blockIdx.x * blockDim.x + threadIdx.x) : (int)(blockIdx.y * blockDim.y + threadIdx.y))
#define K_LOCAL_ID(d) ((d) == 0 ? (int)threadIdx.x : (int)threadIdx.y)
#define K_GROUP_ID(d) ((d) == 0 ? (int)blockIdx.x : (int)blockIdx.y)
#define K_LOCAL_SIZE(d) ((d) == 0 ? (int)blockDim.x : (int)blockDim.y)
#define K_NUM_GROUPS(d) ((d) == 0 ? (int)gridDim.x : (int)gridDim.y)
#define K_FLOOR(x) floorf(x)
#define K_CEIL(x) ceilf(x)
#define K_FABS(x) fabsf(x)
#define K_SQRT(x) sqrtf(x)
#define K_FLOAT_AS_UINT(f) __float_as_uint(f)
#define K_ATOMIC_MAX_U32(p, v) atomicMax((p), (v))
