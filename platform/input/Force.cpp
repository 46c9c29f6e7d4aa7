#include "platform/input/Force.h"

#include "platform/input/ForceInternal.h"

#include <SDL.h>

#include <algorithm>
#include <map>

namespace inp {

namespace {

std::map<std::string, int>& FakeMotors()
{
    static std::map<std::string, int> motors;
    return motors;
}

class FakeForce final : public ConstantForce {
public:
    explicit FakeForce(int axes) { m_applied.axes = axes; }

    bool Set(const int32_t (&direction)[2], int32_t magnitude, bool start) override
    {
        m_applied.direction[0] = direction[0];
        m_applied.direction[1] = direction[1];
        m_applied.magnitude    = magnitude;
        if (start) {
            ++m_applied.starts;
            m_applied.running = true;
        }
        return true;
    }

    void Stop() override { m_applied.running = false; }
};

class HapticForce final : public ConstantForce {
public:
    HapticForce(SDL_Haptic* haptic, int axes) : m_haptic(haptic) { m_applied.axes = axes; }
    ~HapticForce() override
    {
        // The id stays -1 if creation failed, and then there is nothing to destroy. The haptic
        // handle is borrowed: it is not closed here and must outlive this object.
        if (m_id >= 0)
            SDL_HapticDestroyEffect(m_haptic, m_id);
    }

    bool Create()
    {
        if (SDL_HapticQuery(m_haptic) & SDL_HAPTIC_GAIN)
            SDL_HapticSetGain(m_haptic, 100);
        // The magnitude is still 0 here, so the effect is created silent and gets its strength
        // from the first Set.
        SDL_HapticEffect effect = Describe();
        m_id                    = SDL_HapticNewEffect(m_haptic, &effect);
        return m_id >= 0;
    }

    bool Set(const int32_t (&direction)[2], int32_t magnitude, bool start) override
    {
        // Recorded before the device is asked, so the request stays on record even if SDL refuses
        // it; starts and running change only after a successful run.
        m_applied.direction[0]  = direction[0];
        m_applied.direction[1]  = direction[1];
        m_applied.magnitude     = magnitude;
        SDL_HapticEffect effect = Describe();
        if (SDL_HapticUpdateEffect(m_haptic, m_id, &effect) < 0)
            return false;
        if (start) {
            // One run is enough: the effect has infinite length and plays until stopped.
            if (SDL_HapticRunEffect(m_haptic, m_id, 1) < 0)
                return false;
            ++m_applied.starts;
            m_applied.running = true;
        }
        return true;
    }

    void Stop() override
    {
        SDL_HapticStopEffect(m_haptic, m_id);
        m_applied.running = false;
    }

private:
    SDL_HapticEffect Describe() const
    {
        SDL_HapticEffect effect{};
        effect.type                      = SDL_HAPTIC_CONSTANT;
        effect.constant.direction.type   = SDL_HAPTIC_CARTESIAN;
        effect.constant.length           = SDL_HAPTIC_INFINITY;
        // One axis: the signed magnitude is the push; two: the direction points, the level is
        // its length. SDL's level is a 16-bit fraction of full force.
        if (m_applied.axes == 1 || (m_applied.direction[0] == 0 && m_applied.direction[1] == 0)) {
            // A zero vector points nowhere, so it gets the first axis as well.
            effect.constant.direction.dir[0] = 1;
        } else {
            effect.constant.direction.dir[0] = m_applied.direction[0];
            effect.constant.direction.dir[1] = m_applied.direction[1];
        }
        // Half force, 5000, gives 16383 and -10000 gives -32767; anything beyond full force is
        // clamped. The 64-bit product keeps a very large magnitude from overflowing before the
        // clamp.
        int64_t level         = static_cast<int64_t>(m_applied.magnitude) * 32767 / kForceFull;
        effect.constant.level = static_cast<Sint16>(std::clamp<int64_t>(level, -32767, 32767));
        return effect;
    }

    SDL_Haptic* m_haptic = nullptr;
    int         m_id     = -1;
};

}  // namespace

void AttachFakeForceMotor(const std::string& joystickName, int axes) { FakeMotors()[joystickName] = axes; }

void DetachFakeForceMotors() { FakeMotors().clear(); }

namespace detail {

int FakeMotorAxes(const std::string& joystickName)
{
    // A find, since indexing the map would add an entry for each name asked about.
    auto it = FakeMotors().find(joystickName);
    return it == FakeMotors().end() ? 0 : it->second;
}

std::unique_ptr<ConstantForce> CreateFakeForce(int axes) { return std::make_unique<FakeForce>(axes); }

std::unique_ptr<ConstantForce> CreateHapticForce(_SDL_Haptic* haptic, int axes)
{
    auto force = std::make_unique<HapticForce>(haptic, axes);
    if (!force->Create())
        return nullptr;
    return force;
}

}  // namespace detail

}  // namespace inp
