/*
 * Checks the byte scrambler, the file reader built on it and the block cipher. Scrambling works in
 * place and is undone by the matching call with the same key, so the tests keep a copy of the
 * plain bytes to compare with. The reader tests store a scrambled file in a temporary folder and
 * expect its plain content back, through both the raw array and the vector form. The cipher test
 * compares one block with a published result, then runs blocks both ways under several keys.
 */
#include "engine/core/Scramble.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "engine/core/Cipher.h"

namespace {

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(Scramble, RoundTripsAndHidesTheBytes)
{
    std::vector<uint8_t> allBytes(256);
    for (int i = 0; i < 256; ++i)
        allBytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {0x41}, Text("RIFF....WAVEfmt "), std::vector<uint8_t>(4096, 0x00), allBytes};
    for (uint32_t key : {0u, 1u, 0x5D1B7A93u, 0xFFFFFFFFu})
    {
        for (const std::vector<uint8_t>& input : inputs)
        {
            std::vector<uint8_t> data = input;
            ScrambleBytes(data.data(), data.size(), key);
            // An empty input has nothing to change and a single byte may scramble to itself by
            // chance, so a difference is demanded only from 16 bytes on.
            if (input.size() >= 16)
            {
                EXPECT_NE(data, input) << "key " << key;
            }
            UnscrambleBytes(data.data(), data.size(), key);
            EXPECT_EQ(data, input) << "key " << key << " size " << input.size();
        }
    }

    // Position-dependent: a run of one byte value does not scramble to a run.
    std::vector<uint8_t> zeros(64, 0);
    ScrambleBytes(zeros.data(), zeros.size());
    // More than 16 different values among 64 equal input bytes rules out a short repeating
    // pattern.
    EXPECT_GT(std::set<uint8_t>(zeros.begin(), zeros.end()).size(), 16u);

    // Another key gives other bytes and does not unscramble.
    std::vector<uint8_t> a = Text("credits text credits text");
    std::vector<uint8_t> b = a;
    ScrambleBytes(a.data(), a.size(), 1u);
    ScrambleBytes(b.data(), b.size(), 2u);
    EXPECT_NE(a, b);
    UnscrambleBytes(b.data(), b.size(), 1u);
    EXPECT_NE(b, Text("credits text credits text"));
}

TEST(Scramble, ReadScrambledReturnsThePlainBytes)
{
    filetest::TempFolder dir;
    const std::vector<uint8_t> plain = Text("Programming\nArt\nSound\n");
    std::vector<uint8_t> stored = plain;
    // Stored with the default key, because ReadScrambled takes no key and must undo exactly this
    // call.
    ScrambleBytes(stored.data(), stored.size());
    filetest::WriteBytes(dir / "Sounds/click.wav.enc", stored);

    CFileEx file;
    uint8_t* data = nullptr;
    int32_t size = -1;
    ASSERT_TRUE(file.ReadScrambled((dir / "Sounds/click.wav.enc").c_str(), data, size));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), plain);
    // The array form hands its buffer over to the caller, who releases it with delete[]; the
    // vector form needs no release.
    delete[] data;

    // Names as the program spells them: backslashes, other case.
    std::vector<uint8_t> out;
    EXPECT_TRUE(file.ReadScrambled((dir.Path().string() + "\\SOUNDS\\Click.WAV.enc").c_str(), out));
    EXPECT_EQ(out, plain);
}

TEST(Scramble, ReadScrambledFailuresLeaveNothing)
{
    filetest::TempFolder dir;
    filetest::WriteBytes(dir / "empty.enc", {});
    // An empty file counts as a failure just like a missing one.
    for (const std::string name : {"missing.enc", "empty.enc"})
    {
        CFileEx file;
        uint8_t dummy = 0;
        // A non-null pointer and a size of 77 going in show that a failure clears both outputs
        // instead of leaving them alone. The pointer refers to a local, so the call must overwrite
        // it without freeing it.
        uint8_t* data = &dummy;
        int32_t size = 77;
        EXPECT_FALSE(file.ReadScrambled((dir / name).c_str(), data, size)) << name;
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0);
        std::vector<uint8_t> out = {1, 2, 3};
        EXPECT_FALSE(file.ReadScrambled((dir / name).c_str(), out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(Cipher, BlocksRoundTripUnderEveryKey)
{
    // Published XTEA vector: 32 cycles, delta 0x9E3779B9.
    const CipherKey reference = {{0x00010203u, 0x04050607u, 0x08090A0Bu, 0x0C0D0E0Fu}, 0x9E3779B9u, 32};
    uint32_t block[2] = {0x41424344u, 0x45464748u};
    EncipherBlock(block, reference);
    EXPECT_EQ(block[0], 0x497DF3D0u);
    EXPECT_EQ(block[1], 0x72612CB5u);

    // The keys differ in delta and cycle count as well as in their words, so code that assumed 32
    // cycles or one fixed delta would fail to get the block back.
    const CipherKey keys[] = {reference, DataFileCipherKey(), {{0, 0, 0, 0}, 0x12345678u, 1},
                              {{0xFFFFFFFFu, 1, 2, 3}, 0x9E3779B9u, 64}};
    const uint32_t plain[][2] = {{0, 0}, {'A', 0}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x12345678u, 0x9ABCDEF0u}};
    for (const CipherKey& key : keys)
    {
        for (const auto& p : plain)
        {
            uint32_t b[2] = {p[0], p[1]};
            EncipherBlock(b, key);
            // One word alone may come out unchanged; only both together count as a failure to
            // encipher.
            EXPECT_FALSE(b[0] == p[0] && b[1] == p[1]);
            DecipherBlock(b, key);
            EXPECT_EQ(b[0], p[0]);
            EXPECT_EQ(b[1], p[1]);
        }
    }
}

} // namespace
