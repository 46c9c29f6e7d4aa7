#include "game/app/DrivingGameApp.h"

#include "engine/render/3DMesh.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/ShadowMapData.h"

#include "engine/core/DataFileNoPak.h"
#include "engine/core/Random.h"
#include "engine/net/Network.h"
#include "engine/render/Shader.h"
#include "engine/render/TextureManager.h"
#include "engine/render/TriangleBuffer.h"
#include "engine/sound/Sound.h"
#include "engine/sound/SoundSystem.h"
#include "game/app/FramePacing.h"
#include "game/app/LoadingScreen.h"
#include "game/app/PhysicsLibrary.h"
#include "game/app/SaveFailureNotice.h"
#include "game/app/race/RaceInfo.h"
#include "game/app/race/RaceManager.h"
#include "game/app/StepCatchUp.h"
#include "game/app/frontend/FrontEndWiring.h"
#include "game/app/frontend/RaceFrontEnd.h"
#include "game/data/Catalogue.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/SaveFile.h"
#include "platform/audio/Listener.h"
#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/States.h"
#include "platform/system/Message.h"
#include "platform/system/System.h"
#include "platform/system/TestScript.h"
#include "platform/system/Window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

const float g_UpdatesPerSecond   = 49.0f;
float       g_InterpolationAlpha = 1.0f;
bool        g_IsHosting          = false;
bool        g_IsNetworkClient    = false;

namespace {

constexpr uint32_t kSocketMessage    = sys::kMsgUser + 1;  // the session's TCP sockets
constexpr uint32_t kDiscoveryMessage = sys::kMsgUser + 5;  // the LAN discovery UDP socket

constexpr const char* kVideoOptionsFile = "videooptions.ini";

struct UISoundFile {
    const char* name;
    int         buffers;
};
constexpr UISoundFile kUISoundFiles[kUISoundCount] = {
    {"22nav_42.wav", 3},
    {"22nav_41.wav", 3},
    {"22smooth_button_click01.wav", 5},
};

constexpr const char* kShaderModelText =
    "Your graphics card doesn't meet the minimum requirements. A graphics card with DirectX 9 support is "
    "required to play this game.";

uint16_t HighWord(intptr_t value) { return static_cast<uint16_t>((static_cast<uintptr_t>(value) >> 16) & 0xFFFF); }

}  // namespace

CDrivingGameApp::CDrivingGameApp() : m_stepRate(g_UpdatesPerSecond)
{
    InstallRaceViewHooks();
    m_level.hooks.applyShadowSettings = [this] { ApplyShadowSettings(); };
    m_level.hooks.setSunGlowColour = [this](uint32_t argb) { SetSunGlowMeshColour(argb); };
    InstallHudHooks();
    InstallRaceScreenHooks(*this);
    // The race's own sound takes over: the music fades out as the level is built.
    m_level.hooks.startLevelMusicAndVideo = [this] { m_musicFading = true; };
    InstallOverlayHooks();  // chained after the hooks above
    InstallSaveFailureNotice();
    // Scripted runs wait on the clock the screens fade on, not on a count of frames.
    sys::SetInterfaceClockHook([] { return static_cast<double>(g_UserInterface.GetClock()); });
}

CDrivingGameApp::~CDrivingGameApp()
{
    // Cleanup has unloaded the level whenever the game ran; an owner that never called it still
    // gets its world destroyed with the physics library open. The library counts its openings,
    // so one of our own for the time is safe whoever else holds it.
    if (!m_level.Exists())
        return;
    const bool openForUnload = !IsPhysicsLibraryOpen();
    if (openForUnload)
    InitPhysicsLibrary();
    UnloadLevel();
    if (openForUnload)
        ShutdownPhysicsLibrary();
}

bool CDrivingGameApp::IsRunningFrames() const { return m_active != 0 || g_IsNetworkClient || g_IsHosting; }

bool CDrivingGameApp::RunLoopPass(int& exitCode)
{
    sys::Message msg;
    if (sys::PeekMessage(msg)) {
        if (!sys::GetMessage(msg)) {
            exitCode = static_cast<int>(msg.wParam);
            return false;
        }
        sys::TranslateMessage(msg);
        sys::DispatchMessage(msg);
    }
    if (IsRunningFrames()) {
        PaceIdleFrame();
        Frame();
    } else {
        sys::WaitMessage();
    }
    return true;
}

void CDrivingGameApp::PaceIdleFrame()
{
    // A level loads one piece a frame: pacing those frames would only stretch the wait.
    if (CLoadingScreen::AnyLoading()) {
        m_lastFrameStart = sys::QueryCounter();
        return;
    }
    const auto since = static_cast<float>(static_cast<double>(sys::QueryCounter() - m_lastFrameStart) /
                                          static_cast<double>(sys::QueryFrequency()));
    const float wait = IdleFrameWait(m_gameState, m_idleFrameSeconds, since);
    if (wait > 0.0f)
        std::this_thread::sleep_for(std::chrono::duration<float>(wait));
    m_lastFrameStart = sys::QueryCounter();
}

int CDrivingGameApp::MainLoop()
{
    int exitCode = 0;
    while (RunLoopPass(exitCode)) {
    }
    // A Quit from the menus leaves the window open: it closes first, as a closed window does,
    // so the shutdown runs the same way whichever ended the game.
    if (m_mainWindow)
        m_mainWindow->Destroy();
    Cleanup();
    return exitCode;
}

void CDrivingGameApp::SetGameState(EGameState state)
{
    m_gameState = state;
    m_raceClock.Update();
    m_raceClock.Mark();
}

void CDrivingGameApp::Frame()
{
    ++m_framesRun;
    UpdateSession();

    m_raceClock.Update();
    float now = m_raceClock.GetCurrent();

    m_input.PollKeyboard(m_keyboardSnapshot);
    m_input.PollMouse();
    if (m_gameState == Racing)
        for (int i = 0; i < m_input.GetMouseEventCount(); ++i)
            m_mouseEvents.Add(m_input.GetMouseEvent(i));  // the active camera takes them in the steps
    m_input.PollXInputPad(m_padSnapshot, 0);
    g_UserInterface.HandleInput(m_keyboardSnapshot);
    if (m_padSnapshot.padConnected)
        g_UserInterface.HandleInput(m_padSnapshot);
    g_UserInterface.HandleMouse(m_input.GetMouseEvents(), m_input.GetMouseEventCount());

    float frameTime = now - m_lastFrameTime;
    m_unclampedFrameTime = frameTime;
    m_clampedFrameTime = std::min(frameTime, kMaxFrameTime);
    m_lastFrameTime = now;

    g_UserInterface.Update(m_clampedFrameTime);
    UpdateMusic(m_clampedFrameTime);
    ShowSaveFailureNotice(m_gameState == FrontEnd);

    if (m_gameState == Racing) {
        StepCatchUp plan = PlanStepCatchUp(now, m_raceClock.GetMark(), m_stepRate,
                                           g_IsNetworkClient || g_IsHosting, m_stepsDone);
        g_InterpolationAlpha = plan.alpha;
        m_stepsDone = plan.stepsDone;
        while (m_stepsDone < plan.target) {
            SimulationStep();
            ++m_stepsDone;
        }
        UpdateInterpolation(m_clampedFrameTime);
    } else {
        StopForceFeedback();
    }

    if (!HandleDeviceLoss())
        return;

    if (m_gameState == Racing || m_gameState == Paused)
        RenderRaceView();

    g_SceneTriangleBuffer.Lock();
    g_ScreenTriangleBuffer.Lock();
    m_device->SetRenderState(gfx::RenderState::FillMode, static_cast<uint32_t>(gfx::FillMode::Solid));
    m_device->BeginScene();
    if (m_gameState == Racing || m_gameState == Paused) {
        {
            CRacePassMeter::Scope pass(m_raceEffects.passMeter, m_device, "hud targets");
            RenderHudMinimap();
            RenderHudOdometer();
        }
        RenderRaceScene();
    } else {
        RenderDyno();
        m_device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, kClearColour, 1.0f, 0);
        g_SceneTriangleBuffer.Flush();
    }
    {
        CRacePassMeter::Scope pass(m_raceEffects.passMeter, m_device, "bloom");
        RenderBloom();
    }
    {
        CRacePassMeter::Scope pass(m_raceEffects.passMeter, m_device, "interface");
        RenderUserInterface();
        g_ScreenTriangleBuffer.Flush();
    }
    m_device->EndScene();
    m_device->Present();
    ++m_framesDrawn;
    // Milestones an outside timer reads: the first frame shown, the first with the race in view,
    // and the player over the line (the replay marks itself as it takes over).
    sys::MarkTestScript("first-screen");
    if (m_gameState == Racing && g_RaceManager.m_phase != ERacePhase::Settling)
        sys::MarkTestScript("race-frame");
    if (m_gameState == Racing && g_RaceManager.m_phase == ERacePhase::Finished)
        sys::MarkTestScript("race-finished");
}

intptr_t CDrivingGameApp::MsgProc(sys::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case sys::kMsgCreate:
        // The client area is exactly the back buffer, whatever the frame adds.
        if (window && m_width > 0 && m_height > 0)
            window->SetClientSize(m_width, m_height);
        break;
    case sys::kMsgDestroy:
        // Paused holds a loaded race as much as Racing does.
        if (m_level.Exists())
            UnloadLevel();
        sys::PostQuitMessage(0);
        if (window == m_mainWindow)
            m_mainWindow = nullptr;  // freed once this message returns
        break;
    case sys::kMsgActivateApp:
        m_active = static_cast<int32_t>(wParam);
        sys::SetProcessPriority(m_active ? sys::Priority::High : sys::Priority::Normal);
        if (!m_active)
            m_input.UnacquireMouse();
        return 0;
    case sys::kMsgSetCursor:
        if (m_active && window && window->IsFullScreen()) {
            sys::ShowCursor(false);  // the interface draws its own
            m_cursorHidden = true;
            return 1;
        }
        break;
    case kSocketMessage:
        if (HighWord(lParam) != 0)
            return 0;
        OnSessionSocketEvent(wParam, lParam);
        break;
    case kDiscoveryMessage:
        OnDiscoveryEvent(wParam, lParam);
        break;
    default:
        break;
    }
    return CGameApplication::MsgProc(window, message, wParam, lParam);
}

bool CDrivingGameApp::CreateDeviceResources()
{
    MotionBlurRequest motionBlur;
    motionBlur.wanted = m_motionBlurActive;
    motionBlur.width = m_width;
    motionBlur.height = m_height;
    motionBlur.halfFloatTargets =
        m_d3d && gfx::Succeeded(m_d3d->CheckDeviceFormat(static_cast<uint32_t>(m_settings.AdapterOrdinal()),
                                                         gfx::DeviceType::Hal, m_settings.fullScreenMode.displayMode.format,
                                                         gfx::kUsageRenderTarget, gfx::ResourceType::Texture,
                                                         gfx::Format::A16B16G16R16F));
    const char* error = nullptr;
    bool created = m_device && m_deviceResources.Create(*m_device, m_caps, motionBlur, &error);
    m_motionBlurActive = motionBlur.wanted;
    // The effects' technique level and the shadow maps are chosen here once the profile's
    // shadow and motion-blur settings reach the application.
    if (!created && error)
        SetErrorText(error);
    return created;
}

void CDrivingGameApp::InvalidateDeviceObjects()
{
    // Each release nulls what it frees, so Cleanup's second pass releases nothing twice.
    m_deviceResources.Invalidate();
    InvalidateSceneResources();
    g_UserInterface.OnDeviceLost();
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
        g_RaceCars[i]->ReleaseRenderTargets();
}

bool CDrivingGameApp::RestoreDeviceObjects()
{
    m_deviceResources.Restore();
    RestoreSceneResources();
    g_UserInterface.OnDeviceReset();
    // The cars' shadow textures and damage weights come back; the weights keep their values.
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
        g_RaceCars[i]->CreateRenderTargets();
    return CreateDeviceResources();
}

void CDrivingGameApp::Cleanup()
{
    sys::DebugOutput("APP: %d frames run, %d drawn, %d race steps\n", m_framesRun, m_framesDrawn, m_stepsRun);
    // Whatever the state, a level still loaded goes while its world can still be destroyed.
    if (m_level.Exists())
        UnloadLevel();
    ShutdownPhysicsLibrary();
    g_UserInterface.Shutdown();  // its screens, fonts and textures go while the device lives
    m_deviceResources.Release();
    ReleaseSceneResources();
    InvalidateDeviceObjects();
    DeleteProfiles();
    DeleteCarDefinitions();
    DeleteTrackDefinitions();
    DeleteSeriesDefinitions();
    // Textures and effects go while their device does: after a Quit the window is still open
    // when the statics are destroyed, and the device could no longer be reached by then.
    g_TextureManager.ReleaseAll();
    g_ShaderManager.RemoveAll();
    std::fill(std::begin(m_effects), std::end(m_effects), nullptr);
    m_motionBlurTechnique = nullptr;
    m_velocityTextureParameter = nullptr;
    CGameOptions::SetControllerTypeQuery(nullptr);
    m_input.Shutdown();
    ShutdownMusic();
    ReleaseSound();
    EndSession();  // its sockets close now, not in static destruction after the socket layer's state
    if (m_networkStarted)
        g_Network.Cleanup();
    m_networkStarted = false;
    if (m_cursorHidden)
        sys::ShowCursor(true);
    CGameApplication::Cleanup();
}

bool CDrivingGameApp::InitSound()
{
    m_soundSystem = std::make_unique<CSoundSystem>();
    g_SoundSystem = m_soundSystem.get();
    if (snd::Failed(m_soundSystem->Initialize(m_mainWindow, 2)))
        return false;
    m_soundSystem->SetOutputFormat(2, 44100, 16);

    snd::Listener* listener = nullptr;
    if (snd::Succeeded(m_soundSystem->QueryListener(&listener)) && listener) {
        snd::ListenerParams params{};
        listener->GetAllParameters(params);
        params.rolloffFactor = 0.1f;
        params.dopplerFactor = 1.0f;
        listener->SetAllParameters(params, snd::Apply::Deferred);
    }

    for (int i = 0; i < kUISoundCount; ++i) {
        std::string name = std::string(kDataFolder) + "\\ui\\sounds\\" + kUISoundFiles[i].name;
        // A missing sound is no reason to stop: the interface plays nothing for it.
        CSound* sound = nullptr;
        if (snd::Failed(m_soundSystem->Create(&sound, name.c_str(), snd::kCapsCtrlVolume, snd::Algorithm3D::Default,
                                              kUISoundFiles[i].buffers)))
            sys::DebugOutput("APP: couldn't load sound %s\n", name.c_str());
        m_uiSounds[i].reset(sound);
    }
    return true;
}

void CDrivingGameApp::ReleaseSound()
{
    for (std::unique_ptr<CSound>& sound : m_uiSounds)
        sound.reset();
    if (m_soundSystem)
        m_soundSystem->Shutdown();
    m_soundSystem.reset();
    g_SoundSystem = nullptr;
}

gfx::Result CDrivingGameApp::CheckDeviceFormat(gfx::Format format, gfx::ResourceType resourceType, uint32_t usage)
{
    if (!m_d3d)
        return gfx::kInvalidCall;
    gfx::DisplayMode mode{};
    if (gfx::Failed(m_d3d->GetAdapterDisplayMode(m_caps.adapterOrdinal, mode)))
        return gfx::kInvalidCall;
    return m_d3d->CheckDeviceFormat(m_caps.adapterOrdinal, m_caps.deviceType, mode.format, usage, resourceType, format);
}

bool CDrivingGameApp::Init()
{
    // Here, not in the constructor: the application is a static object, built before some of the
    // hooks' own globals in other files, whose initialisation would then empty them again.
    InstallFrontEndWiring();
    InstallCarAssetLoading();
    InitPhysicsLibrary();
    if (m_device)
        m_device->GetDeviceCaps(m_caps);
    m_advancedRendering = CanRunAdvancedRendering(
        m_caps, gfx::Succeeded(CheckDeviceFormat(gfx::Format::D24S8, gfx::ResourceType::Texture, gfx::kUsageDepthStencil)));
    m_raceClock.Start();
    if (!g_Network.Startup()) {
        SetErrorText("Failed to initialize Winsock");
        return false;
    }
    m_networkStarted = true;
    InstallSessionHooks();  // here, not in the constructor: the session objects are built by then
    if (!InitSound()) {
        SetErrorText("Failed to initialize sound");
        return false;
    }
    if (!m_input.Init(m_mainWindow, true)) {
        SetErrorText("Failed to initialize input");
        return false;
    }
    // Before the profiles are read: their options give attached wheels and sticks their defaults.
    CGameOptions::SetControllerTypeQuery(CInputManager::QueryControllerTypes);
    LoadShaders();
    if (!LoadFixedTextures())
        return false;
    SetDefaultSceneLight();
    // The cube maps, the reflection's target and the shared particle systems, as the renderer arrives.
    CreateEnvironmentMaps();
    InitParticleSystems();
    CreateSunGlowMesh();
    InitScreenQuad();
    if (!ScanTracks()) {
        SetErrorText("Couldn't find any tracks");
        return false;
    }
    if (!ScanCars()) {
        SetErrorText("Couldn't find any cars");
        return false;
    }
    ScanSkyTextures(m_skyTextures);
    ScanSeries();
    // Without these the game has nothing to draw with: end with their text rather than run on.
    return CreateDeviceResources();
}

void CDrivingGameApp::ReadVideoOptions(int& width, int& height, bool& fullScreen)
{
    std::string path = GetSaveFilePath(kVideoOptionsFile);
    // What a save cut off by a kill left goes here, as the other saved files' readers do it.
    RemoveStaleSaveTemporaries(path);
    CDataFileNoPak file;
    if (path.empty() || !file.Load(path.c_str()))
        return;  // the defaults stand: the desktop's size
    width = file.GetInt("Width", "Resolution", width);
    height = file.GetInt("Height", "Resolution", height);
    // Read for completeness: the game always runs full screen.
    fullScreen = file.GetInt("FullScreen", "Resolution", fullScreen ? 1 : 0) != 0;
}

bool CDrivingGameApp::WriteVideoOptions(int width, int height, bool fullScreen)
{
    std::string path = GetSaveFilePath(kVideoOptionsFile);
    if (path.empty())
        return false;
    char text[128];
    int length = std::snprintf(text, sizeof(text), "[Resolution]\nWidth = %i\nHeight = %i\nFullScreen = %i\n",
                               width, height, fullScreen ? 1 : 0);
    std::vector<uint8_t> bytes(text, text + length);
    return WriteSaveFile(path, bytes);
}

int CDrivingGameApp::Run()
{
    VelkaroEngine::SRand(static_cast<uint32_t>(std::time(nullptr)));
    // Lap times in memory are held under this run's mask.
    g_LapTimeMask = static_cast<uint32_t>(VelkaroEngine::Rand()) * static_cast<uint32_t>(VelkaroEngine::Rand());

    // Every failure once the window may exist: the text when there is one, then a full cleanup.
    auto failStartUp = [this](const char* text) {
        if (text && text[0])
            sys::MessageBox("Error", text, sys::MessageBoxIcon::Error);
        Cleanup();
        if (m_mainWindow)
            m_mainWindow->Destroy();
        return 0;
    };

    int width = 0, height = 0;
    bool fullScreen = true;
    ReadVideoOptions(width, height, fullScreen);

    // Windowed play is not offered: the box starts ticked whatever the file said.
    if (!InitDirect3D(false, width, height, true, "Velkaro"))
        return failStartUp(m_errorText);

    m_device->GetDeviceCaps(m_caps);
    if (!MeetsMinimumCaps(m_caps))
        return failStartUp(kShaderModelText);

    if (!WriteVideoOptions(m_width, m_height, m_settings.fullScreenChecked))
        sys::DebugOutput("APP: could not save %s\n", kVideoOptionsFile);

    if (!Init() || !InitUserInterface())
        return failStartUp(m_errorText);
    ShowFirstScreen();
    m_idleFrameSeconds = IdleFrameSeconds(m_desktopMode.refreshRate);
    sys::DebugOutput("APP: display refresh %u Hz, frames outside a race at most %.0f a second\n",
                     m_desktopMode.refreshRate, static_cast<double>(1.0f / m_idleFrameSeconds));
    return MainLoop();
}

void CDrivingGameApp::UpdateInterpolation(float)
{
    // Cars, cameras and the ghost are drawn between their last two steps.
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
        g_RaceCars[i]->Interpolate(g_InterpolationAlpha);
    InterpolateRaceViews();
}
void CDrivingGameApp::RenderUserInterface()
{
    if (m_device)
        RenderUserInterfaceFrame(*m_device, m_uiViewport);
}
