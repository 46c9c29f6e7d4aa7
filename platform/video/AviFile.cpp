/*
 * Parses an AVI into a list of frame positions, reads and decodes single frames on request, and
 * builds small motion-JPEG AVIs in memory. Open walks the nested chunks through ReadList, which
 * fills in the stream header, the bitmap format and the list of stored frames; ReadIndex may
 * supply a second list that replaces the first. Frame bytes stay on disk until ReadFrame seeks to
 * them, so the file stays open until Close. LocateDecoder takes the handler and format Open found
 * and returns the decoder for the bytes ReadFrame delivers. EncodeMjpegAvi writes the same layout
 * the reader expects, with its headers ahead of the frames and the index last.
 */
#include "platform/video/AviFile.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstring>

namespace vid {

namespace {

constexpr uint32_t kRiff = FourCC('R', 'I', 'F', 'F');
constexpr uint32_t kList = FourCC('L', 'I', 'S', 'T');
constexpr uint32_t kAvi  = FourCC('A', 'V', 'I', ' ');
constexpr uint32_t kHdrl = FourCC('h', 'd', 'r', 'l');
constexpr uint32_t kStrl = FourCC('s', 't', 'r', 'l');
constexpr uint32_t kStrh = FourCC('s', 't', 'r', 'h');
constexpr uint32_t kStrf = FourCC('s', 't', 'r', 'f');
constexpr uint32_t kVids = FourCC('v', 'i', 'd', 's');
constexpr uint32_t kMovi = FourCC('m', 'o', 'v', 'i');
constexpr uint32_t kRec  = FourCC('r', 'e', 'c', ' ');
constexpr uint32_t kIdx1 = FourCC('i', 'd', 'x', '1');
constexpr uint32_t kAvih = FourCC('a', 'v', 'i', 'h');
constexpr uint32_t kDib  = FourCC('D', 'I', 'B', ' ');
constexpr uint32_t kMjpg = FourCC('M', 'J', 'P', 'G');
constexpr uint32_t kMjpgLower = FourCC('m', 'j', 'p', 'g');
constexpr int32_t  kMaxSide = 4096;
// Equals 4096 x 4096 pixels of 4 bytes, the largest uncompressed picture SidesFit lets through. It
// also keeps a frame's size within int, which the JPEG loader takes.
constexpr uint32_t kMaxFrameBytes = 64u << 20;

// Compared without std::abs: the lowest height has no positive counterpart, and would pass as one.
bool SidesFit(const BitmapFormat& format)
{
    return format.width > 0 && format.width <= kMaxSide && format.height != 0 && format.height >= -kMaxSide &&
           format.height <= kMaxSide;
}

// Reads little-endian whatever the machine's byte order. The top byte is widened before its shift
// because a value of 0x80 or more moved up 24 bits would not fit a signed int.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Lowers only the ASCII letters of a four-character code, byte by byte, so codes compare without
// regard to case: "DIB " becomes "dib " with its space kept, and zero stays zero.
uint32_t Lower(uint32_t code)
{
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t c = static_cast<uint8_t>(code >> (8 * i));
        if (c >= 'A' && c <= 'Z')
            c = static_cast<uint8_t>(c - 'A' + 'a');
        out |= static_cast<uint32_t>(c) << (8 * i);
    }
    return out;
}

// The two-digit stream number of a "00dc" style chunk id, or -1.
int32_t StreamOfChunk(uint32_t id)
{
    // The code's first character sits in the lowest byte, so "01dc" gives a = '0' and b = '1',
    // stream 1.
    const char a = static_cast<char>(id & 0xFF), b = static_cast<char>((id >> 8) & 0xFF);
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return -1;
    return (a - '0') * 10 + (b - '0');
}

// Looks at the last two characters only: "dc" and "db" pass whatever the stream number, which
// callers check through StreamOfChunk.
bool IsVideoChunk(uint32_t id)
{
    const char c = static_cast<char>((id >> 16) & 0xFF), d = static_cast<char>((id >> 24) & 0xFF);
    return (c == 'd' && (d == 'c' || d == 'b'));
}

// Copies raw bitmap rows to the output, flipping them when the height is positive. LocateDecoder
// creates it only for 24 or 32 bits and sides SidesFit accepts, so the width is positive; the
// caller's buffer must hold width x |height| pixels.
class UncompressedDecoder : public Decoder {
public:
    UncompressedDecoder(int32_t width, int32_t height, uint16_t bits) : m_width(width), m_height(height), m_bits(bits) {}
    bool Decode(const uint8_t* data, size_t size, uint32_t* out) override
    {
        const size_t bytesPerPixel = m_bits / 8u;
        // Stored rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and
        // occupy (15 + 3) & ~3 = 16.
        const size_t stride = (static_cast<size_t>(std::abs(m_width)) * bytesPerPixel + 3u) & ~size_t{3};
        const size_t rows = static_cast<size_t>(std::abs(m_height));
        // Checked once for the whole picture, so the loops below need no bounds tests. Surplus
        // bytes are ignored.
        if (size < stride * rows)
            return false;
        const bool bottomUp = m_height > 0;
        for (size_t y = 0; y < rows; ++y) {
            // A positive height means the last row is stored first: with 480 rows, output row 0
            // comes from stored row 479.
            const uint8_t* row = data + stride * (bottomUp ? rows - 1 - y : y);
            uint32_t* dst = out + y * static_cast<size_t>(m_width);
            for (int32_t x = 0; x < m_width; ++x) {
                const uint8_t* p = row + static_cast<size_t>(x) * bytesPerPixel;
                // Pixels are stored blue, green, red. A fourth byte, when there is one, is ignored
                // and the top byte is set to 0xFF.
                dst[x] = 0xFF000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
            }
        }
        return true;
    }

private:
    int32_t  m_width, m_height;
    uint16_t m_bits;
};

// Has stb_image unpack each frame as a complete JPEG, then repacks its pixels. No state passes
// from one frame to the next, so frames can be decoded in any order.
class MjpegDecoder : public Decoder {
public:
    MjpegDecoder(int32_t width, int32_t height) : m_width(width), m_height(height) {}
    bool Decode(const uint8_t* data, size_t size, uint32_t* out) override
    {
        if (size == 0 || size > kMaxFrameBytes)
            return false;
        int w = 0, h = 0, channels = 0;
        // The final 3 asks for RGB output even when the JPEG is grey; the file's own channel count
        // goes to channels and is not used.
        stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 3);
        if (!pixels)
            return false;
        // The JPEG carries its own dimensions, which may differ from the stream's. The caller
        // sized the output from the stream's format, so a mismatch must write nothing.
        const bool fits = w == m_width && h == std::abs(m_height);
        if (fits)
            for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(h); i < n; ++i) {
                const stbi_uc* p = pixels + i * 3;
                out[i] = 0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
            }
        // Reached whether or not the size matched, so a rejected picture is released too.
        stbi_image_free(pixels);
        return fits;
    }

private:
    int32_t m_width, m_height;
};

}  // namespace

AviFile::~AviFile() { Close(); }

// Returns the object to its unopened state and can be called when nothing is open. Open calls it
// first, so one object can go through several files, and again on each failure after that.
void AviFile::Close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_fileSize = 0;
    m_moviStart = 0;
    m_haveStream = false;
    m_streamCount = 0;
    m_info = {};
    m_format = {};
    m_frames.clear();
    m_indexed.clear();
}

bool AviFile::Open(const std::string& path)
{
    Close();
    m_file = std::fopen(path.c_str(), "rb");
    if (!m_file)
        return false;
    if (std::fseek(m_file, 0, SEEK_END) != 0) {
        Close();
        return false;
    }
    const long size = std::ftell(m_file);
    // ftell gives -1 on failure; that becomes a size of 0 and is turned away by the 12-byte
    // minimum below.
    m_fileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
    uint8_t header[12];
    if (m_fileSize < 12 || std::fseek(m_file, 0, SEEK_SET) != 0 || std::fread(header, 1, 12, m_file) != 12
        || U32(header) != kRiff || U32(header + 8) != kAvi) {
        Close();
        return false;
    }
    // The RIFF size leaves out the 8 bytes of id and size before it. The sum is made in 64 bits so
    // a size near 4 GB cannot wrap, and is capped at the real file length.
    const uint64_t end = std::min<uint64_t>(m_fileSize, 8ull + U32(header + 4));
    // Starts at byte 12, past the RIFF id, size and "AVI " type.
    if (!ReadList(12, end, 0) || !m_haveStream) {
        Close();
        return false;
    }
    // Decided only after the whole walk, because the index follows the "movi" list and both lists
    // may be filled by then.
    if (!m_indexed.empty())
        m_frames = m_indexed;
    m_indexed.clear();
    // A header that claims more frames than are stored plays what is there.
    const int32_t stored = static_cast<int32_t>(std::min<size_t>(m_frames.size(), 1u << 24));
    // With 80 frames stored, a header length of 100 or 0 becomes 80, while 50 stays 50.
    if (m_info.length <= 0 || m_info.length > stored)
        m_info.length = stored;
    // Whatever start the header gave is dropped, so frame numbers are direct positions in
    // m_frames.
    m_info.start = 0;
    // Rate and scale are divisors or factors in TimeToSample, and the sides size the decoders'
    // pictures, so a file with unusable values is refused here.
    if (m_info.length <= 0 || !SidesFit(m_format) || m_info.rate == 0 || m_info.scale == 0) {
        Close();
        return false;
    }
    return true;
}

// Walks the chunks between two file offsets and calls itself for the lists that matter. It depends
// on file order: a stream's "strh" before its "strf", both before the "movi" frames, and "movi"
// before "idx1". Returns false on a failed read or too deep nesting, which makes Open fail.
bool AviFile::ReadList(uint64_t begin, uint64_t end, int depth)
{
    // Bounds the recursion, since the nesting depth comes from the file.
    if (depth > 8)
        return false;
    uint64_t at = begin;
    bool videoHeader = false;  // this stream list's header was the first video stream's
    while (at + 8 <= end) {
        uint8_t head[12];
        // Seeks afresh for each chunk, so it does not matter where a nested list or the index
        // reading left the file position.
        if (std::fseek(m_file, static_cast<long>(at), SEEK_SET) != 0 || std::fread(head, 1, 8, m_file) != 8)
            return false;
        const uint32_t id = U32(head);
        uint32_t size = U32(head + 4);
        const uint64_t data = at + 8;
        if (data + size > end) {
            // A cut file: a list keeps what of it is there, a cut chunk ends the reading.
            if (id != kList && id != kRiff)
                break;
            // Cannot wrap: the loop condition guarantees that data is not beyond end.
            size = static_cast<uint32_t>(end - data);
        }
        if (id == kList || id == kRiff) {
            if (size < 4 || std::fread(head + 8, 1, 4, m_file) != 4)
                return false;
            const uint32_t type = U32(head + 8);
            if (type == kMovi)
                m_moviStart = data;
            // Counted before descending, so the "strh" inside finds its own stream number as the
            // count minus one; the first list is stream 0.
            if (type == kStrl)
                ++m_streamCount;
            // Other lists are stepped over whole.
            if (type == kHdrl || type == kStrl || type == kMovi || type == kRec)
                if (!ReadList(data + 4, data + size, depth + 1))
                    return false;
        } else if (id == kStrh && size >= 48) {
            uint8_t strh[48];
            if (std::fread(strh, 1, 48, m_file) != 48)
                return false;
            // m_haveStream is set only once a "strf" has been read, so a video stream without a
            // usable format gives way to the next one, and later video streams are ignored after a
            // complete one.
            videoHeader = U32(strh) == kVids && !m_haveStream && m_streamCount > 0;
            if (videoHeader) {
                m_videoStream = static_cast<uint32_t>(m_streamCount - 1);
                m_info.handler = U32(strh + 4);
                m_info.scale = U32(strh + 20);
                m_info.rate = U32(strh + 24);
                m_info.start = static_cast<int32_t>(U32(strh + 28));
                m_info.length = static_cast<int32_t>(U32(strh + 32));
                m_info.suggestedBufferSize = U32(strh + 36);
            }
        } else if (id == kStrf && size >= 40 && videoHeader) {
            uint8_t bih[40];
            if (std::fread(bih, 1, 40, m_file) != 40)
                return false;
            // Cleared so that a second "strf" in the same list cannot replace the format.
            videoHeader = false;
            {
                m_format.size = U32(bih);
                m_format.width = static_cast<int32_t>(U32(bih + 4));
                m_format.height = static_cast<int32_t>(U32(bih + 8));
                m_format.planes = U16(bih + 12);
                m_format.bitCount = U16(bih + 14);
                m_format.compression = U32(bih + 16);
                m_format.sizeImage = U32(bih + 20);
                m_haveStream = true;
            }
        } else if (id == kIdx1 && m_moviStart != 0) {
            if (!ReadIndex(data, size))
                return false;
        } else if (depth > 0 && StreamOfChunk(id) >= 0 && m_moviStart != 0 && IsVideoChunk(id)
                   && static_cast<uint32_t>(StreamOfChunk(id)) == m_videoStream && m_haveStream) {
            // Only the position is noted; order in the file becomes the frame number, and empty
            // chunks are counted too.
            m_frames.push_back({data, size});
        }
        // Chunks start on even offsets, but the pad byte is not part of the size: 101 bytes of
        // data are followed by one to skip. Each pass moves on by at least the 8 header bytes, so
        // the loop ends.
        at = data + size + (size & 1u);
    }
    return true;
}

// Collects the video stream's entries into a local list and hands it to m_indexed only when all of
// them check out. Leaving m_indexed alone makes Open fall back on the "movi" frames; only a failed
// read returns false.
bool AviFile::ReadIndex(uint64_t begin, uint32_t size)
{
    if (size < 16)
        return true;  // nothing indexed: the "movi" list's chunks stand
    // ReadList has already checked that the chunk lies within the file, so this allocation is no
    // larger than the file.
    std::vector<uint8_t> entries(size);
    if (std::fseek(m_file, static_cast<long>(begin), SEEK_SET) != 0 || std::fread(entries.data(), 1, size, m_file) != size)
        return false;
    std::vector<Chunk> indexed;
    // Entries are 16 bytes: id, flags, offset, length. A partial one at the end is ignored, so 40
    // bytes give two entries.
    for (size_t i = 0; i + 16 <= entries.size(); i += 16) {
        const uint32_t id = U32(&entries[i]);
        if (!IsVideoChunk(id) || StreamOfChunk(id) < 0 || static_cast<uint32_t>(StreamOfChunk(id)) != m_videoStream)
            continue;
        // Offsets count from the "movi" type word.
        const uint64_t offset = m_moviStart + U32(&entries[i + 8]);
        const uint32_t length = U32(&entries[i + 12]);
        if (offset + 8 + length > m_fileSize)
            return true;  // an index that points outside the file is not used
        // The offset points at the chunk's header, so 8 is added to reach the data, matching what
        // ReadList stores.
        indexed.push_back({offset + 8, length});
    }
    m_indexed = std::move(indexed);
    return true;
}

bool AviFile::ReadFrame(int32_t frame, std::vector<uint8_t>& out)
{
    if (!m_file || frame < 0 || static_cast<size_t>(frame) >= m_frames.size())
        return false;
    const Chunk& c = m_frames[static_cast<size_t>(frame)];
    // Tested before the buffer grows, since the size comes from the file.
    if (c.size > kMaxFrameBytes)
        return false;
    out.resize(c.size);
    if (c.size == 0)
        return false;  // an empty chunk holds no picture
    return std::fseek(m_file, static_cast<long>(c.offset), SEEK_SET) == 0
           && std::fread(out.data(), 1, c.size, m_file) == c.size;
}

int32_t AviFile::TimeToSample(int64_t milliseconds) const
{
    if (m_info.scale == 0)
        return m_info.start;
    // Multiplies before dividing to keep precision, rounding down: 1500 ms at rate 25, scale 1 is
    // 37500 / 1000 = frame 37. Negative times count as 0.
    const int64_t frame = std::max<int64_t>(milliseconds, 0) * m_info.rate / (static_cast<int64_t>(m_info.scale) * 1000);
    // The upper limit is start plus length, so a time at or past the end gives the number one
    // beyond the last frame.
    return static_cast<int32_t>(std::min<int64_t>(frame + m_info.start, m_info.start + std::max(m_info.length, 0)));
}

std::unique_ptr<Decoder> LocateDecoder(uint32_t handler, const BitmapFormat& format)
{
    if (!SidesFit(format))
        return nullptr;
    // The bitmap's compression code decides when it is set; the stream handler counts only when it
    // is zero.
    const uint32_t codec = format.compression != 0 ? Lower(format.compression) : 0;
    const uint32_t stream = Lower(handler);
    if (codec == 0 && (stream == 0 || stream == Lower(kDib) || stream == FourCC('r', 'a', 'w', ' '))
        && (format.bitCount == 24 || format.bitCount == 32))
        return std::make_unique<UncompressedDecoder>(format.width, format.height, format.bitCount);
    // The sign of the height is dropped, as JPEG rows come out top-down either way.
    if (codec == kMjpgLower || (codec == 0 && stream == kMjpgLower) || Lower(format.compression) == Lower(kMjpg))
        return std::make_unique<MjpegDecoder>(format.width, std::abs(format.height));
    return nullptr;
}

namespace {

// Appends in the byte order U32 reads back.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Patch32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Starts a list with a placeholder size and returns where that size sits, for CloseChunk to fill
// in once the contents are known.
size_t Open(std::vector<uint8_t>& out, uint32_t id, uint32_t type)
{
    Put32(out, id);
    const size_t sizeAt = out.size();
    Put32(out, 0);
    Put32(out, type);
    return sizeAt;
}
void CloseChunk(std::vector<uint8_t>& out, size_t sizeAt)
{
    // Counts everything after the size field up to the buffer's present end, type word included: a
    // list with nothing else in it gets 4.
    Patch32(out, sizeAt, static_cast<uint32_t>(out.size() - sizeAt - 4));
}
// stb_image_write hands over the JPEG in pieces, so each call adds to what is already there.
void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<uint8_t> EncodeMjpegAvi(int32_t width, int32_t height, uint32_t framesPerSecond,
                                    const std::vector<std::vector<uint32_t>>& frames, int quality)
{
    if (width <= 0 || height <= 0 || frames.empty() || framesPerSecond == 0)
        return {};
    // All frames are compressed before the file is begun, because the headers need the frame count
    // and the largest frame's size.
    std::vector<std::vector<uint8_t>> jpegs;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    uint32_t largest = 0;
    for (const std::vector<uint32_t>& frame : frames) {
        if (frame.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
            return {};
        for (size_t i = 0; i < frame.size(); ++i) {
            rgb[i * 3] = static_cast<uint8_t>(frame[i] >> 16);
            rgb[i * 3 + 1] = static_cast<uint8_t>(frame[i] >> 8);
            rgb[i * 3 + 2] = static_cast<uint8_t>(frame[i]);
        }
        std::vector<uint8_t> jpeg;
        if (!stbi_write_jpg_to_func(AppendBytes, &jpeg, width, height, 3, rgb.data(), quality))
            return {};
        largest = std::max(largest, static_cast<uint32_t>(jpeg.size()));
        jpegs.push_back(std::move(jpeg));
    }
    const uint32_t count = static_cast<uint32_t>(jpegs.size());
    std::vector<uint8_t> out;
    const size_t riff = Open(out, kRiff, kAvi);
    const size_t hdrl = Open(out, kList, kHdrl);
    Put32(out, kAvih);
    // 14 fields of 4 bytes; the count must match the Put32 calls below or the chunks after it are
    // misread.
    Put32(out, 56);
    Put32(out, 1000000u / framesPerSecond);  // microseconds a frame
    Put32(out, largest * framesPerSecond);
    Put32(out, 0);
    Put32(out, 0x10);  // has an index
    Put32(out, count);
    Put32(out, 0);
    Put32(out, 1);  // streams
    Put32(out, largest);
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height));
    for (int i = 0; i < 4; ++i)
        Put32(out, 0);
    const size_t strl = Open(out, kList, kStrl);
    Put32(out, kStrh);
    // 12 fields of 4 bytes and 4 of 2.
    Put32(out, 56);
    Put32(out, kVids);
    Put32(out, kMjpg);
    Put32(out, 0);      // flags
    Put32(out, 0);      // priority, language
    Put32(out, 0);      // initial frames
    Put32(out, 1);      // scale
    Put32(out, framesPerSecond);
    Put32(out, 0);      // start
    Put32(out, count);  // length
    Put32(out, largest);
    Put32(out, 0xFFFFFFFFu);  // quality
    Put32(out, 0);            // sample size
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint16_t>(width));
    Put16(out, static_cast<uint16_t>(height));
    Put32(out, kStrf);
    Put32(out, 40);
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height));
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, kMjpg);
    Put32(out, static_cast<uint32_t>(width * height * 3));
    for (int i = 0; i < 4; ++i)
        Put32(out, 0);
    // Sizes are measured to the buffer's present end, so both lists must be closed before "movi"
    // is appended.
    CloseChunk(out, strl);
    CloseChunk(out, hdrl);
    const size_t movi = Open(out, kList, kMovi);
    const size_t moviType = movi + 4;
    std::vector<std::pair<uint32_t, uint32_t>> index;
    for (const std::vector<uint8_t>& jpeg : jpegs) {
        // Taken before the chunk header is written and counted from the type word, so the first
        // frame's offset is 4.
        index.push_back({static_cast<uint32_t>(out.size() - moviType), static_cast<uint32_t>(jpeg.size())});
        Put32(out, FourCC('0', '0', 'd', 'c'));
        Put32(out, static_cast<uint32_t>(jpeg.size()));
        out.insert(out.end(), jpeg.begin(), jpeg.end());
        // The pad byte is left out of the size in both the chunk and the index.
        if (jpeg.size() & 1u)
            out.push_back(0);
    }
    CloseChunk(out, movi);
    Put32(out, kIdx1);
    Put32(out, count * 16);
    for (const auto& [offset, size] : index) {
        Put32(out, FourCC('0', '0', 'd', 'c'));
        Put32(out, 0x10);  // key frame
        Put32(out, offset);
        Put32(out, size);
    }
    // The total is known only now that the index is in; the 8 bytes left out are the RIFF id and
    // the size itself.
    Patch32(out, riff, static_cast<uint32_t>(out.size() - 8));
    return out;
}

}  // namespace vid
