#pragma once
// A sound buffer: a block of sample memory that plays once or looped, with a play cursor that
// can stop and resume, volume in hundredths of a decibel, frequency in Hz, pan, position
// notifications and, when created with kCapsCtrl3D, its 3D settings (Buffer3D).
//
// The mixer is fed copies of the memory a little ahead of the play cursor (about 100 ms). A block
// whose notification has fired is not copied again until its owner has rewritten it, unless the
// cursor is about to reach it: a streaming ring's refill is what plays the next time round.

#include "platform/audio/Audio.h"

#include <deque>
#include <memory>
#include <vector>

namespace sys { class Event; }

namespace snd {

class Device;
class Buffer;
struct DeviceState;

struct NotifyPosition {
    uint32_t    offset = 0;   // the event fires once the cursor has played this byte
    sys::Event* event  = nullptr;
};

// The 3D settings of a buffer; a view owned by its buffer.
class Buffer3D {
public:
    explicit Buffer3D(Buffer& buffer) : m_buffer(buffer) {}

    Result GetAllParameters(Buffer3DParams& out) const;  // the latest values set, committed or not
    Result SetAllParameters(const Buffer3DParams& params, Apply apply);
    Result SetPosition(const Vec3& position, Apply apply);
    Result SetVelocity(const Vec3& velocity, Apply apply);
    Result SetMinDistance(float distance, Apply apply);
    Result SetMaxDistance(float distance, Apply apply);
    Result SetMode(Mode3D mode, Apply apply);

private:
    Buffer& m_buffer;
};

class Buffer {
public:
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    uint32_t          Flags() const { return m_flags; }
    uint32_t          Bytes() const { return m_bytes; }
    const WaveFormat& Format() const { return m_format; }
    Buffer3D*         Query3D() { return m_has3D ? &m_3d : nullptr; }  // null without kCapsCtrl3D

    // One lock at a time; the two parts cover a region that wraps past the end. The pointers are
    // good until Unlock, which takes the lengths actually written.
    Result Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                uint32_t* bytes2, uint32_t flags);
    Result Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2);

    Result Play(uint32_t priority, uint32_t flags);  // on a playing buffer only the looping flag changes
    Result Stop();                                    // keeps the cursor
    Result GetStatus(uint32_t& status);
    Result GetCurrentPosition(uint32_t* play, uint32_t* write);
    Result SetCurrentPosition(uint32_t offset);
    Result SetVolume(int32_t volume);
    Result GetVolume(int32_t& volume) const;
    Result SetFrequency(uint32_t frequency);  // kFrequencyOriginal restores the format's rate
    Result GetFrequency(uint32_t& frequency) const;
    Result SetPan(int32_t pan);
    Result GetPan(int32_t& pan) const;
    Result SetNotificationPositions(const std::vector<NotifyPosition>& positions);  // stopped buffers only
    Result Restore();

    // Test hook: the buffer reports lost (and refuses to play or lock) until Restore has been
    // called restoreFailures + 1 times; a restored buffer's memory is cleared, as a real loss
    // leaves it undefined. OpenAL itself never loses a buffer.
    void   SimulateLoss(int restoreFailures = 0);

private:
    friend class Device;
    friend class Buffer3D;
    friend class Listener;
    friend struct DeviceState;

    struct Chunk {
        uint32_t alBuffer = 0;
        uint32_t start    = 0;  // bytes into the memory
        uint32_t end      = 0;
    };

    Buffer(DeviceState& device, const BufferDesc& desc, std::shared_ptr<std::vector<uint8_t>> memory);

    // All below run with the device lock held.
    void     Service();                     // collects played chunks, fires notifications, queues more
    void     QueueAhead();
    void     StartVoice();
    void     ReleaseVoice();
    uint32_t CursorLocked();
    uint32_t SegmentEnd(uint32_t start) const;
    size_t   SegmentIndex(uint32_t offset) const;
    void     MarkWritten(uint32_t offset, uint32_t bytes);
    void     ApplyGain();
    void     Apply3D();
    void     CommitDeferred3D();
    float    MuteFactor() const;
    float    PitchRatio() const;

    DeviceState&                          m_device;
    uint32_t                              m_flags     = 0;
    uint32_t                              m_bytes     = 0;
    WaveFormat                            m_format;
    std::shared_ptr<std::vector<uint8_t>> m_memory;    // shared with duplicates
    std::vector<uint8_t>                  m_staging;   // what Lock hands out
    bool                                  m_locked    = false;
    uint32_t                              m_lockOffset = 0;
    uint32_t                              m_lockBytes  = 0;

    bool                                  m_playing   = false;
    bool                                  m_looping   = false;
    uint32_t                              m_position  = 0;   // cursor while no voice plays
    uint32_t                              m_nextQueue = 0;   // where the next chunk starts
    uint32_t                              m_source    = 0;   // mixer voice while playing, else 0
    std::deque<Chunk>                     m_queue;

    int32_t                               m_volume    = 0;
    int32_t                               m_pan       = 0;
    uint32_t                              m_frequency = 0;

    std::vector<uint32_t>                 m_segmentEnds;     // ascending, the last is m_bytes
    std::vector<bool>                     m_awaitingRefill;  // per segment: notified, not yet rewritten
    std::vector<NotifyPosition>           m_notify;

    bool                                  m_lost      = false;
    int                                   m_restoreFailures = 0;

    bool                                  m_has3D     = false;
    Buffer3D                              m_3d;
    Buffer3DParams                        m_3dCurrent;
    Buffer3DParams                        m_3dPending;
    bool                                  m_3dDirty   = false;
};

}  // namespace snd
