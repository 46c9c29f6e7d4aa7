/*
 * Builds wave images byte by byte in memory and checks how CWavFile parses, reads, rewinds, closes
 * and reloads them, then checks LinearToDecibels against a table. Cases() pairs each image with
 * the result it must give, and the first test runs every image through both the file path and the
 * memory path. The later tests follow single images through their reads: first one whose source
 * buffer is overwritten, then one whose memory copy is dropped and fetched again through a
 * callback. Byte offsets used to damage an image rely on MakeWav's 44-byte header.
 */
#include "engine/sound/WavFile.h"

#include "engine/sound/Decibels.h"
#include "SoundFixtures.h"

#include <gtest/gtest.h>

using namespace sndtest;

namespace {

// Steps by 7 modulo 256, so the values 1, 8, 15 and so on do not repeat for 256 bytes. A byte read
// from a slightly wrong position therefore differs from the expected one.
std::vector<uint8_t> Ramp(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

// Overwrites four bytes in place, lowest byte first, as RIFF stores its sizes: 0xFFFFFFF0 becomes
// F0 FF FF FF. The vector must already reach at + 4, since the indexing is unchecked.
void SetU32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

// A non-PCM header whose fmt chunk is 18 + extra bytes long and claims claimedExtra of them.
std::vector<uint8_t> WithExtra(uint16_t claimedExtra, uint16_t storedExtra)
{
    std::vector<uint8_t> out;
    PutId(out, "RIFF");
    Put32(out, 0);
    PutId(out, "WAVE");
    PutId(out, "fmt ");
    // The fixed part is 16 bytes of format plus the 2-byte extra count. The chunk size follows
    // storedExtra, so a larger claimedExtra points past the end of the chunk.
    Put32(out, 18u + storedExtra);
    Put16(out, 2);  // an ADPCM tag
    Put16(out, 1);
    Put32(out, 22050);
    Put32(out, 11025);
    Put16(out, 256);
    Put16(out, 4);
    Put16(out, claimedExtra);
    for (uint16_t i = 0; i < storedExtra; ++i)
        out.push_back(static_cast<uint8_t>(0xA0 + i));
    // RIFF chunks start on even offsets. The pad byte is not counted in the chunk size written
    // above.
    if (storedExtra & 1)
        out.push_back(0);
    PutId(out, "data");
    Put32(out, 4);
    Put32(out, 0x01020304);
    // The RIFF size leaves out its own 8-byte header and is known only now. With two extra bytes
    // the image is 52 bytes long, so 44 is stored.
    SetU32(out, 4, static_cast<uint32_t>(out.size() - 8));
    return out;
}

// One image and what opening it must give. When ok is false the remaining numbers stay zero and
// are not compared.
struct WavCase {
    const char*          name;
    std::vector<uint8_t> bytes;
    bool                 ok;
    uint16_t             channels;
    uint16_t             bits;
    uint32_t             dataSize;
    size_t               extra;
};

std::vector<WavCase> Cases()
{
    std::vector<WavCase> c;
    c.push_back({"16-bit mono", MakeWav(1, 22050, 16, Ramp(100)), true, 1, 16, 100, 0});
    c.push_back({"16-bit stereo", MakeWav(2, 44100, 16, Ramp(400)), true, 2, 16, 400, 0});
    c.push_back({"8-bit mono", MakeWav(1, 11025, 8, Ramp(33)), true, 1, 8, 33, 0});
    c.push_back({"8-bit stereo", MakeWav(2, 8000, 8, Ramp(64)), true, 2, 8, 64, 0});
    c.push_back({"extra bytes kept", WithExtra(2, 2), true, 1, 4, 4, 2});
    c.push_back({"extra bytes beyond the chunk", WithExtra(40, 2), false, 0, 0, 0, 0});

    auto truncated = MakeWav(1, 22050, 16, Ramp(100));
    // 144 bytes less 60 leaves 84, of which 44 are header. The data chunk still claims 100 bytes,
    // but the expected size is the 40 that are present.
    truncated.resize(truncated.size() - 60);
    c.push_back({"data cut short", truncated, true, 1, 16, 40, 0});

    auto headerOnly = MakeWav(1, 22050, 16, Ramp(100));
    // The format fields occupy bytes 20 to 35, so only 10 of their 16 bytes remain.
    headerOnly.resize(30);
    c.push_back({"cut inside fmt", headerOnly, false, 0, 0, 0, 0});

    auto notRiff = MakeWav(1, 22050, 16, Ramp(10));
    notRiff[0] = 'X';
    c.push_back({"not RIFF", notRiff, false, 0, 0, 0, 0});

    auto notWave = MakeWav(1, 22050, 16, Ramp(10));
    notWave[8] = 'A';
    c.push_back({"not WAVE", notWave, false, 0, 0, 0, 0});

    auto shortFmt = MakeWav(1, 22050, 16, Ramp(10));
    // Offset 16 holds the fmt chunk's size.
    SetU32(shortFmt, 16, 14);
    c.push_back({"fmt below 16 bytes", shortFmt, false, 0, 0, 0, 0});

    auto noData = MakeWav(1, 22050, 16, {});
    // Cuts just before the data chunk's header. The RIFF size is then set to 36 - 8 = 28, which
    // leaves the missing chunk as the only defect.
    noData.resize(36);
    SetU32(noData, 4, 28);
    c.push_back({"no data chunk", noData, false, 0, 0, 0, 0});

    // A padded odd-length chunk between fmt and data.
    auto padded = MakeWav(1, 22050, 16, Ramp(8));
    std::vector<uint8_t> list;
    PutId(list, "LIST");
    // The size says 3 while 4 bytes follow, the last being the pad. A reader that advances by 3
    // would look for the next chunk header one byte early and miss "data".
    Put32(list, 3);
    for (char ch : {'a', 'b', 'c', '\0'})
        list.push_back(static_cast<uint8_t>(ch));
    // The first 36 bytes are the RIFF header and the whole fmt chunk; "data" begins right after
    // them, so the new chunk goes in at that point.
    std::vector<uint8_t> head(padded.begin(), padded.begin() + 36);
    std::vector<uint8_t> tail(padded.begin() + 36, padded.end());
    padded = head;
    for (uint8_t b : list)
        padded.push_back(b);
    for (uint8_t b : tail)
        padded.push_back(b);
    SetU32(padded, 4, static_cast<uint32_t>(padded.size() - 8));
    c.push_back({"odd chunk before data", padded, true, 1, 16, 8, 0});

    auto hugeChunk = MakeWav(1, 22050, 16, Ramp(8));
    // Offset 40 holds the data size. Added to the data offset 44 in 32 bits it would wrap to 28,
    // so the case also covers a bounds check that overflows. The expected size is the 8 bytes
    // really there.
    SetU32(hugeChunk, 40, 0xFFFFFFF0u);
    c.push_back({"data size beyond the file", hugeChunk, true, 1, 16, 8, 0});
    return c;
}

TEST(WavFileTest, ReadsGoodFilesAndRefusesMalformedOnes)
{
    TempFolder dir;
    for (const WavCase& c : Cases()) {
        dir.Write("case.wav", c.bytes);
        // The same bytes go through both ways of opening, so the two must agree on every case.
        for (bool fromMemory : {false, true}) {
            CWavFile wav;
            HRESULT  hr = fromMemory ? wav.OpenMemory(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()))
                                     : wav.Open(dir.Path("case.wav").c_str(), CWavFile::kRead);
            SCOPED_TRACE(std::string(c.name) + (fromMemory ? " (memory)" : " (file)"));
            ASSERT_EQ(Succeeded(hr), c.ok);
            // A refused image must leave no half-read format or size behind.
            if (!c.ok) {
                EXPECT_EQ(wav.GetFormat(), nullptr);
                EXPECT_EQ(wav.GetSize(), 0u);
                continue;
            }
            ASSERT_NE(wav.GetFormat(), nullptr);
            EXPECT_EQ(wav.GetFormat()->channels, c.channels);
            EXPECT_EQ(wav.GetFormat()->bitsPerSample, c.bits);
            EXPECT_EQ(wav.GetFormat()->extra.size(), c.extra);
            EXPECT_EQ(wav.GetSize(), c.dataSize);

            // Reads stop at the end of what "data" holds; rewinding reads it again.
            std::vector<uint8_t> got(c.dataSize + 50, 0xEE);
            uint32_t read = 0;
            // Asks for 50 bytes more than exist. The short count reports the end, and the next
            // read gives S_OK with 0 bytes, so reaching the end is not an error.
            ASSERT_EQ(wav.Read(got.data(), static_cast<uint32_t>(got.size()), &read), S_OK);
            EXPECT_EQ(read, c.dataSize);
            ASSERT_EQ(wav.Read(got.data(), 10, &read), S_OK);
            EXPECT_EQ(read, 0u);
            ASSERT_EQ(wav.SeekToData(), S_OK);
            ASSERT_EQ(wav.Read(got.data(), 3, &read), S_OK);
            // The smallest accepted image holds 4 data bytes, so a rewound read always gets its 3.
            EXPECT_EQ(read, std::min<uint32_t>(3, c.dataSize));
        }
    }
}

TEST(WavFileTest, DataComesBackByteForByte)
{
    std::vector<uint8_t> data = Ramp(301);
    std::vector<uint8_t> file = MakeWav(1, 11025, 8, data);
    CWavFile wav;
    ASSERT_EQ(wav.OpenMemory(file), S_OK);  // its own copy
    // Zeroing the source keeps its size, so a reader still looking at this buffer would return
    // zeros and fail the comparison below.
    file.assign(file.size(), 0);
    std::vector<uint8_t> got(301);
    uint32_t read = 0;
    ASSERT_EQ(wav.Read(got.data(), 100, &read), S_OK);
    // Goes on where the first read stopped: 100 + 201 covers the 301 bytes.
    ASSERT_EQ(wav.Read(got.data() + 100, 201, &read), S_OK);
    EXPECT_EQ(got, data);
    EXPECT_EQ(wav.GetFormat()->extra.size(), 0u);

    // Checked while the file is open, because after Close a read fails with E_FAIL instead.
    EXPECT_EQ(wav.Read(nullptr, 1, &read), E_INVALIDARG);
    wav.Close();
    EXPECT_EQ(wav.Read(got.data(), 1, &read), E_FAIL);
    EXPECT_EQ(wav.Open("no/such/file.wav", CWavFile::kRead), E_FAIL);
    EXPECT_EQ(wav.OpenMemory(nullptr, 10), E_INVALIDARG);
}

TEST(WavFileTest, ADroppedCopyIsReadAgainOnlyWhenNeededAndOnlyWhileItStillMatches)
{
    std::vector<uint8_t> data = Ramp(301);
    std::vector<uint8_t> file = MakeWav(1, 11025, 8, data);
    std::vector<uint8_t> onDisk = file;
    int reloads = 0;
    CWavFile wav;
    // The callback stands for reading the file again. It returns false when onDisk is empty, and
    // the test changes onDisk between reads to simulate changes on the disk.
    ASSERT_EQ(wav.OpenMemory(file, [&](std::vector<uint8_t>& out) {
        ++reloads;
        out = onDisk;
        return !onDisk.empty();
    }), S_OK);
    wav.DropMemory();
    wav.DropMemory();
    EXPECT_EQ(reloads, 0);  // dropping reads nothing
    std::vector<uint8_t> got(301);
    uint32_t read = 0;
    ASSERT_EQ(wav.Read(got.data(), 100, &read), S_OK);
    ASSERT_EQ(wav.Read(got.data() + 100, 201, &read), S_OK);
    EXPECT_EQ(got, data);
    EXPECT_EQ(reloads, 1);  // once for both reads

    // A file that is gone or no longer the size the header was read from gives nothing.
    for (std::vector<uint8_t> changed : {std::vector<uint8_t>{}, MakeWav(1, 11025, 8, Ramp(300))}) {
        onDisk = changed;
        wav.DropMemory();
        // The earlier reads left the position at the end of the data. Rewinding needs no bytes, so
        // it succeeds even though the copy is dropped; only the read that follows has to fetch
        // them and fails.
        ASSERT_EQ(wav.SeekToData(), S_OK);
        EXPECT_EQ(wav.Read(got.data(), 10, &read), E_FAIL);
        EXPECT_EQ(read, 0u);
    }
    // The failures are not final: once the original bytes are back, the same object reads again
    // without being reopened.
    onDisk = file;
    ASSERT_EQ(wav.SeekToData(), S_OK);
    ASSERT_EQ(wav.Read(got.data(), 301, &read), S_OK);
    EXPECT_EQ(got, data);

    // Without a way to read it again the copy stays.
    CWavFile kept;
    ASSERT_EQ(kept.OpenMemory(file), S_OK);
    kept.DropMemory();
    ASSERT_EQ(kept.Read(got.data(), 301, &read), S_OK);
    EXPECT_EQ(got, data);
}

// The table pins the exact integers. For 0.1 the exact result is -2000 but -1999 is expected, so a
// formula that rounds differently fails here. Gains above 1 are held at 0; zero, negative gains
// and those below 1e-5 give the floor of -10000.
TEST(DecibelsTest, LinearGainToHundredthsOfDecibel)
{
    struct Case { double gain; int32_t volume; };
    const Case cases[] = {{1.0, 0},        {0.5, -602},     {0.1, -1999},  {0.01, -3999}, {1e-5, -9999},
                          {0.9e-5, -10000}, {0.0, -10000}, {-1.0, -10000}, {2.0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(LinearToDecibels(c.gain), c.volume) << c.gain;
}

}  // namespace
