/*
 * Checks what a default CCarParams holds, how its setup fields are laid out as bytes, and how
 * copies behave. The serialization tests start from NamedSetup, turn it into bytes with Written,
 * and then compare those bytes with a hand-built buffer or feed them to ReadSetup through a
 * CSaveReader. The record stores two names and five alignment values, while gearing, mass and the
 * torque curve stay outside it.
 */
#include "game/data/CarParams.h"

#include "Fixtures.h"
#include "game/data/SaveStream.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using fixtures::PutFloat;
using fixtures::PutInt32;
using fixtures::PutText;

// Each alignment value here differs from its default (camber 3.5 against 2.0, caster 7.0 against
// 5.0), so a field that ReadSetup skipped would show up as a mismatch.
CCarParams NamedSetup()
{
    CCarParams setup;
    std::strcpy(setup.m_setupName, "Wet");
    std::strcpy(setup.m_carName, "Fute GT");
    setup.m_frontCamber = 3.5f;
    setup.m_rearCamber = 1.25f;
    setup.m_caster = 7.0f;
    setup.m_frontToe = -0.5f;
    setup.m_rearToe = 0.25f;
    return setup;
}

std::vector<uint8_t> Written(const CCarParams& setup)
{
    CSaveWriter out;
    // EXPECT_TRUE is needed here because the ASSERT macros return without a value and so don't
    // compile in a function that returns a vector.
    EXPECT_TRUE(setup.WriteSetup(out));
    return out.GetBytes();
}

TEST(CarParams, DefaultRecordHoldsTheStockGearboxAndAlignment)
{
    CCarParams params;
    EXPECT_EQ(params.m_numGears, 5);
    const float forward[5] = {2.95f, 1.94f, 1.34f, 1.0f, 0.73f};
    // Forward ratios start at index 2, so m_numGears of 5 covers indices 2 to 6 and leaves out the
    // negative ratio at index 0.
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ(params.m_gearRatios[2 + i], forward[i]) << i;
    EXPECT_FLOAT_EQ(params.m_gearRatios[0], -2.95f);
    EXPECT_FLOAT_EQ(params.m_finalDrive, 3.08f);
    EXPECT_EQ(params.m_redline, 6500);
    EXPECT_FLOAT_EQ(params.m_frontCamber, 2.0f);
    EXPECT_FLOAT_EQ(params.m_rearCamber, 0.5f);
    EXPECT_FLOAT_EQ(params.m_caster, 5.0f);
    EXPECT_FLOAT_EQ(params.m_frontToe, 0.0f);
    EXPECT_FLOAT_EQ(params.m_rearToe, 0.0f);
    EXPECT_STREQ(params.m_setupName, "");
    EXPECT_EQ(params.m_torqueCurve.GetPointCount(), 0);
}

TEST(CarParams, SetupRecordMatchesTheFieldByFieldFixture)
{
    CCarParams setup = NamedSetup();
    // "Fute GT" ends with its terminator at index 7, so the fill starts at 8. The writer has to
    // stop at the terminator and pad with zeros, otherwise the q bytes would appear in the record.
    std::memset(setup.m_carName + 8, 'q', sizeof(setup.m_carName) - 9);  // stale bytes after the name
    setup.m_finalDrive = 4.5f;                                          // not part of the record

    // 152 bytes are a 4-byte version, two 64-byte names at 4 and 68, and five 4-byte floats from
    // 132.
    std::vector<uint8_t> expected(152, 0);
    PutInt32(expected, 0, 2);
    PutText(expected, 4, "Wet");
    PutText(expected, 68, "Fute GT");
    PutFloat(expected, 132, 3.5f);
    PutFloat(expected, 136, 1.25f);
    PutFloat(expected, 140, 7.0f);
    PutFloat(expected, 144, -0.5f);
    PutFloat(expected, 148, 0.25f);
    EXPECT_EQ(Written(setup), expected);
}

TEST(CarParams, SetupReadBackKeepsOnlyWhatTheRecordStores)
{
    CCarParams setup = NamedSetup();
    setup.m_gearRatios[2] = 3.3f;
    setup.m_finalDrive = 4.1f;
    setup.m_mass = 900;
    setup.m_torqueCurve.AddPoint(0.1f, 0.2f);
    std::vector<uint8_t> bytes = Written(setup);

    CCarParams read;
    CSaveReader in(bytes);
    ASSERT_TRUE(read.ReadSetup(in));
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(std::memcmp(read.m_setupName, setup.m_setupName, 64), 0);
    EXPECT_EQ(std::memcmp(read.m_carName, setup.m_carName, 64), 0);
    EXPECT_FLOAT_EQ(read.m_frontCamber, 3.5f);
    EXPECT_FLOAT_EQ(read.m_rearCamber, 1.25f);
    EXPECT_FLOAT_EQ(read.m_caster, 7.0f);
    EXPECT_FLOAT_EQ(read.m_frontToe, -0.5f);
    EXPECT_FLOAT_EQ(read.m_rearToe, 0.25f);
    // A fresh object supplies the expected values for the fields outside the record, which were
    // changed in setup before writing.
    CCarParams defaults;
    EXPECT_FLOAT_EQ(read.m_gearRatios[2], defaults.m_gearRatios[2]);
    EXPECT_FLOAT_EQ(read.m_finalDrive, defaults.m_finalDrive);
    EXPECT_EQ(read.m_mass, defaults.m_mass);
    EXPECT_EQ(read.m_torqueCurve.GetPointCount(), 0);
}

TEST(CarParams, SetupsOfOtherVersionsOrCutShortAreRefusedAndChangeNothing)
{
    std::vector<uint8_t> good = Written(NamedSetup());
    struct Case {
        int32_t version;
        size_t  length;
        size_t  consumed;
    };
    // Versions on both sides of 2 are refused once the four version bytes are read. The last two
    // cases keep version 2 but cut the record inside the second name and inside the version
    // itself.
    const Case cases[] = {
        {1, 152, 4}, {3, 152, 4}, {0, 152, 4}, {2, 100, 100}, {2, 2, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<long>(c.length));
        // The 2-byte case has no room for a version to patch.
        if (bytes.size() >= 4)
            PutInt32(bytes, 0, c.version);
        CCarParams read;
        // A marker name and the default camber of 2.0 reveal a partial read, since the good record
        // holds "Wet" and 3.5.
        std::strcpy(read.m_setupName, "Before");
        CSaveReader in(bytes);
        EXPECT_FALSE(read.ReadSetup(in)) << c.version << "/" << c.length;
        if (c.consumed == 4) {
            EXPECT_EQ(in.GetPosition(), 4u) << c.version;
        }
        EXPECT_STREQ(read.m_setupName, "Before");
        EXPECT_FLOAT_EQ(read.m_frontCamber, 2.0f);
    }
}

TEST(CarParams, CopiesOwnTheirTorqueCurve)
{
    CCarParams first;
    first.m_torqueCurve.AddPoint(0.2f, 0.3f);
    first.m_torqueCurve.AddPoint(0.6f, 0.35f);
    std::strcpy(first.m_setupName, "First");
    CCarParams copy(first);
    // If the curve were shared, the second point's y in first would become 0.7 and its point count
    // 3.
    copy.m_torqueCurve.ScaleY(2.0f);
    copy.m_torqueCurve.AddPoint(0.9f, 0.1f);
    EXPECT_EQ(first.m_torqueCurve.GetPointCount(), 2);
    EXPECT_FLOAT_EQ(first.m_torqueCurve.GetPoint(1).y, 0.35f);
    EXPECT_STREQ(copy.m_setupName, "First");

    CCarParams assigned;
    assigned = first;
    // This time the source changes after assignment; a shared curve would give x = 0.3 instead of
    // 0.6.
    first.m_torqueCurve.ScaleX(0.5f);
    EXPECT_FLOAT_EQ(assigned.m_torqueCurve.GetPoint(1).x, 0.6f);
}

}  // namespace
