/*
 * Drives the input manager with virtual joysticks, pads, keys and mouse events and checks the
 * snapshots it hands out. Devices are attached first, because the manager builds its controller
 * list when it is initialised; each test then changes device state and polls. Controllers that are
 * not pads take the first indices and the four pads follow them, so the meaning of an index
 * depends on the joystick count. Absent pads are read only now and then, which is why many tests
 * watch the count of real pad reads. The last test lets a window's message pump take the events
 * first.
 */
#include "engine/input/InputManager.h"

#include "engine/core/Random.h"
#include "platform/input/Force.h"
#include "platform/input/Input.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/Keyboard.h"
#include "platform/input/Mouse.h"
#include "platform/input/Pad.h"
#include "platform/input/TestDevices.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kind = inp::VirtualJoystick::Kind;

// Keeps the input layer up around each case, so virtual devices exist before the manager looks.
class InputManagerTest : public ::testing::Test {
protected:
    // The manager draws the starting retry counters of its pads from Rand, so a fixed seed keeps
    // every run the same.
    void SetUp() override
    {
        ASSERT_TRUE(inp::Init());
        VelkaroEngine::SRand(7);
    }
    // Foreground state, fake motors and queued messages are set through free functions and not
    // through the manager, so they are cleared here or the next case would inherit them.
    void TearDown() override
    {
        inp::SetForegroundOverride(-1);
        inp::DetachFakeForceMotors();
        sys::ResetMessageQueue();
        inp::Shutdown();
    }

    // Polls pad slot `pad` until it has been read once (an absent pad is read every 101st poll).
    static bool PollUntilRead(CInputManager& input, InputSnapshot& snapshot, int pad)
    {
        // The poll's own result cannot tell whether a read took place, since polling an absent pad
        // returns true as well. The running total of reads can, and the loop limit ends the wait
        // if none comes.
        uint64_t before = inp::PadReadCount();
        for (int i = 0; i < 1001 && inp::PadReadCount() == before; ++i)
            input.PollXInputPad(snapshot, pad);
        return inp::PadReadCount() != before;
    }
};

TEST_F(InputManagerTest, ControllersPadsAndNamesInSlotOrder)
{
    inp::VirtualJoystick wheel, pad, stick;
    ASSERT_TRUE(wheel.Attach(Kind::Wheel, "Test Wheel"));
    ASSERT_TRUE(pad.Attach(Kind::Pad, "Test Pad"));
    ASSERT_TRUE(stick.Attach(Kind::Joystick, "Test Stick", 2, 4, 1));

    CInputManager input;
    ASSERT_TRUE(input.Init(nullptr, false));
    ASSERT_EQ(input.GetJoystickCount(), 2);  // the pad is only a pad
    EXPECT_STREQ(input.GetControllerName(0), "Test Wheel");
    EXPECT_STREQ(input.GetControllerName(1), "Test Stick");
    // With two joysticks, indices 2 to 5 are the four pads and 6 and 7 lie beyond them. A negative
    // index gets the same fallback name.
    const char* expected[] = {"Xbox Controller 1", "Xbox Controller 2", "Xbox Controller 3", "Xbox Controller 4",
                              "Xbox Controller ?", "Xbox Controller ?"};
    for (int i = 2; i < 8; ++i)
        EXPECT_STREQ(input.GetControllerName(i), expected[i - 2]) << i;
    EXPECT_STREQ(input.GetControllerName(-1), "Xbox Controller ?");

    ASSERT_NE(input.GetJoystickInstance(1), nullptr);
    EXPECT_STREQ(input.GetJoystickInstance(1)->instanceName, "Test Stick");
    EXPECT_EQ(input.GetJoystickInstance(2), nullptr);
    EXPECT_EQ(input.GetJoystickInstance(-1), nullptr);

    // Index 2 is pad 0, device index joysticks + pad + 2.
    InputSnapshot snapshot;
    // The first read of a pad can be put off by its starting counter, but by no more than 101
    // polls, so this loop must reach it.
    uint64_t      before = inp::PadReadCount();
    bool          connected = false;
    for (int i = 0; i < 101 && inp::PadReadCount() == before; ++i)
        connected = input.PollJoystick(snapshot, 2);
    EXPECT_EQ(snapshot.type, kSnapshotXInput);
    EXPECT_TRUE(snapshot.IsXInput());
    // Two joysticks + pad 0 + 2 = 4. Index 5 further down is pad 3, hence 2 + 3 + 2 = 7.
    EXPECT_EQ(snapshot.deviceIndex, 4);
    EXPECT_TRUE(connected);
    EXPECT_TRUE(snapshot.padConnected);
    input.PollJoystick(snapshot, 5);
    EXPECT_EQ(snapshot.deviceIndex, 7);

    input.Shutdown();
    EXPECT_EQ(input.GetJoystickCount(), 0);
    // No joysticks are left after shutdown, so index 0 now means the first pad.
    EXPECT_STREQ(input.GetControllerName(0), "Xbox Controller 1");
}

// The kind of each controller in slot order, for the options' defaults: only from the manager
// that holds the input layer, and never more than asked for.
TEST_F(InputManagerTest, ControllerKindsInSlotOrderForTheOptions)
{
    inp::VirtualJoystick wheel, pad, stick;
    ASSERT_TRUE(wheel.Attach(Kind::Wheel, "Kind Wheel"));
    ASSERT_TRUE(pad.Attach(Kind::Pad, "Kind Pad"));
    ASSERT_TRUE(stick.Attach(Kind::Joystick, "Kind Stick", 2, 4, 1));
    // Zeroed so that an entry beyond the returned count can be seen to stay untouched.
    uint8_t types[16] = {};
    EXPECT_EQ(CInputManager::QueryControllerTypes(types, 16), 0) << "no manager yet";

    CInputManager input;
    ASSERT_TRUE(input.Init(nullptr, false));
    const uint8_t expected[] = {inp::kDeviceDriving, inp::kDeviceJoystick};
    ASSERT_EQ(input.GetJoystickCount(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(input.GetControllerType(i), expected[i]) << i;
    EXPECT_EQ(input.GetControllerType(2), 0) << "the pad is no controller";
    EXPECT_EQ(input.GetControllerType(-1), 0);

    ASSERT_EQ(CInputManager::QueryControllerTypes(types, 16), 2);
    EXPECT_EQ(types[0], inp::kDeviceDriving);
    EXPECT_EQ(types[1], inp::kDeviceJoystick);
    EXPECT_EQ(types[2], 0) << "nothing written past the count";
    // Room for one is offered although two controllers exist; 0xEE in the second byte would show a
    // write past the limit.
    uint8_t one[2] = {0xEE, 0xEE};
    EXPECT_EQ(CInputManager::QueryControllerTypes(one, 1), 1);
    EXPECT_EQ(one[1], 0xEE);

    input.Shutdown();
    // The query is static and finds the manager by itself, so after shutdown it must report
    // nothing instead of using the old one.
    EXPECT_EQ(CInputManager::QueryControllerTypes(types, 16), 0);
}

TEST_F(InputManagerTest, JoystickSnapshotCarriesScaledAxesSlidersHatsAndButtons)
{
    inp::VirtualJoystick wheel;
    ASSERT_TRUE(wheel.Attach(Kind::Wheel, "Poll Wheel"));
    CInputManager input;
    ASSERT_TRUE(input.Init(nullptr, false));
    ASSERT_EQ(input.GetJoystickCount(), 1);

    // Raw axes from -32768 to 32767 are scaled to -1000 to 1000, so 16384 becomes 500. Axis 5
    // arrives in lRz, and axes 6 and 7 in the two sliders.
    wheel.SetAxis(0, -32768);
    wheel.SetAxis(1, 32767);
    wheel.SetAxis(5, 16384);
    wheel.SetAxis(6, -16384);
    wheel.SetAxis(7, 32767);
    // Hats arrive as hundredths of a degree, clockwise from up: right is 9000, and down with left
    // is 22500. Hat 1 is not touched and must report the centred value, because 0 would mean up.
    wheel.SetHat(0, inp::kHatRight);
    wheel.SetHat(3, inp::kHatDown | inp::kHatLeft);
    wheel.SetButton(7, true);

    InputSnapshot snapshot;
    ASSERT_TRUE(input.PollJoystick(snapshot, 0));
    EXPECT_EQ(snapshot.type, kSnapshotJoystick);
    EXPECT_FALSE(snapshot.IsKeyboard());
    EXPECT_FALSE(snapshot.IsXInput());
    const DIJOYSTATE& js = snapshot.joystick;
    EXPECT_EQ(js.lX, -1000);
    EXPECT_EQ(js.lY, 1000);
    EXPECT_EQ(js.lZ, 0);
    EXPECT_EQ(js.lRz, 500);
    EXPECT_EQ(js.rglSlider[0], -500);
    EXPECT_EQ(js.rglSlider[1], 1000);
    EXPECT_EQ(js.rgdwPOV[0], 9000u);
    EXPECT_EQ(js.rgdwPOV[1], inp::kHatCentred);
    EXPECT_EQ(js.rgdwPOV[3], 22500u);
    EXPECT_EQ(js.rgbButtons[7], 0x80);
    EXPECT_EQ(js.rgbButtons[6], 0);

    // Unplugged: the poll fails and says so again on the next frame.
    wheel.Detach();
    EXPECT_FALSE(input.PollJoystick(snapshot, 0));
    EXPECT_FALSE(input.PollJoystick(snapshot, 0));
    EXPECT_FALSE(input.AcquireJoystick(0));
    // Only slot 0 exists, so this checks the index limit, while the line before checks a device
    // that has gone.
    EXPECT_FALSE(input.AcquireJoystick(1));
}

TEST_F(InputManagerTest, PadSnapshotHasButtonBitsTriggersAndThumbs)
{
    inp::VirtualJoystick pad;
    ASSERT_TRUE(pad.Attach(Kind::Pad, "Snapshot Pad"));
    CInputManager input;
    ASSERT_TRUE(input.Init(nullptr, false));
    EXPECT_EQ(input.GetJoystickCount(), 0);
    InputSnapshot snapshot;
    // The pad must have been read once before it counts as connected; from then on each poll reads
    // it, so the checks below need no waiting.
    ASSERT_TRUE(PollUntilRead(input, snapshot, 0));
    ASSERT_TRUE(snapshot.padConnected);

    pad.SetPadButton(inp::kPadA, true);
    pad.SetPadButton(inp::kPadStart, true);
    // Triggers go from 0 to 32767 down to one byte, so full travel is 255.
    pad.SetPadAxis(inp::PadAxis::LeftTrigger, 32767);
    // The vertical thumb axis changes its sign. Turning -32768 round would give 32768, which does
    // not fit 16 bits, so the snapshot must hold 32767.
    pad.SetPadAxis(inp::PadAxis::LeftY, -32768);
    pad.SetPadAxis(inp::PadAxis::RightX, 20000);
    // A leftover value, to show that a pad poll clears the joystick part of a reused snapshot.
    snapshot.joystick.lX = 55;
    ASSERT_TRUE(input.PollJoystick(snapshot, 0));  // no joysticks: index 0 is pad 0
    ASSERT_TRUE(snapshot.padConnected);
    EXPECT_EQ(snapshot.deviceIndex, 2);
    EXPECT_EQ(snapshot.joystick.lX, 0);  // zeroed for a pad
    const inp::PadGamepad& g = snapshot.pad.Gamepad;
    EXPECT_EQ(g.wButtons, 0x1000 | 0x0010);
    EXPECT_EQ(g.bLeftTrigger, 255);
    EXPECT_EQ(g.bRightTrigger, 0);
    EXPECT_EQ(g.sThumbLY, 32767);
    EXPECT_EQ(g.sThumbRX, 20000);

    // Connected pads are read on every poll.
    pad.SetPadButton(inp::kPadA, false);
    uint64_t before = inp::PadReadCount();
    input.PollXInputPad(snapshot, 0);
    EXPECT_EQ(inp::PadReadCount(), before + 1);
    EXPECT_EQ(snapshot.pad.Gamepad.wButtons, 0x0010);

    // No such pad: reported absent, nothing read, nothing overrun.
    before = inp::PadReadCount();
    for (int pad4 : {4, -1, 1000}) {
        // The poll succeeds even without a pad: absence is told by padConnected, not by the
        // result.
        EXPECT_TRUE(input.PollXInputPad(snapshot, pad4));
        EXPECT_FALSE(snapshot.padConnected);
        EXPECT_EQ(snapshot.type, kSnapshotXInput);
    }
    EXPECT_EQ(inp::PadReadCount(), before);
}

TEST_F(InputManagerTest, UnpluggedPadIsAbsentAtOnceAndReadAgainEvery101stPoll)
{
    inp::VirtualJoystick pad;
    ASSERT_TRUE(pad.Attach(Kind::Pad, "Retry Pad"));
    CInputManager input;
    ASSERT_TRUE(input.Init(nullptr, false));
    InputSnapshot snapshot;
    ASSERT_TRUE(PollUntilRead(input, snapshot, 0));
    ASSERT_TRUE(snapshot.padConnected);

    pad.Detach();
    // The pad still counts as connected, so the very next poll reads it and finds it gone. That
    // read begins the wait tested below.
    uint64_t reads = inp::PadReadCount();
    input.PollXInputPad(snapshot, 0);
    EXPECT_FALSE(snapshot.padConnected);
    EXPECT_EQ(snapshot.pad.Gamepad.wButtons, 0);
    EXPECT_EQ(inp::PadReadCount(), reads + 1);

    // 100 polls pass without a read and the 101st reads. The second round shows that a read which
    // finds nothing starts the wait anew.
    for (int round = 0; round < 2; ++round) {
        reads = inp::PadReadCount();
        for (int i = 0; i < 100; ++i) {
            EXPECT_TRUE(input.PollXInputPad(snapshot, 0));
            EXPECT_FALSE(snapshot.padConnected);
        }
        EXPECT_EQ(inp::PadReadCount(), reads) << round;
        input.PollXInputPad(snapshot, 0);
        EXPECT_EQ(inp::PadReadCount(), reads + 1) << round;
    }

    // Plugged back in: found at the next 101st poll, not before.
    ASSERT_TRUE(pad.Attach(Kind::Pad, "Retry Pad"));
    // The last poll of the loop above was a read, so a full wait of 100 polls lies ahead even
    // though the pad is back.
    for (int i = 0; i < 100; ++i)
        input.PollXInputPad(snapshot, 0);
    EXPECT_FALSE(snapshot.padConnected);
    input.PollXInputPad(snapshot, 0);
    EXPECT_TRUE(snapshot.padConnected);
}

TEST_F(InputManagerTest, AbsentPadsStartTheirRetriesStaggered)
{
    VelkaroEngine::SRand(99);
    // Repeats the manager's own draws: one per pad in slot order, scaled to 0 to 999. Seeding with
    // 99 again before Init makes it draw the same numbers, as long as Init takes nothing from Rand
    // before them.
    int firstCounter[CInputManager::kPads];
    for (int& c : firstCounter)
        c = VelkaroEngine::Rand() * 1000 / 32768;
    VelkaroEngine::SRand(99);
    CInputManager input;
    ASSERT_TRUE(input.Init(nullptr, false));
    for (int p = 0; p < CInputManager::kPads; ++p) {
        InputSnapshot snapshot;
        uint64_t      before = inp::PadReadCount();
        int           polls  = 0;
        while (inp::PadReadCount() == before && polls < 200) {
            input.PollXInputPad(snapshot, p);
            ++polls;
        }
        // A pad is read once its counter has passed 100. Starting at 30 it takes 101 - 30 = 71
        // polls; starting at 250 it is already past, and the first poll reads.
        EXPECT_EQ(polls, std::max(1, 101 - firstCounter[p])) << "pad " << p << " counter " << firstCounter[p];
    }
}

TEST_F(InputManagerTest, KeyboardSnapshotAndItsRecovery)
{
    CInputManager input;
    ASSERT_TRUE(input.Init(nullptr, false));
    inp::PushKey(inp::kKeyUp, true);
    inp::PushKey(inp::kKeySpace, true);
    InputSnapshot snapshot;
    ASSERT_TRUE(input.PollKeyboard(snapshot));
    EXPECT_TRUE(snapshot.IsKeyboard());
    // The key array is indexed by scan code, 200 for up and 57 for space, and a held key is 0x80,
    // not 1.
    EXPECT_EQ(snapshot.keys[200], 0x80);
    EXPECT_EQ(snapshot.keys[57], 0x80);
    EXPECT_EQ(snapshot.keys[208], 0);

    // Lost twice over: the failed poll keeps acquiring until the device is back, and says false.
    input.GetKeyboardDevice()->SimulateLoss(2);
    EXPECT_FALSE(input.PollKeyboard(snapshot));
    inp::PushKey(inp::kKeyUp, false);
    // The poll after the failed one works again and shows the present state: the key released in
    // between is up and the other is still held.
    ASSERT_TRUE(input.PollKeyboard(snapshot));
    EXPECT_EQ(snapshot.keys[200], 0);
    EXPECT_EQ(snapshot.keys[57], 0x80);
    inp::PushKey(inp::kKeySpace, false);
}

TEST_F(InputManagerTest, MouseClickWithinOneFrameGivesTwoEvents)
{
    CInputManager input;
    ASSERT_TRUE(input.Init(nullptr, false));
    EXPECT_TRUE(input.PollMouse());
    EXPECT_EQ(input.GetMouseEventCount(), 0);

    // State alone would show nothing here, as the button is up again by the time of the poll. Each
    // change therefore becomes an event of its own, with the buttons as they stood at that moment.
    inp::PushMouseButton(0, true);
    inp::PushMouseButton(0, false);
    ASSERT_TRUE(input.PollMouse());
    ASSERT_EQ(input.GetMouseEventCount(), 2);
    EXPECT_EQ(input.GetMouseEvent(0).buttons[0], 0x80);
    EXPECT_EQ(input.GetMouseEvent(1).buttons[0], 0);
    EXPECT_EQ(input.GetMouseEvent(0).dx, 0);

    // Movement carries the buttons held at the time; a later frame remembers them.
    inp::PushMouseButton(1, true);
    inp::PushMouseMotion(4, 0);
    inp::PushMouseWheel(1);
    ASSERT_TRUE(input.PollMouse());
    // One event each for the button, the movement and the wheel, in the order they were pushed.
    ASSERT_EQ(input.GetMouseEventCount(), 3);
    EXPECT_EQ(input.GetMouseEvent(1).dx, 4);
    EXPECT_EQ(input.GetMouseEvent(1).dy, 0);
    EXPECT_EQ(input.GetMouseEvent(1).buttons[1], 0x80);
    // One wheel notch counts as 120.
    EXPECT_EQ(input.GetMouseEvent(2).dz, 120);
    inp::PushMouseMotion(0, -6);
    ASSERT_TRUE(input.PollMouse());
    ASSERT_EQ(input.GetMouseEventCount(), 1);
    EXPECT_EQ(input.GetMouseEvent(0).dy, -6);
    EXPECT_EQ(input.GetMouseEvent(0).buttons[1], 0x80);
    EXPECT_EQ(input.GetMouseEvent(0).buttons[0], 0);
    EXPECT_EQ(input.GetMouseEvent(1).dy, 0);  // past the count: nothing
    EXPECT_EQ(input.GetMouseEvent(-1).dy, 0);

    // More than a frame's buffer: the first 32.
    for (int i = 1; i <= 40; ++i)
        inp::PushMouseMotion(i, 0);
    ASSERT_TRUE(input.PollMouse());
    ASSERT_EQ(input.GetMouseEventCount(), CInputManager::kMouseBufferSize);
    // Event n carries dx = n + 1, so 32 at index 31 shows that the earliest movements were kept,
    // in order.
    EXPECT_EQ(input.GetMouseEvent(31).dx, 32);
    inp::PushMouseButton(1, false);
}

TEST_F(InputManagerTest, ReleasedMouseGivesNoEventsButCatchesUpOnButtons)
{
    CInputManager input;
    ASSERT_TRUE(input.Init(nullptr, true));
    input.UnacquireMouse();
    inp::PushMouseButton(2, true);  // pressed while released: no event for it
    inp::PushMouseMotion(3, 3);
    ASSERT_TRUE(input.PollMouse());  // fails its read, acquires again, takes the state
    EXPECT_EQ(input.GetMouseEventCount(), 0);

    inp::PushMouseMotion(1, 0);
    ASSERT_TRUE(input.PollMouse());
    ASSERT_EQ(input.GetMouseEventCount(), 1);
    EXPECT_EQ(input.GetMouseEvent(0).dx, 1);
    // The press itself gave no event, but the state taken on acquiring again included it, so the
    // next movement reports the button as held.
    EXPECT_EQ(input.GetMouseEvent(0).buttons[2], 0x80);

    input.GetMouseDevice()->SimulateLoss(3);
    inp::PushMouseMotion(9, 9);
    // Three losses are made good within this one poll, which still returns true, unlike the
    // keyboard's. The movement pushed before it yields no event.
    ASSERT_TRUE(input.PollMouse());
    EXPECT_EQ(input.GetMouseEventCount(), 0);
    inp::PushMouseButton(2, false);
    ASSERT_TRUE(input.PollMouse());
    ASSERT_EQ(input.GetMouseEventCount(), 1);
    EXPECT_EQ(input.GetMouseEvent(0).buttons[2], 0);
}

TEST_F(InputManagerTest, BackgroundGameNeitherHoldsNorHearsTheMouse)
{
    CInputManager input;
    ASSERT_TRUE(input.Init(nullptr, true));
    // 0 makes the game count as being in the background, 1 as being in front.
    inp::SetForegroundOverride(0);
    inp::PushMouseButton(0, true);
    ASSERT_TRUE(input.PollMouse());  // released on the spot, and it stays released
    EXPECT_EQ(input.GetMouseEventCount(), 0);
    inp::PushMouseMotion(5, 5);
    ASSERT_TRUE(input.PollMouse());
    EXPECT_EQ(input.GetMouseEventCount(), 0);

    inp::SetForegroundOverride(1);
    ASSERT_TRUE(input.PollMouse());  // takes it back
    // Nothing that happened in the background is delivered late, neither the press nor the
    // movement.
    EXPECT_EQ(input.GetMouseEventCount(), 0);
    inp::PushMouseMotion(0, 2);
    ASSERT_TRUE(input.PollMouse());
    ASSERT_EQ(input.GetMouseEventCount(), 1);
    EXPECT_EQ(input.GetMouseEvent(0).dy, 2);
    EXPECT_EQ(input.GetMouseEvent(0).buttons[0], 0x80);  // the state read on the way back
    inp::PushMouseButton(0, false);
}

// One row for SetForce: axes picks the motor, x and y go in, and direction and magnitude are what
// the effect must hold afterwards.
struct ForceCase {
    int     axes;
    int     x, y;
    int32_t direction[2];
    int32_t magnitude;
};

TEST_F(InputManagerTest, SetForceClampsOneAxisAndMeasuresTwo)
{
    // The motors carry the names of the wheels attached below, which is how they are paired;
    // "Still Wheel" has none. They are set up before Init, because that is where the effects are
    // made.
    inp::AttachFakeForceMotor("One Axis Wheel", 1);
    inp::AttachFakeForceMotor("Two Axis Wheel", 2);
    inp::AttachFakeForceMotor("Many Axis Wheel", 3);
    inp::VirtualJoystick one, two, many, still;
    ASSERT_TRUE(one.Attach(Kind::Wheel, "One Axis Wheel", 2, 2, 0));
    ASSERT_TRUE(two.Attach(Kind::Wheel, "Two Axis Wheel", 2, 2, 0));
    ASSERT_TRUE(many.Attach(Kind::Wheel, "Many Axis Wheel", 2, 2, 0));
    ASSERT_TRUE(still.Attach(Kind::Wheel, "Still Wheel", 2, 2, 0));

    CInputManager input;
    ASSERT_TRUE(input.Init(nullptr, false));
    ASSERT_EQ(input.GetJoystickCount(), 4);
    // Slots are looked up by name, so the test does not depend on the order of the list. The
    // position in this array is the number of axes minus one, which the case loop relies on.
    int slot[4] = {-1, -1, -1, -1};
    for (int i = 0; i < 4; ++i) {
        std::string name = input.GetControllerName(i);
        int kind = name == "One Axis Wheel" ? 0 : name == "Two Axis Wheel" ? 1 : name == "Many Axis Wheel" ? 2 : 3;
        slot[kind] = i;
    }
    EXPECT_TRUE(input.HasForceFeedback(slot[0]));
    EXPECT_TRUE(input.HasForceFeedback(slot[1]));
    EXPECT_FALSE(input.HasForceFeedback(slot[3]));
    EXPECT_FALSE(input.HasForceFeedback(4));
    EXPECT_FALSE(input.HasForceFeedback(-1));
    // Made at start-up, at rest and not running.
    ASSERT_NE(input.GetForceEffect(slot[1]), nullptr);
    EXPECT_EQ(input.GetForceEffect(slot[1])->Applied().magnitude, 0);
    EXPECT_FALSE(input.GetForceEffect(slot[1])->Applied().running);
    EXPECT_EQ(input.GetForceEffect(slot[2])->Applied().axes, 2);  // at most two are used

    // With one axis, x is clamped to 10000 either way, its sign stays in the magnitude, y is
    // ignored and the direction stays zero. With two, x and y become the direction and the
    // magnitude is the length of that vector: 3000 and 4000 give 5000.
    const ForceCase cases[] = {
        {1, 15000, 0, {0, 0}, 10000},   {1, -15000, 0, {0, 0}, -10000}, {1, 2500, 900, {0, 0}, 2500},
        {1, 0, 0, {0, 0}, 0},           {2, 3000, 4000, {3000, 4000}, 5000},
        {2, -3, -4, {-3, -4}, 5},       {2, 1, 1, {1, 1}, 1},             // truncated, not rounded
        {2, 30000, 40000, {30000, 40000}, 50000},                         // not clamped
        {2, 15000, 0, {15000, 0}, 15000},
    };
    for (const ForceCase& c : cases) {
        int i = slot[c.axes - 1];
        // Cases share their motors and starts is a running total, so it has to be read before each
        // call.
        int startsBefore = input.GetForceEffect(i)->Applied().starts;
        input.SetForce(i, c.x, c.y);
        const inp::ForceParameters& applied = input.GetForceEffect(i)->Applied();
        SCOPED_TRACE(testing::Message() << c.axes << " axes (" << c.x << ", " << c.y << ")");
        EXPECT_EQ(applied.magnitude, c.magnitude);
        EXPECT_EQ(applied.direction[0], c.direction[0]);
        EXPECT_EQ(applied.direction[1], c.direction[1]);
        EXPECT_EQ(applied.starts, startsBefore + 1);  // every call restarts it
        EXPECT_TRUE(applied.running);
    }

    input.SetForce(slot[3], 5000, 0);  // no motor: nothing, and no crash
    input.SetForce(9, 5000, 0);
    input.SetForce(-1, 5000, 0);
    // A slot without a motor has no effect object, so callers must check for null.
    EXPECT_EQ(input.GetForceEffect(slot[3]), nullptr);
}

TEST_F(InputManagerTest, OneManagerAtATimeAndShutdownWithoutInitIsHarmless)
{
    CInputManager never;
    never.Shutdown();
    CInputManager first;
    ASSERT_TRUE(first.Init(nullptr, false));
    CInputManager second;
    EXPECT_FALSE(second.Init(nullptr, false));
    // The second manager never got hold of the input layer, so its shutdown has nothing to
    // release.
    second.Shutdown();  // must leave the first one running
    InputSnapshot snapshot;
    EXPECT_TRUE(first.PollKeyboard(snapshot));
    EXPECT_TRUE(first.PollMouse());
    first.Shutdown();
    // After shutdown the polls must fail cleanly, because the devices are gone.
    EXPECT_FALSE(first.PollKeyboard(snapshot));
    EXPECT_FALSE(first.PollMouse());
    CInputManager again;
    // Shutting down the first manager freed the place, so a new one may start within the same
    // input layer.
    EXPECT_TRUE(again.Init(nullptr, false));
}

TEST_F(InputManagerTest, SixteenControllersAtMost)
{
    // Two more than the manager takes. The surplus is ignored, so index 16 is already the first
    // pad and 15 is the last joystick.
    inp::VirtualJoystick sticks[18];
    for (int i = 0; i < 18; ++i)
        ASSERT_TRUE(sticks[i].Attach(Kind::Joystick, "Stick " + std::to_string(i), 2, 2, 0));
    CInputManager input;
    ASSERT_TRUE(input.Init(nullptr, false));
    EXPECT_EQ(input.GetJoystickCount(), 16);
    EXPECT_STREQ(input.GetControllerName(16), "Xbox Controller 1");
    InputSnapshot snapshot;
    EXPECT_TRUE(input.PollJoystick(snapshot, 15));
}

}  // namespace

namespace {

// A window needs a procedure; this one leaves every message to the default handling.
intptr_t QuietProc(sys::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return sys::DefWindowProc(window, message, wParam, lParam);
}

// The window's message pump drains SDL's queue; the devices must still see every event.
TEST_F(InputManagerTest, DevicesSeeEventsThatTheWindowPumpTakes)
{
    ASSERT_TRUE(sys::InitVideo());
    sys::WindowDesc desc;
    desc.title = "input";
    desc.proc  = QuietProc;
    sys::Window* window = sys::Window::Create(desc);
    ASSERT_NE(window, nullptr);
    {
        // The manager was given this window, so its scope ends before the window is destroyed.
        CInputManager input;
        ASSERT_TRUE(input.Init(window, false));
        inp::PushKey(inp::kKeyReturn, true);
        inp::PushMouseButton(0, true);
        inp::PushMouseButton(0, false);

        bool         sawButton = false;
        sys::Message msg;
        // Runs until no message is left, so by the time of the polls below the pump has taken the
        // key and mouse events. Dispatching them must not cost the devices their share.
        while (sys::PeekMessage(msg)) {
            sys::GetMessage(msg);
            sawButton |= msg.message == sys::kMsgLButtonDown;
            sys::DispatchMessage(msg);
        }
        EXPECT_TRUE(sawButton);

        InputSnapshot snapshot;
        ASSERT_TRUE(input.PollKeyboard(snapshot));
        EXPECT_EQ(snapshot.keys[inp::kKeyReturn], 0x80);
        ASSERT_TRUE(input.PollMouse());
        // Both halves of the click must survive the pump, not just the final state of the button.
        ASSERT_EQ(input.GetMouseEventCount(), 2);
        EXPECT_EQ(input.GetMouseEvent(0).buttons[0], 0x80);
        EXPECT_EQ(input.GetMouseEvent(1).buttons[0], 0);
        inp::PushKey(inp::kKeyReturn, false);
        input.Shutdown();
    }
    window->Destroy();
    sys::ShutdownVideo();
}

}  // namespace
