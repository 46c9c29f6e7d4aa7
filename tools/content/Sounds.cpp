// The interface sounds, synthesized: data/ui/sounds/<name>.wav.enc, each a mono 16-bit WAV
// whole-file scrambled as the sound system reads its samples.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tools/content/AudioEncode.h"
#include "tools/content/Generators.h"
#include "tools/content/Writers.h"

namespace {

constexpr int    kRate = 22050;

struct Blip {
    double startHz;
    double endHz;
    double seconds;
    double decay;  // per second
};

// A tone gliding from start to end, with a 2 ms attack so it does not click.
std::vector<int16_t> Glide(const Blip& b, double amplitude)
{
    const int frames = static_cast<int>(b.seconds * kRate);
    std::vector<int16_t> out(static_cast<size_t>(frames));
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        double t   = static_cast<double>(i) / kRate;
        double hz  = b.startHz + (b.endHz - b.startHz) * t / b.seconds;
        phase     += 2.0 * std::numbers::pi * hz / kRate;
        double env = std::min(1.0, t / 0.002) * std::exp(-b.decay * t);
        double v   = std::sin(phase) + 0.25 * std::sin(2.0 * phase);  // a little brightness
        out[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(v / 1.25 * env * amplitude * 32767.0));
    }
    return out;
}

std::vector<int16_t> Concat(std::vector<int16_t> a, const std::vector<int16_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A short tick: a fast-decaying ping over a burst of low-passed noise from a fixed seed.
std::vector<int16_t> Click()
{
    const int frames = kRate * 40 / 1000;
    std::vector<int16_t> out(static_cast<size_t>(frames));
    uint32_t seed  = 0x2545F491u;
    double   noise = 0.0;
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / kRate;
        seed     = seed * 1664525u + 1013904223u;
        double white = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        noise += 0.35 * (white - noise);
        double ping = std::sin(2.0 * std::numbers::pi * 2200.0 * t) * std::exp(-180.0 * t);
        double v    = 0.6 * ping + 0.5 * noise * std::exp(-300.0 * t);
        out[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 0.7 * 32767.0));
    }
    return out;
}

bool BuildUiSounds(const ContentContext& ctx)
{
    struct Sound {
        const char*          name;
        std::vector<int16_t> samples;
    };
    const Sound sounds[] = {
        // accept: rising, two steps
        {"22nav_42", Concat(Glide({880.0, 990.0, 0.06, 20.0}, 0.6), Glide({1320.0, 1400.0, 0.11, 28.0}, 0.6))},
        // back: falling
        {"22nav_41", Concat(Glide({990.0, 900.0, 0.06, 20.0}, 0.6), Glide({660.0, 600.0, 0.11, 28.0}, 0.6))},
        {"22smooth_button_click01", Click()},
    };
    bool ok = true;
    for (const Sound& s : sounds) {
        std::vector<uint8_t> wav = EncodeWav(s.samples, 1, kRate);
        ok = ctx.WriteData(std::string("ui/sounds/") + s.name + ".wav.enc", ScrambleFile(std::move(wav))) && ok;
    }
    return ok;
}

} // namespace

VELKARO_CONTENT_GENERATOR("ui-sounds", BuildUiSounds);
