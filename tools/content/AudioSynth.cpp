/*
 * Building blocks for synthesized sound: noise, second-order filters, mixing, level control and
 * conversion to 16-bit samples. Signals stay in floating point, free to exceed full scale while
 * layers are summed, until NormaliseRms sets the level and ToPcm16 clamps and rounds. The loop
 * functions treat the end of a signal as joined to its start, so that repeated playback has no
 * seam.
 */
#include "tools/content/AudioSynth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

float CNoise::Gauss()
{
    // Sum of four uniforms: close enough to normal for jitter, and cheap.
    float sum = Uniform() + Uniform() + Uniform() + Uniform();
    // Four uniforms over 0 to 1 have mean 2 and variance 4/12, so multiplying by the square root
    // of 3 gives unit deviation. Results stay within about 3.46 of zero.
    return (sum - 2.0f) * 1.7320508f;
}

namespace {

struct Coefficients
{
    double w;
    double alpha;
    double cosw;
};

Coefficients Design(float hz, float q, int rate)
{
    // The clamp keeps the corner below half the sample rate: at 44100 Hz it stops at 21609 Hz. The
    // floor on q avoids division by zero.
    const double w = 2.0 * std::numbers::pi * std::clamp(static_cast<double>(hz), 1.0, 0.49 * rate) / rate;
    return {w, std::sin(w) / (2.0 * std::max(0.05, static_cast<double>(q))), std::cos(w)};
}

Biquad Normalised(double b0, double b1, double b2, double a0, double a1, double a2)
{
    Biquad f;
    f.b0 = static_cast<float>(b0 / a0);
    f.b1 = static_cast<float>(b1 / a0);
    f.b2 = static_cast<float>(b2 / a0);
    f.a1 = static_cast<float>(a1 / a0);
    f.a2 = static_cast<float>(a2 / a0);
    return f;
}

}  // namespace

Biquad Biquad::LowPass(float hz, float q, int rate)
{
    const Coefficients c = Design(hz, q, rate);
    return Normalised((1.0 - c.cosw) / 2.0, 1.0 - c.cosw, (1.0 - c.cosw) / 2.0, 1.0 + c.alpha, -2.0 * c.cosw,
                      1.0 - c.alpha);
}

Biquad Biquad::HighPass(float hz, float q, int rate)
{
    const Coefficients c = Design(hz, q, rate);
    return Normalised((1.0 + c.cosw) / 2.0, -(1.0 + c.cosw), (1.0 + c.cosw) / 2.0, 1.0 + c.alpha, -2.0 * c.cosw,
                      1.0 - c.alpha);
}

Biquad Biquad::BandPass(float hz, float q, int rate)
{
    const Coefficients c = Design(hz, q, rate);
    return Normalised(c.alpha, 0.0, -c.alpha, 1.0 + c.alpha, -2.0 * c.cosw, 1.0 - c.alpha);
}

Signal FilterLoop(const Signal& loop, Biquad filter)
{
    // The first pass discards its output and only settles the filter's state, so the second starts
    // as if the loop had already been playing. The caller's filter is a copy and stays unchanged.
    for (float x : loop)
        filter.Run(x);
    Signal out(loop.size());
    for (size_t i = 0; i < loop.size(); ++i)
        out[i] = filter.Run(loop[i]);
    return out;
}

Signal FilterOnce(const Signal& sound, Biquad filter)
{
    Signal out(sound.size());
    for (size_t i = 0; i < sound.size(); ++i)
        out[i] = filter.Run(sound[i]);
    return out;
}

Signal NoiseLoop(size_t frames, uint32_t seed)
{
    CNoise noise(seed);
    Signal out(frames);
    for (float& v : out)
        v = noise.White();
    return out;
}

void AddWrapped(Signal& loop, double start, const Signal& shape)
{
    if (loop.empty())
        return;
    const double n     = static_cast<double>(loop.size());
    double       whole = std::floor(start);
    const float  frac  = static_cast<float>(start - whole);
    // The double fmod also wraps negative starts. In a loop of 100, start -0.25 gives whole -1 and
    // frac 0.75, so the first sample puts a quarter at index 99 and three quarters at 0.
    whole              = std::fmod(std::fmod(whole, n) + n, n);
    size_t at          = static_cast<size_t>(whole);
    // Linear split between two neighbours places the shape between samples.
    float previous = 0.0f;
    // One step past the shape's end writes the delayed share of its last sample.
    for (size_t i = 0; i <= shape.size(); ++i) {
        const float v = i < shape.size() ? shape[i] : 0.0f;
        loop[at] += (1.0f - frac) * v + frac * previous;
        previous = v;
        at       = at + 1 == loop.size() ? 0 : at + 1;
    }
}

void Accumulate(Signal& into, const Signal& add, float gain)
{
    if (into.size() < add.size())
        into.resize(add.size(), 0.0f);
    for (size_t i = 0; i < add.size(); ++i)
        into[i] += gain * add[i];
}

float Rms(const Signal& s)
{
    double sum = 0.0;
    for (float v : s)
        sum += static_cast<double>(v) * static_cast<double>(v);
    return s.empty() ? 0.0f : static_cast<float>(std::sqrt(sum / static_cast<double>(s.size())));
}

float Peak(const Signal& s)
{
    float p = 0.0f;
    for (float v : s)
        p = std::max(p, std::fabs(v));
    return p;
}

void RemoveMean(Signal& s)
{
    double sum = 0.0;
    for (float v : s)
        sum += static_cast<double>(v);
    const float mean = s.empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(s.size()));
    for (float& v : s)
        v -= mean;
}

void NormaliseRms(Signal& s, float rms)
{
    const float now = Rms(s);
    // Silence has no level to scale and is left as it is.
    if (now <= 0.0f)
        return;
    const float gain = rms / now;
    constexpr float kKnee = 0.9f;  // of full scale; above it peaks are bent, not cut
    for (float& v : s) {
        float x = v * gain;
        float a = std::fabs(x);
        // Slope is 1 at the knee and the curve approaches 1.0: a peak of 1.2 becomes 0.9 + 0.1 *
        // tanh(3), about 0.9995.
        if (a > kKnee)
            x = std::copysign(kKnee + (1.0f - kKnee) * std::tanh((a - kKnee) / (1.0f - kKnee)), x);
        v = x;
    }
}

std::vector<int16_t> ToPcm16(const Signal& s, size_t fadeIn, size_t fadeOut)
{
    std::vector<int16_t> out(s.size());
    // Each fade is held to half the signal so the two can't overlap. A length of zero never enters
    // its branch, so nothing divides by it.
    const size_t in   = std::min(fadeIn, s.size() / 2);
    const size_t tail = std::min(fadeOut, s.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) {
        float g = 1.0f;
        if (i < in)
            g = static_cast<float>(i) / static_cast<float>(in);
        if (i >= s.size() - tail)
            g = std::min(g, static_cast<float>(s.size() - 1 - i) / static_cast<float>(tail));
        const float v = std::clamp(s[i] * g, -1.0f, 1.0f);
        out[i]        = static_cast<int16_t>(std::lround(v * 32767.0f));
    }
    return out;
}
