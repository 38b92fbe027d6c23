// Image processors: the render-window band split over the host's threads and the GPU dispatch.
#pragma once

#include "ofxsImageEffect.h"
#include "ofxsMultiThread.h"

namespace OFX {

class ImageProcessor : public MultiThread::Processor {
public:
    explicit ImageProcessor(ImageEffect& effect);
    ~ImageProcessor() override;

    void setDstImg(Image* img) { _dstImg = img; }
    void setRenderWindow(const OfxRectI& rect) { _renderWindow = rect; }
    // Copies the three GPU flags; each queue/stream only when its flag is set.
    void setGPURenderArgs(const RenderArguments& args);

    // Cuts the render window into row bands: band i of n covers rows
    // [y1 + i*h, y1 + min((i+1)*h, height)) with h = ceil(height / n) (1 when 0); an empty band
    // is skipped.
    void multiThreadFunction(unsigned int threadId, unsigned int nThreads) override;

    virtual void preProcess() {}
    virtual void processImagesOpenCL() {}
    virtual void processImagesCUDA() {}
    // Metal is not supported by this layer: throws kOfxStatErrUnsupported.
    virtual void processImagesMetal();
    virtual void multiThreadProcessImages(OfxRectI window) {}
    virtual void postProcess() {}

    // Nothing happens when there is no destination, the render window is empty or does not lie
    // inside the destination's bounds. Then: OpenCL flag -> processImagesOpenCL, else CUDA flag
    // -> processImagesCUDA, else Metal flag -> processImagesMetal, else on the CPU:
    // n = min(width, 4096) * height / 4096, n = max(1, min(n, host CPUs)), multiThread(n).
    virtual void process();

protected:
    ImageEffect& _effect;
    Image* _dstImg = nullptr;
    OfxRectI _renderWindow{0, 0, 0, 0};
    bool _isEnabledOpenCLRender = false;
    bool _isEnabledCudaRender = false;
    bool _isEnabledMetalRender = false;
    void* _pOpenCLCmdQ = nullptr;
    void* _pCudaStream = nullptr;
    void* _pMetalCmdQ = nullptr;
};

// The number of row bands process() uses for a render window on the CPU.
unsigned int bandCountForWindow(const OfxRectI& window, unsigned int nCPUs);

} // namespace OFX
