/*
 * Checks the binary options block that CGameOptions writes and reads, mostly by comparing it with
 * bytes built by hand. DefaultBlock lays out a fresh block from the offset constants, tests poke
 * changes into a copy, and Written gives the real bytes to compare. The reading tests go the other
 * way: they feed altered or shortened bytes to Read and look at the resulting object or at what it
 * writes again. Defaults and loads also depend on a static controller query, which has to be set
 * before an options object is built or read and is cleared after each test.
 */
#include "game/data/GameOptions.h"

#include "Fixtures.h"
#include "game/data/SaveStream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using fixtures::GetInt32;
using fixtures::PutFloat;
using fixtures::PutInt32;
using fixtures::PutText;

// Offsets inside the options block.
constexpr size_t kDevices    = 8;
// Each offset is the previous one plus the size of the block before it, so a changed size moves
// everything after it. Here 16 device configurations of 168 bytes follow the first 8 bytes, which
// puts the pads at 8 + 2688 = 2696.
constexpr size_t kPads       = kDevices + 16 * 168;
constexpr size_t kKeyboard   = kPads + 4 * 168;
// The keyboard block is one reserved word followed by ten 4-byte keys, 44 bytes in all.
constexpr size_t kRace       = kKeyboard + 44;
// The race block ends with seven 4-byte numbers starting at 784, which gives 784 + 28 = 812.
constexpr size_t kJoin       = kRace + 812;
constexpr size_t kUnits      = kJoin + 260;
constexpr size_t kHostName   = kUnits + 4;
constexpr size_t kGraphics   = kHostName + 260;
constexpr size_t kLapEntry   = kGraphics + 32;
constexpr size_t kNamedCount = kLapEntry + 4;
constexpr size_t kNamed      = kNamedCount + 4;

// The sums above come to 4788. If the fixed part of the format changes size, the build stops here
// before the tests can compare the wrong fields.
static_assert(kNamed == CGameOptions::kFixedSize);

// Bindings start 8 bytes into a configuration and take 16 bytes each, so action 4 of the
// configuration at offset 8 lies at 8 + 8 + 64 = 80. The half-range flag is a single byte, and the
// three bytes after it are left as the buffer has them, zero in a fresh block.
void PutBinding(std::vector<uint8_t>& buf, size_t config, int action, int32_t type, int32_t index, int32_t direction,
                uint8_t halfRange = 0)
{
    size_t at = config + 8 + 16 * static_cast<size_t>(action);
    PutInt32(buf, at, type);
    PutInt32(buf, at + 4, index);
    PutInt32(buf, at + 8, direction);
    buf.at(at + 12) = halfRange;
}

// Fills both ends of a configuration, the flags and strength before the bindings and the dead
// zones and exponent after them. Nine bindings of 16 bytes fill the gap from 8 to 152 and are left
// to PutBinding.
void PutConfigHeader(std::vector<uint8_t>& buf, size_t config, int32_t deadSteer, int32_t deadAccel,
                     int32_t deadBrake, float exponent)
{
    buf.at(config + 0) = 0;  // changed
    buf.at(config + 1) = 1;  // enabled
    buf.at(config + 2) = 0;  // force feedback
    buf.at(config + 3) = 1;  // steering assist
    PutInt32(buf, config + 4, 50);
    PutInt32(buf, config + 152, deadSteer);
    PutInt32(buf, config + 156, deadAccel);
    PutInt32(buf, config + 160, deadBrake);
    PutFloat(buf, config + 164, exponent);
}

// The options block of a fresh options object, field by field at its offsets.
std::vector<uint8_t> DefaultBlock()
{
    // Zero filling covers the padding, the unused tails of the text fields and every setting that
    // is zero by default, so only the rest is set below.
    std::vector<uint8_t> buf(CGameOptions::kFixedSize, 0);
    PutInt32(buf, 0, 35);
    PutInt32(buf, 4, 100);
    for (size_t i = 0; i < 16; ++i) {
        size_t config = kDevices + 168 * i;
        PutConfigHeader(buf, config, 200, 200, 200, 1.0f);
        // All nine actions are first marked unassigned, and the first four are then overwritten.
        // The order matters, since the reverse would wipe the axis bindings.
        for (int action = 0; action < 9; ++action)
            PutBinding(buf, config, action, -1, 0, -1);
        // Actions 0 and 1 share one axis with opposite directions, and so do actions 2 and 3 on
        // the next axis type.
        PutBinding(buf, config, 0, 0, 0, -1);
        PutBinding(buf, config, 1, 0, 0, +1);
        PutBinding(buf, config, 2, 1, 0, -1);
        PutBinding(buf, config, 3, 1, 0, +1);
    }
    for (size_t i = 0; i < 4; ++i) {
        size_t config = kPads + 168 * i;
        PutConfigHeader(buf, config, 200, 40, 40, 1.7f);
        // Indexed by action. The first two entries are the same axis type, so action 0 gets
        // direction -1 to tell the two apart, while the others use +1.
        const int32_t types[9] = {11, 11, 10, 9, 25, 26, 27, 24, 28};
        for (int action = 0; action < 9; ++action)
            PutBinding(buf, config, action, types[action], 0, action == 0 ? -1 : +1);
    }
    const int32_t keys[10] = {203, 205, 200, 208, 57, 30, 44, 46, 48, 42};
    // The extra 4 skips the reserved word at the start of the keyboard block, which stays zero.
    for (size_t k = 0; k < 10; ++k)
        PutInt32(buf, kKeyboard + 4 + 4 * k, keys[k]);
    PutText(buf, kRace, "data\\cars\\Fute");
    // In file order, these begin with laps, opponents, difficulty and opponent cars; the last one
    // is a race toggle.
    const int32_t race[7] = {2, 5, 1, 0, 1, 1, 1};
    for (size_t i = 0; i < 7; ++i)
        PutInt32(buf, kRace + 784 + 4 * i, race[i]);
    PutText(buf, kJoin, "0.0.0.0");
    PutInt32(buf, kUnits, 1);
    PutText(buf, kHostName, "MyGame");
    const int32_t graphics[8] = {1, 1, 1, 2, 1, 1, 1, 2};
    for (size_t i = 0; i < 8; ++i)
        PutInt32(buf, kGraphics + 4 * i, graphics[i]);
    PutInt32(buf, kLapEntry, 1);
    // With no named values the block ends right after this count, so its size is exactly
    // kFixedSize.
    PutInt32(buf, kNamedCount, 0);
    return buf;
}

// A failed write is reported without stopping the test, because a function returning a value
// cannot use a fatal assertion.
std::vector<uint8_t> Written(const CGameOptions& options)
{
    CSaveWriter out;
    EXPECT_TRUE(options.Write(out));
    return out.GetBytes();
}

// The controller query is static and would outlive a test. Clearing it here, which also happens
// after a failed assertion, keeps the next test on the defaults for no known controllers.
class GameOptionsTest : public ::testing::Test {
protected:
    void TearDown() override { CGameOptions::SetControllerTypeQuery(nullptr); }
};

TEST_F(GameOptionsTest, FreshOptionsHoldTheDefaultRaceSetUp)
{
    CGameOptions options;
    EXPECT_EQ(options.m_opponents, 5);
    EXPECT_EQ(options.m_laps, 2);
    EXPECT_EQ(options.m_difficulty, 1);
    EXPECT_EQ(options.m_manualGearbox, 0);
    EXPECT_EQ(options.m_units, 1);
    EXPECT_STREQ(options.m_hostGameName, "MyGame");
    EXPECT_STREQ(options.m_joinAddress, "0.0.0.0");
}

TEST_F(GameOptionsTest, DefaultBlockMatchesTheFieldByFieldFixture)
{
    CGameOptions options;
    std::vector<uint8_t> bytes = Written(options);
    std::vector<uint8_t> expected = DefaultBlock();
    // The sizes must match before the loop, which uses the length of one buffer to index the
    // other.
    ASSERT_EQ(bytes.size(), expected.size());
    // Comparing byte by byte names the first wrong offset, which can be looked up in the constants
    // above.
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], expected[i]) << "first difference at offset " << i;
}

TEST_F(GameOptionsTest, ChangedFieldsLandAtTheirOffsetsAndBytesAfterTerminatorsAreZero)
{
    CGameOptions options;
    options.m_musicVolume = 37;
    options.m_manualGearbox = 1;
    // Stale bytes behind the terminator must not reach the file.
    std::memset(options.m_lastTrackPath, 'x', sizeof(options.m_lastTrackPath));
    // The 18 bytes are the 17 characters and the terminator, so the x bytes start right behind it.
    std::memcpy(options.m_lastTrackPath, "data\\tracks\\Alpha", 18);
    options.m_laps = 6;
    options.m_particleDetail = 0;
    options.m_lapTimeEntry = 0;
    options.m_keys[3] = 31;
    options.m_deviceConfigs[2].changed = 1;
    options.m_deviceConfigs[2].Binding(EControlAction::LookBack) = InputBinding{EBindingType::Pov, 1, 9000, 1};
    // The expected block has no change for this flag or the password below, so the test fails if
    // either one reaches the file.
    options.m_passwordEnabled = 1;
    std::strcpy(options.m_hostPassword, "secret");
    options.SetNamedValue("data\\cars\\Fute", 1234.5f);

    std::vector<uint8_t> expected = DefaultBlock();
    PutInt32(expected, 4, 37);
    // The gearbox setting takes a single byte in the file, so the track path after it starts at
    // the odd offset 521.
    expected.at(kRace + 520) = 1;
    PutText(expected, kRace + 521, "data\\tracks\\Alpha");
    PutInt32(expected, kRace + 784, 6);
    PutInt32(expected, kGraphics + 28, 0);
    PutInt32(expected, kLapEntry, 0);
    PutInt32(expected, kKeyboard + 4 + 12, 31);
    expected.at(kDevices + 2 * 168) = 1;
    // LookBack is action 8 and a hat is stored as type 7, so this also pins the numbers behind
    // both enumerations.
    PutBinding(expected, kDevices + 2 * 168, 8, 7, 1, 9000, 1);
    PutInt32(expected, kNamedCount, 1);
    // A named value takes 264 bytes, a 260-byte name and a 4-byte float. The buffer has to grow
    // before the pokes, and the new bytes are zero, as the file must have them behind the name.
    expected.resize(kNamed + 264, 0);
    PutText(expected, kNamed, "data\\cars\\Fute");
    PutFloat(expected, kNamed + 260, 1234.5f);

    std::vector<uint8_t> bytes = Written(options);
    ASSERT_EQ(bytes.size(), expected.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], expected[i]) << "first difference at offset " << i;
}

TEST_F(GameOptionsTest, RoundTripKeepsEverySettingButThePassword)
{
    CGameOptions options;
    options.m_musicVolume = 12;
    options.m_opponentCars = 2;
    options.m_raceToggle2 = 0;
    options.m_shaderDetail = 0;
    options.m_keys[9] = 54;
    // The values used in this test must lie within the ranges Read accepts, or they would be
    // corrected and the bytes would differ. 2.5 is the highest exponent allowed.
    options.m_padConfigs[3].steeringExponent = 2.5f;
    options.m_deviceConfigs[15].deadZoneBrake = 999;
    std::strcpy(options.m_hostGameName, "Friday night");
    options.m_passwordEnabled = 1;
    std::strcpy(options.m_hostPassword, "secret");
    options.SetNamedValue("first", 1.0f);
    options.SetNamedValue("second", -2.0f);
    std::vector<uint8_t> bytes = Written(options);

    CGameOptions read;
    CSaveReader in(bytes);
    ASSERT_TRUE(read.Read(in));
    // The reader must stop exactly at the end of the block, since leftover bytes would mean a
    // field was skipped.
    EXPECT_TRUE(in.AtEnd());
    // Writing the loaded object again compares all stored fields at once, so the checks below need
    // to cover just the password and the named values.
    EXPECT_EQ(Written(read), bytes);
    EXPECT_EQ(read.m_passwordEnabled, 0);
    EXPECT_STREQ(read.m_hostPassword, "");
    EXPECT_FLOAT_EQ(read.GetNamedValue("second"), -2.0f);
    EXPECT_EQ(read.m_namedValues.GetSize(), 2);
}

TEST_F(GameOptionsTest, OtherVersionsAreRefusedAfterReadingOnlyTheVersion)
{
    for (int32_t version : {34, 36, 0, -1}) {
        CGameOptions source;
        // A value other than the default 100 makes it visible if anything of a refused block gets
        // into the options.
        source.m_musicVolume = 1;
        std::vector<uint8_t> bytes = Written(source);
        PutInt32(bytes, 0, version);
        CGameOptions options;
        CSaveReader in(bytes);
        EXPECT_FALSE(options.Read(in)) << version;
        // Only the 4-byte version may have been consumed, which also shows that the refusal came
        // before any other field was read.
        EXPECT_EQ(in.GetPosition(), 4u) << version;
        EXPECT_EQ(options.m_musicVolume, 100) << version;
    }
}

TEST_F(GameOptionsTest, BlocksCutShortOrWithBadCountsAreRefusedAndChangeNothing)
{
    CGameOptions source;
    source.m_musicVolume = 1;
    source.SetNamedValue("a", 1.0f);
    std::vector<uint8_t> full = Written(source);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // The cuts fall between fields as well as inside them: right after the version, one byte into
    // the next field, just before the count, in the middle of the count, and inside the one named
    // value.
    for (size_t cut : {size_t{4}, size_t{5}, kPads + 3, kRace + 600, kNamedCount, kNamedCount + 2, kNamed + 100})
        cases.push_back({"cut", std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(cut))});
    std::vector<uint8_t> negative = full;
    PutInt32(negative, kNamedCount, -1);
    cases.push_back({"negative count", negative});
    std::vector<uint8_t> huge = full;
    // The count claims 2147483647 values while the block holds one. At 264 bytes each the total
    // would not fit in 32 bits, so a reader cannot rely on a plain 32-bit product to check it.
    PutInt32(huge, kNamedCount, 0x7FFFFFFF);
    cases.push_back({"huge count", huge});

    for (const Case& c : cases) {
        CGameOptions options;
        CSaveReader in(c.bytes);
        EXPECT_FALSE(options.Read(in)) << c.what << " " << c.bytes.size();
        // Most of these blocks fail long after the volume was read, so Read has to hold its
        // results back until the whole block has proved good.
        EXPECT_EQ(options.m_musicVolume, 100) << c.what;
        EXPECT_TRUE(options.m_namedValues.IsEmpty()) << c.what;
    }
}

// One 4-byte field of the options block.
struct Poke {
    size_t   at;
    uint32_t bits;
};
Poke Int(size_t at, int32_t value) { return {at, static_cast<uint32_t>(value)}; }
Poke Float(size_t at, float value) { return {at, std::bit_cast<uint32_t>(value)}; }

// The bits of a quiet NaN are given directly, so no float conversion comes between the test and
// the file.
Poke NaNAt(size_t at) { return {at, 0x7FC00000u}; }

// Takes the bytes by value, so the caller's base block stays as it was and can serve the next
// case.
std::vector<uint8_t> Poked(std::vector<uint8_t> bytes, const std::vector<Poke>& pokes)
{
    for (const Poke& poke : pokes)
        PutInt32(bytes, poke.at, static_cast<int32_t>(poke.bits));
    return bytes;
}

// Field offsets inside a controller configuration.
constexpr size_t kStrength = 4;
// The tail of a configuration starts after the nine bindings: 8 + 9 * 16 = 152.
constexpr size_t kDeadSteer = 152;
constexpr size_t kDeadAccelerate = 156;
constexpr size_t kDeadBrake = 160;
constexpr size_t kExponent = 164;
size_t Device(size_t slot) { return kDevices + 168 * slot; }
size_t Pad(size_t pad) { return kPads + 168 * pad; }
size_t BindingAt(size_t config, size_t action) { return config + 8 + 16 * action; }

TEST_F(GameOptionsTest, ValuesNoScreenCanSetAreBroughtIntoRangeAndInRangeValuesKeepTheirBytes)
{
    // The default block with one named value, so that a named value can go bad too.
    std::vector<uint8_t> base = DefaultBlock();
    // The value count and the added 264 bytes have to agree, or Read would refuse the block before
    // any range is checked.
    PutInt32(base, kNamedCount, 1);
    base.resize(kNamed + 264, 0);
    PutText(base, kNamed, "data\\cars\\Fute");
    PutFloat(base, kNamed + 260, 10.0f);
    // With this binding unassigned in the base block, a rejected binding must leave no trace: both
    // its type and its index go back, so the expected pokes are empty.
    const size_t handbrake = BindingAt(Device(0), 4);  // unassigned by default
    // An axis binding with a wild direction is kept, and just its sign survives: 2000000000
    // becomes 1 and INT32_MIN becomes -1.
    const size_t steerLeft = BindingAt(Device(1), 0);  // X axis, -1
    // The cases show three kinds of repair. Plain numbers go to the nearest limit, such as 7
    // opponents to 6. Keys and bindings that cannot exist return to their defaults. Values that
    // are not finite get a fixed replacement: 1.0 for a NaN exponent, 0.0 for a NaN or infinite
    // named value.
    const struct {
        const char*       what;
        std::vector<Poke> bad;
        std::vector<Poke> expected;  // on top of the base block; empty: the base block itself
    } cases[] = {
        {"steer dead zone 2e9", {Int(Device(0) + kDeadSteer, 2000000000)}, {Int(Device(0) + kDeadSteer, 1000)}},
        {"pad steer dead zone 2e9", {Int(Pad(0) + kDeadSteer, 2000000000)}, {Int(Pad(0) + kDeadSteer, 1000)}},
        {"negative accelerator dead zone", {Int(Device(3) + kDeadAccelerate, -5)}, {Int(Device(3) + kDeadAccelerate, 0)}},
        {"brake dead zone INT_MIN", {Int(Pad(3) + kDeadBrake, INT32_MIN)}, {Int(Pad(3) + kDeadBrake, 0)}},
        {"force strength 2e9", {Int(Device(15) + kStrength, 2000000000)}, {Int(Device(15) + kStrength, 100)}},
        {"negative force strength", {Int(Device(2) + kStrength, -1)}, {Int(Device(2) + kStrength, 0)}},
        {"steering exponent 1e30", {Float(Pad(1) + kExponent, 1e30f)}, {Float(Pad(1) + kExponent, 2.5f)}},
        {"negative steering exponent", {Float(Device(4) + kExponent, -3.0f)}, {Float(Device(4) + kExponent, 0.5f)}},
        {"steering exponent NaN", {NaNAt(Pad(2) + kExponent)}, {Float(Pad(2) + kExponent, 1.0f)}},
        {"unknown binding type", {Int(handbrake, 29)}, {}},
        {"binding type below unassigned", {Int(handbrake, -7)}, {}},
        {"button 40", {Int(handbrake, 8), Int(handbrake + 4, 40)}, {}},
        {"negative button", {Int(handbrake, 8), Int(handbrake + 4, -1)}, {}},
        {"slider 2", {Int(handbrake, 6), Int(handbrake + 4, 2)}, {}},
        {"hat 4", {Int(handbrake, 7), Int(handbrake + 4, 4), Int(handbrake + 8, 9000)}, {}},
        {"hat angle 36000", {Int(handbrake, 7), Int(handbrake + 8, 36000)}, {}},
        {"hat angle -1 (centred)", {Int(handbrake, 7), Int(handbrake + 8, -1)}, {}},
        {"axis direction 2e9", {Int(steerLeft + 8, 2000000000)}, {Int(steerLeft + 8, 1)}},
        {"axis direction INT_MIN", {Int(steerLeft + 8, INT32_MIN)}, {Int(steerLeft + 8, -1)}},
        {"music volume 2e9", {Int(4, 2000000000)}, {Int(4, 100)}},
        {"negative music volume", {Int(4, -1)}, {Int(4, 0)}},
        {"key 256", {Int(kKeyboard + 4 + 4 * 2, 256)}, {}},
        {"negative key", {Int(kKeyboard + 4 + 4 * 9, -1)}, {}},
        {"laps 0", {Int(kRace + 784, 0)}, {Int(kRace + 784, 1)}},
        {"laps 2e9", {Int(kRace + 784, 2000000000)}, {Int(kRace + 784, 6)}},
        {"opponents INT_MIN", {Int(kRace + 788, INT32_MIN)}, {Int(kRace + 788, 1)}},
        {"opponents 7", {Int(kRace + 788, 7)}, {Int(kRace + 788, 6)}},
        {"difficulty 3", {Int(kRace + 792, 3)}, {Int(kRace + 792, 2)}},
        {"opponent cars -1", {Int(kRace + 796, -1)}, {Int(kRace + 796, 0)}},
        {"race toggle 5", {Int(kRace + 808, 5)}, {Int(kRace + 808, 1)}},
        {"units 2", {Int(kUnits, 2)}, {Int(kUnits, 1)}},
        {"lap-time entry -1", {Int(kLapEntry, -1)}, {Int(kLapEntry, 0)}},
        {"shader detail 9", {Int(kGraphics, 9)}, {Int(kGraphics, 1)}},
        {"car shadows 3", {Int(kGraphics + 12, 3)}, {Int(kGraphics + 12, 2)}},
        {"particle detail -2", {Int(kGraphics + 28, -2)}, {Int(kGraphics + 28, 0)}},
        {"named value NaN", {NaNAt(kNamed + 260)}, {Float(kNamed + 260, 0.0f)}},
        {"named value infinite", {Float(kNamed + 260, INFINITY)}, {Float(kNamed + 260, 0.0f)}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = Poked(base, c.bad);
        CGameOptions options;
        CSaveReader in(bad);
        // An out-of-range value must not cause a refusal, unlike a wrong version, a short block or
        // a bad count.
        ASSERT_TRUE(options.Read(in)) << c.what;
        // The whole block is compared and not just the poked field, so a repair that disturbs a
        // neighbouring setting fails too.
        std::vector<uint8_t> expected = Poked(base, c.expected);
        std::vector<uint8_t> bytes = Written(options);
        ASSERT_EQ(bytes.size(), expected.size()) << c.what;
        for (size_t i = 0; i < bytes.size(); ++i)
            ASSERT_EQ(bytes[i], expected[i]) << c.what << ": first difference at offset " << i;
    }

    // The edges of every range are what the screens write: they read back unchanged.
    const std::vector<Poke> edges[] = {
        {Int(Device(0) + kDeadSteer, 1000), Int(Device(0) + kDeadAccelerate, 0), Int(Pad(0) + kDeadBrake, 1000)},
        {Int(Device(5) + kStrength, 100), Int(Device(6) + kStrength, 0)},
        {Float(Device(7) + kExponent, 0.5f), Float(Pad(3) + kExponent, 2.5f)},
        {Int(handbrake, 7), Int(handbrake + 4, 3), Int(handbrake + 8, 35999)},
        {Int(handbrake, 8), Int(handbrake + 4, 31), Int(BindingAt(Device(0), 5), 6), Int(BindingAt(Device(0), 5) + 4, 1)},
        {Int(4, 0), Int(kKeyboard + 4, 255), Int(kKeyboard + 8, 0), Int(kRace + 784, 6), Int(kRace + 788, 1)},
        {Int(kRace + 792, 0), Int(kRace + 796, 2), Int(kUnits, 0), Int(kGraphics + 12, 0), Int(kGraphics + 28, 2)},
        {Int(kKeyboard, -77), Int(kGraphics + 24, 12345), Float(kNamed + 260, -2.5f)},  // reserved words, any value
    };
    // These values sit right on the limits, so a limit that is off by one shows up here: a dead
    // zone of 1000 must stay 1000, while the cases above show larger ones being reduced to it.
    for (size_t e = 0; e < std::size(edges); ++e) {
        std::vector<uint8_t> bytes = Poked(base, edges[e]);
        CGameOptions options;
        CSaveReader in(bytes);
        ASSERT_TRUE(options.Read(in)) << e;
        EXPECT_EQ(Written(options), bytes) << e;
    }
}

TEST_F(GameOptionsTest, NamedValuesIgnoreCaseAndNeverDuplicate)
{
    CGameOptions options;
    options.SetNamedValue("data\\cars\\fute", 10.0f);
    EXPECT_FLOAT_EQ(options.GetNamedValue("DATA\\CARS\\FUTE"), 10.0f);
    // A different spelling of the same name must find the first entry and replace its value,
    // leaving one entry.
    options.SetNamedValue("Data\\Cars\\Fute", 20.0f);
    EXPECT_EQ(options.m_namedValues.GetSize(), 1);
    EXPECT_FLOAT_EQ(options.GetNamedValue("data\\cars\\fute"), 20.0f);
    // A missing name reads as zero, so callers cannot tell it from a stored zero by the value
    // alone.
    EXPECT_FLOAT_EQ(options.GetNamedValue("missing"), 0.0f);

    std::string longName(400, 'n');
    options.SetNamedValue(longName.c_str(), 3.0f);
    // The 400 characters are cut to 259, which with the terminator fills the 260-byte name field.
    // Index 1 is right because the car entry above is still the only other one.
    EXPECT_EQ(std::strlen(options.m_namedValues[1].name), 259u);
}

TEST_F(GameOptionsTest, CopyTakesTheNamedValues)
{
    CGameOptions source;
    source.SetNamedValue("a", 1.0f);
    source.SetNamedValue("b", 2.0f);
    CGameOptions copy;
    // The target starts with a value of its own, so the test can tell replacing the list from
    // merging into it. Afterwards the count is 2 and this name reads as zero, like any missing
    // one.
    copy.SetNamedValue("z", 9.0f);
    copy = source;
    EXPECT_EQ(copy.m_namedValues.GetSize(), 2);
    EXPECT_FLOAT_EQ(copy.GetNamedValue("b"), 2.0f);
    EXPECT_FLOAT_EQ(copy.GetNamedValue("z"), 0.0f);
}

// Stands in for the controller query: it fills in one type byte per attached device, in slot
// order, and returns how many it wrote.
int WheelAndJoystick(uint8_t* types, int maxCount)
{
    // With room for fewer than three types it reports no devices at all and leaves the array
    // untouched.
    if (maxCount < 3)
        return 0;
    types[0] = CGameOptions::kDrivingDevice;
    types[1] = CGameOptions::kJoystick;
    types[2] = 0x13;  // some other kind of device
    return 3;
}

TEST_F(GameOptionsTest, DeviceTypeDefaultsFollowTheAttachedControllers)
{
    // The query must be set before the object is built, because the constructor picks the defaults
    // from it.
    CGameOptions::SetControllerTypeQuery(WheelAndJoystick);
    CGameOptions options;
    const DeviceInputConfig& wheel = options.m_deviceConfigs[0];
    EXPECT_EQ(wheel.deadZoneSteer, 0);
    EXPECT_EQ(wheel.Binding(EControlAction::Accelerate).type, EBindingType::YAxis);
    // Each pedal has an axis to itself and uses half of its range, unlike the general default,
    // where actions 2 and 3 share one axis.
    EXPECT_EQ(wheel.Binding(EControlAction::Accelerate).halfRange, 1);
    EXPECT_EQ(wheel.Binding(EControlAction::Brake).type, EBindingType::ZRotation);
    EXPECT_EQ(wheel.Binding(EControlAction::Brake).direction, -1);
    EXPECT_EQ(wheel.deadZoneAccelerate, 40);
    const DeviceInputConfig& stick = options.m_deviceConfigs[1];
    EXPECT_EQ(stick.deadZoneSteer, 80);
    EXPECT_EQ(stick.deadZoneAccelerate, 60);
    EXPECT_FLOAT_EQ(stick.steeringExponent, 1.7f);
    // A device of some other kind gets the same dead zone as a slot with no known controller.
    EXPECT_EQ(options.m_deviceConfigs[2].deadZoneSteer, 200);
}

TEST_F(GameOptionsTest, AnUnchangedWheelGetsPedalsAfterEveryLoadAChangedOneKeepsItsBindings)
{
    for (uint8_t changed : {uint8_t{0}, uint8_t{1}}) {
        // The query is null at this point in both rounds, so the saved block starts from the
        // general defaults. The reset at the end of the loop body is what makes this true for the
        // second round.
        CGameOptions saved;  // written with no controller attached
        saved.m_deviceConfigs[0].changed = changed;
        // A slider is neither the general default nor the wheel's own brake binding, so the result
        // shows whether the file or the wheel defaults won.
        saved.m_deviceConfigs[0].Binding(EControlAction::Brake) = InputBinding{EBindingType::Slider, 1, 1, 0};
        std::vector<uint8_t> bytes = Written(saved);

        // Set after saving and before loading, as if the wheel had been plugged in between two
        // runs.
        CGameOptions::SetControllerTypeQuery(WheelAndJoystick);
        CGameOptions options;
        CSaveReader in(bytes);
        ASSERT_TRUE(options.Read(in));
        const InputBinding& brake = options.m_deviceConfigs[0].Binding(EControlAction::Brake);
        if (changed) {
            // The changed flag came from the file, so Read must take it into account before
            // applying any wheel defaults.
            EXPECT_EQ(brake.type, EBindingType::Slider);
            EXPECT_EQ(brake.index, 1);
        } else {
            EXPECT_EQ(brake.type, EBindingType::ZRotation);
            EXPECT_EQ(brake.halfRange, 1);
        }
        CGameOptions::SetControllerTypeQuery(nullptr);
    }
}

}  // namespace
