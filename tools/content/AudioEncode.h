// Sound content: PCM synthesized by code, written as RIFF WAV or encoded as Ogg Vorbis. Shared by
// the sound and music generators and by the engine's sound tests, which need real Ogg streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A canonical 44-byte-header PCM WAV of 16-bit samples (interleaved when stereo).
std::vector<uint8_t> EncodeWav(const std::vector<int16_t>& samples, int channels, int rate);

// Ogg Vorbis at a VBR quality (-0.1 .. 1.0). The stream serial is fixed, so the same samples
// always give the same bytes. False when the encoder refuses the parameters.
bool EncodeOggVorbis(const std::vector<int16_t>& samples, int channels, int rate, float quality,
                     std::vector<uint8_t>& out);

// One recording of a ".snd" cross-fade set: its volume (percent) and pitch factor over engine
// speed, and the speed at which it plays at its recorded pitch.
struct SampleSetPoint
{
    int32_t rpm           = 0;
    int32_t volumePercent = 0;
    float   pitch         = 1.0f;
};

struct SampleSetEntry
{
    std::string                 name;  // relative to the set's folder, without ".enc"
    std::vector<SampleSetPoint> points;
    int32_t                     referenceRpm = 5000;
    bool                        pitchByRpm   = true;
};

// A version 4 ".snd" set: every entry with its reference rpm and pitch flag, then the volume mode
// (logarithmic: the level scales the amplitude, so a set at level 0 is silent).
std::vector<uint8_t> EncodeSampleSet(const std::vector<SampleSetEntry>& entries, bool logarithmicVolume);
