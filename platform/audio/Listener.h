#pragma once
// The 3D listener of a device, in the game's left-handed frame. Deferred settings wait until
// CommitDeferredSettings, which also applies every buffer's deferred 3D settings at once.

#include "platform/audio/Audio.h"

namespace snd {

class Device;

class Listener {
public:
    explicit Listener(Device& device) : m_device(device) {}

    Result GetAllParameters(ListenerParams& out) const;  // the latest values set, committed or not
    Result SetAllParameters(const ListenerParams& params, Apply apply);
    Result SetPosition(const Vec3& position, Apply apply);
    Result SetVelocity(const Vec3& velocity, Apply apply);
    Result SetOrientation(const Vec3& front, const Vec3& top, Apply apply);
    Result SetRolloffFactor(float factor, Apply apply);    // 0..10
    Result SetDopplerFactor(float factor, Apply apply);    // 0..10
    Result SetDistanceFactor(float factor, Apply apply);   // metres per unit, > 0
    Result CommitDeferredSettings();

private:
    Device& m_device;
};

}  // namespace snd
