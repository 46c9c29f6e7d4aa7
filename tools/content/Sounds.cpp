// The interface sounds, synthesized: data/ui/sounds/<name>.wav.enc, each a mono 16-bit WAV
// whole-file scrambled as the sound system reads its samples.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tools/content/AudioEncode.h"
#include "tools/content/AudioSynth.h"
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

// ---------------------------------------------------------------------------------------------
// The car's surface, contact and tyre sounds: data/sounds/. Loops are one period of an endless
// signal (AudioSynth.h), so they repeat without a seam; one-shots start and end in silence.
namespace {

constexpr int kCarRate = 22050;

float Seconds(size_t frames) { return static_cast<float>(frames) / kCarRate; }

// Kerb ridges struck at a steady rate: each a thump of the tyre and suspension with a slap of
// rubber on paint, over road roar. Recorded at 50 km/h over ridges 0.5 m apart; the sample set
// bends the pitch with the speed.
Signal RumbleLoop()
{
    constexpr size_t kPeriod = 794;  // frames between ridges: 13.9 m/s over 0.5 m
    constexpr int    kRidges = 28;
    const size_t     frames  = kPeriod * kRidges;
    CNoise           noise(7);
    Signal           hits(frames, 0.0f);
    Signal           slap(frames, 0.0f);
    for (int r = 0; r < kRidges; ++r) {
        const double at = static_cast<double>(r) * kPeriod + static_cast<double>(noise.Gauss()) * 6.0;
        Signal       thump(kPeriod);
        for (size_t i = 0; i < thump.size(); ++i) {
            const float t = Seconds(i);
            thump[i]      = std::exp(-t / 0.012f) * (std::sin(2.0f * std::numbers::pi_v<float> * 72.0f * t) +
                                                0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 151.0f * t));
        }
        const float gain = 1.0f + 0.15f * noise.Gauss();
        for (float& v : thump)
            v *= gain;
        AddWrapped(hits, at, thump);
        Signal burst(120);
        for (size_t i = 0; i < burst.size(); ++i)
            burst[i] = noise.White() * std::exp(-Seconds(i) / 0.0015f);
        AddWrapped(slap, at, burst);
    }
    Signal out = FilterLoop(hits, Biquad::LowPass(400.0f, 0.7f, kCarRate));
    Accumulate(out, FilterLoop(slap, Biquad::BandPass(1100.0f, 0.8f, kCarRate)), 0.35f);
    Signal roar = FilterLoop(NoiseLoop(frames, 8), Biquad::LowPass(500.0f, 0.7f, kCarRate));
    Accumulate(out, roar, 0.3f * Rms(out) / std::max(Rms(roar), 1e-6f));
    out = FilterLoop(out, Biquad::HighPass(30.0f, 0.7f, kCarRate));
    RemoveMean(out);
    NormaliseRms(out, 0.2f);
    return out;
}

// Grass and verge: blades swishing against the tyres and under the floor, with soft bumps.
Signal GrassLoop()
{
    const size_t frames = kCarRate * 3 / 2;
    Signal       out    = FilterLoop(FilterLoop(NoiseLoop(frames, 21), Biquad::BandPass(900.0f, 0.5f, kCarRate)),
                                     Biquad::LowPass(2600.0f, 0.7f, kCarRate));
    // Slow swells in the swish: a sum of a few whole-loop waves, so the loop closes.
    CNoise noise(22);
    Signal swell(frames, 1.0f);
    for (int w = 3; w <= 11; w += 2) {
        const float phase = noise.Uniform() * 2.0f * std::numbers::pi_v<float>;
        const float depth = 0.18f * noise.Uniform();
        for (size_t i = 0; i < frames; ++i)
            swell[i] += depth * std::sin(2.0f * std::numbers::pi_v<float> * static_cast<float>(w) *
                                             static_cast<float>(i) / static_cast<float>(frames) + phase);
    }
    for (size_t i = 0; i < frames; ++i)
        out[i] *= swell[i];
    Signal bumps(frames, 0.0f);
    for (int b = 0; b < 9; ++b) {
        Signal thud(1200);
        for (size_t i = 0; i < thud.size(); ++i)
            thud[i] = std::exp(-Seconds(i) / 0.02f) * std::sin(2.0f * std::numbers::pi_v<float> * 55.0f * Seconds(i));
        AddWrapped(bumps, noise.Uniform() * static_cast<float>(frames), thud);
    }
    Accumulate(out, bumps, 0.8f * Peak(out));
    out = FilterLoop(out, Biquad::HighPass(35.0f, 0.7f, kCarRate));
    RemoveMean(out);
    NormaliseRms(out, 0.16f);
    return out;
}

// Gravel: stones crunched and flicked into the arches, a dense rain of short grains over rumble.
Signal GravelLoop()
{
    const size_t frames = kCarRate * 3 / 2;
    CNoise       noise(31);
    Signal       grains(frames, 0.0f);
    const int    count = 900;  // grains a second at the recorded speed, times 1.5 s
    for (int g = 0; g < count; ++g) {
        const float  tau  = 0.0004f + 0.0025f * noise.Uniform();
        const float  size = 0.2f + noise.Uniform() * noise.Uniform() * 0.8f;
        Signal       grain(static_cast<size_t>(tau * 5.0f * kCarRate) + 1);
        for (size_t i = 0; i < grain.size(); ++i)
            grain[i] = size * noise.White() * std::exp(-Seconds(i) / tau);
        AddWrapped(grains, noise.Uniform() * static_cast<float>(frames), grain);
    }
    Signal out = FilterLoop(FilterLoop(grains, Biquad::BandPass(2400.0f, 0.6f, kCarRate)),
                            Biquad::HighPass(500.0f, 0.7f, kCarRate));
    Signal low = FilterLoop(NoiseLoop(frames, 32), Biquad::LowPass(260.0f, 0.8f, kCarRate));
    Accumulate(out, low, 0.7f * Rms(out) / std::max(Rms(low), 1e-6f));
    RemoveMean(out);
    NormaliseRms(out, 0.14f);
    return out;
}

// Metal on concrete: the panel's modes rung by grinding, which sticks and slips.
Signal ScrapeLoop()
{
    const size_t frames = kCarRate * 6 / 5;
    Signal       grind  = NoiseLoop(frames, 41);
    CNoise       noise(42);
    // Stick-slip: the contact's roughness in whole-loop waves between 20 and 60 a second.
    Signal rough(frames, 0.6f);
    for (int w = 0; w < 6; ++w) {
        const float cycles = std::round(24.0f + 48.0f * noise.Uniform());
        const float phase  = noise.Uniform() * 6.2831853f;
        for (size_t i = 0; i < frames; ++i)
            rough[i] += 0.12f * std::sin(6.2831853f * cycles * static_cast<float>(i) / static_cast<float>(frames) + phase);
    }
    for (size_t i = 0; i < frames; ++i)
        grind[i] *= std::max(0.0f, rough[i]);
    Signal       out(frames, 0.0f);
    const float  modes[][2] = {{820.0f, 25.0f}, {1460.0f, 30.0f}, {2330.0f, 35.0f}, {3710.0f, 30.0f}, {5200.0f, 25.0f}};
    for (const auto& m : modes)
        Accumulate(out, FilterLoop(grind, Biquad::BandPass(m[0], m[1], kCarRate)), 1.0f);
    Signal hiss = FilterLoop(grind, Biquad::HighPass(2500.0f, 0.7f, kCarRate));
    Accumulate(out, hiss, 0.4f * Rms(out) / std::max(Rms(hiss), 1e-6f));
    RemoveMean(out);
    NormaliseRms(out, 0.15f);
    return out;
}

// Tyres rolling on asphalt: the tread's roar, the carcass's thrum, and the road's grain.
Signal RollLoop()
{
    const size_t frames = kCarRate * 3 / 2;
    Signal       white  = NoiseLoop(frames, 51);
    Signal       out    = FilterLoop(FilterLoop(white, Biquad::LowPass(700.0f, 0.7f, kCarRate)),
                                     Biquad::HighPass(60.0f, 0.7f, kCarRate));
    Accumulate(out, FilterLoop(white, Biquad::BandPass(210.0f, 4.0f, kCarRate)), 1.6f);  // cavity resonance
    Accumulate(out, FilterLoop(white, Biquad::BandPass(1000.0f, 1.5f, kCarRate)), 0.25f);
    RemoveMean(out);
    NormaliseRms(out, 0.18f);
    return out;
}

// A tyre squeal: a wandering tone, its overtones and the rubber's hiss. The tone's frequency
// wanders in whole-loop waves and its phase is brought round to a whole number of cycles, so the
// loop closes on itself.
Signal SquealLoop(float baseHz, float wander, float tone, float chop, uint32_t seed)
{
    const size_t frames = kCarRate * 2;
    CNoise       noise(seed);
    Signal       hz(frames, baseHz);
    Signal       amp(frames, 1.0f);
    for (int w = 0; w < 5; ++w) {
        const float cycles = std::round(1.0f + 6.0f * noise.Uniform());
        const float phase  = noise.Uniform() * 6.2831853f;
        const float depth  = wander * baseHz * (0.4f + 0.6f * noise.Uniform());
        for (size_t i = 0; i < frames; ++i)
            hz[i] += depth * std::sin(6.2831853f * cycles * static_cast<float>(i) / static_cast<float>(frames) + phase);
    }
    for (int w = 0; w < 4; ++w) {
        const float cycles = std::round(8.0f + 40.0f * noise.Uniform());
        const float phase  = noise.Uniform() * 6.2831853f;
        for (size_t i = 0; i < frames; ++i)
            amp[i] += chop * std::sin(6.2831853f * cycles * static_cast<float>(i) / static_cast<float>(frames) + phase);
    }
    double total = 0.0;
    for (float f : hz)
        total += static_cast<double>(f) / kCarRate;
    const double correction = (std::round(total) - total) / static_cast<double>(frames);
    Signal out(frames);
    double phase = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double p = 2.0 * M_PI * phase;
        const float  a = std::max(0.0f, amp[i]);
        out[i]         = a * static_cast<float>(std::sin(p) + 0.45 * std::sin(2.0 * p) + 0.2 * std::sin(3.0 * p));
        phase += static_cast<double>(hz[i]) / kCarRate + correction;
        phase -= std::floor(phase);
    }
    Signal hiss = FilterLoop(FilterLoop(NoiseLoop(frames, seed + 1), Biquad::BandPass(baseHz * 2.5f, 0.7f, kCarRate)),
                             Biquad::HighPass(300.0f, 0.7f, kCarRate));
    for (size_t i = 0; i < frames; ++i)
        hiss[i] *= std::max(0.0f, amp[i]);
    const float toneRms = Rms(out);
    for (float& v : out)
        v *= tone;
    Accumulate(out, hiss, (1.0f - tone) * toneRms / std::max(Rms(hiss), 1e-6f));
    RemoveMean(out);
    NormaliseRms(out, 0.17f);
    return out;
}

// One-shot: a hit on the body: a thud falling in pitch, crumpling panel, ringing metal, debris.
Signal ImpactShot()
{
    const size_t frames = kCarRate * 9 / 10;
    CNoise       noise(61);
    Signal       out(frames, 0.0f);
    double       phase = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const float t = Seconds(i);
        phase += (45.0 + 70.0 * std::exp(-static_cast<double>(t) / 0.04)) / kCarRate;
        out[i] = 1.2f * std::exp(-t / 0.09f) * static_cast<float>(std::sin(2.0 * M_PI * phase));
    }
    Signal crunch(frames, 0.0f);
    for (size_t i = 0; i < frames; ++i)
        crunch[i] = noise.White() * std::exp(-Seconds(i) / 0.05f) * (1.0f + 0.6f * noise.White());
    Accumulate(out, FilterOnce(crunch, Biquad::BandPass(1300.0f, 0.7f, kCarRate)), 1.3f);
    Signal ring(frames, 0.0f);
    const float modes[][3] = {{640.0f, 0.25f, 0.5f}, {1170.0f, 0.18f, 0.35f}, {1990.0f, 0.12f, 0.25f}, {3150.0f, 0.08f, 0.15f}};
    for (const auto& m : modes)
        for (size_t i = 0; i < frames; ++i)
            ring[i] += m[2] * std::exp(-Seconds(i) / m[1]) * std::sin(6.2831853f * m[0] * Seconds(i));
    Accumulate(out, ring, 0.5f);
    for (int d = 0; d < 14; ++d) {
        Signal tink(400);
        const float hz = 2500.0f + 3000.0f * noise.Uniform();
        for (size_t i = 0; i < tink.size(); ++i)
            tink[i] = 0.15f * std::exp(-Seconds(i) / 0.004f) * std::sin(6.2831853f * hz * Seconds(i));
        const size_t at = static_cast<size_t>((0.05f + 0.5f * noise.Uniform()) * kCarRate);
        for (size_t i = 0; i < tink.size() && at + i < frames; ++i)
            out[at + i] += tink[i];
    }
    out = FilterOnce(out, Biquad::HighPass(30.0f, 0.7f, kCarRate));
    const float peak = Peak(out);
    for (float& v : out)
        v *= 0.85f / std::max(peak, 1e-6f);
    return out;
}

// One-shot: a backfire: a sharp crack, the pipe's boom, a short crackle after.
Signal BackfireShot()
{
    const size_t frames = kCarRate * 7 / 20;
    CNoise       noise(71);
    Signal       out(frames, 0.0f);
    for (size_t i = 0; i < frames; ++i) {
        const float t = Seconds(i);
        const float crack = (t < 0.0006f ? t / 0.0006f : std::exp(-(t - 0.0006f) / 0.0015f)) * (1.0f - 0.4f * noise.Uniform());
        const float boom  = std::exp(-t / 0.045f) *
                           (std::sin(6.2831853f * 95.0f * t) + 0.6f * std::sin(6.2831853f * 190.0f * t + 0.5f));
        out[i] = 0.9f * crack + 0.8f * boom;
    }
    Signal crackle(frames, 0.0f);
    for (int c = 0; c < 10; ++c) {
        const size_t at  = static_cast<size_t>((0.01f + 0.12f * noise.Uniform()) * kCarRate);
        const float  amp = 0.2f + 0.5f * noise.Uniform();
        for (size_t i = 0; i < 90 && at + i < frames; ++i)
            crackle[at + i] += amp * noise.White() * std::exp(-Seconds(i) / 0.0012f);
    }
    Accumulate(out, FilterOnce(crackle, Biquad::HighPass(1500.0f, 0.7f, kCarRate)), 1.0f);
    out = FilterOnce(FilterOnce(out, Biquad::LowPass(6000.0f, 0.7f, kCarRate)), Biquad::HighPass(40.0f, 0.7f, kCarRate));
    const float peak = Peak(out);
    for (float& v : out)
        v *= 0.9f / std::max(peak, 1e-6f);
    return out;
}

std::vector<uint8_t> LoopFile(const Signal& s) { return ScrambleFile(EncodeWav(ToPcm16(s, 0, 0), 1, kCarRate)); }

// A one-shot starts from silence within a few frames, keeping its attack, and ends in silence,
// never on a step.
std::vector<uint8_t> ShotFile(const Signal& s) { return ScrambleFile(EncodeWav(ToPcm16(s, 8, 256), 1, kCarRate)); }

// A set of one loop: its volume over the value the car sounds feed in, and its pitch either by
// that value (reference) or from the points.
std::vector<uint8_t> OneLoopSet(const char* name, std::vector<SampleSetPoint> points, int32_t reference, bool pitchByRpm)
{
    SampleSetEntry e;
    e.name         = name;
    e.points       = std::move(points);
    e.referenceRpm = reference;
    e.pitchByRpm   = pitchByRpm;
    return EncodeSampleSet({e}, true);
}

bool BuildCarSounds(const ContentContext& ctx)
{
    struct File
    {
        const char*          path;
        std::vector<uint8_t> bytes;
    };
    // The values fed in: rumble = km/h x 100, grass = km/h x 150 or the skid level, gravel =
    // km/h x 100 or the skid level, scrape = its level (km/h x 50 at a glancing hit); 10000 at most.
    const File files[] = {
        {"sounds/rumble.wav.enc", LoopFile(RumbleLoop())},
        {"sounds/rumble.snd", OneLoopSet("rumble.wav", {{0, 0, 1.0f}, {400, 35, 1.0f}, {2500, 80, 1.0f}, {6000, 100, 1.0f}, {10000, 100, 1.0f}}, 5000, true)},
        {"sounds/grass.wav.enc", LoopFile(GrassLoop())},
        {"sounds/grass.snd", OneLoopSet("grass.wav", {{0, 0, 0.8f}, {300, 40, 0.85f}, {3000, 85, 1.0f}, {10000, 100, 1.3f}}, 5000, false)},
        {"sounds/gravel.wav.enc", LoopFile(GravelLoop())},
        {"sounds/gravel.snd", OneLoopSet("gravel.wav", {{0, 0, 0.8f}, {300, 45, 0.85f}, {3000, 90, 1.0f}, {10000, 100, 1.25f}}, 5000, false)},
        {"sounds/scrape.wav.enc", LoopFile(ScrapeLoop())},
        {"sounds/scrape.snd", OneLoopSet("scrape.wav", {{0, 0, 0.8f}, {200, 30, 0.82f}, {2000, 80, 1.0f}, {10000, 100, 1.3f}}, 5000, false)},
        {"sounds/tire_asphalt_roll.wav.enc", LoopFile(RollLoop())},
        {"sounds/tire_asphalt_skid.wav.enc", LoopFile(SquealLoop(980.0f, 0.05f, 0.75f, 0.12f, 81))},
        {"sounds/tire_asphalt_scrub.wav.enc", LoopFile(SquealLoop(540.0f, 0.09f, 0.45f, 0.35f, 91))},
        {"sounds/Hit_Impact3.wav.enc", ShotFile(ImpactShot())},
        {"sounds/backfireshort.wav.enc", ShotFile(BackfireShot())},
    };
    bool ok = true;
    for (const File& f : files)
        ok = ctx.WriteData(f.path, f.bytes) && ok;
    return ok;
}

} // namespace

VELKARO_CONTENT_GENERATOR("car-sounds", BuildCarSounds);
