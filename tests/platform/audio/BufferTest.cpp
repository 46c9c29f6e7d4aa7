/*
 * Plays short generated sounds through buffers on a loopback device and measures what comes out:
 * level, pitch, pan, cursors, notifications, locking, creation, duplicates and loss. The fixture
 * opens a fresh stereo device for each test; Make creates a buffer and hands it to Fill, which
 * copies the bytes in through Lock and Unlock. Playback advances only when a test calls Render, so
 * frame counts decide exactly where a cursor stands and which events have fired. Buffer offsets
 * and cursors are in bytes but renders are in frames, so mono 16-bit tests convert by two.
 */
#include "platform/audio/Buffer.h"

#include "platform/audio/Device.h"
#include "platform/audio/Listener.h"
#include "platform/audio/SignalMeasure.h"
#include "platform/system/Event.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace snd;
using sndtest::Rendered;
using sndtest::Tone16;

namespace {

constexpr uint32_t kRate = 44100;

class AudioBufferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = Device::OpenLoopback(2, kRate);
        ASSERT_NE(m_device, nullptr);
    }

    // Returns null when creation fails. The checks are EXPECT_ ones because a gtest ASSERT_
    // returns without a value, which does not compile in a function that returns a pointer.
    std::unique_ptr<Buffer> Make(const std::vector<uint8_t>& bytes, uint16_t channels, uint32_t flags,
                                 uint16_t bits = 16, uint32_t rate = kRate)
    {
        BufferDesc d;
        d.flags                = flags;
        d.bytes                = static_cast<uint32_t>(bytes.size());
        d.format               = PcmFormat(channels, bits, rate);
        std::unique_ptr<Buffer> b;
        EXPECT_TRUE(Succeeded(m_device->CreateBuffer(d, b)));
        if (b)
            Fill(*b, bytes);
        return b;
    }

    // Needs exactly as many bytes as the buffer holds, since the whole of it is locked and the
    // size is compared before the copy. A failed ASSERT_ leaves only Fill, so the calling test
    // carries on.
    static void Fill(Buffer& b, const std::vector<uint8_t>& bytes)
    {
        void*    p1 = nullptr;
        void*    p2 = nullptr;
        uint32_t n1 = 0;
        uint32_t n2 = 0;
        ASSERT_EQ(b.Lock(0, 0, &p1, &n1, &p2, &n2, kLockEntireBuffer), kOk);
        ASSERT_EQ(n1, bytes.size());
        std::memcpy(p1, bytes.data(), n1);
        // A lock of the whole buffer from offset 0 has nothing to wrap, so the second part is
        // handed back as zero bytes.
        ASSERT_EQ(b.Unlock(p1, n1, p2, 0), kOk);
    }

    // Moves every playing buffer on by this many frames, so a test may call it just to pass time
    // and drop the result. The store holds two interleaved values a frame, to match the stereo
    // device from SetUp.
    Rendered Render(uint32_t frames)
    {
        Rendered r;
        r.samples.resize(static_cast<size_t>(frames) * 2);
        m_device->Render(r.samples.data(), frames);
        return r;
    }

    std::unique_ptr<Device> m_device;
};

// Peak over the square root of two, about 0.3536.
constexpr double kToneRms = 0.5 / 1.41421356;  // a 0.5 sine

TEST_F(AudioBufferTest, VolumeInHundredthsOfDecibelSetsOutputLevel)
{
    struct Case { int32_t volume; double gain; };
    // The gain is 10 to the power of volume / 2000: -600 gives 10 ^ -0.3 = 0.501187. At -10000
    // that would be 0.00001, which the tolerance of 0.002 cannot tell from the 0.0 here.
    const Case cases[] = {{0, 1.0}, {-600, 0.501187}, {-2000, 0.1}, {-4000, 0.01}, {-10000, 0.0}};
    for (const Case& c : cases) {
        auto b = Make(Tone16(kRate, 1, 441.0, kRate), 1, kCapsCtrlVolume);
        ASSERT_EQ(b->SetVolume(c.volume), kOk);
        ASSERT_EQ(b->Play(0, 0), kOk);
        // 0.2 s of a one-second tone, so the one-shot cannot end inside the measured window.
        Rendered r = Render(8820);
        EXPECT_NEAR(r.Rms(0), kToneRms * c.gain, 0.002) << c.volume;
        EXPECT_NEAR(r.Rms(1), kToneRms * c.gain, 0.002) << c.volume;
    }
    auto b = Make(Tone16(100, 1, 441.0, kRate), 1, kCapsCtrlVolume);
    // Volume can only attenuate: 0 and -10000 were accepted above, and one step past either end is
    // refused. Pan and frequency are refused for another reason, that the buffer was created with
    // the volume flag alone.
    EXPECT_EQ(b->SetVolume(1), kErrInvalidArg);
    EXPECT_EQ(b->SetVolume(-10001), kErrInvalidArg);
    EXPECT_EQ(b->SetPan(0), kErrControlUnavail);
    EXPECT_EQ(b->SetFrequency(22050), kErrControlUnavail);
}

TEST_F(AudioBufferTest, FrequencyChangesPitch)
{
    struct Case { uint32_t frequency; double pitch; };
    // Pitch scales with the frequency over the buffer's own rate: 441 x 22050 / 44100 = 220.5.
    const Case cases[] = {{kFrequencyOriginal, 441.0}, {88200, 882.0}, {22050, 220.5}, {11025, 110.25}};
    for (const Case& c : cases) {
        // Two seconds of tone, because the fastest case reads at double speed: half a second of
        // output at 88200 uses 44100 source frames, and silence after the end would spoil the
        // pitch measure.
        auto b = Make(Tone16(kRate * 2, 1, 441.0, kRate), 1, kCapsCtrlFrequency);
        ASSERT_EQ(b->SetFrequency(c.frequency), kOk);
        ASSERT_EQ(b->Play(0, 0), kOk);
        Rendered r = Render(22050);
        EXPECT_NEAR(r.Pitch(0, kRate), c.pitch, c.pitch * 0.01) << c.frequency;
        uint32_t f = 0;
        ASSERT_EQ(b->GetFrequency(f), kOk);
        // Setting the original frequency is not read back as that constant but as the rate of the
        // format, 44100.
        EXPECT_EQ(f, c.frequency == kFrequencyOriginal ? kRate : c.frequency);
    }
    auto b = Make(Tone16(100, 1, 441.0, kRate), 1, kCapsCtrlFrequency);
    EXPECT_EQ(b->SetFrequency(99), kErrInvalidArg);
    EXPECT_EQ(b->SetFrequency(200001), kErrInvalidArg);
}

TEST_F(AudioBufferTest, PanAttenuatesTheOtherSideAndChannelsAreNotSwapped)
{
    struct Case { int32_t pan; double left; double right; };
    // Pan is in hundredths of a decibel taken off the opposite side, while the near side stays at
    // full level: -2000 leaves the left at 1.0 and brings the right to 10 ^ -1 = 0.1.
    const Case cases[] = {{0, 1.0, 1.0}, {-2000, 1.0, 0.1}, {2000, 0.1, 1.0}, {kPanLeft, 1.0, 0.0},
                          {kPanRight, 0.0, 1.0}};
    for (const Case& c : cases) {
        auto b = Make(Tone16(kRate, 1, 441.0, kRate), 1, kCapsCtrlPan);
        ASSERT_EQ(b->SetPan(c.pan), kOk);
        ASSERT_EQ(b->Play(0, 0), kOk);
        Rendered r = Render(4410);
        EXPECT_NEAR(r.Rms(0), kToneRms * c.left, 0.002) << c.pan;
        EXPECT_NEAR(r.Rms(1), kToneRms * c.right, 0.002) << c.pan;
    }
    // Stereo data: what is left stays left.
    auto b = Make(Tone16(kRate, 2, 441.0, kRate, 0.5, true), 2, 0);
    ASSERT_EQ(b->Play(0, 0), kOk);
    Rendered r = Render(4410);
    EXPECT_NEAR(r.Rms(0), kToneRms, 0.002);
    EXPECT_LT(r.Rms(1), 1e-4);
}

TEST_F(AudioBufferTest, PlaysItsSamplesExactlyAndEightBitIsCentred)
{
    std::vector<uint8_t> bytes = Tone16(1000, 1, 441.0, kRate);
    auto b = Make(bytes, 1, 0);
    ASSERT_EQ(b->Play(0, 0), kOk);
    Rendered r = Render(1200);
    // Buffer and device share one rate and nothing attenuates, so each output sample must equal
    // its source sample over 32768. The bytes are joined low byte first, and the cast restores the
    // sign.
    for (size_t i = 0; i < 1000; ++i) {
        auto s = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        ASSERT_FLOAT_EQ(r.At(i, 0), s / 32768.0f) << i;
    }
    // From frame 1000 on the one-shot has run out, and the remaining 200 frames must be exact
    // silence rather than a repeat or a held last sample.
    EXPECT_EQ(r.Rms(0, 1000), 0.0);

    // 8-bit silence is 0x80; 0xFF is nearly full scale.
    std::vector<uint8_t> eight(400, 0x80);
    for (size_t i = 200; i < 400; ++i)
        eight[i] = 0xFF;
    auto e = Make(eight, 1, 0, 8);
    ASSERT_EQ(e->Play(0, 0), kOk);
    Rendered r8 = Render(400);
    EXPECT_EQ(r8.Rms(0, 0, 200), 0.0);
    // The offset of 128 is removed and the rest widened to 16 bits: (255 - 128) x 256 / 32768 =
    // 0.9922.
    EXPECT_NEAR(r8.At(300, 0), 127.0f * 256.0f / 32768.0f, 1e-6);
}

TEST_F(AudioBufferTest, OneShotEndsAtStartAndLoopingPlaysOn)
{
    // Identical tones started before the same render are in phase, so their amplitudes add and the
    // level is twice that of one.
    auto once = Make(Tone16(4410, 1, 441.0, kRate), 1, 0);
    auto loop = Make(Tone16(4410, 1, 441.0, kRate), 1, 0);
    ASSERT_EQ(once->Play(0, 0), kOk);
    ASSERT_EQ(loop->Play(0, kPlayLooping), kOk);
    uint32_t status = 0;
    ASSERT_EQ(loop->GetStatus(status), kOk);
    EXPECT_EQ(status, kStatusPlaying | kStatusLooping);

    Rendered r = Render(kRate);
    // Both for the first 0.1 s, then the loop alone for the rest, without a gap.
    EXPECT_NEAR(r.Rms(0, 0, 4410), 2 * kToneRms, 0.004);
    for (size_t from = 4410; from + 4410 <= r.Frames(); from += 4410)
        EXPECT_NEAR(r.Rms(0, from, 4410), kToneRms, 0.002) << from;
    ASSERT_EQ(once->GetStatus(status), kOk);
    EXPECT_EQ(status, 0u);
    // Starts at 1 so that the 0 expected below must have been written by the call.
    uint32_t play = 1;
    ASSERT_EQ(once->GetCurrentPosition(&play, nullptr), kOk);
    EXPECT_EQ(play, 0u);
    ASSERT_EQ(loop->GetStatus(status), kOk);
    EXPECT_TRUE(status & kStatusPlaying);

    // The one-shot plays again from the start.
    ASSERT_EQ(once->Play(0, 0), kOk);
    // The loop has made exactly ten laps (44100 / 4410) and is back at its own start, so the
    // restarted one-shot is in phase with it again and the levels add.
    EXPECT_NEAR(Render(2205).Rms(0), 2 * kToneRms, 0.004);
}

TEST_F(AudioBufferTest, StopKeepsTheCursorAndPlayResumes)
{
    // A ramp in which each sample's value is its own frame index, so one output sample tells which
    // frame was played.
    std::vector<uint8_t> bytes(8000 * 2);
    for (size_t i = 0; i < 8000; ++i) {
        auto s = static_cast<int16_t>(i);
        bytes[2 * i] = static_cast<uint8_t>(s & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
    auto b = Make(bytes, 1, 0);
    ASSERT_EQ(b->Play(0, 0), kOk);
    Render(1000);
    ASSERT_EQ(b->Stop(), kOk);
    uint32_t play = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
    // 1000 frames of two bytes each.
    EXPECT_EQ(play, 2000u);
    // Rendering while stopped must give silence and must not move the cursor: playback then
    // resumes at frame 1000, not 1100.
    EXPECT_EQ(Render(100).Rms(0), 0.0);
    ASSERT_EQ(b->Play(0, 0), kOk);
    Rendered r = Render(10);
    EXPECT_FLOAT_EQ(r.At(0, 0), 1000 / 32768.0f);

    // Byte 6000 is frame 3000. The position is changed while the buffer plays and takes effect in
    // the next render. Offset 16000, the size of the buffer, is already out of range.
    ASSERT_EQ(b->SetCurrentPosition(6000), kOk);
    r = Render(10);
    EXPECT_FLOAT_EQ(r.At(0, 0), 3000 / 32768.0f);
    EXPECT_EQ(b->SetCurrentPosition(16000), kErrInvalidArg);
}

TEST_F(AudioBufferTest, NotificationsFireAsEachBlockIsPlayedAndARefilledBlockIsHeard)
{
    constexpr uint32_t kBlock = 2205 * 2;  // 50 ms of mono 16-bit
    auto b = Make(std::vector<uint8_t>(kBlock * 4, 0), 1, kCapsCtrlPositionNotify);
    sys::Event events[4];
    std::vector<NotifyPosition> pos;
    // Each event sits on the last byte of its block, 4409 for the first, so it fires once the
    // whole block has been played.
    for (uint32_t i = 0; i < 4; ++i)
        pos.push_back({(i + 1) * kBlock - 1, &events[i]});
    ASSERT_EQ(b->SetNotificationPositions(pos), kOk);
    ASSERT_EQ(b->Play(0, kPlayLooping), kOk);
    // Positions cannot be replaced while the buffer is playing.
    EXPECT_EQ(b->SetNotificationPositions(pos), kErrInvalidCall);

    // Stops 64 frames short of the block end, to show that the event does not fire early; the next
    // 64 frames reach it exactly.
    Render(2205 - 64);
    EXPECT_FALSE(events[0].Wait(0));
    Render(64);
    EXPECT_TRUE(events[0].Wait(0));
    EXPECT_FALSE(events[1].Wait(0));

    // Block 0 is rewritten with a tone just after it played: the next lap plays the tone.
    void*    p1 = nullptr;
    uint32_t n1 = 0;
    // The range ends inside the buffer, so no second part is needed and its pointers may be null.
    // Locking is allowed during playback.
    ASSERT_EQ(b->Lock(0, kBlock, &p1, &n1, nullptr, nullptr, 0), kOk);
    std::vector<uint8_t> tone = Tone16(2205, 1, 441.0, kRate);
    std::memcpy(p1, tone.data(), n1);
    ASSERT_EQ(b->Unlock(p1, n1, nullptr, 0), kOk);

    // Blocks 1 to 3 are still zeros, so the tone must not be heard until the cursor wraps to block
    // 0.
    Rendered r = Render(2205 * 3);
    EXPECT_TRUE(events[1].Wait(0));
    EXPECT_TRUE(events[2].Wait(0));
    EXPECT_TRUE(events[3].Wait(0));
    EXPECT_EQ(r.Rms(0), 0.0);
    r = Render(2205);
    EXPECT_NEAR(r.Rms(0), kToneRms, 0.002);
    // Means a second firing only because a successful wait clears the event; the two-block ring
    // test below depends on the same thing.
    EXPECT_TRUE(events[0].Wait(0));
}

TEST_F(AudioBufferTest, LockSplitsAtTheEndAndRefusesBadRequests)
{
    auto b = Make(std::vector<uint8_t>(1000, 0), 1, 0);
    void*    p1 = nullptr;
    void*    p2 = nullptr;
    uint32_t n1 = 0;
    uint32_t n2 = 0;
    // 800 + 400 runs past the 1000 bytes: the first part is the 200 up to the end, the second the
    // 200 from the start.
    ASSERT_EQ(b->Lock(800, 400, &p1, &n1, &p2, &n2, 0), kOk);
    EXPECT_EQ(n1, 200u);
    EXPECT_EQ(n2, 200u);
    ASSERT_NE(p2, nullptr);
    std::memset(p1, 1, n1);
    std::memset(p2, 2, n2);
    // Only one lock may be held at a time. The Unlock below reuses these same variables, so it
    // relies on the refused call leaving them as they were.
    EXPECT_EQ(b->Lock(0, 10, &p1, &n1, &p2, &n2, 0), kErrInvalidCall);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), kOk);
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), kErrInvalidCall);

    ASSERT_EQ(b->Lock(0, 1000, &p1, &n1, &p2, &n2, 0), kOk);
    auto* bytes = static_cast<uint8_t*>(p1);
    // The wrapped part landed at bytes 0 to 199 and the first part at 800 to 999, with the middle
    // untouched.
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[199], 2);
    EXPECT_EQ(bytes[200], 0);
    EXPECT_EQ(bytes[800], 1);
    EXPECT_EQ(bytes[999], 1);
    ASSERT_EQ(b->Unlock(p1, 0, nullptr, 0), kOk);

    // Refused in turn: an offset at the very end, a length above the buffer size, a zero length
    // without the entire-buffer flag, and a range that wraps with nowhere to return its second
    // part.
    EXPECT_EQ(b->Lock(1000, 1, &p1, &n1, &p2, &n2, 0), kErrInvalidArg);
    EXPECT_EQ(b->Lock(0, 1001, &p1, &n1, &p2, &n2, 0), kErrInvalidArg);
    EXPECT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, 0), kErrInvalidArg);
    EXPECT_EQ(b->Lock(900, 200, &p1, &n1, nullptr, nullptr, 0), kErrInvalidArg);
}

TEST_F(AudioBufferTest, CreationRefusesFormatsItCannotPlay)
{
    struct Case { uint16_t tag; uint16_t channels; uint16_t bits; uint16_t align; uint32_t rate; uint32_t flags; Result r; };
    // The block alignment must be channels x bits / 8: stereo 16-bit needs 4, so the row giving 2
    // is refused. The last row has a good format but combines 3D with pan, which gives a different
    // error.
    const Case cases[] = {
        {kFormatPcm, 1, 16, 2, 22050, 0, kOk},
        {kFormatPcm, 2, 8, 2, 11025, 0, kOk},
        {3, 1, 32, 4, 44100, 0, kErrBadFormat},
        {kFormatPcm, 3, 16, 6, 44100, 0, kErrBadFormat},
        {kFormatPcm, 1, 12, 2, 44100, 0, kErrBadFormat},
        {kFormatPcm, 2, 16, 2, 44100, 0, kErrBadFormat},
        {kFormatPcm, 1, 16, 2, 50, 0, kErrBadFormat},
        {kFormatPcm, 1, 16, 2, 44100, kCapsCtrl3D | kCapsCtrlPan, kErrInvalidArg},
    };
    for (const Case& c : cases) {
        BufferDesc d;
        d.flags = c.flags;
        d.bytes = 1024;
        d.format.formatTag = c.tag;
        d.format.channels = c.channels;
        d.format.bitsPerSample = c.bits;
        d.format.blockAlign = c.align;
        d.format.samplesPerSec = c.rate;
        std::unique_ptr<Buffer> b;
        EXPECT_EQ(m_device->CreateBuffer(d, b), c.r) << c.tag << " " << c.channels << " " << c.bits;
        EXPECT_EQ(b != nullptr, c.r == kOk);
    }
    BufferDesc d;
    d.flags = kCapsCtrl3D;
    d.bytes = 1024;
    d.format.channels = 1;
    d.format.bitsPerSample = 16;
    d.format.blockAlign = 2;
    d.format.samplesPerSec = 22050;
    d.algorithm = Algorithm3D::HrtfFull;
    std::unique_ptr<Buffer> b;
    // A result other than kOk that still delivers a working buffer, unlike the refusals above, so
    // callers must not treat everything but kOk as failure.
    EXPECT_EQ(m_device->CreateBuffer(d, b), kNoVirtualization);
    EXPECT_NE(b->Query3D(), nullptr);
}

TEST_F(AudioBufferTest, DuplicatesShareMemoryAndPlayApart)
{
    auto b = Make(Tone16(kRate, 1, 441.0, kRate), 1, kCapsCtrlVolume);
    ASSERT_EQ(b->SetVolume(-2000), kOk);
    std::unique_ptr<Buffer> dup;
    ASSERT_EQ(m_device->DuplicateBuffer(*b, dup), kOk);
    int32_t v = 0;
    ASSERT_EQ(dup->GetVolume(v), kOk);
    // The copy takes over the volume set at the time of duplication; from then on each buffer has
    // its own, as the change to 0 shows.
    EXPECT_EQ(v, -2000);
    ASSERT_EQ(dup->SetVolume(0), kOk);
    ASSERT_EQ(b->Play(0, 0), kOk);
    ASSERT_EQ(dup->Play(0, 0), kOk);
    EXPECT_EQ(m_device->PlayingVoices(), 2);
    // In phase, the original at gain 0.1 and the copy at 1.0 add up to 1.1.
    EXPECT_NEAR(Render(4410).Rms(0), kToneRms * 1.1, 0.003);

    Fill(*b, std::vector<uint8_t>(kRate * 2, 0));  // the duplicate hears the new memory too
    ASSERT_EQ(b->Stop(), kOk);
    ASSERT_EQ(dup->Stop(), kOk);
    // Rewound because Stop keeps the cursor, and this replay should start from the first frame of
    // the shared memory.
    ASSERT_EQ(dup->SetCurrentPosition(0), kOk);
    ASSERT_EQ(dup->Play(0, 0), kOk);
    EXPECT_EQ(Render(4410).Rms(0), 0.0);
}

TEST_F(AudioBufferTest, SimulatedLossNeedsRestoreBeforePlayOrLock)
{
    auto b = Make(Tone16(kRate, 1, 441.0, kRate), 1, 0);
    ASSERT_EQ(b->Play(0, kPlayLooping), kOk);
    // The argument is how many Restore calls fail before one succeeds. Loss also ends playback, so
    // the status holds the lost flag alone, without the playing or looping bits.
    b->SimulateLoss(2);
    uint32_t status = 0;
    ASSERT_EQ(b->GetStatus(status), kOk);
    EXPECT_EQ(status, kStatusBufferLost);
    EXPECT_EQ(b->Play(0, 0), kErrBufferLost);
    void*    p1 = nullptr;
    uint32_t n1 = 0;
    EXPECT_EQ(b->Lock(0, 10, &p1, &n1, nullptr, nullptr, 0), kErrBufferLost);
    EXPECT_EQ(b->Restore(), kErrBufferLost);
    EXPECT_EQ(b->Restore(), kErrBufferLost);
    EXPECT_EQ(b->Restore(), kOk);
    ASSERT_EQ(b->GetStatus(status), kOk);
    // Restoring does not resume the loop; it has to be played again.
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(b->Play(0, 0), kOk);
    EXPECT_EQ(Render(1000).Rms(0), 0.0);  // restored memory holds nothing until refilled
}

TEST_F(AudioBufferTest, ATwoBlockRingPlaysEachRefillInTurn)
{
    // Each block holds one constant; the block just played is refilled with the next one.
    constexpr uint32_t kFrames = 2205;
    auto b = Make(std::vector<uint8_t>(kFrames * 2 * 2, 0), 1, kCapsCtrlPositionNotify);
    sys::Event done[2];
    ASSERT_EQ(b->SetNotificationPositions({{kFrames * 2 - 1, &done[0]}, {kFrames * 4 - 1, &done[1]}}), kOk);
    // The offset is a whole number of blocks, so the lock never wraps and one pointer is enough.
    auto fill = [&](uint32_t block, int16_t value) {
        void*    p = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(b->Lock(block * kFrames * 2, kFrames * 2, &p, &n, nullptr, nullptr, 0), kOk);
        for (uint32_t i = 0; i < n / 2; ++i)
            std::memcpy(static_cast<uint8_t*>(p) + 2 * i, &value, 2);
        ASSERT_EQ(b->Unlock(p, n, nullptr, 0), kOk);
    };
    fill(0, 1000);
    fill(1, 2000);
    ASSERT_EQ(b->Play(0, kPlayLooping), kOk);
    int16_t next = 3000;
    std::vector<float> out;
    while (out.size() < kFrames * 8) {
        // Steps much shorter than a block keep the refill in time: block 0 ends at frame 2205, is
        // noticed at 2240 (35 x 64), and is not played again until 4410. A step also cannot cross
        // two block ends, so refills keep their order.
        Rendered r = Render(64);
        for (size_t i = 0; i < r.Frames(); ++i)
            out.push_back(r.At(i, 0));
        for (uint32_t k = 0; k < 2; ++k) {
            if (done[k].Wait(0)) {
                fill(k, next);
                next = static_cast<int16_t>(next + 1000);
            }
        }
    }
    // Block 0 must hold 1000, block 1 2000 and so on up to 8000. A stale or late refill shows as a
    // wrong constant; nine samples are checked in each block.
    for (uint32_t block = 0; block < 8; ++block)
        for (uint32_t i = 0; i < kFrames; i += 245)
            ASSERT_FLOAT_EQ(out[block * kFrames + i], (block + 1) * 1000 / 32768.0f) << block << " " << i;
}

}  // namespace
