#pragma once
// RIFF WAV reader over a file or a block of memory (the unscrambled samples). Only the "fmt "
// and "data" chunks matter; the reader never trusts a size beyond what the source holds.

#include "engine/core/StringUtil.h"
#include "platform/audio/Audio.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

struct RiffChunk {
    uint32_t id     = 0;
    uint32_t size   = 0;  // as stored
    uint32_t offset = 0;  // of the chunk's data, from the source start
};

class CWavFile {
public:
    enum : uint32_t { kRead = 1 };

    CWavFile() = default;
    virtual ~CWavFile();
    CWavFile(const CWavFile&) = delete;
    CWavFile& operator=(const CWavFile&) = delete;

    HRESULT Open(const char* name, uint32_t mode);                 // reading only; through the engine's file layer
    HRESULT OpenMemory(const uint8_t* block, uint32_t size);       // the block must outlive the reader
    HRESULT OpenMemory(std::vector<uint8_t> block);                // the reader keeps its own copy
    // Reads the same bytes again from where they came; false when they cannot be had.
    using Reload = std::function<bool(std::vector<uint8_t>&)>;
    // As OpenMemory, but the copy may be let go (DropMemory) and is read again when next needed.
    HRESULT OpenMemory(std::vector<uint8_t> block, Reload reload);
    // Frees a reloadable copy until the next read; without a reload it keeps the copy.
    void    DropMemory();
    HRESULT ReadHeader();                                           // the "RIFF"/"WAVE" form and its "fmt "
    HRESULT SeekToData();                                           // back to the first byte of "data"
    HRESULT Read(uint8_t* buffer, uint32_t bytes, uint32_t* read);  // at most what is left of "data"
    uint32_t GetSize() const { return m_dataSize; }                 // bytes of "data"
    const snd::WaveFormat* GetFormat() const { return m_format.get(); }  // null until a header was read
    HRESULT Close();

private:
    bool     SourceRead(uint32_t offset, void* out, uint32_t bytes);  // exact, or false
    bool     EnsureMemory();  // a dropped copy read again; false when it no longer matches
    uint32_t SourceSize() const { return m_memorySize; }
    HRESULT  ReadSource();  // header and data chunk of the source just opened; closes on failure
    HRESULT  FindData();
    uint64_t FormEnd() const;
    // The first chunk of the form with that id: its stored size and where its body starts.
    bool     FindChunk(uint32_t id, uint32_t& size, uint64_t& body);

    std::unique_ptr<snd::WaveFormat> m_format;
    FILE*                            m_file       = nullptr;
    RiffChunk                        m_riff;
    RiffChunk                        m_data;
    uint32_t                         m_dataSize   = 0;
    uint32_t                         m_readPos    = 0;  // bytes of "data" already read
    uint32_t                         m_mode       = 0;
    bool                             m_isMemory   = false;
    const uint8_t*                   m_memory     = nullptr;
    uint32_t                         m_memorySize = 0;  // of the memory block, or of the file
    std::vector<uint8_t>             m_ownedCopy;
    Reload                           m_reload;  // set when the owned copy may be dropped
    char                             m_name[260]  = {};
};
