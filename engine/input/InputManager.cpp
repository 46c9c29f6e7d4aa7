/*
 * Opens the keyboard, mouse, joysticks and pads for one manager at a time and turns their state
 * into snapshots and mouse events. Init claims the process-wide input layer and Shutdown releases
 * it; the polls in between refresh the data. Controllers share one index range, joystick slots
 * first and pads after them. When a keyboard, mouse or joystick read fails, the poll tries to
 * acquire the device again, so a later poll can succeed. Button state lives outside the object
 * because each mouse event carries only one change.
 */
#include "engine/input/InputManager.h"

#include "engine/core/Random.h"
#include "platform/input/Keyboard.h"
#include "platform/input/Mouse.h"

#include <algorithm>
#include <cmath>

namespace {

// One input manager per process: these belong to the process, not to the object.
bool           g_inputStarted = false;
// Lets the static QueryControllerTypes reach the running manager without being handed one.
CInputManager* g_inputManager = nullptr;  // the manager that holds the input layer
sys::Window*   g_inputWindow  = nullptr;
uint8_t        g_mouseButtons[inp::kMouseButtons] = {};

}  // namespace

CInputManager::CInputManager()
{
    for (PadRecord& pad : m_pads) {
        pad = PadRecord{};
        // Staggers the first reads of absent pads.
        pad.retry = VelkaroEngine::Rand() * 1000 / 32768;
    }
}

CInputManager::~CInputManager() { Shutdown(); }

bool CInputManager::Init(sys::Window* window, bool exclusiveMouse)
{
    if (g_inputStarted)
        return false;  // one input manager per process
    if (!inp::Init())
        return false;
    // Ownership is recorded before any device is opened, because Shutdown does nothing unless
    // m_started is set and the failure paths below rely on it.
    g_inputStarted = true;
    g_inputManager = this;
    m_started      = true;
    g_inputWindow  = window;

    m_keyboard = inp::Keyboard::Create();
    if (!m_keyboard || m_keyboard->Acquire() != inp::Status::Ok) {
        Shutdown();
        return false;
    }

    int devices = inp::JoystickDeviceCount();
    for (int d = 0; d < devices; ++d)
        EnumJoysticksCallback(d);
    // A joystick that cannot be acquired now keeps its slot; PollJoystick tries again after a
    // failed read.
    for (int i = 0; i < m_joystickCount; ++i)
        AcquireJoystick(i);

    m_mouse = inp::Mouse::Create(exclusiveMouse, window);
    if (!m_mouse) {
        Shutdown();
        return false;
    }
    m_mouse->SetBufferSize(kMouseBufferSize);
    // Unlike the keyboard, a mouse that cannot be acquired yet does not fail Init, since PollMouse
    // acquires it again when reading fails.
    m_mouse->Acquire();
    // The array outlives the manager, so buttons held under an earlier one must not carry over.
    std::fill(std::begin(g_mouseButtons), std::end(g_mouseButtons), uint8_t{0});
    return true;
}

void CInputManager::Shutdown()
{
    // Makes a repeated call harmless, such as the destructor after an explicit Shutdown. It also
    // stops a manager whose Init was refused from closing the layer another one holds.
    if (!m_started)
        return;
    if (m_mouse)
        m_mouse->Unacquire();
    m_mouse.reset();
    if (m_keyboard)
        m_keyboard->Unacquire();
    m_keyboard.reset();
    for (JoystickSlot& slot : m_joysticks) {
        slot.forceEffect.reset();  // before its device
        if (slot.device)
            slot.device->Unacquire();
        slot = JoystickSlot{};
    }
    m_joystickCount   = 0;
    m_mouseEventCount = 0;
    // The layer closes only after every device object has been released.
    inp::Shutdown();
    m_started      = false;
    g_inputStarted = false;
    g_inputManager = nullptr;
    g_inputWindow  = nullptr;
}

// Returns true on every path, so a skipped device does not read as a request to stop. A device
// that rejects its range or dead zone is closed when its unique_ptr goes out of scope.
bool CInputManager::EnumJoysticksCallback(int deviceIndex)
{
    // Pads are read as pads only.
    if (inp::IsPadDevice(deviceIndex))
        return true;
    DIDEVICEINSTANCE instance;
    if (!inp::GetDeviceInstance(deviceIndex, instance))
        return true;
    std::unique_ptr<inp::Joystick> device = inp::Joystick::Open(deviceIndex);
    if (!device)
        return true;
    // Every axis -1000..1000 with no dead zone of its own: the bindings apply theirs.
    int axes = device->AxisCount();
    for (int a = 0; a < axes; ++a)
        if (!device->SetAxisRange(a, -1000, 1000))
            return true;
    if (!device->SetDeadZone(0))
        return true;
    AddJoystick(std::move(device), instance);
    return true;
}

bool CInputManager::AddJoystick(std::unique_ptr<inp::Joystick> device, const DIDEVICEINSTANCE& instance)
{
    // With all slots taken, the device is closed as the by-value parameter is destroyed.
    if (m_joystickCount >= kMaxJoysticks)
        return false;
    JoystickSlot& slot = m_joysticks[m_joystickCount];
    slot.device        = std::move(device);
    slot.instance      = instance;
    // At most two axes, matching the two-element direction arrays used here and in SetForce.
    slot.forceAxes     = std::clamp(slot.device->ForceAxes(), 0, 2);
    if (slot.forceAxes > 0) {
        slot.forceEffect = slot.device->CreateConstantForce(slot.forceAxes);
        if (slot.forceEffect) {
            // The effect begins with no force until SetForce is called.
            const int32_t direction[2] = {0, 0};
            slot.forceEffect->Set(direction, 0, false);
        }
    }
    ++m_joystickCount;
    return true;
}

bool CInputManager::PollKeyboard(InputSnapshot& snapshot)
{
    if (!m_keyboard)
        return false;
    if (m_keyboard->GetState(snapshot.keys) == inp::Status::Ok)
        return true;
    // Repeats only while the status is InputLost; success or another error ends the loop. This
    // poll still reports false, and fresh keys come with the next one.
    while (m_keyboard->Acquire() == inp::Status::InputLost) {
    }
    return false;
}

bool CInputManager::PollJoystick(InputSnapshot& snapshot, int i)
{
    if (i >= 0 && i < m_joystickCount) {
        inp::Joystick* device = m_joysticks[i].device.get();
        if (device && device->Poll(snapshot.joystick) == inp::Status::Ok) {
            snapshot.type = kSnapshotJoystick;
            return true;
        }
        if (device)
            device->Acquire();
        return false;
    }
    // With 2 joysticks, index 3 is pad 1. A negative index stays negative here, and PollXInputPad
    // reports it as not connected.
    PollXInputPad(snapshot, i - m_joystickCount);
    return snapshot.padConnected;
}

bool CInputManager::PollXInputPad(InputSnapshot& snapshot, int pad)
{
    snapshot.type         = kSnapshotXInput;
    // With 2 joysticks, pad 1 gets 2 + 1 + 2 = 5.
    snapshot.deviceIndex  = m_joystickCount + pad + 2;
    snapshot.joystick     = DIJOYSTATE{};
    snapshot.pad          = XINPUT_STATE{};
    snapshot.padConnected = false;
    if (pad < 0 || pad >= kPads)
        return true;  // no such pad: not connected, and no record to touch

    PadRecord& record = m_pads[pad];
    bool       read   = record.connected;
    // A connected pad is read on every poll, an absent one only when its counter passes 100. After
    // a failed read resets the counter to 0, the next 100 polls skip the pad and the 101st reads
    // it.
    if (!read && ++record.retry > kPadRetryPolls)
        read = true;
    if (read) {
        record.retry     = 0;
        record.connected = inp::ReadPad(pad, snapshot.pad);
        // Clears whatever a failed read may have left, so an absent pad shows no input.
        if (!record.connected)
            snapshot.pad = XINPUT_STATE{};
    }
    snapshot.padConnected = record.connected;
    record.last           = snapshot.pad;
    return true;
}

bool CInputManager::PollMouse()
{
    // Reset before anything can fail, so events of an earlier poll are never offered again.
    m_mouseEventCount = 0;
    if (!m_mouse)
        return false;
    inp::MouseData data[kMouseBufferSize];
    int            count = kMouseBufferSize;
    if (m_mouse->GetData(data, count) == inp::Status::Ok) {
        for (int e = 0; e < count; ++e) {
            MouseEvent& event = m_mouseEvents[m_mouseEventCount++];
            event             = MouseEvent{};
            // Each event starts from the buttons as they stood before it. If button 0 is held and
            // button 2 goes down, the event shows both. Movement on X and on Y arrives as separate
            // events, each with one delta set.
            std::copy(std::begin(g_mouseButtons), std::end(g_mouseButtons), event.buttons);
            switch (data[e].object) {
            case inp::MouseObject::X:     event.dx = data[e].value; break;
            case inp::MouseObject::Y:     event.dy = data[e].value; break;
            case inp::MouseObject::Wheel: event.dz = data[e].value; break;
            default: {
                // Button objects are numbered consecutively from Button0, so the difference is the
                // array index.
                int k             = static_cast<int>(data[e].object) - static_cast<int>(inp::MouseObject::Button0);
                uint8_t value     = static_cast<uint8_t>(data[e].value & 0xFF);
                g_mouseButtons[k] = value;
                event.buttons[k]  = value;
                break;
            }
            }
        }
        return true;
    }
    while (m_mouse->Acquire() == inp::Status::InputLost) {
    }
    // Button changes during the loss may have produced no events, so the held state is read
    // directly. The buffer is then flushed, so older entries are not applied over it. The poll
    // returns true with no events.
    uint8_t buttons[inp::kMouseButtons] = {};
    if (m_mouse->GetState(buttons) == inp::Status::Ok)
        std::copy(std::begin(buttons), std::end(buttons), g_mouseButtons);
    m_mouse->Flush();
    return true;
}

const MouseEvent& CInputManager::GetMouseEvent(int i) const
{
    static const MouseEvent kNone;
    if (i < 0 || i >= m_mouseEventCount)
        return kNone;
    return m_mouseEvents[i];
}

const DIDEVICEINSTANCE* CInputManager::GetJoystickInstance(int i) const
{
    if (i < 0 || i >= m_joystickCount || !m_joysticks[i].device)
        return nullptr;
    return &m_joysticks[i].instance;
}

// Takes the same combined index as PollJoystick: with 2 joysticks, index 2 names the first pad. A
// joystick's name points into its slot, so it must not be used after Shutdown.
const char* CInputManager::GetControllerName(int i) const
{
    static const char* const kPadNames[kPads] = {"Xbox Controller 1", "Xbox Controller 2", "Xbox Controller 3",
                                                 "Xbox Controller 4"};
    if (i >= 0 && i < m_joystickCount)
        return m_joysticks[i].instance.instanceName;
    int pad = i - m_joystickCount;
    if (i >= 0 && pad < kPads)
        return kPadNames[pad];
    return "Xbox Controller ?";
}

uint8_t CInputManager::GetControllerType(int i) const
{
    if (i < 0 || i >= m_joystickCount)
        return 0;
    // Only the low byte of devType holds the kind; the higher bits are dropped.
    return static_cast<uint8_t>(m_joysticks[i].instance.devType & 0xFF);
}

int CInputManager::QueryControllerTypes(uint8_t* types, int maxCount)
{
    if (!g_inputManager || !types || maxCount <= 0)
        return 0;
    // Pads are not counted, so a setup with pads alone returns 0.
    const int count = std::min(g_inputManager->GetJoystickCount(), maxCount);
    for (int i = 0; i < count; ++i)
        types[i] = g_inputManager->GetControllerType(i);
    return count;
}

bool CInputManager::HasForceFeedback(int i) const
{
    return i >= 0 && i < m_joystickCount && m_joysticks[i].forceEffect != nullptr;
}

void CInputManager::SetForce(int i, int x, int y)
{
    if (!HasForceFeedback(i))
        return;
    JoystickSlot& slot         = m_joysticks[i];
    int32_t       direction[2] = {0, 0};
    int32_t       magnitude    = 0;
    // A single axis has no direction to set, so the sign of the magnitude tells which way to push;
    // y is ignored.
    if (slot.forceAxes == 1) {
        magnitude = std::clamp(x, -inp::kForceFull, inp::kForceFull);
    } else {
        direction[0] = x;
        direction[1] = y;
        // The direction carries the signs and the magnitude is the vector's length: 300 and 400
        // give 500. Squaring in double avoids integer overflow, and the cap keeps the cast in
        // range for extreme inputs.
        double length = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y);
        magnitude     = static_cast<int32_t>(std::min(length, 2147483647.0));
    }
    slot.forceEffect->Set(direction, magnitude, true);
}

const inp::ConstantForce* CInputManager::GetForceEffect(int i) const
{
    return HasForceFeedback(i) ? m_joysticks[i].forceEffect.get() : nullptr;
}

bool CInputManager::AcquireDevice(inp::Keyboard* device) { return device && device->Acquire() == inp::Status::Ok; }

bool CInputManager::AcquireDevice(inp::Mouse* device) { return device && device->Acquire() == inp::Status::Ok; }

bool CInputManager::AcquireDevice(inp::Joystick* device) { return device && device->Acquire() == inp::Status::Ok; }

bool CInputManager::AcquireJoystick(int i)
{
    if (i < 0 || i >= m_joystickCount)
        return false;
    return AcquireDevice(m_joysticks[i].device.get());
}

// Only releases the mouse; the device object stays, so AcquireDevice can take it again.
void CInputManager::UnacquireMouse()
{
    if (m_mouse)
        m_mouse->Unacquire();
}
