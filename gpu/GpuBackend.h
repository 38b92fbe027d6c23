// The entry functions of one GPU back-end that renders on a queue or stream the host owns (OpenCL,
// CUDA), as one table, so the processor's dispatch is written once for both. Images are the host's
// GPU buffers of W x H float RGBA pixels (16 bytes a pixel, rows packed). Every entry function returns
// true when its work was accepted and false on any failure; none throws.
#pragma once

#include "VertexPrepass.h"

struct GpuBackend {
    const char* name;
    bool (*passthrough)(void* queue, int width, int height, void* src, void* dst);
    bool (*uvUnwrap)(void* queue, int dstWidth, int dstHeight, int srcWidth, int srcHeight, const float* viewMatrix,
                     const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                     float modelOffsetX, float modelOffsetY, float modelOffsetZ, const GpuVertex* vertices,
                     int numVertices, const int* triangleIndices, int numTriangles, void* srcImage, void* dstImage,
                     bool isQuillon, int faceCulling);
    bool (*uvRewrap)(void* queue, int dstWidth, int dstHeight, int uvWidth, int uvHeight, const float* viewMatrix,
                     const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                     float modelOffsetX, float modelOffsetY, float modelOffsetZ, const GpuVertex* vertices,
                     int numVertices, const int* triangleIndices, int numTriangles, void* uvTexture, void* dstImage,
                     int faceCulling, bool isQuillon);
    bool (*wireframe)(void* queue, int dstWidth, int dstHeight, const float* viewMatrix, const float* projMatrix,
                      float modelScaleX, float modelScaleY, float modelScaleZ, float modelOffsetX, float modelOffsetY,
                      float modelOffsetZ, const GpuVertex* vertices, int numVertices, const int* triangleIndices,
                      int numTriangles, void* srcImage, void* dstImage, int faceCulling);
};

// The OpenCL back-end (OpenCLKernel.cpp).
const GpuBackend* openCLGpuBackend();
// The CUDA back-end; null while this build has none (every CUDA render then fails as a GPU failure,
// so the host renders the frame on the CPU).
const GpuBackend* cudaGpuBackend();
