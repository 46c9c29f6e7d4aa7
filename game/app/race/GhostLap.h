#pragma once
// A lap of the player's car kept as poses every fifth step, and the ghost car posed from the best
// lap so far while the player races alone. In memory only.

#include <cstdint>

#include "engine/core/Array.h"
#include "engine/core/Geometry.h"

class CCarPhysics;

inline constexpr int32_t kGhostFrameSteps = 5;
inline constexpr int32_t kGhostCapacity   = static_cast<int32_t>(49 * 180) / kGhostFrameSteps;  // 180 s

struct GhostFrame {
    float position[3];
    float orientation[4];  // x, y, z, w
    float wheels[4][3];
};
static_assert(sizeof(GhostFrame) == 19 * sizeof(float));

class CGhostCarLap {
public:
    CGhostCarLap();
    virtual ~CGhostCarLap() = default;
    CGhostCarLap(const CGhostCarLap&) = delete;
    CGhostCarLap& operator=(const CGhostCarLap&) = delete;

    void RecordTick(const CCarPhysics& car);
    bool SampleAt(GhostFrame& out, int32_t tick) const;
    void CopyFrom(const CGhostCarLap& other);
    void Empty() { m_tickCounter = m_frameCount = 0; }
    void ResetTicks() { m_tickCounter = 0; }

    int32_t GetTickCounter() const { return m_tickCounter; }
    int32_t GetFrameCount() const { return m_frameCount; }
    const GhostFrame& GetFrame(int32_t i) const { return m_frames[i]; }

private:
    CArray<GhostFrame> m_frames;  // sized once to kGhostCapacity
    int32_t            m_tickCounter = 0;
    int32_t            m_frameCount = 0;
};

// The ghost car's pose of the last two steps and the pose it is drawn at. The car object that
// draws it reads this (see g_DrawGhostCar).
struct GhostCarPose {
    Vec3 position, prevPosition, renderPosition;
    Vec3 axes[3], prevAxes[3], renderAxes[3];  // right, up, forward
    Vec3 wheels[4], prevWheels[4], renderWheels[4];

    void Set(const GhostFrame& previous, const GhostFrame& current);
    void Interpolate(float fraction);
};

extern CGhostCarLap g_CurrentLapGhost;
extern CGhostCarLap g_BestLapGhost;
extern GhostCarPose g_GhostCar;
extern bool         g_GhostEnabled;    // a best lap exists to race against
extern bool         g_GhostPoseValid;  // the ghost was posed this step

// Poses the ghost from the best lap at the player's lap time (steps); false leaves it hidden.
bool PoseGhostCar(int32_t lapTicks);
