/*
 * Scrambles and restores byte buffers by combining each byte with one keystream byte and a 3-bit
 * rotation, and reads whole scrambled files back. Both directions restart the same keystream from
 * the key, so they agree only when given equal keys and the same starting byte. The pointer reader
 * goes through the vector reader, then copies the result into a block the caller owns.
 */
#include "engine/core/Scramble.h"

#include <cstring>
#include <limits>

#include "engine/core/FileSystem.h"
#include "secrets/Secrets.h"

namespace {

// One keystream byte per position: a 32-bit LCG seeded by the key, high byte taken.
struct Keystream
{
    explicit Keystream(uint32_t key) : state(key) {}
    uint8_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    }
    uint32_t state;
};

uint8_t RotateLeft3(uint8_t b) { return static_cast<uint8_t>((b << 3) | (b >> 5)); }
uint8_t RotateRight3(uint8_t b) { return static_cast<uint8_t>((b >> 3) | (b << 5)); }

} // namespace

void ScrambleBytes(uint8_t* data, size_t size, uint32_t key)
{
    Keystream ks(key);
    // XOR first, then rotate; unscrambling undoes these in reverse order. With key 1 the first
    // keystream byte is 0x3C, so 0x41 becomes 0x7D, then 0xEB.
    for (size_t i = 0; i < size; ++i)
        data[i] = RotateLeft3(static_cast<uint8_t>(data[i] ^ ks.Next()));
}

void UnscrambleBytes(uint8_t* data, size_t size, uint32_t key)
{
    Keystream ks(key);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(RotateRight3(data[i]) ^ ks.Next());
}

void ScrambleBytes(uint8_t* data, size_t size) { ScrambleBytes(data, size, VelkaroSecrets::kScrambleKey); }

void UnscrambleBytes(uint8_t* data, size_t size) { UnscrambleBytes(data, size, VelkaroSecrets::kScrambleKey); }

bool CFileEx::ReadScrambled(const char* path, std::vector<uint8_t>& out)
{
    if (!ReadWholeFile(path, out))
        return false;
    // The upper bound keeps the int32_t cast in the pointer overload exact.
    if (out.empty() || out.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    {
        out.clear();
        return false;
    }
    UnscrambleBytes(out.data(), out.size());
    return true;
}

bool CFileEx::ReadScrambled(const char* path, uint8_t*& data, int32_t& size)
{
    data = nullptr;
    size = 0;
    std::vector<uint8_t> bytes;
    if (!ReadScrambled(path, bytes))
        return false;
    data = new uint8_t[bytes.size()];
    std::memcpy(data, bytes.data(), bytes.size());
    size = static_cast<int32_t>(bytes.size());
    return true;
}
