// The six pixel variants of the projection processor, built once here.
#include "CameraProjectionProcessor.h"

#include "BandPass.inl"
#include "uv/UVRewrap.inl"
#include "uv/UVUnwrap.inl"
#include "wireframe/Wireframe.inl"
#include "GpuDispatch.h"

// Both GPU entry points pass the channel count N to runGpuDispatch, which refuses any output but
// four-channel float by throwing back to the host.
template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::processImagesOpenCL()
{
    runGpuDispatch(*this, N, _pOpenCLCmdQ, openCLGpuBackend());
}

template <class T, int N, int maxValue>
void CameraProjectionProcessor<T, N, maxValue>::processImagesCUDA()
{
    runGpuDispatch(*this, N, _pCudaStream, cudaGpuBackend());
}

// Instantiated here only; the header's extern declarations keep other files from instantiating
// them again.
template class CameraProjectionProcessor<unsigned char, 4, 255>;
template class CameraProjectionProcessor<unsigned char, 1, 255>;
template class CameraProjectionProcessor<unsigned short, 4, 65535>;
template class CameraProjectionProcessor<unsigned short, 1, 65535>;
template class CameraProjectionProcessor<float, 4, 1>;
template class CameraProjectionProcessor<float, 1, 1>;
