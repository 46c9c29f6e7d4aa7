// The front end's music: a short synthesized piece, encoded as Ogg Vorbis into data/music.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tools/content/AudioEncode.h"
#include "tools/content/Generators.h"

namespace {

constexpr int    kRate = 44100;

double NoteHz(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

// One note added into a stereo mix: a soft square-ish tone with attack and release, panned.
void AddNote(std::vector<double>& mix, double start, double length, double hz, double gain, double pan, double bright)
{
    const size_t first = static_cast<size_t>(start * kRate);
    const size_t count = static_cast<size_t>(length * kRate);
    const double left  = gain * std::sqrt(0.5 * (1.0 - pan));
    const double right = gain * std::sqrt(0.5 * (1.0 + pan));
    for (size_t i = 0; i < count && (first + i) * 2 + 1 < mix.size(); ++i) {
        double t   = static_cast<double>(i) / kRate;
        double env = std::min(1.0, t / 0.01) * std::min(1.0, (length - t) / 0.05) * std::exp(-1.5 * t);
        double p   = 2.0 * std::numbers::pi * hz * t;
        double v   = std::sin(p) + bright * std::sin(3.0 * p) / 3.0 + bright * std::sin(5.0 * p) / 5.0;
        mix[(first + i) * 2] += v * env * left;
        mix[(first + i) * 2 + 1] += v * env * right;
    }
}

std::vector<int16_t> Compose()
{
    const double beat    = 60.0 / 128.0;
    const int    bars    = 4;
    const double seconds = bars * 4 * beat + 0.5;
    std::vector<double> mix(static_cast<size_t>(seconds * kRate) * 2, 0.0);
    // Am - F - C - G, bass on every beat, an arpeggio in eighths above.
    const int roots[bars]      = {-12, -16, -21, -14};
    const int chords[bars][3]  = {{0, 3, 7}, {-4, 0, 3}, {-9, -5, -2}, {-2, 2, 5}};
    for (int bar = 0; bar < bars; ++bar) {
        for (int b = 0; b < 4; ++b) {
            double t = (bar * 4 + b) * beat;
            AddNote(mix, t, beat * 0.9, NoteHz(roots[bar] - 12), 0.30, 0.0, 0.6);
            for (int e = 0; e < 2; ++e) {
                int    step = (b * 2 + e) % 3;
                double pan  = e == 0 ? -0.4 : 0.4;
                AddNote(mix, t + e * beat / 2.0, beat * 0.45, NoteHz(chords[bar][step] + 12), 0.12, pan, 0.2);
            }
        }
    }
    std::vector<int16_t> out(mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(std::clamp(mix[i], -1.0, 1.0) * 0.8 * 32767.0));
    return out;
}

bool BuildMusic(const ContentContext& ctx)
{
    std::vector<uint8_t> ogg;
    if (!EncodeOggVorbis(Compose(), 2, kRate, 0.3f, ogg)) {
        ctx.Error("music: the Vorbis encoder refused the piece");
        return false;
    }
    return ctx.WriteData("music/velkaro_theme.ogg", ogg);
}

} // namespace

VELKARO_CONTENT_GENERATOR("music", BuildMusic);
