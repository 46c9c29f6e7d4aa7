// The front end's music: content/music/<name>.song (".kv" text, the sources say what each key
// means) -> data/music/<name>.ogg, Ogg Vorbis stereo. A song is written as its chord charts, the
// order of its sections and which parts play in each, a drum kit's patterns, a bass figure and
// the rhythm of a lead motif; the motif's notes are drawn from the seed and carried through the
// chords. A small synthesizer (pads, bass, arpeggio, lead, drums, a delay and a room) plays it.
// The songs are built on threads of their own; each owns its buffers, so the bytes never depend
// on the threads.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "tools/content/AudioEncode.h"
#include "tools/content/AudioSynth.h"
#include "tools/content/Generators.h"
#include "tools/content/Writers.h"

namespace {

constexpr int    kRate   = 32000;  // Hz: the encoder's quality keeps nothing above 15 kHz anyway
constexpr double kTwoPi  = 2.0 * std::numbers::pi;
constexpr int    kSteps  = 16;  // sixteenth notes to a bar of 4/4

double MidiHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// ----- the score --------------------------------------------------------------------------------

struct Chord
{
    int              root = 0;  // pitch class
    std::vector<int> intervals;
};

// "Am", "F#", "Bbmaj7", "Esus4", "Dm7", "Cadd9": the chart's spelling. False for anything else.
bool ParseChord(const std::string& name, Chord& c)
{
    static const int kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (name.empty() || name[0] < 'A' || name[0] > 'G')
        return false;
    size_t i = 1;
    c.root   = kLetters[name[0] - 'A'];
    if (i < name.size() && (name[i] == '#' || name[i] == 'b')) {
        c.root += name[i] == '#' ? 1 : -1;
        ++i;
    }
    c.root           = (c.root + 12) % 12;
    std::string rest = name.substr(i);
    const bool  minor = !rest.empty() && rest[0] == 'm' && rest.rfind("maj", 0) != 0;
    if (minor)
        rest = rest.substr(1);
    c.intervals = {0, minor ? 3 : 4, 7};
    if (rest == "7")
        c.intervals.push_back(10);
    else if (rest == "maj7")
        c.intervals.push_back(11);
    else if (rest == "sus4")
        c.intervals[1] = 5;
    else if (rest == "sus2")
        c.intervals[1] = 2;
    else if (rest == "add9")
        c.intervals.push_back(14);
    else if (!rest.empty())
        return false;
    return true;
}

Chord ParseChord(const std::string& name)
{
    Chord c;
    ParseChord(name, c);
    return c;
}

// One chord a bar, separated by blanks.
bool ParseChart(const std::string& chart, std::vector<Chord>& bars)
{
    std::istringstream words(chart);
    std::string        word;
    while (words >> word) {
        Chord c;
        if (!ParseChord(word, c))
            return false;
        bars.push_back(c);
    }
    return !bars.empty();
}

enum Part : unsigned
{
    Pad    = 1,
    Bass   = 2,
    Drums  = 4,
    Lead   = 8,
    Arp    = 16,
    Sparse = 32,  // drums at half strength: kick and hats only
};

struct Section
{
    int      chart = 0;  // index into the song's charts
    int      bars  = 0;
    unsigned parts = 0;
};

enum class LeadVoice { Square, Saw, Bell };

struct Song
{
    double                          bpm   = 120.0;
    int                             key   = 57;  // midi note of the tonic
    bool                            minor = true;
    double                          swing = 0.0;  // 0..0.5 of a sixteenth, on the off sixteenths
    std::vector<std::vector<Chord>> charts;
    std::vector<Section>            sections;
    std::string                     kick, snare, hat;  // 16 steps each
    std::string                     bassFigure;        // 16 steps
    std::string                     leadRhythm[2];     // the motif's two bars of onsets
    std::string                     arpRhythm;
    LeadVoice                       leadVoice     = LeadVoice::Saw;
    double                          padBrightness = 2000.0;  // Hz of the pads' filter
    uint32_t                        seed          = 1;
};

const std::string* FindValue(const DataFileModel& model, const std::string& section, const char* key)
{
    for (const DataFileModel::Entry& e : model.entries)
        if (e.key == key && static_cast<size_t>(e.section) < model.sections.size() &&
            model.sections[static_cast<size_t>(e.section)] == section)
            return &e.value;
    return nullptr;
}

bool IsSteps(const std::string& s, const char* allowed)
{
    return s.size() == kSteps && s.find_first_not_of(allowed) == std::string::npos;
}

bool ParseSong(const std::string& text, Song& song, std::string& error)
{
    DataFileModel model;
    if (!ParseKeyValueSource(text, model, error))
        return false;
    auto value = [&model, &error](const char* key, std::string& out) {
        const std::string* v = FindValue(model, "Song", key);
        if (!v)
            error = std::string("key ") + key + " in [Song] is missing";
        else
            out = *v;
        return v != nullptr;
    };
    auto number = [&value, &error](const char* key, double lo, double hi, double& out) {
        std::string digits;
        if (!value(key, digits))
            return false;
        std::istringstream in(digits);
        in.imbue(std::locale::classic());
        if (!(in >> out) || !(in >> std::ws).eof() || !(out >= lo && out <= hi)) {
            error = std::string("key ") + key + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi);
            return false;
        }
        return true;
    };
    double seed = 0.0;
    std::string key, lead, rhythm;
    if (!number("Tempo", 40.0, 240.0, song.bpm) || !number("Swing", 0.0, 0.5, song.swing) ||
        !number("PadBrightness", 200.0, 12000.0, song.padBrightness) || !number("Seed", 0.0, 1.0e9, seed) ||
        !value("Key", key) || !value("Lead", lead) || !value("Kick", song.kick) || !value("Snare", song.snare) ||
        !value("Hat", song.hat) || !value("Bass", song.bassFigure) || !value("LeadRhythm", rhythm) ||
        !value("Arp", song.arpRhythm))
        return false;
    song.seed = static_cast<uint32_t>(seed);

    // "A minor", "F# major": the tonic placed from E3 up.
    std::istringstream keyWords(key);
    std::string        tonic, mode;
    keyWords >> tonic >> mode;
    if (tonic.empty() || tonic[0] < 'A' || tonic[0] > 'G' || (mode != "minor" && mode != "major") ||
        (tonic.size() > 1 && (tonic.size() > 2 || (tonic[1] != '#' && tonic[1] != 'b')))) {
        error = "key Key must be a note and major or minor, as \"F# minor\"";
        return false;
    }
    song.minor = mode == "minor";
    song.key   = 52 + ((ParseChord(tonic).root - 4) % 12 + 12) % 12;

    if (lead == "saw")
        song.leadVoice = LeadVoice::Saw;
    else if (lead == "square")
        song.leadVoice = LeadVoice::Square;
    else if (lead == "bell")
        song.leadVoice = LeadVoice::Bell;
    else {
        error = "key Lead must be saw, square or bell";
        return false;
    }
    std::istringstream bars(rhythm);
    bars >> song.leadRhythm[0] >> song.leadRhythm[1];
    const struct { const char* key; const std::string* steps; const char* allowed; } patterns[] = {
        {"Kick", &song.kick, "xo."},          {"Snare", &song.snare, "xo."},       {"Hat", &song.hat, "xo."},
        {"Bass", &song.bassFigure, "rof."},   {"Arp", &song.arpRhythm, "x."},
        {"LeadRhythm", &song.leadRhythm[0], "x."}, {"LeadRhythm", &song.leadRhythm[1], "x."},
    };
    for (const auto& p : patterns)
        if (!IsSteps(*p.steps, p.allowed)) {
            error = std::string("key ") + p.key + " needs 16 steps of " + p.allowed;
            return false;
        }
    if (song.leadRhythm[0].find('x') == std::string::npos) {
        error = "key LeadRhythm has no onset in its first bar";
        return false;
    }

    std::vector<std::string> chartNames;
    for (const DataFileModel::Entry& e : model.entries) {
        const std::string& section = model.sections[static_cast<size_t>(e.section)];
        if (section == "Charts") {
            std::vector<Chord> chart;
            if (!ParseChart(e.value, chart)) {
                error = "chart " + e.key + " holds a chord that is not one";
                return false;
            }
            chartNames.push_back(e.key);
            song.charts.push_back(std::move(chart));
        } else if (section == "Sections") {
            std::istringstream words(e.value);
            std::string        chart, part;
            Section            sec;
            words >> chart >> sec.bars;
            const auto found = std::find(chartNames.begin(), chartNames.end(), chart);
            if (found == chartNames.end() || !words || sec.bars < 1 || sec.bars > 64) {
                error = "section " + e.key + " needs a chart above it and from 1 to 64 bars";
                return false;
            }
            sec.chart = static_cast<int>(found - chartNames.begin());
            while (words >> part) {
                const struct { const char* name; Part part; } names[] = {
                    {"pad", Pad}, {"bass", Bass}, {"drums", Drums}, {"lead", Lead}, {"arp", Arp}, {"sparse", Sparse}};
                const auto* n = std::find_if(std::begin(names), std::end(names), [&part](const auto& x) { return part == x.name; });
                if (n == std::end(names)) {
                    error = "section " + e.key + " names a part no band has: " + part;
                    return false;
                }
                sec.parts |= n->part;
            }
            song.sections.push_back(sec);
        }
    }
    if (song.sections.empty()) {
        error = "a song needs a [Sections] list";
        return false;
    }
    return true;
}

// ----- the synthesizer -------------------------------------------------------------------------

struct Mix
{
    std::vector<float> left;
    std::vector<float> right;

    explicit Mix(size_t frames) : left(frames, 0.0f), right(frames, 0.0f) {}
    size_t Frames() const { return left.size(); }
};

// Equal-power gains of a place -1 (left) .. 1 (right), worked out once per note.
struct Pan
{
    float l = 0.0f, r = 0.0f;
    explicit Pan(float pan)
    {
        const float a = 0.25f * std::numbers::pi_v<float> * (pan + 1.0f);
        l             = std::cos(a);
        r             = std::sin(a);
    }
};

// A note's voice runs at the sample rate; its envelope and filter move at a control rate of one
// value per kBlock frames, interpolated between, which keeps the exponentials off the inner loop.
constexpr size_t kBlock = 32;

// Calls voice(i, t) for every frame of the note and adds its value, scaled by the envelope
// control(t) (interpolated across each block), into the mix.
template <class Control, class Voice>
void Render(Mix& mix, size_t first, size_t count, float gain, Pan pan, Control control, Voice voice)
{
    const size_t end = std::min(mix.Frames(), first + count);
    if (first >= end)
        return;
    double now = control(0.0);
    for (size_t b = first; b < end; b += kBlock) {
        const size_t n    = std::min(kBlock, end - b);
        const double next = control(static_cast<double>(b - first + n) / kRate);
        const double step = (next - now) / static_cast<double>(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t k = b - first + i;
            const float  v = gain * static_cast<float>(voice(k, static_cast<double>(k) / kRate) * (now + step * static_cast<double>(i)));
            mix.left[b + i] += v * pan.l;
            mix.right[b + i] += v * pan.r;
        }
        now = next;
    }
}

double PolyBlep(double t, double dt)
{
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

// Band-limited saw and square from a phase 0..1 and its step.
double Saw(double t, double dt) { return 2.0 * t - 1.0 - PolyBlep(t, dt); }
double Square(double t, double dt)
{
    double u = t + 0.5;
    u -= std::floor(u);
    return (t < 0.5 ? 1.0 : -1.0) + PolyBlep(t, dt) - PolyBlep(u, dt);
}

// A sine from a phase 0..1 by a cubic over a triangle, within 2 %: cheap enough for every sample
// of the bass, and what it adds is a trace of third harmonic.
double Sine(double t)
{
    const double x = t < 0.25 ? 4.0 * t : t < 0.75 ? 2.0 - 4.0 * t : 4.0 * t - 4.0;  // -1..1, as sin
    return 0.5 * x * (3.0 - x * x);
}

// Two one-pole stages: a gentle low-pass whose cutoff may move from sample to sample.
struct SoftLowPass
{
    double a = 0.0, b = 0.0, k = 1.0;
    void   Tune(double hz) { k = 1.0 - std::exp(-kTwoPi * std::min(hz, 0.45 * kRate) / kRate); }
    double Run(double x)
    {
        a += k * (x - a);
        b += k * (a - b);
        return b;
    }
};

struct Envelope
{
    double attack, decay, sustain, release;  // seconds, seconds, level, seconds
    double At(double t, double length) const
    {
        double v = t < attack ? t / attack : sustain + (1.0 - sustain) * std::exp(-(t - attack) / decay);
        if (t > length)
            v *= std::exp(-(t - length) / release);
        return v;
    }
    double Span(double length) const { return length + 4.0 * release; }
};

void PadNote(Mix& mix, double start, double length, double note, float gain, double brightness)
{
    const Envelope env{0.35, 0.8, 0.75, 0.45};
    const size_t   first     = static_cast<size_t>(start * kRate);
    const size_t   count     = static_cast<size_t>(env.Span(length) * kRate);
    const double   detune[3] = {-0.08, 0.0, 0.09};  // semitones: the chorus of three saws
    const float    pans[3]   = {-0.6f, 0.0f, 0.6f};
    for (int v = 0; v < 3; ++v) {
        const double dt    = MidiHz(note + detune[v]) / kRate;
        double       phase = 0.31 * v;
        SoftLowPass  lp;
        Render(mix, first, count, gain, Pan(pans[v]), [&](double t) { return env.At(t, length); },
               [&](size_t k, double t) {
                   if (k % kBlock == 0)
                       lp.Tune(brightness * (0.7 + 0.3 * std::sin(kTwoPi * 0.25 * t)));  // a slow swell
                   const double x = Saw(phase, dt);
                   phase += dt;
                   if (phase >= 1.0)
                       phase -= 1.0;
                   return lp.Run(x);
               });
    }
}

void BassNote(Mix& mix, double start, double length, double note, float gain)
{
    const Envelope env{0.004, 0.18, 0.55, 0.05};
    const double   dt    = MidiHz(note) / kRate;
    double         phase = 0.0;
    SoftLowPass    lp;
    Render(mix, static_cast<size_t>(start * kRate), static_cast<size_t>(env.Span(length) * kRate), gain, Pan(0.0f),
           [&](double t) { return env.At(t, length); },
           [&](size_t k, double t) {
               if (k % kBlock == 0)
                   lp.Tune(300.0 + 1400.0 * std::exp(-t / 0.07));  // the pluck of the filter
               const double x = 0.6 * Saw(phase, dt) + 0.8 * Sine(phase);
               phase += dt;
               if (phase >= 1.0)
                       phase -= 1.0;
               return lp.Run(x);
           });
}

void LeadNote(Mix& mix, double start, double length, double note, float gain, LeadVoice voice, float pan)
{
    const Envelope env = voice == LeadVoice::Bell ? Envelope{0.003, 0.35, 0.2, 0.3} : Envelope{0.008, 0.25, 0.7, 0.12};
    const double   hz    = MidiHz(note);
    double         phase = 0.0, phase2 = 0.0, dt = hz / kRate, fm = 1.8;
    SoftLowPass    lp;
    Render(mix, static_cast<size_t>(start * kRate), static_cast<size_t>(env.Span(length) * kRate), gain, Pan(pan),
           [&](double t) { return env.At(t, length); },
           [&](size_t k, double t) {
               if (k % kBlock == 0) {
                   // Vibrato comes in once the note has sounded a while.
                   const double depth = 0.004 * std::clamp((t - 0.18) / 0.3, 0.0, 1.0);
                   dt                 = hz * (1.0 + depth * std::sin(kTwoPi * 5.5 * t)) / kRate;
                   fm                 = 1.8 * std::exp(-t / 0.25);
                   lp.Tune(voice == LeadVoice::Bell ? 9000.0 : 1500.0 + 3500.0 * std::exp(-t / 0.2));
               }
               double x = 0.0;
               switch (voice) {
               case LeadVoice::Square: x = 0.7 * Square(phase, dt); break;
               case LeadVoice::Saw: x = 0.5 * Saw(phase, dt) + 0.5 * Saw(phase2, dt * 1.004); break;
               case LeadVoice::Bell: x = std::sin(kTwoPi * phase + fm * std::sin(kTwoPi * phase2)); break;
               }
               phase += dt;
               if (phase >= 1.0)
                       phase -= 1.0;
               phase2 += voice == LeadVoice::Bell ? 3.5 * dt : dt * 1.004;
               if (phase2 >= 1.0)
                   phase2 -= 1.0;
               return lp.Run(x);
           });
}

void ArpNote(Mix& mix, double start, double note, float gain, float pan)
{
    const double dt    = MidiHz(note) / kRate;
    double       phase = 0.0;
    SoftLowPass  lp;
    Render(mix, static_cast<size_t>(start * kRate), static_cast<size_t>(0.4 * kRate), gain, Pan(pan),
           [](double t) { return std::exp(-t / 0.09); },
           [&](size_t k, double t) {
               if (k % kBlock == 0)
                   lp.Tune(900.0 + 2500.0 * std::exp(-t / 0.05));
               const double x = Square(phase, dt) * 0.5 + Saw(phase, dt) * 0.3;
               phase += dt;
               if (phase >= 1.0)
                       phase -= 1.0;
               return lp.Run(x);
           });
}

void Kick(Mix& mix, double start, float gain)
{
    double phase = 0.0, hz = 158.0;
    Render(mix, static_cast<size_t>(start * kRate), static_cast<size_t>(0.4 * kRate), gain, Pan(0.0f),
           [](double t) { return std::exp(-t / 0.16); },
           [&](size_t k, double t) {
               if (k % 8 == 0)
                   hz = 48.0 + 110.0 * std::exp(-t / 0.03);  // the beater's drop in pitch
               phase += hz / kRate;
               return std::sin(kTwoPi * phase) + (k < 400 ? 0.4 * std::exp(-t / 0.002) : 0.0);
           });
}

void Snare(Mix& mix, double start, float gain, CNoise& noise)
{
    Biquad       band  = Biquad::BandPass(2200.0f, 0.6f, kRate);
    const double spin  = std::sin(kTwoPi * 185.0 / kRate);
    const double cosin = std::cos(kTwoPi * 185.0 / kRate);
    double       s = 0.0, c = 1.0, body = 1.0;  // the shell's tone as a turning phasor
    Render(mix, static_cast<size_t>(start * kRate), static_cast<size_t>(0.3 * kRate), gain, Pan(0.1f),
           [](double t) { return std::exp(-t / 0.09); },
           [&](size_t k, double t) {
               if (k % kBlock == 0)
                   body = 0.5 * std::exp(-t / 0.05 + t / 0.09);  // the shell dies before the snares
               const double tone = s * body;
               const double ns   = s * cosin + c * spin;
               c                 = c * cosin - s * spin;
               s                 = ns;
               return tone + 1.6 * static_cast<double>(band.Run(noise.White()));
           });
}

void Hat(Mix& mix, double start, float gain, bool open, CNoise& noise)
{
    Biquad       high  = Biquad::HighPass(7000.0f, 0.7f, kRate);
    const double decay = open ? 0.16 : 0.025;
    Render(mix, static_cast<size_t>(start * kRate), static_cast<size_t>(decay * 6.0 * kRate), gain, Pan(-0.3f),
           [decay](double t) { return std::exp(-t / decay); },
           [&](size_t, double) { return static_cast<double>(high.Run(noise.White())); });
}

// A stereo delay of a dotted eighth for the lead, and a small room over everything.
void Echo(Mix& send, double seconds, float feedback)
{
    const size_t d = static_cast<size_t>(seconds * kRate);
    for (size_t i = d; i < send.Frames(); ++i) {
        send.left[i] += feedback * send.right[i - d];
        send.right[i] += feedback * send.left[i - d];
    }
}

void Room(Mix& mix, float wet)
{
    // Four combs and two all-passes per side (Schroeder), tunings a little apart left and right.
    const size_t combs[2][4] = {{1557, 1617, 1491, 1422}, {1580, 1640, 1514, 1445}};
    const size_t passes[2][2] = {{225, 556}, {248, 579}};
    std::vector<float>* sides[2] = {&mix.left, &mix.right};
    for (int s = 0; s < 2; ++s) {
        const std::vector<float>& in = *sides[s];
        std::vector<float>        out(in.size(), 0.0f);
        for (size_t len : combs[s]) {
            std::vector<float> line(len, 0.0f);
            float              damp = 0.0f;
            size_t             at   = 0;
            for (size_t i = 0; i < in.size(); ++i) {
                const float y = line[at];
                damp          = 0.7f * y + 0.3f * damp;
                line[at]      = in[i] + 0.8f * damp;
                out[i] += 0.25f * y;
                at = at + 1 == len ? 0 : at + 1;
            }
        }
        for (size_t len : passes[s]) {
            std::vector<float> line(len, 0.0f);
            size_t             at = 0;
            for (float& v : out) {
                const float y = line[at];
                line[at]      = v + 0.5f * y;
                v             = y - 0.5f * line[at];
                at            = at + 1 == len ? 0 : at + 1;
            }
        }
        std::vector<float>& dry = *sides[s];
        for (size_t i = 0; i < dry.size(); ++i)
            dry[i] += wet * out[i];
    }
}

// ----- the arrangement -------------------------------------------------------------------------

struct Arranger
{
    const Song&                            song;
    const std::vector<std::vector<Chord>>& charts;
    double                                 step;  // seconds per sixteenth
    std::array<int, 7>                     scale;

    explicit Arranger(const Song& s) : song(s), charts(s.charts), step(60.0 / s.bpm / 4.0)
    {
        scale = s.minor ? std::array<int, 7>{0, 2, 3, 5, 7, 8, 10} : std::array<int, 7>{0, 2, 4, 5, 7, 9, 11};
    }

    double StepTime(double bar0, int bar, int s) const
    {
        const double swing = (s % 2 == 1) ? song.swing * step : 0.0;
        return (bar0 + bar) * kSteps * step + s * step + swing;
    }

    // The chord's tones nearest to the note, and the scale's.
    static int NearestChordTone(const Chord& c, int note)
    {
        int best = note;
        int dist = 99;
        for (int octave = -2; octave <= 2; ++octave)
            for (int i : c.intervals) {
                const int n = 12 * ((note / 12) + octave) + c.root + (i % 12);
                if (std::abs(n - note) < dist) {
                    dist = std::abs(n - note);
                    best = n;
                }
            }
        return best;
    }
    int ScaleStep(int note, int steps) const
    {
        // Move by whole scale steps from the scale tone at or below note.
        const int key = song.key % 12;
        int       n   = note;
        while (std::find(scale.begin(), scale.end(), ((n - key) % 12 + 12) % 12) == scale.end())
            --n;
        const int dir = steps > 0 ? 1 : -1;
        for (int k = 0; k != steps; k += dir) {
            do
                n += dir;
            while (std::find(scale.begin(), scale.end(), ((n - key) % 12 + 12) % 12) == scale.end());
        }
        return n;
    }
};

// The motif: a contour in scale steps over the two bars of onsets, fixed per song.
struct Motif
{
    std::vector<int> moves;  // per onset, scale steps from the previous note
};

Motif MakeMotif(const Song& song, CNoise& noise)
{
    Motif m;
    int   onsets = 0;
    for (const std::string& bar : song.leadRhythm)
        for (int s = 0; s < kSteps; ++s)
            onsets += bar[static_cast<size_t>(s)] == 'x';
    for (int i = 0; i < onsets; ++i) {
        // Rise through the first half, fall back through the second; mostly steps, some leaps.
        const int   dir  = i < onsets / 2 ? 1 : -1;
        const float roll = noise.Uniform();
        m.moves.push_back(roll < 0.2f ? 0 : roll < 0.75f ? dir : roll < 0.9f ? 2 * dir : -dir);
    }
    return m;
}

// Plays the parts in only (a Part mask) of the whole song. Each part keeps its own random numbers,
// so the parts may be played apart and summed.
void ComposeAndPlay(const Song& song, unsigned only, Mix& mix, Mix& leadSend)
{
    Arranger a(song);
    CNoise   noise(song.seed);
    CNoise   drumNoise(song.seed + 1);
    Motif    motif    = MakeMotif(song, noise);
    int      lastLead = song.key + 12;
    double   bar0     = 0.0;
    for (const Section& sec : song.sections) {
        const std::vector<Chord>& chart = a.charts[static_cast<size_t>(sec.chart)];
        for (int bar = 0; bar < sec.bars; ++bar) {
            const Chord& chord  = chart[static_cast<size_t>(bar) % chart.size()];
            const double barT   = a.StepTime(bar0, bar, 0);
            const double barLen = kSteps * a.step;
            const unsigned parts = sec.parts & (only | Sparse);
            if (parts & Pad) {
                // Close voicing around middle C, each tone in the octave above G3.
                for (int i : chord.intervals) {
                    int n = 55 + ((chord.root + i - 55) % 12 + 12) % 12;
                    PadNote(mix, barT, barLen * 0.98, n, 0.045f, song.padBrightness);
                }
            }
            if (parts & Bass) {
                const int root = 36 + ((chord.root - 36) % 12 + 12) % 12;
                for (int s = 0; s < kSteps; ++s) {
                    const char c = song.bassFigure[s];
                    if (c == '.')
                        continue;
                    int len = 1;
                    while (s + len < kSteps && song.bassFigure[s + len] == '.' && len < 4)
                        ++len;
                    const int n = c == 'o' ? root + 12 : c == 'f' ? root + 7 : root;
                    BassNote(mix, a.StepTime(bar0, bar, s), len * a.step * 0.85, n, 0.2f);
                }
            }
            if (parts & Arp) {
                std::vector<int> tones;
                for (int i : chord.intervals)
                    tones.push_back(67 + ((chord.root + i - 67) % 12 + 12) % 12);
                std::sort(tones.begin(), tones.end());
                int k = 0;
                for (int s = 0; s < kSteps; ++s) {
                    if (song.arpRhythm[s] != 'x')
                        continue;
                    const size_t idx = static_cast<size_t>(k % static_cast<int>(2 * tones.size() - 2 > 0 ? 2 * tones.size() - 2 : 1));
                    const size_t up  = idx < tones.size() ? idx : 2 * tones.size() - 2 - idx;  // up and down again
                    ArpNote(mix, a.StepTime(bar0, bar, s), tones[up] + ((k / 8) % 2) * 12, 0.075f, (k % 2) ? 0.5f : -0.5f);
                    ++k;
                }
            }
            if (parts & Drums) {
                const bool  sparse = (parts & Sparse) != 0;
                for (int s = 0; s < kSteps; ++s) {
                    const double t = a.StepTime(bar0, bar, s);
                    if (song.kick[s] != '.')
                        Kick(mix, t, song.kick[s] == 'x' ? 0.4f : 0.22f);
                    if (!sparse && song.snare[s] != '.')
                        Snare(mix, t, song.snare[s] == 'x' ? 0.36f : 0.14f, drumNoise);
                    if (song.hat[s] != '.')
                        Hat(mix, t, (s % 4 == 0 ? 0.2f : 0.14f) * (sparse ? 0.7f : 1.0f), song.hat[s] == 'o', drumNoise);
                }
                // A fill of snares into the next section.
                if (!sparse && bar == sec.bars - 1)
                    for (int s = 12; s < kSteps; ++s)
                        Snare(mix, a.StepTime(bar0, bar, s), 0.1f + 0.05f * static_cast<float>(s - 12), drumNoise);
            }
            if (parts & Lead) {
                // The motif over two bars, carried through the chords: strong beats land on a chord
                // tone; the last two bars of a section close on the chord's root.
                const std::string& rhythm = song.leadRhythm[bar % 2];
                size_t      onset    = 0;
                for (int b = 0; b < bar % 2; ++b)
                    for (int s = 0; s < kSteps; ++s)
                        onset += song.leadRhythm[b][s] == 'x';
                const bool closing = bar >= sec.bars - 2 && bar % 2 == 1;
                for (int s = 0; s < kSteps; ++s) {
                    if (rhythm[s] != 'x')
                        continue;
                    int len = 1;
                    while (s + len < kSteps && rhythm[s + len] != 'x')
                        ++len;
                    int n = a.ScaleStep(lastLead, motif.moves[onset % motif.moves.size()]);
                    if (s % 4 == 0)
                        n = Arranger::NearestChordTone(chord, n);
                    n = std::clamp(n, song.key + 7, song.key + 26);
                    const bool last = closing && s + len >= kSteps;
                    if (last) {
                        n   = Arranger::NearestChordTone({chord.root, {0}}, n);
                        len = kSteps - s;
                    }
                    LeadNote(leadSend, a.StepTime(bar0, bar, s), len * a.step * 0.9, n, 0.17f, song.leadVoice,
                             0.1f * static_cast<float>(onset % 3) - 0.1f);
                    lastLead = n;
                    ++onset;
                }
            }
        }
        bar0 += sec.bars;
    }
}

std::vector<int16_t> RenderSong(const Song& song)
{
    int bars = 0;
    for (const Section& s : song.sections)
        bars += s.bars;
    const double seconds = bars * 4 * 60.0 / song.bpm;
    const double tail    = 2.5;  // the last chord and the room dying away
    const size_t frames  = static_cast<size_t>((seconds + tail) * kRate);
    // Three groups of parts on threads of their own, summed in a fixed order.
    const unsigned   groups[3] = {Pad | Arp, Bass | Drums, Lead};
    std::vector<Mix> mixes(3, Mix(frames));
    Mix              lead(frames);
    {
        std::thread band([&] { ComposeAndPlay(song, groups[0], mixes[0], lead); });
        std::thread rhythm([&] { ComposeAndPlay(song, groups[1], mixes[1], lead); });
        ComposeAndPlay(song, groups[2], mixes[2], lead);
        band.join();
        rhythm.join();
    }
    Mix& mix = mixes[0];
    for (size_t g = 1; g < 3; ++g)
        for (size_t i = 0; i < frames; ++i) {
            mix.left[i] += mixes[g].left[i];
            mix.right[i] += mixes[g].right[i];
        }
    Echo(lead, 60.0 / song.bpm * 0.75, 0.32f);
    for (size_t i = 0; i < frames; ++i) {
        mix.left[i] += lead.left[i];
        mix.right[i] += lead.right[i];
    }
    Room(mix, 0.22f);

    // Master: fade the last two seconds of the tail, level to a steady loudness, bend the peaks.
    double sum = 0.0;
    for (size_t i = 0; i < frames; ++i)
        sum += static_cast<double>(mix.left[i]) * static_cast<double>(mix.left[i]) +
               static_cast<double>(mix.right[i]) * static_cast<double>(mix.right[i]);
    const float gain = static_cast<float>(0.2 / std::sqrt(sum / (2.0 * static_cast<double>(frames))));
    const size_t fadeFrames = static_cast<size_t>(2.0 * kRate);
    std::vector<int16_t> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const float fade = i + fadeFrames > frames ? static_cast<float>(frames - i) / fadeFrames : 1.0f;
        const float l    = std::tanh(mix.left[i] * gain) * fade;
        const float r    = std::tanh(mix.right[i] * gain) * fade;
        // Headroom for the encoder, whose decoded waves overshoot the peaks it was given.
        out[2 * i]       = static_cast<int16_t>(std::lround(l * 30000.0f));
        out[2 * i + 1]   = static_cast<int16_t>(std::lround(r * 30000.0f));
    }
    return out;
}

const char kSuffix[] = ".song";

bool BuildMusic(const ContentContext& ctx)
{
    bool                     ok = true;
    std::vector<Song>        songs;
    std::vector<std::string> targets;
    for (const std::string& source : ctx.FindSources(kSuffix)) {
        std::string text, error;
        Song        song;
        if (!ctx.ReadSourceText(source, text) || !ParseSong(text, song, error)) {
            ctx.Error("content/%s: %s", source.c_str(), error.c_str());
            ok = false;
            continue;
        }
        songs.push_back(std::move(song));
        targets.push_back(source.substr(0, source.size() - (sizeof(kSuffix) - 1)) + ".ogg");
    }
    std::vector<std::vector<uint8_t>> files(songs.size());
    std::vector<char>                 encoded(songs.size(), 0);
    std::vector<std::thread>          workers;
    for (size_t i = 0; i < songs.size(); ++i)
        workers.emplace_back([&files, &encoded, &songs, i] {
            encoded[i] = EncodeOggVorbis(RenderSong(songs[i]), 2, kRate, 0.2f, files[i]) ? 1 : 0;
        });
    for (std::thread& t : workers)
        t.join();
    for (size_t i = 0; i < songs.size(); ++i) {
        if (!encoded[i]) {
            ctx.Error("music: the Vorbis encoder refused %s", targets[i].c_str());
            ok = false;
            continue;
        }
        ok = ctx.WriteData(targets[i], files[i]) && ok;
    }
    return ok;
}

} // namespace

VELKARO_CONTENT_GENERATOR("music", BuildMusic);
