/*
 * A one-line text field that edits its text from keyboard snapshots. OnInput handles deletions
 * first, then caret movement, then typed characters, and each change goes through SetText, which
 * keeps m_caret between 0 and the text length. OnUpdate makes the caret's grey level swing while
 * the field has focus, and DrawSelf paints box, text and caret from that state.
 */
#include "ui/EditCtrl.h"

#include "engine/render/Font.h"
#include "ui/BasicWidgets.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {
// Ties a key code to its unshifted character. Two keys may give the same one, as 11 and 82 both
// give '0'.
struct KeyCharacter {
    uint8_t key;
    char    character;
};

// In the alphabetical order of the keys' names, which is the order several keys pressed in one
// frame are typed in.
constexpr KeyCharacter kKeyTable[] = {
    {11, '0'}, {2, '1'}, {3, '2'}, {4, '3'}, {5, '4'}, {6, '5'}, {7, '6'}, {8, '7'}, {9, '8'}, {10, '9'},
    {30, 'a'}, {78, '+'}, {40, '\''}, {48, 'b'}, {43, '\\'}, {46, 'c'}, {146, ':'}, {51, ','}, {32, 'd'},
    {83, '.'}, {181, '/'}, {18, 'e'}, {13, '='}, {33, 'f'}, {34, 'g'}, {35, 'h'}, {23, 'i'}, {36, 'j'},
    {37, 'k'}, {38, 'l'}, {26, '['}, {50, 'm'}, {12, '-'}, {55, '*'}, {49, 'n'}, {82, '0'}, {79, '1'},
    {80, '2'}, {81, '3'}, {75, '4'}, {76, '5'}, {77, '6'}, {71, '7'}, {72, '8'}, {73, '9'}, {179, ','},
    {141, '='}, {24, 'o'}, {25, 'p'}, {52, '.'}, {16, 'q'}, {19, 'r'}, {27, ']'}, {31, 's'}, {39, ';'},
    {53, '/'}, {57, ' '}, {74, '-'}, {20, 't'}, {22, 'u'}, {147, '_'}, {47, 'v'}, {17, 'w'}, {45, 'x'},
    {21, 'y'}, {44, 'z'},
};
static_assert(sizeof(kKeyTable) / sizeof(kKeyTable[0]) == 66);

// The two strings run in parallel: a character at some index in the first becomes the one at the
// same index in the second, so '2' becomes '@'. They must stay equally long.
constexpr const char* kShiftFrom = "',-./0123456789;=[\\]";
constexpr const char* kShiftTo   = "\"<_>?)!@#$%^&*(:+{|}";
// One sweep between 64 and 255 covers 191 levels and so takes about 0.29 seconds.
constexpr float    kPulseRate    = 650.0f;  // levels per second
constexpr uint32_t kBoxColour    = 0xFF808080;
}  // namespace

CEditCtrl::CEditCtrl()
{
    m_selectable = 1;
    m_pulseEnabled = 0;
}

char CEditCtrl::ShiftCharacter(char c)
{
    // strchr also finds the terminating zero, hence the extra test of c.
    if (const char* at = std::strchr(kShiftFrom, c); at && c != '\0')
        return kShiftTo[at - kShiftFrom];
    // The cast is needed because toupper is undefined for negative char values.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The 20 extra keep the buffer from being the tighter limit in OnInput. A negative n means no
// limit of its own there.
void CEditCtrl::SetMaxLength(int n)
{
    m_maxLength = n;
    SetTextCapacity(n + 20);
}

void CEditCtrl::SetCaretToEnd() { m_caret = GetTextLength(); }

// A shorter text pulls the caret back to its end; a longer one leaves it where it was.
void CEditCtrl::SetText(const char* text)
{
    CWidget::SetText(text);
    m_caret = std::clamp(m_caret, 0, GetTextLength());
}

// An index outside the text does nothing, which covers Delete with the caret at the end.
void CEditCtrl::RemoveAt(int index)
{
    std::string text = m_text ? m_text.get() : "";
    if (index < 0 || index >= static_cast<int>(text.size()))
        return;
    text.erase(static_cast<size_t>(index), 1);
    SetText(text.c_str());
}

void CEditCtrl::Insert(char c)
{
    std::string text = m_text ? m_text.get() : "";
    text.insert(static_cast<size_t>(std::clamp(m_caret, 0, static_cast<int>(text.size()))), 1, c);
    // The caret moves only after SetText, because the clamp there must already see the longer
    // text; moving first would work only by luck of that order.
    SetText(text.c_str());
    ++m_caret;
}

void CEditCtrl::OnInput(const InputSnapshot& current, const InputSnapshot& previous)
{
    if (!m_focused || !current.IsKeyboard())
        return;
    if (KeyEdge(current, previous, uikey::kBackspace) && m_caret > 0) {
        // The caret steps back first: SetText clamps it to the shorter text, and a step after
        // that would take it one further at the end of the text.
        const int removed = --m_caret;
        RemoveAt(removed);
    }
    if (KeyEdge(current, previous, uikey::kDelete))
        RemoveAt(m_caret);
    const bool shift = KeyDown(current, uikey::kLeftShift) || KeyDown(current, uikey::kRightShift);
    const int  length = GetTextLength();
    if (KeyEdge(current, previous, uikey::kHome))
        m_caret = 0;
    if (KeyEdge(current, previous, uikey::kEnd))
        m_caret = length;
    // A step past either end is put right by the clamp below. With Home and End in the same frame,
    // End wins.
    if (KeyEdge(current, previous, uikey::kLeft))
        m_caret -= 1;
    if (KeyEdge(current, previous, uikey::kRight))
        m_caret += 1;
    // Against the text as it is now: a deletion above may have shortened it.
    m_caret = std::clamp(m_caret, 0, length);

    // Without a limit of its own the text buffer is the limit.
    const int limit = m_maxLength >= 0 ? std::min(m_maxLength, m_textCapacity - 1) : m_textCapacity - 1;
    for (const KeyCharacter& entry : kKeyTable) {
        if (!KeyEdge(current, previous, entry.key))
            continue;
        // The length is read again for each key, since several may be typed in one frame. Once the
        // field is full the remaining keys are dropped.
        if (GetTextLength() >= limit)
            return;
        Insert(shift ? ShiftCharacter(entry.character) : entry.character);
    }
}

void CEditCtrl::OnUpdate(float dt)
{
    if (!m_focused)
        return;
    m_pulse += dt * m_pulseRate;
    // Turns round at the limits and snaps back to them: at 250 a frame of 0.02 s adds 13, and 263
    // becomes 255 with the rate now negative.
    if (static_cast<int>(m_pulse) >= 256) {
        m_pulseRate = -kPulseRate;
        m_pulse = 255.0f;
    } else if (static_cast<int>(m_pulse) <= 63) {
        m_pulseRate = kPulseRate;
        m_pulse = 64.0f;
    }
    const auto level = static_cast<uint32_t>(m_pulse) & 0xFF;
    // The level fills red, green and blue alike, so 64 gives 0xFF404040.
    m_caretColour = 0xFF000000u | level << 16 | level << 8 | level;
}

void CEditCtrl::DrawSelf(int px, int py)
{
    const UIVector2 scale{m_scaleX, m_scaleY};
    g_UserInterface.DrawRect({px + m_rect.left, py + m_rect.top, px + m_rect.right, py + m_rect.bottom}, scale,
                             ModulateColour(kBoxColour, m_colour));
    if (!m_font)
        return;
    const float x = static_cast<float>(px + m_rect.left), y = static_cast<float>(py + m_rect.top);
    DrawWidgetText(*this, x, y, m_colour, m_text.get());
    if (m_focused && m_text) {
        // The text up to the caret is copied to get a terminated string to measure; its width is
        // where the underscore goes. In "abc" with the caret at 1 that is the width of "a".
        std::string before(m_text.get(), static_cast<size_t>(std::clamp(m_caret, 0, GetTextLength())));
        int32_t w = 0, h = 0;
        m_font->GetTextExtent(before.c_str(), &w, &h);
        DrawWidgetText(*this, x + static_cast<float>(w), y, ModulateColour(m_caretColour, m_colour), "_");
    }
}
