// Block cipher of the enciphered data files: 64-bit blocks, 128-bit key, TEA-family rounds.
#pragma once

#include <cstdint>

struct CipherKey
{
    uint32_t words[4]; // 128-bit key
    uint32_t delta;    // round constant added to the running sum every cycle
    int      cycles;   // each cycle is two rounds
};

const CipherKey& DataFileCipherKey();                             // the build's key (settings)

void EncipherBlock(uint32_t block[2], const CipherKey& key);
void DecipherBlock(uint32_t block[2], const CipherKey& key);
