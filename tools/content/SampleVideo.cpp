// The trackside screen's video of Brackenfield: a short loop in the style of a circuit's big
// screen (the series caption sweeping in over moving stripes, a blinking "LIVE" tag and a lap
// board), written as a motion-JPEG AVI, the format the game's video reader takes.

#include "platform/video/AviFile.h"
#include "tools/content/ArtText.h"
#include "tools/content/Generators.h"
#include "tools/content/ImageWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace {

constexpr int      kWidth  = 320;
constexpr int      kHeight = 240;
constexpr uint32_t kFps    = 25;
constexpr int      kFrames = 100;  // 4 s, then it loops

float Smooth(float t)
{
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

CImage Frame(FT_Face face, int f)
{
    const float t = static_cast<float>(f) / static_cast<float>(kFrames);  // 0..1 over the loop
    CImage image(kWidth, kHeight, Rgba{10, 18, 40, 255});
    image.VerticalGradient(Rgba{16, 32, 78, 255}, Rgba{6, 10, 24, 255});
    // Diagonal stripes drifting left, one stripe width a loop so the seam does not show.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float band = std::fmod(static_cast<float>(x + y) + t * 64.0f, 64.0f);
            if (band < 18.0f)
                image.Blend(x, y, Rgba{60, 110, 220, 255}, 0.18f);
        }
    // The caption sweeps in from the right, holds, and leaves to the left.
    const float in = Smooth(t * 4.0f), out = Smooth((t - 0.75f) * 4.0f);
    const float cx = kWidth * (1.5f - in - out);
    image.FillRect(0, 84, kWidth, 150, Rgba{200, 24, 30, 255});
    image.FillRect(0, 150, kWidth, 154, Rgba{255, 210, 40, 255});
    DrawCentredText(image, face, "VELKARO", 46, cx, 116.0f, Rgba{255, 255, 255, 255});
    DrawCentredText(image, face, "BRACKENFIELD CIRCUIT", 16, kWidth * 0.5f, 176.0f, Rgba{230, 236, 255, 255});
    // LIVE tag, blinking twice a second.
    if ((f / (static_cast<int>(kFps) / 4)) % 2 == 0)
        image.FillCircle(22.0f, 24.0f, 6.0f, Rgba{255, 40, 40, 255});
    DrawCentredText(image, face, "LIVE", 16, 52.0f, 24.0f, Rgba{255, 255, 255, 255});
    // Lap board bottom right, the counter turning over once a loop.
    image.FillRect(220, 200, 308, 230, Rgba{0, 0, 0, 200});
    DrawCentredText(image, face, f < kFrames / 2 ? "LAP 2/3" : "LAP 3/3", 16, 264.0f, 215.0f, Rgba{255, 210, 40, 255});
    return image;
}

bool BuildSampleVideo(const ContentContext& ctx)
{
    // The video belongs to the track: without its source there is no folder to put it in.
    std::error_code ec;
    if (!std::filesystem::exists(ctx.ContentDir() / "tracks/Brackenfield", ec))
        return true;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        ctx.Error("sample video: FreeType did not start");
        return false;
    }
    if (FT_New_Face(library, kArtFace, 0, &face) != 0) {
        ctx.Error("sample video: cannot open %s", kArtFace);
        FT_Done_FreeType(library);
        return false;
    }
    std::vector<std::vector<uint32_t>> frames;
    frames.reserve(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        const CImage image = Frame(face, f);
        std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Rgba c = image.Get(x, y);
                pixels[static_cast<size_t>(y) * kWidth + x] = 0xFF000000u | static_cast<uint32_t>(c.r) << 16
                                                              | static_cast<uint32_t>(c.g) << 8 | c.b;
            }
        frames.push_back(std::move(pixels));
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    const std::vector<uint8_t> avi = vid::EncodeMjpegAvi(kWidth, kHeight, kFps, frames, 88);
    if (avi.empty()) {
        ctx.Error("sample video: the frames did not encode");
        return false;
    }
    return ctx.WriteData("tracks/Brackenfield/jumbo.avi", avi);
}

}  // namespace

VELKARO_CONTENT_GENERATOR("samplevideo", BuildSampleVideo);
