/*
 * Checks the MD5 functions along three routes: the one-shot call, the init, update, final sequence
 * fed in pieces, and a direct call of the block transform. One table of messages and digests
 * serves the first two, so a digest that is wrong only when chunked points at the buffering, not
 * at the transform. Two further tests look at the byte count kept in the state, two 32-bit words
 * with the low one first. Digests are compared as lower-case hex text.
 */
#include "engine/core/Md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

std::string Hex(const uint8_t digest[16])
{
    // Two hex digits for each of the 16 bytes plus the terminator, which the conversion to
    // std::string needs.
    char hex[33];
    Md5ToHex(digest, hex);
    return hex;
}

std::string DigestOf(const std::string& message)
{
    uint8_t digest[16];
    Md5Digest(message.data(), static_cast<int32_t>(message.size()), digest);
    return Hex(digest);
}

struct Vector {
    std::string message;
    const char* digest;
};

const Vector kVectors[] = {
    // The reference suite of the digest's definition.
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    // Lengths on either side of the padding and block boundaries.
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
};

TEST(Md5, KnownDigests)
{
    for (const Vector& v : kVectors)
        EXPECT_EQ(DigestOf(v.message), v.digest) << "length " << v.message.size();
}

TEST(Md5, EveryChunkingGivesTheSameDigest)
{
    // A 55-byte tail still leaves room in its block for the 0x80 byte and the 8-byte length, a
    // 56-byte one does not, and 64 fills a block. A chunk of 1000 exceeds every message, so it is
    // one update.
    const int32_t chunks[] = {1, 55, 56, 63, 64, 65, 1000};
    for (const Vector& v : kVectors) {
        for (int32_t chunk : chunks) {
            Md5State state;
            Md5Init(state);
            int32_t size = static_cast<int32_t>(v.message.size());
            // An empty message gets no update at all: final straight after init must still give
            // the right digest.
            for (int32_t at = 0; at < size; at += chunk)
                Md5Update(state, v.message.data() + at, std::min(chunk, size - at));
            uint8_t digest[16];
            Md5Final(state, digest);
            EXPECT_EQ(Hex(digest), v.digest) << "length " << size << " in chunks of " << chunk;
        }
    }
}

TEST(Md5, EmptyAndNegativeUpdatesAddNothing)
{
    Md5State state;
    Md5Init(state);
    Md5Update(state, "ab", 2);
    Md5Update(state, "zzz", 0);
    Md5Update(state, "zzz", -5);
    Md5Update(state, "c", 1);
    // The state counts bytes, not bits: 2 + 0 + 0 + 1 = 3.
    EXPECT_EQ(state.count[0], 3u);
    EXPECT_EQ(state.count[1], 0u);
    uint8_t digest[16];
    Md5Final(state, digest);
    EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, ByteCountCarriesIntoTheHighWord)
{
    // Just below 2^32 bytes: the next update must carry, and the bit length must use both words.
    Md5State state;
    Md5Init(state);
    state.count[0] = 0xFFFFFFC0u;  // a whole number of blocks, so the buffer is empty
    uint8_t block[64] = {};
    Md5Update(state, block, 64);
    // 0xFFFFFFC0 + 64 is exactly 2^32, so the low word wraps to 0 and the high word becomes 1.
    EXPECT_EQ(state.count[0], 0u);
    EXPECT_EQ(state.count[1], 1u);
}

TEST(Md5, TransformOfThePaddedEmptyBlockIsTheEmptyDigest)
{
    // For an empty message the 0x80 byte and zeros are the whole padded block, because the bit
    // length in its last eight bytes is zero too.
    uint8_t block[64] = {0x80};
    Md5State state;
    Md5Init(state);
    Md5Transform(block, state.abcd);
    uint8_t digest[16];
    // MD5 puts out each word low byte first: digest[6] is i = 1, b = 2, so bits 16 to 23 of the
    // second word.
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            digest[4 * i + b] = static_cast<uint8_t>(state.abcd[i] >> (8 * b));
    EXPECT_EQ(Hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
