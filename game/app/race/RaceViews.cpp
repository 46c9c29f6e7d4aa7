// The race's cameras, replay and ghost as the application runs them: built with the level, moved
// by every race step, blended for every frame and freed with the level.
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

#include "game/app/DrivingGameApp.h"
#include "game/app/race/CameraModes.h"
#include "game/app/race/CameraTV.h"
#include "game/app/race/GhostLap.h"
#include "game/app/race/RaceCameras.h"
#include "game/vehicles/CarSounds.h"
#include "game/app/race/RaceInfo.h"
#include "game/app/race/RaceManager.h"
#include "game/app/race/Replay.h"
#include "game/data/CarDefinition.h"
#include "game/vehicles/CarPhysics.h"

// Owns every camera of the level, and the other functions reach them through this list: the active
// camera is just the level's index into it. Hooks placed on the level build the list, move it each
// race step and empty it at unload. Each step updates all cameras but gives input only to the
// active one, and the sound listener reads its place from that same camera. The replay and ghosts
// are reset through another hook, which also gives the race manager and race info their way back
// into both.
std::vector<std::unique_ptr<CCameraMode>> g_Cameras;
// Points into g_Cameras without owning, so it must be nulled whenever the list is cleared;
// UpdateCameras tests it before use.
CCameraFixed* g_BonnetCamera = nullptr;
CCameraFixed* g_CinemaCamera = nullptr;
// Indexes both g_RaceCars and the drivers of g_RaceInfo, so the two must keep the same order.
int32_t       g_FollowedCar  = 0;

namespace {

std::span<CCarPhysics* const> RaceCars(const CRaceLevel& level)
{
    // Refers to the level's own array, so the span must not outlive a change to that array's size.
    return std::span<CCarPhysics* const>(level.carSimulations.GetData(), static_cast<size_t>(level.carSimulations.GetSize()));
}

// A hook another part of the level may also fill: both run, the earlier first.
template <class Signature>
void Chain(std::function<Signature>& hook, std::type_identity_t<std::function<Signature>> mine)
{
    // An empty std::function throws when called, so an unset hook takes the new function directly
    // instead of being wrapped.
    if (!hook) {
        hook = std::move(mine);
        return;
    }
    // The earlier hook moves into the closure before the assignment replaces it. Arguments reach
    // both as lvalues, so the first cannot consume what the second needs.
    hook = [earlier = std::move(hook), mine = std::move(mine)](auto&... args) {
        earlier(args...);
        mine(args...);
    };
}

Vec3 FromArray(const float (&v)[3]) { return {v[0], v[1], v[2]}; }

}  // namespace

void CDrivingGameApp::InstallRaceViewHooks()
{
    RaceLevelHooks& hooks = m_level.hooks;
    // Chaining adds to what is there, so installing twice on the same hooks would run each of
    // these three twice; the plain assignments below just replace.
    Chain(hooks.createCamerasAndGhost, [this](CCarPhysics& car) { CreateCameras(car); });
    Chain(hooks.unloadLevelObjects, [this] { FreeCameras(); });
    Chain(hooks.resetReplay, [this] { ResetReplayAndGhost(); });
    hooks.isReplayRecording = [] { return g_Replay.IsRecording(); };
    hooks.recordReplay = [] { g_Replay.Record(); };
    hooks.playReplay = [] { g_Replay.Play(); };
    hooks.recordGhostTick = [] {
        if (g_RaceCars.GetSize() > 0)
            g_CurrentLapGhost.RecordTick(*g_RaceCars[0]);
    };
    hooks.poseGhost = [] { PoseGhostCar(static_cast<int32_t>(UnmaskLapTime(g_RaceInfo.m_drivers[0].currentLapTime))); };
    hooks.describeReplay = [](ControlReplay& replay) {
        // The control gets the address of the replay's position, so it follows later changes,
        // while the frame count is a copy from the moment of the call.
        replay.position = &g_Replay.Position();
        replay.framesRecorded = g_Replay.GetFramesRecorded();
    };
    hooks.updateCameras = [this](const InputSnapshot& keys, bool lookBack) { UpdateCameras(keys, lookBack); };
    // Shares the index by address: a change made through either side is seen by both.
    m_level.cameras.activeIndex = &m_level.cameraIndex;
    m_level.cameras.count = 0;
    m_level.cameras.isReplayOnly = [](int32_t i) {
        return i >= 0 && i < static_cast<int32_t>(g_Cameras.size()) && g_Cameras[static_cast<size_t>(i)]->m_replayOnly;
    };
}

void CDrivingGameApp::CreateCameras(CCarPhysics& car)
{
    // Starts from an empty list, so a repeated call does not add a second set of cameras.
    FreeCameras();
    auto chase = std::make_unique<CCamera3rdPersonCar>();
    chase->m_car = &car;
    chase->CreateLookBackChild();
    g_Cameras.push_back(std::move(chase));

    auto bonnet = std::make_unique<CCameraFixed>();
    bonnet->m_car = &car;
    bonnet->CreateLookBackChild();
    // Taken before the move below, which leaves the unique_ptr null.
    g_BonnetCamera = bonnet.get();
    g_Cameras.push_back(std::move(bonnet));

    auto cinema = std::make_unique<CCameraFixed>();
    cinema->m_car = &car;
    cinema->CreateLookBackChild();
    // A starting direction, kept only while the followed driver has no car definition; otherwise
    // UpdateCameras overwrites it.
    cinema->m_view = {0.0f, 0.0f, 1.0f};
    cinema->m_useView = true;
    cinema->m_replayOnly = true;
    g_CinemaCamera = cinema.get();
    g_Cameras.push_back(std::move(cinema));

    auto tv = std::make_unique<CTVCameraMode>();
    tv->LoadCameras(m_level.layoutFolder.c_str());
    g_Cameras.push_back(std::move(tv));

    // Numbers run from 0 up to the first file that fails to load. With files 0, 1 and 3 present,
    // two paths join the four cameras above at indices 4 and 5, the count becomes 6, and file 3 is
    // never tried.
    for (int32_t i = 0;; ++i) {
        auto        path = std::make_unique<CCameraPath>();
        std::string file = m_level.layoutFolder + "\\camerapath" + std::to_string(i) + ".pth";
        if (!path->Load(file.c_str()))
            break;
        g_Cameras.push_back(std::move(path));
    }
    m_level.cameraIndex = 0;
    m_level.cameras.count = static_cast<int32_t>(g_Cameras.size());
    g_FollowedCar = 0;
}

void CDrivingGameApp::FreeCameras()
{
    g_Cameras.clear();
    g_BonnetCamera = g_CinemaCamera = nullptr;
    // CreateCameras comes through here too, so ResetReplayAndGhost has to run after it for the
    // replay start to stay connected.
    g_RaceManager.m_hooks.startReplay = nullptr;  // it reaches this application
    m_level.cameras.count = 0;
    m_level.cameraIndex = 0;
}

CCameraMode* CDrivingGameApp::GetActiveCamera() const
{
    const int32_t i = m_level.cameraIndex;
    // Gives null for an index outside the list, which includes any index while no cameras exist.
    return i >= 0 && i < static_cast<int32_t>(g_Cameras.size()) ? g_Cameras[static_cast<size_t>(i)].get() : nullptr;
}

void CDrivingGameApp::UpdateCameras(const InputSnapshot& keys, bool lookBack)
{
    if (g_FollowedCar < 0 || g_FollowedCar >= g_RaceCars.GetSize() || g_Cameras.empty())
        return;
    CCarPhysics& car = *g_RaceCars[g_FollowedCar];
    const Vec3   position = car.GetPosition();
    const Vec3   forward = car.GetCapturedAxes()[2];

    const CCarDefinition* definition = g_RaceInfo.m_drivers[g_FollowedCar].car;
    if (definition && g_BonnetCamera) {
        // Mounts are copied again every step, so a change of followed car takes effect at the next
        // step without rebuilding the cameras.
        for (int k = 0; k < 3; ++k)
            g_BonnetCamera->m_mount[k] = definition->m_cameraBonnet[k];
        // The look-back child of the bonnet camera sits at the boot mount.
        if (CCameraFixed* boot = g_BonnetCamera->GetFixedChild())
            for (int k = 0; k < 3; ++k)
                boot->m_mount[k] = definition->m_cameraBoot[k];
    }
    if (definition && g_CinemaCamera) {
        for (int k = 0; k < 3; ++k)
            g_CinemaCamera->m_mount[k] = definition->m_cameraCinemaPosition[k];
        g_CinemaCamera->m_view = FromArray(definition->m_cameraCinemaDirection);
        g_CinemaCamera->m_useView = true;
    }

    // Inactive cameras move as well, so a switch finds the new one already up to date with the
    // car.
    for (size_t i = 0; i < g_Cameras.size(); ++i) {
        CCameraMode& camera = *g_Cameras[i];
        if (static_cast<int32_t>(i) == m_level.cameraIndex) {
            camera.OnInput(keys);
            if (m_mouseEvents.GetSize() > 0)
                camera.OnMouseEvents(m_mouseEvents.GetData(), m_mouseEvents.GetSize());
        }
        // The car and the look-back flag are set before Update, so it works with this step's
        // values.
        camera.FollowCar(&car);
        camera.m_mirrorChild = lookBack;
        camera.Update(position);
        camera.UpdateFollow(position, forward);
    }
}

void CDrivingGameApp::SelectTVCamera()
{
    // Searches by type, so the list order can change freely; with no match the active camera stays
    // as it was.
    for (size_t i = 0; i < g_Cameras.size(); ++i)
        if (dynamic_cast<CTVCameraMode*>(g_Cameras[i].get())) {
            m_level.cameraIndex = static_cast<int32_t>(i);
            return;
        }
}

void CDrivingGameApp::Select3rdPersonCamera()
{
    for (size_t i = 0; i < g_Cameras.size(); ++i)
        if (dynamic_cast<CCamera3rdPersonCar*>(g_Cameras[i].get())) {
            m_level.cameraIndex = static_cast<int32_t>(i);
            return;
        }
}

void CDrivingGameApp::ResetReplayAndGhost()
{
    g_Replay.Reset(RaceCars(m_level));
    g_GhostEnabled = false;
    // Drawing needs this as well as the enabled flag, so a ghost with no pose since the reset
    // stays hidden.
    g_GhostPoseValid = false;
    g_CurrentLapGhost.Empty();
    g_BestLapGhost.Empty();

    // The race manager and the race table reach the replay and the ghosts through these; the race
    // set-up may have replaced both objects since the last level.
    g_RaceManager.m_hooks.isReplayRecording = [] { return g_Replay.IsRecording(); };
    g_RaceManager.m_hooks.startReplay = [this] { StartReplay(); };
    g_RaceManager.m_hooks.emptyCurrentLapGhost = [] { g_CurrentLapGhost.Empty(); };
    g_RaceInfo.m_hooks.resetGhostPlayback = [] { g_BestLapGhost.ResetTicks(); };
    g_RaceInfo.m_hooks.keepGhostOfLap = [] {
        // The best lap is filled before the ghost is enabled.
        g_BestLapGhost.CopyFrom(g_CurrentLapGhost);
        g_GhostEnabled = true;
    };
    g_RaceInfo.m_hooks.emptyCurrentLapGhost = [] { g_CurrentLapGhost.Empty(); };
}

void CDrivingGameApp::StartReplay()
{
    g_Replay.StartPlayback();
    // Chosen before the presentation hook runs, so that hook already finds the TV camera active.
    SelectTVCamera();
    if (m_level.hooks.enterReplayPresentation)
        m_level.hooks.enterReplayPresentation();
}

void CDrivingGameApp::InterpolateRaceViews()
{
    for (const auto& camera : g_Cameras)
        camera->Interpolate();
    if (g_GhostEnabled)
        g_GhostCar.Interpolate(g_InterpolationAlpha);
}

void CDrivingGameApp::DrawGhostCar()
{
    if (g_GhostEnabled && g_GhostPoseValid && m_level.hooks.drawGhostCar)
        m_level.hooks.drawGhostCar(g_GhostCar);
}

CarSoundListener ActiveSoundListener(const CRaceLevel& level)
{
    CarSoundListener listener;
    // Without an active camera the listener keeps this unit direction.
    listener.target = {0.0f, 0.0f, 1.0f};
    if (level.cameraIndex < 0 || level.cameraIndex >= static_cast<int32_t>(g_Cameras.size()) || !g_Cameras[static_cast<size_t>(level.cameraIndex)])
        return listener;
    CCameraMode* camera = g_Cameras[static_cast<size_t>(level.cameraIndex)].get();
    // While looking back, sound is heard from the child camera; if there is none, the parent is
    // used.
    if (camera->m_lookingBack && camera->GetLookBackChild())
        camera = camera->GetLookBackChild();
    listener.position = camera->GetInterpolatedPosition();
    listener.target = camera->GetInterpolatedTarget();
    listener.velocityPerStep = camera->GetStepMotion();
    return listener;
}
