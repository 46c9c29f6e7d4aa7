/*
 * Builds 16-bit test tones and measures rendered float audio, one channel at a time. Rendered
 * addresses its interleaved samples by frame; Rms and Pitch walk the same kind of frame window,
 * one for a level and one for a frequency. Tone16 works the other way, from a wanted frequency to
 * the bytes to play.
 */
#pragma once
// Measuring what a loopback device rendered: interleaved float frames in, levels and pitch out.

#include <cmath>
#include <cstdint>
#include <vector>

namespace sndtest {

struct Rendered {
    std::vector<float> samples;  // interleaved
    uint32_t           channels = 2;

    // A trailing partial frame is not counted: 7 samples in 2 channels make 3 frames. The channel
    // count must not be zero.
    size_t Frames() const { return samples.size() / channels; }
    float  At(size_t frame, uint32_t ch) const { return samples[frame * channels + ch]; }

    double Rms(uint32_t ch, size_t first = 0, size_t count = SIZE_MAX) const
    {
        // The default count is tested first because first + SIZE_MAX would wrap round: from frame
        // 10 it would give 9.
        size_t end = count == SIZE_MAX ? Frames() : std::min(Frames(), first + count);
        double sum = 0.0;
        for (size_t i = first; i < end; ++i)
            sum += static_cast<double>(At(i, ch)) * static_cast<double>(At(i, ch));
        // An empty window gives 0 instead of dividing by zero.
        return end > first ? std::sqrt(sum / static_cast<double>(end - first)) : 0.0;
    }

    // Rising zero crossings per second: the pitch of a clean tone.
    double Pitch(uint32_t ch, uint32_t rate, size_t first = 0, size_t count = SIZE_MAX) const
    {
        size_t end = count == SIZE_MAX ? Frames() : std::min(Frames(), first + count);
        int    crossings = 0;
        size_t firstCross = 0;
        size_t lastCross  = 0;
        for (size_t i = first + 1; i < end; ++i) {
            // A sample of exactly zero belongs to the upper side, so -0.1, 0, 0.1 counts as one
            // crossing.
            if (At(i - 1, ch) < 0.0f && At(i, ch) >= 0.0f) {
                if (crossings == 0)
                    firstCross = i;
                lastCross = i;
                ++crossings;
            }
        }
        if (crossings < 2)
            return 0.0;
        // N crossings enclose N - 1 periods: crossings at frames 48, 96 and 144 at 48000 Hz give 2
        // * 48000 / 96 = 1000 Hz.
        return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(lastCross - firstCross);
    }
};

// 16-bit signed tone, little-endian bytes, `channels` copies per frame (or left only).
inline std::vector<uint8_t> Tone16(uint32_t frames, uint32_t channels, double hz, uint32_t rate,
                                   double amplitude = 0.5, bool leftOnly = false)
{
    std::vector<uint8_t> out(static_cast<size_t>(frames) * channels * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        double v = amplitude * std::sin(2.0 * M_PI * hz * i / rate);
        // The amplitude must stay within -1 to 1, or the rounded value no longer fits 16 bits.
        auto   s = static_cast<int16_t>(std::lround(v * 32767.0));
        for (uint32_t c = 0; c < channels; ++c) {
            int16_t w = (leftOnly && c > 0) ? int16_t{0} : s;
            size_t  o = (static_cast<size_t>(i) * channels + c) * 2;
            out[o]     = static_cast<uint8_t>(w & 0xFF);
            out[o + 1] = static_cast<uint8_t>((w >> 8) & 0xFF);
        }
    }
    return out;
}

}  // namespace sndtest
