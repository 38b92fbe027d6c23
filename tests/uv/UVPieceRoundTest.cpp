// The rounds in which the host's threads share a UV frame's set-up: every piece done once, each
// stage finished before the next begins, a host that runs its calls one after another served by
// the first, and a failed piece stopping the round without leaving a thread waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "uv/UVPieceRound.h"

namespace {

// Runs fn(call) for calls 0 .. n - 1: on one thread in order, or one thread per call at once.
template <typename Fn>
void runCalls(int n, bool concurrent, Fn&& fn)
{
    // Sequential mode runs every call on the caller's thread, so each call returns before the next
    // starts, as a host running its calls one after another would.
    if (!concurrent) {
        for (int i = 0; i < n; ++i)
            fn(i);
        return;
    }
    // Concurrent mode gives each call its own thread; fn is captured by reference, which holds
    // because every thread is joined before runCalls returns.
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&fn, i] { fn(i); });
    for (std::thread& t : threads)
        t.join();
}

}  // namespace

TEST(UVPieceRound, EveryPieceOnceAndEachStageDoneBeforeTheNext)
{
    struct Case {
        int calls;
        bool concurrent;
        std::size_t first, second;  // pieces of the two stages
    } cases[] = {{1, false, 5, 3}, {8, false, 40, 7}, {3, true, 40, 7}, {8, true, 40, 1}, {8, true, 0, 12},
                 {8, true, 2, 0}};
    // Cases with zero pieces in one stage check that an empty stage neither blocks the round nor
    // skips the other stage.
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.calls) + " calls, concurrent " + std::to_string(c.concurrent) +
                                 ", pieces " + std::to_string(c.first) + " and " + std::to_string(c.second);
        UVPieceRound round;
        UVPieceStage first, second;
        round.reset();
        first.reset(c.first);
        second.reset(c.second);
        // One counter per piece, sized by the stage's piece count; each must end at exactly 1, so
        // a piece that was skipped or run twice shows up.
        std::vector<std::atomic<int>> firstDone(c.first), secondDone(c.second);
        std::atomic<std::size_t> firstFinished{0};
        std::atomic<int> early{0}, results{0};
        runCalls(c.calls, c.concurrent, [&](int) {
            // The && lets a call enter the second stage only if sharing the first returned true;
            // results counts the calls where both returned true.
            const bool ok = round.share(first, [&](std::size_t k) {
                ++firstDone[k];
                ++firstFinished;
            }) && round.share(second, [&](std::size_t k) {
                // A second-stage piece that sees fewer finished first-stage pieces than c.first
                // started too early; with 40 first pieces, seeing 39 counts as early.
                if (firstFinished.load() != c.first)
                    ++early;
                ++secondDone[k];
            });
            results += ok ? 1 : 0;
        });
        // Every call must report true, including calls that found all pieces already taken by
        // others.
        EXPECT_EQ(results.load(), c.calls) << what;
        EXPECT_EQ(early.load(), 0) << what;
        for (std::size_t k = 0; k < c.first; ++k)
            EXPECT_EQ(firstDone[k].load(), 1) << what << ", first stage piece " << k;
        for (std::size_t k = 0; k < c.second; ++k)
            EXPECT_EQ(secondDone[k].load(), 1) << what << ", second stage piece " << k;
    }
}

TEST(UVPieceRound, CallsOneAfterAnotherLeaveEverythingToTheFirst)
{
    UVPieceRound round;
    UVPieceStage stage;
    round.reset();
    stage.reset(9);
    // A value of -1 marks a piece no call ran; otherwise each entry holds the index of the call
    // that ran it.
    std::vector<int> doneBy(9, -1);
    // Because the calls run one after another, call 0 must run all 9 pieces, and calls 1 to 3 find
    // none left yet still return true.
    for (int call = 0; call < 4; ++call)
        EXPECT_TRUE(round.share(stage, [&](std::size_t k) { doneBy[k] = call; })) << "call " << call;
    for (std::size_t k = 0; k < doneBy.size(); ++k)
        EXPECT_EQ(doneBy[k], 0) << "piece " << k;
}

TEST(UVPieceRound, AThreadThatTakesNoPiecesWaitsForTheOthers)
{
    UVPieceRound round;
    UVPieceStage stage;
    round.reset();
    stage.reset(16);
    std::atomic<int> done{0};
    std::atomic<int> seenByIdle{-1};
    runCalls(2, true, [&](int call) {
        // Only call 0 offers to take pieces; passing false makes call 1 share the stage without
        // running any.
        const bool takes = call == 0;
        round.share(
            stage,
            [&](std::size_t) {
                // The sleep slows each piece, so an idle thread that returned without waiting
                // would read done well below 16.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++done;
            },
            takes);
        // The idle thread reads done only after share returns, so reading 16 shows it waited for
        // every piece.
        if (!takes)
            seenByIdle = done.load();
    });
    EXPECT_EQ(seenByIdle.load(), 16);
}

TEST(UVPieceRound, AFailedPieceStopsTheRoundAndReachesOneCaller)
{
    struct Case {
        int calls;
        bool concurrent;
        std::size_t failing;  // the piece that throws
    } cases[] = {{1, false, 0}, {4, false, 6}, {8, true, 0}, {8, true, 19}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.calls) + " calls, concurrent " + std::to_string(c.concurrent) +
                                 ", failing piece " + std::to_string(c.failing);
        UVPieceRound round;
        UVPieceStage first, second;
        round.reset();
        first.reset(20);
        second.reset(5);
        std::atomic<int> thrown{0}, stopped{0}, secondPieces{0};
        runCalls(c.calls, c.concurrent, [&](int) {
            // Exactly one caller gets the exception; every other caller gets false from share and
            // is counted as stopped.
            try {
                const bool ok = round.share(first,
                                            [&](std::size_t k) {
                                                if (k == c.failing)
                                                    throw std::runtime_error("piece failed");
                                            }) &&
                                round.share(second, [&](std::size_t) { ++secondPieces; });
                if (!ok)
                    ++stopped;
            } catch (const std::runtime_error&) {
                ++thrown;
            }
        });
        // Together with stopped equal to calls - 1, this shows every call returned and none was
        // left waiting on the failed piece.
        EXPECT_EQ(thrown.load(), 1) << what;
        EXPECT_EQ(stopped.load(), c.calls - 1) << what;
        // No second-stage piece runs: callers given false skip it through the &&, and the thrower
        // leaves through the exception.
        EXPECT_EQ(secondPieces.load(), 0) << what;
        EXPECT_TRUE(round.failed()) << what;
    }
}
