// Texture costs the loading screens and the frame pay: decoding files of the sizes the content
// uses, a 512 x 512 upload through Lock, and a render-target switch with a clear.

#include "platform/gfx/Device.h"
#include "platform/gfx/Image.h"
#include "platform/gfx/Texture.h"
#include "tests/support/HeadlessDevice.h"

#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace gfx;
using Bytes = std::vector<uint8_t>;

// Appends v with its lowest byte first, the order DDS fields use, whatever the host's own order.
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A DDS with a full chain, uncompressed 32-bit or DXT1.
Bytes MakeDds(uint32_t size, bool dxt1)
{
    // Counts the halvings down to 1 x 1: a size of 256 gives 9 levels and 1024 gives 11.
    uint32_t levels = 1;
    for (uint32_t s = size; s > 1; s >>= 1)
        ++levels;
    Bytes b;
    // The header goes out as 32 values, 128 bytes, strictly in file order. Nothing is patched
    // afterwards, so adding or dropping one Put32 shifts every field behind it and the pixel data
    // too.
    Put32(b, 0x20534444);
    Put32(b, 124);
    Put32(b, 0x21007);
    Put32(b, size);
    Put32(b, size);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, levels);
    for (int i = 0; i < 11; ++i)
        Put32(b, 0);
    Put32(b, 32);
    // The pixel format is described in one of two ways: a four-character code with the bit count
    // and masks left at zero, or no code with 32 bits and four channel masks.
    Put32(b, dxt1 ? 0x4 : 0x41);
    Put32(b, dxt1 ? MakeFourCC('D', 'X', 'T', '1') : 0);
    Put32(b, dxt1 ? 0 : 32);
    Put32(b, dxt1 ? 0 : 0x00FF0000);
    Put32(b, dxt1 ? 0 : 0x0000FF00);
    Put32(b, dxt1 ? 0 : 0x000000FF);
    Put32(b, dxt1 ? 0 : 0xFF000000);
    Put32(b, 0x401008);
    for (int i = 0; i < 4; ++i)
        Put32(b, 0);
    // The side halves but stays at 1. DXT1 stores 8 bytes per 4 x 4 block and rounds up to whole
    // blocks, so the 2 x 2 level still takes 8 bytes, where the 32-bit form takes 16.
    for (uint32_t level = 0, s = size; level < levels; ++level, s = s > 1 ? s / 2 : 1) {
        const size_t bytes = dxt1 ? static_cast<size_t>((s + 3) / 4) * ((s + 3) / 4) * 8 : static_cast<size_t>(s) * s * 4;
        for (size_t i = 0; i < bytes; ++i)
            b.push_back(static_cast<uint8_t>(i * 131 + level));
    }
    return b;
}

// Write callback for stb: context is the Bytes to fill, and each call adds to its end, so the data
// may come in several pieces.
void Append(void* context, void* data, int size)
{
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Encodes a patterned RGBA image in memory, so the decoding benchmark needs no file on disk.
Bytes MakePng(int size)
{
    std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<uint8_t>((i / 4) % 251 + (i % 4) * 40);
    Bytes out;
    stbi_write_png_to_func(&Append, &out, size, size, 4, rgba.data(), size * 4);
    return out;
}

// The file is built once, outside the timing, while Image is constructed and destroyed in each
// pass so that no pass reuses the last one's result. Throughput counts file bytes, which here
// nearly equal the decoded pixels.
void BM_DecodeDds32(benchmark::State& state)
{
    const Bytes file = MakeDds(static_cast<uint32_t>(state.range(0)), false);
    for (auto _ : state) {
        Image image;
        benchmark::DoNotOptimize(DecodeImage(file.data(), file.size(), image));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_DecodeDds32)->Arg(256)->Arg(1024);

// Bytes are again those of the file. DXT1 uses half a byte per pixel against four, so at an equal
// byte rate it yields eight times the pixels of the 32-bit case.
void BM_DecodeDdsDxt1(benchmark::State& state)
{
    const Bytes file = MakeDds(static_cast<uint32_t>(state.range(0)), true);
    for (auto _ : state) {
        Image image;
        benchmark::DoNotOptimize(DecodeImage(file.data(), file.size(), image));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_DecodeDdsDxt1)->Arg(1024);

void BM_DecodePng(benchmark::State& state)
{
    const Bytes file = MakePng(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Image image;
        benchmark::DoNotOptimize(DecodeImage(file.data(), file.size(), image));
    }
    // Counts images, not bytes, as the size of a PNG depends on how well it compresses.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodePng)->Arg(256)->Arg(512);

// A dynamic texture rewritten whole each frame, as the video texture is.
void BM_LockUpload512(benchmark::State& state)
{
    testsupport::CHeadlessDevice ctx("texture bench", 64, 64);
    Texture* texture = nullptr;
    if (!ctx.Device() ||
        Failed(ctx.Device()->CreateTexture(512, 512, 1, kUsageDynamic, Format::X8R8G8B8, Pool::Default, &texture))) {
        state.SkipWithError("no device");
        return;
    }
    uint8_t value = 0;
    for (auto _ : state) {
        LockedRect locked;
        // Discard gives up the old contents, so every row must be written again before the unlock.
        texture->LockRect(0, locked, nullptr, kLockDiscard);
        // The pitch may be wider than 512 * 4, so the fill is sized by the pitch. The value
        // changes each pass and wraps after 255.
        std::memset(locked.bits, value++, static_cast<size_t>(locked.pitch) * 512);
        texture->UnlockRect(0);
    }
    // Reading back comes after the timed loop, so the wait is left out of the figure.
    std::vector<uint8_t> bgra;
    Surface* surface = nullptr;
    texture->GetSurfaceLevel(0, &surface);
    surface->ReadBgra(bgra);  // waits for the queued uploads
    surface->Release();
    texture->Release();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512 * 512 * 4);
}
BENCHMARK(BM_LockUpload512);

// Into a target and back, as every post pass does.
void BM_TargetSwitchAndClear(benchmark::State& state)
{
    testsupport::CHeadlessDevice ctx("texture bench", 64, 64);
    Texture* texture = nullptr;
    if (!ctx.Device() ||
        Failed(ctx.Device()->CreateTexture(256, 256, 1, kUsageRenderTarget, Format::A8R8G8B8, Pool::Default, &texture))) {
        state.SkipWithError("no device");
        return;
    }
    Device* d = ctx.Device();
    Surface* target = nullptr;
    Surface* back = nullptr;
    texture->GetSurfaceLevel(0, &target);
    d->GetBackBuffer(0, 0, &back);
    // Unbinds depth so that a surface made for the 64 x 64 window is not paired with the 256 x 256
    // target.
    d->SetDepthStencilSurface(nullptr);
    for (auto _ : state) {
        d->SetRenderTarget(0, target);
        d->Clear(kClearTarget, 0xFF102030, 1.0f, 0);
        // One iteration thus holds two switches, and the loop ends with the texture no longer
        // bound when it is read and released.
        d->SetRenderTarget(0, back);
    }
    std::vector<uint8_t> bgra;
    target->ReadBgra(bgra);
    back->Release();
    target->Release();
    texture->Release();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TargetSwitchAndClear);

}  // namespace
