/*
 * Parses a RIFF form and hands out the bytes of its "data" chunk in order. Every open first calls
 * Close, then sets the source and its size, and ends in ReadSource, which runs ReadHeader and
 * FindData and closes again if either fails. All bytes come through SourceRead, which checks the
 * range and brings back a dropped memory copy. Read and SeekToData share m_readPos, and nothing
 * here locks, so callers on several threads must keep them apart.
 */
#include "engine/sound/WavFile.h"

#include "engine/core/FileSystem.h"

#include <algorithm>
#include <cstring>

namespace {

// The first character lands in the low byte, so a tag compares equal to U32 of the same four bytes
// in the source: "RIFF" is 0x46464952. Going through uint8_t keeps a negative char from spreading
// its sign bits.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

constexpr uint32_t kRiff = FourCC('R', 'I', 'F', 'F');
constexpr uint32_t kWave = FourCC('W', 'A', 'V', 'E');
constexpr uint32_t kFmt  = FourCC('f', 'm', 't', ' ');
constexpr uint32_t kData = FourCC('d', 'a', 't', 'a');

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

CWavFile::~CWavFile()
{
    Close();
}

bool CWavFile::SourceRead(uint32_t offset, void* out, uint32_t bytes)
{
    // Subtracting avoids a 32-bit wrap: in a 100-byte source, offset 90 plus 0xFFFFFFF0 bytes
    // would wrap to 74 and pass, but here the count is compared with 10. m_memorySize survives
    // DropMemory, so the check also holds for a dropped copy.
    if (offset > m_memorySize || bytes > m_memorySize - offset)
        return false;
    if (m_isMemory) {
        if (!EnsureMemory())
            return false;
        std::memcpy(out, m_memory + offset, bytes);
        return true;
    }
    if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0)
        return false;
    return std::fread(out, 1, bytes, m_file) == bytes;
}

HRESULT CWavFile::Open(const char* name, uint32_t mode)
{
    Close();
    if (!name || mode != kRead)
        return E_INVALIDARG;
    StringCopyN(m_name, name, sizeof(m_name));
    m_file = OpenFile(name, "rb");
    if (!m_file)
        return E_FAIL;
    long size = -1;
    if (std::fseek(m_file, 0, SEEK_END) == 0)
        size = std::ftell(m_file);
    // A failed seek or tell leaves size at -1. Offsets are kept in 32 bits, so larger files are
    // refused.
    if (size < 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFul) {
        Close();
        return E_FAIL;
    }
    m_memorySize = static_cast<uint32_t>(size);
    return ReadSource();
}

HRESULT CWavFile::OpenMemory(const uint8_t* block, uint32_t size)
{
    Close();
    if (!block || size == 0)
        return E_INVALIDARG;
    m_isMemory   = true;
    m_memory     = block;
    m_memorySize = size;
    return ReadSource();
}

HRESULT CWavFile::OpenMemory(std::vector<uint8_t> block)
{
    if (block.empty() || block.size() > 0xFFFFFFFFu) {
        Close();
        return E_INVALIDARG;
    }
    // Close empties m_ownedCopy, so it must run before the new block is moved in.
    Close();
    m_ownedCopy  = std::move(block);
    m_isMemory   = true;
    m_memory     = m_ownedCopy.data();
    m_memorySize = static_cast<uint32_t>(m_ownedCopy.size());
    return ReadSource();
}

HRESULT CWavFile::OpenMemory(std::vector<uint8_t> block, Reload reload)
{
    HRESULT hr = OpenMemory(std::move(block));
    // Stored only after the open, because the Close inside it clears m_reload.
    if (Succeeded(hr))
        m_reload = std::move(reload);
    return hr;
}

// A borrowed block has no reload and so stays. Format, sizes and m_readPos are kept, so the next
// Read carries on where the last one ended.
void CWavFile::DropMemory()
{
    if (!m_isMemory || !m_reload || !m_memory)
        return;
    // Swapping with an empty vector gives the storage back; clear() alone would keep the capacity.
    std::vector<uint8_t>().swap(m_ownedCopy);
    m_memory = nullptr;
}

bool CWavFile::EnsureMemory()
{
    if (m_memory)
        return true;
    if (!m_reload)
        return false;
    // Read into a local first: after a failed reload the copy is still marked as dropped, and the
    // next read tries again.
    std::vector<uint8_t> bytes;
    // The header read at the open must still describe it: a changed file reads as nothing.
    if (!m_reload(bytes) || bytes.size() != m_memorySize)
        return false;
    m_ownedCopy = std::move(bytes);
    m_memory    = m_ownedCopy.data();
    return true;
}

HRESULT CWavFile::ReadSource()
{
    // ReadHeader refuses to run unless the mode is set.
    m_mode     = kRead;
    HRESULT hr = ReadHeader();
    if (Succeeded(hr))
        hr = FindData();
    if (Failed(hr))
        Close();
    return hr;
}

HRESULT CWavFile::ReadHeader()
{
    if (m_mode != kRead)
        return E_FAIL;
    uint8_t head[12];
    if (!SourceRead(0, head, sizeof(head)) || U32(head) != kRiff || U32(head + 8) != kWave)
        return E_FAIL;
    // Must be set before FindChunk, whose limit, FormEnd, is worked out from this size.
    m_riff = {kRiff, U32(head + 4), 8};
    uint32_t size = 0;
    uint64_t body = 0;
    if (!FindChunk(kFmt, size, body) || size < 16 || body + size > FormEnd())
        return E_FAIL;
    uint8_t f[18] = {};
    if (!SourceRead(static_cast<uint32_t>(body), f, 16))
        return E_FAIL;
    auto fmt = std::make_unique<snd::WaveFormat>();
    fmt->formatTag      = U16(f);
    fmt->channels       = U16(f + 2);
    fmt->samplesPerSec  = U32(f + 4);
    fmt->avgBytesPerSec = U32(f + 8);
    fmt->blockAlign     = U16(f + 12);
    fmt->bitsPerSample  = U16(f + 14);
    // PCM needs just the first 16 bytes. For other tags a 50-byte chunk can hold 18 + 32 extra
    // bytes; a count of 33 is refused.
    if (fmt->formatTag != snd::kFormatPcm) {
        // Other tags carry a count of extra bytes, which must lie inside the chunk.
        if (size < 18 || !SourceRead(static_cast<uint32_t>(body + 16), f + 16, 2))
            return E_FAIL;
        uint16_t extra = U16(f + 16);
        if (18u + extra > size)
            return E_FAIL;
        fmt->extra.resize(extra);
        if (extra && !SourceRead(static_cast<uint32_t>(body + 18), fmt->extra.data(), extra))
            return E_FAIL;
    }
    m_format = std::move(fmt);
    return S_OK;
}

// The sum is 64-bit: a stored size of 0xFFFFFFFF gives 0x100000007, where 32 bits would wrap to 7.
uint64_t CWavFile::FormEnd() const
{
    // The form ends at its stored size or at the end of the source, whichever is first.
    return std::min<uint64_t>(m_memorySize, 8ull + m_riff.size);
}

// Walks from the first chunk, after the 12-byte form header. A 16-byte chunk at 12 has its body at
// 20 and the next chunk at 36; a 5-byte one is padded, so the next is at 26. On false, size and
// body may hold a chunk that did not match.
bool CWavFile::FindChunk(uint32_t id, uint32_t& size, uint64_t& body)
{
    const uint64_t formEnd = FormEnd();
    uint64_t       pos     = 12;
    while (pos + 8 <= formEnd) {
        uint8_t ch[8];
        if (!SourceRead(static_cast<uint32_t>(pos), ch, sizeof(ch)))
            return false;
        size = U32(ch + 4);
        body = pos + 8;
        if (U32(ch) == id)
            return true;
        pos = body + size + (size & 1);  // chunks are padded to an even length
    }
    return false;
}

// The search starts again from the first chunk, so "data" may also come before "fmt ". With a
// stored size of 5000, a body at 44 and a source of 1044 bytes, m_dataSize becomes 1000. The
// subtraction cannot wrap, since FindChunk returns only headers that lie inside the source.
HRESULT CWavFile::FindData()
{
    uint32_t size = 0;
    uint64_t body = 0;
    if (!FindChunk(kData, size, body))
        return E_FAIL;
    m_data = {kData, size, static_cast<uint32_t>(body)};
    // A cut-short file plays what it holds.
    m_dataSize = static_cast<uint32_t>(std::min<uint64_t>(size, m_memorySize - body));
    m_readPos  = 0;
    return S_OK;
}

HRESULT CWavFile::SeekToData()
{
    if (m_mode != kRead || m_data.id != kData)
        return E_FAIL;
    m_readPos = 0;
    return S_OK;
}

// At the end of "data" this succeeds with *read 0. When the source fails, *read is 0 as well and
// m_readPos stays put, so the same bytes can be asked for again.
HRESULT CWavFile::Read(uint8_t* buffer, uint32_t bytes, uint32_t* read)
{
    if (read)
        *read = 0;
    if (m_mode != kRead || m_data.id != kData)
        return E_FAIL;
    if (!buffer || !read)
        return E_INVALIDARG;
    uint32_t n = std::min(bytes, m_dataSize - m_readPos);
    if (n && !SourceRead(m_data.offset + m_readPos, buffer, n))
        return E_FAIL;
    m_readPos += n;
    *read = n;
    return S_OK;
}

// Can be called repeatedly and on a reader that was never opened.
HRESULT CWavFile::Close()
{
    if (m_file)
        std::fclose(m_file);
    m_file       = nullptr;
    m_format.reset();
    m_riff       = {};
    m_data       = {};
    m_dataSize   = 0;
    m_readPos    = 0;
    m_mode       = 0;
    m_isMemory   = false;
    m_memory     = nullptr;
    m_memorySize = 0;
    m_ownedCopy.clear();
    m_ownedCopy.shrink_to_fit();
    m_reload     = nullptr;
    return S_OK;
}
