#pragma once
// The one application object: start-up, the main loop and its frame, the game state, the window
// procedure and the application's answers to device loss.

#include "engine/app/GameApplication.h"
#include "engine/core/Array.h"
#include "engine/core/Str.h"
#include "engine/core/Timing.h"
#include "engine/input/InputManager.h"
#include "engine/render/Frustum.h"
#include "game/app/AppDeviceResources.h"
#include "platform/gfx/Caps.h"
#include "game/app/GameState.h"
#include "game/app/RaceEffects.h"
#include "game/app/RaceOverlays.h"
#include "game/app/race/LevelLoader.h"
#include "ui/UserInterface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class C3DMesh;
namespace gfx {
class Surface;
}
class CCameraMode;
class CCarObject;
class CCarPhysics;
struct GhostCarPose;
class CGraph;
class CRenderToTexture;
class CShader;
class CShadowMapData;
class CTexture;
class CSound;
class CSoundSystem;

// The effects the application keeps after loading them all (AppRenderResources.cpp).
enum EAppEffect : int32_t {
    ShadowMapEffect, ShadowMapAlphaEffect, CarShadowEffect, ShadowDecalEffect, BlurEffect, BlurPs3Effect,
    CopyEffect, CopyAdditiveEffect, MotionBlurEffect, PrelitMultiEffect, PrelitEffect, PrelitAlphaEffect,
    ShadowToWorldEffect, Downsample2Effect, Upsample4Effect, DarkenGammaEffect, PixelMotionBlurEffect,
    DepthOfFieldEffect, DiffuseBumpEffect, NormalMapSpecularEffect, CarGhostEffect, CarMetalEffect,
    ParticleEffect, kAppEffectCount
};

// Where the race is seen from this frame: the active camera's interpolated values.
struct RaceView {
    Vec3  eye{0.0f, 2.0f, -6.0f};
    Vec3  target{0.0f, 1.0f, 0.0f};
    Vec3  up{0.0f, 1.0f, 0.0f};
    float fov = 1.0f;  // radians, vertical
    float nearPlane = 0.1f;
};

class CDrivingGameApp : public CGameApplication {
public:
    CDrivingGameApp();
    virtual ~CDrivingGameApp();

    intptr_t MsgProc(sys::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void     Cleanup() override;
    bool     RestoreDeviceObjects() override;
    void     InvalidateDeviceObjects() override;

    int      Run();       // the whole life of the game; 0 when start-up fails
    int      MainLoop();  // until the quit message; its code
    bool     RunLoopPass(int& exitCode);  // one pass of the loop; false once the quit message came
    void     PaceIdleFrame();  // outside a race, waits out the rest of m_idleFrameSeconds
    void     Frame();
    void     SetGameState(EGameState state);
    bool     CreateDeviceResources();
    // The adapter's answer for a format on this device's adapter and type at the desktop format.
    gfx::Result CheckDeviceFormat(gfx::Format format, gfx::ResourceType resourceType, uint32_t usage);
    bool     Init();
    bool     LoadShaders();        // every effect of the data folder; always true
    bool     InitUserInterface();  // false with the interface's error text
    void     ShowFirstScreen();
    void     SetDefaultSceneLight();  // light 0 and the level's light directions until a track sets its own

    // Render resources of the race scene and the upgrades screen (AppSceneResources.cpp).
    bool     LoadTexture(const char* name, CTexture*& out, int mipSetting);  // false with "Couldn't load %s texture"
    bool     LoadSunTextures();
    bool     LoadFixedTextures();  // the sun's and the rest of start-up's; false with the first failure's text
    void     ReleaseFixedTextures();
    void     CreateSunGlowMesh();
    void     InitScreenQuad();
    void     RenderSunGlow(float size);
    void     CreateShadowMaps();
    void     ReleaseShadowMaps();
    void     ApplyShadowSettings();
    void     CreateDynoTexture();
    void     ReleaseDynoTexture();
    void     DrawGraphCurve(CShader* effect, const CGraph* curve, uint32_t torqueColour, uint32_t powerColour,
                            int redline);
    // The race scene's passes (RaceScene.cpp).
    RaceView CurrentRaceView() const;  // the active camera, else a chase view behind car 0
    void     RenderSkyMeshes(const gfx::Matrix& view, const gfx::Matrix& projection, bool environmentMap = false);
    void     RenderTrackMeshes(const gfx::Matrix& view, const gfx::Matrix& projection);
    void     RenderCars();
    void     RenderSkidmarks();
    void     RenderParticles(const gfx::Matrix& view);
    void     RenderDynamicObjects(const gfx::Matrix& view, const gfx::Matrix& projection);
    // The cars' shadow textures laid on the ground under them (RaceCarShadows.cpp).
    void     RenderCarSelfShadows();                   // the race view's: each near car seen from the sun
    void     RenderCarTopDownShadow(CCarObject& car);  // once a level per car, softened
    void     ProjectCarShadows(CCarObject& car);       // the car pass's shadows under one car
    void     ProjectTopDownShadow(CCarObject& car, float size, float strength);
    // casterBox: the caster's 8 corners in the world, to lay only the part of the texture it can
    // have darkened (spread: how far the texture's blur reaches past it); null: the whole texture.
    bool     ProjectShadowTexture(CTexture* texture, const gfx::Matrix& worldToShadowClip, Vec3 centre, float reach,
                                  float strength, const gfx::Vector3* casterBox = nullptr, float spread = 0.0f);
    CRenderToTexture* CarShadowRenderTarget();         // the 512 x 512 render-to-texture, made when first asked
    // Shadows, reflection, environment maps and post effects (RaceShadows.cpp, RaceEnvMaps.cpp,
    // RacePostProcess.cpp).
    void     RenderShadowCascades();  // the three cascades, while shadows are active
    void     RenderShadowMapCascade(int cascadeIndex, int32_t level, bool includeCars);
    // The cascades' lookups and the previous frame's matrix of the track effects.
    void     SetTrackEffectParameters(const gfx::Matrix& cameraView, const gfx::Matrix& viewProjection);
    void     RenderRoadReflection();
    void     CreateEnvironmentMaps();   // start-up: the cube renderers and the reflection's
    void     ReleaseEnvironmentMaps();
    void     RenderEnvironmentMap(int slot, const Vec3& position, bool sky, bool track, float range);
    // The opaque draw records within range of the point (once a cube), then one face's share of them.
    void     CollectEnvMapTrack(const Vec3& position, float range, std::vector<int32_t>& records);
    void     RenderTrackForEnvMap(const gfx::Matrix& view, const gfx::Matrix& projection,
                                  const std::vector<int32_t>& records, std::vector<EnvMapTechnique>& switched);
    void     UpdateCarEnvMap(CCarObject& car);
    bool     PostProcessWanted() const;  // shadows active, motion blur on and its effect and targets there
    void     BindVelocityTarget(bool bind);
    void     SetupPostProcess(gfx::Surface* keptTarget);
    bool     BloomWanted() const;  // the profile's bloom option, its two targets and its effects (RaceBloom.cpp)
    // Particles, racing line, ghost, name tags, the HUD targets and the track video (RaceOverlays.cpp).
    bool     LoadOverlayTextures();  // the rest of start-up's fixed textures; false with the failure's text
    void     InitParticleSystems();  // the shared smoke, dirt and spark systems with their textures
    void     InstallOverlayHooks();  // once, by the constructor
    void     InstallNameTagFont();   // once the interface has its fonts
    void     CreateGhostCarObject(CCarPhysics& playerCar);
    void     RenderSharedParticles(const gfx::Matrix& camera);
    void     RenderRacingLine(const RaceView& camera, const gfx::Matrix& view, const gfx::Matrix& projection);
    void     RenderRacingLineLabels(const RaceView& camera, const gfx::Matrix& view, const gfx::Matrix& projection,
                                    int32_t firstNode);
    void     RenderGhostCar(const GhostCarPose& pose);
    // Every car after the first with its session player's name; nameOfCar gives null for none.
    void     RenderPlayerNameTags(const char* (*nameOfCar)(int32_t carIndex));
    bool     OpenTrackVideo();
    void     CloseTrackVideo();
    void     UpdateTrackVideo();
    void     BindVideoToTrackMeshes(CTexture* video);  // null puts the meshes' own stills back
    void     InvalidateOverlayResources();
    void     RestoreOverlayResources();
    void     ReleaseOverlayResources();
    void     SetSunGlowMeshColour(uint32_t argb);  // the level's sun colour on the glow quad
    void     InvalidateSceneResources();  // default-pool targets let go before a reset
    void     RestoreSceneResources();     // and made again after it
    void     ReleaseSceneResources();
    void     ReadVideoOptions(int& width, int& height, bool& fullScreen);
    bool     WriteVideoOptions(int width, int height, bool fullScreen);  // false when it could not be saved

    // Text helpers of the front-end screens, and the peaks of a torque curve (AppText.cpp).
    static char GetClassLetter(int carClass);             // 0 'S', 1 'A' .. 4 'D', else 'Z'
    static void FormatNumber(int value, char* out, int size);  // the user's thousands grouping
    static void FormatPlacing(int index, char* out, int size); // 0 "1st", 10 "11th", 21 "22nd"
    static void GetPeakPowerTorque(const CGraph* curve, float& peakPower, int& powerRpm, float& peakTorque,
                                   int& torqueRpm);

    bool     IsRunningFrames() const;
    // The network session (game/app/net/SessionGame.cpp).
    void     InstallSessionHooks();  // once, by Init
    void     UpdateSession();        // the host's update when hosting, then the client's
    void     EndSession();           // at cleanup: the host shut down, the client disconnected
    void     OnSessionSocketEvent(uintptr_t socket, intptr_t lParam);
    void     OnDiscoveryEvent(uintptr_t socket, intptr_t lParam);
    // The open server browser's reader of discovery datagrams; empty while none is open.
    std::function<void(intptr_t socket, intptr_t lParam)> m_discoveryListener;
    // Background music (Music.cpp).
    void     InitMusic(const char* dataFolder = "data");
    void     PlayNextMusicTrack();
    void     SetMusicVolume(int32_t percent);  // also the current profile's option
    void     ShutdownMusic();
    bool     InitSound();   // the device, its format and listener, the interface sounds
    void     ReleaseSound();  // active, or a network session keeps the game going

    // Steps of the frame that later work fills in (race step, race scene, HUD, music, UI, input,
    // force feedback, multiplayer). Each is called at its place in the frame.
    void     SimulationStep();
    void     UpdateInterpolation(float frameTime);
    void     StopForceFeedback();
    void     UpdateMusic(float frameTime);  // the fade over a race, and the next track once one has played out
    void     RenderHudMinimap();
    void     RenderHudOdometer();
    void     RenderRaceScene();
    void     RenderRaceView();
    void     RenderDyno();
    void     RenderBloom();
    void     RenderUserInterface();
    void     UnloadLevel();

    // The race loop's end (RaceEnd.cpp): results, restart, the HUD and in-race menu.
    void     EndRace();
    void     FinishAIRaceTimes();
    void     RestartRace();
    void     StopCarSounds();
    void     CreateHudScreens();
    void     CloseHudScreens();  // both overlays closed and their pointers cleared
    void     InstallHudHooks();  // once, by the constructor

    // Cameras, replay and ghost of the race (game/app/race/RaceViews.cpp).
    void         InstallRaceViewHooks();  // once, by the constructor
    void         CreateCameras(CCarPhysics& playerCar);
    void         FreeCameras();
    void         UpdateCameras(const InputSnapshot& keys, bool lookBack);
    void         SelectTVCamera();
    void         Select3rdPersonCamera();
    CCameraMode* GetActiveCamera() const;  // null without cameras
    void         ResetReplayAndGhost();    // a level is built: empty replay, no ghost
    void         StartReplay();            // the race manager's switch to the replay
    void         InterpolateRaceViews();   // cameras and ghost at g_InterpolationAlpha
    void         DrawGhostCar();           // through the level's hook, when posed

    // Level loading: one piece per call behind the loading screen, then the race world.
    bool     LoadLevelStep(int* percent);  // true while there is more to load
    // The car meshes, one car a call behind the loading screen (CarAssets.cpp): true while more
    // cars remain; the call after the last starts over from the first.
    bool     LoadNextCarAssets(int* percent);
    int32_t  m_nextCarAsset = 0;
    void     ReadTrackMeshLists(const char* trackFolder, const char* layoutFolder);
    void     InitLevel();
    void     CreateDynamicObjects();
    void     LoadTrackPaths();
    void     ComputeAmbientLighting();
    // The track's meshes: one loaded with its collision triangles, their light, the octree, the
    // draw lists and the sky dome, and all of it freed again.
    void     LoadTrackMesh(const char* path, bool addCollision);
    void     ApplyTrackLighting();
    void     SetSunGlowColour();
    void     CleanUpTrackMeshes();
    void     LightTrackMeshes();
    void     BuildTrackDrawLists();
    void     LoadSkyDome();
    void     FreeTrackScene();

    EGameState m_gameState          = FrontEnd;
    int32_t    m_active             = 0;     // last wParam of the activation message
    float      m_stepRate           = 49.0f; // steps per second; 200 while the cars settle
    bool       m_carsReleased       = true;  // false: every car is held on its grid slot
    bool       m_playerDrivesCar0   = true;  // false: car 0's AI driver drives it
    CTiming    m_raceClock;                  // its mark starts the current run of steps
    int32_t    m_stepsDone          = 0;     // steps since the race clock mark
    float      m_lastFrameTime      = 0.0f;  // seconds, the race clock's time at the last frame
    float      m_unclampedFrameTime = 0.0f;  // seconds, for the race renderer
    float      m_clampedFrameTime   = 0.0f;  // seconds, at most kMaxFrameTime: UI and music
    int32_t    m_raceFrameCounter   = 0;
    int32_t    m_framesRun          = 0;     // frames run since start-up
    int32_t    m_framesDrawn        = 0;     // frames that reached present
    int32_t    m_stepsRun           = 0;     // race steps run since start-up
    int32_t    m_bloomFrames        = 0;     // frames the bloom was added to
    float      m_idleFrameSeconds   = 0.0f;  // least frame length outside a race; 0 runs flat out
    int64_t    m_lastFrameStart     = 0;     // sys::QueryCounter ticks
    float      m_farPlane           = 7000.0f;
    gfx::Caps  m_caps{};                     // read once the device exists
    bool       m_advancedRendering  = false;
    bool       m_motionBlurActive   = false;  // the profile's wish, cleared when the device cannot
    bool       m_cursorHidden       = false;
    bool       m_networkStarted     = false;
    int32_t    m_musicVolume        = 100;   // percent, the options' value kept for the fade
    float      m_musicFadeFactor    = 1.0f;  // falls to 0 over a race's start
    bool       m_musicFading        = false; // set by level building; cleared by the next track
    bool       m_musicEnabled       = true;  // cleared for good: no tracks, or a stream that failed
    CShader*   m_effects[kAppEffectCount] = {};  // null where the file is missing
    const void* m_motionBlurTechnique = nullptr;       // "PostProcessMotionBlur"
    const void* m_velocityTextureParameter = nullptr;  // "CurFrameVelocityTexture"
    bool       m_hudMinimapDrawn    = false; // RenderHudMinimap draws the minimap target
    int32_t    m_odometerUsedWidth  = 0;     // the part of the odometer target its renderer drew
    int32_t    m_odometerUsedHeight = 0;
    RaceOverlayResources m_overlays;
    // Track meshes' subsets that show the video instead of their still, to be given back.
    struct VideoScreenSubset {
        C3DMesh*  mesh;
        int32_t   subset;
        CTexture* still;
    };
    std::vector<VideoScreenSubset> m_videoScreens;
    gfx::Viewport m_uiViewport{};            // the virtual space in the back buffer; InitUserInterface sets it

    // Scene resources (AppSceneResources.cpp).
    struct ScreenQuadVertex {
        float    x, y, z, rhw;
        uint32_t colour;  // A,R,G,B
        float    u, v;
    };
    static constexpr int kShadowCascadeCount = 3;
    static constexpr int kCullFrustumCount = 4;  // far planes 7000, 800, 300 and 300, by distance class
    Frustum    m_cullFrustums[kCullFrustumCount]{};
    CTexture*  m_sunTexture             = nullptr;  // "sun.dds"; references of the texture manager
    CTexture*  m_sunTrackSpecularTexture = nullptr; // "suntrackspecular.dds"
    CTexture*  m_sunEnvMapTexture       = nullptr;  // "sunenvmap.dds"
    CTexture*  m_minimapTrackTexture    = nullptr;  // "minimaptrack.dds"
    CTexture*  m_skidmarkTexture        = nullptr;  // "white16x16.dds": the ribbons are their colour
    bool       m_staticEnvMapDirty      = true;     // the once-per-level environment map is drawn again
    std::unique_ptr<C3DMesh> m_sunGlowMesh;
    ScreenQuadVertex m_screenQuad[4]{};              // triangle-strip order
    std::unique_ptr<CShadowMapData> m_shadowMaps[kShadowCascadeCount];
    std::unique_ptr<CTexture> m_shadowMapTargets[kShadowCascadeCount];  // "ShadowMap[k]", depth textures
    std::unique_ptr<CTexture> m_dummyColourTargets[2];                  // 1024 and 512
    bool       m_shadowsActive          = false;
    std::unique_ptr<CTexture> m_dynoTexture;  // "DynoTexture", while the upgrades screen is open
    std::unique_ptr<CRenderToTexture> m_renderToTexture;  // 512 x 512, lent to the dyno chart
    const CGraph* m_dynoCurrentCurve    = nullptr;  // not owned; set by the upgrades screen
    const CGraph* m_dynoCandidateCurve  = nullptr;
    int32_t    m_dynoCurrentRedline     = 0;
    int32_t    m_dynoCandidateRedline   = 0;
    const CGameOptions* m_shadowOptions = nullptr;  // null: the current profile's
    CRaceEffects m_raceEffects;

    CInputManager               m_input;
    InputSnapshot               m_keyboardSnapshot{};
    InputSnapshot               m_padSnapshot{};
    CArray<VelkaroEngine::CStr> m_skyTextures;      // the sky textures the data folder offers
    CArray<MouseEvent>          m_mouseEvents;      // this frame's, Racing only; emptied by each step
    CAppDeviceResources         m_deviceResources;
    CRaceLevel                  m_level;            // the race world while a level is loaded
    std::unique_ptr<CSoundSystem> m_soundSystem;
    std::unique_ptr<CSound>     m_uiSounds[kUISoundCount];  // by EUISound; null when it failed to load

    static constexpr float    kMaxFrameTime = 0.25f;
    static constexpr uint32_t kClearColour  = 0xFF000000;  // opaque black, A,R,G,B
};

// The loading screen's step for the car meshes: forwards to the application's LoadNextCarAssets.
bool LoadCarAssetsCallback(int* percent);
// Lets the car definitions read their meshes and gives the join screen the step above; once, by Init.
void InstallCarAssetLoading();
