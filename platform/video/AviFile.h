#pragma once
// Reading the video stream of an AVI file (RIFF "AVI ", its first "vids" stream, the "idx1"
// index or else the "movi" list) and the decoders that turn its frames into 32-bit top-down
// images: uncompressed bitmaps of 24 or 32 bits ("DIB " or a zero handler) and motion JPEG
// ("MJPG"). Files are outside input: every size and offset is checked before it is used.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vid {

constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8
           | static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// The stream header's values the player uses.
struct StreamInfo {
    uint32_t handler = 0;              // codec four-character code
    uint32_t scale = 1, rate = 1;      // rate / scale frames a second
    int32_t  start = 0;                // first frame
    int32_t  length = 0;               // frames
    uint32_t suggestedBufferSize = 0;  // bytes
};

// The stream's bitmap header (40 bytes as stored).
struct BitmapFormat {
    uint32_t size = 40;
    int32_t  width = 0;
    int32_t  height = 0;  // negative: rows top-down
    uint16_t planes = 1;
    uint16_t bitCount = 0;
    uint32_t compression = 0;  // 0 uncompressed, else a four-character code
    uint32_t sizeImage = 0;
};

class AviFile {
public:
    AviFile() = default;
    ~AviFile();
    AviFile(const AviFile&) = delete;
    AviFile& operator=(const AviFile&) = delete;

    // False, closed, without a readable RIFF AVI holding a video stream with at least one frame.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

    const StreamInfo&   Info() const { return m_info; }
    const BitmapFormat& Format() const { return m_format; }
    // The frame's stored bytes; false for a frame outside the stream or a failed read.
    bool    ReadFrame(int32_t frame, std::vector<uint8_t>& out);
    // The frame shown at a time in milliseconds from the stream's start (clamped to the stream).
    int32_t TimeToSample(int64_t milliseconds) const;

private:
    struct Chunk {
        uint64_t offset;  // of the data
        uint32_t size;
    };
    bool ReadList(uint64_t begin, uint64_t end, int depth);
    bool ReadIndex(uint64_t begin, uint32_t size);

    FILE*              m_file = nullptr;
    uint64_t           m_fileSize = 0;
    uint64_t           m_moviStart = 0;  // of the "movi" list's type word, the base of idx1 offsets
    uint32_t           m_videoStream = 0;
    bool               m_haveStream = false;
    int32_t            m_streamCount = 0;
    StreamInfo         m_info;
    BitmapFormat       m_format;
    std::vector<Chunk> m_frames;     // from the "movi" list
    std::vector<Chunk> m_indexed;    // from "idx1", which wins when present
};

// Turns one stored frame into width x height 32-bit pixels (B, G, R, X), rows top-down.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual bool Decode(const uint8_t* data, size_t size, uint32_t* out) = 0;
};

// A decoder for the format, or null for a codec that is not supported.
std::unique_ptr<Decoder> LocateDecoder(uint32_t handler, const BitmapFormat& format);

// The bytes of a motion-JPEG AVI (the content tool's sample videos) of width x height frames of
// 0xXXRRGGBB pixels, rows top-down, with its index; empty when a frame is not that size.
std::vector<uint8_t> EncodeMjpegAvi(int32_t width, int32_t height, uint32_t framesPerSecond,
                                    const std::vector<std::vector<uint32_t>>& frames, int quality = 85);

}  // namespace vid
