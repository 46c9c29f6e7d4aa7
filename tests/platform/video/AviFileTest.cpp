// The AVI reader and its decoders: motion JPEG as the content tool writes it, uncompressed
// bottom-up bitmaps as other writers store them, and damaged files failing cleanly.

#include "platform/video/AviFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test a scratch folder of its own and writes byte vectors into it as files, since
// AviFile opens a path and not a block of memory.
class AviFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/velkaro-avi-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        // With an error code passed in, a failed removal is not thrown out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    std::string Write(const char* name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = m_folder + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // stand in a function that returns one. The path is returned even when the file could not
        // be opened.
        EXPECT_NE(f, nullptr);
        if (f) {
            // The data pointer of an empty vector may be null, so fwrite is skipped; the file
            // still exists with zero bytes, as the empty.avi case needs.
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }
    std::string m_folder;
};

// Appends the lowest byte first, as RIFF stores its numbers, whatever the byte order of the host:
// 0x01020304 becomes 04 03 02 01. Four-character codes go through here too, with their first
// character in the lowest byte.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The smallest AVI another writer would give: one stream of 24-bit bottom-up bitmaps, rows padded
// to four bytes, without an index.
std::vector<uint8_t> UncompressedAvi(int32_t width, int32_t height, const std::vector<std::vector<uint8_t>>& frames)
{
    // The lists are built from the inside out, because a list's size stands before its contents.
    // That size also counts the four bytes of the list's type, hence the + 4 further down.
    std::vector<uint8_t> strl;
    Put32(strl, vid::FourCC('s', 't', 'r', 'h'));
    // The type and handler take 8 bytes and the twelve words after them 48, which makes 56.
    Put32(strl, 56);
    Put32(strl, vid::FourCC('v', 'i', 'd', 's'));
    Put32(strl, vid::FourCC('D', 'I', 'B', ' '));
    // The fourth and fifth words are scale 1 and rate 10, so ten frames a second; the seventh is
    // the stream's length in frames.
    for (uint32_t v : {0u, 0u, 0u, 1u, 10u, 0u, static_cast<uint32_t>(frames.size()), 0u, 0u, 0u, 0u, 0u})
        Put32(strl, v);
    Put32(strl, vid::FourCC('s', 't', 'r', 'f'));
    Put32(strl, 40);
    // The second 40 is not a slip: the first is the size of the chunk, this one the size field
    // that opens the bitmap header itself.
    Put32(strl, 40);
    Put32(strl, static_cast<uint32_t>(width));
    // A positive height means rows stored from the bottom up. The cast keeps the bits, so
    // INT32_MIN reaches the file as 0x80000000.
    Put32(strl, static_cast<uint32_t>(height));
    // Two 16-bit fields in one word: 1 plane in the low half and 24 bits per pixel in the high
    // half, stored as 01 00 18 00.
    Put32(strl, 1u | 24u << 16);
    // The first of these zeros is the compression field, where zero means uncompressed. Four words
    // before and six here fill the 40 bytes.
    for (int i = 0; i < 6; ++i)
        Put32(strl, 0);
    std::vector<uint8_t> hdrl;
    Put32(hdrl, vid::FourCC('L', 'I', 'S', 'T'));
    Put32(hdrl, static_cast<uint32_t>(strl.size() + 4));
    Put32(hdrl, vid::FourCC('s', 't', 'r', 'l'));
    hdrl.insert(hdrl.end(), strl.begin(), strl.end());
    std::vector<uint8_t> movi;
    for (const std::vector<uint8_t>& frame : frames) {
        Put32(movi, vid::FourCC('0', '0', 'd', 'b'));
        Put32(movi, static_cast<uint32_t>(frame.size()));
        // RIFF puts a pad byte after a chunk of odd size and none is written here, so frames must
        // have an even size, such as the 24 bytes used below.
        movi.insert(movi.end(), frame.begin(), frame.end());
    }
    std::vector<uint8_t> out;
    Put32(out, vid::FourCC('R', 'I', 'F', 'F'));
    Put32(out, 0);
    Put32(out, vid::FourCC('A', 'V', 'I', ' '));
    Put32(out, vid::FourCC('L', 'I', 'S', 'T'));
    Put32(out, static_cast<uint32_t>(hdrl.size() + 4));
    Put32(out, vid::FourCC('h', 'd', 'r', 'l'));
    out.insert(out.end(), hdrl.begin(), hdrl.end());
    Put32(out, vid::FourCC('L', 'I', 'S', 'T'));
    Put32(out, static_cast<uint32_t>(movi.size() + 4));
    Put32(out, vid::FourCC('m', 'o', 'v', 'i'));
    out.insert(out.end(), movi.begin(), movi.end());
    // The total is known only now, so the zero written at byte 4 is replaced. It leaves out the 8
    // bytes of the "RIFF" code and of the size itself.
    const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
    return out;
}

int Channel(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

TEST_F(AviFileTest, MotionJpegFramesComeBackInOrder)
{
    constexpr int32_t w = 48, h = 32;
    // Each frame is strongest in a different channel, so frames that come back in the wrong order
    // fail the colour check.
    const uint32_t colours[3] = {0xFFC02010, 0xFF10C020, 0xFF2010C0};
    std::vector<std::vector<uint32_t>> frames;
    for (uint32_t c : colours) {
        std::vector<uint32_t> frame(static_cast<size_t>(w) * h, c);
        frame[0] = 0xFFFFFFFF;  // a white block in the top-left corner shows which way up it is
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                frame[static_cast<size_t>(y) * w + x] = 0xFFFFFFFF;
        frames.push_back(frame);
    }
    const std::string path = Write("clip.avi", vid::EncodeMjpegAvi(w, h, 25, frames, 95));

    vid::AviFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(file.Info().length, 3);
    EXPECT_EQ(file.Info().start, 0);
    EXPECT_EQ(file.Format().width, w);
    // The sign of a bitmap's height tells only the order of its rows, so the size is compared
    // without it.
    EXPECT_EQ(std::abs(file.Format().height), h);
    EXPECT_EQ(file.TimeToSample(0), 0);
    // At 25 frames a second a sample lasts 40 ms, so 39 still falls in sample 0 and 40 begins
    // sample 1. 10000 would be sample 250 and is held to 3, which is the length and thus one past
    // the last readable frame.
    EXPECT_EQ(file.TimeToSample(39), 0);
    EXPECT_EQ(file.TimeToSample(40), 1);
    EXPECT_EQ(file.TimeToSample(10000), 3) << "clamped to the end of the stream";

    std::unique_ptr<vid::Decoder> decoder = vid::LocateDecoder(file.Info().handler, file.Format());
    ASSERT_NE(decoder, nullptr);
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(file.ReadFrame(f, bytes));
        ASSERT_TRUE(decoder->Decode(bytes.data(), bytes.size(), pixels.data()));
        // Row 16, column 36 lies in the flat colour, far from the white block, so the edge of that
        // block cannot disturb it. The tolerance of 12 allows for what JPEG loses.
        const uint32_t centre = pixels[static_cast<size_t>(h / 2) * w + w * 3 / 4];
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(Channel(centre, shift), Channel(colours[f], shift), 12);
        // With the rows the wrong way up, this pixel would show the frame's own colour, whose
        // green is at most 0xC0 = 192 and so fails the limit of 230.
        EXPECT_GT(Channel(pixels[static_cast<size_t>(2) * w + 2], 8), 230) << "top-left block is white";
        EXPECT_EQ(pixels[0] >> 24, 0xFFu);
    }
    EXPECT_FALSE(file.ReadFrame(3, bytes));
    EXPECT_FALSE(file.ReadFrame(-1, bytes));
}

TEST_F(AviFileTest, UncompressedBottomUpRowsAreTurnedTopDown)
{
    // 3 x 2 at 24 bits: rows of 9 bytes padded to 12, the bottom row stored first.
    const std::vector<uint8_t> bottomFirst = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0,
                                              10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0};
    const std::string path = Write("dib.avi", UncompressedAvi(3, 2, {bottomFirst}));
    vid::AviFile file;
    ASSERT_TRUE(file.Open(path));
    std::unique_ptr<vid::Decoder> decoder = vid::LocateDecoder(file.Info().handler, file.Format());
    ASSERT_NE(decoder, nullptr);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(file.ReadFrame(0, bytes));
    std::vector<uint32_t> pixels(6);
    ASSERT_TRUE(decoder->Decode(bytes.data(), bytes.size(), pixels.data()));
    // The top row starts at byte 12, after the padding; taken from byte 9 instead, this pixel
    // would be black. Bytes 10, 20, 30 are 0A, 14, 1E in hex and land as blue, green and red below
    // an opaque alpha.
    EXPECT_EQ(pixels[0], 0xFF1E140Au) << "the top row is the one stored last (B 10, G 20, R 30)";
    EXPECT_EQ(pixels[2], 0xFF5A5046u);
    EXPECT_EQ(pixels[3], 0xFF030201u);
    EXPECT_FALSE(decoder->Decode(bytes.data(), bytes.size() - 1, pixels.data())) << "a short frame is refused";
}

TEST_F(AviFileTest, DamagedFilesFailCleanly)
{
    std::vector<std::vector<uint32_t>> frames(2, std::vector<uint32_t>(16 * 16, 0xFF808080));
    const std::vector<uint8_t> good = vid::EncodeMjpegAvi(16, 16, 25, frames);
    ASSERT_FALSE(good.empty());
    std::vector<uint8_t> notAvi = good;
    // Byte 8 follows the "RIFF" code and the size and begins the form type, so the file stays a
    // RIFF file but no longer says it is an AVI.
    notAvi[8] = 'W';
    std::vector<uint8_t> zeroWidth = UncompressedAvi(3, 2, {std::vector<uint8_t>(24)});
    // The strf width sits 4 bytes after its header's size word: find "strf" and clear it.
    for (size_t i = 0; i + 12 < zeroWidth.size(); ++i)
        if (zeroWidth[i] == 's' && zeroWidth[i + 1] == 't' && zeroWidth[i + 2] == 'r' && zeroWidth[i + 3] == 'f')
            for (size_t k = 12; k < 16; ++k)
                zeroWidth[i + k] = 0;
    const std::vector<uint8_t> cutInHeader(good.begin(), good.begin() + 100);
    // The lowest height passed the size check as a negative "absolute" value.
    const std::vector<uint8_t> lowestHeight = UncompressedAvi(3, INT32_MIN, {std::vector<uint8_t>(24)});
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {{"empty.avi", {}},           {"notavi.avi", notAvi},        {"cut.avi", cutInHeader},
                 {"zerowidth.avi", zeroWidth}, {"lowestheight.avi", lowestHeight}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vid::AviFile file;
        EXPECT_FALSE(file.Open(Write(c.name, c.bytes)));
        EXPECT_FALSE(file.IsOpen());
    }
    vid::AviFile missing;
    EXPECT_FALSE(missing.Open(m_folder + "/none.avi"));

    // Cut inside the frames: the frames that are whole still play.
    const std::vector<uint8_t> cutInFrames(good.begin(), good.end() - 40 - 300);
    vid::AviFile cut;
    ASSERT_TRUE(cut.Open(Write("cutframes.avi", cutInFrames)));
    // The headers were written for two frames, so the length has to come from the frames actually
    // found whole.
    EXPECT_EQ(cut.Info().length, 1);

    vid::BitmapFormat unknown;
    unknown.width = 16;
    unknown.height = 16;
    unknown.bitCount = 24;
    unknown.compression = vid::FourCC('c', 'v', 'i', 'd');
    EXPECT_EQ(vid::LocateDecoder(vid::FourCC('c', 'v', 'i', 'd'), unknown), nullptr) << "no decoder for that codec";
    // Compression is set to zero here, so the missing codec is not what rules this format out.
    // INT32_MIN has no positive counterpart in 32 bits, so negating it to get a row count would
    // overflow.
    vid::BitmapFormat lowest = unknown;
    lowest.height = INT32_MIN;
    lowest.compression = 0;
    EXPECT_EQ(vid::LocateDecoder(0, lowest), nullptr) << "no decoder for a height past the limit";
}

}  // namespace
