/*
 * Runs multiThread calls on a fixed set of worker threads that share one task queue guarded by one
 * mutex. run queues one task per index, each pointing at a Job on the caller's stack, and then
 * blocks on that job's condition variable until the workers have counted every index as done.
 * Thread-local flags let a worker recognise itself, so a nested run is refused and runJob runs its
 * job inline instead of waiting on its own pool.
 */
#include "ThreadPool.h"

namespace ofxtest {

namespace {
thread_local bool t_onPool = false;
thread_local unsigned t_index = 0;
}  // namespace

ThreadPool::ThreadPool(unsigned n) {
    // A request for zero threads still gets one worker.
    if (n == 0) n = 1;
    workers_.reserve(n);
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { workerLoop(); });
}

// Workers exit only once the queue is empty, so tasks already queued still run before join
// returns.
ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
}

bool ThreadPool::onPoolThread() { return t_onPool; }
unsigned ThreadPool::currentIndex() { return t_onPool ? t_index : 0; }

unsigned long ThreadPool::jobsRun() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobsRun_;
}
unsigned ThreadPool::maxThreadsRequested() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxRequested_;
}

OfxStatus ThreadPool::run(OfxThreadFunctionV1* func, unsigned nThreads, void* arg) {
    if (!func) return kOfxStatErrValue;
    if (t_onPool) return kOfxStatErrExists;
    if (nThreads == 0) return kOfxStatOK;
    Job job;
    job.func = func;
    job.n = nThreads;
    job.arg = arg;
    std::unique_lock<std::mutex> lock(mutex_);
    ++jobsRun_;
    if (nThreads > maxRequested_) maxRequested_ = nThreads;
    for (unsigned i = 0; i < nThreads; ++i) tasks_.push_back({&job, i});
    cv_.notify_all();
    // The wait releases mutex_ so the workers can take tasks; returning only after done == n keeps
    // the stack Job alive for every task.
    job.cv.wait(lock, [&] { return job.done == job.n; });
    return kOfxStatOK;
}

void ThreadPool::runJob(std::function<void()> job) {
    if (t_onPool) {
        job();
        return;
    }
    run([](unsigned, unsigned, void* arg) { (*static_cast<std::function<void()>*>(arg))(); }, 1, &job);
}

void ThreadPool::workerLoop() {
    t_onPool = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
        if (tasks_.empty()) return;  // stopping
        Task t = tasks_.front();
        tasks_.pop_front();
        lock.unlock();
        t_index = t.index;
        try {
            t.job->func(t.index, t.job->n, t.job->arg);
        } catch (...) {
            // A thread function must not throw; the pool stays alive.
        }
        t_index = 0;
        lock.lock();
        if (++t.job->done == t.job->n) t.job->cv.notify_all();
    }
}

}  // namespace ofxtest
