#pragma once
// The sound output on OpenAL Soft. A device is either the machine's default output (mixed by a
// service thread) or a loopback device that mixes only when asked, into memory: tests measure
// what it renders. Where no output can be opened, Open gives a silent device that mixes in real
// time and drops the result, so the game runs the same on a machine without a sound card; test
// runs (VELKARO_TEST set) always get that silent device.
//
// Every call on a device, its buffers or its listener may come from any thread; one lock per
// device serialises them with the mixer service.

#include "platform/audio/Audio.h"

#include <memory>

namespace snd {

class Buffer;
class Listener;
struct DeviceState;

class Device {
public:
    static std::unique_ptr<Device> Open();                                    // null only when OpenAL itself fails
    static std::unique_ptr<Device> OpenLoopback(uint32_t channels, uint32_t rate);  // float output, 1 or 2 channels
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The mix format; bits are kept for reporting only (the mix is float inside).
    Result    SetOutputFormat(uint16_t channels, uint32_t rate, uint16_t bits);
    uint32_t  OutputChannels() const;
    uint32_t  OutputRate() const;
    bool      IsLoopback() const;
    bool      IsSilent() const;  // the stand-in for a missing output

    // Buffers must be released before their device.
    Result    CreateBuffer(const BufferDesc& desc, std::unique_ptr<Buffer>& out);
    Result    DuplicateBuffer(Buffer& original, std::unique_ptr<Buffer>& out);  // shares the sample memory
    Listener& GetListener();

    // Loopback only: mixes frames x OutputChannels() floats into out, running the buffers'
    // refills and notifications between small slices exactly as the service thread would.
    void      Render(float* out, uint32_t frames);

    int       PlayingVoices() const;  // buffers holding a mixer voice right now
    int       LiveBuffers() const;    // buffers not yet released, duplicates included

    DeviceState& State() { return *m_state; }

private:
    Device();
    std::unique_ptr<DeviceState> m_state;
};

}  // namespace snd
