#pragma once
// A car's snapshot as a network session sends it: 168 bytes, little-endian, no padding.

#include <cstddef>
#include <cstdint>

struct CarStateWheel {
    float position[3];        // wheel body, world, m
    float linearVelocity[3];  // m/s
    float spin;               // radians per step
};

struct CarStateRecord {
    float         position[3];         // chassis, world, m
    float         quaternion[4];       // w, x, y, z
    float         linearVelocity[3];   // m/s
    float         angularVelocity[3];  // rad/s
    CarStateWheel wheels[4];           // front left, front right, rear left, rear right
    uint8_t       throttle;            // x 255, truncated
    uint8_t       brake;               // x 255, truncated
    uint8_t       gear;                // 0 reverse, 1 neutral, 2 first, ...
    int8_t        steering;            // rad x 100, truncated toward zero

    static constexpr size_t kSize = 168;

    void Write(uint8_t out[kSize]) const;  // field by field, little-endian
    void Read(const uint8_t in[kSize]);
};

static_assert(sizeof(CarStateWheel) == 28);
static_assert(sizeof(CarStateRecord) == CarStateRecord::kSize);
static_assert(offsetof(CarStateRecord, quaternion) == 12);
static_assert(offsetof(CarStateRecord, linearVelocity) == 28);
static_assert(offsetof(CarStateRecord, angularVelocity) == 40);
static_assert(offsetof(CarStateRecord, wheels) == 52);
static_assert(offsetof(CarStateRecord, wheels) + 3 * sizeof(CarStateWheel) == 136);
static_assert(offsetof(CarStateRecord, throttle) == 164);
static_assert(offsetof(CarStateRecord, brake) == 165);
static_assert(offsetof(CarStateRecord, gear) == 166);
static_assert(offsetof(CarStateRecord, steering) == 167);
