/*
 * Checks the texts and figures the game shows: placings, class letters, grouped numbers, sort
 * orders, and the peaks and vertices of the torque and power chart. Most tests walk a table of
 * inputs and expected results through one function. The chart tests build their torque curves with
 * Curve(), where x = 1 stands for 10000 rpm and y = 1 for 1000 ft-lb. The number test changes the
 * process environment and puts it back, so its steps must stay in order.
 */
#include "game/app/AppText.h"

#include "engine/core/Graph.h"
#include "game/app/DrivingGameApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

CGraph Curve(std::vector<std::pair<float, float>> points)
{
    CGraph g;
    for (auto [x, y] : points)
        g.AddPoint(x, y);
    return g;
}

TEST(AppText, PlacingsAndClassLetters)
{
    struct Placing { int index; const char* text; };
    // The index counts from zero, so index 0 is placing 1. Indices 10 to 12 cover 11th to 13th,
    // which take "th" although they end in 1, 2 and 3.
    for (const Placing& c : {Placing{0, "1st"}, Placing{1, "2nd"}, Placing{2, "3rd"}, Placing{3, "4th"}, Placing{9, "10th"},
                             Placing{10, "11th"}, Placing{11, "12th"}, Placing{12, "13th"}, Placing{20, "21st"},
                             Placing{21, "22nd"}, Placing{22, "23rd"}, Placing{110, "111st"}}) {
        char out[16];
        CDrivingGameApp::FormatPlacing(c.index, out, sizeof(out));
        EXPECT_STREQ(out, c.text) << c.index;
    }
    // Index 99 gives "100th", which needs six bytes with its terminator. Three bytes hold two
    // characters and the terminator.
    char tiny[3];
    CDrivingGameApp::FormatPlacing(99, tiny, sizeof(tiny));
    EXPECT_STREQ(tiny, "10") << "cut to the buffer, never past it";

    struct Letter { int carClass; char letter; };
    // Only 0 to 4 have letters of their own; values on either side fall back to Z.
    for (const Letter& c : {Letter{0, 'S'}, Letter{1, 'A'}, Letter{2, 'B'}, Letter{3, 'C'}, Letter{4, 'D'}, Letter{5, 'Z'},
                            Letter{-1, 'Z'}, Letter{1000, 'Z'}})
        EXPECT_EQ(CDrivingGameApp::GetClassLetter(c.carClass), c.letter) << c.carClass;
}

TEST(AppText, ThousandsGrouping)
{
    struct Case { int value; const char* separator; int group; const char* text; };
    // The separator is a string because it can be longer than one byte. Its literals are split
    // since a hex escape would otherwise swallow the digits after it. A group of 0 turns grouping
    // off. The last value is the smallest int, whose magnitude does not fit in an int, so plain
    // negation would overflow.
    for (const Case& c : {Case{1234567, ",", 3, "1,234,567"}, Case{-1234567, ",", 3, "-1,234,567"}, Case{999, ",", 3, "999"},
                          Case{1000, ",", 3, "1,000"}, Case{0, ",", 3, "0"}, Case{1234567, "\xc2\xa0", 3, "1\xc2\xa0" "234\xc2\xa0" "567"},
                          Case{1234567, ".", 0, "1234567"}, Case{-2147483647 - 1, ",", 3, "-2,147,483,648"}})
        EXPECT_EQ(GroupThousands(c.value, c.separator, c.group), c.text) << c.value;

    // A machine at the C locale reads as English.
    const char* saved = std::getenv("LC_ALL");
    // Copied because setenv may invalidate the pointer getenv returned. After this, saved is only
    // tested for null.
    std::string keep = saved ? saved : "";
    setenv("LC_ALL", "C", 1);
    char out[32];
    CDrivingGameApp::FormatNumber(1234567, out, sizeof(out));
    EXPECT_STREQ(out, "1,234,567");
    // A variable that was not set is removed again rather than set to an empty text. The check
    // above is an EXPECT, so this runs even when it fails.
    if (saved)
        setenv("LC_ALL", keep.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST(AppText, ComparatorsSortRecordsByTheirKeysAndGroupEqualPointers)
{
    struct Keys { uint32_t first, second; int id; };
    // 0xFFFFFFFF must sort last; a signed or subtracting comparison would put it first. Two
    // records share the keys 1 and 9, and since qsort is not stable only the keys are compared
    // below, not the ids.
    Keys records[] = {{2, 1, 0}, {1, 9, 1}, {2, 0, 2}, {1, 9, 3}, {0xFFFFFFFFu, 0, 4}};
    std::vector<Keys*> list;
    for (Keys& r : records)
        list.push_back(&r);
    // The array holds pointers, so the comparator receives the address of a pointer and must
    // dereference twice.
    std::qsort(list.data(), list.size(), sizeof(Keys*), CompareByTwoKeys);
    std::vector<std::pair<uint32_t, uint32_t>> order;
    for (Keys* r : list)
        order.push_back({r->first, r->second});
    EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 9}, {1, 9}, {2, 0}, {2, 1}, {0xFFFFFFFFu, 0}}));

    // Which of the two has the lower address is unknown, so the test asks only that equal owners
    // end up adjacent and the lower address comes first.
    int a = 0, b = 0;
    struct Item { void* owner; int id; };
    Item items[] = {{&b, 0}, {&a, 1}, {&b, 2}, {&a, 3}};
    std::vector<Item*> byOwner;
    for (Item& i : items)
        byOwner.push_back(&i);
    std::qsort(byOwner.data(), byOwner.size(), sizeof(Item*), CompareByPointer);
    EXPECT_EQ(byOwner[0]->owner, byOwner[1]->owner);
    EXPECT_EQ(byOwner[2]->owner, byOwner[3]->owner);
    // Compared as integers, because ordering pointers to unrelated objects with < is unspecified.
    EXPECT_LT(reinterpret_cast<uintptr_t>(byOwner[0]->owner), reinterpret_cast<uintptr_t>(byOwner[2]->owner));
}

TEST(DynoChart, PeaksOfATorqueCurve)
{
    // Torque is y times 1000, and power is rpm x torque / 5252, the usual conversion to
    // horsepower. In the second case 5000 rpm x 250 ft-lb gives about 238.
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> points;
        float torque; int torqueRpm; float power; int powerRpm;
    };
    for (const Case& c : {
             // Flat beyond its last point: every later sample ties, and a tie moves the peak up.
             Case{"rising, then flat", {{0.0f, 0.1f}, {0.3f, 0.25f}}, 250.0f, 9950, 9950.0f * 250.0f / 5252.0f, 9950},
             // T = 300 - (rpm - 4000) / 20 past its peak: rpm x T is largest at 5000.
             Case{"peaked", {{0.0f, 0.1f}, {0.4f, 0.3f}, {0.8f, 0.1f}}, 300.0f, 4000, 5000.0f * 250.0f / 5252.0f, 5000}}) {
        const CGraph curve = Curve(c.points);
        float power = 0.0f, torque = 0.0f;
        int powerRpm = 0, torqueRpm = 0;
        CDrivingGameApp::GetPeakPowerTorque(&curve, power, powerRpm, torque, torqueRpm);
        EXPECT_NEAR(torque, c.torque, 0.01f) << c.name;
        EXPECT_EQ(torqueRpm, c.torqueRpm) << c.name;
        EXPECT_NEAR(power, c.power, 0.05f) << c.name;
        EXPECT_EQ(powerRpm, c.powerRpm) << c.name;
    }

    // Starting from 1 shows that the call writes zeros for a missing curve instead of leaving its
    // outputs alone.
    float power = 1.0f, torque = 1.0f;
    int powerRpm = 1, torqueRpm = 1;
    CDrivingGameApp::GetPeakPowerTorque(nullptr, power, powerRpm, torque, torqueRpm);
    EXPECT_EQ(power, 0.0f);
    EXPECT_EQ(torqueRpm, 0);
}

TEST(DynoChart, CurveBandsFromOneThousandRpmToTheRedline)
{
    const CGraph flat = Curve({{0.0f, 0.3f}, {1.0f, 0.3f}});
    struct Case { int32_t redline; size_t segmentsPerLine; };
    // Each whole 100 rpm above 1000 makes one segment and a remainder is dropped, so 8000 and 8050
    // both give 70. A segment is two triangles, and there are two lines: 70 x 2 x 6 = 840
    // vertices.
    for (const Case& c : {Case{1000, 0}, Case{1099, 0}, Case{1100, 1}, Case{8000, 70}, Case{8050, 70}}) {
        std::vector<DynoVertex> v;
        AppendDynoCurve(flat, 0x800000FF, 0x80FF0000, c.redline, v);
        EXPECT_EQ(v.size(), c.segmentsPerLine * 2 * 6) << "redline " << c.redline;
    }

    std::vector<DynoVertex> v;
    AppendDynoCurve(flat, 0x800000FF, 0x80FF0000, 8000, v);
    // The torque line fills the first half of the vertices and the power line the second.
    const size_t half = v.size() / 2;
    for (size_t i = 0; i < half; ++i) {
        EXPECT_EQ(v[i].colour, 0x800000FFu);
        EXPECT_NEAR(v[i].y, 512.0f - 0.3f * 512.0f, 1.0f + 1e-4f) << "flat torque, within the band's half width";
    }
    // Power rises with rpm: its band's centre climbs (y falls) from the first segment to the last.
    const float firstPowerY = (v[half].y + v[half + 1].y) * 0.5f;
    // The mean of two vertices on opposite edges of the band gives its centre.
    const float lastPowerY = (v[v.size() - 1].y + v[v.size() - 2].y) * 0.5f;
    EXPECT_GT(firstPowerY, lastPowerY);
    // At 8000 rpm the power is 456.97, cut to 456. One unit is 0.512 pixels and y runs downwards,
    // so the centre lies near 278.5.
    EXPECT_NEAR(lastPowerY, 512.0f - std::trunc(8000.0f * 300.0f / 5252.0f) * 0.512f, 1.5f);
    for (const DynoVertex& p : v) {
        // 100 rpm is 5.12 pixels wide, so the line runs from 51.2 at 1000 rpm to 409.6 at 8000,
        // give or take the band's half width.
        EXPECT_GE(p.x, 10.0f * 512.0f / 100.0f - 1.0f);
        EXPECT_LE(p.x, 80.0f * 512.0f / 100.0f + 1.0f);
        EXPECT_EQ(p.z, 1.0f);
    }

    std::vector<DynoVertex> grid;
    AppendDynoGrid(grid);
    // Twenty lines of six vertices each. The test must stop here on a mismatch, as vertex 6 is
    // read next.
    ASSERT_EQ(grid.size(), 20u * 6u);
    EXPECT_FLOAT_EQ(grid[6].x, std::floor(51.2f) - 0.5f) << "the second upright, at 1000 rpm";
    EXPECT_EQ(grid[0].colour, 0xFF3F95C8u);
}

}  // namespace
