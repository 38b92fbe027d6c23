/*
 * Gives a CPU-only test host CUDA-shaped addresses. The constructor reserves a page to act as the
 * stream, and deviceAddress reserves one inaccessible region per image the first time it is asked
 * and returns the same address after that. attach routes the effect's image data through
 * deviceAddress, and request builds a CUDA-enabled render on the stream. Every region is recorded
 * in reserved_ and unmapped in the destructor.
 */
#include "CudaStandIn.h"

#include <sys/mman.h>

#include <new>

namespace ofxtest {

CudaStandIn::CudaStandIn() { stream_ = reserve(4096); }

CudaStandIn::~CudaStandIn()
{
    for (const auto& [p, bytes] : reserved_)
        munmap(p, bytes);
}

void* CudaStandIn::reserve(std::size_t bytes)
{
    // Address space only: no access, no backing store.
    void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    reserved_[p] = bytes;
    return p;
}

void* CudaStandIn::deviceAddress(const ImageBuffer& img)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = addresses_.find(&img);
    if (it != addresses_.end())
        return it->second;
    const std::size_t pixels = static_cast<std::size_t>(img.width() > 0 ? img.width() : 0) *
                               static_cast<std::size_t>(img.height() > 0 ? img.height() : 0);
    // Negative sizes count as zero, so an empty image still gets one 4096-byte region; a 10×10
    // image gets 100*16+4096 = 5696 bytes.
    void* p = reserve(pixels * 16 + 4096);
    addresses_[&img] = p;
    return p;
}

void CudaStandIn::attach(Effect& effect)
{
    effect.setImageDataMap([this](ImageBuffer& img) { return deviceAddress(img); });
}

RenderRequest CudaStandIn::request(double time) const
{
    RenderRequest r;
    r.time = time;
    r.cudaEnabled = true;
    r.cudaStream = stream_;
    return r;
}

}  // namespace ofxtest
