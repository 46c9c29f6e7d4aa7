/*
 * Applies changes to the 3D listener kept in the device's state; the Listener itself holds nothing
 * but a reference to its device. Setters that take a factor check it first, then each setter hands
 * a small edit to Change, which takes the device lock and runs it on the pending copy, and on the
 * current copy too for an immediate change. CommitDeferredSettings later copies pending over
 * current. Reads return the pending copy, so a caller sees its own deferred changes before the
 * mixer does.
 */
#include "platform/audio/Listener.h"

#include "platform/audio/AudioInternal.h"
#include "platform/audio/Buffer.h"
#include "platform/audio/Device.h"

namespace snd {

namespace {

// Both ends are included. A NaN fails both comparisons and is refused.
bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }

// Changes the listener: the pending copy always, the mixer's copy when immediate.
template <typename Fn>
Result Change(DeviceState& s, Apply apply, Fn fn)
{
    Guard guard(s);
    // The edit runs on each copy separately instead of copying pending over current. After a
    // deferred SetPosition, an immediate SetVelocity therefore publishes the velocity alone and
    // the position goes on waiting.
    fn(s.listenerPending);
    if (apply == Apply::Immediate) {
        fn(s.listenerCurrent);
        s.ApplyListener();
        // Rolloff and the mute beyond the maximum distance depend on the listener.
        s.Reapply3D(false);
    }
    return kOk;
}

}  // namespace

Result Listener::GetAllParameters(ListenerParams& out) const
{
    Guard guard(m_device.State());
    out = m_device.State().listenerPending;
    return kOk;
}

Result Listener::SetAllParameters(const ListenerParams& params, Apply apply)
{
    if (!InRange(params.rolloffFactor, 0.0f, 10.0f) || !InRange(params.dopplerFactor, 0.0f, 10.0f) ||
        !(params.distanceFactor > 0.0f))
        return kErrInvalidArg;
    return Change(m_device.State(), apply, [&](ListenerParams& p) { p = params; });
}

Result Listener::SetPosition(const Vec3& position, Apply apply)
{
    return Change(m_device.State(), apply, [&](ListenerParams& p) { p.position = position; });
}

Result Listener::SetVelocity(const Vec3& velocity, Apply apply)
{
    return Change(m_device.State(), apply, [&](ListenerParams& p) { p.velocity = velocity; });
}

Result Listener::SetOrientation(const Vec3& front, const Vec3& top, Apply apply)
{
    return Change(m_device.State(), apply, [&](ListenerParams& p) {
        p.front = front;
        p.top   = top;
    });
}

Result Listener::SetRolloffFactor(float factor, Apply apply)
{
    if (!InRange(factor, 0.0f, 10.0f))
        return kErrInvalidArg;
    return Change(m_device.State(), apply, [&](ListenerParams& p) { p.rolloffFactor = factor; });
}

Result Listener::SetDopplerFactor(float factor, Apply apply)
{
    if (!InRange(factor, 0.0f, 10.0f))
        return kErrInvalidArg;
    return Change(m_device.State(), apply, [&](ListenerParams& p) { p.dopplerFactor = factor; });
}

Result Listener::SetDistanceFactor(float factor, Apply apply)
{
    // Written as a negated test so that NaN is refused along with zero and negative values.
    if (!(factor > 0.0f))
        return kErrInvalidArg;
    return Change(m_device.State(), apply, [&](ListenerParams& p) { p.distanceFactor = factor; });
}

Result Listener::CommitDeferredSettings()
{
    DeviceState& s = m_device.State();
    Guard guard(s);
    // One update for the mixer: a moved listener and its moved sources are heard together.
    alDeferUpdatesSOFT();
    s.listenerCurrent = s.listenerPending;
    s.ApplyListener();
    s.Reapply3D(true);
    alProcessUpdatesSOFT();
    return kOk;
}

}  // namespace snd
