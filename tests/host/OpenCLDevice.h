// The test host's OpenCL side, as an OpenCL-capable host behaves: one context over the first
// platform's devices with an in-order queue on the first device; during a render with OpenCL enabled,
// every image the plug-in fetches is handed out as a buffer object (cl_mem) of that context holding
// its pixels with rows packed, and after the render the host waits for the queue (clFinish) and reads
// the output image back.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ImageBuffer.h"

namespace ofxtest {

class OpenCLDevice {
public:
    // Null (with the reason) when the machine has no OpenCL platform or device.
    static std::unique_ptr<OpenCLDevice> create(std::string* error = nullptr);
    ~OpenCLDevice();
    OpenCLDevice(const OpenCLDevice&) = delete;
    OpenCLDevice& operator=(const OpenCLDevice&) = delete;

    void* queue() const { return queue_; }      // cl_command_queue
    void* context() const { return context_; }  // cl_context
    int deviceCount() const { return deviceCount_; }
    std::string deviceName() const;

    // A buffer of the context holding the image's pixels, rows packed (null on failure).
    void* upload(const ImageBuffer& img) const;
    // Waits for the queue, then copies the buffer's pixels into the image. False on an OpenCL error.
    bool readBack(void* buffer, ImageBuffer& img) const;
    static void release(void* buffer);
    // Time spent in upload() and readBack() so far, in milliseconds (the host's own transfers, which
    // a host that keeps its frames on the device does not pay per render).
    double transferMs() const { return transferNs_.load() / 1e6; }

private:
    OpenCLDevice() = default;
    void* context_ = nullptr;
    void* queue_ = nullptr;
    void* device_ = nullptr;
    int deviceCount_ = 0;
    mutable std::atomic<long long> transferNs_{0};
};

// The buffers of one render on the calling thread: created as the plug-in fetches images, the
// output's read back and all released when the render ends.
class OpenCLRenderScope {
public:
    explicit OpenCLRenderScope(const OpenCLDevice& device);
    ~OpenCLRenderScope();
    OpenCLRenderScope(const OpenCLRenderScope&) = delete;
    OpenCLRenderScope& operator=(const OpenCLRenderScope&) = delete;

    // The scope of the render running on this thread, or null.
    static OpenCLRenderScope* current();
    // The buffer handed out for a clip's image (one per image and render).
    void* bufferFor(const std::string& clipName, const std::shared_ptr<ImageBuffer>& img);
    // clFinish, then the output images' buffers copied back. False on an OpenCL error.
    bool finish();

private:
    struct Entry {
        std::string clip;
        std::shared_ptr<ImageBuffer> image;
        void* buffer;
    };
    const OpenCLDevice& device_;
    OpenCLRenderScope* previous_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace ofxtest
