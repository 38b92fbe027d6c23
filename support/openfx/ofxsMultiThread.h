// Running work on the host's threads through the multithread suite.
#pragma once

#include "ofxsCore.h"

namespace OFX {
namespace MultiThread {

// Runs multiThreadFunction(i, n) for i in [0, n), each i once. Uses the host's multithread suite;
// without one (or for n == 1) the calls run one after the other on the calling thread. When the
// host's call fails (kOfxStatErrExists from one of the host's own threads, or a host that ran some
// calls, or all, and then reports a failure), the calls it did not run run one after the other on
// the calling thread, with the same n. An exception thrown by a call on the host's threads is
// carried back and rethrown on the calling thread once the host's call returned (no further call
// runs); one thrown by a call on the calling thread leaves at once.
class Processor {
public:
    Processor();
    virtual ~Processor();
    virtual void multiThreadFunction(unsigned int threadId, unsigned int nThreads) = 0;
    // nCPUs 0 means "as many as the host reports".
    virtual void multiThread(unsigned int nCPUs = 0);

private:
    static void staticMultiThreadFunction(unsigned int threadId, unsigned int nThreads, void* data);
};

// Number of CPUs the host reports; 1 when it cannot report (no suite or a failing call).
unsigned int getNumCPUs();
// Index of the calling host thread; 0 outside spawned threads or without a suite.
unsigned int getThreadIndex();
bool isSpawnedThread();

} // namespace MultiThread
} // namespace OFX
