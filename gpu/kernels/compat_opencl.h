// OpenCL C face of the shared kernel bodies (ProjectionKernels.h). At build time this file and the
// bodies are joined into the program text the OpenCL host compiles for the host's device.
// Each product and sum rounded on its own, as the CPU pass computes them (see OpenCLKernel.cpp).
#pragma OPENCL FP_CONTRACT OFF
#define K_DEVICE
#define K_KERNEL __kernel void
#define K_GLOBAL __global
#define K_VOLATILE volatile
#define K_GLOBAL_ID(d) ((int)get_global_id(d))
#define K_LOCAL_ID(d) ((int)get_local_id(d))
#define K_GROUP_ID(d) ((int)get_group_id(d))
#define K_LOCAL_SIZE(d) ((int)get_local_size(d))
#define K_NUM_GROUPS(d) ((int)get_num_groups(d))
#define K_FLOOR(x) floor(x)
#define K_CEIL(x) ceil(x)
#define K_FABS(x) fabs(x)
#define K_SQRT(x) sqrt(x)
#define K_FLOAT_AS_UINT(f) as_uint(f)
#define K_ATOMIC_MAX_U32(p, v) atomic_max((p), (v))
#define make_float2(a, b) ((float2)((a), (b)))
#define make_float4(a, b, c, d) ((float4)((a), (b), (c), (d)))
