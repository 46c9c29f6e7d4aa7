#pragma once
// MD5 message digest (RFC 1321). Lengths are signed byte counts; 0 or less adds nothing.

#include <cstdint>

struct Md5State {
    uint32_t count[2]   = {0, 0};  // bytes digested so far, low word first
    uint32_t abcd[4]    = {0, 0, 0, 0};
    uint8_t  buffer[64] = {};
};

void Md5Init(Md5State& state);
void Md5Update(Md5State& state, const void* data, int32_t length);
void Md5Final(Md5State& state, uint8_t digest[16]);
void Md5Transform(const uint8_t block[64], uint32_t abcd[4]);
void Md5Digest(const void* data, int32_t length, uint8_t digest[16]);

// 32 lowercase hexadecimal digits and a terminator.
void Md5ToHex(const uint8_t digest[16], char hex[33]);
