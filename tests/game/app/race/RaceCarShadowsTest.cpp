// The cars' shadow textures laid on the ground, on a hidden 1280 x 800 device with a sample race
// on the basic path (no shadow maps): the same view drawn by the game's frame with the projected
// shadows on and off, the ground around a car and around the ghost read back.
// VELKARO_SCENE_IMAGES=<folder> writes the frames.

#include "tests/game/app/race/RaceLevelFixture.h"
#include "tests/game/app/race/RaceViewHelpers.h"

#include "engine/render/3DMesh.h"
#include "engine/render/Texture.h"
#include "game/app/RaceEffects.h"
#include "game/app/race/CameraModes.h"
#include "game/app/race/GhostLap.h"
#include "game/vehicles/CarObject.h"
#include "platform/gfx/Device.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"
#include "tests/support/KeyPress.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Shot {
    std::vector<uint8_t> bgra;
    uint32_t width = 0, height = 0;
    double Brightness(int cx, int cy) const { return raceview::MeanBrightness(bgra, width, height, cx, cy, 2); }
};

class RaceCarShadowsTest : public ::testing::Test {
protected:
    // The race's cars, car 0 first; the shadow tests need one car and its ghost.
    virtual std::vector<std::string> Cars() const { return {"Mule"}; }
    void SetUp() override
    {
        ASSERT_TRUE(raceview::OpenWindowAt1280x800(m_app));
        m_options.m_shaderDetail = 0;  // the basic path
        m_options.m_carShadows = 2;
        m_app.m_shadowOptions = &m_options;
        ASSERT_TRUE(m_app.Init()) << m_app.GetErrorText();
        m_app.m_level.controlInput = &m_keys;
        m_app.m_level.aiDrivesPlayerCar = true;
        ASSERT_TRUE(m_entry.UseSampleTrack("Brackenfield")) << "build the data target";
        for (const std::string& car : Cars())
            ASSERT_TRUE(m_entry.AddSampleDrivers(1, {car.c_str()})) << car;
        ASSERT_TRUE(racelevel::LoadRace(m_app, 1));
        ASSERT_FALSE(m_app.m_shadowsActive);
        for (int n = 0; n < 2000 && g_RaceManager.m_phase == ERacePhase::Settling; ++n)
            m_app.SimulationStep();
        ASSERT_NE(g_RaceManager.m_phase, ERacePhase::Settling);
        m_app.SetGameState(Paused);  // the same race every frame
    }
    void TearDown() override
    {
        g_GhostEnabled = g_GhostPoseValid = false;
        m_app.Cleanup();
        if (sys::Window* window = m_app.GetMainWindow(); window && sys::Window::FromId(window->Id()) == window)
            window->Destroy();
        sys::ResetMessageQueue();
    }
    Shot Draw(const char* name)
    {
        m_app.Frame();
        Shot s;
        EXPECT_TRUE(m_app.GetDevice()->ReadBackBuffer(s.bgra, s.width, s.height));
        if (const char* folder = std::getenv("VELKARO_SCENE_IMAGES"))
            m_app.GetDevice()->WriteBackBufferPpm((std::string(folder) + "/carshadows_" + name + ".ppm").c_str());
        return s;
    }
    void PlaceCamera(Vec3 eye, Vec3 target, Vec3 up = Vec3{0.0f, 0.0f, 1.0f}, float fov = 1.0472f)
    {
        raceview::PlaceCamera(m_app, eye, target, up, fov);
    }
    bool Project(Vec3 p, int& x, int& y) { return raceview::Project(m_app, p, x, y, 2); }
    // Ratios of the shadowed frame to the plain one over the ground around a point, in two rings
    // of the given axes: near (within reach of a car's shadow) and far (beyond it).
    struct Rings {
        std::vector<double> nearRing, farRing;
    };
    Rings Compare(const Shot& shadowed, const Shot& plain, Vec3 at, const Vec3* axes, float ground, bool skipFootprint)
    {
        Rings r;
        for (float side = -9.0f; side <= 9.01f; side += 0.5f)
            for (float along = -9.0f; along <= 9.01f; along += 0.5f) {
                if (skipFootprint && std::fabs(side) < 1.1f && std::fabs(along) < 2.5f)
                    continue;  // the car itself
                const Vec3 p = at + axes[0] * side + axes[2] * along;
                int x = 0, y = 0;
                if (!Project(Vec3{p.x, ground, p.z}, x, y))
                    continue;
                const double b = plain.Brightness(x, y);
                if (b < 30.0)
                    continue;
                const double reach = std::max(std::fabs(side), std::fabs(along));
                if (reach <= 3.5)
                    r.nearRing.push_back(shadowed.Brightness(x, y) / b);
                else if (reach >= 6.5)
                    r.farRing.push_back(shadowed.Brightness(x, y) / b);
            }
        std::sort(r.nearRing.begin(), r.nearRing.end());
        std::sort(r.farRing.begin(), r.farRing.end());
        return r;
    }

    racelevel::CRaceEntry m_entry;
    racelevel::CHeldKeys  m_keys;
    CGameOptions          m_options;
    CDrivingGameApp       m_app;
};

// From above the car, the ground beside it is darker with its projected shadows than without, and
// the ground farther away is untouched; the car's shadow textures were drawn for it.
TEST_F(RaceCarShadowsTest, TheBasicPathDarkensTheGroundUnderACar)
{
    const CCarObject& car = *g_RaceCars[0];
    const Vec3 at = car.GetRenderPosition();
    const Vec3* axes = car.GetRenderAxes();
    PlaceCamera(at + Vec3{0.0f, 14.0f, 0.0f}, at);
    struct Case {
        int32_t carShadows;
        double  darkest;  // the nearest ground's darkest ratio is below this
    };
    // Off, the top-down contact shadow alone stays; on, the sun's shadow adds to it.
    for (const Case& c : {Case{0, 0.9}, Case{2, 0.8}}) {
        SCOPED_TRACE(c.carShadows);
        m_options.m_carShadows = c.carShadows;
        m_app.m_raceEffects.projectedCarShadows = false;
        Draw("plain");
        const Shot plain = Draw("plain");
        m_app.m_raceEffects.projectedCarShadows = true;
        Draw("shadowed");
        const Shot shadowed = Draw(c.carShadows ? "shadowed" : "contact");
        EXPECT_TRUE(car.m_topDownShadowDrawn);
        const Rings r = Compare(shadowed, plain, at, axes, at.y - 0.45f, true);
        ASSERT_GT(r.nearRing.size(), 40u);
        ASSERT_GT(r.farRing.size(), 40u);
        EXPECT_LT(r.nearRing.front(), c.darkest) << "no shadow beside the car";
        EXPECT_GT(r.nearRing.front(), 0.05) << "a shadow is not black";
        EXPECT_NEAR(r.farRing.front(), 1.0, 0.03) << "the shadow reaches far from the car";
        EXPECT_NEAR(r.farRing.back(), 1.0, 0.03) << "the ground brightens";
    }
}

// The ghost 7 m beside the player's car lays its own contact shadow at its distance's strength.
TEST_F(RaceCarShadowsTest, TheGhostCastsItsShadow)
{
    ASSERT_NE(m_app.m_overlays.ghostCar, nullptr);
    const CCarObject& player = *g_RaceCars[0];
    const Vec3* axes = player.GetRenderAxes();
    g_GhostCar = GhostCarPose{};
    for (int k = 0; k < 3; ++k)
        g_GhostCar.renderAxes[k] = axes[k];
    // Beside the player on the grid, at 7 m: alpha 0.3, shadow strength 0.5.
    const Vec3 ghostAt = player.GetRenderPosition() + axes[0] * 7.0f;
    g_GhostCar.renderPosition = ghostAt;
    for (int w = 0; w < 4; ++w)
        g_GhostCar.renderWheels[w] = ghostAt;
    g_GhostEnabled = g_GhostPoseValid = true;
    PlaceCamera(ghostAt + Vec3{0.0f, 14.0f, 0.0f}, ghostAt);
    m_app.m_raceEffects.projectedCarShadows = false;
    Draw("ghost_plain");
    const Shot plain = Draw("ghost_plain");
    m_app.m_raceEffects.projectedCarShadows = true;
    Draw("ghost");
    const Shot shadowed = Draw("ghost");
    EXPECT_TRUE(m_app.m_overlays.ghostCar->m_topDownShadowDrawn);
    // The ghost is see-through: its footprint shows its shadow too.
    const Rings r = Compare(shadowed, plain, ghostAt, axes, player.GetRenderPosition().y - 0.45f, false);
    ASSERT_GT(r.nearRing.size(), 40u);
    EXPECT_LT(r.nearRing.front(), 0.9) << "the ghost casts no shadow";
    EXPECT_GT(r.nearRing.front(), 0.3) << "half strength at 7 m";

    // Within 5 m the ghost and its shadow are gone.
    const Vec3 closeAt = player.GetRenderPosition() + axes[0] * 4.5f;
    g_GhostCar.renderPosition = closeAt;
    PlaceCamera(closeAt + Vec3{0.0f, 14.0f, 0.0f}, closeAt);
    m_app.m_raceEffects.projectedCarShadows = false;
    Draw("ghost_close_plain");
    const Shot closePlain = Draw("ghost_close_plain");
    m_app.m_raceEffects.projectedCarShadows = true;
    Draw("ghost_close");
    const Shot close = Draw("ghost_close");
    const Rings c = Compare(close, closePlain, closeAt, axes, player.GetRenderPosition().y - 0.45f, false);
    ASSERT_GT(c.nearRing.size(), 40u);
    // Only the player's own shadow, 4.5 m away, may reach into this ring's edge.
    EXPECT_GT(c.nearRing[c.nearRing.size() / 4], 0.98);
}

// Every shipped car, the game's test race's first: windows over the cabin.
class RaceCarGlassTest : public RaceCarShadowsTest {
protected:
    std::vector<std::string> Cars() const override { return {"Corsair", "Vortex", "Mule", "Runabout", "Kestrel", "Sparrow"}; }
};

// The driver's helmet seen through the car's windows, from behind and above as the chase camera
// sees it, is behind glass: drawing the glass changes what shows there. Glass drawn before the
// cabin was covered by it, so the windows showed nothing.
TEST_F(RaceCarGlassTest, TheCabinShowsBehindItsGlass)
{
    const RaceView chase = m_app.CurrentRaceView();  // the game's own camera behind car 0
    for (bool basic : {true, false}) {
        m_options.m_shaderDetail = basic ? 0 : 1;
        m_app.ApplyShadowSettings();
        for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i) {
            CCarObject& car = *g_RaceCars[i];
            CCarDefinition& definition = *car.GetDefinition();
            SCOPED_TRACE(std::string(definition.m_displayName) + (basic ? " basic" : " advanced"));
            int32_t driver = -1;
            std::vector<int32_t> glass;  // windows and lamp lenses
            for (int32_t s = 0; s < definition.m_parts.GetSize(); ++s) {
                if (definition.m_parts[s].partType == static_cast<int32_t>(ECarPartType::Driver))
                    driver = s;
                if (definition.m_parts[s].partType == static_cast<int32_t>(ECarPartType::Glass))
                    glass.push_back(s);
            }
            ASSERT_GE(driver, 0);
            ASSERT_FALSE(glass.empty());
            // The middle of the driver's head, in the world.
            ASSERT_NE(car.GetMesh(), nullptr);
            const C3DMesh& mesh = *car.GetMesh();
            const MeshSubset* head = mesh.GetSubset(driver);
            const uint8_t* bytes = mesh.VertexBytes();
            ASSERT_NE(head, nullptr);
            ASSERT_NE(bytes, nullptr);
            Vec3 top{0.0f, 0.0f, 0.0f};
            for (int32_t v = head->minIndex; v < head->minIndex + head->vertexCount; ++v) {
                const float* p = reinterpret_cast<const float*>(bytes + static_cast<size_t>(v) * static_cast<size_t>(mesh.GetStride()));
                top = top + Vec3{p[0], p[1], p[2]} * (1.0f / static_cast<float>(head->vertexCount));
            }
            gfx::Matrix world, noRoll;
            car.GetPartMatrix(definition.m_parts[driver].partType, driver, world, noRoll, car.RenderPose());
            gfx::Vector3 at;
            gfx::Vec3TransformCoord(&at, {top.x, top.y, top.z}, world);
            const Vec3 helmet{at.x, at.y, at.z};
            const Vec3* axes = car.GetRenderAxes();
            // Car 0 from the game's own chase camera, the others from the same kind of view.
            if (i > 0)
                PlaceCamera(helmet - axes[2] * 3.0f + axes[0] * 4.0f + Vec3{0.0f, 1.2f, 0.0f}, helmet, Vec3{0.0f, 1.0f, 0.0f});
            else
                PlaceCamera(chase.eye, chase.target, chase.up, chase.fov);
            Draw("glass");
            const Shot withGlass = Draw("glass");
            std::vector<int32_t> kept;
            for (int32_t s : glass) {
                kept.push_back(definition.m_parts[s].maxDetail);
                definition.m_parts[s].maxDetail = -1;  // the same car without its glass
            }
            const Shot without = Draw("noglass");
            for (size_t k = 0; k < glass.size(); ++k)
                definition.m_parts[glass[k]].maxDetail = kept[k];
            int x = 0, y = 0;
            ASSERT_TRUE(Project(helmet, x, y));
            EXPECT_GT(std::fabs(withGlass.Brightness(x, y) - without.Brightness(x, y)), 12.0)
                << "the helmet shows as if there were no glass";
        }
    }
}

}  // namespace
