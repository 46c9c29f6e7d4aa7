/*
 * Builds sound files in memory: WAV and sample sets byte by byte, Ogg Vorbis through libvorbis and
 * libogg. The hand-written formats go through Put16 and Put32, which fix the byte order whatever
 * the host's. In the Vorbis path, samples become analysis blocks, blocks become packets and
 * packets become pages, and AppendPage copies each page out before libogg reuses its memory.
 */
#include "tools/content/AudioEncode.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Low byte first: 0x1234 is written as 34 12.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void PutId(std::vector<uint8_t>& out, const char* id)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(id[i]));
}

void AppendPage(std::vector<uint8_t>& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

constexpr int kSerial = 0x56454C4B;  // fixed: reproducible files

}  // namespace

std::vector<uint8_t> EncodeWav(const std::vector<int16_t>& samples, int channels, int rate)
{
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    const uint32_t align     = static_cast<uint32_t>(channels * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    PutId(out, "RIFF");
    // The RIFF size leaves out its own tag and size field, so it is the 44-byte header less 8,
    // plus the data.
    Put32(out, 36 + dataBytes);
    PutId(out, "WAVE");
    PutId(out, "fmt ");
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(channels));
    Put32(out, static_cast<uint32_t>(rate));
    // Bytes per second: 44100 Hz stereo gives 44100 * 4 = 176400.
    Put32(out, static_cast<uint32_t>(rate) * align);
    Put16(out, align);
    Put16(out, 16);
    PutId(out, "data");
    Put32(out, dataBytes);
    for (int16_t s : samples)
        Put16(out, static_cast<uint16_t>(s));
    return out;
}

std::vector<uint8_t> EncodeSampleSet(const std::vector<SampleSetEntry>& entries, bool logarithmicVolume)
{
    std::vector<uint8_t> out;
    Put32(out, 4);
    Put32(out, static_cast<uint32_t>(entries.size()));
    for (const SampleSetEntry& e : entries) {
        // The length counts the terminating zero, so "idle" is written as 5 followed by five
        // bytes.
        Put32(out, static_cast<uint32_t>(e.name.size() + 1));
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.push_back(0);
        Put32(out, static_cast<uint32_t>(e.points.size()));
        for (const SampleSetPoint& p : e.points) {
            uint32_t bits = 0;
            // Copies the float's bit pattern, which a pointer cast could not do without breaking
            // the aliasing rules.
            std::memcpy(&bits, &p.pitch, sizeof(bits));
            Put32(out, static_cast<uint32_t>(p.rpm));
            Put32(out, static_cast<uint32_t>(p.volumePercent));
            Put32(out, bits);
        }
        Put32(out, static_cast<uint32_t>(e.referenceRpm));
        out.push_back(e.pitchByRpm ? 1 : 0);
    }
    out.push_back(logarithmicVolume ? 1 : 0);
    return out;
}

bool EncodeOggVorbis(const std::vector<int16_t>& samples, int channels, int rate, float quality,
                     std::vector<uint8_t>& out)
{
    out.clear();
    // Samples must form whole frames: five samples in stereo are refused. The output has been
    // cleared by then, so a failure leaves it empty.
    if (channels < 1 || channels > 2 || rate <= 0 || samples.size() % static_cast<size_t>(channels) != 0)
        return false;

    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0) {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "velkaro-content");
    vorbis_dsp_state dsp;
    vorbis_block     block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, kSerial);

    ogg_packet header;
    ogg_packet headerComment;
    ogg_packet headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    ogg_page page;
    // Flush, unlike pageout, emits pages that aren't full. The headers thus end their page and
    // audio starts on a new one, as Vorbis in Ogg requires.
    while (ogg_stream_flush(&stream, &page) != 0)
        AppendPage(out, page);

    const size_t frames = samples.size() / static_cast<size_t>(channels);
    const size_t chunk  = 1024;
    size_t       done   = 0;
    bool         eos    = false;
    while (!eos) {
        // For 2500 frames, n runs 1024, 1024, 452 and then 0, which signals the end. Empty input
        // goes straight to the end signal.
        size_t n = std::min(chunk, frames - done);
        if (n == 0) {
            vorbis_analysis_wrote(&dsp, 0);  // end of stream
        } else {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            // Splits interleaved samples into one array per channel; dividing by 32768 maps the
            // lowest sample to exactly -1.
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = static_cast<float>(samples[(done + i) * static_cast<size_t>(channels) +
                                                              static_cast<size_t>(c)]) / 32768.0f;
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
            done += n;
        }
        // Drains everything ready before more input: one chunk may complete no block or several,
        // and a block may yield no packet yet.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) {
                    AppendPage(out, page);
                    if (ogg_page_eos(&page))
                        eos = true;
                }
            }
        }
        if (n == 0)
            eos = true;  // everything after the end marker has been paged out above
    }
    while (ogg_stream_flush(&stream, &page) != 0)
        AppendPage(out, page);

    // Torn down in reverse order: the block and the analyser refer to info, so info goes last.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return !out.empty();
}
