// The OpenCL back-end: renders on the command queue the host hands over, into the host's buffer
// objects (cl_mem, passed as untyped pointers), with the program built once per context and device.
// Entry functions return true when every command was accepted; they do not wait for the device (the
// host's queue is in order and the host reads the destination after this work).
#pragma once

#include <cstdint>
#include <string>

#include "VertexPrepass.h"

bool RunOpenCLPassthrough(void* queue, int width, int height, void* src, void* dst);

bool RunOpenCLUVUnwrap(void* queue, int dstWidth, int dstHeight, int srcWidth, int srcHeight, const float* viewMatrix,
                       const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                       float modelOffsetX, float modelOffsetY, float modelOffsetZ, const OpenCLVertex* vertices,
                       int numVertices, const int* triangleIndices, int numTriangles, void* srcImage, void* dstImage,
                       bool isQuillon, int faceCulling);

bool RunOpenCLUVRewrap(void* queue, int dstWidth, int dstHeight, int uvWidth, int uvHeight, const float* viewMatrix,
                       const float* projMatrix, float modelScaleX, float modelScaleY, float modelScaleZ,
                       float modelOffsetX, float modelOffsetY, float modelOffsetZ, const OpenCLVertex* vertices,
                       int numVertices, const int* triangleIndices, int numTriangles, void* uvTexture, void* dstImage,
                       int faceCulling, bool isQuillon);

bool RunOpenCLWireframe(void* queue, int dstWidth, int dstHeight, const float* viewMatrix, const float* projMatrix,
                        float modelScaleX, float modelScaleY, float modelScaleZ, float modelOffsetX,
                        float modelOffsetY, float modelOffsetZ, const OpenCLVertex* vertices, int numVertices,
                        const int* triangleIndices, int numTriangles, void* srcImage, void* dstImage,
                        int faceCulling);

// The options the program is built with for a device whose CL_DEVICE_SINGLE_FP_CONFIG is `singleFpConfig`
// (0 when the device does not answer): correctly rounded division and square root where it offers them.
std::string OpenCLBuildOptions(uint64_t singleFpConfig);

// Test hooks.
// Program builds attempted since load (successful or not).
int OpenCLProgramBuildCount();
// The options of the last build attempted.
std::string OpenCLLastBuildOptions();
// The OpenCL call (or check) that made this thread's last entry function fail; empty after a success.
const char* OpenCLLastFailure();
// Replaces the program text for later builds (null: the built-in text) and empties the program cache.
void SetOpenCLProgramTextForTesting(const char* text);
