// Sound content: PCM synthesized by code, written as RIFF WAV or encoded as Ogg Vorbis. Shared by
// the sound and music generators and by the engine's sound tests, which need real Ogg streams.
#pragma once

#include <cstdint>
#include <vector>

// A canonical 44-byte-header PCM WAV of 16-bit samples (interleaved when stereo).
std::vector<uint8_t> EncodeWav(const std::vector<int16_t>& samples, int channels, int rate);

// Ogg Vorbis at a VBR quality (-0.1 .. 1.0). The stream serial is fixed, so the same samples
// always give the same bytes. False when the encoder refuses the parameters.
bool EncodeOggVorbis(const std::vector<int16_t>& samples, int channels, int rate, float quality,
                     std::vector<uint8_t>& out);
