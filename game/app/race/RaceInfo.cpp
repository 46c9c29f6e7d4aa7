/*
 * Keeps the score of a race: the lap and node each driver is on, lap times, time lost off the road
 * and the running order. CRaceInfo::Update runs once per race step, reads the tracking segment and
 * fraction from g_AIDrivers and calls CompleteLap on a crossing, which ends a driver's race
 * through FinishDriver; SortPositions then ranks the records with IsBehind. Laps timed elsewhere
 * come in through AddLapResult. ResetDrivers puts the records back to the grid state before
 * counting starts. Stored lap times are masked, so they are unmasked before any arithmetic or
 * comparison.
 */
#include "game/app/race/RaceInfo.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "engine/app/GameApplication.h"
#include "engine/render/PhysicsMesh.h"
#include "game/app/DrivingGameApp.h"
#include "game/app/race/RaceManager.h"
#include "game/data/CarDefinition.h"
#include "game/data/TrackDefinition.h"
#include "game/vehicles/AIDriver.h"
#include "game/vehicles/AIPath.h"
#include "game/vehicles/CarPhysics.h"

// Zero leaves times plain. Changing the mask while laps are stored would make them decode to wrong
// values.
uint32_t  g_LapTimeMask = 0;
CRaceInfo g_RaceInfo;

namespace {

// How many lap-tracking nodes a car may pass in one step and still be moving forward.
constexpr int32_t kMaxForwardNodes = 4;

// Calling an empty std::function throws, so a hook nobody has set is passed over.
template <class F>
void Call(const F& hook)
{
    if (hook)
        hook();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// RaceDriverRecord

RaceDriverRecord::RaceDriverRecord() : bestLap(MaskLapTime(kNoBestLap)) {}

void RaceDriverRecord::AddLap(uint32_t maskedLapTime, int32_t lapPenalty)
{
    laps.Add(maskedLapTime);
    uint32_t best = kNoBestLap;
    for (uint32_t lap : laps) {
        const uint32_t total = UnmaskLapTime(lap) + static_cast<uint32_t>(lapPenalty);
        if (total < best)
            best = total;
    }
    bestLap = MaskLapTime(best);
}

// A strict order: equal records are not behind each other, so neither moves in the sort. Finished
// drivers lead unfinished ones; among the unfinished, lap 2 node 5 is behind lap 2 node 6 whatever
// the fractions.
bool RaceDriverRecord::IsBehind(const RaceDriverRecord& other) const
{
    if (finished != other.finished)
        return !finished;
    if (finished) {
        const int32_t total = GetTotalTime(), otherTotal = other.GetTotalTime();
        if (total != otherTotal)
            return total > otherTotal;
        // Every machine of a session has the same two totals but its own player in slot 0: a dead
        // heat between session players goes by their ids, so all of them agree on the order.
        return networkPlayerId >= 0 && other.networkPlayerId >= 0 && networkPlayerId > other.networkPlayerId;
    }
    if (lapIndex != other.lapIndex)
        return lapIndex < other.lapIndex;
    if (node != other.node)
        return node < other.node;
    return segmentFraction < other.segmentFraction;
}

// Penalties are not in the stored laps, so they can worsen bestLap but do not change the finishing
// order.
int32_t RaceDriverRecord::GetTotalTime() const
{
    uint32_t total = 0;
    for (uint32_t lap : laps)
        total += UnmaskLapTime(lap);
    return static_cast<int32_t>(total);
}

bool RaceDriverRecord::HasPlaceholderLap() const
{
    for (uint32_t lap : laps)
        if (UnmaskLapTime(lap) == PlaceholderLap)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// CRaceInfo

CRaceInfo::CRaceInfo() = default;

int32_t CRaceInfo::RaceTime() const { return (m_raceManager ? *m_raceManager : g_RaceManager).GetRaceTime(); }

// The car list may be shorter than the driver list or hold null entries, so callers test the
// result.
CCarPhysics* CRaceInfo::GetCar(int32_t driver) const
{
    if (driver < 0 || static_cast<size_t>(driver) >= m_cars.size())
        return nullptr;
    return m_cars[static_cast<size_t>(driver)];
}

void CRaceInfo::AddDriver(const char* name, CCarDefinition* car, int32_t skinIndex, bool manualGearbox,
                          int32_t networkPlayerId)
{
    if (m_driverCount >= kMaxRaceDrivers)
        return;
    RaceDriverRecord& d = m_drivers[m_driverCount];
    // Clearing first and copying at most 255 characters keeps the last byte zero: a longer name is
    // cut but still terminated.
    std::memset(d.name, 0, sizeof(d.name));
    if (name)
        std::strncpy(d.name, name, sizeof(d.name) - 1);
    d.car = car;
    if (car)
        d.carParams = car->m_params;
    d.skinIndex = skinIndex;
    d.manualGearbox = manualGearbox;
    d.networkPlayerId = networkPlayerId;
    // Set again because a record built before the mask was drawn would no longer decode to
    // kNoBestLap.
    d.bestLap = MaskLapTime(kNoBestLap);
    d.currentLapTime = MaskLapTime(0);
    d.lapTimer.Start();
    ++m_driverCount;
}

void CRaceInfo::SetRaceToggles(int32_t t1, int32_t t2, int32_t t3)
{
    m_raceToggle1 = t1;
    m_raceToggle2 = t2;
    m_raceToggle3 = t3;
}

bool CRaceInfo::IsCircuit() const { return m_track ? m_track->m_circular : true; }

// The first call after ResetDrivers takes the time; later gear requests leave it alone.
void CRaceInfo::MarkStarted(int32_t driver)
{
    if (driver < 0 || driver >= m_driverCount)
        return;
    RaceDriverRecord& d = m_drivers[driver];
    if (d.reactionTaken)
        return;
    d.reactionTaken = true;
    d.reactionTime = RaceTime();
}

// Update measures the sixty-foot distance from these positions, and ResetDrivers does not touch
// them.
void CRaceInfo::StoreStartPositions()
{
    for (int32_t i = 0; i < m_driverCount; ++i)
        if (const CCarPhysics* car = GetCar(i))
            m_drivers[i].startPosition = car->GetCapturedPosition();
}

// Empties the lap list but leaves bestLap, the start position and the driver's identity as they
// are.
void CRaceInfo::ResetDrivers()
{
    for (int32_t i = 0; i < m_driverCount; ++i) {
        RaceDriverRecord& d = m_drivers[i];
        d.lapIndex = -1;
        d.node = -1;
        d.furthestNode = -1;
        d.currentLapTime = MaskLapTime(0);
        d.penalty = 0;
        d.position = 0;
        d.laps.RemoveAll();
        d.finished = false;
        d.reactionTaken = false;
        d.sixtyFootTaken = false;
        d.finishSpeedTaken = false;
        d.reactionTime = 0;
        d.wrongWayDistance = 0.0f;
        d.lapTimer.Update();
        d.lapTimer.Mark();
        g_AIDrivers[i].finished = false;
    }
    Call(m_hooks.resetHudMessages);
    Call(m_hooks.resetGhostPlayback);
    m_playerFinished = false;
}

void CRaceInfo::FinishDriver(int32_t i)
{
    if (i < 0 || i >= kMaxRaceDrivers)
        return;
    RaceDriverRecord& d = m_drivers[i];
    // CompleteLap has already counted past the end: in a 3-lap race lapIndex arrives as 3 and goes
    // back to 2, the last lap driven.
    d.lapIndex = m_raceLaps - 1;
    d.finished = true;
    d.finishSpeedTaken = true;
    const CCarPhysics* car = GetCar(i);
    d.finishSpeed = car ? car->GetCapturedSpeedKmh() : 0.0f;
    // Update skips drivers with this flag, which freezes their lap, node and lap time.
    g_AIDrivers[i].finished = true;
}

void CRaceInfo::CompleteLap(int32_t i)
{
    if (i < 0 || i >= kMaxRaceDrivers)
        return;
    RaceDriverRecord& d = m_drivers[i];
    if (i == 0 && m_hooks.isOwnNetworkId && m_hooks.isOwnNetworkId(d.networkPlayerId) && m_hooks.queueLapTimeMessage)
        m_hooks.queueLapTimeMessage(d.networkPlayerId, UnmaskLapTime(d.currentLapTime));

    // The first crossing after the start only begins lap 0.
    if (d.lapIndex != -1) {
        const uint32_t lap = UnmaskLapTime(d.currentLapTime);
        const uint32_t best = UnmaskLapTime(d.bestLap);
        // Compared without the penalty, unlike bestLap below. With a best of 2920, a lap of 2900
        // with 40 penalty steps gets through here, yet bestLap stays because 2940 is slower.
        if (i == 0 && lap < best) {
            if (m_hooks.lapQualifiesForRecord && m_hooks.lapQualifiesForRecord(lap))
                Call(m_hooks.showNewLapRecord);
            if (m_driverCount == 1)
                Call(m_hooks.keepGhostOfLap);
        }
        const uint32_t withPenalty = lap + static_cast<uint32_t>(d.penalty);
        if (best == kNoBestLap || withPenalty < best)
            d.bestLap = MaskLapTime(withPenalty);
        d.laps.Add(d.currentLapTime);
        d.currentLapTime = MaskLapTime(0);
        d.penalty = 0;
        // The real-time lap clock of network drivers counts from this mark, so the next lap starts
        // at zero.
        d.lapTimer.Mark();
        if (i == 0)
            Call(m_hooks.emptyCurrentLapGhost);
    }

    // Starting from -1, a 3-lap race ends on the fourth crossing.
    ++d.lapIndex;
    if (d.lapIndex >= m_raceLaps) {
        FinishDriver(i);
        if (i == 0) {
            // With the flag off, the live step lets the AI driver take over car 0.
            if (auto* app = dynamic_cast<CDrivingGameApp*>(g_Application))
                app->m_playerDrivesCar0 = false;
            m_playerFinished = true;
            Call(m_hooks.showFinishBanner);
        }
    }
}

void CRaceInfo::Update()
{
    for (int32_t i = 0; i < m_driverCount; ++i) {
        const CCarPhysics* car = GetCar(i);
        if (!car)
            continue;
        const float alignment = g_AIDrivers[i].trackingAlignment;
        RaceDriverRecord& d = m_drivers[i];
        if (alignment < 0.0f)
            d.wrongWayDistance += std::fabs(alignment * car->GetCapturedSpeedKmh() / 3.6f);
        else
            d.wrongWayDistance = 0.0f;
    }

    const int32_t n = g_LapTrackingPath.nodes.GetSize();
    // Without a usable line no lap time, penalty or position changes in this step.
    if (!g_RacingLine || n < 2)
        return;
    const bool closedLine = g_LapTrackingPath.closed;

    for (int32_t i = 0; i < m_driverCount; ++i) {
        RaceDriverRecord& d = m_drivers[i];
        const CCarPhysics* car = GetCar(i);
        const CAIDriver&   ai = g_AIDrivers[i];

        if (car && !d.sixtyFootTaken && Length(car->GetCapturedPosition() - d.startPosition) >= kSixtyFeet) {
            d.sixtyFootTime = RaceTime();
            d.sixtyFootTaken = true;
        }
        if (ai.finished)
            continue;

        // Drivers of this machine count steps; those with a network id take real time converted to
        // steps, so a clock difference of 60.5 becomes 2964.
        if (d.networkPlayerId == -1) {
            d.currentLapTime = MaskLapTime(UnmaskLapTime(d.currentLapTime) + 1);
        } else {
            d.lapTimer.Update();
            const float steps = (d.lapTimer.GetCurrent() - d.lapTimer.GetMark()) * 49.0f;
            d.currentLapTime = MaskLapTime(steps > 0.0f ? static_cast<uint32_t>(steps) : 0u);
        }

        if (car) {
            int32_t offRoad = 0;
            for (int32_t w = 0; w < 4; ++w) {
                const CCarPhysics::Wheel& wheel = car->GetWheel(w);
                if (wheel.onGround && wheel.surface != Asphalt && wheel.surface != Rumble)
                    ++offRoad;
            }
            // Wheels in the air do not count. A car with three wheels on the grass for 49 steps
            // collects 98 penalty steps.
            if (offRoad >= 3)
                d.penalty += 2;
        }

        const int32_t k = ai.trackingSegment;
        bool forward = false;
        // The nodes wrap at the line: with 100 nodes and furthestNode 98, nodes 99, 0, 1 and 2 are
        // forward. A larger jump is not taken as progress.
        for (int32_t step = 1; step <= kMaxForwardNodes; ++step) {
            // f = -1 is the start: nodes 0 to 3 count as forward.
            const int32_t ahead = ((d.furthestNode + step) % n + n) % n;
            if (k == ahead)
                forward = true;
        }
        if (forward) {
            // A crossing needs both the last node on the previous step and forward movement now. A
            // car that backs from node 0 to the last node and returns to 0 gains no lap, because
            // furthestNode is still 0. Network drivers other than driver 0 are not given laps
            // here.
            const bool crossed = d.node == (closedLine ? n - 1 : n - 2);
            if (crossed && (d.networkPlayerId == -1 || i == 0))
                CompleteLap(i);
            d.furthestNode = k;
        }
        // Follows the car backwards too, so the ranking uses where it is and not the furthest node
        // it reached.
        d.node = k;
        d.segmentFraction = ai.trackingFraction;
    }
    SortPositions();
}

// Sorts indices, so the large records stay in place and keep matching their cars. If driver 2
// leads, then 0, then 1, the slots go from 0,1,2 to 2,1,0 and then 2,0,1.
void CRaceInfo::SortPositions()
{
    int32_t slots[kMaxRaceDrivers];
    for (int32_t s = 0; s < m_driverCount; ++s)
        slots[s] = s;
    for (int32_t s = 0; s < m_driverCount; ++s) {
        for (int32_t t = s + 1; t < m_driverCount; ++t)
            if (m_drivers[slots[s]].IsBehind(m_drivers[slots[t]]))
                std::swap(slots[s], slots[t]);
        m_drivers[slots[s]].position = s;
    }
}

void CRaceInfo::AddLapResult(int32_t driver, uint32_t maskedLapTime)
{
    if (driver < 0 || driver >= m_driverCount)
        return;
    RaceDriverRecord& d = m_drivers[driver];
    if (d.finished)
        return;
    // As in CompleteLap, the first result only begins lap 0, and its time is dropped.
    if (d.lapIndex != -1)
        d.AddLap(maskedLapTime, d.penalty);
    ++d.lapIndex;
    if (d.lapIndex >= m_raceLaps)
        FinishDriver(driver);
}
