// The frame-once state: its transitions, and that every wait ends once the claimant announces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include "VulkanFrameOnce.h"

namespace {

int g_d = 0;  // two distinct destination addresses
int g_e = 0;
const void* const D = &g_d;
const void* const E = &g_e;

// Brings the state to one of its three states: unclaimed, pending for D, announced for D.
enum class State { Unclaimed, PendingD, AnnouncedOk, AnnouncedFail };

void clearState()
{
    // A claim left pending by a failed case would survive the reset: announce it first.
    SignalVulkanFrameComplete(D, false);
    SignalVulkanFrameComplete(E, false);
    ResetVulkanRenderOnce();
}

void enter(State s)
{
    clearState();
    if (s == State::Unclaimed)
        return;
    ASSERT_FALSE(IsVulkanFrameAlreadyRendered(D));
    if (s == State::AnnouncedOk)
        SignalVulkanFrameComplete(D, true);
    if (s == State::AnnouncedFail)
        SignalVulkanFrameComplete(D, false);
}

const char* name(State s)
{
    switch (s) {
    case State::Unclaimed: return "unclaimed";
    case State::PendingD: return "pending for D";
    case State::AnnouncedOk: return "announced ok for D";
    case State::AnnouncedFail: return "announced failure for D";
    }
    return "?";
}

// Probes that tell the state apart without blocking: a wait for E returns at once in every state;
// a wait for D only when not pending. The claim test is destructive, so it runs last.
struct Observed {
    int waitE;
    int waitD;  // 0 when not probed (pending)
    bool claimE;
};

Observed observe(bool pending)
{
    Observed o{};
    o.waitE = WaitForVulkanFrameResult(E);
    o.waitD = pending ? 0 : WaitForVulkanFrameResult(D);
    o.claimE = IsVulkanFrameAlreadyRendered(E);
    return o;
}

enum class Event { ClaimE, SignalDOk, SignalDFail, SignalEOk, Reset };

const char* name(Event e)
{
    switch (e) {
    case Event::ClaimE: return "claim E";
    case Event::SignalDOk: return "signal D ok";
    case Event::SignalDFail: return "signal D failure";
    case Event::SignalEOk: return "signal E ok";
    case Event::Reset: return "reset";
    }
    return "?";
}

struct TransitionCase {
    State from;
    Event event;
    int claimResult;  // -1: not a claim; else 0/1 for IsVulkanFrameAlreadyRendered's result
    State to;         // the state after the event (PendingE is not reachable here: checked apart)
    bool claimedByE;  // true when the event leaves a pending claim for E
};

std::ostream& operator<<(std::ostream& os, const TransitionCase& c)
{
    return os << name(c.event) << " in state " << name(c.from);
}

class FrameOnceTable : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(FrameOnceTable, Transition)
{
    const TransitionCase& c = GetParam();
    enter(c.from);
    switch (c.event) {
    case Event::ClaimE: EXPECT_EQ(IsVulkanFrameAlreadyRendered(E) ? 1 : 0, c.claimResult); break;
    case Event::SignalDOk: SignalVulkanFrameComplete(D, true); break;
    case Event::SignalDFail: SignalVulkanFrameComplete(D, false); break;
    case Event::SignalEOk: SignalVulkanFrameComplete(E, true); break;
    case Event::Reset: ResetVulkanRenderOnce(); break;
    }
    if (c.claimedByE) {
        EXPECT_EQ(WaitForVulkanFrameResult(D), -1);
        EXPECT_TRUE(IsVulkanFrameAlreadyRendered(D));
        SignalVulkanFrameComplete(E, true);
        EXPECT_EQ(WaitForVulkanFrameResult(E), 1);
        clearState();
        return;
    }
    const bool pending = c.to == State::PendingD;
    const Observed o = observe(pending);
    EXPECT_EQ(o.waitE, -1);
    switch (c.to) {
    case State::Unclaimed:
        EXPECT_EQ(o.waitD, -1);
        EXPECT_FALSE(o.claimE) << "unclaimed: the next claim succeeds";
        break;
    case State::PendingD:
        EXPECT_TRUE(o.claimE);
        SignalVulkanFrameComplete(D, true);
        EXPECT_EQ(WaitForVulkanFrameResult(D), 1);
        break;
    case State::AnnouncedOk:
        EXPECT_EQ(o.waitD, 1);
        EXPECT_TRUE(o.claimE);
        break;
    case State::AnnouncedFail:
        EXPECT_EQ(o.waitD, -1);
        EXPECT_TRUE(o.claimE);
        break;
    }
    clearState();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameOnceTable,
    ::testing::Values(
        TransitionCase{State::Unclaimed, Event::ClaimE, 0, State::Unclaimed, true},
        TransitionCase{State::PendingD, Event::ClaimE, 1, State::PendingD, false},
        TransitionCase{State::AnnouncedOk, Event::ClaimE, 1, State::AnnouncedOk, false},
        TransitionCase{State::Unclaimed, Event::SignalDOk, -1, State::Unclaimed, false},
        TransitionCase{State::PendingD, Event::SignalDOk, -1, State::AnnouncedOk, false},
        TransitionCase{State::PendingD, Event::SignalDFail, -1, State::AnnouncedFail, false},
        TransitionCase{State::AnnouncedOk, Event::SignalDFail, -1, State::AnnouncedFail, false},
        TransitionCase{State::PendingD, Event::SignalEOk, -1, State::PendingD, false},
        TransitionCase{State::AnnouncedFail, Event::SignalEOk, -1, State::AnnouncedFail, false},
        TransitionCase{State::Unclaimed, Event::Reset, -1, State::Unclaimed, false},
        TransitionCase{State::PendingD, Event::Reset, -1, State::PendingD, false},
        TransitionCase{State::AnnouncedOk, Event::Reset, -1, State::Unclaimed, false},
        TransitionCase{State::AnnouncedFail, Event::Reset, -1, State::Unclaimed, false}));

TEST(FrameOnce, FirstClaimAfterResetWinsEveryLaterOneLoses)
{
    clearState();
    EXPECT_FALSE(IsVulkanFrameAlreadyRendered(D));
    EXPECT_TRUE(IsVulkanFrameAlreadyRendered(D));
    EXPECT_TRUE(IsVulkanFrameAlreadyRendered(E));
    SignalVulkanFrameComplete(D, true);
    EXPECT_TRUE(IsVulkanFrameAlreadyRendered(E));
    ResetVulkanRenderOnce();
    EXPECT_FALSE(IsVulkanFrameAlreadyRendered(E));
    clearState();
}

// Three bands wait for the claimant, which fails: all three wake and get -1.
TEST(FrameOnce, ThreeWaitersWokenByOneFailure)
{
    clearState();
    ASSERT_FALSE(IsVulkanFrameAlreadyRendered(D));
    std::atomic<int> started{0};
    std::atomic<int> returned{0};
    int results[3] = {0, 0, 0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&, i] {
            ++started;
            EXPECT_TRUE(IsVulkanFrameAlreadyRendered(D));
            results[i] = WaitForVulkanFrameResult(D);
            ++returned;
        });
    while (started.load() < 3)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), 0) << "a waiter returned before the announcement";
    ResetVulkanRenderOnce();  // a reset meanwhile leaves the pending claim alone
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(returned.load(), 0) << "a reset released a waiter";
    SignalVulkanFrameComplete(D, false);
    for (std::thread& t : waiters)
        t.join();
    for (int r : results)
        EXPECT_EQ(r, -1);
    clearState();
}

// Many rounds of bands racing for the frame of one of two destinations while another render action
// keeps resetting until the claimant announces: exactly one claimant per round, and every wait ends
// with that claimant's result.
TEST(FrameOnce, EveryWaitEndsUnderContention)
{
    clearState();
    constexpr int kRounds = 60;
    constexpr int kBands = 6;
    std::mt19937 rng(12345);
    for (int round = 0; round < kRounds; ++round) {
        const bool ok = (rng() & 1u) != 0;
        const void* dst = (rng() & 1u) ? D : E;
        const int claimDelayUs = static_cast<int>(rng() % 200);
        std::atomic<int> claimants{0};
        std::atomic<int> wrongResults{0};
        std::atomic<bool> stopResets{false};
        std::thread resetter([&] {
            while (!stopResets.load()) {
                ResetVulkanRenderOnce();
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> bands;
        for (int b = 0; b < kBands; ++b)
            bands.emplace_back([&] {
                if (!IsVulkanFrameAlreadyRendered(dst)) {
                    ++claimants;
                    std::this_thread::sleep_for(std::chrono::microseconds(claimDelayUs));
                    stopResets = true;
                    resetter.join();  // resets while pending change nothing; none after the announcement
                    SignalVulkanFrameComplete(dst, ok);
                    return;
                }
                if (WaitForVulkanFrameResult(dst) != (ok ? 1 : -1))
                    ++wrongResults;
            });
        for (std::thread& t : bands)
            t.join();
        ASSERT_EQ(claimants.load(), 1) << "round " << round;
        ASSERT_EQ(wrongResults.load(), 0) << "round " << round;
        ResetVulkanRenderOnce();
    }
    clearState();
}

}  // namespace
