// The sound content the tool generates loads and plays through the engine as the game asks for it.
#include "engine/sound/OggFile.h"
#include "engine/sound/Sound.h"
#include "engine/sound/StreamingSound.h"
#include "platform/system/Event.h"
#include "SoundFixtures.h"
#include "tests/tools/content/AudioMeasure.h"
#include "tools/content/Generators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace sndtest;

namespace {

// Returns the bytes unchanged, line endings included, because the stream is opened in binary. A
// path that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class ContentSoundsTest : public ::testing::Test {
protected:
    // From the shipped sources: the songs are written there; the interface sounds are code.
    void Generate(const std::string& data)
    {
        // Four steps up from tests/engine/sound/ContentSoundsTest.cpp lead to the folder that
        // holds tests, so moving this file to another depth changes how many steps are needed.
        const std::filesystem::path content =
            std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "content";
        ContentContext ctx(content, data);
        ctx.SetQuiet(true);
        // ASSERT macros need a function returning void. A failure here leaves Generate only; the
        // calling test goes on.
        ASSERT_TRUE(RunContentGenerators(ctx, {"ui-sounds", "music"}));
    }

    // Declared before the sound system, so it is destroyed after it: the files stay on disk as
    // long as anything can still play them.
    TempFolder          m_dir;
    LoopbackSoundSystem m_sound;
};

TEST_F(ContentSoundsTest, InterfaceSoundsLoadWithTheirBufferCountsAndAreHeard)
{
    Generate(m_dir.Path("data"));
    struct Case { const char* name; int buffers; double minSeconds; double maxSeconds; };
    // The buffer count is both what Create is asked for and what the sound must report. The two
    // times bound the length in seconds.
    const Case cases[] = {{"22nav_42", 3, 0.05, 0.5}, {"22nav_41", 3, 0.05, 0.5}, {"22smooth_button_click01", 5, 0.01, 0.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Spelt as the game spells it: backslashes, resolved by the engine's file layer.
        std::string name = m_dir.Path("data") + "\\ui\\sounds\\" + c.name + ".wav";
        CSound*     raw  = nullptr;
        ASSERT_EQ(m_sound.System().Create(&raw, name.c_str(), snd::kCapsCtrlVolume, snd::Algorithm3D::Default,
                                          c.buffers),
                  S_OK);
        // Takes over the raw pointer at once, so a failed ASSERT further down still deletes the
        // sound, and does so before the fixture's sound system goes.
        std::unique_ptr<CSound> sound(raw);
        EXPECT_EQ(sound->GetBufferCount(), c.buffers);
        const snd::WaveFormat& f = sound->BufferAt(0)->Format();
        // Bytes over bytes per second; the cast keeps the fraction, which integer division would
        // cut to 0 for these short sounds.
        double seconds = static_cast<double>(sound->BufferAt(0)->Bytes()) / f.avgBytesPerSec;
        EXPECT_GT(seconds, c.minSeconds);
        EXPECT_LT(seconds, c.maxSeconds);

        ASSERT_EQ(sound->Play(0, 0, 0, -1, 0), S_OK);
        // Renders the whole sound and 4410 frames more, 0.1 s at 44100 Hz, so that it has run out
        // by the IsPlaying check. A 0.2 s sound takes 8820 + 4410 = 13230 frames.
        Rendered r = m_sound.Render(static_cast<uint32_t>(seconds * m_sound.Rate()) + 4410);
        EXPECT_GT(r.Rms(0), 0.02);
        EXPECT_LT(r.Rms(0), 0.8);
        EXPECT_FALSE(sound->IsPlaying());
    }
}

TEST_F(ContentSoundsTest, MusicIsAStreamableOggAndGenerationIsReproducible)
{
    Generate(m_dir.Path("a"));
    Generate(m_dir.Path("b"));
    for (const char* file : {"music/velkaro_theme.ogg", "music/velkaro_garage.ogg", "music/velkaro_grid.ogg",
                             "ui/sounds/22nav_42.wav.enc"})
        EXPECT_EQ(ReadAll(m_dir.Path(std::string("a/") + file)), ReadAll(m_dir.Path(std::string("b/") + file))) << file;

    std::string path = m_dir.Path("a") + "\\music\\velkaro_theme.ogg";
    COggFile    ogg;
    ASSERT_TRUE(ogg.Open(path.c_str()));
    const snd::WaveFormat* f = ogg.GetFormat();
    ASSERT_NE(f, nullptr);
    // A copy, since the pointer belongs to ogg, which is closed before the format is last used.
    const snd::WaveFormat format = *f;
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.samplesPerSec, 32000u);
    double seconds = static_cast<double>(ogg.GetPcmSize()) / format.avgBytesPerSec;
    EXPECT_GT(seconds, 60.0);
    EXPECT_LT(seconds, 180.0);
    ogg.Close();

    // Streamed as the music does: 16 blocks of 3/16 s.
    uint32_t block = (format.samplesPerSec * format.blockAlign * 3) / 16;
    // Cuts the block to whole sample frames. At 32000 Hz with 4-byte frames it is 384000 / 16 =
    // 24000 bytes, already a multiple of 4.
    block -= block % format.blockAlign;
    // Declared before the stream that is given its address, so it outlives the stream.
    sys::Event       event;
    CStreamingSound* raw = nullptr;
    ASSERT_EQ(m_sound.System().CreateStreaming(&raw, path.c_str(), 0, snd::Algorithm3D::Default, 16, block, &event),
              S_OK);
    std::unique_ptr<CStreamingSound> stream(raw);
    ASSERT_EQ(stream->Reset(), S_OK);
    // Filled before Play, so that the first frames rendered already come from the song.
    ASSERT_EQ(stream->FillBuffer(stream->BufferAt(0)), S_OK);
    // Sixteen blocks of 3/16 s are 3 s of sound, far less than the song, so the buffer has to go
    // round; the end is learnt from OnStreamNotify, not from the buffer running out.
    ASSERT_EQ(stream->Play(0, snd::kPlayLooping, 0, -1, 0), S_OK);
    bool     stopped = false;
    uint32_t frames  = 0;
    double   energy  = 0.0;
    // The limit of 200 s lies above the 180 s allowed for the song, so a stream that never reports
    // its end fails the test rather than hanging it.
    while (!stopped && frames < 44100 * 200) {
        // Steps of 441 frames are 10 ms, so the event is looked at about 19 times within each
        // 187.5 ms block and no block's notice waits long.
        Rendered r = m_sound.Render(441);
        energy += r.Rms(0) + r.Rms(1);
        frames += 441;
        if (event.Wait(0)) {
            ASSERT_EQ(stream->OnStreamNotify(&stopped), S_OK);
        }
    }
    EXPECT_TRUE(stopped);
    // The end may be off by one block, 0.1875 s, plus two 10 ms steps.
    EXPECT_NEAR(frames / 44100.0, seconds, 3.0 / 16.0 + 0.02);
    // The mean over all steps of the left and right levels added together.
    EXPECT_GT(energy / (frames / 441.0), 0.05);
}

// The front end's playlist: every song a minute or more of steady music, each in a key and at a
// tempo of its own, measured from the decoded sound.
TEST_F(ContentSoundsTest, EverySongLastsAMinuteWithoutGapsInAKeyAndTempoOfItsOwn)
{
    Generate(m_dir.Path("a"));
    std::vector<std::string> songs;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Path("a/music")))
        songs.push_back(e.path().string());
    // Directory order is unspecified; sorting keeps the order of songs and pairs the same from run
    // to run.
    std::sort(songs.begin(), songs.end());
    ASSERT_GE(songs.size(), 3u);

    struct Heard
    {
        double           bpm = 0.0;
        std::vector<int> strongest;  // pitch classes, most present first
    };
    // Runs parallel to songs: heard[i] belongs to songs[i], as a song that fails an ASSERT ends
    // the test instead of being skipped.
    std::vector<Heard> heard;
    for (const std::string& song : songs) {
        SCOPED_TRACE(song);
        COggFile ogg;
        ASSERT_TRUE(ogg.Open(song.c_str()));
        const snd::WaveFormat* f = ogg.GetFormat();
        ASSERT_NE(f, nullptr);
        const snd::WaveFormat format = *f;
        ASSERT_EQ(format.channels, 2);
        std::vector<uint8_t> pcm(static_cast<size_t>(ogg.GetPcmSize()));
        uint32_t             read = 0;
        ASSERT_TRUE(ogg.Read(pcm.data(), static_cast<uint32_t>(pcm.size()), &read));
        std::vector<float> mono(read / 4);
        for (size_t i = 0; i < mono.size(); ++i) {
            int16_t l = 0, r = 0;
            std::memcpy(&l, pcm.data() + 4 * i, 2);
            std::memcpy(&r, pcm.data() + 4 * i + 2, 2);
            // Averages the channels and scales to -1 up to just under 1 in one division: 65536 is
            // 2 x 32768.
            mono[i] = (static_cast<float>(l) + static_cast<float>(r)) / 65536.0f;
        }
        const size_t rate = format.samplesPerSec;
        EXPECT_GE(mono.size(), 60 * rate);

        // Loud enough and never silent for long inside: every whole 4 s stretch before the last
        // one carries sound, none clips.
        double peak = 0.0;
        // The 8 leaves out the closing 4 to 8 s, where a song may fade. A song of 62 s is checked
        // up to 56 s, for level and peak alike.
        for (size_t first = 0; first + 8 * rate <= mono.size(); first += 4 * rate) {
            double sum = 0.0;
            for (size_t i = first; i < first + 4 * rate; ++i) {
                sum += static_cast<double>(mono[i]) * static_cast<double>(mono[i]);
                peak = std::max(peak, static_cast<double>(std::fabs(mono[i])));
            }
            EXPECT_GT(std::sqrt(sum / (4.0 * static_cast<double>(rate))), 0.04) << first / rate << " s";
        }
        EXPECT_LT(peak, 0.99);

        // Tempo: the beat is the lag, between 80 and 160 a minute, at which the rises of the
        // sound's energy (10 ms frames) best repeat.
        const size_t        hop = rate / 100;
        std::vector<double> energy;
        for (size_t i = 0; i + hop <= mono.size(); i += hop) {
            double e = 0.0;
            for (size_t k = i; k < i + hop; ++k)
                e += static_cast<double>(mono[k]) * static_cast<double>(mono[k]);
            // The small term keeps digital silence at about -13.8 instead of minus infinity. The
            // logarithm makes a rise measure a ratio, so quiet and loud passages count alike.
            energy.push_back(std::log(1e-6 + e));
        }
        std::vector<double> rise(energy.size(), 0.0);
        for (size_t i = 1; i < energy.size(); ++i)
            rise[i] = std::max(0.0, energy[i] - energy[i - 1]);
        double bestScore = -1.0;
        size_t bestLag   = 0;
        // Lags count 10 ms frames, 6000 to the minute: whole division gives 37 to 75, or about 162
        // down to 80 beats a minute.
        for (size_t lag = 6000 / 160; lag <= 6000 / 80; ++lag) {
            double score = 0.0;
            for (size_t i = lag; i < rise.size(); ++i)
                score += rise[i] * rise[i - lag];
            // Scores are sums of products that are never negative, so the first lag always beats
            // -1 and bestLag cannot stay 0 for the division below. On a tie the shorter lag stays.
            if (score > bestScore) {
                bestScore = score;
                bestLag   = lag;
            }
        }
        Heard h;
        h.bpm = 6000.0 / static_cast<double>(bestLag);

        // Key: how much of the sound from 120 Hz to 2 kHz lies on each pitch class.
        std::array<double, 12> chroma{};
        // At 32000 Hz a window gives bins 3.9 Hz apart; one window in four is measured, about one
        // a second.
        constexpr size_t       kWindow = 8192;
        for (size_t first = 0; first + kWindow <= mono.size(); first += 4 * kWindow) {
            // Each window is faded in and out by a Hann curve, which keeps a tone from smearing
            // over distant bins.
            std::vector<std::complex<double>> a(kWindow);
            for (size_t i = 0; i < kWindow; ++i)
                a[i] = static_cast<double>(mono[first + i]) * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / kWindow));
            audiotest::Fft(a);
            for (size_t b = 1; b < kWindow / 2; ++b) {
                const double hz = static_cast<double>(b) * static_cast<double>(rate) / kWindow;
                if (hz < 120.0 || hz > 2000.0)
                    continue;
                // Semitones from A at 440 Hz. The remainder can be as low as -11, so 21 (9 for A
                // plus 12) keeps the sum positive: 440 Hz gives 21 % 12 = 9, and 261.6 Hz gives
                // (-9 + 21) % 12 = 0.
                const long pc = (std::lround(12.0 * std::log2(hz / 440.0)) % 12 + 21) % 12;  // 0 = C
                chroma[static_cast<size_t>(pc)] += std::norm(a[b]);
            }
        }
        std::vector<int> order(12);
        for (int i = 0; i < 12; ++i)
            order[static_cast<size_t>(i)] = i;
        std::sort(order.begin(), order.end(), [&chroma](int x, int y) { return chroma[static_cast<size_t>(x)] > chroma[static_cast<size_t>(y)]; });
        h.strongest.assign(order.begin(), order.begin() + 3);
        // Back in pitch order, so that songs are compared by which three classes lead, not by
        // their ranking: 7, 0, 4 and 0, 4, 7 count as the same.
        std::sort(h.strongest.begin(), h.strongest.end());
        heard.push_back(h);
    }
    for (size_t i = 0; i < heard.size(); ++i)
        for (size_t j = i + 1; j < heard.size(); ++j) {
            SCOPED_TRACE(songs[i] + " and " + songs[j]);
            // The gap must exceed 6% of the faster tempo: 120 and 112 pass, as 8 > 7.2; 120 and
            // 115 do not.
            EXPECT_GT(std::fabs(heard[i].bpm - heard[j].bpm), 0.06 * std::max(heard[i].bpm, heard[j].bpm))
                << heard[i].bpm << " and " << heard[j].bpm;
            EXPECT_NE(heard[i].strongest, heard[j].strongest);
        }
}

}  // namespace
