/*
 * Drives the race bookkeeping by hand and checks what it records: laps, masked times, penalties,
 * finishing order, messages and start measurements. In the fixture tests a step is made by writing
 * a car's segment into g_AIDrivers and calling Update on the fixture's CRaceInfo, so the number of
 * updates is also the lap time to expect. The lap-tracking line, racing line, time mask, AI
 * drivers and race manager are globals, which SetUp puts in a known state before each fixture
 * test. The RaceDriverRecord tests work without the fixture and set and clear the mask themselves.
 */
#include "game/app/race/RaceInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/app/DrivingGameApp.h"
#include "game/app/race/RaceManager.h"
#include "game/data/CarDefinition.h"
#include "game/data/TrackDefinition.h"
#include "game/vehicles/AIDriver.h"
#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"
#include "tests/game/vehicles/CarTestRig.h"

namespace {

// Registered while the statics are initialised, so the physics library is up before the first test
// builds a car. The test framework owns the environment; the pointer exists to make the call
// happen.
const auto* const s_physics = ::testing::AddGlobalTestEnvironment(new cartest::PhysicsLibraryEnvironment);

// Not zero, so that a stored time differs from the plain one and a comparison that forgets to
// unmask fails.
constexpr uint32_t kMask = 0x5A5A1234u;

// A 10-node lap-tracking line and a racing line, the per-car progress set by hand as the AI
// drivers would report it.
class RaceInfoTest : public ::testing::Test {
protected:
    // The AI drivers are reset because a finish sets their finished flag, which would otherwise
    // carry over from one test into the next.
    void SetUp() override
    {
        g_LapTimeMask = kMask;
        SetLine(true);
        g_RacingLine = &m_racingLine;
        for (CAIDriver& ai : g_AIDrivers)
            ai = CAIDriver();
        g_RaceManager = CRaceManager();
    }
    // g_RacingLine points at a member of the fixture, so it has to be cleared before the fixture
    // is destroyed.
    void TearDown() override
    {
        g_RacingLine = nullptr;
        g_LapTrackingPath.Clear();
        g_LapTimeMask = 0;
        for (CAIDriver& ai : g_AIDrivers)
            ai = CAIDriver();
    }
    // Sizes the line without placing its nodes: these tests depend on the number of nodes and on
    // whether the line is closed. Ten nodes are numbered 0 to 9, so the last segment of the open
    // line is 8.
    static void SetLine(bool closed)
    {
        g_LapTrackingPath.Clear();
        g_LapTrackingPath.closed = closed;
        g_LapTrackingPath.nodes.SetSize(10);
    }
    // Driver 0 is always local. The others get firstNetworkId plus their index when an id is
    // given: AddDrivers(2, 10) leaves driver 0 at -1 and gives driver 1 the id 11, while 10 itself
    // goes to nobody.
    void AddDrivers(int count, int firstNetworkId = -1)
    {
        for (int i = 0; i < count; ++i)
            m_info.AddDriver(("driver" + std::to_string(i)).c_str(), nullptr, 0, false,
                             firstNetworkId >= 0 && i > 0 ? firstNetworkId + i : -1);
    }
    // Moves driver i to node (and fraction) and runs one update.
    void Drive(int driver, int node, float fraction = 0.0f)
    {
        // The segment must be written before the update that reads it. The update runs for the
        // whole field, so moving one driver also lets a step pass for the others.
        g_AIDrivers[driver].trackingSegment = node;
        g_AIDrivers[driver].trackingFraction = fraction;
        m_info.Update();
    }
    void DriveAll(int driver, const std::vector<int>& nodes)
    {
        for (int node : nodes)
            Drive(driver, node);
    }
    // Lap(1, 10) gives 1 to 9 and then 0, a whole lap that ends on the crossing. Lap(1, 9) stops
    // on node 9, one step before it.
    std::vector<int> Lap(int from, int count)  // count nodes forward from `from`, wrapping at 10
    {
        std::vector<int> out;
        for (int i = 0; i < count; ++i)
            out.push_back((from + i) % 10);
        return out;
    }

    CAIPath   m_racingLine;
    CRaceInfo m_info;
};

// Progress is measured from the furthest node reached, modulo 10, and counts as forward up to 4
// nodes ahead. From node 0 a step to 4 counts and one to 5 does not; going back to 9 is 9 ahead
// and is ignored, so rocking over the line cannot collect laps.
TEST_F(RaceInfoTest, LapCountingOverTenNodes)
{
    struct Case {
        const char*      name;
        bool             closed;
        std::vector<int> nodes;
        // Index of the lap being driven; -1 until the line is first crossed.
        int              lapIndex;
        int              laps;
        // The last node accepted as forward progress, which can differ from where the car is; -1
        // when no node has counted yet.
        int              furthest;
    };
    const std::vector<Case> cases = {
        {"grid to the line: first crossing only starts lap 0", true, {8, 9, 0}, 0, 0, 0},
        {"a whole lap", true, {8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, 1, 1, 0},
        {"jumps of 4 count", true, {8, 9, 0, 4, 8, 9, 0}, 1, 1, 0},
        {"a jump of 5 does not", true, {8, 9, 0, 5, 9, 0}, 0, 0, 0},
        {"backwards over the line and forward again", true, {8, 9, 0, 9, 0, 9, 0}, 0, 0, 0},
        // Six nodes back lands four ahead modulo the line: only then does a backward run count.
        {"driving the lap backwards", true, {8, 9, 0, 9, 8, 7, 6, 5}, 0, 0, 0},
        {"backwards far enough wraps", true, {8, 9, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9, 0}, 0, 0, 4},
        {"before the line nothing is forward", true, {5, 6, 7, 8}, -1, 0, -1},
        {"open line crosses from its second-last node", false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0}, 0, 0, 0},
        {"closed line does not cross there", true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 0}, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLine(c.closed);
        // The cases share one fixture, so the record, the line and the AI driver are all renewed,
        // or the furthest node of one case would decide the next.
        m_info = CRaceInfo();
        g_AIDrivers[0] = CAIDriver();
        // More laps than any case drives, so that no driver finishes here: a finished driver keeps
        // the index of its last lap instead of moving on to the next.
        m_info.m_raceLaps = 5;
        AddDrivers(1);
        DriveAll(0, c.nodes);
        const RaceDriverRecord& d = m_info.m_drivers[0];
        EXPECT_EQ(d.lapIndex, c.lapIndex);
        EXPECT_EQ(d.laps.GetSize(), c.laps);
        EXPECT_EQ(d.furthestNode, c.furthest);
        EXPECT_EQ(d.node, c.nodes.back());
    }
}

// A drag strip's open line of four nodes: the third is the finish, and staying on the last
// segment counts as moving forward, so the car crosses on its second and third steps there.
TEST_F(RaceInfoTest, OpenFourNodeStripFinishesOnItsLastSegment)
{
    // Replaces the ten-node closed line from SetUp, since this crossing rule depends on the line
    // being open and having four nodes.
    g_LapTrackingPath.Clear();
    g_LapTrackingPath.closed = false;
    g_LapTrackingPath.nodes.SetSize(4);
    m_info.m_raceLaps = 1;
    AddDrivers(1);
    // Six steps before the last segment. With the three steps on segment 2 they make the lap time
    // of 9 checked below.
    DriveAll(0, {0, 0, 0, 1, 1, 1});
    EXPECT_EQ(m_info.m_drivers[0].lapIndex, -1);
    Drive(0, 2);  // onto the last segment
    EXPECT_EQ(m_info.m_drivers[0].lapIndex, -1);
    Drive(0, 2);
    // The second step on the segment is the first crossing and starts lap 0; the third is the next
    // crossing and completes the one-lap race.
    EXPECT_EQ(m_info.m_drivers[0].lapIndex, 0);
    Drive(0, 2);
    const RaceDriverRecord& d = m_info.m_drivers[0];
    EXPECT_TRUE(d.finished);
    ASSERT_EQ(d.laps.GetSize(), 1);
    EXPECT_EQ(UnmaskLapTime(d.laps[0]), 9u);  // from the start signal

    // With more nodes the last segment never crosses: a longer open line cannot finish.
    CRaceInfo longer;
    // Driver 0 has just finished on the short strip and its AI record says so; the second race
    // needs a fresh one.
    g_AIDrivers[0] = CAIDriver();
    g_LapTrackingPath.nodes.SetSize(10);
    longer.m_raceLaps = 1;
    longer.AddDriver("x", nullptr, 0, false, -1);
    // Segment 8 is the last of the ten-node open line. The car stays there for four steps, more
    // than the three that finished the short strip.
    for (int node : {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8}) {
        g_AIDrivers[0].trackingSegment = node;
        longer.Update();
    }
    EXPECT_EQ(longer.m_drivers[0].lapIndex, -1);
}

TEST_F(RaceInfoTest, FirstLapRunsFromTheStartAndTimesAreMasked)
{
    m_info.m_raceLaps = 5;
    AddDrivers(1);
    DriveAll(0, {8, 9, 0});  // the crossing starts lap 0; its clock has run since the start
    // Nine steps for nodes 1 to 9. With the three before them and the crossing after them, the
    // first lap takes 3 + 9 + 1 = 13.
    DriveAll(0, Lap(1, 9));
    Drive(0, 0);  // 13 steps after the start
    const RaceDriverRecord& d = m_info.m_drivers[0];
    ASSERT_EQ(d.laps.GetSize(), 1);
    EXPECT_EQ(UnmaskLapTime(d.laps[0]), 13u);
    EXPECT_EQ(d.laps[0], 13u ^ kMask);
    EXPECT_EQ(UnmaskLapTime(d.bestLap), 13u);
    // The crossing step belongs to the lap it ends, so the new lap starts from zero.
    EXPECT_EQ(UnmaskLapTime(d.currentLapTime), 0u);
    EXPECT_EQ(d.GetTotalTime(), 13);

    // A slower lap leaves the best.
    for (int node : Lap(1, 9)) {
        Drive(0, node);
        // Two updates on each of nine nodes and one for the crossing make 19 steps. The repeated
        // node is not progress, but the clock still runs.
        Drive(0, node);
    }
    Drive(0, 0);
    ASSERT_EQ(d.laps.GetSize(), 2);
    EXPECT_EQ(UnmaskLapTime(d.laps[1]), 19u);
    EXPECT_EQ(UnmaskLapTime(d.bestLap), 13u);
    EXPECT_EQ(d.GetTotalTime(), 32);

    // A faster one takes the best.
    DriveAll(0, {2, 6, 9});
    // Jumps of 2, 4, 3 and 1 nodes all stay within the forward limit, so four steps make a valid
    // lap.
    Drive(0, 0);
    EXPECT_EQ(UnmaskLapTime(d.bestLap), 4u);
    EXPECT_FALSE(d.finished);
}

TEST_F(RaceInfoTest, PenaltiesCountInTheBestLapOnly)
{
    CCarPhysics car0, car1;
    CCarPhysics* cars[] = {&car0, &car1};
    m_info.SetRaceCars(cars);
    m_info.m_raceLaps = 1;
    AddDrivers(2);
    // Driver 0 drives with three wheels on grass, driver 1 on the road; both take 10 steps.
    auto onSurface = [](CCarPhysics& car, int offRoadWheels, int32_t surface) {
        for (int w = 0; w < 4; ++w) {
            car.GetWheel(w).onGround = true;
            car.GetWheel(w).surface = w < offRoadWheels ? surface : Asphalt;
        }
    };
    onSurface(car1, 4, Rumble);  // rumble strips are road
    for (int node : std::vector<int>{8, 9, 0}) {
        // Driver 1 is placed before Drive moves driver 0 and updates, so both advance in the same
        // step and end with equal lap times.
        g_AIDrivers[1].trackingSegment = node;
        Drive(0, node);
    }
    onSurface(car0, 3, Grass);
    for (int node : Lap(1, 10)) {
        g_AIDrivers[1].trackingSegment = node;
        Drive(0, node);
    }
    const RaceDriverRecord& d0 = m_info.m_drivers[0];
    const RaceDriverRecord& d1 = m_info.m_drivers[1];
    ASSERT_TRUE(d0.finished);
    ASSERT_TRUE(d1.finished);
    EXPECT_EQ(UnmaskLapTime(d0.laps[0]), 13u);
    EXPECT_EQ(UnmaskLapTime(d0.bestLap), 13u + 2u * 10u);  // +2 on each of the 10 steps off the road
    EXPECT_EQ(UnmaskLapTime(d1.bestLap), 13u);
    // The penalty is cleared once the lap has been stored, so it does not carry into another lap.
    EXPECT_EQ(d0.penalty, 0);
    // Equal totals: penalties do not order the finishers, the exchange sort keeps index order.
    EXPECT_EQ(d0.position, 0);
    EXPECT_EQ(d1.position, 1);
    // The finish is also passed on to the AI driver of the same index.
    EXPECT_TRUE(g_AIDrivers[0].finished);

    // Two wheels off the road are not penalised.
    CRaceInfo other;
    CCarPhysics* one[] = {&car0};
    other.SetRaceCars(one);
    other.AddDriver("x", nullptr, 0, false, -1);
    g_AIDrivers[0] = CAIDriver();
    onSurface(car0, 2, Sand);
    g_AIDrivers[0].trackingSegment = 5;
    other.Update();
    EXPECT_EQ(other.m_drivers[0].penalty, 0);
    // Four wheels off cost the same 2 per step as three: the penalty depends on the limit being
    // reached, not on the number of wheels.
    onSurface(car0, 4, Sand);
    other.Update();
    EXPECT_EQ(other.m_drivers[0].penalty, 2);
    // Two wheels are left on the sand, below the three needed, so nothing is added. The 2 from the
    // step before stays, because no lap has ended.
    car0.GetWheel(0).onGround = car0.GetWheel(1).onGround = false;  // airborne wheels do not count
    other.Update();
    EXPECT_EQ(other.m_drivers[0].penalty, 2);
}

TEST_F(RaceInfoTest, FinishingEndsTheDriversCounting)
{
    // Never handed to m_info, yet the finish of driver 0 changes its m_playerDrivesCar0, so it has
    // to be alive while the laps are driven.
    CDrivingGameApp app;
    int banners = 0;
    m_info.m_hooks.showFinishBanner = [&] { ++banners; };
    m_info.m_raceLaps = 2;
    AddDrivers(2);
    // The first pass only reaches the line and starts lap 0; the next two are whole laps, which
    // ends the two-lap race.
    for (int lap = 0; lap < 3; ++lap)
        DriveAll(0, lap == 0 ? std::vector<int>{8, 9, 0} : Lap(1, 10));
    const RaceDriverRecord& d = m_info.m_drivers[0];
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.lapIndex, 1);
    EXPECT_EQ(d.laps.GetSize(), 2);
    EXPECT_TRUE(d.finishSpeedTaken);
    EXPECT_TRUE(m_info.m_playerFinished);
    EXPECT_FALSE(app.m_playerDrivesCar0);
    EXPECT_EQ(banners, 1);
    EXPECT_EQ(d.position, 0);  // finished beats a driver still on the grid

    // Once finished, nothing about the lap changes any more.
    const uint32_t lapTime = d.currentLapTime;
    // Another whole lap over the line, which would add a lap and a second banner if a finished
    // driver were still counted.
    DriveAll(0, Lap(1, 10));
    EXPECT_EQ(d.laps.GetSize(), 2);
    EXPECT_EQ(d.currentLapTime, lapTime);
    EXPECT_EQ(banners, 1);
}

TEST_F(RaceInfoTest, RemoteDriversLapsComeAsResults)
{
    m_info.m_raceLaps = 1;
    AddDrivers(2, 10);  // driver 1 carries network id 11
    // The same nodes would start lap 0 for a local driver. For a remote one the node progress is
    // followed, but the crossing is left to the results that arrive.
    for (int node : std::vector<int>{8, 9, 0, 1}) {
        g_AIDrivers[1].trackingSegment = node;
        m_info.Update();
    }
    const RaceDriverRecord& remote = m_info.m_drivers[1];
    EXPECT_EQ(remote.lapIndex, -1);  // its crossing is not counted here
    EXPECT_EQ(remote.furthestNode, 1);

    // AddLapResult: the first only starts lap 0, the second finishes a 1-lap race.
    m_info.AddLapResult(1, MaskLapTime(500));
    EXPECT_EQ(remote.lapIndex, 0);
    EXPECT_EQ(remote.laps.GetSize(), 0);
    EXPECT_FALSE(remote.finished);
    m_info.AddLapResult(1, MaskLapTime(500));
    EXPECT_TRUE(remote.finished);
    EXPECT_EQ(remote.laps.GetSize(), 1);
    EXPECT_EQ(UnmaskLapTime(remote.bestLap), 500u);
    EXPECT_TRUE(g_AIDrivers[1].finished);
    m_info.AddLapResult(1, MaskLapTime(400));  // finished: ignored
    EXPECT_EQ(remote.laps.GetSize(), 1);
    m_info.AddLapResult(2, MaskLapTime(400));  // no such driver
    m_info.AddLapResult(-1, MaskLapTime(400));
    // Slot 2 lies past the two drivers but inside the table, so it can be read to show that the
    // refused result left no trace.
    EXPECT_EQ(m_info.m_drivers[2].laps.GetSize(), 0);
}

TEST_F(RaceInfoTest, PlaceholderLapsFillAnUnfinishedRace)
{
    m_info.m_raceLaps = 2;
    AddDrivers(2);
    const RaceDriverRecord& d = m_info.m_drivers[1];
    EXPECT_FALSE(d.HasPlaceholderLap());
    EXPECT_EQ(d.GetTotalTime(), 0);
    int calls = 0;
    // The limit of 10 calls ends the loop with a failed check, should the laps ever stop being
    // added.
    while (d.laps.GetSize() < m_info.m_raceLaps && calls < 10) {
        m_info.AddLapResult(1, MaskLapTime(PlaceholderLap));
        ++calls;
    }
    EXPECT_EQ(calls, 3);  // one more than the laps: the driver had not crossed the line
    EXPECT_TRUE(d.finished);
    EXPECT_TRUE(d.HasPlaceholderLap());
    EXPECT_EQ(d.GetTotalTime(), static_cast<int32_t>(2u * PlaceholderLap));
}

TEST_F(RaceInfoTest, BestLapGhostOnlyWhenDrivingAlone)
{
    for (int drivers : {1, 2}) {
        SCOPED_TRACE(drivers);
        m_info = CRaceInfo();
        g_AIDrivers[0] = CAIDriver();
        int kept = 0, records = 0, emptied = 0;
        m_info.m_hooks.keepGhostOfLap = [&] { ++kept; };
        // The first lap counts from the start, 3 + 10 = 13 steps, and is under 15. The second
        // takes 20 and is not.
        m_info.m_hooks.lapQualifiesForRecord = [&](uint32_t lap) { return lap < 15; };
        m_info.m_hooks.showNewLapRecord = [&] { ++records; };
        m_info.m_hooks.emptyCurrentLapGhost = [&] { ++emptied; };
        m_info.m_raceLaps = 5;
        AddDrivers(drivers);
        DriveAll(0, {8, 9, 0});
        DriveAll(0, Lap(1, 10));  // 10 steps: a record and a new best
        for (int node : Lap(1, 10)) {  // 20 steps: slower, nothing
            Drive(0, node);
            Drive(0, node);
        }
        EXPECT_EQ(records, 1);
        // A second driver in the race stops the ghost from being kept, while the record is still
        // announced.
        EXPECT_EQ(kept, drivers == 1 ? 1 : 0);
        EXPECT_EQ(emptied, 2);
    }
}

TEST_F(RaceInfoTest, NetworkClientSendsItsOwnLaps)
{
    std::vector<std::pair<int32_t, uint32_t>> sent;
    // Id 7 is this machine's own, so unlike another player's driver its crossings are counted here
    // and also reported.
    m_info.m_hooks.isOwnNetworkId = [](int32_t id) { return id == 7; };
    m_info.m_hooks.queueLapTimeMessage = [&](int32_t id, uint32_t lap) { sent.push_back({id, lap}); };
    m_info.m_raceLaps = 3;
    m_info.AddDriver("me", nullptr, 0, false, 7);
    DriveAll(0, {8, 9, 0});
    DriveAll(0, Lap(1, 10));
    // One message for the crossing that starts lap 0 and one for the completed lap. The receiver
    // needs both, since the first AddLapResult only starts lap 0.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, 7);
    EXPECT_EQ(m_info.m_drivers[0].laps.GetSize(), 1);
}

TEST_F(RaceInfoTest, NoRacingLineNoLaps)
{
    g_RacingLine = nullptr;
    AddDrivers(1);
    DriveAll(0, {8, 9, 0, 1});
    EXPECT_EQ(m_info.m_drivers[0].node, -1);
    // With the racing line back, the single node is the one reason left for the update to skip the
    // driver.
    g_RacingLine = &m_racingLine;
    g_LapTrackingPath.nodes.SetSize(1);
    DriveAll(0, {8, 9, 0, 1});
    EXPECT_EQ(m_info.m_drivers[0].node, -1);
}

TEST(RaceDriverRecordTest, IsBehind)
{
    struct Side {
        bool     finished;
        uint32_t total;  // one lap of this length when finished
        int      lapIndex;
        int      node;
        float    fraction;
        int32_t  player = -1;  // session player id
    };
    struct Case {
        const char* name;
        Side        a, b;
        bool        behind;
    };
    // Finished comes before unfinished. Finishers compare by total and, in a dead heat between two
    // session players, by id; unfinished drivers compare by lap, then node, then fraction. A full
    // tie is behind in neither direction, so equal drivers give a sort no reason to swap them.
    const Case cases[] = {
        {"unfinished behind finished", {false, 0, 3, 9, 0.9f}, {true, 900, 2, 0, 0.0f}, true},
        {"finished ahead of unfinished", {true, 900, 2, 0, 0.0f}, {false, 0, 3, 9, 0.9f}, false},
        {"larger total behind", {true, 901, 0, 0, 0}, {true, 900, 0, 0, 0}, true},
        {"equal totals", {true, 900, 0, 0, 0}, {true, 900, 0, 0, 0}, false},
        {"dead heat of session players: the larger id behind", {true, 900, 0, 0, 0, 1}, {true, 900, 0, 0, 0, 0}, true},
        {"dead heat of session players: the smaller id ahead", {true, 900, 0, 0, 0, 0}, {true, 900, 0, 0, 0, 1}, false},
        {"dead heat of a session player and an AI driver", {true, 900, 0, 0, 0, 1}, {true, 900, 0, 0, 0}, false},
        {"session ids do not order unfinished drivers", {false, 0, 1, 4, 0.3f, 1}, {false, 0, 1, 4, 0.3f, 0}, false},
        {"session ids do not outweigh the totals", {true, 899, 0, 0, 0, 1}, {true, 900, 0, 0, 0, 0}, false},
        {"lap -1 behind lap 0 whatever the node", {false, 0, -1, 9, 0.9f}, {false, 0, 0, 0, 0.0f}, true},
        {"lap before node", {false, 0, 1, 0, 0}, {false, 0, 0, 9, 0}, false},
        {"smaller node behind", {false, 0, 1, 3, 0.9f}, {false, 0, 1, 4, 0.1f}, true},
        {"smaller fraction behind", {false, 0, 1, 4, 0.2f}, {false, 0, 1, 4, 0.3f}, true},
        {"equal progress", {false, 0, 1, 4, 0.3f}, {false, 0, 1, 4, 0.3f}, false},
    };
    g_LapTimeMask = kMask;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RaceDriverRecord a, b;
        auto fill = [](RaceDriverRecord& r, const Side& s) {
            r.finished = s.finished;
            // An unfinished side gets no lap, so its total plays no part in the comparison.
            if (s.finished)
                r.laps.Add(MaskLapTime(s.total));
            r.lapIndex = s.lapIndex;
            r.node = s.node;
            r.segmentFraction = s.fraction;
            r.networkPlayerId = s.player;
        };
        fill(a, c.a);
        fill(b, c.b);
        EXPECT_EQ(a.IsBehind(b), c.behind);
    }
    g_LapTimeMask = 0;
}

TEST(RaceDriverRecordTest, AddLapKeepsTheLapAndTheBestWithPenalty)
{
    g_LapTimeMask = kMask;
    RaceDriverRecord r;
    // A new record already holds its "no best lap" value masked, so the mask has to be set before
    // the record is built.
    EXPECT_EQ(UnmaskLapTime(r.bestLap), kNoBestLap);
    r.AddLap(MaskLapTime(300), 20);
    EXPECT_EQ(UnmaskLapTime(r.laps[0]), 300u);
    EXPECT_EQ(UnmaskLapTime(r.bestLap), 320u);
    r.AddLap(MaskLapTime(250), 20);
    EXPECT_EQ(UnmaskLapTime(r.bestLap), 270u);
    // 300 + 250: the two penalties of 20 raise the laps compared for the best, 320 and 270, but
    // not the total.
    EXPECT_EQ(r.GetTotalTime(), 550);
    g_LapTimeMask = 0;
}

TEST_F(RaceInfoTest, DriversTableAndReset)
{
    CCarDefinition car;
    car.m_params.m_mass = 1234.0f;
    const std::string longName(300, 'n');
    m_info.AddDriver(longName.c_str(), &car, 3, true, -1);
    const RaceDriverRecord& d = m_info.m_drivers[0];
    EXPECT_EQ(std::string(d.name), longName.substr(0, 255));
    EXPECT_EQ(d.car, &car);
    EXPECT_FLOAT_EQ(d.carParams.m_mass, 1234.0f);
    EXPECT_EQ(d.skinIndex, 3);
    EXPECT_TRUE(d.manualGearbox);
    // Together with the first driver 70 are added, and those beyond the table's size are refused
    // without disturbing the count.
    for (int i = 1; i < 70; ++i)
        m_info.AddDriver("more", nullptr, 0, false, -1);
    EXPECT_EQ(m_info.m_driverCount, kMaxRaceDrivers);

    // Race state goes; the best lap and the driver's own settings stay.
    m_info.m_driverCount = 1;
    int hudResets = 0, ghostResets = 0;
    m_info.m_hooks.resetHudMessages = [&] { ++hudResets; };
    m_info.m_hooks.resetGhostPlayback = [&] { ++ghostResets; };
    m_info.m_raceLaps = 1;
    DriveAll(0, {8, 9, 0});
    DriveAll(0, Lap(1, 10));
    ASSERT_TRUE(d.finished);
    m_info.MarkStarted(0);
    m_info.m_drivers[0].wrongWayDistance = 12.0f;
    const uint32_t best = d.bestLap;
    m_info.ResetDrivers();
    EXPECT_EQ(d.lapIndex, -1);
    EXPECT_EQ(d.node, -1);
    EXPECT_EQ(d.furthestNode, -1);
    EXPECT_EQ(UnmaskLapTime(d.currentLapTime), 0u);
    EXPECT_EQ(d.laps.GetSize(), 0);
    // The lap storage is released, not just emptied.
    EXPECT_EQ(d.laps.GetCapacity(), 0);
    EXPECT_FALSE(d.finished);
    EXPECT_FALSE(d.reactionTaken);
    EXPECT_FALSE(d.finishSpeedTaken);
    EXPECT_FLOAT_EQ(d.wrongWayDistance, 0.0f);
    EXPECT_FALSE(g_AIDrivers[0].finished);
    EXPECT_FALSE(m_info.m_playerFinished);
    // Both values are masked, and can be compared as they are because the mask has not changed in
    // between.
    EXPECT_EQ(d.bestLap, best);
    EXPECT_EQ(d.skinIndex, 3);
    EXPECT_EQ(hudResets, 1);
    EXPECT_EQ(ghostResets, 1);

    // Index 5 is inside the table but past the one driver. Both calls have to return without
    // touching a record.
    m_info.MarkStarted(5);  // not a driver
    m_info.MarkStarted(-1);
}

TEST_F(RaceInfoTest, ToggleAndCircuitDefaults)
{
    EXPECT_EQ(m_info.m_raceToggle1, 1);
    EXPECT_EQ(m_info.m_raceToggle2, 1);
    EXPECT_EQ(m_info.m_raceToggle3, 1);
    EXPECT_EQ(m_info.m_raceLaps, 1);
    m_info.SetRaceToggles(0, 1, 0);
    EXPECT_EQ(m_info.m_raceToggle1, 0);
    EXPECT_EQ(m_info.m_raceToggle3, 0);
    // No track has been set yet, and that counts as a circuit.
    EXPECT_TRUE(m_info.IsCircuit());
    CTrackDefinition drag;
    drag.m_circular = false;
    m_info.m_track = &drag;
    EXPECT_FALSE(m_info.IsCircuit());
}

// Reaction, 60-foot, wrong-way and finish speed with cars that really move.
TEST_F(RaceInfoTest, StartMeasurementsWithMovingCars)
{
    cartest::World world;
    CCarPhysics& car = world.AddCar({0, 1, 0});
    CCarPhysics* cars[] = {&car};
    m_info.SetRaceCars(cars);
    m_info.m_raceLaps = 1;
    AddDrivers(1);
    m_info.StoreStartPositions();
    EXPECT_EQ(m_info.m_drivers[0].startPosition, car.GetCapturedPosition());

    g_RaceManager.m_phase = ERacePhase::Racing;
    // The counter is the clock for the reaction and 60-foot times, so the test sets it directly
    // instead of running a countdown.
    g_RaceManager.m_phaseCounter = 40;
    m_info.MarkStarted(0);
    g_RaceManager.m_phaseCounter = 60;
    m_info.MarkStarted(0);  // only the first request counts
    EXPECT_EQ(m_info.m_drivers[0].reactionTime, 40);

    const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    car.Place({0, 1, 18.0f}, axes[0], axes[1], axes[2]);
    // The measurements read the captured state, so a placed car has to be captured before the
    // update can see it.
    car.CaptureState();
    // Segment 5 is not forward progress from the start and crosses nothing, so the lap index stays
    // at -1 until the results are added at the end.
    g_AIDrivers[0].trackingSegment = 5;
    m_info.Update();
    EXPECT_FALSE(m_info.m_drivers[0].sixtyFootTaken);
    g_RaceManager.m_phaseCounter = 77;
    // Sixty feet are 18.288 m: 18.0 m from the stored start position falls short, 18.3 m is past
    // it.
    car.Place({0, 1, 18.3f}, axes[0], axes[1], axes[2]);
    car.CaptureState();
    m_info.Update();
    EXPECT_TRUE(m_info.m_drivers[0].sixtyFootTaken);
    EXPECT_EQ(m_info.m_drivers[0].sixtyFootTime, 77);

    // Against the line at 36 km/h with half the heading backwards: 5 m a step.
    cartest::World::Launch(car, {0, 0, -10});
    g_AIDrivers[0].trackingAlignment = -0.5f;
    // 10 m/s times the alignment of 0.5 adds 5 m, and the second update brings the sum to 10 m.
    m_info.Update();
    m_info.Update();
    EXPECT_NEAR(m_info.m_drivers[0].wrongWayDistance, 10.0f, 0.05f);
    g_AIDrivers[0].trackingAlignment = 0.2f;
    // One step with a positive alignment clears the whole distance instead of taking it down
    // gradually.
    m_info.Update();
    EXPECT_FLOAT_EQ(m_info.m_drivers[0].wrongWayDistance, 0.0f);

    m_info.AddLapResult(0, MaskLapTime(1));
    // The first result started lap 0 and this one finishes the race. The finish speed is taken
    // from the car at that moment, still at 10 m/s or 36 km/h.
    m_info.AddLapResult(0, MaskLapTime(100));
    EXPECT_TRUE(m_info.m_drivers[0].finishSpeedTaken);
    EXPECT_NEAR(m_info.m_drivers[0].finishSpeed, 36.0f, 0.2f);
    // TearDown leaves the race manager alone, so the racing phase set here is undone by hand
    // before tests outside this fixture run.
    g_RaceManager = CRaceManager();
}

}  // namespace
