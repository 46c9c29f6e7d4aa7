/*
 * Packs a car state record into a fixed run of bytes and unpacks it again, through two small
 * cursors that move along the buffer. Write and Read must go through the fields in the same order,
 * as nothing in the bytes marks them.
 */
#include "game/vehicles/CarStateRecord.h"

#include <cstring>

namespace {

struct Writer {
    uint8_t* at;
    void     Float(float f)
    {
        uint32_t u = 0;
        std::memcpy(&u, &f, 4);
        // Lowest byte first on every machine: 1.0f is written as 00 00 80 3F.
        for (int i = 0; i < 4; ++i)
            *at++ = static_cast<uint8_t>(u >> (8 * i));
    }
    void Floats(const float* f, int n)
    {
        for (int i = 0; i < n; ++i)
            Float(f[i]);
    }
    void Byte(uint8_t b) { *at++ = b; }
};

struct Reader {
    const uint8_t* at;
    float          Float()
    {
        // Each byte is widened before the shift, since a plain int could overflow at 24 bits.
        uint32_t u = uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
        at += 4;
        float f = 0.0f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    void Floats(float* f, int n)
    {
        for (int i = 0; i < n; ++i)
            f[i] = Float();
    }
    uint8_t Byte() { return *at++; }
};

}  // namespace

// Four wheels make 41 floats and 4 single bytes, 168 bytes in all.
void CarStateRecord::Write(uint8_t out[kSize]) const
{
    Writer w{out};
    w.Floats(position, 3);
    w.Floats(quaternion, 4);
    w.Floats(linearVelocity, 3);
    w.Floats(angularVelocity, 3);
    for (const CarStateWheel& wheel : wheels) {
        w.Floats(wheel.position, 3);
        w.Floats(wheel.linearVelocity, 3);
        w.Float(wheel.spin);
    }
    w.Byte(throttle);
    w.Byte(brake);
    w.Byte(gear);
    w.Byte(static_cast<uint8_t>(steering));
}

// Takes any bit pattern, NaN included; CCarPhysics::ReadSnapshot does the range checks.
void CarStateRecord::Read(const uint8_t in[kSize])
{
    Reader r{in};
    r.Floats(position, 3);
    r.Floats(quaternion, 4);
    r.Floats(linearVelocity, 3);
    r.Floats(angularVelocity, 3);
    for (CarStateWheel& wheel : wheels) {
        r.Floats(wheel.position, 3);
        r.Floats(wheel.linearVelocity, 3);
        wheel.spin = r.Float();
    }
    throttle = r.Byte();
    brake = r.Byte();
    gear = r.Byte();
    steering = static_cast<int8_t>(r.Byte());
}
