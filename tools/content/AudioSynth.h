// Building blocks of the synthesized sounds: a seeded noise source, biquad filters, and loops
// made seamless by construction. A loop is a buffer treated as one period of an endless signal:
// everything added into it wraps around its end, and a filter runs over it once to settle before
// the pass that is kept, so the last sample leads into the first exactly as any two neighbours do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using Signal = std::vector<float>;

// Deterministic noise: the same seed always gives the same numbers, on every machine.
class CNoise
{
public:
    explicit CNoise(uint32_t seed) : m_state(seed * 2654435761u + 0x9E3779B9u) {}

    uint32_t Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    float Uniform() { return static_cast<float>(Next() >> 8) * (1.0f / 16777216.0f); }  // 0..1
    float White() { return Uniform() * 2.0f - 1.0f; }                                    // -1..1
    float Gauss();                                                                       // about N(0, 1)

private:
    uint32_t m_state;
};

// Direct form I biquad (RBJ cookbook designs), float state.
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

    static Biquad LowPass(float hz, float q, int rate);
    static Biquad HighPass(float hz, float q, int rate);
    static Biquad BandPass(float hz, float q, int rate);  // 0 dB at the centre

    float Run(float x)
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The filter over a loop: one pass to settle, the second kept, so the output is periodic.
Signal FilterLoop(const Signal& loop, Biquad filter);
// A filter over a one-shot: from silence, once.
Signal FilterOnce(const Signal& sound, Biquad filter);

// One period of white noise for a loop.
Signal NoiseLoop(size_t frames, uint32_t seed);
// Adds a shape that starts at a fractional frame position into a loop, wrapping past its end.
void AddWrapped(Signal& loop, double start, const Signal& shape);

void  Accumulate(Signal& into, const Signal& add, float gain);
float Rms(const Signal& s);
float Peak(const Signal& s);
void  RemoveMean(Signal& s);
// Scales to the RMS given, then bends peaks above 0.9 of full scale back softly (tanh), which
// keeps a loop periodic.
void NormaliseRms(Signal& s, float rms);
// 16-bit samples, faded in over the first fadeIn frames and out over the last fadeOut (0 and 0
// for loops).
std::vector<int16_t> ToPcm16(const Signal& s, size_t fadeIn, size_t fadeOut);
