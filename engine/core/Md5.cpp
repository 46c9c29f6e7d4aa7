/*
 * Computes MD5 digests, either in one call or from data that arrives in pieces. Md5Init must come
 * first, then any number of Md5Update calls, then Md5Final. Between calls the state holds the
 * running hash, the byte count and the bytes that do not yet fill a 64-byte block; the count
 * modulo 64 says how many of those are valid. Md5Transform folds each full block into the hash.
 */
#include "engine/core/Md5.h"

#include <cstring>

namespace {

// One row for each round of 16 steps.
constexpr uint32_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// bits must be 1 to 31, since shifting a 32-bit value by 32 is undefined; kShift stays within 4 to
// 23.
uint32_t RotateLeft(uint32_t value, uint32_t bits) { return (value << bits) | (value >> (32 - bits)); }

// Built from single bytes, so the result does not depend on the machine's byte order or on
// alignment.
uint32_t LoadLittle(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

void StoreLittle(uint8_t* bytes, uint32_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

void Md5Init(Md5State& state)
{
    state.count[0] = state.count[1] = 0;
    // The start values are fixed by MD5; changing one changes every digest.
    state.abcd[0] = 0x67452301;
    state.abcd[1] = 0xefcdab89;
    state.abcd[2] = 0x98badcfe;
    state.abcd[3] = 0x10325476;
    std::memset(state.buffer, 0, sizeof(state.buffer));
}

void Md5Transform(const uint8_t block[64], uint32_t abcd[4])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLittle(block + 4 * i);
    uint32_t a = abcd[0];
    uint32_t b = abcd[1];
    uint32_t c = abcd[2];
    uint32_t d = abcd[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f = 0;
        uint32_t g = 0;
        if (i < 16) {
            // A bitwise choice: where b has a 1 the bit comes from c, elsewhere from d.
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // Each round reads all 16 words once, in its own order: this one goes 1, 6, 11, 0 and
            // so on, the next 5, 8, 11, 14, the last 0, 7, 14, 5.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Unsigned sums wrap at 2^32, as MD5 requires.
        uint32_t next = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the hash it started from, which chains the blocks together.
    abcd[0] += a;
    abcd[1] += b;
    abcd[2] += c;
    abcd[3] += d;
}

void Md5Update(Md5State& state, const void* data, int32_t length)
{
    if (length <= 0 || !data)
        return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Must be taken before the count changes, as it is the fill level left by earlier calls.
    uint32_t used = state.count[0] & 63u;
    uint32_t low = state.count[0] + static_cast<uint32_t>(length);
    // A sum smaller than before means the low word wrapped, so one is carried.
    if (low < state.count[0])
        ++state.count[1];
    state.count[0] = low;

    uint32_t remaining = static_cast<uint32_t>(length);
    if (used > 0) {
        // With 60 bytes waiting and 10 arriving, 4 complete the block and the other 6 go to the
        // start of the buffer.
        uint32_t take = 64u - used;
        if (remaining < take) {
            std::memcpy(state.buffer + used, bytes, remaining);
            return;
        }
        std::memcpy(state.buffer + used, bytes, take);
        Md5Transform(state.buffer, state.abcd);
        bytes += take;
        remaining -= take;
    }
    while (remaining >= 64) {
        Md5Transform(bytes, state.abcd);
        bytes += 64;
        remaining -= 64;
    }
    std::memcpy(state.buffer, bytes, remaining);
}

void Md5Final(Md5State& state, uint8_t digest[16])
{
    // The length is saved first because the padding goes through Md5Update, which raises the
    // count.
    uint8_t lengthBits[8];
    uint32_t bitsLow = state.count[0] << 3;
    // Bytes times 8 gives bits; the top 3 bits of the low word move into the high word.
    uint32_t bitsHigh = (state.count[1] << 3) | (state.count[0] >> 29);
    StoreLittle(lengthBits, bitsLow);
    StoreLittle(lengthBits + 4, bitsHigh);

    static const uint8_t kPadding[64] = {0x80};
    uint32_t used = state.count[0] & 63u;
    // Pads to 56 modulo 64, leaving 8 bytes for the length. 3 bytes used need 53; 56 used need 64,
    // which spills into another block. At least one byte is added, so the 0x80 marker is present
    // even when the data ends on a block boundary.
    uint32_t padding = used < 56 ? 56 - used : 120 - used;
    Md5Update(state, kPadding, static_cast<int32_t>(padding));
    Md5Update(state, lengthBits, 8);
    for (int i = 0; i < 4; ++i)
        StoreLittle(digest + 4 * i, state.abcd[i]);
}

// A null pointer or a length of 0 or less gives the digest of the empty message.
void Md5Digest(const void* data, int32_t length, uint8_t digest[16])
{
    Md5State state;
    Md5Init(state);
    Md5Update(state, data, length);
    Md5Final(state, digest);
}

void Md5ToHex(const uint8_t digest[16], char hex[33])
{
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // High half first, so byte 0x3f becomes "3f".
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 15];
    }
    hex[32] = '\0';
}
