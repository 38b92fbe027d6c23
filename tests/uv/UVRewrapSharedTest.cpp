// The frame shared by the bands of one rewrap render: computed once, waited for by the others,
// never blocking bands that run one after another, and recomputed after a failed attempt.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "UVRewrap.h"

namespace {

using Frame = UVRewrapFrame<float, 4>;

void fill(Frame& f, int w)
{
    f.width = w;
    f.height = 1;
    f.uv.allocate(static_cast<size_t>(w) * 2);
}

}  // namespace

TEST(UVRewrapShared, ComputedOnceForManyConcurrentBands)
{
    for (int bands : {1, 3, 8, 32}) {
        UVRewrapShared<float, 4> shared;
        std::atomic<int> computed{0};
        std::atomic<int> sawFrame{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < bands; ++i)
            threads.emplace_back([&] {
                const Frame& f = shared.acquire([&](Frame& out) {
                    ++computed;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let the others queue up
                    fill(out, 7);
                });
                if (f.width == 7 && f.uv)
                    ++sawFrame;
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(computed.load(), 1) << bands << " bands";
        EXPECT_EQ(sawFrame.load(), bands) << bands << " bands";
    }
}

TEST(UVRewrapShared, BandsOneAfterAnotherOnOneThreadDoNotBlock)
{
    UVRewrapShared<float, 4> shared;
    int computed = 0;
    for (int band = 0; band < 8; ++band) {
        const Frame& f = shared.acquire([&](Frame& out) {
            ++computed;
            fill(out, 3);
        });
        EXPECT_EQ(f.width, 3);
    }
    EXPECT_EQ(computed, 1);
}

TEST(UVRewrapShared, FailedAttemptReachesItsBandAndTheNextBandTriesAgain)
{
    // Sequential: the first band throws, the second computes.
    {
        UVRewrapShared<float, 4> shared;
        EXPECT_THROW(shared.acquire([](Frame&) { throw std::bad_alloc(); }), std::bad_alloc);
        int computed = 0;
        const Frame& f = shared.acquire([&](Frame& out) {
            ++computed;
            fill(out, 2);
        });
        EXPECT_EQ(computed, 1);
        EXPECT_EQ(f.width, 2);
    }
    // Concurrent: the first attempt fails while the others wait; exactly one band sees the
    // failure and every other band gets the frame of the second attempt.
    {
        UVRewrapShared<float, 4> shared;
        std::atomic<int> attempts{0}, failures{0}, frames{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                try {
                    const Frame& f = shared.acquire([&](Frame& out) {
                        if (attempts++ == 0) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            throw std::bad_alloc();
                        }
                        fill(out, 5);
                    });
                    if (f.width == 5)
                        ++frames;
                } catch (const std::bad_alloc&) {
                    ++failures;
                }
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(attempts.load(), 2);
        EXPECT_EQ(failures.load(), 1);
        EXPECT_EQ(frames.load(), 7);
    }
}
