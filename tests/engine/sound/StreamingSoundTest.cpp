/*
 * Streams WAV and Ogg tracks through a small ring buffer and checks that the output equals the
 * source sample by sample, followed by silence. The stream signals an event as blocks finish
 * playing; whoever waits on it calls OnStreamNotify, which refills the ring and reports when the
 * track is over. Playback needs Reset, then FillBuffer, then a looping Play, in that order. Most
 * tests answer the event on the rendering thread, which makes them repeatable; the last two use a
 * separate refill thread, one with rendering paced by hand and one on a device that mixes in real
 * time.
 */
#include "engine/sound/StreamingSound.h"

#include "engine/sound/OggFile.h"
#include "engine/sound/WavFile.h"
#include "platform/system/Event.h"
#include "SoundFixtures.h"
#include "tools/content/AudioEncode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace sndtest;

namespace {

constexpr uint32_t kRate        = 44100;
constexpr uint32_t kBlockFrames = 2205;  // 50 ms
// Frames rendered between two looks at the event. It must stay well below a block: the event holds
// one signal, so two block ends within a slice would count as one. It is also the margin by which
// a stop can be noticed late.
constexpr uint32_t kSlice       = 64;

// A mono ramp-and-tone that makes every sample distinct enough to catch a skipped or repeated block.
std::vector<int16_t> Signal(uint32_t frames, uint32_t channels)
{
    // Peaks stay within 12000 + 488, well inside 16 bits. The channels use different frequencies,
    // so swapped or merged channels would show as well.
    std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            s[static_cast<size_t>(i) * channels + c] =
                static_cast<int16_t>(std::lround(12000.0 * std::sin(i * (0.05 + 0.02 * c)) + (i % 977) - 488.0));
    return s;
}

// Lays the samples out as WAV data, two bytes each with the low byte first.
std::vector<uint8_t> Bytes(const std::vector<int16_t>& s)
{
    std::vector<uint8_t> out;
    for (int16_t v : s)
        Put16(out, static_cast<uint16_t>(v));
    return out;
}

// What one run produced. framesAtStop is counted in whole slices, and samples goes on past it with
// the audio rendered after the stop.
struct Played {
    std::vector<float> samples;  // interleaved stereo
    uint32_t           framesAtStop = 0;
    bool               stopped      = false;
};

class StreamingSoundTest : public ::testing::Test {
protected:
    // The stream is given m_event to signal. The streams are locals of the tests, so the event, a
    // fixture member, outlives them.
    std::unique_ptr<CStreamingSound> Create(const std::string& name, uint32_t blocks, uint32_t blockBytes,
                                            HRESULT expect = S_OK)
    {
        CStreamingSound* s = nullptr;
        EXPECT_EQ(m_sound.System().CreateStreaming(&s, m_dir.Path(name).c_str(), 0, snd::Algorithm3D::Default,
                                                   blocks, blockBytes, &m_event),
                  expect);
        return std::unique_ptr<CStreamingSound>(s);
    }

    // Starts the ring as the music does, then renders, answering each block notification the way
    // the music thread would, until the stream reports stopped or maxFrames have passed.
    Played Stream(CStreamingSound& s, uint32_t maxFrames)
    {
        // Reset puts the source at its start, and FillBuffer loads the ring before Play, so the
        // first block is ready when the cursor reaches it. Play must loop because the ring is
        // usually shorter than the track and is gone round many times.
        EXPECT_EQ(s.Reset(), S_OK);
        EXPECT_EQ(s.FillBuffer(s.BufferAt(0)), S_OK);
        EXPECT_EQ(s.Play(0, snd::kPlayLooping, 0, -1, 0), S_OK);
        Played p;
        uint32_t frames = 0;
        while (frames < maxFrames) {
            Rendered r = m_sound.Render(kSlice);
            p.samples.insert(p.samples.end(), r.samples.begin(), r.samples.end());
            frames += kSlice;
            // Only looks and does not wait: the signal can come only from Render on this same
            // thread, so blocking here would hold up the very thing being waited for.
            if (m_event.Wait(0)) {
                // Even at the notification that ends the track the stream is still playing; it is
                // OnStreamNotify that stops it.
                EXPECT_TRUE(s.IsPlaying());
                bool stopped = false;
                EXPECT_EQ(s.OnStreamNotify(&stopped), S_OK);
                if (stopped) {
                    p.stopped      = true;
                    p.framesAtStop = frames;
                    break;
                }
            }
        }
        // Two more blocks of time. A ring that was not really stopped would play old data again,
        // and this would catch it.
        Rendered after = m_sound.Render(4410);  // nothing more once stopped
        p.samples.insert(p.samples.end(), after.samples.begin(), after.samples.end());
        return p;
    }

    // The first expected.size() / channels frames equal the source exactly; all after are silent.
    static void ExpectExactThenSilent(const Played& p, const std::vector<int16_t>& expected, uint32_t channels)
    {
        size_t frames = expected.size() / channels;
        // A run that ended too early fails here instead of reading past the end of the samples.
        ASSERT_GE(p.samples.size() / 2, frames);
        for (size_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < 2; ++c) {
                // A mono source is expected on both output channels, so both compare with its
                // single channel. Dividing by 32768 is the exact conversion from 16 bits to float.
                float want = expected[i * channels + (channels == 1 ? 0 : c)] / 32768.0f;
                ASSERT_FLOAT_EQ(p.samples[i * 2 + c], want) << "frame " << i << " channel " << c;
            }
        for (size_t i = frames * 2; i < p.samples.size(); ++i)
            ASSERT_EQ(p.samples[i], 0.0f) << "frame " << i / 2;
    }

    TempFolder          m_dir;
    LoopbackSoundSystem m_sound{kRate};
    sys::Event          m_event;  // automatic reset, as the music's
};

TEST_F(StreamingSoundTest, CreateChecksItsArguments)
{
    m_dir.Write("tone.wav", MakeWav(1, kRate, 16, Bytes(Signal(1000, 1))));
    // A valid WAV under an .ogg name. It is refused below, so the reader is chosen by the name and
    // not by the contents.
    m_dir.Write("wav-named.ogg", MakeWav(1, kRate, 16, Bytes(Signal(1000, 1))));
    CSoundSystem     none;
    CStreamingSound* s = nullptr;
    sys::Event       e;
    EXPECT_EQ(none.CreateStreaming(&s, "x.wav", 0, snd::Algorithm3D::Default, 4, 100, &e), snd::kErrNotInitialized);
    struct Case { const char* name; uint32_t blocks; uint32_t bytes; HRESULT result; };
    // 4411 bytes is not a whole number of 2-byte frames, so a block would end in the middle of a
    // sample. The last row differs from it by one byte and is accepted.
    const Case cases[] = {
        {"missing.wav", 4, 4410, E_INVALIDARG}, {"wav-named.ogg", 4, 4410, E_INVALIDARG},
        {"tone.wav", 0, 4410, E_INVALIDARG},    {"tone.wav", 4, 0, E_INVALIDARG},
        {"tone.wav", 4, 4411, E_INVALIDARG},    {"tone.wav", 4, 4410, S_OK},
    };
    for (const Case& c : cases) {
        auto stream = Create(c.name, c.blocks, c.bytes, c.result);
        EXPECT_EQ(stream != nullptr, c.result == S_OK) << c.name;
        if (!stream)
            continue;
        snd::Buffer* b = stream->BufferAt(0);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Bytes(), c.blocks * c.bytes);
        // Create passes no flags, so these were added by CreateStreaming: the notifications and
        // the exact cursor are what the refilling depends on.
        const uint32_t need = snd::kCapsCtrlPositionNotify | snd::kCapsGetCurrentPosition2 | snd::kCapsCtrlVolume |
                              snd::kCapsLocSoftware;
        EXPECT_EQ(b->Flags() & need, need);
        EXPECT_FALSE(stream->IsPlaying());
    }
    std::string path = m_dir.Path("tone.wav");
    EXPECT_EQ(m_sound.System().CreateStreaming(nullptr, path.c_str(), 0, snd::Algorithm3D::Default, 4, 100, &e),
              E_INVALIDARG);
    EXPECT_EQ(m_sound.System().CreateStreaming(&s, nullptr, 0, snd::Algorithm3D::Default, 4, 100, &e), E_INVALIDARG);
    EXPECT_EQ(m_sound.System().CreateStreaming(&s, path.c_str(), 0, snd::Algorithm3D::Default, 4, 100, nullptr),
              E_INVALIDARG);
}

TEST_F(StreamingSoundTest, WavPlaysExactlyItsSamplesThenStopsAtTheEndOfItsLastBlock)
{
    struct Case { uint32_t frames; uint32_t channels; uint32_t blocks; };
    const Case cases[] = {
        {1000, 1, 4},                      // shorter than one block
        {kBlockFrames * 2, 1, 4},          // ends on a block boundary
        {kBlockFrames * 13 / 2, 2, 4},     // longer than the ring: refilled from the source
        {kBlockFrames * 30 + 17, 1, 16},   // many laps of a music-sized ring
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames, " << c.channels << " channels");
        std::vector<int16_t> pcm = Signal(c.frames, c.channels);
        m_dir.Write("stream.wav", MakeWav(static_cast<uint16_t>(c.channels), kRate, 16, Bytes(pcm)));
        // Two bytes per sample times the channels, so a block lasts 50 ms in mono and in stereo
        // alike.
        auto s = Create("stream.wav", c.blocks, kBlockFrames * 2 * c.channels);
        ASSERT_NE(s, nullptr);
        // The limit leaves two blocks more than a whole ring after the track, so running into it
        // means that the stop never came.
        Played p = Stream(*s, c.frames + kBlockFrames * (c.blocks + 2));
        ASSERT_TRUE(p.stopped);
        // The track length rounded up to a whole block: 1000 frames give 2205, and 14332 give 7 *
        // 2205 = 15435. An exact multiple stays as it is.
        uint32_t lastBlockEnd = (c.frames + kBlockFrames - 1) / kBlockFrames * kBlockFrames;
        // Stopped at the first block end whose notification finds the last sample played.
        EXPECT_GE(p.framesAtStop, c.frames);
        // A block end rarely falls on a slice end. A stop due at frame 2205 is noticed after 35
        // slices, at 2240.
        EXPECT_LE(p.framesAtStop, lastBlockEnd + kSlice);
        EXPECT_TRUE(s->IsFillingSilence());
        EXPECT_GE(s->GetBytesPlayed(), c.frames * 2 * c.channels);
        EXPECT_FALSE(s->IsPlaying());
        ExpectExactThenSilent(p, pcm, c.channels);

        // Reset rewinds a WAV source: the stream plays again from its start.
        Played again = Stream(*s, c.frames + kBlockFrames * (c.blocks + 2));
        // The second run is checked as strictly as the first, so leftovers in the ring or a source
        // not fully rewound would show.
        EXPECT_TRUE(again.stopped);
        ExpectExactThenSilent(again, pcm, c.channels);
    }
}

TEST_F(StreamingSoundTest, OggPlaysItsDecodedSamplesThenSilenceToTheBlockEnd)
{
    struct Case { const char* name; uint32_t frames; };
    // The first track is more than twice the ring, the second fits within it. The capital letters
    // check that the extension is recognised in either case.
    const Case cases[] = {{"tune.ogg", kBlockFrames * 9 + 1000}, {"LOUD.OGG", 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> ogg;
        // Vorbis is lossy, so the output cannot be compared with Signal itself, only with what the
        // decoder makes of the file.
        ASSERT_TRUE(EncodeOggVorbis(Signal(c.frames, 2), 2, kRate, 0.4f, ogg));
        m_dir.Write(c.name, ogg);

        // What the decoder gives, read in one go, is what must come out.
        COggFile reference;
        ASSERT_TRUE(reference.Open(m_dir.Path(c.name).c_str()));
        ASSERT_EQ(reference.GetPcmSize(), static_cast<int32_t>(c.frames * 4));
        // 64 bytes larger than needed, so a decoder that returned too much would show in the count
        // instead of being cut off at the expected size.
        std::vector<uint8_t> decoded(c.frames * 4 + 64);
        uint32_t read = 0;
        ASSERT_TRUE(reference.Read(decoded.data(), static_cast<uint32_t>(decoded.size()), &read));
        ASSERT_EQ(read, c.frames * 4);
        std::vector<int16_t> pcm(c.frames * 2);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<int16_t>(decoded[2 * i] | decoded[2 * i + 1] << 8);

        auto s = Create(c.name, 4, kBlockFrames * 4);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetSampleRate(), kRate);
        Played p = Stream(*s, c.frames + kBlockFrames * 6);
        ASSERT_TRUE(p.stopped);
        uint32_t lastBlockEnd = (c.frames + kBlockFrames - 1) / kBlockFrames * kBlockFrames;
        EXPECT_GE(p.framesAtStop, c.frames);
        EXPECT_LE(p.framesAtStop, lastBlockEnd + kSlice);
        ExpectExactThenSilent(p, pcm, 2);
    }
}

TEST_F(StreamingSoundTest, OggReaderRefusesWhatItCannotDecode)
{
    // The right extension on 500 bytes that hold no Ogg stream.
    m_dir.Write("fake.ogg", std::vector<uint8_t>(500, 0x4F));
    COggFile ogg;
    EXPECT_FALSE(ogg.Open(m_dir.Path("fake.ogg").c_str()));
    EXPECT_FALSE(ogg.Open(m_dir.Path("absent.ogg").c_str()));
    EXPECT_FALSE(ogg.Open(nullptr));
    uint8_t  buf[16];
    // Starts at 7 so that the check proves a failed Read sets the count to 0.
    uint32_t read = 7;
    EXPECT_FALSE(ogg.Read(buf, sizeof(buf), &read));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(ogg.GetFormat(), nullptr);

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeOggVorbis(Signal(5000, 1), 1, 22050, 0.2f, bytes));
    m_dir.Write("mono.ogg", bytes);
    // The same reader that was refused three times opens a good file, so a failed Open leaves it
    // fit for another try.
    ASSERT_TRUE(ogg.Open(m_dir.Path("mono.ogg").c_str()));
    const snd::WaveFormat* f = ogg.GetFormat();
    ASSERT_NE(f, nullptr);
    snd::WaveFormat format = *f;
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.samplesPerSec, 22050u);
    // One channel of 16 bits is 2 bytes a frame, so 22050 frames a second make 44100 bytes, and
    // 5000 frames make 10000.
    EXPECT_EQ(format.blockAlign, 2);
    EXPECT_EQ(format.avgBytesPerSec, 44100u);
    EXPECT_EQ(ogg.GetPcmSize(), 10000);
    // A request below one frame reads nothing rather than a half sample.
    ASSERT_TRUE(ogg.Read(buf, 1, &read));
    EXPECT_EQ(read, 0u);
    // A truncated stream reads what it holds.
    bytes.resize(bytes.size() / 2);
    m_dir.Write("half.ogg", bytes);
    COggFile half;
    // Where the cut falls decides whether the file opens at all, so either outcome is accepted. If
    // it opens, Read must succeed with less than the full 10000 bytes.
    if (half.Open(m_dir.Path("half.ogg").c_str())) {
        std::vector<uint8_t> all(20000);
        ASSERT_TRUE(half.Read(all.data(), static_cast<uint32_t>(all.size()), &read));
        EXPECT_LT(read, 10000u);
    }
}

TEST_F(StreamingSoundTest, ALostRingIsRefilledWholeAndResetRestoresIt)
{
    std::vector<int16_t> pcm = Signal(kBlockFrames * 3, 1);
    m_dir.Write("s.wav", MakeWav(1, kRate, 16, Bytes(pcm)));
    auto s = Create("s.wav", 4, kBlockFrames * 2);
    ASSERT_EQ(s->Reset(), S_OK);
    s->BufferAt(0)->SimulateLoss(1);
    // Starts as true, so the check below shows that a recovered loss is reported as not stopped.
    bool stopped = true;
    EXPECT_EQ(s->OnStreamNotify(&stopped), S_OK);
    EXPECT_FALSE(stopped);
    uint32_t status = 0;
    s->BufferAt(0)->GetStatus(status);
    EXPECT_FALSE(status & snd::kStatusBufferLost);
    // The whole ring holds the start of the source again.
    void*    p1 = nullptr;
    uint32_t n1 = 0;
    ASSERT_EQ(s->BufferAt(0)->Lock(0, 8, &p1, &n1, nullptr, nullptr, 0), S_OK);
    auto* b = static_cast<uint8_t*>(p1);
    // The second sample, read low byte first. Its value is 113 and not 0, so a ring refilled with
    // silence would fail here.
    EXPECT_EQ(static_cast<int16_t>(b[2] | b[3] << 8), pcm[1]);
    // Zero bytes written: the memory was only read.
    s->BufferAt(0)->Unlock(p1, 0, nullptr, 0);
    EXPECT_EQ(s->OnStreamNotify(nullptr), E_INVALIDARG);
}

TEST_F(StreamingSoundTest, AStreamingThreadRefillsWhileTheWindowThreadSetsTheVolume)
{
    std::vector<int16_t> pcm = Signal(kBlockFrames * 40 + 100, 2);
    m_dir.Write("music.wav", MakeWav(2, kRate, 16, Bytes(pcm)));
    auto s = Create("music.wav", 16, kBlockFrames * 4);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->Reset(), S_OK);
    ASSERT_EQ(s->FillBuffer(s->BufferAt(0)), S_OK);
    ASSERT_EQ(s->Play(0, snd::kPlayLooping, 0, -1, 0), S_OK);

    // Tells the rendering thread that a refill is done or that the music thread has ended.
    sys::Event        refilled;
    std::atomic<bool> ended{false};
    std::atomic<int>  notifies{0};
    std::thread music([&] {
        // The music thread's loop: wait, check, refill, until the track ends.
        for (;;) {
            // The limit of two seconds keeps a lost signal from hanging the test: the thread
            // leaves and the checks after the join fail instead.
            if (!m_event.Wait(2000))
                break;
            if (!s->IsPlaying())
                break;
            bool stopped = false;
            HRESULT hr = s->OnStreamNotify(&stopped);
            // Counted before refilled is set, so the rendering thread sees the new count when it
            // wakes. The same order, flag first and signal second, applies to ended below.
            ++notifies;
            refilled.Set();
            if (Failed(hr) || stopped)
                break;
        }
        ended = true;
        refilled.Set();
    });

    std::vector<float> out;
    // The track fills 41 blocks, the last one with just 100 frames. A limit of 48 leaves room to
    // finish and still ends the loop if the stop never comes.
    for (uint32_t frames = 0; frames < kBlockFrames * 48 && !ended;) {
        Rendered r = m_sound.Render(kSlice);
        out.insert(out.end(), r.samples.begin(), r.samples.end());
        frames += kSlice;
        s->SetVolume(0);  // the window thread touches the same sound meanwhile
        // Let the refill of each block just played land before the ring comes round to it.
        int blocksPassed = static_cast<int>(frames / kBlockFrames);
        // Rendering runs much faster than real time, so without this wait it would overtake the
        // refills and replay old blocks, and several signals could merge into one. The wait gives
        // up after 100 tries of 20 ms.
        for (int tries = 0; !ended && notifies.load() < blocksPassed && tries < 100; ++tries)
            refilled.Wait(20);
    }
    // The counters and the stream are final only once the thread has ended, so the checks come
    // after the join.
    music.join();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(s->IsPlaying());
    EXPECT_GE(notifies.load(), 40);
    ASSERT_GE(out.size(), pcm.size());
    // Both sides are interleaved stereo, so the indexes match one to one; a block repeated,
    // skipped or refilled late would break the equality.
    for (size_t i = 0; i < pcm.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], pcm[i] / 32768.0f) << "sample " << i;
}

// On the device that mixes by itself (silent under test), with its own mixing thread, a refill
// thread and this thread changing the volume, a track plays out and the refill thread ends.
TEST(StreamingSoundRealTimeTest, ATrackPlaysOutOnTheSelfMixingDevice)
{
    // The names below are declared so that the stream is destroyed before the event it signals and
    // the system it plays on.
    TempFolder dir;
    std::vector<int16_t> pcm = Signal(kRate * 2 / 5, 2);  // 0.4 s
    dir.Write("track.wav", MakeWav(2, kRate, 16, Bytes(pcm)));
    CSoundSystem system;
    ASSERT_EQ(system.Initialize(nullptr, 2), S_OK);
    sys::Event       event;
    CStreamingSound* raw = nullptr;
    // Blocks of 882 frames, 20 ms each, in a ring of 160 ms. The track is exactly 20 blocks, so
    // the ring goes round more than twice.
    ASSERT_EQ(system.CreateStreaming(&raw, dir.Path("track.wav").c_str(), 0, snd::Algorithm3D::Default, 8, 882 * 4,
                                     &event),
              S_OK);
    std::unique_ptr<CStreamingSound> s(raw);
    ASSERT_EQ(s->Reset(), S_OK);
    ASSERT_EQ(s->FillBuffer(s->BufferAt(0)), S_OK);
    ASSERT_EQ(s->Play(0, snd::kPlayLooping, 0, -1, 0), S_OK);

    std::atomic<bool> stopped{false};
    std::atomic<bool> ended{false};
    std::thread refill([&] {
        for (;;) {
            // Leaving here, by timeout or because playing ended unnoticed, keeps stopped false, so
            // only an end reported by OnStreamNotify passes the test.
            if (!event.Wait(3000) || !s->IsPlaying())
                break;
            bool done = false;
            if (Failed(s->OnStreamNotify(&done)) || done) {
                stopped = done;
                break;
            }
        }
        ended = true;
    });
    // Runs for about two seconds at most, several times the length of the track, and ends early
    // once the refill thread is done.
    for (int i = 0; i < 400 && !ended; ++i) {
        s->SetVolume(-(i % 10) * 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The thread uses the stream, so it has to end before the stream is released.
    refill.join();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(s->IsPlaying());
    EXPECT_GE(s->GetBytesPlayed(), pcm.size() * 2);
    // Released by hand so that the stream is gone before the system it was made on shuts down.
    s.reset();
    system.Shutdown();
}

}  // namespace
