// Whole-file byte scramble of the sound samples and the credits text, and its reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// In place; position-dependent, so the same file must be unscrambled from its first byte.
void ScrambleBytes(uint8_t* data, size_t size, uint32_t key);
void UnscrambleBytes(uint8_t* data, size_t size, uint32_t key);
void ScrambleBytes(uint8_t* data, size_t size);                 // with the build's key
void UnscrambleBytes(uint8_t* data, size_t size);

class CFileEx
{
public:
    virtual ~CFileEx() = default;

    // data = null, size = 0 first. False when the file cannot be opened, cannot be read, is
    // empty or does not fit an int32 size. Otherwise data is a new[] block the caller delete[]s.
    bool ReadScrambled(const char* path, uint8_t*& data, int32_t& size);
    bool ReadScrambled(const char* path, std::vector<uint8_t>& out);
};
