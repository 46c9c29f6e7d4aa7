// The sound layer's per-frame and per-race-step costs: mixing many looped positioned voices (the
// cars' engine sets), and moving every 3D buffer then committing, as each race step does.

#include "platform/audio/Buffer.h"
#include "platform/audio/Device.h"
#include "platform/audio/Listener.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Gives at most `count` playing voices: the first buffer that can't be created ends the loop, so
// the result may be shorter. All share one waveform and differ in place and pitch.
std::vector<std::unique_ptr<snd::Buffer>> MakeVoices(snd::Device& device, int count)
{
    // One second of mono 16-bit sound: 22050 samples of two bytes, 44100 bytes in all, which is
    // looped.
    std::vector<uint8_t> bytes(22050 * 2);
    for (size_t i = 0; i < bytes.size() / 2; ++i) {
        auto s = static_cast<int16_t>(8000.0 * std::sin(static_cast<double>(i) * 0.07));
        // PCM samples are stored low byte first, so they are split by hand and don't depend on the
        // host's byte order.
        bytes[2 * i]     = static_cast<uint8_t>(s & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
    }
    snd::BufferDesc d;
    d.flags                 = snd::kCapsCtrl3D | snd::kCapsCtrlVolume | snd::kCapsCtrlFrequency |
                              snd::kCapsMute3DAtMaxDistance;
    d.bytes                 = static_cast<uint32_t>(bytes.size());
    d.format                = snd::PcmFormat(1, 16, 22050);
    std::vector<std::unique_ptr<snd::Buffer>> voices;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<snd::Buffer> b;
        if (snd::Failed(device.CreateBuffer(d, b)))
            break;
        void*    p = nullptr;
        uint32_t n = 0;
        // With kLockEntireBuffer the size is passed as 0, and the length to copy is what comes
        // back in n.
        b->Lock(0, 0, &p, &n, nullptr, nullptr, snd::kLockEntireBuffer);
        std::memcpy(p, bytes.data(), n);
        b->Unlock(p, n, nullptr, 0);
        // Spreads the voices over seven columns, each one unit further off than the last: voice 9
        // sits at x = -1, z = 11.
        b->Query3D()->SetPosition({static_cast<float>(i % 7) - 3.0f, 0.0f, 2.0f + static_cast<float>(i)},
                                  snd::Apply::Immediate);
        // Every voice plays at its own rate, 22050 for voice 0 and 53550 for voice 63.
        b->SetFrequency(22050 + static_cast<uint32_t>(i) * 500);
        b->Play(0, snd::kPlayLooping);
        voices.push_back(std::move(b));
    }
    return voices;
}

// 10 ms of output per iteration.
void BM_MixLoopingVoices(benchmark::State& state)
{
    auto device = snd::Device::OpenLoopback(2, 44100);
    auto voices = MakeVoices(*device, static_cast<int>(state.range(0)));
    std::vector<float> out(441 * 2);
    for (auto _ : state) {
        device->Render(out.data(), 441);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are output frames, so the reported rate divided by 44100 tells how many times faster
    // than real time the mix runs.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 441);
    voices.clear();
}
BENCHMARK(BM_MixLoopingVoices)->Arg(1)->Arg(16)->Arg(64);

void BM_MoveAndCommit(benchmark::State& state)
{
    auto device = snd::Device::OpenLoopback(2, 44100);
    auto voices = MakeVoices(*device, static_cast<int>(state.range(0)));
    snd::Listener& listener = device->GetListener();
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.02f;
        // Deferred moves are only noted here. The single commit below applies them together, so an
        // iteration has one commit however many voices there are.
        for (auto& v : voices)
            v->Query3D()->SetPosition({std::sin(t) * 10.0f, 0.0f, std::cos(t) * 10.0f}, snd::Apply::Deferred);
        listener.CommitDeferredSettings();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    voices.clear();
}
BENCHMARK(BM_MoveAndCommit)->Arg(16)->Arg(64);

}  // namespace
