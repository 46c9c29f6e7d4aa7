#include "engine/core/Random.h"

#include <atomic>

namespace VelkaroEngine {

namespace {

// Linear congruential step with the classic 214013 / 2531011 constants; bits 16..30 are returned.
std::atomic<uint32_t> s_state{1};

}  // namespace

void SRand(uint32_t seed) { s_state.store(seed, std::memory_order_relaxed); }

int32_t Rand()
{
    uint32_t state = s_state.load(std::memory_order_relaxed) * 214013u + 2531011u;
    s_state.store(state, std::memory_order_relaxed);
    return static_cast<int32_t>((state >> 16) & 0x7FFFu);
}

}  // namespace VelkaroEngine
