#include "ofxsMultiThread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

namespace OFX {
namespace MultiThread {

namespace {
// Which indices of one multiThread call have run, a bit each: in place for up to 256 indices, on the
// heap (once per call) beyond.
class RanIndices {
public:
    explicit RanIndices(unsigned int n)
        : words_((static_cast<std::size_t>(n) + 63) / 64),
          heap_(words_ > kInPlaceWords ? new std::atomic<std::uint64_t>[words_] : nullptr),
          bits_(heap_ ? heap_.get() : inPlace_)
    {
        for (std::size_t w = 0; w < words_; ++w)
            bits_[w].store(0, std::memory_order_relaxed);
    }
    void mark(unsigned int i)
    {
        if (i / 64 < words_)
            bits_[i / 64].fetch_or(bit(i), std::memory_order_release);
    }
    bool ran(unsigned int i) const
    {
        return i / 64 < words_ && (bits_[i / 64].load(std::memory_order_acquire) & bit(i)) != 0;
    }

private:
    static std::uint64_t bit(unsigned int i) { return std::uint64_t{1} << (i % 64); }
    static constexpr std::size_t kInPlaceWords = 4;
    std::size_t words_;
    std::atomic<std::uint64_t> inPlace_[kInPlaceWords];
    std::unique_ptr<std::atomic<std::uint64_t>[]> heap_;
    std::atomic<std::uint64_t>* bits_;
};

// What one multiThread call shares with its threads.
struct ThreadCall {
    explicit ThreadCall(Processor* p, unsigned int n) : processor(p), ran(n) {}
    Processor* processor;
    RanIndices ran;
    std::mutex mutex;
    std::exception_ptr error;
};
} // namespace

Processor::Processor() = default;
Processor::~Processor() = default;

void Processor::staticMultiThreadFunction(unsigned int threadId, unsigned int nThreads, void* data)
{
    auto* call = static_cast<ThreadCall*>(data);
    call->ran.mark(threadId);
    // No exception may cross the host's C code: keep the first one for the calling thread.
    try {
        call->processor->multiThreadFunction(threadId, nThreads);
    } catch (...) {
        std::lock_guard<std::mutex> lock(call->mutex);
        if (!call->error)
            call->error = std::current_exception();
    }
}

void Processor::multiThread(unsigned int nCPUs)
{
    if (nCPUs == 0)
        nCPUs = getNumCPUs();
    if (nCPUs <= 1 || !Private::gThreadSuite) {
        for (unsigned int i = 0; i < nCPUs || i == 0; ++i)
            multiThreadFunction(i, nCPUs == 0 ? 1 : nCPUs);
        return;
    }
    ThreadCall call(this, nCPUs);
    const OfxStatus st = Private::gThreadSuite->multiThread(&staticMultiThreadFunction, nCPUs, &call);
    if (call.error)
        std::rethrow_exception(call.error);
    if (st == kOfxStatOK)
        return;
    // The host ran some of the calls or none: kOfxStatErrExists on one of its own threads, where the
    // call would nest, or a failure part-way. The calls it did not run run here, one after the other,
    // with the count it was asked for, so that every index runs once and the work is cut as asked.
    for (unsigned int i = 0; i < nCPUs; ++i)
        if (!call.ran.ran(i))
            multiThreadFunction(i, nCPUs);
}

unsigned int getNumCPUs()
{
    if (!Private::gThreadSuite)
        return 1;
    unsigned int n = 1;
    if (Private::gThreadSuite->multiThreadNumCPUs(&n) != kOfxStatOK || n == 0)
        return 1;
    return n;
}

unsigned int getThreadIndex()
{
    unsigned int i = 0;
    if (!Private::gThreadSuite || Private::gThreadSuite->multiThreadIndex(&i) != kOfxStatOK)
        return 0;
    return i;
}

bool isSpawnedThread()
{
    return Private::gThreadSuite && Private::gThreadSuite->multiThreadIsSpawnedThread() != 0;
}

} // namespace MultiThread
} // namespace OFX
