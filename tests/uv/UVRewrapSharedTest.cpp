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

#include "uv/UVRewrap.h"

namespace {

using Frame = UVRewrapFrame<float, 4>;

void fill(Frame& f, int w)
{
    f.width = w;
    f.height = 1;
    f.uv.allocate(static_cast<size_t>(w) * 2);
}

}  // namespace

// The rows of band `band`: [y1, y2).
struct BandRows {
    int band;
    int y1, y2;
};
void uvRowsOf(const BandRows& r, int& y1, int& y2)
{
    y1 = r.y1;
    y2 = r.y2;
}
BandRows uvWithRows(const BandRows& r, int y1, int y2) { return BandRows{r.band, y1, y2}; }

namespace {

// Band b's rows are [b R, (b + 1) R), so that they are written in several pieces; the writer
// records, per band, how often each of its rows was written and whether its preparation came
// first. A band's rows count as written once when every one of them was written once.
constexpr int kRowsPerBand = 20;

struct Bands {
    explicit Bands(int n)
        : prepared(static_cast<size_t>(n)), rowWrites(static_cast<size_t>(n) * kRowsPerBand), early(0)
    {
    }
    std::vector<std::atomic<int>> prepared, rowWrites;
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

    // How often band b's rows were written: -1 when its rows were not all written equally often.
    int written(int b) const
    {
        const int first = rowWrites[static_cast<size_t>(b * kRowsPerBand)].load();
        for (int y = b * kRowsPerBand; y < (b + 1) * kRowsPerBand; ++y)
            if (rowWrites[static_cast<size_t>(y)].load() != first)
                return -1;
        return first;
    }

    void run(UVSharedWrites<Frame, BandRows>& shared, int b, int sleepMs = 0, bool fail = false)
    {
        shared.band(
            BandRows{b, b * kRowsPerBand, (b + 1) * kRowsPerBand}, [&] { ++prepared[static_cast<size_t>(b)]; },
            [&](Frame& out) {
                ++computed;
                while (preparedOthers(b) < awaitPrepared)
                    std::this_thread::yield();
                std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
                if (fail)
                    throw std::bad_alloc();
                fill(out, 9);
            },
            [&](const Frame& f, const BandRows* rows, size_t count) {
                EXPECT_EQ(f.width, 9);
                for (size_t i = 0; i < count; ++i) {
                    if (prepared[static_cast<size_t>(rows[i].band)].load() == 0)
                        ++early;
                    for (int y = rows[i].y1; y < rows[i].y2; ++y)
                        ++rowWrites[static_cast<size_t>(y)];
                }
            });
    }
    void expectEveryBandWrittenOnce(const char* what)
    {
        for (size_t b = 0; b < prepared.size(); ++b)
            EXPECT_EQ(written(static_cast<int>(b)), 1) << what << ": band " << b;
        EXPECT_EQ(early.load(), 0) << what << ": rows written before their band prepared them";
    }
};

}  // namespace

TEST(UVSharedWrites, ComputedOnceAndEveryBandWrittenOnce)
{
    for (int n : {1, 3, 8, 32}) {
        UVSharedWrites<Frame, BandRows> shared;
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
    UVSharedWrites<Frame, BandRows> shared;
    Bands bands(8);
    for (int b = 0; b < 8; ++b) {
        bands.run(shared, b);
        EXPECT_EQ(bands.written(b), 1) << "band " << b << " done when its call returns";
    }
    EXPECT_EQ(bands.computed.load(), 1);
    bands.expectEveryBandWrittenOnce("one after another");
}

TEST(UVSharedWrites, RowsHandedOverToAFailedAttemptAreWrittenByTheNextBand)
{
    // Sequential: the first band throws and its rows are not written; the second computes.
    {
        UVSharedWrites<Frame, BandRows> shared;
        Bands bands(2);
        EXPECT_THROW(bands.run(shared, 0, 0, true), std::bad_alloc);
        bands.run(shared, 1);
        EXPECT_EQ(bands.written(0), 0);
        EXPECT_EQ(bands.written(1), 1);
        EXPECT_EQ(bands.computed.load(), 2);
    }
    // Concurrent: bands 1 to 4 hand their rows to band 0, whose computation fails; band 5,
    // coming after, computes and writes its rows and theirs.
    {
        UVSharedWrites<Frame, BandRows> shared;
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
            EXPECT_EQ(bands.written(b), 0) << "band " << b << " waits for a frame";
        first.join();
        bands.run(shared, 5);
        EXPECT_EQ(bands.computed.load(), 2);
        EXPECT_EQ(bands.written(0), 0);
        for (int b = 1; b <= 5; ++b)
            EXPECT_EQ(bands.written(b), 1) << "band " << b;
    }
}

TEST(UVSharedWrites, BandsArrivingAtAReadyFrameShareOutEachOthersRows)
{
    // The frame is computed ahead (by the bands together, say) and published; band 0's rows are
    // slow to write. Band 1, arriving while band 0 writes its first piece, writes its own rows and
    // then the rest of band 0's.
    UVSharedWrites<Frame, BandRows> shared;
    fill(shared.building(), 9);
    shared.publish();
    std::vector<std::atomic<int>> writer(2 * kRowsPerBand);  // 1 + the band whose thread wrote the row
    std::atomic<bool> firstPieceTaken{false};
    const auto run = [&](int b) {
        shared.band(
            BandRows{b, b * kRowsPerBand, (b + 1) * kRowsPerBand}, [] {}, [](Frame&) { FAIL() << "computed again"; },
            [&](const Frame&, const BandRows* rows, size_t count) {
                for (size_t i = 0; i < count; ++i) {
                    if (b == 0 && rows[i].band == 0) {
                        firstPieceTaken = true;
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                    for (int y = rows[i].y1; y < rows[i].y2; ++y)
                        writer[static_cast<size_t>(y)] += 1 + b;
                }
            });
    };
    std::thread slow([&] { run(0); });
    while (!firstPieceTaken)
        std::this_thread::yield();
    run(1);
    slow.join();
    int band0ByBand1 = 0;
    for (int y = 0; y < 2 * kRowsPerBand; ++y) {
        const int w = writer[static_cast<size_t>(y)].load();
        ASSERT_TRUE(w == 1 || w == 2) << "row " << y << " written more than once or never";
        if (y >= kRowsPerBand)
            EXPECT_EQ(w, 2) << "row " << y;
        else
            band0ByBand1 += w == 2;
    }
    EXPECT_GT(band0ByBand1, 0) << "band 1 left band 0's remaining rows to it";
}
