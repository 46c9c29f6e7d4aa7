/*
 * Tests joystick, pad and force input against virtual devices that are attached, moved and
 * unplugged in code. A joystick test attaches a device under a name, opens it by that name through
 * the fixture, sets raw values and checks what Poll reports. Pad tests skip the opening step,
 * because ReadPad takes a slot number and opens the pad on its first read. Pad slots and fake
 * motors live outside the test objects, so the teardown has to release them between tests.
 */
#include "platform/input/Force.h"
#include "platform/input/Joystick.h"
#include "platform/input/Pad.h"
#include "platform/input/TestDevices.h"
#include "platform/system/Message.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// Locals of a test body are destroyed before TearDown runs, so its joysticks, forces and virtual
// devices are gone by the time Shutdown is called. If Init fails, the ASSERT in SetUp makes
// googletest skip the body but still run TearDown.
class DevicesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(inp::Init()) << SDL_GetError(); }
    void TearDown() override
    {
        inp::DetachFakeForceMotors();
        inp::ClosePads();
        sys::ResetMessageQueue();
        inp::Shutdown();
    }

    // The device index of the attached device with this name, or -1.
    static int FindDevice(const char* name)
    {
        // The first match wins, so a test with two devices of the same name has to search for
        // itself.
        for (int i = 0; i < inp::JoystickDeviceCount(); ++i) {
            inp::DeviceInstance instance;
            if (inp::GetDeviceInstance(i, instance) && std::strcmp(instance.instanceName, name) == 0)
                return i;
        }
        return -1;
    }

    std::unique_ptr<inp::Joystick> OpenRanged(const char* name)
    {
        // These are EXPECTs because googletest's ASSERT macros cannot be used in a function that
        // returns a value. A missing device gives index -1, for which Open returns null, so
        // callers must check the result.
        int index = FindDevice(name);
        EXPECT_GE(index, 0);
        auto joystick = inp::Joystick::Open(index);
        if (!joystick)
            return nullptr;
        for (int a = 0; a < joystick->AxisCount(); ++a)
            EXPECT_TRUE(joystick->SetAxisRange(a, -1000, 1000));
        EXPECT_EQ(joystick->Acquire(), inp::Status::Ok);
        return joystick;
    }
};

TEST_F(DevicesTest, AxesAndSlidersScaleOntoTheRange)
{
    inp::VirtualJoystick wheel;
    ASSERT_TRUE(wheel.Attach(inp::VirtualJoystick::Kind::Wheel, "Scaling Wheel")) << SDL_GetError();
    auto joystick = OpenRanged("Scaling Wheel");
    ASSERT_TRUE(joystick);
    EXPECT_EQ(joystick->AxisCount(), 8);

    struct Case {
        int16_t raw;
        int32_t scaled;
    };
    // The pairs fix the rounding as well as the scale. -32767 works out at about -999.97 and must
    // give -1000, where cutting toward zero would give -999. -1 is about -0.03 and must give 0,
    // where rounding down would give -1.
    const Case cases[] = {{-32768, -1000}, {32767, 1000}, {0, 0}, {16384, 500}, {-16384, -500},
                          {-1, 0},         {3277, 100},   {-32767, -1000}};
    for (const Case& c : cases) {
        for (int a = 0; a < 8; ++a)
            wheel.SetAxis(a, c.raw);
        inp::JoystickState state;
        ASSERT_EQ(joystick->Poll(state), inp::Status::Ok);
        const int32_t got[8] = {state.lX,  state.lY,  state.lZ,           state.lRx,
                                state.lRy, state.lRz, state.rglSlider[0], state.rglSlider[1]};
        for (int a = 0; a < 8; ++a)
            EXPECT_EQ(got[a], c.scaled) << "raw " << c.raw << " axis " << a;
    }

    // Each axis lands in its own field.
    for (int a = 0; a < 8; ++a)
        wheel.SetAxis(a, static_cast<int16_t>(-32768 + a * 8192));
    // The raw values climb by 8192, so neighbouring fields differ by 250: axis 0 at -32768 reads
    // -1000, axis 4 at 0 reads 0 and axis 7 at 24576 reads 750. Swapped axes show up here, which
    // the equal values above could not reveal.
    inp::JoystickState state;
    ASSERT_EQ(joystick->Poll(state), inp::Status::Ok);
    EXPECT_EQ(state.lX, -1000);
    EXPECT_EQ(state.lY, -750);
    EXPECT_EQ(state.lZ, -500);
    EXPECT_EQ(state.lRx, -250);
    EXPECT_EQ(state.lRy, 0);
    EXPECT_EQ(state.lRz, 250);
    EXPECT_EQ(state.rglSlider[0], 500);
    EXPECT_EQ(state.rglSlider[1], 750);
}

TEST_F(DevicesTest, DeadZoneReportsTheCentreInsideIt)
{
    inp::VirtualJoystick stick;
    ASSERT_TRUE(stick.Attach(inp::VirtualJoystick::Kind::Joystick, "Dead Stick", 2, 0, 0));
    auto joystick = OpenRanged("Dead Stick");
    ASSERT_TRUE(joystick);
    // The dead zone is counted in ten-thousandths, so 10001 is more than the whole half and is
    // refused.
    EXPECT_FALSE(joystick->SetDeadZone(10001));
    ASSERT_TRUE(joystick->SetDeadZone(1000));  // a tenth of each half
    stick.SetAxis(0, 3000);                    // about 92 of 1000
    stick.SetAxis(1, 6554);                    // about 200 of 1000
    inp::JoystickState state;
    ASSERT_EQ(joystick->Poll(state), inp::Status::Ok);
    EXPECT_EQ(state.lX, 0);
    // Values outside the zone are not stretched to start from zero: 6554 still reads 200, where
    // rescaling the remaining nine tenths would give about 111.
    EXPECT_EQ(state.lY, 200);
    EXPECT_FALSE(joystick->SetAxisRange(2, -1, 1));  // only two axes
    EXPECT_FALSE(joystick->SetAxisRange(0, 5, 5));
}

TEST_F(DevicesTest, HatsReadInHundredthsOfADegreeAndButtonsAsHighBits)
{
    inp::VirtualJoystick stick;
    ASSERT_TRUE(stick.Attach(inp::VirtualJoystick::Kind::Joystick, "Hat Stick", 2, 32, 4));
    auto joystick = OpenRanged("Hat Stick");
    ASSERT_TRUE(joystick);

    struct Case {
        uint8_t  bits;
        uint32_t angle;
    };
    // Angles run clockwise from up, and two neighbouring direction bits mean the diagonal between
    // them. A hat with no bits set needs its own value, because angle 0 already means up.
    const Case cases[] = {
        {0, inp::kHatCentred},
        {inp::kHatUp, 0},
        {inp::kHatUp | inp::kHatRight, 4500},
        {inp::kHatRight, 9000},
        {inp::kHatRight | inp::kHatDown, 13500},
        {inp::kHatDown, 18000},
        {inp::kHatDown | inp::kHatLeft, 22500},
        {inp::kHatLeft, 27000},
        {inp::kHatLeft | inp::kHatUp, 31500},
    };
    for (const Case& c : cases) {
        stick.SetHat(2, c.bits);
        inp::JoystickState state;
        ASSERT_EQ(joystick->Poll(state), inp::Status::Ok);
        EXPECT_EQ(state.rgdwPOV[2], c.angle) << int(c.bits);
        EXPECT_EQ(state.rgdwPOV[0], inp::kHatCentred);
    }

    // Buttons 0 and 31 are the two ends of the 32 attached, so an off-by-one at either end fails.
    // A held button reads 0x80, not 1.
    stick.SetButton(0, true);
    stick.SetButton(31, true);
    inp::JoystickState state;
    ASSERT_EQ(joystick->Poll(state), inp::Status::Ok);
    for (int b = 0; b < 32; ++b)
        EXPECT_EQ(state.rgbButtons[b], (b == 0 || b == 31) ? 0x80 : 0) << b;
}

TEST_F(DevicesTest, UnpluggedJoystickFailsItsPollAndItsAcquire)
{
    inp::VirtualJoystick stick;
    ASSERT_TRUE(stick.Attach(inp::VirtualJoystick::Kind::Joystick, "Gone Stick", 2, 2, 0));
    auto joystick = OpenRanged("Gone Stick");
    ASSERT_TRUE(joystick);
    inp::JoystickState state;
    joystick->Unacquire();
    EXPECT_EQ(joystick->Poll(state), inp::Status::NotAcquired);
    // Acquired again before the unplugging, so that the Failed below comes from the missing device
    // and not from the unacquired state.
    ASSERT_EQ(joystick->Acquire(), inp::Status::Ok);
    stick.Detach();
    EXPECT_EQ(joystick->Poll(state), inp::Status::Failed);
    EXPECT_EQ(joystick->Acquire(), inp::Status::Failed);
}

TEST_F(DevicesTest, PadsAreNeverOpenedAsJoysticks)
{
    inp::VirtualJoystick pad;
    ASSERT_TRUE(pad.Attach(inp::VirtualJoystick::Kind::Pad, "Only A Pad"));
    // A pad still takes an index in the joystick device list, so code that walks the list must
    // expect Open to return null for it.
    int index = FindDevice("Only A Pad");
    ASSERT_GE(index, 0);
    EXPECT_TRUE(inp::IsPadDevice(index));
    EXPECT_FALSE(inp::Joystick::Open(index));
    EXPECT_FALSE(inp::Joystick::Open(-1));
    EXPECT_FALSE(inp::Joystick::Open(inp::JoystickDeviceCount()));
}

TEST_F(DevicesTest, EqualProductsGetDistinctInstances)
{
    inp::VirtualJoystick first, second;
    ASSERT_TRUE(first.Attach(inp::VirtualJoystick::Kind::Joystick, "Twin Stick", 2, 2, 0));
    ASSERT_TRUE(second.Attach(inp::VirtualJoystick::Kind::Joystick, "Twin Stick", 2, 2, 0));
    int a = -1, b = -1;
    for (int i = 0; i < inp::JoystickDeviceCount(); ++i) {
        inp::DeviceInstance instance;
        ASSERT_TRUE(inp::GetDeviceInstance(i, instance));
        if (std::strcmp(instance.instanceName, "Twin Stick") == 0)
            (a < 0 ? a : b) = i;
    }
    // The first match went into a and the later one into b, so b at 0 or above proves that both
    // were found.
    ASSERT_GE(b, 0);
    inp::DeviceInstance ia, ib;
    ASSERT_TRUE(inp::GetDeviceInstance(a, ia));
    ASSERT_TRUE(inp::GetDeviceInstance(b, ib));
    EXPECT_EQ(ia.productGuid, ib.productGuid);
    EXPECT_FALSE(ia.instanceGuid == ib.instanceGuid);
    EXPECT_STREQ(ia.productName, "Twin Stick");
    inp::DeviceInstance none;
    EXPECT_FALSE(inp::GetDeviceInstance(-1, none));
    EXPECT_FALSE(inp::GetDeviceInstance(inp::JoystickDeviceCount(), none));
}

TEST_F(DevicesTest, PadReportsButtonBitsTriggersAndUpwardThumbs)
{
    inp::PadState state;
    EXPECT_FALSE(inp::ReadPad(0, state));  // nothing plugged in yet
    EXPECT_FALSE(inp::ReadPad(4, state));
    EXPECT_FALSE(inp::ReadPad(-1, state));

    inp::VirtualJoystick pad;
    ASSERT_TRUE(pad.Attach(inp::VirtualJoystick::Kind::Pad, "Bits Pad"));

    const inp::PadButton buttons[] = {inp::kPadDPadUp,    inp::kPadDPadDown,      inp::kPadDPadLeft,
                                      inp::kPadDPadRight, inp::kPadStart,         inp::kPadBack,
                                      inp::kPadLeftThumb, inp::kPadRightThumb,    inp::kPadLeftShoulder,
                                      inp::kPadRightShoulder, inp::kPadA, inp::kPadB, inp::kPadX, inp::kPadY};
    // Each button is held alone and released before the next, so the comparison covers the whole
    // word and a stray bit fails too.
    for (inp::PadButton button : buttons) {
        pad.SetPadButton(button, true);
        ASSERT_TRUE(inp::ReadPad(0, state));
        EXPECT_EQ(state.Gamepad.wButtons, button);
        pad.SetPadButton(button, false);
    }

    struct AxisCase {
        inp::PadAxis axis;
        int16_t      raw;
        int          expected;
    };
    // Triggers shrink to 0..255 with the fraction cut off: 16384 * 255 / 32767 is about 127.5 and
    // gives 127. The vertical thumb axes change sign, because raw values grow downward. Negating
    // -32768 would give 32768, which does not fit in 16 bits, so the result stops at 32767, while
    // 32767 becomes -32767.
    const AxisCase axes[] = {
        {inp::PadAxis::LeftTrigger, 32767, 255}, {inp::PadAxis::LeftTrigger, 0, 0},
        {inp::PadAxis::RightTrigger, 16384, 127}, {inp::PadAxis::LeftX, -32768, -32768},
        {inp::PadAxis::LeftX, 32767, 32767},      {inp::PadAxis::LeftY, -32768, 32767},  // up
        {inp::PadAxis::LeftY, 32767, -32767},     {inp::PadAxis::RightX, 1234, 1234},
        {inp::PadAxis::RightY, 1000, -1000},
    };
    // Here state still holds the last read of the button loop. The number must have changed after
    // the axis moves and must stay the same over two reads with nothing between them.
    uint32_t packet = state.dwPacketNumber;
    for (const AxisCase& c : axes) {
        pad.SetPadAxis(c.axis, c.raw);
        ASSERT_TRUE(inp::ReadPad(0, state));
        const inp::PadGamepad& g = state.Gamepad;
        int got = 0;
        switch (c.axis) {
        case inp::PadAxis::LeftTrigger:  got = g.bLeftTrigger; break;
        case inp::PadAxis::RightTrigger: got = g.bRightTrigger; break;
        case inp::PadAxis::LeftX:        got = g.sThumbLX; break;
        case inp::PadAxis::LeftY:        got = g.sThumbLY; break;
        case inp::PadAxis::RightX:       got = g.sThumbRX; break;
        case inp::PadAxis::RightY:       got = g.sThumbRY; break;
        }
        EXPECT_EQ(got, c.expected) << static_cast<int>(c.axis) << " raw " << c.raw;
    }
    EXPECT_NE(state.dwPacketNumber, packet);
    packet = state.dwPacketNumber;
    ASSERT_TRUE(inp::ReadPad(0, state));
    EXPECT_EQ(state.dwPacketNumber, packet);  // nothing changed

    pad.Detach();
    EXPECT_FALSE(inp::ReadPad(0, state));
    // The last good read had 1234 here, so the 0 shows that a failed read clears the state instead
    // of leaving old values in it.
    EXPECT_EQ(state.Gamepad.sThumbRX, 0);
}

TEST_F(DevicesTest, WhatIsHeldWhenAPadIsFirstReadIsReadAtOnce)
{
    // Held before the pad's first read: that read opens it and must already see them.
    inp::VirtualJoystick pad;
    ASSERT_TRUE(pad.Attach(inp::VirtualJoystick::Kind::Pad, "Held Pad"));
    pad.SetPadAxis(inp::PadAxis::LeftTrigger, 32767);
    pad.SetPadAxis(inp::PadAxis::RightTrigger, 16384);
    pad.SetPadAxis(inp::PadAxis::LeftX, 20000);
    pad.SetPadButton(inp::kPadA, true);
    inp::PadState state;
    ASSERT_TRUE(inp::ReadPad(0, state));
    EXPECT_EQ(state.Gamepad.bLeftTrigger, 255);
    EXPECT_EQ(state.Gamepad.bRightTrigger, 127);
    EXPECT_EQ(state.Gamepad.sThumbLX, 20000);
    EXPECT_EQ(state.Gamepad.wButtons, inp::kPadA);

    // A pad at rest reads released triggers, not the middle of their travel.
    inp::VirtualJoystick idle;
    ASSERT_TRUE(idle.Attach(inp::VirtualJoystick::Kind::Pad, "Idle Pad"));
    // The held pad still occupies slot 0, so the idle one is in slot 1. As state still carries the
    // held values, the zeros below must come from this read.
    ASSERT_TRUE(inp::ReadPad(1, state));
    EXPECT_EQ(state.Gamepad.bLeftTrigger, 0);
    EXPECT_EQ(state.Gamepad.bRightTrigger, 0);
    EXPECT_EQ(state.Gamepad.sThumbLX, 0);
    EXPECT_EQ(state.Gamepad.wButtons, 0);
}

TEST_F(DevicesTest, PadsFillSlotsInOrderAndAReplugIsFoundAgain)
{
    inp::VirtualJoystick first, second;
    ASSERT_TRUE(first.Attach(inp::VirtualJoystick::Kind::Pad, "Slot Pad 1"));
    ASSERT_TRUE(second.Attach(inp::VirtualJoystick::Kind::Pad, "Slot Pad 2"));
    first.SetPadButton(inp::kPadA, true);
    second.SetPadButton(inp::kPadB, true);
    inp::PadState state;
    ASSERT_TRUE(inp::ReadPad(0, state));
    EXPECT_EQ(state.Gamepad.wButtons, inp::kPadA);
    ASSERT_TRUE(inp::ReadPad(1, state));
    EXPECT_EQ(state.Gamepad.wButtons, inp::kPadB);
    EXPECT_FALSE(inp::ReadPad(2, state));

    uint64_t before = inp::PadReadCount();
    first.Detach();
    EXPECT_FALSE(inp::ReadPad(0, state));
    ASSERT_TRUE(inp::ReadPad(1, state));  // the other pad keeps its slot
    EXPECT_EQ(state.Gamepad.wButtons, inp::kPadB);
    // Failed reads count as well: the one of the emptied slot 0 and the one of slot 1 make two.
    EXPECT_EQ(inp::PadReadCount(), before + 2);

    // The returning pad gets the free slot 0, not a new slot after the one in use. Reading Y
    // without the earlier A shows that no old button state survives the unplugging.
    ASSERT_TRUE(first.Attach(inp::VirtualJoystick::Kind::Pad, "Slot Pad 1"));
    first.SetPadButton(inp::kPadY, true);
    ASSERT_TRUE(inp::ReadPad(0, state));
    EXPECT_EQ(state.Gamepad.wButtons, inp::kPadY);
}

TEST_F(DevicesTest, ForceNeedsAMotorAndTheStandInRecordsWhatItIsTold)
{
    inp::VirtualJoystick plain, shaking;
    ASSERT_TRUE(plain.Attach(inp::VirtualJoystick::Kind::Wheel, "Still Wheel", 2, 2, 0));
    // The fake motor is matched to a device by name, so "Shaking Wheel" gets two force axes while
    // the other wheel reports 0.
    inp::AttachFakeForceMotor("Shaking Wheel", 2);
    ASSERT_TRUE(shaking.Attach(inp::VirtualJoystick::Kind::Wheel, "Shaking Wheel", 2, 2, 0));

    auto still = OpenRanged("Still Wheel");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->ForceAxes(), 0);
    EXPECT_FALSE(still->CreateConstantForce(1));

    auto wheel = OpenRanged("Shaking Wheel");
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->ForceAxes(), 2);
    // A force needs at least one axis and no more than the motor has, so both 3 and 0 give null.
    EXPECT_FALSE(wheel->CreateConstantForce(3));
    EXPECT_FALSE(wheel->CreateConstantForce(0));
    auto force = wheel->CreateConstantForce(2);
    ASSERT_TRUE(force);
    const int32_t direction[2] = {-300, 400};
    // The last argument decides whether the force starts. With false the call succeeds but starts
    // stays 0; the same values with true raise it to 1.
    ASSERT_TRUE(force->Set(direction, 500, false));
    EXPECT_EQ(force->Applied().starts, 0);
    EXPECT_FALSE(force->Applied().running);
    ASSERT_TRUE(force->Set(direction, 500, true));
    EXPECT_EQ(force->Applied().axes, 2);
    EXPECT_EQ(force->Applied().direction[0], -300);
    EXPECT_EQ(force->Applied().direction[1], 400);
    EXPECT_EQ(force->Applied().magnitude, 500);
    EXPECT_EQ(force->Applied().starts, 1);
    EXPECT_TRUE(force->Applied().running);
    force->Stop();
    EXPECT_FALSE(force->Applied().running);
}

}  // namespace
