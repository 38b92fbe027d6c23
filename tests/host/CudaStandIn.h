// The test host's CUDA mode on a machine without a CUDA driver. A CUDA host hands the plug-in a stream and
// device pointers; here they are addresses of reserved memory that no one may read or write, so anything
// that dereferences them on the CPU faults at once. A render in this mode can only fail on the GPU side,
// and must leave the host's images as they were.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>

#include "OfxTestHost.h"

namespace ofxtest {

class CudaStandIn {
public:
    CudaStandIn();
    ~CudaStandIn();
    CudaStandIn(const CudaStandIn&) = delete;
    CudaStandIn& operator=(const CudaStandIn&) = delete;

    void* stream() const { return stream_; }
    // The device address of an image: one per image, 16 bytes a pixel, stable while the stand-in lives.
    void* deviceAddress(const ImageBuffer& img);
    // Hands the effect's fetched images as device addresses.
    void attach(Effect& effect);
    // A render request with CUDA enabled on the stand-in's stream.
    RenderRequest request(double time = 0) const;

private:
    void* reserve(std::size_t bytes);
    void* stream_ = nullptr;
    std::mutex mutex_;
    std::map<const ImageBuffer*, void*> addresses_;
    std::map<void*, std::size_t> reserved_;
};

}  // namespace ofxtest
