#pragma once
// Ogg Vorbis decoded through vorbisfile into 16-bit signed little-endian PCM.

#include "platform/audio/Audio.h"

#include <cstdint>
#include <memory>

struct OggVorbis_File;

class COggFile {
public:
    COggFile();
    virtual ~COggFile();
    COggFile(const COggFile&) = delete;
    COggFile& operator=(const COggFile&) = delete;

    bool Open(const char* path);                             // closes an open stream first
    bool Read(uint8_t* buffer, uint32_t bytes, uint32_t* read);  // false when not open
    void Close();

    const snd::WaveFormat* GetFormat() const { return m_open ? &m_format : nullptr; }
    int32_t                GetPcmSize() const { return m_pcmSize; }  // total samples x channels x 2
    bool                   IsOpen() const { return m_open; }

private:
    snd::WaveFormat                 m_format;
    std::unique_ptr<OggVorbis_File> m_stream;
    bool                            m_open    = false;
    int32_t                         m_pcmSize = 0;
};
