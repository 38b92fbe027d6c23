// The multithread suite's pool: N persistent threads that run the indices of multiThread calls.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ofxCore.h"
#include "ofxMultiThread.h"

namespace ofxtest {

class ThreadPool {
public:
    explicit ThreadPool(unsigned n);
    ~ThreadPool();
    unsigned size() const { return static_cast<unsigned>(workers_.size()); }
    // Runs func(i, nThreads, arg) for every i < nThreads on the pool and returns when all are done.
    // From a pool thread: kOfxStatErrExists, as hosts answer a nested call.
    OfxStatus run(OfxThreadFunctionV1* func, unsigned nThreads, void* arg);
    // Runs job() as one job on a pool thread and returns when it is done; from a pool thread it runs
    // on the calling thread.
    void runJob(std::function<void()> job);
    static bool onPoolThread();
    static unsigned currentIndex();  // the index being run, 0 outside the pool
    unsigned long jobsRun() const;
    unsigned maxThreadsRequested() const;

private:
    struct Job {
        OfxThreadFunctionV1* func;
        unsigned n;
        void* arg;
        unsigned done = 0;
        std::condition_variable cv;
    };
    struct Task {
        Job* job;
        unsigned index;
    };
    void workerLoop();

    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    bool stop_ = false;
    unsigned long jobsRun_ = 0;
    unsigned maxRequested_ = 0;
};

}  // namespace ofxtest
