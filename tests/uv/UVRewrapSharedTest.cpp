// The frame shared by the bands of one UV render (UVSharedWrites, both UV passes): computed once,
// every band's rows written exactly once and only after the band's own preparation, by the
// computing band for those that handed them over.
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

namespace {

// Band b's rows are b; the writer records, per band, how often its rows were written and whether
// its preparation came first.
struct Bands {
    explicit Bands(int n) : prepared(static_cast<size_t>(n)), written(static_cast<size_t>(n)), early(0) {}
    std::vector<std::atomic<int>> prepared, written;
    std::atomic<int> early;
    std::atomic<int> computed{0};
    // When set, a computation first waits until this many other bands have prepared their rows, so
    // they arrive while it runs however slowly the machine schedules them.
    int awaitPrepared = 0;

    int preparedOthers(int self) const
    {
        int n = 0;
        for (size_t i = 0; i < prepared.size(); ++i)
            if (static_cast<int>(i) != self)
                n += prepared[i].load();
        return n;
    }

    void run(UVSharedWrites<Frame, int>& shared, int b, int sleepMs = 0, bool fail = false)
    {
        shared.band(
            b, [&] { ++prepared[static_cast<size_t>(b)]; },
            [&](Frame& out) {
                ++computed;
                while (preparedOthers(b) < awaitPrepared)
                    std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
                if (fail)
                    throw std::bad_alloc();
                fill(out, 9);
            },
            [&](const Frame& f, const int* rows, size_t count) {
                EXPECT_EQ(f.width, 9);
                for (size_t i = 0; i < count; ++i) {
                    if (prepared[static_cast<size_t>(rows[i])].load() == 0)
                        ++early;
                    ++written[static_cast<size_t>(rows[i])];
                }
            });
    }
    void expectEveryBandWrittenOnce(const char* what)
    {
        for (size_t b = 0; b < written.size(); ++b)
            EXPECT_EQ(written[b].load(), 1) << what << ": band " << b;
        EXPECT_EQ(early.load(), 0) << what << ": rows written before their band prepared them";
    }
};

}  // namespace

TEST(UVSharedWrites, ComputedOnceAndEveryBandWrittenOnce)
{
    for (int n : {1, 3, 8, 32}) {
        UVSharedWrites<Frame, int> shared;
        Bands bands(n);
        std::vector<std::thread> threads;
        for (int b = 0; b < n; ++b)
            threads.emplace_back([&, b] { bands.run(shared, b, 5); });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(bands.computed.load(), 1) << n << " bands";
        bands.expectEveryBandWrittenOnce("concurrent");
    }
}

TEST(UVSharedWrites, BandsOneAfterAnotherOnOneThreadWriteTheirOwnRows)
{
    UVSharedWrites<Frame, int> shared;
    Bands bands(8);
    for (int b = 0; b < 8; ++b) {
        bands.run(shared, b);
        EXPECT_EQ(bands.written[static_cast<size_t>(b)].load(), 1) << "band " << b << " done when its call returns";
    }
    EXPECT_EQ(bands.computed.load(), 1);
    bands.expectEveryBandWrittenOnce("one after another");
}

TEST(UVSharedWrites, RowsHandedOverToAFailedAttemptAreWrittenByTheNextBand)
{
    // Sequential: the first band throws and its rows are not written; the second computes.
    {
        UVSharedWrites<Frame, int> shared;
        Bands bands(2);
        EXPECT_THROW(bands.run(shared, 0, 0, true), std::bad_alloc);
        bands.run(shared, 1);
        EXPECT_EQ(bands.written[0].load(), 0);
        EXPECT_EQ(bands.written[1].load(), 1);
        EXPECT_EQ(bands.computed.load(), 2);
    }
    // Concurrent: bands 1 to 4 hand their rows to band 0, whose computation fails; band 5,
    // coming after, computes and writes its rows and theirs.
    {
        UVSharedWrites<Frame, int> shared;
        Bands bands(6);
        bands.awaitPrepared = 4;
        std::thread first([&] { EXPECT_THROW(bands.run(shared, 0, 50, true), std::bad_alloc); });
        while (bands.computed.load() == 0)
            std::this_thread::yield();
        std::vector<std::thread> threads;
        for (int b = 1; b <= 4; ++b)
            threads.emplace_back([&, b] { bands.run(shared, b); });
        for (std::thread& t : threads)
            t.join();
        for (int b = 1; b <= 4; ++b)
            EXPECT_EQ(bands.written[static_cast<size_t>(b)].load(), 0) << "band " << b << " waits for a frame";
        first.join();
        bands.run(shared, 5);
        EXPECT_EQ(bands.computed.load(), 2);
        EXPECT_EQ(bands.written[0].load(), 0);
        for (int b = 1; b <= 5; ++b)
            EXPECT_EQ(bands.written[static_cast<size_t>(b)].load(), 1) << "band " << b;
    }
}
