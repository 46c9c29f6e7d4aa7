/*
 * Decodes an Ogg Vorbis file to 16-bit PCM through vorbisfile, which reaches the file through four
 * stdio callbacks. Opening takes the format and the total decoded size from the stream, and
 * reading then goes on from wherever the last read stopped. Once the open succeeds the decoder
 * owns the file handle, so clearing the decoder is what closes it.
 */
#include "engine/sound/OggFile.h"

#include "engine/core/FileSystem.h"
#include "platform/system/System.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <limits>

namespace {

size_t ReadCallback(void* ptr, size_t size, size_t count, void* source)
{
    return std::fread(ptr, size, count, static_cast<FILE*>(source));
}

int SeekCallback(void* source, ogg_int64_t offset, int whence)
{
    return fseeko(static_cast<FILE*>(source), static_cast<off_t>(offset), whence);
}

int CloseCallback(void* source)
{
    return std::fclose(static_cast<FILE*>(source));
}

long TellCallback(void* source)
{
    return std::ftell(static_cast<FILE*>(source));
}

}  // namespace

COggFile::COggFile() : m_stream(std::make_unique<OggVorbis_File>()) {}

COggFile::~COggFile()
{
    Close();
}

bool COggFile::Open(const char* path)
{
    Close();
    if (!path)
        return false;
    FILE* file = OpenFile(path, "rb");
    if (!file)
        return false;
    ov_callbacks callbacks = {ReadCallback, SeekCallback, CloseCallback, TellCallback};
    if (ov_open_callbacks(file, m_stream.get(), nullptr, 0, callbacks) != 0) {
        std::fclose(file);  // not taken over on failure
        sys::DebugOutput("SOUND: not an Ogg Vorbis stream: %s\n", path);
        return false;
    }
    vorbis_info* info = ov_info(m_stream.get(), -1);
    ogg_int64_t  total = ov_pcm_total(m_stream.get(), -1);
    // A stream whose length cannot be determined gives a negative total and is refused, as is one
    // with more than two channels. ov_clear closes the file here through CloseCallback, so a
    // further fclose would close it twice.
    if (!info || info->channels < 1 || info->channels > 2 || total < 0) {
        ov_clear(m_stream.get());
        return false;
    }
    m_format = snd::PcmFormat(static_cast<uint16_t>(info->channels), 16, static_cast<uint32_t>(info->rate));
    // Two bytes per channel: 44100 stereo frames give 44100 x 2 x 2 = 176400 bytes. The product is
    // 64-bit, so the cap applies before narrowing.
    ogg_int64_t bytes = total * info->channels * 2;
    m_pcmSize = bytes > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                            : static_cast<int32_t>(bytes);
    m_open = true;
    return true;
}

bool COggFile::Read(uint8_t* buffer, uint32_t bytes, uint32_t* read)
{
    if (read)
        *read = 0;
    if (!m_open || !buffer || !read)
        return false;
    const uint32_t frame = m_format.blockAlign;
    uint32_t got = 0;
    // Whole frames only: a request smaller than one frame would read as the end of the stream.
    while (bytes - got >= frame) {
        int  section = 0;
        // One ov_read may return far fewer bytes than asked, so the loop goes on until the request
        // is full.
        long r = ov_read(m_stream.get(), reinterpret_cast<char*>(buffer + got), static_cast<int>(bytes - got),
                         0 /*little-endian*/, 2, 1 /*signed*/, &section);
        if (r > 0) {
            got += static_cast<uint32_t>(r);
            continue;
        }
        if (r == 0 || r == OV_EBADLINK)
            break;
        if (r == OV_HOLE)
            continue;  // a gap in the data: nothing decoded, go on after it
        break;         // any other decoder error ends this read
    }
    *read = got;
    return true;
}

void COggFile::Close()
{
    if (m_open)
        ov_clear(m_stream.get());
    m_open    = false;
    m_pcmSize = 0;
}
