/*
 * Checks the game's music from the sums behind volume, block size and first pick up to what a
 * listener would hear. Sine tones are encoded to Ogg files in a temporary data folder, InitMusic
 * opens them, and the samples rendered from the loopback device are judged by loudness and pitch.
 * Playback advances as a test renders, while fades advance through UpdateMusic, so a test can move
 * one without the other. The sound system, the playlist, the stream and the volume option are
 * globals, which is why the fixture borrows the first and last and puts them back.
 */
#include "game/app/Music.h"

#include "engine/sound/StreamingSound.h"
#include "game/app/DrivingGameApp.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "tests/engine/sound/SoundFixtures.h"
#include "tools/content/AudioEncode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace sndtest;

namespace {

constexpr uint32_t kRate = 22050;

// A mono sine at about half of full scale, 16000 of 32767, so it cannot clip. Eight seconds make
// 176400 samples.
std::vector<int16_t> Tone(double seconds, double hz)
{
    std::vector<int16_t> s(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate)));
    return s;
}

// A failed encode marks the test as failed but still returns the bytes, since EXPECT does not stop
// it.
std::vector<uint8_t> Ogg(double seconds, double hz)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(EncodeOggVorbis(Tone(seconds, hz), 1, kRate, 0.3f, bytes));
    return bytes;
}

// A loopback device as the game's sound system, a data folder of its own and an application whose
// music runs against them. The music thread is real; rendering drives the device's play cursor.
class MusicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedSystem = g_SoundSystem;
        g_SoundSystem = &m_sound.System();
        m_savedVolume = g_CurrentOptions->m_musicVolume;
        g_CurrentOptions->m_musicVolume = 100;
    }
    // The music is shut down while the loopback device is still the current sound system. Only
    // then do the saved system and volume come back.
    void TearDown() override
    {
        m_app.ShutdownMusic();
        g_SoundSystem = m_savedSystem;
        g_CurrentOptions->m_musicVolume = m_savedVolume;
    }

    std::string DataFolder() const { return m_dir.Path("data"); }
    void WriteTrack(const char* name, const std::vector<uint8_t>& bytes) const { m_dir.Write(std::string("data/music/") + name, bytes); }

    // Renders in slices small enough for the music thread to answer each block in time.
    Rendered Render(double seconds, bool updateMusic = true)
    {
        Rendered all;
        // The length is cut down to whole slices: 0.05 s is 1102.5 samples, or 2.5 slices, so two
        // are rendered.
        const auto slices = static_cast<int>(seconds * kRate / kSlice);
        for (int i = 0; i < slices; ++i) {
            Rendered r = m_sound.Render(kSlice);
            all.samples.insert(all.samples.end(), r.samples.begin(), r.samples.end());
            if (updateMusic)
                m_app.UpdateMusic(0.016f);
            // Rendering runs far faster than real time. The pause gives the music thread a chance
            // to refill what was just played.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return all;
    }

    // 20 ms at kRate.
    static constexpr uint32_t kSlice = 441;
    TempFolder          m_dir;
    // Declared before m_app, so the device is destroyed after the application that plays on it.
    LoopbackSoundSystem m_sound{kRate};
    CDrivingGameApp     m_app;
    CSoundSystem*       m_savedSystem = nullptr;
    int32_t             m_savedVolume = 100;
};

TEST(MusicLevels, AttenuationBlockSizeAndFirstPick)
{
    struct Level { int32_t percent; float fade; int32_t expected; };
    // The expected values follow -(10 - 4v)^4, with v the percentage as a fraction times the fade.
    // Full volume gives 6^4 = 1296, half gives 8^4 = 4096 and silence 10^4 = 10000, so a half fade
    // at 100% equals 50% without one.
    for (const Level& c : {Level{100, 1.0f, -1296}, Level{75, 1.0f, -2401}, Level{50, 1.0f, -4096},
                           Level{25, 1.0f, -6561}, Level{0, 1.0f, -10000}, Level{100, 0.5f, -4096},
                           Level{100, 0.0f, -10000}})
        EXPECT_NEAR(MusicAttenuation(c.percent, c.fade), c.expected, 1) << c.percent << "% fade " << c.fade;

    struct Block { uint32_t rate, align, expected; };
    // A block is three sixteenths of a second cut down to whole sample frames: 44100 x 4 x 3 / 16
    // is 33075, which becomes 33072. An alignment of 0 gives 0.
    for (const Block& c : {Block{44100, 4, 33072}, Block{22050, 2, 8268}, Block{48000, 4, 36000}, Block{8000, 0, 0}})
        EXPECT_EQ(MusicBlockSize(c.rate, c.align), c.expected) << c.rate << " x " << c.align;

    struct Pick { int32_t draw, count, expected; };
    // The draw is scaled as draw x count / 32768: 16383 of 2 stays 0, 16384 gives 1, and the top
    // draw of 3 gives 2. No tracks at all gives 0.
    for (const Pick& c : {Pick{0, 2, 0}, Pick{16383, 2, 0}, Pick{16384, 2, 1}, Pick{32767, 2, 1}, Pick{32767, 3, 2},
                          Pick{12345, 0, 0}, Pick{32767, 1, 0}})
        EXPECT_EQ(PickFirstMusicTrack(c.draw, c.count), c.expected) << c.draw << " of " << c.count;
}

TEST_F(MusicTest, TwoTracksAlternateEachStartedWhenTheOtherHasPlayedOut)
{
    WriteTrack("a.ogg", Ogg(0.6, 440.0));
    WriteTrack("b.ogg", Ogg(0.6, 660.0));
    m_app.InitMusic(DataFolder().c_str());
    ASSERT_EQ(g_MusicPlaylist.GetSize(), 2);
    ASSERT_NE(g_MusicStream.load(), nullptr);

    // What is heard, by pitch: one run per track played, silence between them ignored.
    std::vector<int> heard;
    for (int i = 0; i < 300 && heard.size() < 5; ++i) {
        const Rendered r = Render(0.05);
        // Quiet stretches have no usable pitch and are passed over.
        if (r.Rms(0) < 0.02)
            continue;
        const double pitch = r.Pitch(0, kRate);
        // A slice within 20 Hz of neither tone, such as one cut across a change of track, counts
        // as no track.
        const int track = std::fabs(pitch - 440.0) < 20.0 ? 0 : (std::fabs(pitch - 660.0) < 20.0 ? 1 : -1);
        if (track >= 0 && (heard.empty() || heard.back() != track))
            heard.push_back(track);
    }
    ASSERT_EQ(heard.size(), 5u) << "tracks stopped changing";
    // Either track may come first, so each run is compared with the one two before it.
    for (size_t i = 2; i < heard.size(); ++i)
        EXPECT_EQ(heard[i], heard[i - 2]) << "run " << i;
    EXPECT_TRUE(m_app.m_musicEnabled);
}

TEST_F(MusicTest, RaceFadesOutOverFortyFramesStaysSilentAndTheNextTrackStartsAtFullVolume)
{
    WriteTrack("long.ogg", Ogg(8.0, 440.0));
    m_app.InitMusic(DataFolder().c_str());
    ASSERT_NE(g_MusicStream.load(), nullptr);
    // The first 0.3 s is rendered and dropped, so the level is measured on steady playback.
    Render(0.3, false);
    const double before = Render(0.2, false).Rms(0);
    EXPECT_GT(before, 0.02);

    m_app.m_level.hooks.startLevelMusicAndVideo();  // what level building does
    int frames = 0;
    // Nothing is rendered here, so the track cannot play out: the fade alone stops it. At 0.1 s a
    // frame, forty frames make a fade of four seconds, and the limit of 41 leaves room for
    // rounding.
    while (g_MusicStream.load()->IsPlaying() && frames < 200) {
        m_app.UpdateMusic(0.25f);  // slow frames count as 0.1 s each
        ++frames;
    }
    EXPECT_GE(frames, 40);
    EXPECT_LE(frames, 41);
    for (int i = 0; i < 50 && g_MusicThreadRunning.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(g_MusicThreadRunning.load());

    // However long the race, nothing starts while fading.
    CStreamingSound* faded = g_MusicStream.load();
    const double during = Render(0.5).Rms(0, kRate / 4);
    // The same stream object is still in place, so no next track was opened behind the fade.
    EXPECT_EQ(g_MusicStream.load(), faded);
    EXPECT_LT(during, 1e-4);

    m_app.PlayNextMusicTrack();  // race end
    // Starting a track ends the fade and puts the factor back to 1, without which the new track
    // would begin silent. The only file plays again, so its loudness can be compared with the one
    // before the race.
    EXPECT_FALSE(m_app.m_musicFading);
    EXPECT_FLOAT_EQ(m_app.m_musicFadeFactor, 1.0f);
    Render(0.3, false);
    EXPECT_NEAR(Render(0.2, false).Rms(0), before, before * 0.1);
}

TEST_F(MusicTest, VolumeChangesTheLevelAtOnceAndZeroIsSilence)
{
    WriteTrack("long.ogg", Ogg(6.0, 440.0));
    m_app.InitMusic(DataFolder().c_str());
    Render(0.3, false);
    const double full = Render(0.2, false).Rms(0);
    // No new track is started: the level of the one already playing has to change. Each
    // measurement waits 0.3 s, so it does not straddle the change.
    m_app.SetMusicVolume(50);
    EXPECT_EQ(g_CurrentOptions->m_musicVolume, 50);
    Render(0.3, false);
    const double half = Render(0.2, false).Rms(0);
    // -1296 to -4096 hundredths of a decibel: 28 dB quieter.
    EXPECT_NEAR(20.0 * std::log10(half / full), -28.0, 0.5);
    m_app.SetMusicVolume(0);
    Render(0.3, false);
    EXPECT_LT(Render(0.2, false).Rms(0), 1e-4);
}

TEST_F(MusicTest, NoTracksOrAnUnreadableOneLeaveTheGameRunningInSilence)
{
    struct Case { const char* name; bool writeGarbage; bool enabledAfter; };
    // An empty folder switches music off, while a file that cannot be opened leaves it on, so a
    // later attempt remains possible.
    for (const Case& c : {Case{"empty folder", false, false}, Case{"one track that fails to open", true, true}}) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        if (c.writeGarbage)
            dir.Write("data/music/broken.ogg", std::vector<uint8_t>(4096, 0x5A));
        // Each case gets an application and a folder of its own, so both go through a first
        // InitMusic.
        CDrivingGameApp app;
        app.InitMusic(dir.Path("data").c_str());
        EXPECT_EQ(g_MusicStream.load(), nullptr);
        EXPECT_EQ(app.m_musicEnabled, c.enabledAfter);
        EXPECT_EQ(g_MusicNextTrack, 0);  // a track that failed is tried again, not skipped
        // Neither call may need a stream: both are made with none open and must leave it that way.
        app.UpdateMusic(0.016f);
        app.PlayNextMusicTrack();
        EXPECT_EQ(g_MusicStream.load(), nullptr);
        app.ShutdownMusic();
    }
}

}  // namespace
