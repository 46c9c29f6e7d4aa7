/*
 * Plays generated tones through CSoundSystem and CSound and checks what comes out by level, pitch
 * and play cursor. The loopback device in the fixture advances only when Render is called, so
 * cursors read between renders can be compared exactly. Tests follow one path: write a sample,
 * create a sound from it, Play, Render a known number of frames, measure. Sounds are locals of a
 * test and so are released before the fixture's sound system. The last test uses a bare
 * CSoundSystem to check its answers before a device exists, with one, and after Shutdown.
 */
#include "engine/sound/Sound.h"

#include "engine/core/Random.h"
#include "engine/sound/SoundSystem.h"
#include "engine/sound/StreamingSound.h"
#include "platform/audio/Buffer.h"
#include "platform/system/Event.h"
#include "SoundFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

using namespace sndtest;

namespace {

constexpr uint32_t kRate     = 44100;
// RMS of a sine whose peak is half of full scale: 0.5 / sqrt(2), about 0.3536. Expected levels are
// this times a gain.
constexpr double   kToneRms  = 0.5 / 1.41421356;
// Play applies volume, frequency and pan only where the sound was created with the matching
// control, so tests that vary all three need all the flags.
constexpr uint32_t kAllCtrls = snd::kCapsCtrlVolume | snd::kCapsCtrlFrequency | snd::kCapsCtrlPan;

class SoundTest : public ::testing::Test {
protected:
    // One second of mono 16-bit tone. At 441 Hz a cycle is exactly 100 frames, so the sample holds
    // 441 whole cycles and a loop joins without a step.
    void SetUp() override { m_dir.WriteSample("tone.wav", MakeWav(1, kRate, 16, Tone16(kRate, 1, 441.0, kRate))); }

    // Takes ownership of the raw pointer the system hands back. The pointer starts null, so a
    // refused request yields an empty unique_ptr, and callers can check that a failure produced no
    // sound.
    std::unique_ptr<CSound> Create(const char* name, uint32_t flags, int count, HRESULT expect = S_OK)
    {
        CSound* s = nullptr;
        EXPECT_EQ(m_sound.System().Create(&s, m_dir.Path(name).c_str(), flags, snd::Algorithm3D::Default, count),
                  expect);
        return std::unique_ptr<CSound>(s);
    }

    // The play cursor in bytes, not frames: with this mono 16-bit tone, 441 rendered frames move
    // it by 882.
    static uint32_t Position(snd::Buffer* b)
    {
        uint32_t play = 0;
        b->GetCurrentPosition(&play, nullptr);
        return play;
    }

    // Members are destroyed in reverse order, so the sound system goes before the folder its
    // samples are in.
    TempFolder          m_dir;
    LoopbackSoundSystem m_sound{kRate};
};

TEST_F(SoundTest, CreateRefusesBadRequestsAndMissingOrEmptySamples)
{
    // The name "x" matches no sample either, yet the error is the one for the absent device: that
    // check comes before the file is looked at.
    CSoundSystem none;
    CSound*      s = nullptr;
    EXPECT_EQ(none.Create(&s, "x", 0, snd::Algorithm3D::Default, 1), snd::kErrNotInitialized);

    // Three ways for a file to be present but unusable: a header with no data, 64 bytes that are
    // no header, and 66 bytes of well-formed 24-bit mono (22 frames). Only the last gets the
    // format error; the others are plain failures.
    m_dir.WriteSample("empty.wav", MakeWav(1, kRate, 16, {}));
    m_dir.WriteSample("garbage.wav", std::vector<uint8_t>(64, 0x33));
    m_dir.WriteSample("24bit.wav", MakeWav(1, kRate, 24, std::vector<uint8_t>(66, 0)));
    struct Case { const char* name; int count; HRESULT result; };
    // The good tone appears twice, with count 0 and count 1, which shows that the count alone
    // causes the first refusal.
    const Case cases[] = {{"tone.wav", 0, E_INVALIDARG},   {"missing.wav", 1, E_FAIL},
                          {"empty.wav", 1, E_FAIL},        {"garbage.wav", 1, E_FAIL},
                          {"24bit.wav", 1, snd::kErrBadFormat}, {"tone.wav", 1, S_OK}};
    for (const Case& c : cases) {
        auto sound = Create(c.name, 0, c.count, c.result);
        EXPECT_EQ(sound != nullptr, c.result == S_OK) << c.name;
    }
    EXPECT_EQ(m_sound.System().Create(nullptr, "x", 0, snd::Algorithm3D::Default, 1), E_INVALIDARG);
    EXPECT_EQ(m_sound.System().Create(&s, nullptr, 0, snd::Algorithm3D::Default, 1), E_INVALIDARG);
    // A 300-character name is reported as E_FAIL, like a file that does not load, and not as
    // E_INVALIDARG like a null name.
    std::string longName(300, 'a');
    EXPECT_EQ(m_sound.System().Create(&s, longName.c_str(), 0, snd::Algorithm3D::Default, 1), E_FAIL);
}

TEST_F(SoundTest, PlaysAtTheVolumeFrequencyAndPanGiven)
{
    auto sound = Create("tone.wav", kAllCtrls, 1);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->GetSampleRate(), kRate);
    // Volume and pan are in hundredths of a decibel. A volume of -2000 is -20 dB, a gain of 0.1;
    // -600 gives 0.501187, and a pan of -2000 takes another 20 dB off the right side only, leaving
    // 0.0501187. A frequency of -1 requests no change, while 88200 plays the 44100 Hz tone twice
    // as fast, at 882 Hz.
    struct Case { int32_t volume; int32_t frequency; int32_t pan; double left; double right; double pitch; };
    const Case cases[] = {
        {0, -1, 0, 1.0, 1.0, 441.0},
        {-2000, -1, 0, 0.1, 0.1, 441.0},
        {0, 88200, 0, 1.0, 1.0, 882.0},
        {-600, 22050, -2000, 0.501187, 0.0501187, 220.5},
        {0, -1, 10000, 0.0, 1.0, 441.0},
    };
    for (const Case& c : cases) {
        // Each row needs a clean start. The fourth row leaves the buffer at 22050 Hz and the fifth
        // passes -1 but expects 441 Hz, so without restoring the original rate the old one would
        // carry over.
        sound->Stop();
        ASSERT_EQ(sound->BufferAt(0)->SetCurrentPosition(0), S_OK);
        ASSERT_EQ(sound->BufferAt(0)->SetFrequency(snd::kFrequencyOriginal), S_OK);
        ASSERT_EQ(sound->Play(0, 0, c.volume, c.frequency, c.pan), S_OK);
        // A fifth of a second. Even the row at 88200 Hz uses up just 17640 of the 44100 source
        // frames, so the tone does not end within the measurement.
        Rendered r = m_sound.Render(8820);
        EXPECT_NEAR(r.Rms(0), kToneRms * c.left, 0.002) << c.volume << " " << c.pan;
        EXPECT_NEAR(r.Rms(1), kToneRms * c.right, 0.002) << c.volume << " " << c.pan;
        // Pitch is taken from the louder channel, or the left when they are equal; the row panned
        // fully right has nothing to measure on the left.
        uint32_t ch = c.right > c.left ? 1 : 0;
        EXPECT_NEAR(r.Pitch(ch, kRate), c.pitch, c.pitch * 0.01) << c.frequency;
    }
    // Out of range is refused and nothing plays.
    sound->Stop();
    // Full level is 0 and volumes go down from there, so 100 is above the range.
    EXPECT_EQ(sound->Play(0, 0, 100, -1, 0), snd::kErrInvalidArg);
    EXPECT_FALSE(sound->IsPlaying());

    // Controls the sound was not created with are left alone.
    auto plain = Create("tone.wav", 0, 1);
    // With the controls enabled these values would drop the level by 50 dB and slow the tone
    // sharply. Play still reports success, and the tone comes out at its own level and pitch.
    ASSERT_EQ(plain->Play(0, 0, -5000, 1000, 5000), S_OK);
    Rendered r = m_sound.Render(4410);
    EXPECT_NEAR(r.Rms(0), kToneRms, 0.002);
    EXPECT_NEAR(r.Pitch(0, kRate), 441.0, 4.0);
}

TEST_F(SoundTest, FourBuffersAreOneRealAndThreeDuplicatesAndAFifthPlayRestartsOne)
{
    auto sound = Create("tone.wav", snd::kCapsCtrlVolume, 4);
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(sound->GetBufferCount(), 4);
    EXPECT_EQ(sound->BufferAt(4), nullptr);
    EXPECT_EQ(sound->BufferAt(-1), nullptr);

    // One memory: a write through the first buffer is read back through the last.
    void*    p = nullptr;
    uint32_t n = 0;
    // Four bytes are two samples. They are saved first and put back through the last buffer, so
    // the later plays use the original tone.
    ASSERT_EQ(sound->BufferAt(0)->Lock(0, 4, &p, &n, nullptr, nullptr, 0), S_OK);
    std::vector<uint8_t> original(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + 4);
    std::memset(p, 0x11, 4);
    ASSERT_EQ(sound->BufferAt(0)->Unlock(p, 4, nullptr, 0), S_OK);
    ASSERT_EQ(sound->BufferAt(3)->Lock(0, 4, &p, &n, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(static_cast<uint8_t*>(p)[2], 0x11);
    std::memcpy(p, original.data(), 4);
    ASSERT_EQ(sound->BufferAt(3)->Unlock(p, 4, nullptr, 0), S_OK);

    // Each play takes the first idle buffer in turn.
    for (int i = 0; i < 4; ++i) {
        // The renders get shorter, 1764, 1323, 882 and 441 frames, so that each buffer ends at a
        // different position.
        ASSERT_EQ(sound->Play(0, 0, 0, -1, 0), S_OK);
        m_sound.Render(441 * static_cast<uint32_t>(4 - i));
    }
    std::vector<uint32_t> before;
    for (int i = 0; i < 4; ++i)
        before.push_back(Position(sound->BufferAt(i)));
    // A buffer has advanced by its own render and those after it, in steps of 441 frames or 882
    // bytes: 4+3+2+1 = 10, then 3+2+1 = 6, 2+1 = 3 and 1.
    EXPECT_EQ(before, (std::vector<uint32_t>{10 * 882, 6 * 882, 3 * 882, 1 * 882}));
    EXPECT_EQ(m_sound.System().GetDevice()->PlayingVoices(), 4);

    // All busy: a random one starts again from the top; the others carry on.
    VelkaroEngine::SRand(7);
    // Draws the number that Play is about to draw, then seeds again so Play gets the same one.
    // This holds only while Play makes its choice with the first Rand() after the seed, taken
    // modulo the buffer count.
    int expected = VelkaroEngine::Rand() % 4;
    VelkaroEngine::SRand(7);
    ASSERT_EQ(sound->Play(0, 0, 0, -1, 0), S_OK);
    EXPECT_EQ(m_sound.System().GetDevice()->PlayingVoices(), 4);
    for (int i = 0; i < 4; ++i) {
        // Nothing is rendered between the fifth play and these reads, so the restarted buffer is
        // exactly at 0 and the others have not moved at all.
        uint32_t pos = Position(sound->BufferAt(i));
        if (i == expected)
            EXPECT_EQ(pos, 0u) << i;
        else
            EXPECT_EQ(pos, before[static_cast<size_t>(i)]) << i;
    }
    EXPECT_TRUE(sound->IsPlaying());
    // One Stop reaches all four buffers, as the voice count of 0 below confirms.
    ASSERT_EQ(sound->Stop(), S_OK);
    EXPECT_FALSE(sound->IsPlaying());
    EXPECT_EQ(m_sound.System().GetDevice()->PlayingVoices(), 0);
}

TEST_F(SoundTest, ALostBufferIsRestoredAndRefilledBeforeItPlays)
{
    auto sound = Create("tone.wav", 0, 2);
    ASSERT_NE(sound, nullptr);
    sound->BufferAt(0)->SimulateLoss(3);  // takes three retries 10 ms apart
    ASSERT_EQ(sound->Play(0, 0, 0, -1, 0), S_OK);
    Rendered r = m_sound.Render(4400);  // whole cycles, so the next play lands in phase
    EXPECT_NEAR(r.Rms(0), kToneRms, 0.002);
    uint32_t status = 0;
    sound->BufferAt(0)->GetStatus(status);
    EXPECT_EQ(status, snd::kStatusPlaying);

    // The refill restored the shared memory for the duplicate too.
    ASSERT_EQ(sound->Play(0, 0, 0, -1, 0), S_OK);
    // The first buffer is still busy, so this play took the duplicate. It began after 44 whole
    // cycles, so the two tones are in phase and their levels add: 2 * 0.3536 = 0.7071. Tones out
    // of phase would partly cancel.
    EXPECT_NEAR(m_sound.Render(2205).Rms(0), 2 * kToneRms, 0.004);

    // Starts as true so that the check proves the call wrote false for a buffer that is not lost.
    bool lost = true;
    EXPECT_EQ(sound->RecoverLostBuffer(sound->BufferAt(1), &lost), S_OK);
    EXPECT_FALSE(lost);
    EXPECT_EQ(sound->RecoverLostBuffer(nullptr, &lost), E_INVALIDARG);
    // A non-null marker that is never dereferenced: it shows that a refused query sets the pointer
    // to null. The refusal comes from creating the sound without 3D flags, whereas index 9 fails
    // for being out of range.
    snd::Buffer3D* b3 = reinterpret_cast<snd::Buffer3D*>(1);
    EXPECT_EQ(sound->Query3DBuffer(0, &b3), snd::kErrNoInterface);
    EXPECT_EQ(b3, nullptr);
    EXPECT_EQ(sound->Query3DBuffer(9, &b3), E_INVALIDARG);
}

TEST_F(SoundTest, ALostBufferIsRefilledFromTheSampleFileOrWithSilenceOnceTheFileIsGone)
{
    // The sound keeps no copy of its file: a refill reads it again.
    auto sound = Create("tone.wav", 0, 1);
    ASSERT_NE(sound, nullptr);
    // The same tone at half the peak. Hearing half the level after the loss proves that the refill
    // came from the file as it is now.
    m_dir.WriteSample("tone.wav", MakeWav(1, kRate, 16, Tone16(kRate, 1, 441.0, kRate, 0.25)));  // same size
    sound->BufferAt(0)->SimulateLoss(0);
    ASSERT_EQ(sound->Play(0, 0, 0, -1, 0), S_OK);
    EXPECT_NEAR(m_sound.Render(4400).Rms(0), kToneRms * 0.5, 0.002);

    // Gone, or of another length than the header read at the start: silence, never what the loss left.
    for (const std::vector<uint8_t>& replaced : {std::vector<uint8_t>{}, MakeWav(1, kRate, 16, Tone16(kRate / 2, 1, 441.0, kRate))}) {
        // The second pass follows a removed file, so WriteSample creates it afresh, this time with
        // 22050 frames instead of 44100.
        sound->Stop();
        if (replaced.empty())
            std::filesystem::remove(m_dir.Path("tone.wav.enc"));
        else
            m_dir.WriteSample("tone.wav", replaced);
        sound->BufferAt(0)->SimulateLoss(0);
        // The last render left the cursor partway through; this puts the play back at the start of
        // the refilled memory.
        ASSERT_EQ(sound->BufferAt(0)->SetCurrentPosition(0), S_OK);
        ASSERT_EQ(sound->Play(0, 0, 0, -1, 0), S_OK);
        // Compared with exactly 0.0, with no tolerance: the refill must be true zeros, not merely
        // quiet.
        EXPECT_EQ(m_sound.Render(4400).Rms(0), 0.0) << replaced.size();
    }
}

TEST_F(SoundTest, LoopingPlaysOnAndSetVolumeAndFrequencyChangesItWhilePlaying)
{
    auto sound = Create("tone.wav", kAllCtrls, 1);
    ASSERT_EQ(sound->Play(0, snd::kPlayLooping, 0, -1, 0), S_OK);
    m_sound.Render(kRate * 3 / 2);  // past the end of the one-second sample
    EXPECT_TRUE(sound->IsPlaying());
    ASSERT_EQ(sound->SetVolumeAndFrequency(-2000, 88200), S_OK);
    // The 10 ms right after the change are rendered and dropped, so the measurement covers only
    // the new level and rate.
    m_sound.Render(441);
    Rendered r = m_sound.Render(8820);
    EXPECT_NEAR(r.Rms(0), kToneRms * 0.1, 0.001);
    EXPECT_NEAR(r.Pitch(0, kRate), 882.0, 9.0);

    // Asked to play looped again, as the tyre sounds are every step: it carries on, not restarts.
    uint32_t before = Position(sound->BufferAt(0));
    // Passes 44100 and volume 0 explicitly, since the buffer is still at 88200 Hz and -20 dB. The
    // cursor is compared before any render, so a restart would show as a jump to 0.
    ASSERT_EQ(sound->Play(0, snd::kPlayLooping, 0, 44100, 0), S_OK);
    EXPECT_EQ(Position(sound->BufferAt(0)), before);
    r = m_sound.Render(4410);
    EXPECT_NEAR(r.Rms(0), kToneRms, 0.002);
    EXPECT_NEAR(r.Pitch(0, kRate), 441.0, 4.0);
}

TEST_F(SoundTest, TheDeviceIsNotReplacedWhileSoundsMadeOnItLive)
{
    auto         sound  = Create("tone.wav", kAllCtrls, 2);
    snd::Device* device = m_sound.System().GetDevice();
    ASSERT_NE(sound, nullptr);
    // Both ways of opening a device are refused while a sound lives, and the device pointer stays
    // the same, so the sound's buffers keep the device they belong to.
    EXPECT_EQ(m_sound.System().InitializeLoopback(2, kRate), snd::kErrInvalidCall);
    EXPECT_EQ(m_sound.System().Initialize(nullptr, 2), snd::kErrInvalidCall);
    EXPECT_EQ(m_sound.System().GetDevice(), device);

    // The sound still plays on the device it was made on.
    ASSERT_EQ(sound->Play(0, 0, 0, -1, 0), S_OK);
    EXPECT_NEAR(m_sound.Render(4410).Rms(0), kToneRms, 0.02);
    // Releasing the last sound is what lifts the refusal; the same call that failed above now
    // succeeds.
    sound.reset();
    EXPECT_EQ(m_sound.System().InitializeLoopback(2, kRate), S_OK);
    EXPECT_NE(m_sound.System().GetDevice(), nullptr);
}

TEST(SoundSystemTest, WithoutADeviceEverythingIsRefused)
{
    CSoundSystem     system;
    snd::Listener*   listener = nullptr;
    CSound*          sound    = nullptr;
    CStreamingSound* stream   = nullptr;
    sys::Event       event;
    EXPECT_EQ(system.GetDevice(), nullptr);
    EXPECT_EQ(system.SetOutputFormat(2, 44100, 16), snd::kErrNotInitialized);
    EXPECT_EQ(system.QueryListener(&listener), snd::kErrNotInitialized);
    // A null argument is reported as such even with no device, so here the argument check comes
    // first.
    EXPECT_EQ(system.QueryListener(nullptr), E_INVALIDARG);
    EXPECT_EQ(system.Create(&sound, "x.wav", 0, snd::Algorithm3D::Default, 1), snd::kErrNotInitialized);
    EXPECT_EQ(system.CreateStreaming(&stream, "x.ogg", 0, snd::Algorithm3D::Default, 16, 4096, &event),
              snd::kErrNotInitialized);

    // The same object then gets a device, works, and returns to refusing after Shutdown.
    ASSERT_EQ(system.InitializeLoopback(2, 44100), S_OK);
    ASSERT_EQ(system.QueryListener(&listener), S_OK);
    EXPECT_NE(listener, nullptr);
    EXPECT_EQ(system.SetOutputFormat(2, 44100, 16), S_OK);
    EXPECT_EQ(system.SetOutputFormat(2, 44100, 24), E_INVALIDARG);
    system.Shutdown();
    EXPECT_EQ(system.GetDevice(), nullptr);
    EXPECT_EQ(system.QueryListener(&listener), snd::kErrNotInitialized);
}

}  // namespace
