#include "game/app/DrivingGameApp.h"

#include "engine/render/CubeTexture.h"
#include "game/app/PhysicsLibrary.h"
#include "engine/render/Texture.h"
#include "engine/render/TriangleBuffer.h"
#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"
#include "tests/game/app/OpenedAppFixture.h"
#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/support/KeyPress.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records the device-loss hooks in the order they run.
class TestApp : public CDrivingGameApp {
public:
    bool RestoreDeviceObjects() override
    {
        m_log.push_back("restore");
        return CDrivingGameApp::RestoreDeviceObjects();
    }
    void InvalidateDeviceObjects() override
    {
        m_log.push_back("invalidate");
        CDrivingGameApp::InvalidateDeviceObjects();
    }
    std::vector<std::string> m_log;
};

class DrivingGameAppTest : public OpenedAppTestOf<TestApp> {
protected:
    void SetUp() override
    {
        g_IsHosting = g_IsNetworkClient = false;
        OpenedAppTestOf::SetUp();
        if (HasFatalFailure())
            return;
        m_app.m_raceClock.Start();
        DispatchAll();
    }
    void TearDown() override
    {
        OpenedAppTestOf::TearDown();
        g_IsHosting = g_IsNetworkClient = false;
    }
    // Dispatches what is queued without running frames; false once the quit message came.
    bool DispatchAll()
    {
        sys::Message msg;
        while (sys::PeekMessage(msg)) {
            if (!sys::GetMessage(msg))
                return false;
            sys::TranslateMessage(msg);
            sys::DispatchMessage(msg);
        }
        return true;
    }
};

TEST_F(DrivingGameAppTest, TheShownWindowIsActiveAndAFrontEndFrameIsClearedBlack)
{
    EXPECT_EQ(m_app.m_active, 1);
    m_app.Frame();
    EXPECT_EQ(m_app.m_framesDrawn, 1);

    std::vector<uint8_t> bgra;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(m_app.GetDevice()->ReadBackBuffer(bgra, width, height));
    EXPECT_EQ(width, static_cast<uint32_t>(m_app.GetWidth()));
    EXPECT_EQ(height, static_cast<uint32_t>(m_app.GetHeight()));
    size_t wrong = 0;
    for (size_t i = 0; i + 3 < bgra.size(); i += 4)
        wrong += !(bgra[i] == 0 && bgra[i + 1] == 0 && bgra[i + 2] == 0 && bgra[i + 3] == 255);
    EXPECT_EQ(wrong, 0u);
}

TEST_F(DrivingGameAppTest, AnInactiveWindowRunsNoFrameUnlessASessionRuns)
{
    sys::Window* window = m_app.GetMainWindow();
    sys::SendMessage(window, sys::kMsgActivateApp, 0, 0);
    EXPECT_EQ(m_app.m_active, 0);

    int exitCode = 0;
    // Two messages: the pass dispatches the first and its wait returns at once on the second.
    sys::PostMessage(window, sys::kMsgUser + 20, 0, 0);
    sys::PostMessage(window, sys::kMsgUser + 20, 0, 0);
    ASSERT_TRUE(m_app.RunLoopPass(exitCode));
    EXPECT_EQ(m_app.m_framesRun, 0);

    for (bool* session : {&g_IsHosting, &g_IsNetworkClient}) {
        *session = true;
        int before = m_app.m_framesRun;
        ASSERT_TRUE(m_app.RunLoopPass(exitCode));
        EXPECT_EQ(m_app.m_framesRun, before + 1);
        *session = false;
    }
}

TEST_F(DrivingGameAppTest, DeviceLossResetsBeforeDrawingAgain)
{
    gfx::Device* device = m_app.GetDevice();
    m_app.Frame();
    ASSERT_EQ(m_app.m_framesDrawn, 1);

    device->SimulateLoss(1);
    m_app.Frame();  // lost: nothing drawn, nothing reset
    EXPECT_EQ(m_app.m_framesDrawn, 1);
    EXPECT_TRUE(m_app.m_log.empty());

    m_app.Frame();  // can be reset: invalidate, reset, restore, and still nothing drawn
    EXPECT_EQ(m_app.m_framesDrawn, 1);
    EXPECT_EQ(m_app.m_log, (std::vector<std::string>{"invalidate", "restore"}));

    m_app.Frame();
    EXPECT_EQ(m_app.m_framesDrawn, 2);
    EXPECT_EQ(m_app.m_framesRun, 4);  // the frames themselves ran every time
}

TEST_F(DrivingGameAppTest, AFailedResetClosesTheWindowAndEndsTheLoop)
{
    m_app.GetDevice()->SimulateLoss(1);
    m_app.GetDevice()->FailNextReset();
    m_app.Frame();
    m_app.Frame();
    EXPECT_EQ(m_app.m_log, (std::vector<std::string>{"invalidate"}));
    EXPECT_EQ(m_app.m_framesDrawn, 0);

    int exitCode = -1;
    int passes = 0;
    while (m_app.RunLoopPass(exitCode) && ++passes < 100) {
    }
    EXPECT_LT(passes, 100) << "the quit message never came";
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(m_app.GetMainWindow(), nullptr);
}

// The loop's frames outside a race last at least their budget; a race's are not held back.
TEST_F(DrivingGameAppTest, TheLoopPacesFramesOnlyOutsideARace)
{
    using Clock = std::chrono::steady_clock;
    auto passes = [&](int count) {
        int exitCode = 0;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(m_app.RunLoopPass(exitCode));
        return std::chrono::duration<float>(Clock::now() - start).count();
    };
    m_app.m_idleFrameSeconds = 0.1f;
    for (EGameState state : {FrontEnd, Paused}) {
        SCOPED_TRACE(state);
        m_app.SetGameState(state);
        // Four frame starts are three budgets apart at least, wherever the first one falls.
        EXPECT_GE(passes(4), 0.3f - 0.005f);
    }
    m_app.m_idleFrameSeconds = 60.0f;  // a wait would show as a stuck test
    m_app.SetGameState(Racing);
    EXPECT_LT(passes(3), 30.0f);
}

TEST_F(DrivingGameAppTest, LongFramesReachTheInterfaceClamped)
{
    m_app.Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_app.Frame();
    EXPECT_GE(m_app.m_unclampedFrameTime, 0.3f);
    EXPECT_EQ(m_app.m_clampedFrameTime, CDrivingGameApp::kMaxFrameTime);
}

TEST_F(DrivingGameAppTest, AStallCatchesUpAtMostTheLagLimit)
{
    struct Case {
        bool*   session;
        int32_t steps;
    } cases[] = {{nullptr, 16}, {&g_IsNetworkClient, 60}, {&g_IsHosting, 60}};
    for (const Case& c : cases) {
        if (c.session)
            *c.session = true;
        m_app.SetGameState(Racing);
        m_app.m_stepsDone = 0;
        m_app.m_raceClock.m_mark -= 2.0f;  // the last frame was two seconds ago
        int before = m_app.m_stepsRun;
        m_app.Frame();
        EXPECT_EQ(m_app.m_stepsRun - before, c.steps);
        if (c.session)
            *c.session = false;
    }
}

TEST_F(DrivingGameAppTest, APausedMinuteIsNotCaughtUp)
{
    m_app.SetGameState(Racing);
    m_app.Frame();
    m_app.SetGameState(Paused);
    m_app.m_raceClock.m_mark -= 60.0f;
    int before = m_app.m_stepsRun;
    m_app.Frame();
    EXPECT_EQ(m_app.m_stepsRun, before) << "nothing is simulated while paused";
    m_app.SetGameState(Racing);
    m_app.Frame();
    EXPECT_LE(m_app.m_stepsRun - before, 1);
}

TEST_F(DrivingGameAppTest, SocketErrorsAreIgnoredAndAnsweredWithZero)
{
    constexpr intptr_t kErrorReset = 10054;
    intptr_t lParam = (kErrorReset << 16) | 1;  // FD_READ with an error
    EXPECT_EQ(m_app.MsgProc(m_app.GetMainWindow(), sys::kMsgUser + 1, 3, lParam), 0);
}

TEST_F(DrivingGameAppTest, ClosingTheWindowPostsQuit)
{
    sys::PostMessage(m_app.GetMainWindow(), sys::kMsgClose, 0, 0);
    EXPECT_FALSE(DispatchAll());
    EXPECT_EQ(m_app.GetMainWindow(), nullptr);
}

TEST_F(DrivingGameAppTest, DeviceResourcesAreMadeKeptThroughAResetAndFreedOnce)
{
    ASSERT_TRUE(m_app.CreateDeviceResources());
    const CAppDeviceResources& r = m_app.m_deviceResources;
    struct Expected {
        EAppRenderTexture which;
        uint32_t          width;
        uint32_t          height;
    } expected[] = {{CarShadowBlur, 512, 512}, {ReflectionMap, 640, 480}, {HudMinimap, 128, 128},
                    {HudOdometer, 256, 32},    {BloomFirst, 160, 120},    {BloomSecond, 160, 120}};
    auto check = [&] {
        EXPECT_TRUE(g_SceneTriangleBuffer.IsCreated());
        EXPECT_EQ(g_SceneTriangleBuffer.MaxTriangles(), 10000);
        EXPECT_EQ(g_ScreenTriangleBuffer.MaxTriangles(), 8000);
        EXPECT_NE(r.LitVertexBuffer(), nullptr);
        for (const Expected& e : expected) {
            CTexture* texture = r.RenderTexture(e.which);
            ASSERT_NE(texture, nullptr) << e.which;
            EXPECT_EQ(texture->GetWidth(), e.width);
            EXPECT_EQ(texture->GetHeight(), e.height);
        }
        for (int i = 0; i < kAppCubeTextureCount; ++i)
            EXPECT_NE(r.CubeTexture(i), nullptr) << i;
    };
    check();
    CTexture* minimap = r.RenderTexture(HudMinimap);

    // A second creation keeps what exists.
    ASSERT_TRUE(m_app.CreateDeviceResources());
    EXPECT_EQ(r.RenderTexture(HudMinimap), minimap);

    // Through a lost device: let go, reset, made again as they were.
    m_app.GetDevice()->SimulateLoss(1);
    m_app.Frame();
    m_app.Frame();
    EXPECT_EQ(m_app.m_log, (std::vector<std::string>{"invalidate", "restore"}));
    check();
    m_app.Frame();
    EXPECT_GE(m_app.m_framesDrawn, 1);

    // Cleanup frees and then invalidates: nothing is released twice (the sanitizer build would say).
    m_app.Cleanup();
    EXPECT_FALSE(g_SceneTriangleBuffer.IsCreated());
    EXPECT_EQ(r.LitVertexBuffer(), nullptr);
    EXPECT_EQ(r.RenderTexture(CarShadowBlur), nullptr);
}

// What start-up and the device resources ask of the capabilities, and what the lowered ones that
// VELKARO_GFX_LOWCAPS asks for give: the game still runs, only the advanced paths go.
TEST(AppCaps, TheMinimumAndTheAdvancedPathsByShaderModelAndTargets)
{
    struct Case {
        uint32_t pixelShader;
        uint32_t targets;
        bool     depthTextures;  // also stands for the half-float targets
        bool     runs, advanced, motionBlur;
    } cases[] = {
        {gfx::PixelShaderVersion(1, 1), 4, true, false, false, false},
        {gfx::PixelShaderVersion(1, 4), 4, true, false, false, false},
        {gfx::PixelShaderVersion(2, 0), 4, true, true, false, false},
        {gfx::PixelShaderVersion(3, 0), 4, true, true, true, true},
        {gfx::PixelShaderVersion(3, 0), 1, true, true, true, false},
        {gfx::PixelShaderVersion(3, 0), 4, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pixelShader << " targets " << c.targets);
        gfx::Caps caps{};
        caps.pixelShaderVersion = c.pixelShader;
        caps.numSimultaneousRTs = c.targets;
        caps.primitiveMiscCaps = gfx::kMiscCapsMrtIndependentBitDepths;
        EXPECT_EQ(MeetsMinimumCaps(caps), c.runs);
        EXPECT_EQ(CanRunAdvancedRendering(caps, c.depthTextures), c.advanced);
        EXPECT_EQ(CanRunMotionBlur(caps, c.depthTextures), c.motionBlur);
    }

    ASSERT_TRUE(sys::InitVideo());
    gfx::ApiOptions options;
    options.lowCaps = true;
    gfx::Api* api = gfx::CreateApi(options);
    ASSERT_NE(api, nullptr);
    gfx::Caps caps{};
    ASSERT_EQ(api->GetDeviceCaps(0, gfx::DeviceType::Hal, caps), gfx::kOk);
    api->Release();
    EXPECT_TRUE(MeetsMinimumCaps(caps));
    EXPECT_FALSE(CanRunAdvancedRendering(caps, true));
    EXPECT_FALSE(CanRunMotionBlur(caps, true));
    EXPECT_TRUE(gfx::ShaderVersionAtLeast(caps.pixelShaderVersion, 1, 1)) << "bloom stays";
}

// A two-car race on the drag strip, built into the application by its level loader.
class SampleRace : public racelevel::CRaceEntry {
public:
    void Load(CDrivingGameApp& app)
    {
        ASSERT_TRUE(UseSampleTrack("Saltflat")) << "build the data target";
        ASSERT_TRUE(AddSampleDrivers(2, {"Mule", "Runabout"})) << "build the data target";
        app.m_level.aiDrivesPlayerCar = true;
        ASSERT_TRUE(racelevel::LoadRace(app, 1));
        ASSERT_EQ(app.m_gameState, Racing);
    }
};

// A race loaded through the level loader is closed from the window, in each state that holds one,
// and the loop ends as the game's does: the level goes first, the physics library after it.
class ClosingARaceTest : public DrivingGameAppTest, public ::testing::WithParamInterface<EGameState> {
protected:
    void TearDown() override
    {
        DrivingGameAppTest::TearDown();
        ShutdownPhysicsLibrary();
    }
    SampleRace m_race;
    int        m_unloads = 0;
    bool       m_openAtUnload = false;
};

TEST_P(ClosingARaceTest, UnloadsTheLevelBeforeThePhysicsLibraryCloses)
{
    InitPhysicsLibrary();  // as start-up opens it
    ASSERT_NO_FATAL_FAILURE(m_race.Load(m_app));
    m_app.m_raceClock.m_mark -= 0.5f;
    m_app.Frame();  // a few race steps
    ASSERT_GT(m_app.m_stepsRun, 0);
    m_app.SetGameState(GetParam());

    m_app.m_level.hooks.unloadLevelObjects = [this] {
        ++m_unloads;
        m_openAtUnload = IsPhysicsLibraryOpen();
    };
    sys::PostMessage(m_app.GetMainWindow(), sys::kMsgClose, 0, 0);
    EXPECT_EQ(m_app.MainLoop(), 0);

    EXPECT_EQ(m_unloads, 1);
    EXPECT_TRUE(m_openAtUnload) << "the world was destroyed after the physics library closed";
    EXPECT_FALSE(m_app.m_level.Exists());
    EXPECT_EQ(g_RaceCars.GetSize(), 0);
    EXPECT_FALSE(IsPhysicsLibraryOpen());
    EXPECT_EQ(m_app.GetMainWindow(), nullptr);
}

// An owner that never ran the shutdown still gets the world torn down with the library open, even
// when the library was closed under it.
TEST(AppDestruction, ALevelStillLoadedIsUnloadedWithThePhysicsLibraryOpen)
{
    SampleRace race;
    auto app = std::make_unique<CDrivingGameApp>();
    InitPhysicsLibrary();
    ASSERT_NO_FATAL_FAILURE(race.Load(*app));
    ShutdownPhysicsLibrary();
    bool openAtUnload = false;
    app->m_level.hooks.unloadLevelObjects = [&openAtUnload] { openAtUnload = IsPhysicsLibraryOpen(); };
    app.reset();
    EXPECT_TRUE(openAtUnload);
    EXPECT_FALSE(IsPhysicsLibraryOpen()) << "closed again as it was found";
    EXPECT_EQ(g_RaceCars.GetSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(States, ClosingARaceTest, ::testing::Values(Racing, Paused),
                         [](const ::testing::TestParamInfo<EGameState>& state) {
                             return std::string(state.param == Racing ? "Racing" : "Paused");
                         });

}  // namespace
