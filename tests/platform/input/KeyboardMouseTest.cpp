/*
 * Tests the key code mapping and the keyboard and mouse devices, using events pushed in code in
 * place of real input. The mapping tests go between SDL scancodes and one-byte codes in both
 * directions. The device tests push keys, motion and buttons and read them back, from the keyboard
 * as an array indexed by key code and from the mouse as buffered records or a button array. Both
 * devices must be acquired before they give data, and after a loss they refuse until they are
 * acquired again.
 */
#include "platform/input/Keyboard.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/Mouse.h"
#include "platform/input/TestDevices.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Keys with the same legend in two places have separate codes: the main Enter is 28 and the
// keypad's is 156, left Ctrl is 29 and right Ctrl 157.
struct KeyCase {
    SDL_Scancode scancode;
    uint8_t      code;
};

// The codes profiles and the screens depend on, checked against SDL's own key names.
const KeyCase kKeyCases[] = {
    {SDL_SCANCODE_ESCAPE, 1},       {SDL_SCANCODE_1, 2},             {SDL_SCANCODE_0, 11},
    {SDL_SCANCODE_MINUS, 12},       {SDL_SCANCODE_EQUALS, 13},       {SDL_SCANCODE_BACKSPACE, 14},
    {SDL_SCANCODE_TAB, 15},         {SDL_SCANCODE_Q, 16},            {SDL_SCANCODE_RETURN, 28},
    {SDL_SCANCODE_LCTRL, 29},       {SDL_SCANCODE_A, 30},            {SDL_SCANCODE_APOSTROPHE, 40},
    {SDL_SCANCODE_GRAVE, 41},       {SDL_SCANCODE_LSHIFT, 42},       {SDL_SCANCODE_BACKSLASH, 43},
    {SDL_SCANCODE_Z, 44},           {SDL_SCANCODE_C, 46},            {SDL_SCANCODE_B, 48},
    {SDL_SCANCODE_M, 50},           {SDL_SCANCODE_SLASH, 53},        {SDL_SCANCODE_RSHIFT, 54},
    {SDL_SCANCODE_KP_MULTIPLY, 55}, {SDL_SCANCODE_LALT, 56},         {SDL_SCANCODE_SPACE, 57},
    {SDL_SCANCODE_CAPSLOCK, 58},    {SDL_SCANCODE_F1, 59},           {SDL_SCANCODE_F10, 68},
    {SDL_SCANCODE_NUMLOCKCLEAR, 69}, {SDL_SCANCODE_SCROLLLOCK, 70},  {SDL_SCANCODE_KP_7, 71},
    {SDL_SCANCODE_KP_MINUS, 74},    {SDL_SCANCODE_KP_PLUS, 78},      {SDL_SCANCODE_KP_0, 82},
    {SDL_SCANCODE_KP_PERIOD, 83},   {SDL_SCANCODE_NONUSBACKSLASH, 86}, {SDL_SCANCODE_F11, 87},
    {SDL_SCANCODE_F12, 88},         {SDL_SCANCODE_F13, 100},         {SDL_SCANCODE_F15, 102},
    {SDL_SCANCODE_KP_EQUALS, 141},  {SDL_SCANCODE_AUDIONEXT, 153},   {SDL_SCANCODE_KP_ENTER, 156},
    {SDL_SCANCODE_RCTRL, 157},      {SDL_SCANCODE_MUTE, 160},        {SDL_SCANCODE_CALCULATOR, 161},
    {SDL_SCANCODE_AUDIOPLAY, 162},  {SDL_SCANCODE_AUDIOSTOP, 164},   {SDL_SCANCODE_VOLUMEDOWN, 174},
    {SDL_SCANCODE_VOLUMEUP, 176},   {SDL_SCANCODE_KP_COMMA, 179},    {SDL_SCANCODE_KP_DIVIDE, 181},
    {SDL_SCANCODE_PRINTSCREEN, 183}, {SDL_SCANCODE_RALT, 184},       {SDL_SCANCODE_PAUSE, 197},
    {SDL_SCANCODE_HOME, 199},       {SDL_SCANCODE_UP, 200},          {SDL_SCANCODE_PAGEUP, 201},
    {SDL_SCANCODE_LEFT, 203},       {SDL_SCANCODE_RIGHT, 205},       {SDL_SCANCODE_END, 207},
    {SDL_SCANCODE_DOWN, 208},       {SDL_SCANCODE_PAGEDOWN, 209},    {SDL_SCANCODE_INSERT, 210},
    {SDL_SCANCODE_DELETE, 211},     {SDL_SCANCODE_LGUI, 219},        {SDL_SCANCODE_RGUI, 220},
    {SDL_SCANCODE_APPLICATION, 221}, {SDL_SCANCODE_POWER, 222},      {SDL_SCANCODE_SLEEP, 223},
};

TEST(KeyCodes, ScancodesMapOntoTheirCodesAndBack)
{
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
        EXPECT_EQ(inp::KeyCodeFromScancode(c.scancode), c.code);
        EXPECT_EQ(inp::ScancodeFromKeyCode(c.code), c.scancode);
    }
}

TEST(KeyCodes, EveryKeyTheGameNamesHasAScancode)
{
    // The key names the mapping screen shows and the characters of the text entry.
    const int named[] = {2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,
                         18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,
                         34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,
                         50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,  65,
                         66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,
                         82,  83,  86,  87,  88,  100, 101, 102, 141, 146, 153, 156, 157, 160, 161, 162,
                         164, 174, 176, 179, 181, 183, 184, 197, 199, 200, 201, 203, 205, 207, 208, 209,
                         210, 211, 219, 220, 221, 222, 223, 1};
    for (int code : named) {
        SCOPED_TRACE(code);
        int scancode = inp::ScancodeFromKeyCode(static_cast<uint8_t>(code));
        // Checked first, since an unknown scancode maps back to 0 and the next check would then
        // only report a confusing mismatch.
        ASSERT_NE(scancode, SDL_SCANCODE_UNKNOWN);
        EXPECT_EQ(inp::KeyCodeFromScancode(scancode), code);
    }
}

TEST(KeyCodes, EveryCodeWithAScancodeComesBackFromIt)
{
    int mapped = 0;
    for (int code = 0; code < 256; ++code) {
        int scancode = inp::ScancodeFromKeyCode(static_cast<uint8_t>(code));
        // Unmapped codes are skipped, so an empty table would pass the loop; the minimum of 118
        // below rules that out. The round trip also fails if two codes share a scancode, because
        // the way back can return only one of them.
        if (scancode == SDL_SCANCODE_UNKNOWN)
            continue;
        ++mapped;
        EXPECT_EQ(inp::KeyCodeFromScancode(scancode), code) << SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
    }
    EXPECT_GE(mapped, 118);
}

TEST(KeyCodes, UnknownKeysHaveNoCode)
{
    // The negative value and those from SDL_NUM_SCANCODES upward lie outside SDL's range and must
    // give 0, not index past a table. The last one is within the range but belongs to no key.
    const int scancodes[] = {SDL_SCANCODE_UNKNOWN, -5, SDL_NUM_SCANCODES, SDL_NUM_SCANCODES + 100,
                             SDL_SCANCODE_AC_BOOKMARKS + 200};
    for (int s : scancodes)
        EXPECT_EQ(inp::KeyCodeFromScancode(s), 0) << s;
    EXPECT_EQ(inp::ScancodeFromKeyCode(0), SDL_SCANCODE_UNKNOWN);
    EXPECT_EQ(inp::ScancodeFromKeyCode(0xFF), SDL_SCANCODE_UNKNOWN);
}

class InputEventsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(inp::Init()) << SDL_GetError(); }
    void TearDown() override
    {
        // The forced foreground state outlives a test object, so a 0 left behind would keep a
        // later foreground mouse from being acquired.
        inp::SetForegroundOverride(-1);
        sys::ResetMessageQueue();
        inp::Shutdown();
    }
};

TEST_F(InputEventsTest, KeyboardFollowsPushedKeys)
{
    auto keyboard = inp::Keyboard::Create();
    ASSERT_TRUE(keyboard);
    // The array has one byte for each possible code and is indexed by it: left arrow is read at
    // 203, A at 30 and right arrow at 205.
    uint8_t keys[256] = {};
    EXPECT_EQ(keyboard->GetState(keys), inp::Status::NotAcquired);
    ASSERT_EQ(keyboard->Acquire(), inp::Status::Ok);

    inp::PushKey(inp::kKeyLeft, true);
    inp::PushKey(inp::kKeyA, true);
    ASSERT_EQ(keyboard->GetState(keys), inp::Status::Ok);
    EXPECT_EQ(keys[203], 0x80);
    EXPECT_EQ(keys[30], 0x80);
    EXPECT_EQ(keys[205], 0);

    inp::PushKey(inp::kKeyLeft, false);
    ASSERT_EQ(keyboard->GetState(keys), inp::Status::Ok);
    EXPECT_EQ(keys[203], 0);
    EXPECT_EQ(keys[30], 0x80);
    // Releases A so that it is not still down when a later test runs.
    inp::PushKey(inp::kKeyA, false);
}

TEST_F(InputEventsTest, LostKeyboardRefusesUntilAcquiredAgain)
{
    auto keyboard = inp::Keyboard::Create();
    ASSERT_EQ(keyboard->Acquire(), inp::Status::Ok);
    // The 2 counts refused Acquire calls. The GetState below does not use one up, so two Acquires
    // fail and the third succeeds.
    keyboard->SimulateLoss(2);
    uint8_t keys[256] = {};
    keys[5]           = 7;
    EXPECT_EQ(keyboard->GetState(keys), inp::Status::InputLost);
    EXPECT_EQ(keys[5], 7);  // untouched
    EXPECT_EQ(keyboard->Acquire(), inp::Status::InputLost);
    EXPECT_EQ(keyboard->Acquire(), inp::Status::InputLost);
    EXPECT_EQ(keyboard->Acquire(), inp::Status::Ok);
    EXPECT_EQ(keyboard->GetState(keys), inp::Status::Ok);
}

std::vector<inp::MouseData> ReadAll(inp::Mouse& mouse)
{
    // The count goes in as the room in data and comes back as the number of records written. 64 is
    // more than the 32 these tests buffer, so one call empties the mouse.
    inp::MouseData data[64];
    int            count = 64;
    EXPECT_EQ(mouse.GetData(data, count), inp::Status::Ok);
    return std::vector<inp::MouseData>(data, data + count);
}

TEST_F(InputEventsTest, AMouseWhoseWindowIsGoneIsNotInFront)
{
    ASSERT_TRUE(sys::InitVideo());
    sys::WindowDesc desc;
    desc.title = "mouse window";
    desc.visible = false;
    sys::Window* window = sys::Window::Create(desc);
    ASSERT_NE(window, nullptr);
    auto mouse = inp::Mouse::Create(true, window);
    ASSERT_TRUE(mouse);
    EXPECT_EQ(mouse->Acquire(), inp::Status::Ok);  // headless, the window is the one in front
    mouse->Unacquire();

    // The frame in progress when the window closes still polls the mouse.
    window->Destroy();
    // The mouse was created with a window that no longer exists, so Acquire must refuse instead of
    // treating it as the one in front. For the read that follows only the count matters: the
    // caller must get no records.
    EXPECT_NE(mouse->Acquire(), inp::Status::Ok);
    inp::MouseData data[4];
    int count = 4;
    mouse->GetData(data, count);
    EXPECT_EQ(count, 0);
}

TEST_F(InputEventsTest, MouseBuffersEachMovementAndButtonInOrder)
{
    auto mouse = inp::Mouse::Create(false, nullptr);
    ASSERT_TRUE(mouse);
    mouse->SetBufferSize(32);
    ASSERT_EQ(mouse->Acquire(), inp::Status::Ok);

    inp::PushMouseMotion(5, -3);
    inp::PushMouseMotion(0, 2);
    inp::PushMouseWheel(-2);
    inp::PushMouseButton(1, true);
    inp::PushMouseButton(1, false);
    inp::PushMouseButton(4, true);

    struct Expected {
        inp::MouseObject object;
        int32_t          value;
    };
    // Six pushes give seven records. A motion is split into X and then Y, and a zero part leaves
    // no record, so (5, -3) gives two and (0, 2) only a Y. The wheel counts 120 per notch, so -2
    // becomes -240.
    const Expected expected[] = {
        {inp::MouseObject::X, 5},          {inp::MouseObject::Y, -3},         {inp::MouseObject::Y, 2},
        {inp::MouseObject::Wheel, -240},   {inp::MouseObject::Button1, 0x80}, {inp::MouseObject::Button1, 0},
        {inp::MouseObject::Button4, 0x80},
    };
    std::vector<inp::MouseData> got = ReadAll(*mouse);
    ASSERT_EQ(got.size(), std::size(expected));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].object, expected[i].object) << i;
        EXPECT_EQ(got[i].value, expected[i].value) << i;
    }
    EXPECT_TRUE(ReadAll(*mouse).empty());

    // Button state is kept apart from the buffer: button 4 still reads as held although its record
    // has already been taken out.
    uint8_t buttons[inp::kMouseButtons] = {};
    ASSERT_EQ(mouse->GetState(buttons), inp::Status::Ok);
    EXPECT_EQ(buttons[1], 0);
    EXPECT_EQ(buttons[4], 0x80);
    inp::PushMouseButton(4, false);
}

TEST_F(InputEventsTest, MouseBufferKeepsTheOldestWhenFullAndNothingWhileUnacquired)
{
    auto mouse = inp::Mouse::Create(false, nullptr);
    mouse->SetBufferSize(32);
    for (int i = 1; i <= 40; ++i)
        inp::PushMouseMotion(i, 0);  // before Acquire: not buffered
    ASSERT_EQ(mouse->Acquire(), inp::Status::Ok);
    EXPECT_TRUE(ReadAll(*mouse).empty());

    for (int i = 1; i <= 40; ++i)
        inp::PushMouseMotion(i, 0);
    // Each push has only an X part and so makes one record. Of the 40, the first 32 fit and 33 to
    // 40 are dropped; reading then makes room for new ones.
    std::vector<inp::MouseData> got = ReadAll(*mouse);
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(got.front().value, 1);
    EXPECT_EQ(got.back().value, 32);

    // A read takes only what is asked; the rest waits for the next read.
    inp::PushMouseMotion(100, 0);
    inp::PushMouseMotion(200, 0);
    inp::MouseData one[1];
    int            count = 1;
    ASSERT_EQ(mouse->GetData(one, count), inp::Status::Ok);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(one[0].value, 100);
    // The record with 200 is still waiting here, and Flush drops it unread.
    mouse->Flush();
    EXPECT_TRUE(ReadAll(*mouse).empty());

    mouse->Unacquire();
    inp::MouseData data[4];
    // The count must be set again before each call because GetData overwrites it. A refused read
    // leaves 0, so a loop over the records does nothing.
    count = 4;
    EXPECT_EQ(mouse->GetData(data, count), inp::Status::NotAcquired);
    EXPECT_EQ(count, 0);
}

TEST_F(InputEventsTest, MouseIsHeldOnlyInTheForeground)
{
    auto mouse = inp::Mouse::Create(true, nullptr);
    mouse->SetBufferSize(32);
    // 0 forces the background and 1 the foreground, so the test does not depend on which window
    // really has the focus.
    inp::SetForegroundOverride(0);
    EXPECT_EQ(mouse->Acquire(), inp::Status::NotAcquired);
    inp::PushMouseMotion(1, 0);
    inp::MouseData data[4];
    int            count = 4;
    EXPECT_EQ(mouse->GetData(data, count), inp::Status::NotAcquired);

    inp::SetForegroundOverride(1);
    ASSERT_EQ(mouse->Acquire(), inp::Status::Ok);
    EXPECT_TRUE(ReadAll(*mouse).empty());  // nothing from the background
    // This motion arrives while the mouse is held but is never delivered: the loss below discards
    // it, and after the next Acquire only the 3 is read.
    inp::PushMouseMotion(2, 0);

    // Losing the foreground releases it: reported lost once, then not acquired.
    inp::SetForegroundOverride(0);
    count = 4;
    EXPECT_EQ(mouse->GetData(data, count), inp::Status::InputLost);
    EXPECT_EQ(count, 0);
    count = 4;
    EXPECT_EQ(mouse->GetData(data, count), inp::Status::NotAcquired);
    EXPECT_EQ(mouse->Acquire(), inp::Status::NotAcquired);

    inp::SetForegroundOverride(1);
    ASSERT_EQ(mouse->Acquire(), inp::Status::Ok);
    inp::PushMouseMotion(3, 0);
    std::vector<inp::MouseData> got = ReadAll(*mouse);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].value, 3);
}

}  // namespace
