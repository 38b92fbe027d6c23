#include "ofxsMultiThread.h"

#include <exception>
#include <mutex>

namespace OFX {
namespace MultiThread {

namespace {
// What one multiThread call shares with its threads.
struct ThreadCall {
    Processor* processor;
    std::mutex mutex;
    std::exception_ptr error;
};
} // namespace

Processor::Processor() = default;
Processor::~Processor() = default;

void Processor::staticMultiThreadFunction(unsigned int threadId, unsigned int nThreads, void* data)
{
    auto* call = static_cast<ThreadCall*>(data);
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
    ThreadCall call;
    call.processor = this;
    const OfxStatus st = Private::gThreadSuite->multiThread(&staticMultiThreadFunction, nCPUs, &call);
    if (call.error)
        std::rethrow_exception(call.error);
    if (st != kOfxStatOK)
        throw Exception::Suite(st, "the host's multiThread call failed (status " + std::to_string(st) + ")");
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
