/*
 * Opens SDL joysticks that SDL does not treat as game controllers and turns their raw readings
 * into scaled axes, hat angles and button bytes. A device index is a position in SDL's current
 * list, so it is checked against a fresh count before use; after Open the object works through its
 * own SDL handle. Poll gives data only between Acquire and Unacquire, and finding the device
 * detached ends that state, so the caller has to Acquire again. Forces go to the device's haptic
 * handle if one opened, otherwise to a fake motor looked up by the device's name.
 */
#include "platform/input/Joystick.h"

#include "platform/input/ForceInternal.h"
#include "platform/input/InputInternal.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace inp {

namespace {

// A null name gives an empty string, and one longer than 259 characters is cut. strncpy writes no
// terminator when it cuts, so the zero fill supplies it.
void CopyName(char (&to)[260], const char* from)
{
    std::memset(to, 0, sizeof to);
    if (from)
        std::strncpy(to, from, sizeof to - 1);
}

Guid ToGuid(const SDL_JoystickGUID& sdl)
{
    Guid guid;
    std::memcpy(guid.bytes, sdl.data, sizeof guid.bytes);
    return guid;
}

DeviceKind KindOf(SDL_JoystickType type)
{
    switch (type) {
    case SDL_JOYSTICK_TYPE_WHEEL:          return kDeviceDriving;
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER:
    case SDL_JOYSTICK_TYPE_ARCADE_PAD:     return kDeviceGamepad;
    case SDL_JOYSTICK_TYPE_DANCE_PAD:
    case SDL_JOYSTICK_TYPE_GUITAR:
    case SDL_JOYSTICK_TYPE_DRUM_KIT:       return kDeviceSupplemental;
    default:                               return kDeviceJoystick;  // most sticks report no type at all
    }
}

// The defaults are SDL's own raw range, so an axis whose range was never set passes through
// unscaled.
struct AxisRange {
    int32_t minimum = -32768;
    int32_t maximum = 32767;
};

}  // namespace

struct Joystick::Impl {
    SDL_Joystick*                  joystick = nullptr;
    SDL_Haptic*                    haptic   = nullptr;
    std::string                    name;
    AxisRange                      ranges[kJoystickAxes];
    int32_t                        deadZone = 0;
    bool                           acquired = false;
    int                            fakeAxes = 0;  // a stand-in motor, when a test attached one
};

int JoystickDeviceCount()
{
    if (!IsInitialised())
        return 0;
    SDL_JoystickUpdate();  // notices devices that came or went
    int count = SDL_NumJoysticks();
    // SDL reports an error as a negative count. Turned into 0, it makes the index checks in
    // GetDeviceInstance and Open refuse every index.
    return count < 0 ? 0 : count;
}

bool IsPadDevice(int deviceIndex) { return SDL_IsGameController(deviceIndex) == SDL_TRUE; }

// An index out of range leaves out untouched.
bool GetDeviceInstance(int deviceIndex, DeviceInstance& out)
{
    if (deviceIndex < 0 || deviceIndex >= JoystickDeviceCount())
        return false;
    out             = DeviceInstance{};
    out.productGuid = ToGuid(SDL_JoystickGetDeviceGUID(deviceIndex));
    // Equal products are told apart by their order, which stays put while they stay plugged in.
    uint8_t ordinal = 0;
    // Counts the equal products listed before this one. With the same stick at indices 0, 2 and 3,
    // the ordinals are 0, 1 and 2.
    for (int i = 0; i < deviceIndex; ++i)
        if (ToGuid(SDL_JoystickGetDeviceGUID(i)) == out.productGuid)
            ++ordinal;
    out.devType                 = KindOf(SDL_JoystickGetDeviceType(deviceIndex));
    out.instanceGuid            = out.productGuid;
    // XOR with 0 leaves the first device's instance GUID equal to its product GUID; the next equal
    // ones differ from it in the last byte.
    out.instanceGuid.bytes[15] ^= ordinal;
    const char* name = SDL_JoystickNameForIndex(deviceIndex);
    CopyName(out.instanceName, name);
    CopyName(out.productName, name);
    return true;
}

std::unique_ptr<Joystick> Joystick::Open(int deviceIndex)
{
    if (deviceIndex < 0 || deviceIndex >= JoystickDeviceCount() || IsPadDevice(deviceIndex))
        return nullptr;
    SDL_Joystick* sdl = SDL_JoystickOpen(deviceIndex);
    if (!sdl)
        return nullptr;
    std::unique_ptr<Joystick> joystick(new Joystick());
    joystick->m_impl           = std::make_unique<Impl>();
    joystick->m_impl->joystick = sdl;
    const char* name           = SDL_JoystickName(sdl);
    joystick->m_impl->name     = name ? name : "";
    if (HapticAvailable() && SDL_JoystickIsHaptic(sdl) == SDL_TRUE)
        joystick->m_impl->haptic = SDL_HapticOpenFromJoystick(sdl);
    // Also reached when the device claims haptics but opening them failed.
    if (!joystick->m_impl->haptic)
        joystick->m_impl->fakeAxes = detail::FakeMotorAxes(joystick->m_impl->name);
    return joystick;
}

Joystick::~Joystick()
{
    if (!m_impl)
        return;
    // The haptic handle was opened from the joystick, so it has to be closed before the joystick
    // is.
    if (m_impl->haptic)
        SDL_HapticClose(m_impl->haptic);
    if (m_impl->joystick)
        SDL_JoystickClose(m_impl->joystick);
}

int Joystick::AxisCount() const
{
    int axes = SDL_JoystickNumAxes(m_impl->joystick);
    // SDL returns a negative count on failure, which becomes 0. Axes past the eighth are ignored,
    // so an index below this count fits the ranges array and Poll's axis table.
    return std::clamp(axes, 0, kJoystickAxes);
}

bool Joystick::SetAxisRange(int axis, int32_t minimum, int32_t maximum)
{
    // Refusing an empty or reversed range keeps the span in Poll positive.
    if (axis < 0 || axis >= AxisCount() || minimum >= maximum)
        return false;
    m_impl->ranges[axis] = AxisRange{minimum, maximum};
    return true;
}

bool Joystick::SetDeadZone(int32_t tenThousandths)
{
    if (tenThousandths < 0 || tenThousandths > 10000)
        return false;
    m_impl->deadZone = tenThousandths;
    return true;
}

Status Joystick::Acquire()
{
    if (SDL_JoystickGetAttached(m_impl->joystick) != SDL_TRUE)
        return Status::Failed;
    m_impl->acquired = true;
    return Status::Ok;
}

void Joystick::Unacquire() { m_impl->acquired = false; }

// The device is updated first so that the attachment check is current. Detachment is tested before
// acquisition, so an unplugged device reports Failed even if it was not acquired. out is written
// only on the way to Ok.
Status Joystick::Poll(JoystickState& out)
{
    SDL_JoystickUpdate();
    if (SDL_JoystickGetAttached(m_impl->joystick) != SDL_TRUE) {
        m_impl->acquired = false;
        return Status::Failed;
    }
    if (!m_impl->acquired)
        return Status::NotAcquired;

    out = JoystickState{};
    // The position in this table is the SDL axis number. Fields for axes the device lacks keep 0,
    // whatever range was set for them.
    int32_t* axes[kJoystickAxes] = {&out.lX,  &out.lY,  &out.lZ,           &out.lRx,
                                    &out.lRy, &out.lRz, &out.rglSlider[0], &out.rglSlider[1]};
    int axisCount = AxisCount();
    for (int a = 0; a < axisCount; ++a) {
        // -32768..32767 onto the range, linearly, rounded: both ends and the centre land exactly.
        int32_t raw = SDL_JoystickGetAxis(m_impl->joystick, a);
        const AxisRange& range = m_impl->ranges[a];
        // Computed in double because the width of a large int32_t range would overflow the integer
        // type.
        double span   = static_cast<double>(range.maximum) - range.minimum;
        // With a range of -1000..1000, raw 16384 gives -1000 + 49152 * 2000 / 65535, about 500.02,
        // which rounds to 500.
        double scaled = range.minimum + (static_cast<double>(raw) + 32768.0) * span / 65535.0;
        if (m_impl->deadZone > 0) {
            double centre = (static_cast<double>(range.minimum) + range.maximum) / 2.0;
            // With a range of -1000..1000 and a dead zone of 2500, the limit is 1000 * 2500 /
            // 10000 = 250: values nearer to 0 than that become 0. Values outside are not
            // stretched, so the axis steps from 0 to about 250 at the edge.
            if (std::fabs(scaled - centre) < span / 2.0 * m_impl->deadZone / 10000.0)
                scaled = centre;
        }
        *axes[a] = static_cast<int32_t>(std::lround(scaled));
    }
    // Four is the size of rgdwPOV. A negative count from SDL runs the loop zero times, and hats
    // that are not present stay centred.
    int hats = std::min(SDL_JoystickNumHats(m_impl->joystick), 4);
    for (int h = 0; h < hats; ++h) {
        uint32_t angle = kHatCentred;
        switch (SDL_JoystickGetHat(m_impl->joystick, h)) {
        case SDL_HAT_UP:        angle = 0; break;
        case SDL_HAT_RIGHTUP:   angle = 4500; break;
        case SDL_HAT_RIGHT:     angle = 9000; break;
        case SDL_HAT_RIGHTDOWN: angle = 13500; break;
        case SDL_HAT_DOWN:      angle = 18000; break;
        case SDL_HAT_LEFTDOWN:  angle = 22500; break;
        case SDL_HAT_LEFT:      angle = 27000; break;
        case SDL_HAT_LEFTUP:    angle = 31500; break;
        default:                break;
        }
        out.rgdwPOV[h] = angle;
    }
    int buttons = std::min(SDL_JoystickNumButtons(m_impl->joystick), 32);
    for (int b = 0; b < buttons; ++b)
        out.rgbButtons[b] = SDL_JoystickGetButton(m_impl->joystick, b) ? 0x80 : 0;
    return Status::Ok;
}

int Joystick::ForceAxes() const
{
    // A haptic device without constant force gives 0 and does not fall back to the fake motor.
    // More than two axes are reported as two.
    if (m_impl->haptic) {
        if (!(SDL_HapticQuery(m_impl->haptic) & SDL_HAPTIC_CONSTANT))
            return 0;
        return std::clamp(SDL_HapticNumAxes(m_impl->haptic), 0, 2);
    }
    return std::clamp(m_impl->fakeAxes, 0, 2);
}

std::unique_ptr<ConstantForce> Joystick::CreateConstantForce(int axes)
{
    if (axes < 1 || axes > ForceAxes())
        return nullptr;
    // The handle is lent: this joystick still closes it in its destructor, so a force using it
    // must not outlive the joystick.
    if (m_impl->haptic)
        return detail::CreateHapticForce(m_impl->haptic, axes);
    return detail::CreateFakeForce(axes);
}

}  // namespace inp
