#pragma once
// The race kept in memory: every car sampled every third step while the race is live, and blended
// back into the cars after the finish. Rebuilt for every race, never written to a file.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <span>

#include "engine/core/Geometry.h"

class CCarPhysics;

inline constexpr int32_t kReplayFrames     = 9800;  // 600 s at one frame every 3 steps
inline constexpr int32_t kReplayFrameSteps = 3;

struct ReplayWheel {
    Vec3    position;
    float   rotation = 0.0f;
    float   slip = 0.0f;       // slip ratio, m per step
    float   slipAngle = 0.0f;
    uint8_t onGround = 0;
    uint8_t slow = 0;
    Vec3    contactPoint;
    Vec3    contactNormal;
    int32_t surface = 0;
    float   load = 0.0f;
    Vec3    forces;  // lateral and longitudinal tyre factors, skid level
};

struct ReplayFrame {
    Vec3        velocity;
    Vec3        position;
    float       orientation[4] = {0.0f, 0.0f, 0.0f, 1.0f};  // x, y, z, w
    float       speed = 0.0f;  // km/h
    float       steering = 0.0f;
    ReplayWheel wheels[4];
    int32_t     gear = 1;
    int32_t     targetGear = 1;
    int32_t     shiftTimer = 0;
    int32_t     rpm = 0;
    float       throttle = 0.0f;
    float       brake = 0.0f;
};

static_assert(std::is_trivially_destructible_v<ReplayFrame>, "recorded frames are dropped with their buffer");

class CReplay {
public:
    CReplay() = default;
    virtual ~CReplay() = default;
    CReplay(const CReplay&) = delete;
    CReplay& operator=(const CReplay&) = delete;

    // Buffers for these cars, empty, recording. The cars are the race's and must outlive the use.
    void Reset(std::span<CCarPhysics* const> cars);
    void Record();
    void Play();
    static void Interpolate(ReplayFrame& out, const ReplayFrame& a, const ReplayFrame& b, float t);
    static void Capture(ReplayFrame& out, const CCarPhysics& car);
    static void WriteInto(CCarPhysics& car, const ReplayFrame& frame);

    // Playback from the start.
    void StartPlayback()
    {
        m_recording = false;
        m_stepCounter = 0;
    }
    // 0..1000 for the in-race menu's bar.
    int32_t GetProgress() const;

    // index below GetFramesRecorded(): the frames past it are not made yet.
    const ReplayFrame& GetFrame(int32_t car, int32_t index) const { return m_buffers[car].get()[index]; }
    int32_t            GetCarCount() const { return m_carCount; }
    int32_t            GetFramesRecorded() const { return m_framesRecorded; }
    int32_t&           Position() { return m_stepCounter; }  // playback position, steps
    int32_t            GetStepCounter() const { return m_stepCounter; }
    bool               IsRecording() const { return m_recording; }

private:
    // Each car's buffer holds room for kReplayFrames from the reset on, but a frame is made only
    // when it is recorded: the pages of the frames a race never reaches are never touched.
    struct FreeFrames {
        void operator()(ReplayFrame* frames) const { ::operator delete(static_cast<void*>(frames)); }
    };
    using FrameBuffer = std::unique_ptr<ReplayFrame, FreeFrames>;

    std::unique_ptr<FrameBuffer[]> m_buffers;
    int32_t m_carCount       = 0;
    int32_t m_framesRecorded = 0;
    int32_t m_stepCounter    = 0;
    bool    m_recording      = true;
    std::span<CCarPhysics* const> m_cars;
};

extern CReplay g_Replay;
