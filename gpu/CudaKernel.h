// The CUDA back-end: four entry functions that render a whole float RGBA frame on the host's CUDA stream.
// Images are the host's device pointers (16 bytes a pixel, rows packed, row 0 first); `stream` is the host's
// cudaStream_t. Each runs the vertex pre-pass on the CPU, hands its arrays to the device, launches the shared
// kernels on the stream and waits for it. True when every runtime call succeeded and the stream finished
// without error; false otherwise, and always in a build without CUDA. None throws.
#pragma once

#include "VertexPrepass.h"

bool RunCudaPassthrough(void* stream, int width, int height, void* src, void* dst);

bool RunCudaUVUnwrap(void* stream, int dstWidth, int dstHeight, int srcWidth, int srcHeight, const float* viewMatrix,
                     const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                     float modelOffsetX, float modelOffsetY, float modelOffsetZ, const CudaVertex* vertices,
                     int numVertices, const int* triangleIndices, int numTriangles, void* srcImage, void* dstImage,
                     bool isQuillon, int faceCulling);

bool RunCudaUVRewrap(void* stream, int dstWidth, int dstHeight, int uvWidth, int uvHeight, const float* viewMatrix,
                     const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                     float modelOffsetX, float modelOffsetY, float modelOffsetZ, const CudaVertex* vertices,
                     int numVertices, const int* triangleIndices, int numTriangles, void* uvTexture, void* dstImage,
                     int faceCulling, bool isQuillon);

bool RunCudaWireframe(void* stream, int dstWidth, int dstHeight, const float* viewMatrix, const float* projMatrix,
                      float modelScaleX, float modelScaleY, float modelScaleZ, float modelOffsetX, float modelOffsetY,
                      float modelOffsetZ, const CudaVertex* vertices, int numVertices, const int* triangleIndices,
                      int numTriangles, void* srcImage, void* dstImage, int faceCulling);

// Test hook: the entry functions call `runtime` in place of the build's CUDA runtime (null: the build's
// again), so their whole host logic can drive a stand-in that runs the kernel bodies on the CPU.
struct CudaRuntime;
void SetCudaRuntimeForTesting(const CudaRuntime* runtime);
