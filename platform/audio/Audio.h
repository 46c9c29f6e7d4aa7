#pragma once
// Types shared by the sound device, its buffers and the listener. Results are Windows-style codes
// (negative is failure) because the engine's sound layer hands them straight to its callers.

#include <cstdint>
#include <vector>

namespace snd {

using Result = int32_t;

constexpr bool Succeeded(Result r) { return r >= 0; }
constexpr bool Failed(Result r) { return r < 0; }

constexpr Result kOk                 = 0;
constexpr Result kFalse              = 1;
constexpr Result kNoVirtualization   = 0x0878000A;  // success: a 3D algorithm was asked for and the default used
constexpr Result kErrFail            = static_cast<Result>(0x80004005u);
constexpr Result kErrInvalidArg      = static_cast<Result>(0x80070057u);
constexpr Result kErrUnexpected      = static_cast<Result>(0x8000FFFFu);
constexpr Result kErrOutOfMemory     = static_cast<Result>(0x8007000Eu);
constexpr Result kErrNoInterface     = static_cast<Result>(0x80004002u);
constexpr Result kErrNotInitialized  = static_cast<Result>(0x800401F0u);
constexpr Result kErrBufferLost      = static_cast<Result>(0x88780096u);
constexpr Result kErrInvalidCall     = static_cast<Result>(0x88780032u);
constexpr Result kErrControlUnavail  = static_cast<Result>(0x8878001Eu);
constexpr Result kErrBadFormat       = static_cast<Result>(0x88780064u);
constexpr Result kErrNoDriver        = static_cast<Result>(0x88780078u);

// Buffer capabilities, chosen at creation; a control that was not asked for is refused later.
enum : uint32_t {
    kCapsStatic               = 0x00000002,
    kCapsLocHardware          = 0x00000004,
    kCapsLocSoftware          = 0x00000008,
    kCapsCtrl3D               = 0x00000010,
    kCapsCtrlFrequency        = 0x00000020,
    kCapsCtrlPan              = 0x00000040,
    kCapsCtrlVolume           = 0x00000080,
    kCapsCtrlPositionNotify   = 0x00000100,
    kCapsCtrlFx               = 0x00000200,
    kCapsStickyFocus          = 0x00004000,
    kCapsGlobalFocus          = 0x00008000,
    kCapsGetCurrentPosition2  = 0x00010000,
    kCapsMute3DAtMaxDistance  = 0x00020000,
};

enum : uint32_t { kPlayLooping = 0x1 };

enum : uint32_t {
    kStatusPlaying    = 0x1,
    kStatusBufferLost = 0x2,
    kStatusLooping    = 0x4,
};

enum : uint32_t {
    kLockFromWriteCursor = 0x1,
    kLockEntireBuffer    = 0x2,
};

constexpr int32_t  kVolumeMin    = -10000;  // hundredths of a decibel; the minimum is silence
constexpr int32_t  kVolumeMax    = 0;
constexpr int32_t  kPanLeft      = -10000;
constexpr int32_t  kPanRight     = 10000;
constexpr uint32_t kFrequencyOriginal = 0;
constexpr uint32_t kFrequencyMin = 100;     // Hz
constexpr uint32_t kFrequencyMax = 200000;

enum class Algorithm3D { Default, NoVirtualization, HrtfFull, HrtfLight };

enum class Mode3D : uint32_t { Normal = 0, HeadRelative = 1, Disable = 2 };

enum class Apply : uint32_t { Immediate = 0, Deferred = 1 };

constexpr uint16_t kFormatPcm = 1;

// The format of a buffer's bytes. Only 8-bit unsigned and 16-bit signed PCM, mono or stereo, can
// be played; other tags can still be described (a WAV reader keeps their extra bytes).
struct WaveFormat {
    uint16_t             formatTag      = kFormatPcm;
    uint16_t             channels       = 0;
    uint32_t             samplesPerSec  = 0;
    uint32_t             avgBytesPerSec = 0;
    uint16_t             blockAlign     = 0;
    uint16_t             bitsPerSample  = 0;
    std::vector<uint8_t> extra;  // bytes after the 18-byte form; empty for PCM
};

// Plain PCM of that many channels and bits at rate frames a second.
inline WaveFormat PcmFormat(uint16_t channels, uint16_t bitsPerSample, uint32_t samplesPerSec)
{
    WaveFormat format;
    format.channels       = channels;
    format.bitsPerSample  = bitsPerSample;
    format.blockAlign     = static_cast<uint16_t>(channels * bitsPerSample / 8);
    format.samplesPerSec  = samplesPerSec;
    format.avgBytesPerSec = samplesPerSec * format.blockAlign;
    return format;
}

struct BufferDesc {
    uint32_t    flags     = 0;  // kCaps*
    uint32_t    bytes     = 0;
    WaveFormat  format;
    Algorithm3D algorithm = Algorithm3D::Default;
};

// Left-handed: x right, y up, z forward.
struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct Buffer3DParams {
    Vec3   position;
    Vec3   velocity;
    float  minDistance = 1.0f;
    float  maxDistance = 1.0e9f;
    Mode3D mode        = Mode3D::Normal;
};

struct ListenerParams {
    Vec3  position;
    Vec3  velocity;
    Vec3  front          = {0.0f, 0.0f, 1.0f};
    Vec3  top            = {0.0f, 1.0f, 0.0f};
    float distanceFactor = 1.0f;  // metres per unit
    float rolloffFactor  = 1.0f;
    float dopplerFactor  = 1.0f;
};

}  // namespace snd
