// The cars' sound content as the game reads it: generated from content/ into a temporary data
// folder, the engine sets each car names loaded through the engine's own cross-fader, the shared
// sounds through the 3D sound and curve loaders, and every loop measured at its seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/Graph.h"
#include "engine/sound/3DSound.h"
#include "engine/sound/Sound.h"
#include "engine/sound/SoundSystem.h"
#include "engine/sound/SoundXFader.h"
#include "game/data/Catalogue.h"
#include "game/data/CarDefinition.h"
#include "tests/engine/core/FileTestSupport.h"
#include "tests/tools/content/AudioMeasure.h"
#include "tools/content/Generators.h"

namespace fs = std::filesystem;
using namespace audiotest;

namespace {

fs::path SourceContent() { return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "content"; }

constexpr double kSeamLimit = 1.5;  // a seam may look like the worst of the loop's inner parts, not worse

class SoundContent : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_data = std::make_unique<filetest::TempFolder>();
        ContentContext ctx(SourceContent(), s_data->Path());
        ctx.SetQuiet(true);
        s_built = RunContentGenerators(ctx, {"datafiles", "cars", "curves", "engine-sounds", "car-sounds"});
        // The cars as the game's catalogue finds them, for the whole suite.
        DeleteCarDefinitions();
        s_built = s_built && ScanCars(s_data->Path().string().c_str());
    }
    static void TearDownTestSuite()
    {
        DeleteCarDefinitions();
        s_data.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_built);
        ASSERT_EQ(m_sound.InitializeLoopback(2, 44100), S_OK);
    }
    void TearDown() override { m_sound.Shutdown(); }

    // As the game spells its paths: backslashes below the data folder.
    static std::string Game(const std::string& relative)
    {
        std::string p = relative;
        std::replace(p.begin(), p.end(), '/', '\\');
        return s_data->Path().string() + "\\" + p;
    }
    static std::set<std::string> SoundFolders()
    {
        std::set<std::string> folders;
        for (CCarDefinition* car : g_CarDefinitions)
            folders.insert(car->m_soundFolder);
        return folders;
    }
    // Every sample a set names, as the game spells it.
    std::vector<std::string> SetSamples(const std::string& set)
    {
        CSoundXFader fader;
        std::vector<std::string> names;
        if (!fader.Load(Game(set).c_str(), &m_sound, snd::Algorithm3D::Default))
            return names;
        // The names are read from the file: the fader keeps only the sounds.
        std::vector<uint8_t> bytes = filetest::ReadBytes(s_data->Path() / set);
        size_t               at    = 8;
        auto int32 = [&bytes, &at] {
            int32_t v = 0;
            std::memcpy(&v, bytes.data() + at, 4);
            at += 4;
            return v;
        };
        const std::string folder = set.substr(0, set.find_last_of('/') + 1);
        for (int i = 0; i < fader.GetSampleCount(); ++i) {
            const int32_t length = int32();
            names.push_back(folder + std::string(reinterpret_cast<const char*>(bytes.data() + at)));
            at += static_cast<size_t>(length);
            at += 12 * static_cast<size_t>(int32()) + 5;
        }
        return names;
    }

    // Every looped sample the sets and the tyres play: the engine recordings and the shared loops.
    std::vector<std::string> Loops(const std::set<std::string>& folders)
    {
        std::vector<std::string> loops;
        for (const std::string& f : folders)
            for (const char* set : {"onthrottle.snd", "offthrottle.snd"})
                for (const std::string& s : SetSamples("sounds/" + f + "/" + set))
                    loops.push_back(s);
        for (const char* set : {"sounds/rumble.snd", "sounds/grass.snd", "sounds/gravel.snd", "sounds/scrape.snd"})
            for (const std::string& s : SetSamples(set))
                loops.push_back(s);
        for (const char* tyre : {"sounds/tire_asphalt_roll.wav", "sounds/tire_asphalt_skid.wav", "sounds/tire_asphalt_scrub.wav"})
            loops.push_back(tyre);
        return loops;
    }

    static std::unique_ptr<filetest::TempFolder> s_data;
    static bool                                  s_built;
    CSoundSystem                                 m_sound;
};

std::unique_ptr<filetest::TempFolder> SoundContent::s_data;
bool                                  SoundContent::s_built = false;

// The volumes (0..1) of a fader's samples at rpm, as its update gives them.
std::vector<double> VolumesAt(CSoundXFader& fader, int rpm)
{
    std::vector<double> out;
    for (int i = 0; i < fader.GetSampleCount(); ++i) {
        const std::vector<RpmPoint>& p = fader.GetSample(i)->m_points;
        double                       v = 0.0;
        for (size_t j = 0; j + 1 < p.size(); ++j)
            if (p[j].rpm <= rpm && rpm <= p[j + 1].rpm) {
                const double d = p[j + 1].rpm == p[j].rpm ? 0.0 : double(rpm - p[j].rpm) / double(p[j + 1].rpm - p[j].rpm);
                v              = ((1.0 - d) * p[j].volumePercent + d * p[j + 1].volumePercent) / 100.0;
                break;
            }
        out.push_back(v);
    }
    return out;
}

TEST_F(SoundContent, EveryCarsEngineSetsLoadAndCrossFadeWithoutADipOverItsWholeRange)
{
    ASSERT_FALSE(g_CarDefinitions.IsEmpty());
    for (CCarDefinition* car : g_CarDefinitions) {
        for (const char* set : {"onthrottle.snd", "offthrottle.snd"}) {
            SCOPED_TRACE(std::string(car->DisplayName()) + ": " + car->m_soundFolder + "/" + set);
            CSoundXFader fader;
            ASSERT_TRUE(fader.Load(Game(std::string("sounds/") + car->m_soundFolder + "/" + set).c_str(), &m_sound,
                                   snd::Algorithm3D::Default));
            ASSERT_GE(fader.GetSampleCount(), 4);
            EXPECT_TRUE(fader.IsLogarithmic());  // so the throttle level fades the set to silence
            int previousReference = 0;
            for (int i = 0; i < fader.GetSampleCount(); ++i) {
                const CSoundXFader::CSoundInstance* s = fader.GetSample(i);
                EXPECT_TRUE(s->m_pitchByRpm);
                EXPECT_GT(s->m_referenceRpm, previousReference);
                previousReference = s->m_referenceRpm;
            }
            // The car sounds feed 1000 .. redline + 1000. Everywhere in it the set is heard at
            // full power: the squares of the volumes sum to about 1 (a straight cross-fade dips
            // to 0.5 between two recordings), and no recording is bent beyond a third either way.
            for (int rpm = 1000; rpm <= car->m_params.m_redline + 1000; rpm += 25) {
                const std::vector<double> v = VolumesAt(fader, rpm);
                double power = 0.0;
                for (size_t i = 0; i < v.size(); ++i) {
                    power += v[i] * v[i];
                    if (v[i] > 0.05) {
                        const double bend = double(rpm) / fader.GetSample(static_cast<int>(i))->m_referenceRpm;
                        EXPECT_GT(bend, 0.7) << rpm;
                        EXPECT_LT(bend, 1.45) << rpm;
                    }
                }
                EXPECT_GT(power, 0.9) << rpm;
                EXPECT_LT(power, 1.1) << rpm;
            }
        }
    }
}

TEST_F(SoundContent, PlayerSoundsAndTheirVolumeCurvesLoadAsTheCarAsksForThem)
{
    for (const char* set : {"sounds/rumble.snd", "sounds/grass.snd", "sounds/gravel.snd", "sounds/scrape.snd"}) {
        SCOPED_TRACE(set);
        CSoundXFader fader;
        ASSERT_TRUE(fader.Load(Game(set).c_str(), &m_sound, snd::Algorithm3D::Default));
        ASSERT_EQ(fader.GetSampleCount(), 1);
        // Silent when the car is not on the surface (fed 0), heard once it moves on it.
        EXPECT_EQ(VolumesAt(fader, 0)[0], 0.0);
        EXPECT_GT(VolumesAt(fader, 3000)[0], 0.5);
        EXPECT_GT(VolumesAt(fader, 10000)[0], 0.9);
    }
    struct Shot { const char* name; int buffers; };
    const Shot shots[] = {{"sounds/Hit_Impact3.wav", 3}, {"sounds/backfireshort.wav", 2}, {"sounds/tire_asphalt_roll.wav", 1},
                          {"sounds/tire_asphalt_skid.wav", 1}, {"sounds/tire_asphalt_scrub.wav", 1}};
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.name);
        C3DSound sound;
        EXPECT_TRUE(sound.Create(Game(s.name).c_str(), s.buffers, &m_sound, snd::Algorithm3D::Default));
    }
    // Curves over speed / 300 km/h and over the grip used, both 0..1.
    struct Curve { const char* name; double at0; double at1; };
    const Curve curves[] = {{"RollVelocityVolume", 0.0, 0.4}, {"RollGripRatioVolume", 1.0, 0.45},
                            {"SkidScrubVelocityVolume", 0.0, 1.0}, {"SkidGripRatioVolume", 0.0, 1.0},
                            {"ScrubGripRatioVolume", 0.0, 0.3}};
    for (const Curve& c : curves) {
        SCOPED_TRACE(c.name);
        CGraph graph;
        ASSERT_TRUE(graph.Load(Game(std::string("sounds/") + c.name + ".gph").c_str()));
        EXPECT_NEAR(graph.Evaluate(0.0f), c.at0, 1e-3);
        EXPECT_NEAR(graph.Evaluate(1.0f), c.at1, 1e-3);
        for (float x = 0.0f; x <= 1.0f; x += 0.05f) {
            EXPECT_GE(graph.Evaluate(x), 0.0f) << x;
            EXPECT_LE(graph.Evaluate(x), 1.0f) << x;
        }
    }
    // Grip used short of the limit scrubs; at the limit it squeals.
    CGraph skid, scrub;
    ASSERT_TRUE(skid.Load(Game("sounds/SkidGripRatioVolume.gph").c_str()));
    ASSERT_TRUE(scrub.Load(Game("sounds/ScrubGripRatioVolume.gph").c_str()));
    EXPECT_GT(scrub.Evaluate(0.6f), skid.Evaluate(0.6f));
    EXPECT_GT(skid.Evaluate(1.0f), scrub.Evaluate(1.0f));
}

TEST_F(SoundContent, EveryLoopRepeatsWithoutAClickOrAGapAtItsSeam)
{
    const std::set<std::string> folders = SoundFolders();
    ASSERT_FALSE(folders.empty());
    const std::vector<std::string> loops = Loops(folders);
    ASSERT_GT(loops.size(), 4 * folders.size());
    for (const std::string& name : loops) {
        SCOPED_TRACE(name);
        Pcm pcm;
        ASSERT_TRUE(LoadSample(Game(name), pcm));
        EXPECT_GT(pcm.samples.size(), pcm.rate / 2);  // half a second at least, or the repeat is heard
        const double rms = Rms(pcm.samples);
        EXPECT_GT(rms, 0.05);
        EXPECT_LT(rms, 0.3);
        const SeamMeasure seam = MeasureSeam(pcm);
        EXPECT_LT(seam.jumpRatio, kSeamLimit);
        EXPECT_LT(seam.spectralRatio, kSeamLimit);

    }
}

TEST(SoundSeamMeasure, SeesTheClickOfALoopThatDoesNotClose)
{
    // The two ways a loop fails to close: a tone that stops mid-cycle, and filtered noise whose
    // filter started from silence instead of from the loop's own end. Their closed twins pass.
    enum class Kind { Tone, Noise };
    struct Case { const char* what; Kind kind; size_t frames; bool settled; bool closes; };
    const Case cases[] = {{"tone of whole cycles", Kind::Tone, 11000, true, true},
                          {"tone cut mid-cycle", Kind::Tone, 10987, true, false},
                          {"noise filtered round the loop", Kind::Noise, 11000, true, true},
                          {"noise filtered from silence", Kind::Noise, 11000, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pcm pcm;
        pcm.rate = 22050;
        pcm.samples.resize(c.frames);
        if (c.kind == Kind::Tone) {
            for (size_t i = 0; i < c.frames; ++i)  // 441 Hz: 50 frames a cycle
                pcm.samples[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * static_cast<double>(i) / 50.0));
        } else {
            std::vector<double> white(c.frames);
            uint32_t            seed = 12345u;
            for (double& w : white) {
                seed = seed * 1664525u + 1013904223u;
                w    = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
            }
            double y = 0.0;
            for (int pass = c.settled ? 0 : 1; pass < 2; ++pass)
                for (size_t i = 0; i < c.frames; ++i) {
                    y += 0.02 * (white[i] - y);  // one pole near 70 Hz
                    pcm.samples[i] = static_cast<float>(4.0 * y);
                }
        }
        const SeamMeasure m = MeasureSeam(pcm);
        EXPECT_EQ(m.jumpRatio < kSeamLimit && m.spectralRatio < kSeamLimit, c.closes)
            << m.jumpRatio << " " << m.spectralRatio;
    }
}

TEST_F(SoundContent, EngineLoopsKeepTheirFiringRhythmAcrossTheSeam)
{
    constexpr double kRhythmLimit = 0.75;  // of the rhythm's likeness inside the loop
    for (const std::string& folder : SoundFolders())
        // Off throttle the firings stumble by nature (weak, missing, popping); on throttle they
        // must not.
        for (const char* set : {"onthrottle.snd"}) {
            const std::string path = "sounds/" + folder + "/" + set;
            CSoundXFader      fader;
            ASSERT_TRUE(fader.Load(Game(path).c_str(), &m_sound, snd::Algorithm3D::Default));
            const std::vector<std::string> names = SetSamples(path);
            for (size_t i = 0; i < names.size(); ++i) {
                SCOPED_TRACE(names[i]);
                Pcm pcm;
                ASSERT_TRUE(LoadSample(Game(names[i]), pcm));
                // One engine cycle, two turns of the crank, at the speed the set says it was recorded at.
                const double cycle = 120.0 / fader.GetSample(static_cast<int>(i))->m_referenceRpm * pcm.rate;
                EXPECT_GT(RhythmAcrossSeam(pcm, cycle), kRhythmLimit);
                // Cut short by a twentieth of a cycle (a fifth to two fifths of a firing for four to
                // eight cylinders), it stumbles once a lap: the measure must see it.
                Pcm cut = pcm;
                cut.samples.resize(pcm.samples.size() - static_cast<size_t>(cycle / 20.0));
                EXPECT_LT(RhythmAcrossSeam(cut, cycle), kRhythmLimit);
            }
        }
}

TEST_F(SoundContent, EngineRecordingsFireAtTheirReferenceSpeedAndBrightenWithIt)
{
    ASSERT_FALSE(g_CarDefinitions.IsEmpty());
    std::set<std::string> done;
    for (CCarDefinition* car : g_CarDefinitions) {
        const std::string folder = car->m_soundFolder;
        if (!done.insert(folder).second)
            continue;
        for (const char* set : {"onthrottle.snd", "offthrottle.snd"}) {
            SCOPED_TRACE(folder + "/" + set);
            const std::string path = "sounds/" + folder + "/" + set;
            CSoundXFader      fader;
            ASSERT_TRUE(fader.Load(Game(path).c_str(), &m_sound, snd::Algorithm3D::Default));
            const std::vector<std::string> names = SetSamples(path);
            ASSERT_EQ(static_cast<int>(names.size()), fader.GetSampleCount());
            double first = 0.0, previous = 0.0;
            for (size_t i = 0; i < names.size(); ++i) {
                SCOPED_TRACE(names[i]);
                Pcm pcm;
                ASSERT_TRUE(LoadSample(Game(names[i]), pcm));
                const double centroid = SpectralCentroid(pcm);
                if (i == 0)
                    first = centroid;
                else
                    EXPECT_GT(centroid, previous * 0.97);
                previous = centroid;

                // One engine cycle (two turns of the crank) at the reference speed: the sound
                // repeats itself after it far more than after a turn and a half, where the
                // firings fall between.
                const double cycle = 120.0 / fader.GetSample(static_cast<int>(i))->m_referenceRpm * pcm.rate;
                auto correlation = [&pcm](double lag) {
                    const size_t n   = pcm.samples.size();
                    const size_t d   = static_cast<size_t>(std::lround(lag));
                    double       sum = 0.0, energy = 0.0;
                    for (size_t k = 0; k < n; ++k) {
                        sum += double(pcm.samples[k]) * double(pcm.samples[(k + d) % n]);
                        energy += double(pcm.samples[k]) * double(pcm.samples[k]);
                    }
                    return sum / energy;
                };
                const double atCycle = correlation(cycle);
                EXPECT_GT(atCycle, 0.4);
                // 4 % off (a reference rpm that is wrong by that much) the likeness is gone.
                EXPECT_GT(atCycle, correlation(cycle * 1.04) + 0.25);
                // Not a tone: the combustion and the pipes fill most half-octaves from 100 Hz to
                // 11 kHz to within 40 dB of the strongest (a sine fills one or two).
                std::vector<double> power(kFrame / 2, 0.0);
                for (size_t f = 0; f + kFrame <= pcm.samples.size(); f += kFrame) {
                    const std::vector<double> p = FramePower(pcm.samples, f);
                    for (size_t b = 0; b < p.size(); ++b)
                        power[b] += p[b];
                }
                const std::vector<double> bands = BandLevels(power, pcm.rate);
                const double loudest = *std::max_element(bands.begin(), bands.end());
                EXPECT_GE(std::count_if(bands.begin(), bands.end(), [loudest](double b) { return b > loudest - 40.0; }), 11);
            }
            EXPECT_GT(previous, 1.8 * first);
        }
    }
}

} // namespace

namespace {

// A broken engine or song source fails the run with its name and writes nothing in its place.
TEST(SoundSources, BadEnginesAndSongsFailTheRunAndWriteNothing)
{
    const std::string engine = "[Engine]\nCylinders = 4\nFiringAngles = 0 180 360 540\nBanks = 0 1 1 0\nBankPipes = 160 170\n"
                               "Silencer = 400 1200\nSpread = 0.1\nRasp = 0.3\nIntake = 0.3\nWhine = 0 0\nTopRpm = 7000\nSeed = 1\n";
    const std::string song = "[Song]\nTempo = 120\nKey = A minor\nSwing = 0\nLead = saw\nPadBrightness = 2000\nSeed = 1\n"
                             "Kick = x...x...x...x...\nSnare = ....x.......x...\nHat = x.x.x.x.x.x.x.x.\nBass = r.r.r.r.r.r.r.r.\n"
                             "LeadRhythm = x...x...x...x... x.......x.......\nArp = x.x.x.x.x.x.x.x.\n"
                             "[Charts]\nv = Am F C G\n[Sections]\na = v 1 pad bass drums lead arp\n";
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    struct Case { const char* what; const char* file; std::string text; bool good; };
    const Case cases[] = {
        {"a good engine", "sounds/e4/engine.engine", engine, true},
        {"an angle per cylinder missing", "sounds/e4/engine.engine", replace(engine, "0 180 360 540", "0 180 360"), false},
        {"a third bank", "sounds/e4/engine.engine", replace(engine, "0 1 1 0", "0 1 2 0"), false},
        {"a top speed below the idle", "sounds/e4/engine.engine", replace(engine, "TopRpm = 7000", "TopRpm = 900"), false},
        {"a word for a number", "sounds/e4/engine.engine", replace(engine, "Seed = 1", "Seed = one"), false},
        {"an engine outside a folder", "sounds/engine.engine", engine, false},
        {"a good song", "music/s.song", song, true},
        {"a chord no one plays", "music/s.song", replace(song, "Am F C G", "Am F Hm G"), false},
        {"a bar of fifteen steps", "music/s.song", replace(song, "Kick = x...x...x...x...", "Kick = x...x...x...x.."), false},
        {"a section without its chart", "music/s.song", replace(song, "a = v 1", "a = w 1"), false},
        {"a part no band has", "music/s.song", replace(song, "pad bass", "pad kazoo"), false},
        {"no key", "music/s.song", replace(song, "Key = A minor\n", ""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        filetest::TempFolder content, data;
        filetest::WriteText(content / c.file, c.text);
        ContentContext ctx(content.Path(), data.Path());
        ctx.SetQuiet(true);
        EXPECT_EQ(RunContentGenerators(ctx, {"engine-sounds", "music"}), c.good);
        EXPECT_EQ(fs::exists(data.Path() / "sounds/e4/onthrottle.snd") || fs::exists(data.Path() / "music/s.ogg"), c.good);
    }
}

} // namespace
