#pragma once
// Measuring generated sounds as the game reads them: a sample is unscrambled and parsed by the
// engine's own readers, then held as floats for levels, spectra and loop seams.

#include "engine/core/Scramble.h"
#include "engine/sound/WavFile.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace audiotest {

struct Pcm
{
    std::vector<float> samples;  // mono, or the left channel
    uint32_t           rate = 0;
};

// name as the game spells it ("x.wav"); the file is "x.wav.enc". False when it does not read.
inline bool LoadSample(const std::string& name, Pcm& out)
{
    std::vector<uint8_t> bytes;
    CFileEx              file;
    if (!file.ReadScrambled((name + ".enc").c_str(), bytes))
        return false;
    CWavFile wav;
    if (Failed(wav.OpenMemory(std::move(bytes))) || !wav.GetFormat() || wav.GetFormat()->bitsPerSample != 16)
        return false;
    std::vector<uint8_t> data(wav.GetSize());
    uint32_t             read = 0;
    if (Failed(wav.Read(data.data(), static_cast<uint32_t>(data.size()), &read)) || read != data.size())
        return false;
    const uint32_t channels = wav.GetFormat()->channels;
    out.rate                = wav.GetFormat()->samplesPerSec;
    out.samples.clear();
    for (size_t i = 0; i + 1 < data.size(); i += 2 * channels) {
        int16_t v = 0;
        std::memcpy(&v, data.data() + i, 2);
        out.samples.push_back(static_cast<float>(v) / 32768.0f);
    }
    return !out.samples.empty();
}

inline double Rms(const std::vector<float>& s)
{
    double sum = 0.0;
    for (float v : s)
        sum += static_cast<double>(v) * static_cast<double>(v);
    return s.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(s.size()));
}

inline void Fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> x(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                std::complex<double> u = a[i + k];
                std::complex<double> v = a[i + k + len / 2] * x;
                a[i + k]               = u + v;
                a[i + k + len / 2]     = u - v;
                x *= w;
            }
        }
    }
}

constexpr size_t kFrame = 512;

// Power spectrum (kFrame / 2 bins) of the Hann-windowed frame starting at first, read around the
// end of s as a loop.
inline std::vector<double> FramePower(const std::vector<float>& s, size_t first)
{
    std::vector<std::complex<double>> a(kFrame);
    for (size_t i = 0; i < kFrame; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / kFrame);
        a[i]           = w * static_cast<double>(s[(first + i) % s.size()]);
    }
    Fft(a);
    std::vector<double> p(kFrame / 2);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = std::norm(a[i]);
    return p;
}

// Power-weighted mean frequency over the whole sound, Hz.
inline double SpectralCentroid(const Pcm& pcm)
{
    double weighted = 0.0;
    double total    = 0.0;
    for (size_t first = 0; first + kFrame <= pcm.samples.size(); first += kFrame / 2) {
        const std::vector<double> p = FramePower(pcm.samples, first);
        for (size_t i = 1; i < p.size(); ++i) {
            weighted += p[i] * static_cast<double>(i) * pcm.rate / kFrame;
            total += p[i];
        }
    }
    return total > 0.0 ? weighted / total : 0.0;
}

// How a loop's wrap from its last sample to its first compares with the steps inside it.
struct SeamMeasure
{
    double jumpRatio     = 0.0;  // |last - first| over the 99.9th percentile of inner steps
    double spectralRatio = 0.0;  // seam frame's distance from the mean spectrum over the largest inner one (dB, 1 at least)
};

// Spectra in 16 bands spaced by octave halves from 100 Hz, in dB.
inline std::vector<double> BandLevels(const std::vector<double>& power, uint32_t rate)
{
    std::vector<double> bands(16, 1e-12);
    for (size_t i = 1; i < power.size(); ++i) {
        const double hz = static_cast<double>(i) * rate / kFrame;
        const int    b  = std::clamp(static_cast<int>(std::floor(2.0 * std::log2(std::max(hz, 100.0) / 100.0))), 0, 15);
        bands[static_cast<size_t>(b)] += power[i];
    }
    for (double& b : bands)
        b = 10.0 * std::log10(b);
    return bands;
}

inline double BandDistance(const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

inline SeamMeasure MeasureSeam(const Pcm& pcm)
{
    SeamMeasure         m;
    const auto&         s = pcm.samples;
    if (s.size() < 4 * kFrame)
        return m;
    std::vector<double> steps;
    for (size_t i = 1; i < s.size(); ++i)
        steps.push_back(std::fabs(static_cast<double>(s[i]) - static_cast<double>(s[i - 1])));
    std::sort(steps.begin(), steps.end());
    const double p999 = steps[steps.size() * 999 / 1000];
    m.jumpRatio = std::fabs(static_cast<double>(s.front()) - static_cast<double>(s.back())) / std::max(p999, 1e-9);

    // Inner frames stay clear of the seam; the seam frame straddles it.
    std::vector<std::vector<double>> inner;
    for (size_t first = kFrame; first + 2 * kFrame <= s.size(); first += kFrame / 4)
        inner.push_back(BandLevels(FramePower(s, first), pcm.rate));
    std::vector<double> mean(16, 0.0);
    for (const auto& f : inner)
        for (size_t b = 0; b < 16; ++b)
            mean[b] += f[b] / static_cast<double>(inner.size());
    double worstInner = 0.0;
    for (const auto& f : inner)
        worstInner = std::max(worstInner, BandDistance(f, mean));
    const double seam = BandDistance(BandLevels(FramePower(s, s.size() - kFrame / 2), pcm.rate), mean);
    m.spectralRatio   = seam / std::max(worstInner, 1.0);  // a steady tone varies by nothing: 1 dB is no change
    return m;
}

// How well a loop keeps a rhythm of period frames across its seam: the correlation of the frames
// after the seam with those one period before them (which lie before the seam), over the same
// correlation anywhere inside. About 1 for a loop of whole periods; well below for one cut short,
// which stumbles once a lap even where it does not click.
inline double RhythmAcrossSeam(const Pcm& pcm, double period)
{
    const auto&  s = pcm.samples;
    const size_t n = s.size();
    const size_t p = static_cast<size_t>(std::lround(period));
    const size_t w = std::max<size_t>(p, pcm.rate / 50);  // at least 20 ms compared
    if (n < 4 * (p + w))
        return 0.0;
    auto correlation = [&s, n](size_t first, size_t lag, size_t count) {
        double sum = 0.0, a = 0.0, b = 0.0;
        for (size_t k = 0; k < count; ++k) {
            const double x = s[(first + k) % n];
            const double y = s[(first + k + n - lag) % n];
            sum += x * y;
            a += x * x;
            b += y * y;
        }
        return sum / std::sqrt(std::max(a * b, 1e-18));
    };
    double inner = 0.0;
    int    count = 0;
    for (size_t first = p + w; first + w < n - w; first += w) {
        inner += correlation(first, p, w);
        ++count;
    }
    inner /= std::max(count, 1);
    return correlation(0, p, w) / std::max(inner, 1e-9);
}

}  // namespace audiotest
