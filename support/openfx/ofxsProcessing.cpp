/*
 * Implements the base image processor. Setters record the destination image, the render window and
 * the GPU settings, and process() then runs preProcess, one render path and postProcess in that
 * order. The CPU path asks the host to run multiThreadFunction on each of several threads, and
 * each thread turns its id into one band of rows for multiThreadProcessImages.
 */
#include "ofxsProcessing.h"

#include <algorithm>
#include <cstdint>

namespace OFX {

ImageProcessor::ImageProcessor(ImageEffect& effect) : _effect(effect) {}

ImageProcessor::~ImageProcessor() = default;

void ImageProcessor::setGPURenderArgs(const RenderArguments& args)
{
    _isEnabledOpenCLRender = args.isEnabledOpenCLRender;
    _isEnabledCudaRender = args.isEnabledCudaRender;
    _isEnabledMetalRender = args.isEnabledMetalRender;
    // A queue or stream is stored only when its flag is set; otherwise the member becomes null
    // rather than keeping whatever args holds.
    _pOpenCLCmdQ = args.isEnabledOpenCLRender ? args.pOpenCLCmdQ : nullptr;
    _pCudaStream = args.isEnabledCudaRender ? args.pCudaStream : nullptr;
    _pMetalCmdQ = args.isEnabledMetalRender ? args.pMetalCmdQ : nullptr;
}

void ImageProcessor::processImagesMetal()
{
    throw Exception::Suite(kOfxStatErrUnsupported, "Metal rendering is not supported");
}

unsigned int bandCountForWindow(const OfxRectI& window, unsigned int nCPUs)
{
    // Inverted extents clamp to 0, and int64_t keeps the width times height product from
    // overflowing int.
    const int64_t width = std::max(0, window.x2 - window.x1);
    const int64_t height = std::max(0, window.y2 - window.y1);
    // For example, a 1920x1080 window gives 1920*1080/4096 = 506 bands before the CPU cap, while a
    // 100x20 window gives 0, which the final max raises to 1.
    int64_t n = std::min<int64_t>(width, 4096) * height / 4096;
    // A CPU count of 0 is treated as 1.
    n = std::min<int64_t>(n, std::max(1u, nCPUs));
    return static_cast<unsigned int>(std::max<int64_t>(1, n));
}

void ImageProcessor::multiThreadFunction(unsigned int threadId, unsigned int nThreads)
{
    if (nThreads == 0)
        return;
    const int64_t height = static_cast<int64_t>(_renderWindow.y2) - _renderWindow.y1;
    // Height 10 over 4 threads gives h = 3 and bands [0,3), [3,6), [6,9), [9,10); height 2 over 4
    // gives h = 1, and threads 2 and 3 get no rows.
    int64_t h = (height + nThreads - 1) / nThreads;
    if (h == 0)
        h = 1;
    const int64_t start = static_cast<int64_t>(threadId) * h;
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(threadId + 1) * h, height);
    if (start >= end)
        return;  // no rows for this band
    OfxRectI band = _renderWindow;
    band.y1 = static_cast<int>(_renderWindow.y1 + start);
    band.y2 = static_cast<int>(_renderWindow.y1 + end);
    multiThreadProcessImages(band);
}

void ImageProcessor::process()
{
    if (!_dstImg)
        return;
    const OfxRectI& w = _renderWindow;
    const OfxRectI& b = _dstImg->getBounds();
    if (w.x2 <= w.x1 || w.y2 <= w.y1)
        return;
    if (w.x1 < b.x1 || w.y1 < b.y1 || w.x2 > b.x2 || w.y2 > b.y2)
        return;
    // If a path throws, as processImagesMetal does, postProcess is not reached.
    preProcess();
    if (_isEnabledOpenCLRender)
        processImagesOpenCL();
    else if (_isEnabledCudaRender)
        processImagesCUDA();
    else if (_isEnabledMetalRender)
        processImagesMetal();
    else
        multiThread(bandCountForWindow(w, MultiThread::getNumCPUs()));
    postProcess();
}

} // namespace OFX
