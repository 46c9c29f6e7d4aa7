/*
 * Gives keys one-byte codes that do not depend on SDL's numbering, and declares the lookups to and
 * from SDL scancodes. The same code is the index of a key's byte in the 256 bytes that
 * Keyboard::GetState copies out.
 */
#pragma once
// Keyboard key codes: the 256 numbers profiles store for keys (set-1 scan codes, 0x80 added for the
// extended keys). One table maps SDL scancodes onto them.

#include <cstdint>

namespace inp {

// Profiles store these values, so an existing one must keep its number. Zero has to stay unused,
// because KeyCodeFromScancode returns it for a key without a code. Letters follow the keyboard
// rows, not the alphabet: kKeyQ is 0x10 and kKeyA is 0x1E, so a range test from A to Z does not
// cover the letters.
enum KeyCode : uint8_t {
    // Digits 1 to 9 have the code digit + 1, and 0 comes after 9, at 0x0B.
    kKeyEscape = 0x01, kKey1 = 0x02, kKey2 = 0x03, kKey3 = 0x04, kKey4 = 0x05, kKey5 = 0x06,
    kKey6 = 0x07, kKey7 = 0x08, kKey8 = 0x09, kKey9 = 0x0A, kKey0 = 0x0B, kKeyMinus = 0x0C,
    kKeyEquals = 0x0D, kKeyBack = 0x0E, kKeyTab = 0x0F, kKeyQ = 0x10, kKeyW = 0x11, kKeyE = 0x12,
    kKeyR = 0x13, kKeyT = 0x14, kKeyY = 0x15, kKeyU = 0x16, kKeyI = 0x17, kKeyO = 0x18, kKeyP = 0x19,
    kKeyLBracket = 0x1A, kKeyRBracket = 0x1B, kKeyReturn = 0x1C, kKeyLControl = 0x1D, kKeyA = 0x1E,
    kKeyS = 0x1F, kKeyD = 0x20, kKeyF = 0x21, kKeyG = 0x22, kKeyH = 0x23, kKeyJ = 0x24, kKeyK = 0x25,
    kKeyL = 0x26, kKeySemicolon = 0x27, kKeyApostrophe = 0x28, kKeyGrave = 0x29, kKeyLShift = 0x2A,
    kKeyBackslash = 0x2B, kKeyZ = 0x2C, kKeyX = 0x2D, kKeyC = 0x2E, kKeyV = 0x2F, kKeyB = 0x30,
    kKeyN = 0x31, kKeyM = 0x32, kKeyComma = 0x33, kKeyPeriod = 0x34, kKeySlash = 0x35,
    kKeyRShift = 0x36, kKeyMultiply = 0x37, kKeyLMenu = 0x38, kKeySpace = 0x39, kKeyCapital = 0x3A,
    kKeyF1 = 0x3B, kKeyF2 = 0x3C, kKeyF3 = 0x3D, kKeyF4 = 0x3E, kKeyF5 = 0x3F, kKeyF6 = 0x40,
    kKeyF7 = 0x41, kKeyF8 = 0x42, kKeyF9 = 0x43, kKeyF10 = 0x44, kKeyNumLock = 0x45,
    kKeyScroll = 0x46, kKeyNumpad7 = 0x47, kKeyNumpad8 = 0x48, kKeyNumpad9 = 0x49,
    kKeySubtract = 0x4A, kKeyNumpad4 = 0x4B, kKeyNumpad5 = 0x4C, kKeyNumpad6 = 0x4D, kKeyAdd = 0x4E,
    kKeyNumpad1 = 0x4F, kKeyNumpad2 = 0x50, kKeyNumpad3 = 0x51, kKeyNumpad0 = 0x52,
    kKeyDecimal = 0x53, kKeyOem102 = 0x56, kKeyF11 = 0x57, kKeyF12 = 0x58, kKeyF13 = 0x64,
    kKeyF14 = 0x65, kKeyF15 = 0x66, kKeyKana = 0x70, kKeyAbntC1 = 0x73, kKeyConvert = 0x79, kKeyNoConvert = 0x7B,
    kKeyYen = 0x7D, kKeyNumpadEquals = 0x8D, kKeyPrevTrack = 0x90, kKeyColon = 0x92,
    kKeyUnderline = 0x93, kKeyKanji = 0x94, kKeyStop = 0x95, kKeyNextTrack = 0x99,
    // Extended twins differ by 0x80: kKeyReturn 0x1C gives kKeyNumpadEnter 0x9C, and kKeyLControl
    // 0x1D gives kKeyRControl 0x9D.
    kKeyNumpadEnter = 0x9C, kKeyRControl = 0x9D, kKeyMute = 0xA0, kKeyCalculator = 0xA1,
    kKeyPlayPause = 0xA2, kKeyMediaStop = 0xA4, kKeyVolumeDown = 0xAE, kKeyVolumeUp = 0xB0,
    kKeyWebHome = 0xB2, kKeyNumpadComma = 0xB3, kKeyDivide = 0xB5, kKeySysRq = 0xB7,
    kKeyRMenu = 0xB8, kKeyPause = 0xC5, kKeyHome = 0xC7, kKeyUp = 0xC8, kKeyPrior = 0xC9,
    kKeyLeft = 0xCB, kKeyRight = 0xCD, kKeyEnd = 0xCF, kKeyDown = 0xD0, kKeyNext = 0xD1,
    kKeyInsert = 0xD2, kKeyDelete = 0xD3, kKeyLWin = 0xDB, kKeyRWin = 0xDC, kKeyApps = 0xDD,
    kKeyPower = 0xDE, kKeySleep = 0xDF, kKeyWake = 0xE3, kKeyWebSearch = 0xE5,
    kKeyWebFavorites = 0xE6, kKeyWebRefresh = 0xE7, kKeyWebStop = 0xE8, kKeyWebForward = 0xE9,
    kKeyWebBack = 0xEA, kKeyMyComputer = 0xEB, kKeyMail = 0xEC, kKeyMediaSelect = 0xED,
};

// The plain int keeps SDL's headers out of this one.
uint8_t KeyCodeFromScancode(int sdlScancode);  // 0 for a key without a code
int     ScancodeFromKeyCode(uint8_t code);     // SDL_SCANCODE_UNKNOWN (0) for an unused code

}  // namespace inp
