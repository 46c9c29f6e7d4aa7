/*
 * Checks the two ways a device can run: the default output, which mixes in real time by itself,
 * and the loopback, which advances only when rendered. Both tests get their sounds from MakeTone,
 * which fills a mono 16-bit buffer at 22050 Hz. The first test therefore waits on status and
 * events with generous time limits, while the second can check exact cursor positions.
 */
#include "platform/audio/Device.h"

#include "platform/audio/Buffer.h"
#include "platform/audio/Listener.h"
#include "platform/audio/SignalMeasure.h"
#include "platform/system/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace snd;

namespace {

std::unique_ptr<Buffer> MakeTone(Device& device, uint32_t frames, uint32_t flags)
{
    std::vector<uint8_t> bytes = sndtest::Tone16(frames, 1, 441.0, 22050);
    BufferDesc d;
    d.flags                 = flags;
    d.bytes                 = static_cast<uint32_t>(bytes.size());
    d.format                = PcmFormat(1, 16, 22050);
    std::unique_ptr<Buffer> b;
    EXPECT_EQ(device.CreateBuffer(d, b), kOk);
    void*    p = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(b->Lock(0, 0, &p, &n, nullptr, nullptr, kLockEntireBuffer), kOk);
    std::memcpy(p, bytes.data(), n);
    EXPECT_EQ(b->Unlock(p, n, nullptr, 0), kOk);
    return b;
}

// The machine's output, or the silent stand-in where there is none: either way it mixes in
// real time on its own thread, so sounds end and notifications fire without anyone rendering.
TEST(AudioDeviceTest, TheDefaultOutputMixesOnItsOwn)
{
    auto device = Device::Open();
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->IsLoopback());
    // The silent output is demanded only when the variable is set and not empty; otherwise either
    // kind of output passes.
    const char* testing = std::getenv("VELKARO_TEST");
    if (testing && *testing) {
        EXPECT_TRUE(device->IsSilent());
    }
    EXPECT_EQ(device->SetOutputFormat(2, 44100, 16), kOk);
    EXPECT_EQ(device->OutputRate(), 44100u);
    EXPECT_EQ(device->SetOutputFormat(3, 44100, 16), kErrInvalidArg);

    auto once = MakeTone(*device, 2205, 0);  // 0.1 s
    ASSERT_EQ(once->Play(0, 0), kOk);
    // Set to playing so that the loop is entered. It polls for up to 3 s (300 x 10 ms) but leaves
    // as soon as the 0.1 s sound has ended.
    uint32_t status = kStatusPlaying;
    for (int i = 0; i < 300 && (status & kStatusPlaying); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(once->GetStatus(status), kOk);
    }
    EXPECT_FALSE(status & kStatusPlaying);

    auto ring = MakeTone(*device, 4410, kCapsCtrlPositionNotify);
    sys::Event half;
    sys::Event end;
    // The last byte of each half of the 8820-byte buffer, so an event is due about every 0.1 s.
    ASSERT_EQ(ring->SetNotificationPositions({{4409, &half}, {8819, &end}}), kOk);
    ASSERT_EQ(ring->Play(0, kPlayLooping), kOk);
    EXPECT_TRUE(half.Wait(3000));
    EXPECT_TRUE(end.Wait(3000));
    EXPECT_TRUE(half.Wait(3000));  // and round again
    // Stopped while the events still exist: they are declared after the ring, so they are
    // destroyed before it, with the device still open.
    ASSERT_EQ(ring->Stop(), kOk);
    EXPECT_EQ(device->PlayingVoices(), 0);
}

TEST(AudioDeviceTest, LoopbackRendersOnlyWhenAskedAndCanChangeFormat)
{
    // An unsupported channel count or rate gives a null device rather than an error code.
    EXPECT_EQ(Device::OpenLoopback(3, 44100), nullptr);
    EXPECT_EQ(Device::OpenLoopback(2, 1000), nullptr);
    auto device = Device::OpenLoopback(2, 22050);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->IsLoopback());
    EXPECT_FALSE(device->IsSilent());
    auto b = MakeTone(*device, 22050, 0);
    ASSERT_EQ(b->Play(0, 0), kOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint32_t play = 1;
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
    EXPECT_EQ(play, 0u);  // nothing moves without a render

    // Mono output at another rate: the tone keeps its pitch.
    ASSERT_EQ(device->SetOutputFormat(1, 44100, 16), kOk);
    EXPECT_EQ(device->OutputChannels(), 1u);
    sndtest::Rendered r;
    r.channels = 1;
    // With one channel there is one sample a frame, so 22050 samples are half a second at 44100.
    r.samples.resize(22050);
    device->Render(r.samples.data(), 22050);
    EXPECT_NEAR(r.Pitch(0, 44100), 441.0, 4.0);
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), kOk);
    // Half a second uses 11025 source frames of two bytes each.
    EXPECT_EQ(play, 22050u);  // half a second of the 22050 Hz sample, as bytes
}

}  // namespace
