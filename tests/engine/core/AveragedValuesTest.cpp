/*
 * Checks a running mean over a fixed window of floats. A reset fills the whole window with one
 * value, so early pushes are averaged with that fill until they have displaced it all.
 */
#include "engine/core/AveragedValues.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(AveragedValues, PushDropsTheOldestAndAveragesOverN)
{
    struct Case {
        int32_t            count;
        float              reset;
        std::vector<float> pushes;
        std::vector<float> means;  // after each push
    };
    // With N 3 and reset 0, the first push gives (0 + 0 + 3) / 3 = 1; the fourth drops the 3 and
    // gives (6 + 9 + 12) / 3 = 9.
    const Case cases[] = {
        {3, 0.0f, {3, 6, 9, 12}, {1, 3, 6, 9}},
        {1, 5.0f, {2, -4}, {2, -4}},
        {4, 2.0f, {6}, {3}},
        {8, 1.0f, {1, 1, 1}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        CAveragedValues values(c.count);
        values.Reset(c.reset);
        EXPECT_EQ(values.GetMean(), c.reset);
        for (size_t i = 0; i < c.pushes.size(); ++i) {
            values.Push(c.pushes[i]);
            EXPECT_FLOAT_EQ(values.GetMean(), c.means[i]) << "N " << c.count << ", push " << i;
        }
        EXPECT_EQ(values.GetSample(values.GetCount() - 1), c.pushes.back()) << "the newest is last";
    }
}

TEST(AveragedValues, ResetSetsEverySample)
{
    CAveragedValues values(60);
    for (int i = 0; i < 60; ++i)
        values.Push(static_cast<float>(i));
    values.Reset(-1.5f);
    EXPECT_EQ(values.GetMean(), -1.5f);
    for (int32_t i = 0; i < values.GetCount(); ++i)
        EXPECT_EQ(values.GetSample(i), -1.5f);
    values.Push(58.5f);
    EXPECT_FLOAT_EQ(values.GetMean(), (59 * -1.5f + 58.5f) / 60.0f);
}

TEST(AveragedValues, CountIsAtLeastOne)
{
    // A count of 0 is raised to 1, so each push replaces the whole window.
    CAveragedValues values(0);
    EXPECT_EQ(values.GetCount(), 1);
    values.Push(4.0f);
    EXPECT_EQ(values.GetMean(), 4.0f);
    // Changing the count refills every sample, so the next push gives (7 * 2 + 10) / 8 = 3.
    values.SetCount(8, 2.0f);
    EXPECT_EQ(values.GetCount(), 8);
    EXPECT_EQ(values.GetMean(), 2.0f);
    values.Push(10.0f);
    EXPECT_FLOAT_EQ(values.GetMean(), 3.0f);
}

}  // namespace
