// The sound content the tool generates loads and plays through the engine as the game asks for it.
#include "engine/sound/OggFile.h"
#include "engine/sound/Sound.h"
#include "engine/sound/StreamingSound.h"
#include "platform/system/Event.h"
#include "SoundFixtures.h"
#include "tools/content/Generators.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace sndtest;

namespace {

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

class ContentSoundsTest : public ::testing::Test {
protected:
    void Generate(const std::string& data)
    {
        ContentContext ctx(m_dir.Path("content"), data);
        ctx.SetQuiet(true);
        ASSERT_TRUE(RunContentGenerators(ctx, {"ui-sounds", "music"}));
    }

    TempFolder          m_dir;
    LoopbackSoundSystem m_sound;
};

TEST_F(ContentSoundsTest, InterfaceSoundsLoadWithTheirBufferCountsAndAreHeard)
{
    std::filesystem::create_directories(m_dir.Path("content"));
    Generate(m_dir.Path("data"));
    struct Case { const char* name; int buffers; double minSeconds; double maxSeconds; };
    const Case cases[] = {{"22nav_42", 3, 0.05, 0.5}, {"22nav_41", 3, 0.05, 0.5}, {"22smooth_button_click01", 5, 0.01, 0.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Spelt as the game spells it: backslashes, resolved by the engine's file layer.
        std::string name = m_dir.Path("data") + "\\ui\\sounds\\" + c.name + ".wav";
        CSound*     raw  = nullptr;
        ASSERT_EQ(m_sound.System().Create(&raw, name.c_str(), snd::kCapsCtrlVolume, snd::Algorithm3D::Default,
                                          c.buffers),
                  S_OK);
        std::unique_ptr<CSound> sound(raw);
        EXPECT_EQ(sound->GetBufferCount(), c.buffers);
        const snd::WaveFormat& f = sound->BufferAt(0)->Format();
        double seconds = static_cast<double>(sound->BufferAt(0)->Bytes()) / f.avgBytesPerSec;
        EXPECT_GT(seconds, c.minSeconds);
        EXPECT_LT(seconds, c.maxSeconds);

        ASSERT_EQ(sound->Play(0, 0, 0, -1, 0), S_OK);
        Rendered r = m_sound.Render(static_cast<uint32_t>(seconds * m_sound.Rate()) + 4410);
        EXPECT_GT(r.Rms(0), 0.02);
        EXPECT_LT(r.Rms(0), 0.8);
        EXPECT_FALSE(sound->IsPlaying());
    }
}

TEST_F(ContentSoundsTest, MusicIsAStreamableOggAndGenerationIsReproducible)
{
    std::filesystem::create_directories(m_dir.Path("content"));
    Generate(m_dir.Path("a"));
    Generate(m_dir.Path("b"));
    for (const char* file : {"music/velkaro_theme.ogg", "ui/sounds/22nav_42.wav.enc"})
        EXPECT_EQ(ReadAll(m_dir.Path(std::string("a/") + file)), ReadAll(m_dir.Path(std::string("b/") + file))) << file;

    std::string path = m_dir.Path("a") + "\\music\\velkaro_theme.ogg";
    COggFile    ogg;
    ASSERT_TRUE(ogg.Open(path.c_str()));
    const snd::WaveFormat* f = ogg.GetFormat();
    ASSERT_NE(f, nullptr);
    const snd::WaveFormat format = *f;
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.samplesPerSec, 44100u);
    double seconds = static_cast<double>(ogg.GetPcmSize()) / format.avgBytesPerSec;
    EXPECT_GT(seconds, 4.0);
    EXPECT_LT(seconds, 30.0);
    ogg.Close();

    // Streamed as the music does: 16 blocks of 3/16 s.
    uint32_t block = (format.samplesPerSec * format.blockAlign * 3) / 16;
    block -= block % format.blockAlign;
    sys::Event       event;
    CStreamingSound* raw = nullptr;
    ASSERT_EQ(m_sound.System().CreateStreaming(&raw, path.c_str(), 0, snd::Algorithm3D::Default, 16, block, &event),
              S_OK);
    std::unique_ptr<CStreamingSound> stream(raw);
    ASSERT_EQ(stream->Reset(), S_OK);
    ASSERT_EQ(stream->FillBuffer(stream->BufferAt(0)), S_OK);
    ASSERT_EQ(stream->Play(0, snd::kPlayLooping, 0, -1, 0), S_OK);
    bool     stopped = false;
    uint32_t frames  = 0;
    double   energy  = 0.0;
    while (!stopped && frames < 44100 * 40) {
        Rendered r = m_sound.Render(441);
        energy += r.Rms(0) + r.Rms(1);
        frames += 441;
        if (event.Wait(0)) {
            ASSERT_EQ(stream->OnStreamNotify(&stopped), S_OK);
        }
    }
    EXPECT_TRUE(stopped);
    EXPECT_NEAR(frames / 44100.0, seconds, 3.0 / 16.0 + 0.02);
    EXPECT_GT(energy / (frames / 441.0), 0.05);
}

}  // namespace
