// One fixed step of a race: controls, the world, the race rules, force feedback and the resets.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "game/app/DrivingGameApp.h"

#include "engine/sound/SoundSystem.h"
#include "game/app/race/RaceCameras.h"
#include "game/app/race/LevelLoader.h"
#include "game/app/race/RaceInfo.h"
#include "game/app/race/RaceManager.h"
#include "game/app/race/RaceStepThreads.h"
#include "game/app/race/RaceWorldStep.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/vehicles/CarObject.h"
#include "game/vehicles/CarParticles.h"
#include "game/vehicles/CarPhysics.h"
#include "game/vehicles/Skidmarks.h"
#include "game/vehicles/MiniPhysicsObject.h"

namespace {

struct AIInputs {
    float steer = 0.0f, throttle = 0.0f, brake = 0.0f;
};

// What one step works with: the level, the phase it started in, the profile's bindings, the
// devices and the player's controls of this step.
struct RaceStepContext {
    CDrivingGameApp&     app;
    CRaceLevel&          level;
    CRaceManager&        manager;
    const CGameOptions&  options;
    IControlInput&       input;
    bool                 recording = true;  // false while the replay plays back
    bool                 playerDrives = true;  // the player's controls drive car 0
    PlayerControlOutput  player;
};

const CGameOptions& StepOptions(const CRaceLevel& level)
{
    static const CGameOptions s_defaultOptions;
    return level.options ? *level.options : g_CurrentOptions ? *g_CurrentOptions : s_defaultOptions;
}

bool InputsPass(const CRaceManager& manager)
{
    return manager.m_phase == ERacePhase::Racing || manager.m_phase == ERacePhase::Finished ||
           (manager.m_phase == ERacePhase::Countdown && manager.m_startAllowed);
}

// Before the start is allowed nobody steers, accelerates or brakes, for the rest of the step.
void GateInputs(const CRaceManager& manager, PlayerControlOutput& player, AIInputs& ai)
{
    if (InputsPass(manager))
        return;
    player.throttle = player.brake = 0.0f;
    player.controllerSteer = player.keyboardSteer = 0.0f;
    ai = AIInputs();
}

// The player's controls of this step.
void ReadControls(RaceStepContext& step)
{
    ControlReplay replay;
    replay.recording = step.recording;
    if (step.level.hooks.describeReplay)
        step.level.hooks.describeReplay(replay);
    const int32_t carCount = g_RaceCars.GetSize();
    step.player = step.level.controls.Evaluate(step.input, step.options, carCount > 0 ? g_RaceCars[0] : nullptr,
                                               step.level.cameras, replay);
}

// Another machine's player drives it: 0 here, 1 its received states move it, 2 it stands.
int32_t RemoteCarMode(const CRaceLevel& level, int32_t car)
{
    return level.hooks.remoteCarMode ? level.hooks.remoteCarMode(car) : 0;
}

void StandRemoteCar(CCarPhysics& car)
{
    car.SetSteering(0.0f, true, true);
    car.SetPedals(0.0f, 0.0f, 0.0f);
}

// Cars held before the start signal: the engines rev against the handbrake, the world stands.
void HoldCarsOnGrid(RaceStepContext& step)
{
    const int32_t carCount = g_RaceCars.GetSize();
    for (int32_t i = 0; i < carCount; ++i) {
        CCarPhysics& car = *g_RaceCars[i];
        car.PrepareCollision(g_TrackPhysicsMesh);
        AIInputs ai;
        g_AIDrivers[i].Update(&car, &ai.steer, &ai.throttle, &ai.brake, false);
        g_AIDrivers[i].ResetStartState();
        car.RateLimitSteering(0.0f);
        car.SetSteering(0.0f, true, true);
        GateInputs(step.manager, step.player, ai);
        if (i == 0 && step.playerDrives) {
            car.SetPedals(step.player.throttle, step.player.brake, 1.0f);
        } else if (RemoteCarMode(step.level, i) == 0) {
            car.SetSteering(ai.steer, true, true);
            car.SetPedals(ai.throttle, ai.brake, 1.0f);
        }
    }
    for (int32_t i = 0; i < carCount; ++i) {
        g_RaceCars[i]->UpdateFreeRevs();
        g_RaceCars[i]->UpdateParticles();
    }
}

void DrivePlayerCar(const RaceStepContext& step, CCarPhysics& car, bool settling)
{
    const PlayerControlOutput& player = step.player;
    const float steer = std::clamp(player.controllerSteer + car.RateLimitSteering(player.keyboardSteer), -1.0f, 1.0f);
    car.SetSteering(steer, player.steeringAssist, true);
    car.SetPedals(player.throttle, player.brake, settling ? 1.0f : player.handbrake);
    if (player.gearRequest != 0 && step.manager.m_phase == ERacePhase::Racing) {
        car.SetShiftRequest(player.gearRequest);
        g_RaceInfo.MarkStarted(0);
    }
}

void DriveAICar(CCarPhysics& car, const AIInputs& ai, bool settling)
{
    car.SetSteering(ai.steer, true, false);
    car.SetPedals(ai.throttle, ai.brake, settling ? 1.0f : 0.0f);
}

// The replay and the ghosts take the step's result.
void RecordReplayAndGhost(const RaceStepContext& step)
{
    const RaceLevelHooks& hooks = step.level.hooks;
    if (step.manager.m_phase != ERacePhase::Settling && hooks.recordReplay)
        hooks.recordReplay();
    if (step.manager.m_phase == ERacePhase::Racing && hooks.recordGhostTick)
        hooks.recordGhostTick();
    if (hooks.poseGhost)
        hooks.poseGhost();
}

// The level's pool for the thread count it asks for; null for one thread, the old path.
CRaceStepThreads* StepThreads(CRaceLevel& level)
{
    int32_t setting = level.stepThreads;
    if (setting < 0) {
        const char* text = std::getenv("VELKARO_STEP_THREADS");
        setting = text && *text ? std::atoi(text) : 1;
    }
    const int32_t threads = CRaceStepThreads::Resolve(setting);
    if (threads < 2) {
        level.stepPool.reset();
        return nullptr;
    }
    if (!level.stepPool || level.stepPool->Count() != threads)
        level.stepPool = std::make_unique<CRaceStepThreads>(threads);
    return level.stepPool.get();
}

// Live: the shared world step with each car driven by its player or its AI driver.
void StepLiveWorld(RaceStepContext& step)
{
    RaceWorldView view;
    view.cars = step.level.carSimulations.GetData();
    view.carCount = step.level.carSimulations.GetSize();
    view.objects = g_MiniPhysicsObjects.GetData();
    view.objectCount = g_MiniPhysicsObjects.GetSize();
    view.track = &g_TrackPhysicsMesh;
    view.world = step.level.world;
    view.contacts = step.level.contacts;
    view.threads = StepThreads(step.level);
    const bool settling = step.manager.m_phase == ERacePhase::Settling;
    // Each car's driver thinks on whichever thread the step gives it and leaves its outputs here;
    // the player's car, the gate and the controls follow in the race's order.
    std::array<AIInputs, kMaxAIDrivers> thoughts;
    const auto drivesPlayer = [&step](int32_t i) { return i == 0 && step.playerDrives; };
    CarThinkFns think;
    think.look = [&](int32_t i, CCarPhysics& car) {
        AIInputs& ai = thoughts[static_cast<size_t>(i)];
        ai = AIInputs();
        g_AIDrivers[i].Look(&car, &ai.steer, &ai.throttle, &ai.brake, drivesPlayer(i));
    };
    think.decide = [&](int32_t i, CCarPhysics&, bool everyLooked) {
        AIInputs& ai = thoughts[static_cast<size_t>(i)];
        g_AIDrivers[i].Decide(&ai.steer, &ai.throttle, &ai.brake, everyLooked);
    };
    const CarDriveFn drive = [&](int32_t i, CCarPhysics& car) {
        const bool playerCar = drivesPlayer(i);
        AIInputs ai = thoughts[static_cast<size_t>(i)];
        GateInputs(step.manager, step.player, ai);
        if (playerCar)
            DrivePlayerCar(step, car, settling);
        else if (const int32_t remote = RemoteCarMode(step.level, i); remote == 2)
            StandRemoteCar(car);
        else if (remote == 0)
            DriveAICar(car, ai, settling);
    };
    // Every race car is a car object: the world step hands back the one it just stepped.
    const CarStepFn particles = [](CCarPhysics& car) { static_cast<CCarObject&>(car).UpdateParticles(); };
    view.think = &think;  // the loader makes no more cars than drivers
    StepRaceWorld(view, drive, particles);
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
        g_RaceCars[i]->UpdateSkidmarks();
    RecordReplayAndGhost(step);
}

// Playback: the replay writes the cars; they only meet the track and each other for the marks.
void PlayBackReplay(RaceStepContext& step)
{
    const int32_t carCount = g_RaceCars.GetSize();
    for (int32_t i = 0; i < carCount; ++i)
        g_RaceCars[i]->StorePreviousState();
    if (step.level.hooks.playReplay)
        step.level.hooks.playReplay();
    for (int32_t i = 0; i < carCount; ++i) {
        CCarObject& car = *g_RaceCars[i];
        car.CollideWithTrack(g_TrackPhysicsMesh);
        for (int32_t j = i + 1; j < carCount; ++j)
            car.CollideWithCar(*g_RaceCars[j]);
        car.UpdateParticles();
        car.UpdateSkidmarks();
    }
}

// Cameras, particles and skid marks.
void UpdateViews(const RaceStepContext& step)
{
    const RaceLevelHooks& hooks = step.level.hooks;
    if (hooks.updateCameras)
        hooks.updateCameras(step.level.controls.m_keyboard, step.player.lookBack);
    g_CarParticleSystems.Update();
    AgeSkidmarks();
}

// Force feedback from the front tyres of the player's car.
void UpdateForceFeedback(RaceStepContext& step)
{
    CRaceLevel& level = step.level;
    if (step.recording) {
        float force = 0.0f;
        if (g_RaceCars.GetSize() > 0)
            for (int32_t w = 0; w < 2; ++w) {
                const auto& wheel = g_RaceCars[0]->GetWheel(w);
                if (wheel.onGround)
                    force += std::fabs(wheel.slipAngleCos) * wheel.lateralForce;
            }
        level.forceWindow.Push(force);
        level.forceValue = static_cast<int32_t>(level.forceWindow.GetMean());
    }
    const int32_t joysticks = std::clamp(step.input.GetJoystickCount(), 0, kNumDeviceConfigs);
    for (int32_t k = 0; k < joysticks; ++k) {
        const DeviceInputConfig& config = step.options.m_deviceConfigs[k];
        int32_t value = 0;
        if (step.recording) {
            if (!config.forceFeedback)
                continue;
            value = static_cast<int32_t>(static_cast<float>(config.forceStrength) * 2.0f / 100.0f *
                                         static_cast<float>(level.forceValue));
        }
        if (level.hooks.setForce)
            level.hooks.setForce(k, value);
        else
            step.app.m_input.SetForce(k, value, 0);
    }
}

// A car thrown faster than any car can go goes back to its own grid slot.
void ResetRunawayCars(const RaceStepContext& step)
{
    const StartGrid& grid = step.level.grid;
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i) {
        CCarPhysics& car = *g_RaceCars[i];
        if (car.GetSpeedKmh() > kResetSpeedKmh) {
            const Vec3 slot = grid.SlotPosition(step.level.GridSlotOfCar(i));
            car.Reset(slot + grid.y * 0.5f, grid.x, grid.y, grid.z);
            car.ChangeGear(kNeutralGearIndex);
        }
    }
}

// Sounds, damage and the session.
void UpdateSoundsDamageAndSession(const RaceStepContext& step)
{
    const RaceLevelHooks& hooks = step.level.hooks;
    if (g_SoundSystem) {
        const bool settling = step.manager.m_phase == ERacePhase::Settling;
        const CarSoundListener listener = ActiveSoundListener(step.level);
        for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i) {
            if (settling)
                g_RaceCars[i]->ClearCollisionSoundFlags();
            else
                g_RaceCars[i]->UpdateSound(listener);
        }
    }
    if (step.manager.m_phase == ERacePhase::Racing)
        for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
            g_RaceCars[i]->ApplyDamage();
    if (hooks.updateNetwork)
        hooks.updateNetwork();
}

}  // namespace

void CDrivingGameApp::SimulationStep()
{
    ++m_stepsRun;
    CRaceLevel& level = m_level;
    if (!level.Exists()) {
        m_mouseEvents.SetSize(0);
        return;
    }
    level.aiView.phase = g_RaceManager.m_phase;
    CInputManagerControls managerInput(m_input);
    RaceStepContext step{*this,
                         level,
                         g_RaceManager,
                         StepOptions(level),
                         level.controlInput ? *level.controlInput : static_cast<IControlInput&>(managerInput),
                         !level.hooks.isReplayRecording || level.hooks.isReplayRecording(),
                         m_playerDrivesCar0 && !level.aiDrivesPlayerCar,
                         PlayerControlOutput()};

    ReadControls(step);
    if (level.hooks.updateRemoteCars)
        level.hooks.updateRemoteCars();
    if (!m_carsReleased)
        HoldCarsOnGrid(step);
    else if (step.recording)
        StepLiveWorld(step);
    else
        PlayBackReplay(step);
    UpdateViews(step);
    m_mouseEvents.SetSize(0);  // the control pass keeps the previous keyboard snapshot
    g_RaceManager.Update();
    UpdateForceFeedback(step);
    ResetRunawayCars(step);
    UpdateSoundsDamageAndSession(step);
    dJointGroupEmpty(level.contacts);  // this step's contacts go
}
