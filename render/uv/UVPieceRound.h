// The whole-frame work of a UV render, shared by the host's threads in one round: the work is cut
// into stages (vertices, triangle set-up, strip lists, strips), and each stage into pieces that
// whichever threads run take from a counter, one at a time, until none is left. A thread that finds
// no piece left waits for the pieces still in hand, and only those: every one of them was taken by
// a thread that runs. So a host thread that starts late, or shares its core with other work, holds
// up no more than the piece it took, and a host that runs its threads' calls one after another on
// one thread gets the whole frame from the first call.
//
// A wait spins briefly and then sleeps, so that the cores of waiting threads are free for the
// thread whose piece is late.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// One stage of a round: its pieces, handed out once each.
class UVPieceStage {
public:
    // Before the round (or, for a later stage, by the piece of an earlier stage that sizes it).
    void reset(std::size_t count)
    {
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        done_.store(0, std::memory_order_relaxed);
    }
    std::size_t count() const { return count_; }
    // The next piece no thread has taken, or false when none is left.
    bool take(std::size_t& piece)
    {
        piece = next_.fetch_add(1, std::memory_order_relaxed);
        return piece < count_;
    }

private:
    friend class UVPieceRound;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> done_{0};
};

class UVPieceRound {
public:
    // Before the round: no piece has failed.
    void reset() { failed_.store(false, std::memory_order_relaxed); }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }

    // Runs work(k) for the stage's pieces k as this thread takes them, then waits until every piece
    // of the stage is done. False when a piece failed: no thread takes another piece or waits any
    // longer, and none goes on with the round. A piece that throws passes its exception on to its
    // own thread's caller. With `takePieces` false the thread only waits (it cannot do this stage's
    // work).
    template <class Work>
    bool share(UVPieceStage& stage, Work&& work, bool takePieces = true)
    {
        for (std::size_t k; takePieces && !failed() && stage.take(k);) {
            try {
                work(k);
            } catch (...) {
                failed_.store(true, std::memory_order_relaxed);
                wake();
                throw;
            }
            finish(stage);
        }
        wait(stage);
        return !failed();
    }

private:
    void finish(UVPieceStage& stage)
    {
        if (stage.done_.fetch_add(1, std::memory_order_acq_rel) + 1 == stage.count_)
            wake();
    }

    void wake()
    {
        // Taking the lock orders what the waiters test before the wake-up of a thread about to sleep.
        { std::lock_guard<std::mutex> lock(mutex_); }
        woken_.notify_all();
    }

    void wait(UVPieceStage& stage)
    {
        auto done = [this, &stage] {
            return stage.done_.load(std::memory_order_acquire) >= stage.count_ || failed();
        };
        for (int spins = 0; spins < kSpins; ++spins) {
            if (done())
                return;
            relax();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        woken_.wait(lock, done);
    }

    static void relax()
    {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#else
        std::this_thread::yield();
#endif
    }

    // About as long as a short piece takes, before a waiting thread gives its core up.
    static constexpr int kSpins = 256;
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable woken_;
};
