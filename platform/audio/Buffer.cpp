/*
 * Plays PCM held in memory through an OpenAL source by copying it, chunk by chunk, into a short
 * queue ahead of the cursor. Play has StartVoice take and fill a source; Service, which must run
 * repeatedly while the sound plays, takes back finished chunks, sets notification events and lets
 * QueueAhead top up. Lock hands out a staging copy that Unlock writes back. 3D settings exist
 * twice, pending and current, so that changes can be deferred. The private helpers expect the
 * caller to hold the Guard; its mutex is recursive, so public methods may call one another.
 */
#include "platform/audio/Buffer.h"

#include "platform/audio/AudioInternal.h"
#include "platform/system/Event.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace snd {

namespace {

constexpr uint32_t kLeadMs = 100;  // how far ahead of the cursor the mixer is fed
constexpr size_t   kMaxChunks = 64;  // bounds the copies of a very short looped sample
constexpr uint32_t kMustFeedMs = 20;  // below this much queued, a block waiting for its refill goes anyway

// Volume is in hundredths of a decibel, hence 2000 = 100 * 20: -2000 gives 0.1 and 0 gives 1. The
// minimum is cut to true silence, where the formula would still leave 0.00001.
float VolumeToGain(int32_t volume)
{
    if (volume <= kVolumeMin)
        return 0.0f;
    return std::pow(10.0f, static_cast<float>(volume) / 2000.0f);
}

int16_t Sample(const uint8_t* p, uint16_t bits)
{
    // Unsigned 8-bit data has its midpoint at 128: 128 becomes 0, 0 becomes -32768 and 255 becomes
    // 32512.
    if (bits == 8)
        return static_cast<int16_t>((static_cast<int>(p[0]) - 128) * 256);
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

int16_t Scale(int16_t s, float gain)
{
    float v = std::round(static_cast<float>(s) * gain);
    return static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

float Length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

}  // namespace

// The memory is shared, so bytes written through one buffer are seen by others holding the same
// vector. The segment list starts with one end, the buffer's own, and must never be empty because
// SegmentIndex subtracts one from its size; m_awaitingRefill always has one entry per segment.
Buffer::Buffer(DeviceState& device, const BufferDesc& desc, std::shared_ptr<std::vector<uint8_t>> memory)
    : m_device(device), m_flags(desc.flags), m_bytes(desc.bytes), m_format(desc.format),
      m_memory(std::move(memory)), m_has3D((desc.flags & kCapsCtrl3D) != 0), m_3d(*this)
{
    m_segmentEnds.push_back(m_bytes);
    m_awaitingRefill.assign(1, false);
    m_device.buffers.push_back(this);
}

Buffer::~Buffer()
{
    // Giving the voice back makes OpenAL calls, which need the device's context current on this
    // thread.
    Guard guard(m_device);
    ReleaseVoice();
    auto& list = m_device.buffers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Playback speed relative to the recorded rate: 44100 set on a 22050 Hz sample gives 2, twice as
// fast and an octave higher.
float Buffer::PitchRatio() const
{
    if (m_frequency == kFrequencyOriginal)
        return 1.0f;
    return static_cast<float>(m_frequency) / static_cast<float>(m_format.samplesPerSec);
}

// Gain factor that silences a 3D buffer beyond its maximum distance, since OpenAL's own distance
// model does not cut to zero there. A head-relative position is already an offset from the
// listener, so its length is the distance.
float Buffer::MuteFactor() const
{
    if (!m_has3D || !(m_flags & kCapsMute3DAtMaxDistance) || m_3dCurrent.mode == Mode3D::Disable)
        return 1.0f;
    Vec3 d = m_3dCurrent.position;
    if (m_3dCurrent.mode == Mode3D::Normal) {
        const Vec3& l = m_device.listenerCurrent.position;
        d = {d.x - l.x, d.y - l.y, d.z - l.z};
    }
    return Length(d) > m_3dCurrent.maxDistance ? 0.0f : 1.0f;
}

// Volume and distance mute share the one source gain, so this must run again when either changes,
// including when the listener or the buffer moves.
void Buffer::ApplyGain()
{
    if (m_source)
        alSourcef(m_source, AL_GAIN, VolumeToGain(m_volume) * MuteFactor());
}

// Pushes the current settings to the source; pending ones stay out until CommitDeferred3D. Without
// a source nothing is lost, as StartVoice calls this again.
void Buffer::Apply3D()
{
    if (!m_source || !m_has3D)
        return;
    const Buffer3DParams& p = m_3dCurrent;
    ALfloat v[3];
    // Disabled 3D puts the sound at the listener's own position, which removes panning, distance
    // and Doppler effects.
    if (p.mode == Mode3D::Disable) {
        alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(m_source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSource3f(m_source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    } else {
        alSourcei(m_source, AL_SOURCE_RELATIVE, p.mode == Mode3D::HeadRelative ? AL_TRUE : AL_FALSE);
        ToAl(p.position, v);
        alSourcefv(m_source, AL_POSITION, v);
        ToAl(p.velocity, v);
        alSourcefv(m_source, AL_VELOCITY, v);
    }
    alSourcef(m_source, AL_REFERENCE_DISTANCE, p.minDistance);
    alSourcef(m_source, AL_MAX_DISTANCE, p.maxDistance);
    alSourcef(m_source, AL_ROLLOFF_FACTOR, m_device.listenerCurrent.rolloffFactor);
    ApplyGain();
}

// Only copies the values; the source hears them when Apply3D runs next.
void Buffer::CommitDeferred3D()
{
    if (m_3dDirty) {
        m_3dCurrent = m_3dPending;
        m_3dDirty   = false;
    }
}

// Segment ends are exclusive, so the first end above offset names its segment. With ends 400 and
// 800, offset 399 is in segment 0 and 400 in segment 1; an offset of 800 is clamped to the last.
size_t Buffer::SegmentIndex(uint32_t offset) const
{
    auto it = std::upper_bound(m_segmentEnds.begin(), m_segmentEnds.end(), offset);
    return std::min(static_cast<size_t>(it - m_segmentEnds.begin()), m_segmentEnds.size() - 1);
}

// Clears the refill mark of each segment the written range touches, even if only partly. The empty
// range is left out first because offset + bytes - 1 would name a byte before it.
void Buffer::MarkWritten(uint32_t offset, uint32_t bytes)
{
    if (bytes == 0)
        return;
    size_t first = SegmentIndex(offset);
    size_t last  = SegmentIndex(offset + bytes - 1);
    for (size_t i = first; i <= last; ++i)
        m_awaitingRefill[i] = false;
}

uint32_t Buffer::SegmentEnd(uint32_t start) const
{
    auto it = std::upper_bound(m_segmentEnds.begin(), m_segmentEnds.end(), start);
    return it == m_segmentEnds.end() ? m_bytes : *it;
}

// Copies sample data into OpenAL buffers until enough lies ahead of the play cursor. A chunk runs
// from m_nextQueue to the end of its segment, so a chunk never crosses a notification point and
// its completion can stand for the event. Because the data is copied, later writes to the memory
// are heard only when that part is queued again.
void Buffer::QueueAhead()
{
    if (!m_source)
        return;
    const uint32_t align = m_format.blockAlign;
    ALint offset = 0;
    alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
    uint64_t queued = 0;
    for (const Chunk& c : m_queue)
        queued += c.end - c.start;
    // The source counts its offset in frames from the front of the queue, finished chunks
    // included, just as m_queue does. The min keeps the unsigned subtraction below from wrapping.
    uint64_t played = std::min<uint64_t>(queued, static_cast<uint64_t>(std::max(offset, 0)) * align);
    uint64_t ahead  = queued - played;
    // Times are turned into bytes at the speed actually played. At 8000 Hz, 16-bit mono and normal
    // pitch this is 8 frames a millisecond: lead is 1600 bytes and mustFeed 320. Doubling the
    // frequency doubles both.
    const float framesPerMs = m_format.samplesPerSec * PitchRatio() / 1000.0f;
    uint64_t lead     = static_cast<uint64_t>(std::ceil(framesPerMs * kLeadMs)) * align;
    uint64_t mustFeed = static_cast<uint64_t>(std::ceil(framesPerMs * kMustFeedMs)) * align;
    // At most about one lap of a ring of notification blocks is ever queued.
    size_t cap = m_segmentEnds.size() > 1 ? std::min(m_segmentEnds.size(), kMaxChunks) : kMaxChunks;

    std::vector<int16_t> pcm;
    while (ahead < lead && m_queue.size() < cap) {
        // Looping is done here by wrapping the read position, so turning it off lets the current
        // lap finish and then the queue run out.
        if (m_nextQueue >= m_bytes) {
            if (!m_looping)
                break;
            m_nextQueue = 0;
        }
        uint32_t start  = m_nextQueue;
        size_t   seg    = SegmentIndex(start);
        // This block has played and its owner was told, but it has not been written since. It is
        // held back while enough is queued; once less than mustFeed remains, the old contents go
        // out again rather than leave a gap.
        if (m_awaitingRefill[seg]) {
            if (ahead >= mustFeed)
                break;  // give its owner time to refill it
            m_awaitingRefill[seg] = false;
        }
        uint32_t end    = SegmentEnd(start);
        uint32_t frames = (end - start) / align;
        // A segment shorter than one frame has nothing to play and is stepped over, so no empty
        // chunk enters the queue.
        if (frames == 0) {
            m_nextQueue = end;
            continue;
        }
        const uint8_t* src = m_memory->data() + start;
        const uint16_t bits = m_format.bitsPerSample;
        const uint32_t step = bits / 8;
        ALenum alFormat = 0;
        if (m_has3D) {
            // Positioned sound is a point: stereo data is heard as its mix.
            pcm.resize(frames);
            for (uint32_t i = 0; i < frames; ++i) {
                const uint8_t* f = src + static_cast<size_t>(i) * align;
                if (m_format.channels == 1)
                    pcm[i] = Sample(f, bits);
                else
                    pcm[i] = static_cast<int16_t>((Sample(f, bits) + Sample(f + step, bits)) / 2);
            }
            alFormat = AL_FORMAT_MONO16;
        } else {
            // Pan only weakens the opposite side: 1000 leaves the right at full level and takes 10
            // dB off the left, a gain of about 0.316. It is baked into the samples because this
            // source bypasses OpenAL positioning.
            float left  = m_pan > 0 ? VolumeToGain(-m_pan) : 1.0f;
            float right = m_pan < 0 ? VolumeToGain(m_pan) : 1.0f;
            pcm.resize(static_cast<size_t>(frames) * 2);
            for (uint32_t i = 0; i < frames; ++i) {
                const uint8_t* f = src + static_cast<size_t>(i) * align;
                int16_t l = Sample(f, bits);
                int16_t r = m_format.channels == 1 ? l : Sample(f + step, bits);
                pcm[2 * i]     = left == 1.0f ? l : Scale(l, left);
                pcm[2 * i + 1] = right == 1.0f ? r : Scale(r, right);
            }
            alFormat = AL_FORMAT_STEREO16;
        }
        ALuint b = m_device.AcquireAlBuffer();
        // Without a free buffer the round ends early; m_nextQueue has not moved, so the next call
        // tries the same chunk again.
        if (!b)
            break;
        alBufferData(b, alFormat, pcm.data(), static_cast<ALsizei>(pcm.size() * sizeof(int16_t)),
                     static_cast<ALsizei>(m_format.samplesPerSec));
        alSourceQueueBuffers(m_source, 1, &b);
        // m_queue must mirror the source's queue entry for entry, since the cursor and the release
        // of buffers are worked out from it.
        m_queue.push_back({b, start, start + frames * align});
        ahead += static_cast<uint64_t>(frames) * align;
        m_nextQueue = start + frames * align;
        if (m_nextQueue < end)
            m_nextQueue = end;  // a partial frame at a block end is never played
    }
}

// Takes a source and starts it from m_position. Failure shows only as m_source being 0, which
// callers have to test; it happens when there is no free voice or when nothing could be queued.
void Buffer::StartVoice()
{
    m_source = m_device.AcquireSource();
    if (!m_source)
        return;
    // Sources are reused, so each property that matters is set anew. OpenAL's own looping must
    // stay off: it would repeat the queue and never report its buffers as processed.
    alSourcei(m_source, AL_LOOPING, AL_FALSE);
    alSourcei(m_source, AL_BUFFER, 0);
    alSourcef(m_source, AL_PITCH, PitchRatio());
    if (m_has3D) {
        alSourcei(m_source, AL_DIRECT_CHANNELS_SOFT, AL_FALSE);
        Apply3D();
    } else {
        // Straight to the speakers where they exist; a mono output needs the mixer's downmix.
        alSourcei(m_source, AL_DIRECT_CHANNELS_SOFT, m_device.channels >= 2 ? AL_TRUE : AL_FALSE);
        alSourcei(m_source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(m_source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        alSource3f(m_source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
        alSourcef(m_source, AL_ROLLOFF_FACTOR, 0.0f);
        ApplyGain();
    }
    m_nextQueue = m_position >= m_bytes ? 0 : m_position;
    m_queue.clear();
    QueueAhead();
    if (m_queue.empty()) {
        ReleaseVoice();
        return;
    }
    alSourcePlay(m_source);
}

// Leaves m_position and m_playing alone, so a caller that wants to resume must read the cursor
// first.
void Buffer::ReleaseVoice()
{
    if (!m_source)
        return;
    // OpenAL refuses to detach buffers from a playing source, and refuses new data for attached
    // ones. So the order is stop, detach, then hand the buffers back.
    alSourceStop(m_source);
    alSourcei(m_source, AL_BUFFER, 0);
    for (const Chunk& c : m_queue)
        m_device.ReleaseAlBuffer(c.alBuffer);
    m_queue.clear();
    m_device.ReleaseSource(m_source);
    m_source = 0;
}

// Byte offset being heard. It walks the queue in play order, which copes with a loop's wrap: with
// chunks 4000-5000 and 0-1000 queued, 1200 bytes played gives 200. With no voice it is the stored
// position.
uint32_t Buffer::CursorLocked()
{
    if (!m_source || m_queue.empty())
        return m_position;
    ALint offset = 0;
    alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
    uint64_t bytes = static_cast<uint64_t>(std::max(offset, 0)) * m_format.blockAlign;
    for (const Chunk& c : m_queue) {
        uint32_t len = c.end - c.start;
        if (bytes < len)
            return c.start + static_cast<uint32_t>(bytes);
        bytes -= len;
    }
    // All queued data has played: the cursor is at the last chunk's end, and an end equal to
    // m_bytes wraps to 0.
    return m_queue.back().end % m_bytes;
}

// Has to run more often than the queue drains. The public methods call it as well where they need
// the playing flag or cursor up to date.
void Buffer::Service()
{
    if (!m_playing || !m_source)
        return;
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    for (; processed > 0 && !m_queue.empty(); --processed) {
        ALuint b = 0;
        alSourceUnqueueBuffers(m_source, 1, &b);
        Chunk c = m_queue.front();
        m_queue.pop_front();
        m_device.ReleaseAlBuffer(c.alBuffer);
        m_position = c.end % m_bytes;
        for (const NotifyPosition& n : m_notify) {
            // The event fires once the chunk holding its offset has been played. The chunk's
            // segment is marked first, so QueueAhead below already holds it back for the refill.
            if (n.offset >= c.start && n.offset < c.end) {
                m_awaitingRefill[SegmentIndex(c.start)] = true;
                n.event->Set();
            }
        }
    }
    QueueAhead();
    if (m_queue.empty()) {
        // The end of a one-shot: it rests at the start, ready to play again.
        ReleaseVoice();
        m_playing  = false;
        m_position = 0;
        return;
    }
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING)
        alSourcePlay(m_source);  // it ran dry before this service; carry on
}

// Gives out a copy of the range, not the memory itself, and allows one lock at a time. A range
// past the end continues at the start: with 1000 bytes, offset 800 and length 300, part 1 is 200
// bytes and part 2 the first 100.
Result Buffer::Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                    uint32_t* bytes2, uint32_t flags)
{
    if (!part1 || !bytes1)
        return kErrInvalidArg;
    Guard guard(m_device);
    if (m_lost)
        return kErrBufferLost;
    if (m_locked)
        return kErrInvalidCall;
    // The whole-buffer flag wins over the write cursor flag, and both override the offset passed
    // in.
    if (flags & kLockEntireBuffer) {
        offset = 0;
        bytes  = m_bytes;
    } else if (flags & kLockFromWriteCursor) {
        uint32_t play = 0;
        uint32_t write = 0;
        GetCurrentPosition(&play, &write);
        offset = write;
    }
    if (offset >= m_bytes || bytes == 0 || bytes > m_bytes)
        return kErrInvalidArg;
    uint32_t n1 = std::min(bytes, m_bytes - offset);
    uint32_t n2 = bytes - n1;
    if (n2 && (!part2 || !bytes2))
        return kErrInvalidArg;
    // Staging starts with the present contents, so bytes the caller leaves untouched survive
    // Unlock. Both parts lie back to back in it.
    m_staging.resize(bytes);
    std::memcpy(m_staging.data(), m_memory->data() + offset, n1);
    if (n2)
        std::memcpy(m_staging.data() + n1, m_memory->data(), n2);
    m_locked     = true;
    m_lockOffset = offset;
    m_lockBytes  = bytes;
    *part1  = m_staging.data();
    *bytes1 = n1;
    if (part2)
        *part2 = n2 ? m_staging.data() + n1 : nullptr;
    if (bytes2)
        *bytes2 = n2;
    return kOk;
}

// Writes back only as many bytes as the caller reports for each part. The pointers must be those
// Lock gave out; when the arguments are refused the lock stays held, so a correct call can still
// follow.
Result Buffer::Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2)
{
    Guard guard(m_device);
    if (!m_locked)
        return kErrInvalidCall;
    uint32_t n1 = std::min(m_lockBytes, m_bytes - m_lockOffset);
    uint32_t n2 = m_lockBytes - n1;
    if (part1 != m_staging.data() || bytes1 > n1 || bytes2 > n2 ||
        (bytes2 && part2 != m_staging.data() + n1))
        return kErrInvalidArg;
    std::memcpy(m_memory->data() + m_lockOffset, m_staging.data(), bytes1);
    // Tells QueueAhead that these blocks hold fresh data and may be queued again.
    MarkWritten(m_lockOffset, bytes1);
    if (bytes2) {
        std::memcpy(m_memory->data(), m_staging.data() + n1, bytes2);
        MarkWritten(0, bytes2);
    }
    m_locked = false;
    // A whole sample's lock happens once, at the fill: its copy would otherwise stay beside the
    // buffer for good. The blocks of a stream keep theirs for the next refill.
    if (m_lockBytes == m_bytes)
        std::vector<uint8_t>().swap(m_staging);
    return kOk;
}

// On a buffer already playing this changes only the loop flag; the sound carries on from where it
// is.
Result Buffer::Play(uint32_t /*priority*/, uint32_t flags)
{
    Guard guard(m_device);
    if (m_lost)
        return kErrBufferLost;
    m_looping = (flags & kPlayLooping) != 0;
    if (m_playing) {
        // A one-shot may have ended without having been serviced yet. Servicing first clears
        // m_playing in that case, so the sound starts again instead of being taken as still
        // running.
        Service();
        if (m_playing)
            return kOk;
    }
    m_playing = true;
    StartVoice();
    if (!m_source) {
        m_playing = false;
        return kErrOutOfMemory;
    }
    return kOk;
}

Result Buffer::Stop()
{
    Guard guard(m_device);
    if (!m_playing)
        return kOk;
    // If this finds the one-shot finished, the position is already back at 0 and must not be
    // overwritten.
    Service();
    if (!m_playing)
        return kOk;
    // Read before the voice goes, because the cursor is derived from the source and its queue. The
    // next Play resumes here.
    m_position = CursorLocked();
    ReleaseVoice();
    m_playing = false;
    return kOk;
}

Result Buffer::GetStatus(uint32_t& status)
{
    Guard guard(m_device);
    // Brings m_playing up to date, so a finished one-shot is not reported as playing.
    Service();
    status = 0;
    if (m_playing)
        status |= kStatusPlaying | (m_looping ? kStatusLooping : 0u);
    if (m_lost)
        status |= kStatusBufferLost;
    return kOk;
}

Result Buffer::GetCurrentPosition(uint32_t* play, uint32_t* write)
{
    Guard guard(m_device);
    Service();
    uint32_t cursor = CursorLocked();
    if (play)
        *play = cursor;
    // The write cursor is the first byte not yet copied to the mixer; data written between the
    // play and write cursors is too late for this lap.
    if (write)
        *write = m_source ? m_nextQueue % m_bytes : cursor;
    return kOk;
}

Result Buffer::SetCurrentPosition(uint32_t offset)
{
    Guard guard(m_device);
    if (offset >= m_bytes)
        return kErrInvalidArg;
    // Rounds down to a whole frame so channels and sample bytes stay aligned: 1003 with 4-byte
    // frames becomes 1000.
    offset -= offset % m_format.blockAlign;
    if (m_playing && m_source) {
        // The queued chunks belong to the old position, so the voice is dropped and built again.
        // m_position must be set in between, as StartVoice reads it.
        ReleaseVoice();
        m_position = offset;
        StartVoice();
        if (!m_source)
            m_playing = false;
    } else {
        m_position = offset;
    }
    return kOk;
}

Result Buffer::SetVolume(int32_t volume)
{
    if (!(m_flags & kCapsCtrlVolume))
        return kErrControlUnavail;
    if (volume < kVolumeMin || volume > kVolumeMax)
        return kErrInvalidArg;
    Guard guard(m_device);
    m_volume = volume;
    // Takes effect at once on a running voice, since gain belongs to the source and not to the
    // queued samples.
    ApplyGain();
    return kOk;
}

Result Buffer::GetVolume(int32_t& volume) const
{
    if (!(m_flags & kCapsCtrlVolume))
        return kErrControlUnavail;
    Guard guard(m_device);
    volume = m_volume;
    return kOk;
}

Result Buffer::SetFrequency(uint32_t frequency)
{
    if (!(m_flags & kCapsCtrlFrequency))
        return kErrControlUnavail;
    if (frequency != kFrequencyOriginal && (frequency < kFrequencyMin || frequency > kFrequencyMax))
        return kErrInvalidArg;
    Guard guard(m_device);
    m_frequency = frequency;
    if (m_source)
        alSourcef(m_source, AL_PITCH, PitchRatio());
    return kOk;
}

Result Buffer::GetFrequency(uint32_t& frequency) const
{
    if (!(m_flags & kCapsCtrlFrequency))
        return kErrControlUnavail;
    Guard guard(m_device);
    // Reports the real rate in hertz, never the 0 that stands for the original one.
    frequency = m_frequency == kFrequencyOriginal ? m_format.samplesPerSec : m_frequency;
    return kOk;
}

Result Buffer::SetPan(int32_t pan)
{
    if (!(m_flags & kCapsCtrlPan))
        return kErrControlUnavail;
    if (pan < kPanLeft || pan > kPanRight)
        return kErrInvalidArg;
    Guard guard(m_device);
    // QueueAhead applies pan while copying, so chunks already queued keep the old one. A 3D
    // buffer's samples do not use it.
    m_pan = pan;
    return kOk;
}

Result Buffer::GetPan(int32_t& pan) const
{
    if (!(m_flags & kCapsCtrlPan))
        return kErrControlUnavail;
    Guard guard(m_device);
    pan = m_pan;
    return kOk;
}

// Cuts the buffer into segments that end just after each notification offset. The list may be
// empty, which leaves one segment, and need not be sorted.
Result Buffer::SetNotificationPositions(const std::vector<NotifyPosition>& positions)
{
    if (!(m_flags & kCapsCtrlPositionNotify))
        return kErrControlUnavail;
    for (const NotifyPosition& n : positions)
        if (n.offset >= m_bytes || !n.event)
            return kErrInvalidArg;
    Guard guard(m_device);
    // Queued chunks were cut along the old segments, so these may only change while nothing plays.
    if (m_playing)
        return kErrInvalidCall;
    m_notify = positions;
    m_segmentEnds.clear();
    const uint32_t align = m_format.blockAlign;
    // Each end is the frame boundary after the offset's frame: with 4-byte frames, offset 99 ends
    // a segment at 100 and offset 100 at 104. Offsets within one frame give equal ends, which
    // unique removes after the sort.
    for (const NotifyPosition& n : positions)
        m_segmentEnds.push_back(std::min(m_bytes, (n.offset / align + 1) * align));
    m_segmentEnds.push_back(m_bytes);
    std::sort(m_segmentEnds.begin(), m_segmentEnds.end());
    m_segmentEnds.erase(std::unique(m_segmentEnds.begin(), m_segmentEnds.end()), m_segmentEnds.end());
    m_awaitingRefill.assign(m_segmentEnds.size(), false);
    return kOk;
}

Result Buffer::Restore()
{
    Guard guard(m_device);
    if (!m_lost)
        return kOk;
    // Lets a simulated loss last for a while: after SimulateLoss(2) two calls fail and the third
    // restores.
    if (m_restoreFailures > 0) {
        --m_restoreFailures;
        return kErrBufferLost;
    }
    m_lost = false;
    // The old contents do not come back. The buffer holds silence, 0x80 for unsigned 8-bit and 0
    // for 16-bit, until its owner fills it again.
    std::fill(m_memory->begin(), m_memory->end(), m_format.bitsPerSample == 8 ? uint8_t{0x80} : uint8_t{0});
    return kOk;
}

// Stops the sound and makes Lock and Play refuse with kErrBufferLost until Restore succeeds.
void Buffer::SimulateLoss(int restoreFailures)
{
    Guard guard(m_device);
    ReleaseVoice();
    m_playing         = false;
    m_lost            = true;
    m_restoreFailures = restoreFailures;
    // What a lost buffer holds is undefined: make it audibly wrong until refilled.
    std::fill(m_memory->begin(), m_memory->end(), uint8_t{0x55});
}

// 3D settings

namespace {

// Pending takes each change, so it always holds the latest values. An immediate change also goes
// into current, but only for its own field: after a deferred position and an immediate distance,
// the distance is heard now and the position still waits for CommitDeferred3D.
template <typename Fn>
Result Change3D(Buffer3DParams& pending, Buffer3DParams& current, bool& dirty, Apply apply, Fn fn)
{
    fn(pending);
    if (apply == Apply::Immediate)
        fn(current);
    else
        dirty = true;
    return kOk;
}

// NaN fails the first comparison, so it is refused along with zero, negative and infinite
// distances.
bool ValidDistance(float d) { return d > 0.0f && std::isfinite(d); }

}  // namespace

Result Buffer3D::GetAllParameters(Buffer3DParams& out) const
{
    Guard guard(m_buffer.m_device);
    // Returns the pending set, so a caller reads back its deferred changes before they are heard.
    out = m_buffer.m_3dPending;
    return kOk;
}

// Serves as the last statement of a setter: it takes the lock and returns. The body names its
// target p and runs once or twice, so it must be a plain assignment, and the setter's parameter
// must be called apply. Arguments are checked before it.
#define VELKARO_BUFFER3D_CHANGE(body)                                                            \
    Guard guard(m_buffer.m_device);                                                              \
    Result r = Change3D(m_buffer.m_3dPending, m_buffer.m_3dCurrent, m_buffer.m_3dDirty, apply,   \
                        [&](Buffer3DParams& p) { body; });                                       \
    if (apply == Apply::Immediate)                                                               \
        m_buffer.Apply3D();                                                                      \
    return r

Result Buffer3D::SetAllParameters(const Buffer3DParams& params, Apply apply)
{
    // Both distances are checked before anything is stored, so a refused call changes nothing.
    if (!ValidDistance(params.minDistance) || !ValidDistance(params.maxDistance))
        return kErrInvalidArg;
    VELKARO_BUFFER3D_CHANGE(p = params);
}

Result Buffer3D::SetPosition(const Vec3& position, Apply apply)
{
    VELKARO_BUFFER3D_CHANGE(p.position = position);
}

Result Buffer3D::SetVelocity(const Vec3& velocity, Apply apply)
{
    VELKARO_BUFFER3D_CHANGE(p.velocity = velocity);
}

Result Buffer3D::SetMinDistance(float distance, Apply apply)
{
    if (!ValidDistance(distance))
        return kErrInvalidArg;
    VELKARO_BUFFER3D_CHANGE(p.minDistance = distance);
}

Result Buffer3D::SetMaxDistance(float distance, Apply apply)
{
    if (!ValidDistance(distance))
        return kErrInvalidArg;
    VELKARO_BUFFER3D_CHANGE(p.maxDistance = distance);
}

Result Buffer3D::SetMode(Mode3D mode, Apply apply)
{
    if (mode != Mode3D::Normal && mode != Mode3D::HeadRelative && mode != Mode3D::Disable)
        return kErrInvalidArg;
    VELKARO_BUFFER3D_CHANGE(p.mode = mode);
}

#undef VELKARO_BUFFER3D_CHANGE

}  // namespace snd
