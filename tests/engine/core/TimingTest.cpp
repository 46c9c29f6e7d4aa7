/*
 * Checks the game clock and the reset of the profile tree. The clock is started once, and from
 * then on its reading moves only when it is updated; marking stores that reading, and elapsed time
 * is the current reading minus the mark. The tests compare it with real time and check that its
 * float seconds stay fine enough for a race step. The last test builds a small tree by hand and
 * resets it from the root.
 */
#include "engine/core/Timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

TEST(Timing, MarkAfterStartReadsZeroUntilTheNextUpdate)
{
    CTiming clock;
    clock.Start();
    clock.Mark();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Real time has passed, but the reading is a stored value, so the difference is exactly zero
    // and not merely small.
    EXPECT_EQ(clock.GetCurrent() - clock.GetMark(), 0.0f);
    clock.Update();
    EXPECT_GT(clock.GetCurrent() - clock.GetMark(), 0.0f);
}

TEST(Timing, UpdatesHalfASecondApartDifferByHalfASecond)
{
    // Held against the wall clock around the two updates, not against how long the sleep took:
    // on a busy machine a sleep overruns.
    CTiming clock;
    clock.Start();
    const auto before = std::chrono::steady_clock::now();
    clock.Update();
    float first = clock.GetCurrent();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    clock.Update();
    // Measured from before the first update to after the second, so it encloses the clock's own
    // interval and bounds it from above.
    const float most = std::chrono::duration<float>(std::chrono::steady_clock::now() - before).count();
    EXPECT_GE(clock.GetCurrent() - first, 0.5f - 0.001f);
    EXPECT_LE(clock.GetCurrent() - first, most + 0.001f);
    EXPECT_TRUE(clock.m_hasCounter);
}

TEST(Timing, CountsFromTheProcessStartSoAStepStaysResolvable)
{
    CTiming clock;
    clock.Start();
    // A race step is 1/49 s; float seconds near zero resolve it many times over.
    EXPECT_LT(clock.GetCurrent(), 3600.0f);
    // The gap between neighbouring floats must stay below a thousandth of a step, about 0.0000204
    // s. From 128 to 256 s the gap is 2^-16, about 0.0000153; from 256 s on it doubles and would
    // be too coarse.
    EXPECT_LT(std::nextafter(clock.GetCurrent() + 1.0f, 1e9f) - (clock.GetCurrent() + 1.0f), 1.0f / 49000.0f);
}

TEST(Timing, ConstructedZero)
{
    CTiming clock;
    EXPECT_FALSE(clock.m_hasCounter);
    EXPECT_EQ(clock.m_mark, 0.0f);
    EXPECT_EQ(clock.m_current, 0.0f);
    EXPECT_EQ(clock.m_secondsPerCount, 0.0);
    EXPECT_EQ(clock.m_startCount, 0);
}

TEST(ProfileNode, ResetClearsTheWholeTree)
{
    ProfileNode root("Root");
    root.m_child = std::make_unique<ProfileNode>("a", &root);
    // A node owns its first child, and further children hang on that child as a chain of siblings.
    // Values are set on both, so the reset has to follow both links.
    root.m_child->m_sibling = std::make_unique<ProfileNode>("b", &root);
    root.m_child->m_sibling->m_calls = 4;
    root.m_child->m_time = 1.5f;
    root.Reset();
    EXPECT_EQ(root.m_child->m_sibling->m_calls, 0);
    EXPECT_EQ(root.m_child->m_time, 0.0f);
    EXPECT_STREQ(ProfileRoot().m_name, "Root");
}

}  // namespace
