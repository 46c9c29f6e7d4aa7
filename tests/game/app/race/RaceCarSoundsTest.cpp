#include "game/app/race/RaceCameras.h"
#include "game/app/race/RaceManager.h"
#include "game/vehicles/CarObject.h"
#include "game/vehicles/CarSounds.h"
#include "platform/audio/Buffer.h"
#include "tests/engine/sound/SoundFixtures.h"
#include "tests/game/app/race/RaceLevelFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sndtest;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFramesPerStep = kRate / 49;

// A two-car drag race heard through a loopback device: the game's sound system is the test's.
class RaceCarSoundsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = g_SoundSystem;
        g_SoundSystem = &m_sound.System();
        ASSERT_TRUE(m_race.UseSampleTrack("Saltflat")) << "build the data target";
        ASSERT_TRUE(m_race.AddSampleDrivers(2, {"Kestrel", "Mule"})) << "build the data target";
        ASSERT_TRUE(m_race.Load(1));
    }
    void TearDown() override
    {
        if (m_race.App().m_level.Exists())
            m_race.App().UnloadLevel();  // the cars' sounds go before the device they were made on
        g_SoundSystem = m_saved;
    }

    // One race step, drawn as the frame draws it (at the step), and the sound it leaves.
    Rendered StepAndListen()
    {
        m_race.Step();
        g_InterpolationAlpha = 1.0f;
        m_race.App().UpdateInterpolation(0.0f);
        return m_sound.Render(kFramesPerStep);
    }

    LoopbackSoundSystem     m_sound{kRate};
    CSoundSystem*           m_saved = nullptr;
    racelevel::CHeadlessRace m_race;
};

TEST_F(RaceCarSoundsTest, EnginesAreSilentWhileSettlingThenFollowTheCarsAndStopOnRequest)
{
    ASSERT_EQ(g_RaceCars.GetSize(), 2);
    CCarObject& player = *g_RaceCars[0];
    ASSERT_GT(player.GetSounds().OnThrottle().GetSampleCount(), 0) << "the Kestrel's engine set loads";
    ASSERT_NE(player.GetSounds().Roll().GetSound(), nullptr) << "the player's car has its tyre sounds";
    EXPECT_EQ(g_RaceCars[1]->GetSounds().Roll().GetSound(), nullptr) << "only the player's";

    double settling = 0.0;
    int settlingSteps = 0;
    while (g_RaceManager.m_phase == ERacePhase::Settling && settlingSteps < 2000) {
        const double level = StepAndListen().Rms(0);
        if (g_RaceManager.m_phase == ERacePhase::Settling)  // the step that ends it is heard
            settling = std::max(settling, level);
        ++settlingSteps;
    }
    EXPECT_GT(settlingSteps, 1);
    EXPECT_LT(settling, 1e-4) << "nothing plays while the cars settle";

    ASSERT_TRUE(m_race.RunToStart(2000));
    double racing = 0.0;
    for (int i = 0; i < 3 * 49; ++i)
        racing = std::max(racing, StepAndListen().Rms(0));
    EXPECT_GT(racing, 0.01) << "the engines are heard once the race runs";

    // The sound's engine speed follows the car's, a fifth of the way each step.
    const float engine = player.GetRpm() + player.GetClutch() * 1000.0f;
    EXPECT_NEAR(player.GetSounds().Engine().m_smoothRpm, std::clamp(engine, 1000.0f, player.GetRedline() + 1000.0f),
                0.25f * engine);

    // The engine is placed in the camera's frame: the chase camera has the player's car ahead.
    const CSoundXFader::CSoundInstance* sample = player.GetSounds().OnThrottle().GetSample(0);
    EXPECT_GT(sample->m_params.position.z, 2.0f);
    EXPECT_LT(std::fabs(sample->m_params.position.x), 3.0f);

    // The tyres roll at the pitch of the car's speed: 8v - 4 semitones, v = km/h / 300.
    uint32_t frequency = 0;
    CSound* roll = player.GetSounds().Roll().GetSound();
    ASSERT_EQ(roll->BufferAt(0)->GetFrequency(frequency), snd::kOk);
    const float v = std::min(player.GetCapturedSpeedKmh() / 300.0f, 1.0f);
    EXPECT_NEAR(static_cast<float>(frequency) / static_cast<float>(roll->BufferAt(0)->Format().samplesPerSec),
                TyreSoundRate(8.0f * v - 4.0f), 0.01f);

    for (int i = 0; i < g_RaceCars.GetSize(); ++i)
        g_RaceCars[i]->StopSounds();
    m_sound.Render(kRate / 4);
    EXPECT_LT(m_sound.Render(kFramesPerStep).Rms(0), 1e-4) << "stopped sounds are silent";
}

}  // namespace
