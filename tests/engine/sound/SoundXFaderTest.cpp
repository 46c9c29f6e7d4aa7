/*
 * Loads engine sound sets into CSoundXFader and checks the volume, rate and play state that Update
 * gives each sample for an rpm and a level. A set file lists samples, each with a curve of rpm
 * points; the tests write such files in several versions or damaged, load them, and read the
 * resulting state back from the first buffer of each sample's sound. Positions set on a sample are
 * deferred, so tests that listen for them must first commit through the system's listener. The
 * second fixture checks C3DSound in the same way, on the same samples.
 */
#include "engine/sound/SoundXFader.h"

#include "engine/sound/3DSound.h"
#include "engine/sound/Sound.h"
#include "platform/audio/Buffer.h"
#include "platform/audio/Listener.h"
#include "SoundFixtures.h"

#include <gtest/gtest.h>


using namespace sndtest;

namespace {

constexpr uint32_t kSampleRate = 22050;

class SoundXFaderTest : public ::testing::Test {
protected:
    // Three identical half-second tones in the car folder. Set files name them without the folder,
    // so the fader has to find them beside the .snd file.
    void SetUp() override
    {
        for (const char* n : {"a.wav", "b.wav", "c.wav"})
            m_dir.WriteSample(std::string("car/") + n, MakeWav(1, kSampleRate, 16, Tone16(kSampleRate / 2, 1, 441.0, kSampleRate)));
    }

    // Overwrites the same set file on each call, so a test can load several sets in turn, into new
    // faders or again into one already in use.
    bool Load(CSoundXFader& f, const std::vector<uint8_t>& snd)
    {
        m_dir.Write("car/set.snd", snd);
        return f.Load(m_dir.Path("car/set.snd").c_str(), &m_sound.System(), snd::Algorithm3D::Default);
    }

    // Each sample's sound is read through its first buffer, so the helpers below see exactly what
    // Update last applied there.
    static snd::Buffer* BufferOf(CSoundXFader& f, int i) { return f.GetSample(i)->m_sound->BufferAt(0); }

    static int32_t Volume(CSoundXFader& f, int i)
    {
        // Volumes never go above 0, so a 1 that survives means GetVolume wrote nothing.
        int32_t v = 1;
        BufferOf(f, i)->GetVolume(v);
        return v;
    }

    static uint32_t Frequency(CSoundXFader& f, int i)
    {
        uint32_t v = 0;
        BufferOf(f, i)->GetFrequency(v);
        return v;
    }

    TempFolder          m_dir;
    LoopbackSoundSystem m_sound;
};

// Each point is an rpm, a volume in percent and a pitch factor. Volume fades in from 1000 to 3000
// and then holds, while pitch climbs over the whole range, so the two can be told apart.
const std::vector<RpmPoint> kCurve = {{1000, 0, 1.0f}, {3000, 100, 1.5f}, {5000, 100, 2.0f}};

TEST_F(SoundXFaderTest, ReadsEveryVersion)
{
    struct Case { int32_t version; uint8_t logMode; bool pitchByRpm; int32_t reference; bool logarithmic; };
    // The sample is always written with a reference of 6500. Versions 1 and 2 still report 5000
    // and no pitch by rpm, the values used when the file does not carry them. Version 3 brings
    // both fields, and version 4 adds the volume mode at the end.
    const Case cases[] = {{1, 0, false, 5000, false}, {2, 0, false, 5000, false}, {3, 0, true, 6500, false},
                          {4, 1, true, 6500, true},   {4, 0, false, 6500, false}};
    for (const Case& c : cases) {
        CSoundXFader f;
        SndSample    s{"a.wav", kCurve, 6500, static_cast<uint8_t>(c.pitchByRpm ? 1 : 0)};
        // A second sample follows the first, so a field read at the wrong size for a version would
        // throw off what comes after it.
        ASSERT_TRUE(Load(f, SndFile(c.version, {s, {"b.wav", {{0, 50, 1.0f}}}}, c.logMode))) << c.version;
        ASSERT_EQ(f.GetSampleCount(), 2);
        EXPECT_EQ(f.GetSample(0)->m_pitchByRpm, c.pitchByRpm) << c.version;
        EXPECT_EQ(f.GetSample(0)->m_referenceRpm, c.reference) << c.version;
        EXPECT_EQ(f.IsLogarithmic(), c.logarithmic) << c.version;
        ASSERT_EQ(f.GetSample(0)->m_points.size(), 3u);
        EXPECT_EQ(f.GetSample(0)->m_points[1].rpm, 3000);
        EXPECT_EQ(f.GetSample(0)->m_points[1].volumePercent, 100);
        EXPECT_EQ(f.GetSample(0)->m_points[2].pitch, 2.0f);
        EXPECT_TRUE(f.GetSample(0)->m_enabled);
        // The rpm a fader reports between loading and its first Update.
        EXPECT_EQ(f.GetRpm(), 500);

        // Every sample is set up head-relative within 1..250, waiting for the listener's commit.
        for (int i = 0; i < 2; ++i) {
            ASSERT_NE(f.GetSample(i)->m_buffer3D, nullptr);
            snd::Buffer3DParams p;
            ASSERT_EQ(f.GetSample(i)->m_buffer3D->GetAllParameters(p), S_OK);
            EXPECT_EQ(p.minDistance, 1.0f);
            EXPECT_EQ(p.maxDistance, 250.0f);
            EXPECT_EQ(p.mode, snd::Mode3D::HeadRelative);
        }
    }
}

TEST_F(SoundXFaderTest, BadFilesFailCleanly)
{
    // A valid version 4 file from which the two cut cases are made. Its last byte is the volume
    // mode, so dropping one byte loses only that.
    std::vector<uint8_t> good = SndFile(4, {{"a.wav", kCurve}, {"b.wav", kCurve}});
    struct Case { const char* what; std::vector<uint8_t> bytes; };
    // The count 0xFFFFFFFF is -1 when read as signed. The name length 0x7FFFFFFF is the largest
    // positive signed value, so a test for negative numbers alone would let it through.
    std::vector<Case> cases = {
        {"empty", {}},
        {"version 0", SndFile(0, {{"a.wav", kCurve}})},
        {"version 5", SndFile(5, {{"a.wav", kCurve}})},
        {"negative count", [] { std::vector<uint8_t> v; Put32(v, 2); Put32(v, 0xFFFFFFFFu); return v; }()},
        {"cut in the points", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"cut before the volume mode", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"name length huge", [] { std::vector<uint8_t> v; Put32(v, 2); Put32(v, 1); Put32(v, 0x7FFFFFFF); return v; }()},
    };
    for (const Case& c : cases) {
        // A new fader for each case, so nothing from an earlier load can hide a failure.
        CSoundXFader f;
        EXPECT_FALSE(Load(f, c.bytes)) << c.what;
        f.Update(2000, 1.0f, true);  // whatever did load still works
        f.SetPosition({1.0f, 2.0f, 3.0f}, {});
        f.StopAll();
    }
    CSoundXFader f;
    EXPECT_FALSE(f.Load(m_dir.Path("car/none.snd").c_str(), &m_sound.System(), snd::Algorithm3D::Default));
}

TEST_F(SoundXFaderTest, AMissingSampleKeepsTheOnesBeforeItWithoutTheir3DSetUp)
{
    CSoundXFader f;
    // Loading stops at the sample that is missing: a.wav before it is kept, and c.wav after it is
    // not loaded although its file exists.
    ASSERT_FALSE(Load(f, SndFile(3, {{"a.wav", kCurve, 5000, 0}, {"missing.wav", kCurve}, {"c.wav", kCurve}})));
    ASSERT_EQ(f.GetSampleCount(), 1);
    // The 3D set-up is done only once the whole set has loaded, so a sample kept from a failed
    // load has no 3D buffer. SetPosition below must cope with that null pointer.
    EXPECT_EQ(f.GetSample(0)->m_buffer3D, nullptr);
    f.SetPosition({0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 1.0f});
    f.Update(3000, 1.0f, true);
    EXPECT_TRUE(f.GetSample(0)->m_sound->IsPlaying());
    EXPECT_GT(m_sound.Render(2205).Rms(0), 0.1);

    // A reload replaces the set.
    ASSERT_TRUE(Load(f, SndFile(1, {{"b.wav", kCurve}, {"c.wav", kCurve}})));
    EXPECT_EQ(f.GetSampleCount(), 2);
    // The old sample was looping when the reload came. No voice is left, so it was released, and
    // the new samples stay quiet until an Update starts them.
    EXPECT_EQ(m_sound.System().GetDevice()->PlayingVoices(), 0);
}

TEST_F(SoundXFaderTest, CurveGivesVolumeAndPitch)
{
    // Linear volume mode, flag true: g = 0.15 level + 0.85.
    struct Case {
        std::vector<RpmPoint> points;
        bool                  pitchByRpm;
        int32_t               reference;
        bool                  logarithmic;
        int                   rpm;
        float                 level;
        bool                  plays;
        int32_t               volume;
        uint32_t              frequency;
    };
    // Expected rates use whole-number division, so halves are dropped: 22050 * 5 / 4 is 27562, not
    // 27562.5.
    const uint32_t r = kSampleRate;
    // Flat in volume and pitch, so the frequency in these rows shows the effect of the rpm ratio
    // alone.
    const std::vector<RpmPoint> wide = {{0, 100, 1.0f}, {40000, 100, 1.0f}};
    // In linear mode the volume is 100 * (percent * g - 100): 2000 rpm is halfway up, 50 percent,
    // giving -5000; level 0 has g = 0.85, giving -1500. In logarithmic mode percent and level
    // multiply directly: 0.5 gives 2000 * log10(0.5) = -602. Pitch by rpm is rpm / reference held
    // to 0.25..4, so 30000 / 5000 = 6 becomes 4 and 0.02 becomes 0.25. Where two points share an
    // rpm, the first one counts. A volume above 100 percent becomes 0, and a rate of 22 is raised
    // to 100.
    const Case cases[] = {
        {kCurve, false, 5000, false, 2000, 1.0f, true, -5000, r * 5 / 4},
        {kCurve, false, 5000, false, 3000, 1.0f, true, 0, r * 3 / 2},
        {kCurve, false, 5000, false, 1000, 1.0f, true, -10000, r},
        {kCurve, false, 5000, false, 6000, 1.0f, false, 0, 0},
        {kCurve, false, 5000, false, 999, 1.0f, false, 0, 0},
        {kCurve, false, 5000, false, 4000, 0.0f, true, -1500, r * 7 / 4},
        {wide, true, 5000, false, 30000, 1.0f, true, 0, r * 4},
        {wide, true, 5000, false, 100, 1.0f, true, 0, r / 4},
        {wide, true, 5000, false, 7500, 1.0f, true, 0, r * 3 / 2},
        {wide, true, 0, false, 7500, 1.0f, true, 0, r},  // no reference rpm: recorded pitch
        {kCurve, false, 5000, true, 4000, 0.0f, true, -10000, r * 7 / 4},
        {kCurve, false, 5000, true, 4000, 0.5f, true, -602, r * 7 / 4},
        {kCurve, false, 5000, true, 2000, 1.0f, true, -602, r * 5 / 4},
        {{{1000, 100, 1.0f}}, false, 5000, false, 1000, 1.0f, false, 0, 0},  // a single point never plays
        {{{1000, 20, 1.0f}, {1000, 80, 3.0f}, {2000, 80, 3.0f}}, false, 5000, false, 1000, 1.0f, true, -8000, r},
        {{{1000, 150, 1.0f}, {2000, 150, 1.0f}}, false, 5000, false, 1500, 1.0f, true, 0, r},
        {{{1000, 100, 0.001f}, {2000, 100, 0.001f}}, false, 5000, false, 1500, 1.0f, true, 0, 100},
    };
    for (const Case& c : cases) {
        CSoundXFader f;
        SndSample s{"a.wav", c.points, c.reference, static_cast<uint8_t>(c.pitchByRpm ? 1 : 0)};
        ASSERT_TRUE(Load(f, SndFile(4, {s}, c.logarithmic ? 1 : 0)));
        f.Update(c.rpm, c.level, true);
        SCOPED_TRACE(::testing::Message() << "rpm " << c.rpm << " level " << c.level);
        EXPECT_EQ(f.GetRpm(), c.rpm);
        // Both ends of a curve belong to it: at 1000 rpm the sample runs, though at -10000, while
        // at 999 it is stopped. Playing and being audible are separate things.
        ASSERT_EQ(f.GetSample(0)->m_sound->IsPlaying(), c.plays);
        if (!c.plays)
            continue;
        // Read only for playing rows; the zeros in the other rows are fillers, not expected
        // values.
        EXPECT_EQ(Volume(f, 0), c.volume);
        EXPECT_EQ(Frequency(f, 0), c.frequency);
        uint32_t status = 0;
        BufferOf(f, 0)->GetStatus(status);
        EXPECT_TRUE(status & snd::kStatusLooping);
    }
}

TEST_F(SoundXFaderTest, UpdateCrossFadesAndStopsOutsideTheCurve)
{
    CSoundXFader f;
    // Two curves that cross: a.wav fades out from 1000 to 3000 while b.wav fades in over the same
    // range and then holds to 6000.
    ASSERT_TRUE(Load(f, SndFile(2, {{"a.wav", {{1000, 100, 1.0f}, {3000, 0, 1.0f}}},
                                    {"b.wav", {{1000, 0, 1.0f}, {3000, 100, 1.0f}, {6000, 100, 1.0f}}}})));
    f.Update(1500, 1.0f, false);  // flag false: g = 0.5 level + 0.5
    // At 1500 rpm and g = 1 the curves give 75 and 25 percent, hence -2500 and -7500.
    EXPECT_EQ(Volume(f, 0), -2500);
    EXPECT_EQ(Volume(f, 1), -7500);
    f.Update(2500, 0.0f, false);
    // At 2500 rpm they give 25 and 75 percent, and level 0 halves both: 12.5 percent is -8750 and
    // 37.5 percent is -6250.
    EXPECT_EQ(Volume(f, 0), -8750);
    EXPECT_EQ(Volume(f, 1), -6250);
    f.Update(4000, 1.0f, true);
    // 4000 is past the last point of a.wav, so Update stops it, while b.wav runs on.
    EXPECT_FALSE(f.GetSample(0)->m_sound->IsPlaying());
    EXPECT_TRUE(f.GetSample(1)->m_sound->IsPlaying());
    // The flag itself stops nothing; it takes effect at the next Update, and so does setting it
    // back.
    f.GetSample(1)->m_enabled = false;
    f.Update(4000, 1.0f, true);
    EXPECT_FALSE(f.GetSample(1)->m_sound->IsPlaying());
    f.GetSample(1)->m_enabled = true;
    f.Update(4000, 1.0f, true);
    EXPECT_TRUE(f.GetSample(1)->m_sound->IsPlaying());
    f.StopAll();
    EXPECT_FALSE(f.GetSample(1)->m_sound->IsPlaying());
}

TEST_F(SoundXFaderTest, PositionsWaitForTheListenerCommit)
{
    CSoundXFader f;
    ASSERT_TRUE(Load(f, SndFile(1, {{"a.wav", {{0, 100, 1.0f}, {9000, 100, 1.0f}}}})));
    snd::Listener* listener = nullptr;
    ASSERT_EQ(m_sound.System().QueryListener(&listener), S_OK);
    // Commits the set-up that Load deferred, so the position set next is the only thing still
    // pending.
    ASSERT_EQ(listener->CommitDeferredSettings(), S_OK);
    f.SetPosition({-2.0f, 0.0f, 0.0f}, {});
    f.Update(3000, 1.0f, true);
    // Not committed: the sample sits where a new buffer starts, on the listener.
    Rendered before = m_sound.Render(4410);
    // Equal channels mean the sample is still centred, although its new position has already been
    // set.
    EXPECT_NEAR(before.Rms(0, 2205), before.Rms(1, 2205), 0.002);
    ASSERT_EQ(listener->CommitDeferredSettings(), S_OK);
    m_sound.Render(441);
    Rendered after = m_sound.Render(4410);
    EXPECT_GT(after.Rms(0), after.Rms(1) * 4.0);  // 2 to the left in the listener's frame

    // Beyond the maximum distance of 250: muted.
    f.SetPosition({0.0f, 0.0f, 260.0f}, {});
    // 260 away is just past the limit. Without the commit the sample would still be heard from 2
    // to the left.
    ASSERT_EQ(listener->CommitDeferredSettings(), S_OK);
    m_sound.Render(441);
    EXPECT_LT(m_sound.Render(2205).Rms(0), 1e-5);
}

// Inherits the folder, the samples and the sound system unchanged; the separate name only groups
// the C3DSound tests.
class Sound3DTest : public SoundXFaderTest {};

TEST_F(Sound3DTest, PlayAtVolumeFollowsItsCurve)
{
    C3DSound s;
    ASSERT_TRUE(s.Create(m_dir.Path("car/a.wav").c_str(), 2, &m_sound.System(), snd::Algorithm3D::Default));
    struct Case { float x; int32_t volume; };
    // The rows fit -10000 * (1 - x)^4 with x first held to 0..1: 0.5 gives -10000 * 0.0625 = -625.
    // Without the limit, 2.0 would give -10000 again instead of full level.
    const Case cases[] = {{1.0f, 0}, {0.5f, -625}, {0.0f, -10000}, {2.0f, 0}, {-1.0f, -10000}};
    for (const Case& c : cases) {
        // The sound has two buffers. If the first were still busy, the next play would take the
        // second, and the volume read from buffer 0 would be that of the row before.
        s.Stop();
        s.PlayAtVolume(c.x);
        int32_t v = 1;
        snd::Buffer* b = s.GetSound()->BufferAt(0);
        uint32_t status = 0;
        b->GetStatus(status);
        ASSERT_TRUE(status & snd::kStatusPlaying) << c.x;
        EXPECT_FALSE(status & snd::kStatusLooping);
        ASSERT_EQ(b->GetVolume(v), S_OK);
        EXPECT_EQ(v, c.volume) << c.x;
    }
    EXPECT_EQ(s.GetSound()->GetCreationFlags(), kSound3DFlags);
}

TEST_F(Sound3DTest, CreateFailsCleanlyAndAllBuffersFollowThePosition)
{
    // A C3DSound whose Create failed stays usable as an object: it has no sound, Play returns
    // E_FAIL and SetPosition does nothing.
    C3DSound missing;
    EXPECT_FALSE(missing.Create(m_dir.Path("car/none.wav").c_str(), 3, &m_sound.System(), snd::Algorithm3D::Default));
    EXPECT_EQ(missing.GetSound(), nullptr);
    EXPECT_EQ(missing.Play(0, 0, 0, -1, 0), E_FAIL);
    missing.SetPosition({1.0f, 0.0f, 0.0f}, {});
    EXPECT_FALSE(missing.Create("x", 1, nullptr, snd::Algorithm3D::Default));

    C3DSound s;
    ASSERT_TRUE(s.Create(m_dir.Path("car/a.wav").c_str(), 3, &m_sound.System(), snd::Algorithm3D::Default));
    s.SetPosition({3.0f, 0.0f, 4.0f}, {0.0f, 0.0f, -1.0f});
    // Every buffer has its own 3D parameters, so one SetPosition must reach all three. The values
    // can be read back here before any commit.
    for (int i = 0; i < 3; ++i) {
        snd::Buffer3D* b3 = nullptr;
        ASSERT_EQ(s.GetSound()->Query3DBuffer(i, &b3), S_OK);
        snd::Buffer3DParams p;
        ASSERT_EQ(b3->GetAllParameters(p), S_OK);
        EXPECT_EQ(p.position.x, 3.0f);
        EXPECT_EQ(p.position.z, 4.0f);
        EXPECT_EQ(p.velocity.z, -1.0f);
        EXPECT_EQ(p.mode, snd::Mode3D::HeadRelative);
        EXPECT_EQ(p.maxDistance, 250.0f);
    }
    // Committed: 5 away with rolloff 1 and minimum distance 1 is a fifth of full level.
    snd::Listener* listener = nullptr;
    ASSERT_EQ(m_sound.System().QueryListener(&listener), S_OK);
    ASSERT_EQ(listener->CommitDeferredSettings(), S_OK);
    // Looped, so that the sound is still running for the second measurement however long the
    // renders take.
    ASSERT_EQ(s.Play(0, snd::kPlayLooping, 0, -1, 0), S_OK);
    m_sound.Render(441);
    double far = m_sound.Render(2205).Rms(0);
    // The length of (0.6, 0, 0.8) is 1, against 5 for (3, 0, 4). Keeping the direction keeps the
    // split between left and right, so the ratio of the two levels depends on distance only.
    s.SetPosition({0.6f, 0.0f, 0.8f}, {});  // the same direction, at the minimum distance
    ASSERT_EQ(listener->CommitDeferredSettings(), S_OK);
    m_sound.Render(441);
    double near = m_sound.Render(2205).Rms(0);
    // Stops the test here if nothing was heard, since the ratio below divides by this level.
    ASSERT_GT(near, 0.01);
    EXPECT_NEAR(far / near, 0.2, 0.01);
}

}  // namespace
