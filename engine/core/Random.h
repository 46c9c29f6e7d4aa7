#pragma once
// The program's 15-bit random generator, shaped like the C runtime's rand(): values 0..32767 from
// one process-wide sequence, the same for the same seed on every machine.

#include <cstdint>

namespace VelkaroEngine {

inline constexpr int32_t kRandMax = 32767;

void    SRand(uint32_t seed);  // the sequence before any SRand is that of seed 1
int32_t Rand();                // 0..kRandMax

}  // namespace VelkaroEngine
