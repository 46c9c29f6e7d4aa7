// content/sounds/<folder>/<name>.engine (".kv" text, below) -> data/sounds/<folder>/onthrottle.snd
// and offthrottle.snd, each a cross-faded set of looped recordings of the engine at several
// speeds, synthesized from how the engine fires:
//
//   [Engine]
//   Cylinders      = 8
//   FiringAngles   = 0 90 180 ...   crank degrees of each firing in the 720 degree cycle
//   Banks          = 0 1 0 0 ...    exhaust bank (0 or 1) each firing blows into
//   BankPipes      = 105 128        Hz: each bank's pipe resonance
//   Silencer       = 340 900        Hz: the silencer's and the body's resonances
//   Spread         = 0.12           0..1: how unequal one cylinder's firing is to the next
//   Rasp           = 0.3            combustion noise level
//   Intake         = 0.25           intake roar level
//   Whine          = 14 0.05        supercharger: order of crank speed and level (0 = none)
//   TopRpm         = 7400           highest engine speed recorded (sound rpm reaches redline + 1000)
//   Seed           = 1
//
// Each recording holds a whole number of engine cycles and is built as one period of an endless
// signal, so it loops without a seam; its reference rpm is the speed it was recorded at, and the
// cross-fader bends its pitch with the engine speed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/content/AudioEncode.h"
#include "tools/content/AudioSynth.h"
#include "tools/content/Generators.h"
#include "tools/content/Writers.h"

namespace {

constexpr int    kRate           = 22050;  // Hz, mono: the 3D sounds want one channel
constexpr double kLoopSeconds    = 0.9;    // per recording; long enough that the loop is not heard
constexpr double kLowestRpm      = 1000.0; // the car sounds never go below it
constexpr double kRpmStep        = 1.25;   // ratio between neighbouring recordings
constexpr int    kCurveTopRpm    = 20000;  // the last recording keeps playing up to here
constexpr double kRecordedRpmMin = 500.0;
const char       kSuffix[]       = ".engine";

struct EngineVoice
{
    int                 cylinders = 4;
    std::vector<double> firingAngles;  // degrees, 0..720
    std::vector<int>    banks;
    double              bankPipes[2] = {110.0, 110.0};
    double              silencer[2]  = {350.0, 950.0};
    double              spread       = 0.1;
    double              rasp         = 0.3;
    double              intake       = 0.2;
    double              whineOrder   = 0.0;
    double              whineLevel   = 0.0;
    double              topRpm       = 7000.0;
    uint32_t            seed         = 1;
};

const std::string* FindValue(const DataFileModel& model, const char* key)
{
    for (const DataFileModel::Entry& e : model.entries)
        if (e.key == key)
            return &e.value;
    return nullptr;
}

bool ReadNumbers(const DataFileModel& model, const char* key, std::vector<double>& out, size_t minCount,
                 std::string& error)
{
    const std::string* text = FindValue(model, key);
    if (!text) {
        error = std::string("key ") + key + " is missing";
        return false;
    }
    out.clear();
    std::istringstream in(*text);
    in.imbue(std::locale::classic());
    double v = 0.0;
    while (in >> v) {
        if (!std::isfinite(v)) {
            error = std::string("key ") + key + " holds a number that is not finite";
            return false;
        }
        out.push_back(v);
    }
    if (!in.eof() || out.size() < minCount) {
        error = std::string("key ") + key + " needs " + std::to_string(minCount) + " numbers";
        return false;
    }
    return true;
}

bool ParseEngine(const std::string& text, EngineVoice& e, std::string& error)
{
    DataFileModel model;
    if (!ParseKeyValueSource(text, model, error))
        return false;
    std::vector<double> v;
    if (!ReadNumbers(model, "Cylinders", v, 1, error))
        return false;
    e.cylinders = static_cast<int>(v[0]);
    if (e.cylinders < 1 || e.cylinders > 16 || v[0] != e.cylinders) {
        error = "key Cylinders must be a whole number from 1 to 16";
        return false;
    }
    if (!ReadNumbers(model, "FiringAngles", e.firingAngles, static_cast<size_t>(e.cylinders), error))
        return false;
    if (e.firingAngles.size() != static_cast<size_t>(e.cylinders)) {
        error = "key FiringAngles needs one angle per cylinder";
        return false;
    }
    for (double a : e.firingAngles)
        if (a < 0.0 || a >= 720.0) {
            error = "key FiringAngles holds an angle outside 0..720";
            return false;
        }
    if (!ReadNumbers(model, "Banks", v, static_cast<size_t>(e.cylinders), error))
        return false;
    e.banks.clear();
    for (double b : v) {
        if (b != 0.0 && b != 1.0) {
            error = "key Banks holds a bank other than 0 or 1";
            return false;
        }
        e.banks.push_back(static_cast<int>(b));
    }
    e.banks.resize(static_cast<size_t>(e.cylinders), 0);
    struct Range
    {
        const char* key;
        double*     first;
        size_t      count;
        double      lo, hi;
    };
    double whine[2] = {0.0, 0.0};
    double top = 0.0, seed = 0.0;
    const Range ranges[] = {
        {"BankPipes", e.bankPipes, 2, 20.0, 2000.0}, {"Silencer", e.silencer, 2, 20.0, 8000.0},
        {"Spread", &e.spread, 1, 0.0, 1.0},          {"Rasp", &e.rasp, 1, 0.0, 2.0},
        {"Intake", &e.intake, 1, 0.0, 2.0},          {"Whine", whine, 2, 0.0, 64.0},
        {"TopRpm", &top, 1, 2000.0, 15000.0},        {"Seed", &seed, 1, 0.0, 1.0e9},
    };
    for (const Range& r : ranges) {
        if (!ReadNumbers(model, r.key, v, r.count, error))
            return false;
        for (size_t i = 0; i < r.count; ++i) {
            if (v[i] < r.lo || v[i] > r.hi) {
                error = std::string("key ") + r.key + " is outside its range";
                return false;
            }
            r.first[i] = v[i];
        }
    }
    e.whineOrder = whine[0];
    e.whineLevel = whine[1];
    e.topRpm     = top;
    e.seed       = static_cast<uint32_t>(seed);
    return true;
}

// The recorded speeds: from the lowest the cars use, a constant ratio apart, the last at TopRpm,
// so no recording is ever bent by more than the ratio.
std::vector<double> RecordingRpms(double topRpm)
{
    const int gaps = std::max(1, static_cast<int>(std::ceil(std::log(topRpm / kLowestRpm) / std::log(kRpmStep))));
    std::vector<double> rpms;
    for (int i = 0; i <= gaps; ++i)
        rpms.push_back(kLowestRpm * std::pow(topRpm / kLowestRpm, static_cast<double>(i) / gaps));
    return rpms;
}

// A pressure pulse of the exhaust: sharp opening of the valve, then the blow-down decaying.
Signal ExhaustPulse(double rise, float amplitude)
{
    const size_t n = static_cast<size_t>(std::ceil(rise * 6.0)) + 1;
    Signal       s(n);
    for (size_t i = 0; i < n; ++i) {
        const double u = static_cast<double>(i) / rise;
        s[i]           = amplitude * static_cast<float>(u * std::exp(1.0 - u));
    }
    return s;
}

Signal DecayEnvelope(double tau, float amplitude)
{
    const size_t n = static_cast<size_t>(std::ceil(tau * 5.0)) + 1;
    Signal       s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = amplitude * static_cast<float>(std::exp(-static_cast<double>(i) / tau));
    return s;
}

struct Recording
{
    Signal samples;
    int    referenceRpm = 0;
};

// One loop of the engine at rpm: on throttle it fires hard, with combustion rasp and intake roar;
// off throttle (overrun) the firings are weak and uneven, some missing, with pops in the pipe.
Recording RecordEngine(const EngineVoice& e, double rpm, bool onThrottle, uint32_t seed)
{
    const double cycleSeconds = 120.0 / rpm;  // four strokes: two turns of the crank
    const int    cycles       = std::max(1, static_cast<int>(std::lround(kLoopSeconds / cycleSeconds)));
    const size_t frames       = static_cast<size_t>(std::lround(cycles * cycleSeconds * kRate));
    const double cycleFrames  = static_cast<double>(frames) / cycles;
    const double interval     = cycleFrames / e.cylinders;  // mean frames between firings
    const double load         = std::clamp(rpm / e.topRpm, 0.0, 1.2);

    CNoise noise(seed);
    // Each cylinder breathes a little differently: the same every cycle, which is what gives an
    // engine its beat at half the crank speed.
    std::vector<float> cylinderGain(static_cast<size_t>(e.cylinders));
    for (float& g : cylinderGain)
        g = 1.0f + static_cast<float>(e.spread) * noise.White();

    Signal bank[2]   = {Signal(frames, 0.0f), Signal(frames, 0.0f)};
    Signal rasp(frames, 0.0f);
    Signal crackle(frames, 0.0f);
    const double rise    = std::clamp(interval * (onThrottle ? 0.16 : 0.22), 0.00025 * kRate, 0.0016 * kRate);
    const double raspTau = (onThrottle ? 0.0014 : 0.0008) * kRate;
    // Overrun pops: a set number per loop, so every recording of a set crackles alike, at firings
    // drawn from the seed.
    const int         firings = cycles * e.cylinders;
    std::vector<bool> pops(static_cast<size_t>(firings), false);
    if (!onThrottle) {
        const int count = std::min(firings, static_cast<int>(std::lround((0.8 + 3.0 * load) * kLoopSeconds)));
        for (int n = 0; n < count; ++n)
            pops[static_cast<size_t>(noise.Next() % static_cast<uint32_t>(firings))] = true;
    }
    for (int c = 0; c < cycles; ++c) {
        for (int k = 0; k < e.cylinders; ++k) {
            const size_t cyl   = static_cast<size_t>(k);
            double       start = (c + e.firingAngles[cyl] / 720.0) * cycleFrames +
                           static_cast<double>(noise.Gauss()) * interval * (onThrottle ? 0.004 : 0.012);
            float amplitude = cylinderGain[cyl] * (1.0f + (onThrottle ? 0.06f : 0.18f) * noise.Gauss());
            if (!onThrottle) {
                amplitude *= 0.35f;
                if (noise.Uniform() < 0.12f)
                    amplitude *= 0.2f;  // nothing burnt this time
            }
            AddWrapped(bank[e.banks[cyl]], start, ExhaustPulse(rise, amplitude));
            AddWrapped(rasp, start, DecayEnvelope(raspTau, amplitude));
            if (pops[static_cast<size_t>(c * e.cylinders + k)]) {
                // Unburnt mixture lit in the pipe, a little after the valve opened.
                AddWrapped(bank[e.banks[cyl]], start + interval * 0.4, ExhaustPulse(rise * 0.6, 0.9f));
                AddWrapped(crackle, start + interval * 0.4, DecayEnvelope(0.003 * kRate, 1.0f));
            }
        }
    }

    Signal out(frames, 0.0f);
    const float bodyCut = static_cast<float>((onThrottle ? 700.0 : 420.0) + 500.0 * load);
    for (int b = 0; b < 2; ++b) {
        const Signal& x = bank[b];
        Accumulate(out, FilterLoop(x, Biquad::LowPass(bodyCut, 0.8f, kRate)), 1.0f);
        Accumulate(out, FilterLoop(x, Biquad::BandPass(static_cast<float>(e.bankPipes[b]), 2.5f, kRate)), onThrottle ? 1.6f : 1.1f);
        Accumulate(out, FilterLoop(x, Biquad::BandPass(static_cast<float>(e.silencer[0]), 1.6f, kRate)), 0.8f);
        Accumulate(out, FilterLoop(x, Biquad::BandPass(static_cast<float>(e.silencer[1]), 3.0f, kRate)), 0.35f);
        Accumulate(out, x, onThrottle ? 0.25f : 0.1f);  // the valve's sharp edge
    }
    const float pulseRms = Rms(out);

    // Combustion rasp: noise gated by each firing.
    Signal white = NoiseLoop(frames, seed ^ 0xA5A5u);
    Signal gated(frames);
    for (size_t i = 0; i < frames; ++i)
        gated[i] = white[i] * rasp[i];
    gated = FilterLoop(FilterLoop(gated, Biquad::BandPass(1600.0f + 900.0f * static_cast<float>(load), 0.6f, kRate)),
                       Biquad::HighPass(300.0f, 0.7f, kRate));
    const float raspLevel = static_cast<float>(e.rasp * (onThrottle ? 1.0 : 0.35) * (0.5 + 0.8 * load));
    Accumulate(out, gated, raspLevel * pulseRms / std::max(Rms(gated), 1e-6f));

    if (onThrottle && e.intake > 0.0) {
        // Intake roar: a broad resonance of the air box, breathing with the firings.
        Signal roar(frames);
        const Signal smooth = FilterLoop(rasp, Biquad::LowPass(60.0f, 0.7f, kRate));
        const float  mean   = std::max(Rms(smooth), 1e-6f);
        Signal       air    = NoiseLoop(frames, seed ^ 0x5A5Au);
        for (size_t i = 0; i < frames; ++i)
            roar[i] = air[i] * (0.6f + 0.4f * smooth[i] / mean);
        roar = FilterLoop(roar, Biquad::BandPass(static_cast<float>(500.0 + 700.0 * load), 1.4f, kRate));
        Accumulate(out, roar, static_cast<float>(e.intake * load) * pulseRms / std::max(Rms(roar), 1e-6f));
    }

    if (!onThrottle) {
        Signal crack = NoiseLoop(frames, seed ^ 0x3C3Cu);
        for (size_t i = 0; i < frames; ++i)
            crack[i] *= crackle[i];
        crack = FilterLoop(crack, Biquad::HighPass(1200.0f, 0.7f, kRate));
        Accumulate(out, crack, 1.2f * Rms(out) / std::max(Peak(crack), 1e-6f));
    }

    if (e.whineLevel > 0.0) {
        // The blower turns a whole number of times with the crank over the loop: it loops too.
        const double turns = std::round(e.whineOrder * 2.0 * cycles);
        const float  level = static_cast<float>(e.whineLevel * (onThrottle ? 1.0 : 0.5) * (0.3 + 0.7 * load)) *
                            std::max(Peak(out), 1e-6f);
        for (size_t i = 0; i < frames; ++i) {
            const double p = 2.0 * M_PI * turns * static_cast<double>(i) / static_cast<double>(frames);
            out[i] += level * static_cast<float>(std::sin(p) + 0.3 * std::sin(2.0 * p));
        }
    }

    out = FilterLoop(out, Biquad::HighPass(28.0f, 0.7f, kRate));
    RemoveMean(out);
    NormaliseRms(out, static_cast<float>(onThrottle ? 0.13 + 0.07 * load : 0.08 + 0.04 * load));

    Recording r;
    r.samples      = std::move(out);
    r.referenceRpm = static_cast<int>(std::lround(120.0 * kRate * cycles / static_cast<double>(frames)));
    return r;
}

// Equal-power cross-fade between neighbouring recordings, as straight pieces the set can hold.
std::vector<SampleSetPoint> FadeCurve(const std::vector<double>& rpms, size_t i)
{
    constexpr int kPieces = 4;
    std::vector<SampleSetPoint> points;
    auto add = [&points](double rpm, double volume) {
        points.push_back({static_cast<int32_t>(std::lround(rpm)), static_cast<int32_t>(std::lround(volume)), 1.0f});
    };
    if (i == 0)
        add(0.0, 100.0);
    else
        for (int k = 0; k < kPieces; ++k) {
            const double u = static_cast<double>(k) / kPieces;
            add(rpms[i - 1] + u * (rpms[i] - rpms[i - 1]), 100.0 * std::sin(0.5 * M_PI * u));
        }
    if (i + 1 == rpms.size()) {
        add(rpms[i], 100.0);
        add(kCurveTopRpm, 100.0);
    } else
        for (int k = 0; k <= kPieces; ++k) {
            const double u = static_cast<double>(k) / kPieces;
            add(rpms[i] + u * (rpms[i + 1] - rpms[i]), 100.0 * std::cos(0.5 * M_PI * u));
        }
    return points;
}

struct EngineFolder
{
    std::string source;
    std::string folder;  // data/sounds/<folder>
    EngineVoice voice;
};

struct BuiltFile
{
    std::string          path;
    std::vector<uint8_t> bytes;
};

std::vector<BuiltFile> BuildFolder(const EngineFolder& f)
{
    std::vector<BuiltFile> files;
    const std::vector<double> rpms = RecordingRpms(f.voice.topRpm);
    for (int on = 1; on >= 0; --on) {
        const char*            setName = on ? "onthrottle" : "offthrottle";
        std::vector<SampleSetEntry> entries;
        for (size_t i = 0; i < rpms.size(); ++i) {
            const uint32_t seed = f.voice.seed * 7919u + static_cast<uint32_t>(i) * 104729u + (on ? 0u : 15485863u);
            Recording      r    = RecordEngine(f.voice, std::max(rpms[i], kRecordedRpmMin), on != 0, seed);
            char           name[64];
            std::snprintf(name, sizeof(name), "%s_%d.wav", on ? "on" : "off", static_cast<int>(std::lround(rpms[i])));
            files.push_back({"sounds/" + f.folder + "/" + name + ".enc",
                             ScrambleFile(EncodeWav(ToPcm16(r.samples, 0, 0), 1, kRate))});
            SampleSetEntry entry;
            entry.name         = name;
            entry.points       = FadeCurve(rpms, i);
            entry.referenceRpm = r.referenceRpm;
            entry.pitchByRpm   = true;
            entries.push_back(std::move(entry));
        }
        files.push_back({"sounds/" + f.folder + "/" + setName + ".snd", EncodeSampleSet(entries, true)});
    }
    return files;
}

bool BuildEngineSounds(const ContentContext& ctx)
{
    bool                      ok = true;
    std::vector<EngineFolder> folders;
    for (const std::string& source : ctx.FindSources(kSuffix)) {
        // sounds/<folder>/<name>.engine
        const size_t slash = source.find_last_of('/');
        EngineFolder f;
        f.source = source;
        const bool   inFolder = slash != std::string::npos && slash > 7 && source.rfind("sounds/", 0) == 0;
        f.folder              = inFolder ? source.substr(7, slash - 7) : std::string();
        std::string text;
        std::string error;
        if (f.folder.empty() || f.folder.find('/') != std::string::npos) {
            ctx.Error("content/%s: an engine lives in sounds/<folder>/", source.c_str());
            ok = false;
            continue;
        }
        if (!ctx.ReadSourceText(source, text) || !ParseEngine(text, f.voice, error)) {
            ctx.Error("content/%s: %s", source.c_str(), error.c_str());
            ok = false;
            continue;
        }
        folders.push_back(std::move(f));
    }
    // One thread per engine; each writes only its own slot, and the files are written in source
    // order afterwards, so the bytes and their order never depend on the threads.
    std::vector<std::vector<BuiltFile>> built(folders.size());
    std::vector<std::thread>            workers;
    for (size_t i = 0; i < folders.size(); ++i)
        workers.emplace_back([&built, &folders, i] { built[i] = BuildFolder(folders[i]); });
    for (std::thread& t : workers)
        t.join();
    for (const std::vector<BuiltFile>& files : built)
        for (const BuiltFile& file : files)
            ok = ctx.WriteData(file.path, file.bytes) && ok;
    return ok;
}

} // namespace

VELKARO_CONTENT_GENERATOR("engine-sounds", BuildEngineSounds);
