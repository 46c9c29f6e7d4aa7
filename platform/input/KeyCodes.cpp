/*
 * Translates between SDL scancodes and one-byte key codes in both directions. A list of pairs is
 * the single source: the first lookup that needs it builds two arrays, one indexed by scancode and
 * one by code, and later lookups are plain array reads. Some scancodes share a code, so going to a
 * code and back can end on a different scancode: RETURN2 becomes kKeyReturn, which maps back to
 * RETURN. Zero means "no mapping" both ways, which works because no pair uses code 0 or
 * SDL_SCANCODE_UNKNOWN.
 */
#include "platform/input/KeyCodes.h"

#include <SDL.h>

#include <array>

namespace inp {

namespace {

// One row of the mapping. A scancode should have a single row, since a later one would overwrite
// its code; a code may have several, and then their order matters.
struct KeyPair {
    SDL_Scancode scancode;
    uint8_t      code;
};

// Where two scancodes share a code, the first is the one a code maps back to.
constexpr KeyPair kKeyPairs[] = {
    {SDL_SCANCODE_ESCAPE, kKeyEscape},         {SDL_SCANCODE_1, kKey1},
    {SDL_SCANCODE_2, kKey2},                   {SDL_SCANCODE_3, kKey3},
    {SDL_SCANCODE_4, kKey4},                   {SDL_SCANCODE_5, kKey5},
    {SDL_SCANCODE_6, kKey6},                   {SDL_SCANCODE_7, kKey7},
    {SDL_SCANCODE_8, kKey8},                   {SDL_SCANCODE_9, kKey9},
    {SDL_SCANCODE_0, kKey0},                   {SDL_SCANCODE_MINUS, kKeyMinus},
    {SDL_SCANCODE_EQUALS, kKeyEquals},         {SDL_SCANCODE_BACKSPACE, kKeyBack},
    {SDL_SCANCODE_TAB, kKeyTab},               {SDL_SCANCODE_Q, kKeyQ},
    {SDL_SCANCODE_W, kKeyW},                   {SDL_SCANCODE_E, kKeyE},
    {SDL_SCANCODE_R, kKeyR},                   {SDL_SCANCODE_T, kKeyT},
    {SDL_SCANCODE_Y, kKeyY},                   {SDL_SCANCODE_U, kKeyU},
    {SDL_SCANCODE_I, kKeyI},                   {SDL_SCANCODE_O, kKeyO},
    {SDL_SCANCODE_P, kKeyP},                   {SDL_SCANCODE_LEFTBRACKET, kKeyLBracket},
    {SDL_SCANCODE_RIGHTBRACKET, kKeyRBracket}, {SDL_SCANCODE_RETURN, kKeyReturn},
    {SDL_SCANCODE_RETURN2, kKeyReturn},        {SDL_SCANCODE_LCTRL, kKeyLControl},
    {SDL_SCANCODE_A, kKeyA},                   {SDL_SCANCODE_S, kKeyS},
    {SDL_SCANCODE_D, kKeyD},                   {SDL_SCANCODE_F, kKeyF},
    {SDL_SCANCODE_G, kKeyG},                   {SDL_SCANCODE_H, kKeyH},
    {SDL_SCANCODE_J, kKeyJ},                   {SDL_SCANCODE_K, kKeyK},
    {SDL_SCANCODE_L, kKeyL},                   {SDL_SCANCODE_SEMICOLON, kKeySemicolon},
    {SDL_SCANCODE_APOSTROPHE, kKeyApostrophe}, {SDL_SCANCODE_GRAVE, kKeyGrave},
    {SDL_SCANCODE_LSHIFT, kKeyLShift},         {SDL_SCANCODE_BACKSLASH, kKeyBackslash},
    {SDL_SCANCODE_NONUSHASH, kKeyBackslash},   {SDL_SCANCODE_Z, kKeyZ},
    {SDL_SCANCODE_X, kKeyX},                   {SDL_SCANCODE_C, kKeyC},
    {SDL_SCANCODE_V, kKeyV},                   {SDL_SCANCODE_B, kKeyB},
    {SDL_SCANCODE_N, kKeyN},                   {SDL_SCANCODE_M, kKeyM},
    {SDL_SCANCODE_COMMA, kKeyComma},           {SDL_SCANCODE_PERIOD, kKeyPeriod},
    {SDL_SCANCODE_SLASH, kKeySlash},           {SDL_SCANCODE_RSHIFT, kKeyRShift},
    {SDL_SCANCODE_KP_MULTIPLY, kKeyMultiply},  {SDL_SCANCODE_LALT, kKeyLMenu},
    {SDL_SCANCODE_SPACE, kKeySpace},           {SDL_SCANCODE_CAPSLOCK, kKeyCapital},
    {SDL_SCANCODE_F1, kKeyF1},                 {SDL_SCANCODE_F2, kKeyF2},
    {SDL_SCANCODE_F3, kKeyF3},                 {SDL_SCANCODE_F4, kKeyF4},
    {SDL_SCANCODE_F5, kKeyF5},                 {SDL_SCANCODE_F6, kKeyF6},
    {SDL_SCANCODE_F7, kKeyF7},                 {SDL_SCANCODE_F8, kKeyF8},
    {SDL_SCANCODE_F9, kKeyF9},                 {SDL_SCANCODE_F10, kKeyF10},
    {SDL_SCANCODE_NUMLOCKCLEAR, kKeyNumLock},  {SDL_SCANCODE_SCROLLLOCK, kKeyScroll},
    {SDL_SCANCODE_KP_7, kKeyNumpad7},          {SDL_SCANCODE_KP_8, kKeyNumpad8},
    {SDL_SCANCODE_KP_9, kKeyNumpad9},          {SDL_SCANCODE_KP_MINUS, kKeySubtract},
    {SDL_SCANCODE_KP_4, kKeyNumpad4},          {SDL_SCANCODE_KP_5, kKeyNumpad5},
    {SDL_SCANCODE_KP_6, kKeyNumpad6},          {SDL_SCANCODE_KP_PLUS, kKeyAdd},
    {SDL_SCANCODE_KP_1, kKeyNumpad1},          {SDL_SCANCODE_KP_2, kKeyNumpad2},
    {SDL_SCANCODE_KP_3, kKeyNumpad3},          {SDL_SCANCODE_KP_0, kKeyNumpad0},
    {SDL_SCANCODE_KP_PERIOD, kKeyDecimal},     {SDL_SCANCODE_NONUSBACKSLASH, kKeyOem102},
    {SDL_SCANCODE_F11, kKeyF11},               {SDL_SCANCODE_F12, kKeyF12},
    {SDL_SCANCODE_F13, kKeyF13},               {SDL_SCANCODE_F14, kKeyF14},
    {SDL_SCANCODE_F15, kKeyF15},               {SDL_SCANCODE_INTERNATIONAL2, kKeyKana},
    {SDL_SCANCODE_INTERNATIONAL1, kKeyAbntC1}, {SDL_SCANCODE_INTERNATIONAL4, kKeyConvert},
    {SDL_SCANCODE_INTERNATIONAL5, kKeyNoConvert}, {SDL_SCANCODE_INTERNATIONAL3, kKeyYen},
    {SDL_SCANCODE_KP_EQUALS, kKeyNumpadEquals}, {SDL_SCANCODE_AUDIOPREV, kKeyPrevTrack},
    {SDL_SCANCODE_KP_COLON, kKeyColon},        {SDL_SCANCODE_LANG5, kKeyKanji},
    {SDL_SCANCODE_STOP, kKeyStop},             {SDL_SCANCODE_AUDIONEXT, kKeyNextTrack},
    {SDL_SCANCODE_KP_ENTER, kKeyNumpadEnter},  {SDL_SCANCODE_RCTRL, kKeyRControl},
    {SDL_SCANCODE_MUTE, kKeyMute},             {SDL_SCANCODE_AUDIOMUTE, kKeyMute},
    {SDL_SCANCODE_CALCULATOR, kKeyCalculator}, {SDL_SCANCODE_AUDIOPLAY, kKeyPlayPause},
    {SDL_SCANCODE_AUDIOSTOP, kKeyMediaStop},   {SDL_SCANCODE_VOLUMEDOWN, kKeyVolumeDown},
    {SDL_SCANCODE_VOLUMEUP, kKeyVolumeUp},     {SDL_SCANCODE_AC_HOME, kKeyWebHome},
    {SDL_SCANCODE_KP_COMMA, kKeyNumpadComma},  {SDL_SCANCODE_KP_DIVIDE, kKeyDivide},
    {SDL_SCANCODE_PRINTSCREEN, kKeySysRq},     {SDL_SCANCODE_SYSREQ, kKeySysRq},
    {SDL_SCANCODE_RALT, kKeyRMenu},            {SDL_SCANCODE_PAUSE, kKeyPause},
    {SDL_SCANCODE_HOME, kKeyHome},             {SDL_SCANCODE_UP, kKeyUp},
    {SDL_SCANCODE_PAGEUP, kKeyPrior},          {SDL_SCANCODE_LEFT, kKeyLeft},
    {SDL_SCANCODE_RIGHT, kKeyRight},           {SDL_SCANCODE_END, kKeyEnd},
    {SDL_SCANCODE_DOWN, kKeyDown},             {SDL_SCANCODE_PAGEDOWN, kKeyNext},
    {SDL_SCANCODE_INSERT, kKeyInsert},         {SDL_SCANCODE_DELETE, kKeyDelete},
    {SDL_SCANCODE_LGUI, kKeyLWin},             {SDL_SCANCODE_RGUI, kKeyRWin},
    {SDL_SCANCODE_APPLICATION, kKeyApps},      {SDL_SCANCODE_POWER, kKeyPower},
    {SDL_SCANCODE_SLEEP, kKeySleep},           {SDL_SCANCODE_AC_SEARCH, kKeyWebSearch},
    {SDL_SCANCODE_AC_BOOKMARKS, kKeyWebFavorites}, {SDL_SCANCODE_AC_REFRESH, kKeyWebRefresh},
    {SDL_SCANCODE_AC_STOP, kKeyWebStop},       {SDL_SCANCODE_AC_FORWARD, kKeyWebForward},
    {SDL_SCANCODE_AC_BACK, kKeyWebBack},       {SDL_SCANCODE_COMPUTER, kKeyMyComputer},
    {SDL_SCANCODE_MAIL, kKeyMail},             {SDL_SCANCODE_MEDIASELECT, kKeyMediaSelect},
};

// The {} initialisers zero both arrays, so entries without a row already hold the "no mapping"
// answer before the constructor runs: 0 for a code, and SDL_SCANCODE_UNKNOWN, which is 0 as well,
// for a scancode.
struct Tables {
    // Indexed by SDL scancode. The constructor does not check the index, so every row's scancode
    // must be below SDL_NUM_SCANCODES.
    std::array<uint8_t, SDL_NUM_SCANCODES> toCode{};
    // Indexed by key code. The 256 entries cover every uint8_t value, which is why
    // ScancodeFromKeyCode needs no range check.
    std::array<int, 256>                   toScancode{};

    Tables()
    {
        for (const KeyPair& pair : kKeyPairs) {
            // Written for every row, so both scancodes of a shared code translate: MUTE and
            // AUDIOMUTE each give kKeyMute.
            toCode[pair.scancode] = pair.code;
            // Keeps the first row that reaches a code. For kKeySysRq, PRINTSCREEN comes first and
            // fills entry 0xB7; when SYSREQ follows, the entry is no longer UNKNOWN and stays as
            // it is. Swapping the two rows would change what ScancodeFromKeyCode returns.
            if (toScancode[pair.code] == SDL_SCANCODE_UNKNOWN)
                toScancode[pair.code] = pair.scancode;
        }
    }
};

// Building on first use means that a lookup made while other globals are still being initialised
// also finds the arrays filled.
const Tables& TheTables()
{
    // The language runs this initialisation once even if several threads arrive together. The
    // object is const afterwards, so lookups take no lock.
    static const Tables tables;
    return tables;
}

}  // namespace

// Takes any int. A value outside SDL's range and a scancode without a row both give 0, so the
// caller cannot tell them apart.
uint8_t KeyCodeFromScancode(int sdlScancode)
{
    // Guards the array index: a negative value would become a huge size_t in the cast below, and
    // SDL_NUM_SCANCODES is one past the last entry.
    if (sdlScancode <= SDL_SCANCODE_UNKNOWN || sdlScancode >= SDL_NUM_SCANCODES)
        return 0;
    return TheTables().toCode[static_cast<size_t>(sdlScancode)];
}

// kKeyUnderline and kKeyWake have a number but no row, so they give SDL_SCANCODE_UNKNOWN just as
// an unused number does.
int ScancodeFromKeyCode(uint8_t code) { return TheTables().toScancode[code]; }

}  // namespace inp
