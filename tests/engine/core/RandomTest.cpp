/*
 * Checks the random generator for its fixed sequence from seed 1, for repetition under an equal
 * seed and for an even spread over its range. Each test seeds first, so none depends on what an
 * earlier one drew.
 */
#include "engine/core/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using VelkaroEngine::Rand;
using VelkaroEngine::SRand;

namespace {

TEST(Random, SeedOneGivesTheClassicSequence)
{
    SRand(1);
    std::vector<int32_t> draws;
    for (int i = 0; i < 5; ++i)
        draws.push_back(Rand());
    EXPECT_EQ(draws, (std::vector<int32_t>{41, 18467, 6334, 26500, 19169}));
}

TEST(Random, ReseedingRepeatsAndOtherSeedsDiffer)
{
    SRand(12345);
    std::vector<int32_t> first;
    for (int i = 0; i < 100; ++i)
        first.push_back(Rand());
    SRand(12345);
    std::vector<int32_t> again;
    for (int i = 0; i < 100; ++i)
        again.push_back(Rand());
    EXPECT_EQ(first, again);
    SRand(12346);
    std::vector<int32_t> other;
    for (int i = 0; i < 100; ++i)
        other.push_back(Rand());
    EXPECT_NE(first, other);
}

TEST(Random, DrawsCoverFifteenBits)
{
    SRand(7);
    int32_t low = VelkaroEngine::kRandMax;
    int32_t high = 0;
    int buckets[8] = {};
    const int draws = 80000;
    for (int i = 0; i < draws; ++i) {
        int32_t r = Rand();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, VelkaroEngine::kRandMax);
        low = std::min(low, r);
        high = std::max(high, r);
        // A 15-bit draw shifted right by 12 gives a bucket of 4096 values: 32767 >> 12 is 7, the
        // last index. The range assertions above keep the index inside the array.
        ++buckets[r >> 12];
    }
    EXPECT_LT(low, 16);
    EXPECT_GT(high, VelkaroEngine::kRandMax - 16);
    // 80000 draws over 8 buckets make 10000 each, with 1000 allowed either way.
    for (int count : buckets)
        EXPECT_NEAR(count, draws / 8, draws / 80);
}

}  // namespace
