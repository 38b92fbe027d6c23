// The frame-once state: its transitions, that a claim and a result count only for the render that made
// them, and that every wait ends once the claimant announces.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VulkanFrameOnce.h"

namespace {

// Frees the device slot whatever a previous case left in it: claim it with a throw-away frame (or find
// it held), announce, reset.
void clearSlot()
{
    for (int i = 0; i < 2; ++i) {
        VulkanFrameToken t;
        if (!IsVulkanFrameAlreadyRendered(t))
            SignalVulkanFrameComplete(t, false);
        ResetVulkanRenderOnce();
    }
}

// One step of a case, on one of three frames (renders) a, b, c.
enum class Op { Claim, SignalOk, SignalFail, Wait, Reset, Renew };
struct Step {
    Op op;
    int frame;     // 0, 1, 2 for a, b, c (unused for Reset)
    int expected;  // Claim: 1 for "already rendered", 0 for the claimant; Wait: 1 or -1; else unused
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
};

std::ostream& operator<<(std::ostream& os, const SequenceCase& c) { return os << c.name; }

class FrameOnceSequence : public ::testing::TestWithParam<SequenceCase> {};

// Every wait in these sequences is made when the frame is not pending, so none blocks.
TEST_P(FrameOnceSequence, Steps)
{
    clearSlot();
    const SequenceCase& c = GetParam();
    std::unique_ptr<VulkanFrameToken> frames[3];
    for (auto& f : frames)
        f = std::make_unique<VulkanFrameToken>();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        VulkanFrameToken& f = *frames[s.frame];
        switch (s.op) {
        case Op::Claim: EXPECT_EQ(IsVulkanFrameAlreadyRendered(f) ? 1 : 0, s.expected) << "step " << i; break;
        case Op::SignalOk: SignalVulkanFrameComplete(f, true); break;
        case Op::SignalFail: SignalVulkanFrameComplete(f, false); break;
        case Op::Wait: EXPECT_EQ(WaitForVulkanFrameResult(f), s.expected) << "step " << i; break;
        case Op::Reset: ResetVulkanRenderOnce(); break;
        case Op::Renew: f.renew(); break;
        }
    }
    // Whatever a case leaves pending is announced, so the next case starts free.
    for (auto& f : frames)
        SignalVulkanFrameComplete(*f, false);
    clearSlot();
}

constexpr int A = 0, B = 1, C = 2;

INSTANTIATE_TEST_SUITE_P(
    Table, FrameOnceSequence,
    ::testing::Values(
        SequenceCase{"first claim after a reset wins, every later one of that frame loses",
                     {{Op::Claim, A, 0}, {Op::Claim, A, 1}, {Op::Claim, A, 1}, {Op::SignalOk, A, 0},
                      {Op::Claim, A, 1}, {Op::Wait, A, 1}}},
        SequenceCase{"a frame that never took part waits for nothing",
                     {{Op::Wait, A, -1}, {Op::Claim, B, 0}, {Op::Wait, A, -1}, {Op::SignalOk, B, 0}}},
        SequenceCase{"another frame holding the slot refuses this one",
                     {{Op::Claim, A, 0}, {Op::Claim, B, 1}, {Op::Wait, B, -1}, {Op::SignalOk, A, 0},
                      {Op::Wait, A, 1}, {Op::Wait, B, -1}}},
        SequenceCase{"an announcement of a frame that is not the claimant changes nothing",
                     {{Op::Claim, A, 0}, {Op::SignalOk, B, 0}, {Op::Wait, B, -1}, {Op::Claim, C, 1},
                      {Op::SignalFail, A, 0}, {Op::Wait, A, -1}}},
        SequenceCase{"a refused frame's own announcement is ignored too",
                     {{Op::Claim, A, 0}, {Op::Claim, B, 1}, {Op::SignalOk, B, 0}, {Op::SignalFail, A, 0},
                      {Op::Wait, B, -1}, {Op::Wait, A, -1}}},
        SequenceCase{"a reset while pending keeps the claim; after the announcement it frees the slot",
                     {{Op::Claim, A, 0}, {Op::Reset, 0, 0}, {Op::Claim, B, 1}, {Op::SignalOk, A, 0},
                      {Op::Reset, 0, 0}, {Op::Claim, C, 0}, {Op::SignalFail, C, 0}, {Op::Wait, C, -1}}},
        SequenceCase{"the slot stays held after the announcement until a reset",
                     {{Op::Claim, A, 0}, {Op::SignalFail, A, 0}, {Op::Claim, B, 1}, {Op::Wait, B, -1}}},
        // A render whose first band was refused keeps rendering on the CPU, even when a band of it
        // comes after another render's reset has freed the slot: it must not become a second claimant
        // while its other bands write rows.
        SequenceCase{"a late band of a refused frame does not claim after another render's reset",
                     {{Op::Claim, A, 0}, {Op::Claim, B, 1}, {Op::Wait, B, -1}, {Op::SignalOk, A, 0},
                      {Op::Reset, 0, 0}, {Op::Claim, B, 1}, {Op::Wait, B, -1}, {Op::Claim, C, 0},
                      {Op::SignalOk, C, 0}}},
        // A render that reuses a finished render's destination is a new frame: it finds no success
        // announced for it, and claims the slot itself.
        SequenceCase{"a new render never sees a finished render's success",
                     {{Op::Claim, A, 0}, {Op::SignalOk, A, 0}, {Op::Reset, 0, 0}, {Op::Wait, B, -1},
                      {Op::Claim, B, 0}, {Op::SignalFail, B, 0}, {Op::Wait, B, -1}, {Op::Wait, A, 1}}},
        SequenceCase{"a late band of a claimed frame gets its own result after another render's reset",
                     {{Op::Claim, A, 0}, {Op::SignalOk, A, 0}, {Op::Reset, 0, 0}, {Op::Claim, B, 0},
                      {Op::Claim, A, 1}, {Op::Wait, A, 1}, {Op::SignalFail, B, 0}, {Op::Wait, A, 1}}},
        SequenceCase{"a renewed token is a new frame",
                     {{Op::Claim, A, 0}, {Op::SignalOk, A, 0}, {Op::Reset, 0, 0}, {Op::Renew, A, 0},
                      {Op::Wait, A, -1}, {Op::Claim, A, 0}, {Op::SignalFail, A, 0}, {Op::Wait, A, -1}}}));

TEST(FrameOnce, KeysAreUniqueAndNeverZero)
{
    VulkanFrameToken a, b;
    EXPECT_NE(a.key(), 0u);
    EXPECT_NE(a.key(), b.key());
    const auto before = a.key();
    a.renew();
    EXPECT_NE(a.key(), before);
    EXPECT_NE(a.key(), b.key());
}

// Three bands wait for the claimant, which fails: all three wake and get -1; a reset meanwhile
// releases none of them.
TEST(FrameOnce, ThreeWaitersWokenByOneFailure)
{
    clearSlot();
    VulkanFrameToken frame;
    ASSERT_FALSE(IsVulkanFrameAlreadyRendered(frame));
    std::atomic<int> started{0};
    std::atomic<int> returned{0};
    int results[3] = {0, 0, 0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&, i] {
            ++started;
            EXPECT_TRUE(IsVulkanFrameAlreadyRendered(frame));
            results[i] = WaitForVulkanFrameResult(frame);
            ++returned;
        });
    while (started.load() < 3)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), 0) << "a waiter returned before the announcement";
    ResetVulkanRenderOnce();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(returned.load(), 0) << "a reset released a waiter";
    SignalVulkanFrameComplete(frame, false);
    for (std::thread& t : waiters)
        t.join();
    for (int r : results)
        EXPECT_EQ(r, -1);
    clearSlot();
}

// Many rounds of two renders' bands racing for the slot while a third render action keeps resetting:
// per render at most one claimant, and every band of a render agrees: all get its claimant's result,
// or, when the other render took the slot, all were refused.
TEST(FrameOnce, BandsOfOneRenderAlwaysAgree)
{
    clearSlot();
    constexpr int kRounds = 60;
    constexpr int kBands = 5;
    std::mt19937 rng(12345);
    for (int round = 0; round < kRounds; ++round) {
        VulkanFrameToken frames[2];
        bool ok[2] = {(rng() & 1u) != 0, (rng() & 1u) != 0};
        const int delayUs = static_cast<int>(rng() % 200);
        std::atomic<int> claimants[2] = {{0}, {0}};
        std::atomic<int> results[2][kBands];
        std::atomic<bool> stop{false};
        std::thread resetter([&] {
            while (!stop.load()) {
                ResetVulkanRenderOnce();
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> bands;
        for (int r = 0; r < 2; ++r)
            for (int b = 0; b < kBands; ++b)
                bands.emplace_back([&, r, b] {
                    if (!IsVulkanFrameAlreadyRendered(frames[r])) {
                        ++claimants[r];
                        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                        SignalVulkanFrameComplete(frames[r], ok[r]);
                        results[r][b] = ok[r] ? 1 : -1;
                        return;
                    }
                    results[r][b] = WaitForVulkanFrameResult(frames[r]);
                });
        for (std::thread& t : bands)
            t.join();
        stop = true;
        resetter.join();
        for (int r = 0; r < 2; ++r) {
            ASSERT_LE(claimants[r].load(), 1) << "round " << round << " render " << r;
            const int expected = claimants[r].load() == 1 && ok[r] ? 1 : -1;
            for (int b = 0; b < kBands; ++b)
                ASSERT_EQ(results[r][b].load(), expected) << "round " << round << " render " << r << " band " << b;
        }
        ASSERT_GE(claimants[0].load() + claimants[1].load(), 1) << "round " << round;
        ResetVulkanRenderOnce();
    }
    clearSlot();
}

}  // namespace
