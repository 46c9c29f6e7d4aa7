#pragma once
// The race world of one level: the physics world and its contact group, the track's collision
// mesh and mesh lists, the start grid, the race cars and what the race step keeps between steps.
// The application builds it behind the loading screen and tears it down when the race ends.

#include <ode/ode.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Array.h"
#include "engine/core/AveragedValues.h"
#include "engine/core/Geometry.h"
#include "engine/core/Str.h"
#include "engine/render/Octree.h"
#include "engine/render/PhysicsMesh.h"
#include "game/app/PlayerControls.h"
#include "game/data/TrackDefinition.h"
#include "game/vehicles/AIDriver.h"
#include "game/vehicles/CarObject.h"

class C3DMesh;
class C3DPath;
class CCarDefinition;
class CCareerCar;
class CCarPhysics;
class CGameOptions;
class CRaceStepThreads;
class CShader;
class CTexture;
struct GhostCarPose;

inline constexpr int32_t kGridSlotCount       = 12;
inline constexpr int32_t kForceFeedbackWindow = 8;
inline constexpr float   kResetSpeedKmh       = 500.0f;
inline constexpr int32_t kNeutralGearIndex    = 1;

struct StartGrid {
    Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    Vec3 slots[kGridSlotCount];
    StartGrid();  // the default grid: slot i at (4 i, 1, 0)
    // Slots past the file's twelve carry on straight back from its last two rows, side by side.
    Vec3 SlotPosition(int32_t index) const;
    // From "grid.txt" of a layout folder; false, grid untouched, when the file cannot be read, is
    // damaged (its checksum does not match) or holds a value that is not finite.
    bool Load(const char* layoutFolder);
};

struct TrackMeshLists {
    CArray<VelkaroEngine::CStr> meshPaths;
    CArray<VelkaroEngine::CStr> collisionMeshPaths;
    CArray<VelkaroEngine::CStr> envMapMeshPaths;
    CArray<VelkaroEngine::CStr> shadowMeshPaths;
    int32_t                     loadIndex = 0;
    bool                        noMeshList = false;
    bool                        collisionFileLoaded = false;
    // physicsshadow.phy was read: the shadow ground is whole, and the meshes add nothing to it.
    bool                        shadowFileLoaded = false;
    CArray<VelkaroEngine::CStr> grass, sand, rumble, concrete;

    void Clear();
    // Surface kind of a texture file name (folder and extension ignored); later lists win.
    ESurfaceType SurfaceOf(const char* textureName) const;
};

bool IsNameInList(const CArray<VelkaroEngine::CStr>& list, const char* name);  // ignoring case

// Tokens of a mesh list file, each appended as folder\token; false when the file is missing.
// Names that are absolute or climb out with ".." are skipped.
bool ReadMeshListFile(const char* path, const char* folder, CArray<VelkaroEngine::CStr>& out);

// One subset in a draw list, with the effect it draws with.
struct TrackDrawRecord {
    CShader*  effect = nullptr;
    CTexture* texture = nullptr;  // the subset's first, not counted
    int32_t   mesh = 0;
    int32_t   subset = 0;
    int32_t   sortValue = 0;
};

// The scene light: the track's first lighting setup and the directions made from it.
struct LevelLighting {
    LightingSetup setup;
    Vec3 lightDirection{1.5f, 1.4f, -0.8f};  // toward the sun: the negated sun direction
    Vec3 sunDirection = Normalize(Vec3{-1.5f, -1.4f, 0.8f});  // as the light travels, unit
};

// Parts of the level that belong to the car object, sound, replay, ghost, cameras, the HUD,
// shadows, the video screen, environment maps and the session. Each is left empty until its
// owner fills it in.
struct RaceLevelHooks {
    std::function<void()> applyShadowSettings;
    std::function<void(uint32_t argb)> setSunGlowColour;
    std::function<void()> openVideo;              // the track's video screen, when the profile wants it
    std::function<void()> rebuildNetworkDrivers;  // a session race: the driver list from the session
    std::function<int32_t(int32_t playerId)> networkGridSlot;  // a session race: the roster's slot
    // A career race: the career car whose damage and deformation the player's car brings in.
    std::function<CCareerCar*()> careerCarOfRace;
    std::function<void(CCarPhysics& car0)> createCamerasAndGhost;
    std::function<void()> resetReplay;
    std::function<void()> renderStaticEnvironmentMap;
    std::function<void()> createHud;               // HUD, in-race menu, pre-race screen
    std::function<void()> startLevelMusicAndVideo;
    std::function<void()> endRace;                 // a track that failed its file check
    std::function<void()> openRaceResults;         // hook: the results screen, after a race is left
    std::function<void()> openPreRaceScreen;       // hook: the pre-race screen, at build and restart
    std::function<void()> unloadLevelObjects;      // cameras, ghost, skid marks, video, characters

    // Race step.
    std::function<bool()>                        isReplayRecording;  // empty: always recording
    std::function<void()>                        recordReplay;
    std::function<void()>                        playReplay;          // writes the recorded states
    std::function<void()>                        recordGhostTick;
    std::function<void()>                        poseGhost;
    std::function<void(const InputSnapshot& keys, bool lookBack)> updateCameras;
    std::function<void(ControlReplay& replay)>  describeReplay;      // the replay the seek keys move
    std::function<void()>                        updateNetwork;       // car states out, then the session
    std::function<void()>                        updateRemoteCars;    // remote cars at their received states
    // Car i: 0 driven here, 1 follows its player's states, 2 its player is not racing: it stands.
    std::function<int32_t(int32_t car)>          remoteCarMode;
    std::function<void(int32_t controller, int32_t force)> setForce;  // empty: the input manager's

    // Replay and ghost presentation, for the HUD, the in-race menu and the car object.
    std::function<void()>                        enterReplayPresentation;  // HUD hidden, menu's replay controls
    std::function<void(const GhostCarPose& pose)> drawGhostCar;    // when posed this step
};

class CRaceLevel {
public:
    CRaceLevel();
    ~CRaceLevel();
    CRaceLevel(const CRaceLevel&) = delete;
    CRaceLevel& operator=(const CRaceLevel&) = delete;

    bool Exists() const { return world != nullptr; }

    dWorldID      world = nullptr;
    dSpaceID      space = nullptr;
    dJointGroupID contacts = nullptr;
    dGeomID       groundPlane = nullptr;

    std::string    trackFolder;   // the meshes
    std::string    layoutFolder;  // track.txt and the per-layout files
    TrackMeshLists meshLists;
    bool           trackFilesOk = true;
    StartGrid      grid;
    LevelLighting  lighting;
    CMeshOctree    octree;
    CArray<TrackDrawRecord> opaqueDrawList;
    CArray<TrackDrawRecord> alphaDrawList;
    std::unique_ptr<C3DMesh> skyDome;
    gfx::Matrix    skyDomeWorld;
    float          skillTable[kGridSlotCount] = {};
    std::vector<int32_t> carGridSlots;  // by race car, the slot the loader put it on
    CArray<CCarPhysics*> carSimulations;  // g_RaceCars as the drivers and the world step see them

    AIRaceView      aiView;
    CPlayerControls controls;
    int32_t         cameraIndex = 0;
    ControlCameras  cameras;
    IControlInput*      controlInput = nullptr;  // null: the application's input manager
    const CGameOptions* options = nullptr;       // null: the current profile's
    bool                aiDrivesPlayerCar = false;  // headless races and demos: car 0 has an AI driver
    // Threads the live world step runs on: 1 the window thread alone, 0 every core, below 0 (the
    // default) what VELKARO_STEP_THREADS says, else 1. Any count races the same race.
    int32_t             stepThreads = -1;
    std::unique_ptr<CRaceStepThreads> stepPool;  // made by the first step that needs it; goes with the world

    CAveragedValues forceWindow{kForceFeedbackWindow};
    int32_t         forceValue = 0;
    CArray<VelkaroEngine::CStr> loadingMessages;

    RaceLevelHooks hooks;

    void AddLoadingMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A part of the track that could not be used: a loading message and the debug channel.
    void ReportLoadProblem(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The grid slot a car started the race on: where a reset puts it back.
    int32_t GridSlotOfCar(int32_t car) const;
};

extern CArray<C3DMesh*>     g_TrackMeshes;          // owned
extern CArray<C3DMesh*>     g_SkyMeshes;            // owned; track meshes named for a sky box
extern CArray<C3DMesh*>     g_ShadowCasterMeshes;   // of g_TrackMeshes
extern CTexture*            g_SkyEnvTexture;        // counted against the texture manager
extern CPhysicsMesh         g_TrackPhysicsMesh;
extern CPhysicsMesh         g_ShadowPhysicsMesh;
extern CArray<CCarObject*>  g_RaceCars;    // index 0 the local player's; owned
extern CArray<C3DPath*>     g_TrackPaths;  // the track's named paths; owned

// The shadow receivers of the track's shadow copy, facing the sun of the track being loaded, not
// that of the previous race; the loader builds them when there is a device to draw them.
void BuildTrackShadowReceivers(const CRaceLevel& level);

// The loading screen's callback: one step of the application's level loading.
bool LoadLevelStepCallback(int* percent);

// Body spheres of radius 0.4 over the footprint of the car sheet's length and width (4.2 m by
// 1.75 m when the sheet gives none), for a car whose body mesh did not load.
void AddFootprintSpheres(CCarPhysics& car, const CCarDefinition* definition);
