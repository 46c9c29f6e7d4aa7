// The big screen's video: reading and decoding one frame of the shipped Brackenfield loop
// (320 x 240 motion JPEG), which the race frame does once per video frame it passes, and the
// player's whole per-frame update at 60 frames a second on a hidden device.

#include "engine/render/Texture.h"
#include "engine/render/VideoPlayer.h"
#include "platform/video/AviFile.h"
#include "tests/support/HeadlessDevice.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A relative path: the benchmark has to be started from the directory that holds data.
constexpr const char* kSample = "data/tracks/Brackenfield/jumbo.avi";

void BM_VideoReadAndDecodeFrame(benchmark::State& state)
{
    vid::AviFile file;
    if (!file.Open(kSample)) {
        state.SkipWithError("build the data target first");
        return;
    }
    std::unique_ptr<vid::Decoder> decoder = vid::LocateDecoder(file.Info().handler, file.Format());
    std::vector<uint8_t> bytes;
    // The height can be negative, which in this kind of format marks the row order, so its
    // absolute value sizes the buffer: 320 x 240 needs 76800 pixels.
    std::vector<uint32_t> pixels(static_cast<size_t>(file.Format().width) * static_cast<size_t>(std::abs(file.Format().height)));
    int32_t frame = 0;
    for (auto _ : state) {
        if (!file.ReadFrame(frame, bytes) || !decoder->Decode(bytes.data(), bytes.size(), pixels.data())) {
            state.SkipWithError("frame did not decode");
            return;
        }
        benchmark::DoNotOptimize(pixels.data());
        // Wraps to frame 0 after the last one, so the run can be longer than the clip and its
        // average covers frames of differing cost.
        frame = (frame + 1) % file.Info().length;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VideoReadAndDecodeFrame)->Unit(benchmark::kMillisecond);

void BM_VideoPlayerUpdateAt60Hz(benchmark::State& state)
{
    gfx::Api* api = nullptr;
    sys::Window* window = nullptr;
    gfx::Device* device = nullptr;
    gfx::PresentParameters params{};
    if (!testsupport::CreateHeadlessDevice("video bench", api, window, device, params, 64, 48)) {
        state.SkipWithError("no device");
        // Release is called after a failed creation too, for whatever part of the set was made.
        testsupport::ReleaseHeadlessDevice(api, window, device);
        return;
    }
    // Set before the player exists and cleared after it is gone. The inner block ends the player's
    // life while the device is still there, so its destructor never runs after the release.
    CTexture::SetDevice(device);
    {
        CVideoPlayer player;
        if (!player.Open(kSample)) {
            state.SkipWithError("build the data target first");
        } else {
            player.Play();
            // Each call moves the clip on by a sixtieth of a second. The uploads counter tells how
            // many frames were uploaded over the run, which helps in reading the average.
            for (auto _ : state)
                benchmark::DoNotOptimize(player.Update(false, 1.0f / 60.0f));
            state.counters["uploads"] = static_cast<double>(player.FramesUploaded());
        }
    }
    CTexture::SetDevice(nullptr);
    testsupport::ReleaseHeadlessDevice(api, window, device);
}
BENCHMARK(BM_VideoPlayerUpdateAt60Hz)->Unit(benchmark::kMicrosecond);

}  // namespace
