/*
 * Builds sound files in memory, puts them on disk and plays them without a sound card. The Put
 * helpers append little-endian fields to a byte vector, from which MakeWav and SndFile assemble
 * whole file images. TempFolder writes those images, scrambling samples on the way, and deletes
 * everything when it goes. LoopbackSoundSystem then loads from such paths through System(), and
 * Render hands back the mixed samples for measuring. A test therefore writes its files first,
 * creates and plays its sounds next, and renders last.
 */
#pragma once
// Shared by the engine sound tests: a fresh temp folder, WAV bytes built field by field, the
// scrambled sample files the sound system reads, and a loopback sound system to render.

#include "engine/core/Scramble.h"
#include "engine/sound/SoundSystem.h"
#include "engine/sound/SoundXFader.h"
#include "platform/audio/Device.h"
#include "platform/audio/SignalMeasure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sndtest {

// Low byte first, and bits above the lowest 16 are dropped: 0x1234 goes out as 34 12.
inline void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

inline void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Writes exactly four characters and no terminator, so id must have at least four; "fmt " needs
// its space.
inline void PutId(std::vector<uint8_t>& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(id[i]));
}

// A RIFF WAV: PCM unless tag says otherwise; data as given.
inline std::vector<uint8_t> MakeWav(uint16_t channels, uint32_t rate, uint16_t bits, const std::vector<uint8_t>& data,
                                    uint16_t tag = 1)
{
    std::vector<uint8_t> out;
    PutId(out, "RIFF");
    // Holds the place of the RIFF size, which is known only once the data and its padding are in.
    Put32(out, 0);
    PutId(out, "WAVE");
    PutId(out, "fmt ");
    // The size of the six fields that follow: 2 + 2 + 4 + 4 + 2 + 2.
    Put32(out, 16);
    Put16(out, tag);
    Put16(out, channels);
    Put32(out, rate);
    // Bytes per second: 44100 Hz stereo at 16 bits gives 176400, with 4 bytes to a frame in the
    // next field.
    Put32(out, rate * channels * bits / 8);
    Put16(out, static_cast<uint32_t>(channels * bits / 8));
    Put16(out, bits);
    PutId(out, "data");
    Put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    // RIFF chunks start on even offsets. The padding byte counts in the RIFF size but not in the
    // data size written above.
    if (data.size() & 1)
        out.push_back(0);
    // Leaves out the id and the size field itself: 4 bytes of data make a 48-byte file and a size
    // of 40.
    uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<uint8_t>((riff >> (8 * i)) & 0xFF);
    return out;
}

// One sample of a ".snd" set as the file spells it.
struct SndSample {
    std::string           name;
    std::vector<RpmPoint> points;
    int32_t               referenceRpm = 5000;
    uint8_t               pitchByRpm   = 1;
};

// The version decides the layout: referenceRpm and pitchByRpm are written from version 3 on,
// logMode from version 4 on. In older versions their values are silently left out.
inline std::vector<uint8_t> SndFile(int32_t version, const std::vector<SndSample>& samples, uint8_t logMode = 0)
{
    std::vector<uint8_t> out;
    Put32(out, static_cast<uint32_t>(version));
    Put32(out, static_cast<uint32_t>(samples.size()));
    for (const SndSample& s : samples) {
        // The length counts the closing zero: "x.wav" is written as 6.
        Put32(out, static_cast<uint32_t>(s.name.size() + 1));
        for (char c : s.name)
            out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
        Put32(out, static_cast<uint32_t>(s.points.size()));
        for (const RpmPoint& p : s.points) {
            Put32(out, static_cast<uint32_t>(p.rpm));
            Put32(out, static_cast<uint32_t>(p.volumePercent));
            uint32_t bits = 0;
            // Copies the bits of the pitch as they are; a cast would turn the value into a whole
            // number.
            std::memcpy(&bits, &p.pitch, 4);
            Put32(out, bits);
        }
        if (version >= 3) {
            Put32(out, static_cast<uint32_t>(s.referenceRpm));
            out.push_back(s.pitchByRpm);
        }
    }
    // One byte for the whole set, after the last sample.
    if (version >= 4)
        out.push_back(logMode);
    return out;
}

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-sound-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
        char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        // The error_code form reports failure without throwing, which a destructor must not do.
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would delete the folder while the other object still used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string Path(const std::string& name) const { return (m_path / name).string(); }

    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        // Lets name contain folders that do not exist yet, such as "ui/sounds/x.wav.enc".
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        std::ofstream f(Path(name), std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // name is the sample's name as the game spells it ("x.wav"); the file is "x.wav.enc".
    void WriteSample(const std::string& name, std::vector<uint8_t> wav) const
    {
        // Works in place on the by-value parameter, so the caller's bytes stay readable for
        // comparison.
        ScrambleBytes(wav.data(), wav.size());
        Write(name + ".enc", wav);
    }

private:
    std::filesystem::path m_path;
};

class LoopbackSoundSystem {
public:
    explicit LoopbackSoundSystem(uint32_t rate = 44100) : m_rate(rate)
    {
        // EXPECT rather than ASSERT, since a constructor cannot return early with a value as
        // ASSERT does.
        EXPECT_EQ(m_system.InitializeLoopback(2, rate), S_OK);
    }

    CSoundSystem& System() { return m_system; }

    Rendered Render(uint32_t frames)
    {
        Rendered r;
        // Two interleaved channels, matching the 2 given to InitializeLoopback: 441 frames need
        // 882 samples.
        r.samples.resize(static_cast<size_t>(frames) * 2);
        m_system.GetDevice()->Render(r.samples.data(), frames);
        return r;
    }

    uint32_t Rate() const { return m_rate; }

private:
    CSoundSystem m_system;
    uint32_t     m_rate;
};

}  // namespace sndtest
