/*
 * Implements the behaviour shared by the widgets of the UI tree: input, updates and drawing pass
 * from a parent down to its children, and every rectangle is relative to the parent, so mouse
 * points lose and drawing offsets gain the parent's corner on each level. Hooks called on the way
 * may delete children or the widget itself. Passes that call hooks therefore walk a copy of the
 * child list, ask HasChild before touching an entry, and stop once the widget's life token has
 * expired. Focus is a flag on each child, moved by the parent through links or list order, while
 * capture, fonts and sounds come from the global manager.
 */
#include "ui/Widget.h"

#include "engine/render/Font.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

namespace {
constexpr float kPi            = 3.14159265358979f;
constexpr float kPulseMin      = 64.0f;
constexpr float kPulseMax      = 255.0f;
constexpr float kPulseRate     = 650.0f;  // levels per second
constexpr uint32_t kDimTint    = 0xFF606060;
constexpr uint32_t kWhite      = 0xFFFFFFFF;

int IndexOf(const CArray<CWidget*>& list, const CWidget* w)
{
    for (int i = 0; i < list.GetSize(); ++i)
        if (list[i] == w)
            return i;
    return -1;
}

// Blends each 8-bit channel on its own, alpha included, and cuts off the fraction: from 0x00 to
// 0xFF at e = 0.5 gives 127.5, stored as 127. Meant for e from 0 to 1; a result outside 0 to 255
// would wrap through the 0xFF mask.
uint32_t LerpColour(uint32_t from, uint32_t to, float e)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float a = static_cast<float>((from >> shift) & 0xFF);
        const float b = static_cast<float>((to >> shift) & 0xFF);
        out |= (static_cast<uint32_t>(static_cast<int32_t>(a + (b - a) * e)) & 0xFF) << shift;
    }
    return out;
}
}  // namespace

// Maps progress t in 0 to 1 onto 0 to 1. At t = 0.5 EaseOut is already at about 0.71, EaseIn only
// at about 0.29, and EaseInOut and Linear are at 0.5.
float EaseValue(EEasing easing, float t)
{
    switch (easing) {
    case EaseOut:   return std::sin(t * kPi / 2.0f);
    case EaseInOut: return (std::sin(t * kPi - kPi / 2.0f) + 1.0f) / 2.0f;
    case EaseIn:    return std::sin(t * kPi / 2.0f - kPi / 2.0f) + 1.0f;
    case Linear:
    default:        return t;
    }
}

// Multiplies channel by channel and divides by 256, not 255, so white does not leave a colour
// quite unchanged: 255 * 255 / 256 gives 254.
uint32_t ModulateColour(uint32_t a, uint32_t b)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
        out |= ((((a >> shift) & 0xFF) * ((b >> shift) & 0xFF) / 256) & 0xFF) << shift;
    return out;
}

bool KeyDown(const InputSnapshot& s, int key) { return (s.keys[key] & 0x80) != 0; }

// True only in the snapshot where the key goes from up to down, so a held key counts once for as
// long as the previous snapshot also shows it held.
bool KeyEdge(const InputSnapshot& now, const InputSnapshot& before, int key)
{
    return KeyDown(now, key) && !KeyDown(before, key);
}

bool PadEdge(const InputSnapshot& now, const InputSnapshot& before, uint16_t button)
{
    return (now.pad.Gamepad.wButtons & button) != 0 && (before.pad.Gamepad.wButtons & button) == 0;
}

// Reports the moment the left stick passes half deflection, not the time it stays there. Rising
// from 16000 to 17000 is 0.488 to 0.519 and counts for sign +1; going on from 17000 to 20000 does
// not. Axis 0 is X, any other value is Y.
bool StickCross(const InputSnapshot& now, const InputSnapshot& before, int axis, int sign)
{
    const float v  = static_cast<float>(axis == 0 ? now.pad.Gamepad.sThumbLX : now.pad.Gamepad.sThumbLY) / 32767.0f;
    const float vp = static_cast<float>(axis == 0 ? before.pad.Gamepad.sThumbLX : before.pad.Gamepad.sThumbLY) / 32767.0f;
    return sign < 0 ? (v < -0.5f && vp >= -0.5f) : (v > 0.5f && vp <= 0.5f);
}

CWidget::CWidget() = default;

CWidget::~CWidget()
{
    // Goes first so that every token handed out earlier has expired before the rest is torn down;
    // callers further up the stack test it to learn that this widget is gone.
    m_life.reset();
    g_UserInterface.ReleaseIfCapture(this);
    // The widget owns its children and timers; a child that must outlive it has to be detached
    // beforehand.
    for (CWidget* child : m_children)
        delete child;
    m_children.SetSize(0);
    for (WidgetTimer* timer : m_timers)
        delete timer;
    m_timers.SetSize(0);
}

void CWidget::OnUpdate(float) {}

// The capture is given up on showing as well as on hiding, so a call in the middle of a drag ends
// this widget's hold on the mouse.
void CWidget::SetVisible(bool visible)
{
    m_visible = visible;
    g_UserInterface.ReleaseIfCapture(this);
}

// A null or unknown name falls back to font 0. That is null when no font is loaded, so users of
// m_font must check it.
void CWidget::SetFont(const char* name)
{
    CBitmapFont* font = name ? g_UserInterface.FindFont(name) : nullptr;
    m_font = font ? font : g_UserInterface.GetFont(0);
}

// Takes the first child that is selectable and visible. It does not clear focus elsewhere, so it
// suits the case where no child has it yet.
bool CWidget::FocusFirst()
{
    for (CWidget* child : m_children)
        if (child->IsSelectable() && child->IsVisible()) {
            child->SetFocus(true);
            return true;
        }
    return false;
}

bool CWidget::FocusLast()
{
    for (int i = m_children.GetSize() - 1; i >= 0; --i)
        if (m_children[i]->IsSelectable() && m_children[i]->IsVisible()) {
            m_children[i]->SetFocus(true);
            return true;
        }
    return false;
}

int CWidget::GetType() const { return kWidgetPlain; }

void CWidget::SetText(const char* text)
{
    if (!m_text) {
        m_text = std::make_unique<char[]>(static_cast<size_t>(m_textCapacity));
        m_text[0] = '\0';
    }
    // Null is taken as empty text, so SetText(nullptr) clears the widget.
    if (!text)
        text = "";
    // The buffer keeps what fits; a longer text is cut.
    const size_t keep = std::min(std::strlen(text), static_cast<size_t>(m_textCapacity - 1));
    // memmove, not memcpy, because the text passed in may point into this same buffer, for
    // instance at its own tail.
    std::memmove(m_text.get(), text, keep);
    m_text[keep] = '\0';
}

void CWidget::OnChildClosed(int) {}

// Moves the widget without resizing it: width and height are read before the rectangle is
// overwritten.
void CWidget::SetPosition(int x, int y)
{
    const int w = GetWidth(), h = GetHeight();
    m_rect = {x, y, x + w, y + h};
}

void CWidget::SnapshotChildren(CArray<CWidget*>& out) const
{
    out.SetSize(m_children.GetSize());
    for (int i = 0; i < m_children.GetSize(); ++i)
        out[i] = m_children[i];
}

bool CWidget::IsUsable(const CWidget* w) const
{
    return w && w->IsSelectable() && w->IsInputEnabled() && w->IsVisible();
}

// Offers the input to this widget first, then to its children, and only then uses it to move the
// focus. A disabled widget shuts out its whole subtree.
void CWidget::HandleInput(const InputSnapshot& current, const InputSnapshot& previous)
{
    if (!m_inputEnabled)
        return;
    const std::weak_ptr<void> life = LifeToken();
    OnInput(current, previous);
    if (life.expired())
        return;

    CArray<CWidget*> children;
    SnapshotChildren(children);
    CArray<CWidget*> focused;
    for (CWidget* child : children) {
        if (!HasChild(child))
            continue;
        child->HandleInput(current, previous);
        if (life.expired())
            return;
        // Focus is read after the child has handled the input, so a focus change the child made
        // itself is what the navigation below starts from.
        if (HasChild(child) && child->IsFocused())
            focused.Add(child);
    }
    if (!m_navigationEnabled)
        return;

    bool down = false, up = false, left = false, right = false;
    // Vertical and horizontal moves are decided separately, and within each pair down beats up and
    // left beats right when both keys go down together.
    if (current.IsKeyboard()) {
        down = KeyEdge(current, previous, uikey::kDown);
        up   = !down && KeyEdge(current, previous, uikey::kUp);
        left = KeyEdge(current, previous, uikey::kLeft);
        right = !left && KeyEdge(current, previous, uikey::kRight);
    } else if (current.IsXInput()) {
        down  = PadEdge(current, previous, uikey::kPadDown);
        up    = !down && PadEdge(current, previous, uikey::kPadUp);
        left  = PadEdge(current, previous, uikey::kPadLeft);
        right = !left && PadEdge(current, previous, uikey::kPadRight);
        // A positive thumb Y means up in XInput, so the negative crossing is the move down.
        if (StickCross(current, previous, 1, -1))
            down = true;
        else if (StickCross(current, previous, 1, +1))
            up = true;
        if (StickCross(current, previous, 0, -1))
            left = true;
        else if (StickCross(current, previous, 0, +1))
            right = true;
    }

    // With nothing focused, down enters the list at its first child and up at its last; left and
    // right do nothing.
    if (focused.IsEmpty()) {
        if ((down && FocusFirst()) || (!down && up && FocusLast()))
            g_UserInterface.PlayUISound(Click);
        return;
    }
    // The list was gathered before any move, so a child that receives focus in this loop is not
    // moved on again by the same key press.
    for (CWidget* child : focused) {
        if (!HasChild(child))
            continue;
        int moves = 0;
        if (down && FocusNext(child))
            ++moves;
        if (up && HasChild(child) && FocusPrev(child))
            ++moves;
        if (left && HasChild(child) && FocusLeft(child))
            ++moves;
        if (right && HasChild(child) && FocusRight(child))
            ++moves;
        for (int i = 0; i < moves; ++i)
            g_UserInterface.PlayUISound(Click);
        if (life.expired())
            return;
    }
}

void CWidget::UpdateAnimations(float dt)
{
    if (m_scaleAnim.active) {
        m_scaleAnim.elapsed += dt;
        // Testing for the end before dividing means a duration of 0 jumps to the target on the
        // first update instead of dividing by zero. The target is also assigned directly, so the
        // animation ends exactly on it.
        if (m_scaleAnim.duration <= m_scaleAnim.elapsed) {
            m_scaleX = m_scaleAnim.toX;
            m_scaleY = m_scaleAnim.toY;
            m_scaleAnim.active = false;
        } else {
            const float e = EaseValue(m_scaleAnim.easing, m_scaleAnim.elapsed / m_scaleAnim.duration);
            m_scaleX = m_scaleAnim.fromX + (m_scaleAnim.toX - m_scaleAnim.fromX) * e;
            m_scaleY = m_scaleAnim.fromY + (m_scaleAnim.toY - m_scaleAnim.fromY) * e;
        }
    }
    if (m_colourAnim.active) {
        m_colourAnim.elapsed += dt;
        if (m_colourAnim.duration <= m_colourAnim.elapsed) {
            m_colour = m_colourAnim.to;
            m_colourAnim.active = false;
        } else {
            const float e = EaseValue(m_colourAnim.easing, m_colourAnim.elapsed / m_colourAnim.duration);
            m_colour = LerpColour(m_colourAnim.from, m_colourAnim.to, e);
        }
    }
}

void CWidget::UpdateTimers(float dt)
{
    // Timers marked dead are freed here, before any hook runs. Going backwards keeps RemoveAt from
    // shifting entries still to be visited.
    for (int i = m_timers.GetSize() - 1; i >= 0; --i)
        if (m_timers[i]->dead) {
            delete m_timers[i];
            m_timers.RemoveAt(i);
        }
    const std::weak_ptr<void> life = LifeToken();
    // By index: OnTimer may add timers (they run from the next Update on) or kill them (marked).
    const int count = m_timers.GetSize();
    for (int i = 0; i < count && i < m_timers.GetSize(); ++i) {
        WidgetTimer& timer = *m_timers[i];
        timer.elapsed += dt;
        if (timer.period <= timer.elapsed) {
            // Subtracting the period keeps the overshoot, so the rate does not drift. A timer
            // fires at most once per update: with period 0.1 and dt 0.25 it fires once, keeps 0.15
            // and fires again in the next update.
            timer.elapsed -= timer.period;
            OnTimer(timer.id);
            if (life.expired())
                return;
        }
    }
}

void CWidget::Update(float dt)
{
    // The pulse swings between 64 and 255 and turns round at either end; one way takes 191 / 650,
    // about 0.29 s. Clamping to the limit on each turn stops a long dt from carrying it far
    // outside the range.
    if (m_focused && m_pulseEnabled) {
        m_pulse += dt * m_pulseRate;
        if (static_cast<int>(m_pulse) > 255) {
            m_pulseRate = -kPulseRate;
            m_pulse = kPulseMax;
        } else if (static_cast<int>(m_pulse) < 64) {
            m_pulseRate = kPulseRate;
            m_pulse = kPulseMin;
        }
        m_tint = kWhite;
    } else {
        // A selectable widget without focus is dimmed, while one that cannot be selected, such as
        // a label, keeps full brightness.
        m_tint = m_selectable ? kDimTint : kWhite;
    }
    UpdateAnimations(dt);
    const std::weak_ptr<void> life = LifeToken();
    UpdateTimers(dt);
    if (life.expired())
        return;
    CArray<CWidget*> children;
    SnapshotChildren(children);
    for (CWidget* child : children) {
        if (!HasChild(child))
            continue;
        child->Update(dt);
        if (life.expired())
            return;
    }
    // Runs last, with no member touched after it, so this hook may delete the widget without a
    // token check.
    OnUpdate(dt);
}

// Children draw over DrawSelf in list order, later ones on top, and DrawOverlay covers them all.
// Hiding a widget hides its subtree. The live list is walked here, not a copy, so drawing hooks
// must not add or remove children.
void CWidget::Render(int parentX, int parentY)
{
    if (!m_visible)
        return;
    DrawSelf(parentX, parentY);
    for (CWidget* child : m_children)
        child->Render(parentX + m_rect.left, parentY + m_rect.top);
    DrawOverlay(parentX, parentY);
}

// Gives focus to an unfocused, selectable, visible child under the point, taking it from its
// siblings first. The point is in the parent's space, like m_rect: with this widget at (100, 50),
// the point (130, 70) is tested against children as (30, 20). Only hovering plays the click and
// calls OnHoverFocus; a press moves the focus silently.
void CWidget::FocusChildUnderPoint(int x, int y, bool hover)
{
    const std::weak_ptr<void> life = LifeToken();
    CArray<CWidget*> children;
    SnapshotChildren(children);
    for (CWidget* child : children) {
        // The hover hook may rearrange or delete children, or this widget.
        if (life.expired())
            return;
        if (!HasChild(child))
            continue;
        if (child->IsVisible() && child->IsSelectable() && !child->IsFocused() &&
            child->GetRect().Contains(x - m_rect.left, y - m_rect.top)) {
            ClearChildFocus();
            child->SetFocus(true);
            if (hover) {
                g_UserInterface.PlayUISound(Click);
                OnHoverFocus();
            }
        }
    }
}

void CWidget::MouseMove(int x, int y)
{
    if (!m_inputEnabled)
        return;
    const std::weak_ptr<void> life = LifeToken();
    OnMouseMove(x, y);
    if (life.expired())
        return;
    if (m_navigationEnabled) {
        FocusChildUnderPoint(x, y, true);
        if (life.expired())
            return;
    }
    CArray<CWidget*> children;
    SnapshotChildren(children);
    for (CWidget* child : children) {
        if (!HasChild(child))
            continue;
        child->MouseMove(x - m_rect.left, y - m_rect.top);
        if (life.expired())
            return;
    }
}

// A press is handled from the outside in, and each selectable widget hit takes the capture after
// its own hook. Children come later, so the deepest one hit replaces its ancestors as the holder.
void CWidget::MouseDown(int button, int x, int y)
{
    if (!m_inputEnabled)
        return;
    const std::weak_ptr<void> life = LifeToken();
    if (m_navigationEnabled)
        FocusChildUnderPoint(x, y, false);
    if (m_rect.Contains(x, y) && m_selectable) {
        OnMouseDown(button, x, y);
        if (life.expired())
            return;
        // Comes after the token check because the hook may have deleted this widget, and the
        // manager would then be left holding a dangling pointer.
        g_UserInterface.SetCapture(this);
        if (button >= 0 && button < kMouseButtons)
            m_buttonPressed[button] = 1;
    }
    CArray<CWidget*> children;
    SnapshotChildren(children);
    for (CWidget* child : children) {
        if (!HasChild(child))
            continue;
        child->MouseDown(button, x - m_rect.left, y - m_rect.top);
        if (life.expired())
            return;
    }
}

// Unlike the press, the release is not stopped by a disabled widget and not tested against the
// rectangle, so a button pressed here is let go even if the pointer has left or input was switched
// off meanwhile.
void CWidget::MouseUp(int button, int x, int y)
{
    const std::weak_ptr<void> life = LifeToken();
    OnMouseUp(button, x, y);
    if (life.expired())
        return;
    CArray<CWidget*> children;
    SnapshotChildren(children);
    for (CWidget* child : children) {
        if (!HasChild(child))
            continue;
        child->MouseUp(button, x - m_rect.left, y - m_rect.top);
        if (life.expired())
            return;
    }
    // Cleared after the hooks, so OnMouseUp can still ask IsButtonPressed whether the press began
    // on this widget.
    if (button >= 0 && button < kMouseButtons)
        m_buttonPressed[button] = 0;
}

void CWidget::OnDeviceLost() {}
void CWidget::OnDeviceReset() {}
void CWidget::OnCommand(int) {}
void CWidget::OnValueChanged(int, int, int) {}
void CWidget::OnDoubleClick(int) {}
void CWidget::OnTimer(int) {}
void CWidget::OnOpened() {}
void CWidget::DrawSelf(int, int) {}
void CWidget::DrawOverlay(int, int) {}
void CWidget::OnInput(const InputSnapshot&, const InputSnapshot&) {}
void CWidget::OnMouseDown(int, int, int) {}
void CWidget::OnMouseUp(int, int, int) {}
void CWidget::OnMouseMove(int, int) {}
void CWidget::OnHoverFocus() {}

// An explicit link wins if its target is usable; otherwise the next usable sibling is taken,
// wrapping to the start of the list. True means that focus went to another widget, which the
// caller answers with a click sound.
bool CWidget::FocusNext(CWidget* child)
{
    if (IsUsable(child->m_downLink)) {
        child->SetFocus(false);
        child->m_downLink->SetFocus(true);
        return true;
    }
    const int from = IndexOf(m_children, child);
    for (int i = from + 1; i < m_children.GetSize(); ++i)
        if (IsUsable(m_children[i])) {
            child->SetFocus(false);
            m_children[i]->SetFocus(true);
            return m_children[i] != child;
        }
    child->SetFocus(false);
    // The wrap can come back to the child itself. With A disabled and only B usable, B loses
    // focus, gets it again and the result is false, so no sound is played.
    for (int i = 0; i < m_children.GetSize(); ++i)
        if (IsUsable(m_children[i])) {
            m_children[i]->SetFocus(true);
            return m_children[i] != child;
        }
    return false;
}

// The mirror of FocusNext: up link, then earlier siblings, then a wrap from the end of the list.
bool CWidget::FocusPrev(CWidget* child)
{
    if (IsUsable(child->m_upLink)) {
        child->SetFocus(false);
        child->m_upLink->SetFocus(true);
        return true;
    }
    const int from = IndexOf(m_children, child);
    for (int i = from - 1; i >= 0; --i)
        if (IsUsable(m_children[i])) {
            child->SetFocus(false);
            m_children[i]->SetFocus(true);
            return m_children[i] != child;
        }
    child->SetFocus(false);
    for (int i = m_children.GetSize() - 1; i >= 0; --i)
        if (IsUsable(m_children[i])) {
            m_children[i]->SetFocus(true);
            return m_children[i] != child;
        }
    return false;
}

// Sideways moves follow links only; without a usable one the focus stays where it is.
bool CWidget::FocusLeft(CWidget* child)
{
    if (!IsUsable(child->m_leftLink))
        return false;
    child->SetFocus(false);
    child->m_leftLink->SetFocus(true);
    return true;
}

bool CWidget::FocusRight(CWidget* child)
{
    if (!IsUsable(child->m_rightLink))
        return false;
    child->SetFocus(false);
    child->m_rightLink->SetFocus(true);
    return true;
}

void CWidget::SetRect(int x, int y, int width, int height) { m_rect = {x, y, x + width, y + height}; }

void CWidget::SetSize(int width, int height)
{
    m_rect.right  = m_rect.left + width;
    m_rect.bottom = m_rect.top + height;
}

// Sums the corners of the ancestors but leaves out this widget's own: a parent at (10, 20) inside
// a root at (100, 50) gives (110, 70). Scales are not applied.
void CWidget::GetAbsoluteOffset(int& x, int& y) const
{
    x = y = 0;
    for (const CWidget* p = m_parent; p; p = p->m_parent) {
        x += p->m_rect.left;
        y += p->m_rect.top;
    }
}

// The result is a position relative to the parent, so it is the middle of the virtual screen only
// when the ancestors' left edges add up to 0. A width of 300 in 1280 gives x = 490.
void CWidget::CentreHorizontally() { SetPosition((g_UserInterface.GetVirtualWidth() - GetWidth()) / 2, m_rect.top); }

void CWidget::SizeToText()
{
    if (!m_font || !m_text)
        return;
    int32_t w = 0, h = 0;
    m_font->GetTextExtent(m_text.get(), &w, &h);
    SetSize(w, h);
}

void CWidget::Create(int x, int y, int width, int height, CWidget* parent, uint32_t id)
{
    SetRect(x, y, width, height);
    m_parent = parent;
    m_id = id;
}

void CWidget::SetTextCapacity(int capacity)
{
    // At least one byte is needed for the terminator. Shrinking cuts the text: a capacity of 8
    // keeps 7 characters.
    capacity = std::max(capacity, 1);
    auto buffer = std::make_unique<char[]>(static_cast<size_t>(capacity));
    buffer[0] = '\0';
    if (m_text) {
        const size_t keep = std::min(std::strlen(m_text.get()), static_cast<size_t>(capacity - 1));
        std::memcpy(buffer.get(), m_text.get(), keep);
        buffer[keep] = '\0';
    }
    m_text = std::move(buffer);
    m_textCapacity = capacity;
}

void CWidget::SetTextFormat(const char* format, ...)
{
    // Formatting into a local buffer lets the arguments include this widget's own text. The result
    // is cut at 2047 characters here and then again to the widget's capacity.
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    SetText(buffer);
}

int CWidget::GetTextLength() const { return m_text ? static_cast<int>(std::strlen(m_text.get())) : 0; }

void CWidget::SetName(const char* name)
{
    std::snprintf(m_name, sizeof(m_name), "%s", name ? name : "");
}

void CWidget::FadeColour(uint32_t target, float duration, EEasing easing)
{
    // Starts from the colour shown now, so a fade begun during another one carries on without a
    // jump.
    m_colourAnim = {true, easing, duration, 0.0f, m_colour, target};
}

void CWidget::ScaleTo(float scaleX, float scaleY, float duration, EEasing easing)
{
    m_scaleAnim = {true, easing, duration, 0.0f, m_scaleX, m_scaleY, scaleX, scaleY};
}

// Reaches every descendant but not this widget, which needs its own FadeColour call.
void CWidget::FadeAllColours(uint32_t target, float duration, EEasing easing)
{
    for (CWidget* child : m_children) {
        child->FadeAllColours(target, duration, easing);
        child->FadeColour(target, duration, easing);
    }
}

void CWidget::SetFocus(bool focused)
{
    m_focused = focused;
    if (focused) {
        // Each gain of focus restarts the pulse from its dark end, rising.
        m_pulse = kPulseMin;
        m_pulseRate = kPulseRate;
    } else {
        m_tint = kWhite;
    }
}

int CWidget::GetFocusedChildId() const
{
    for (const CWidget* child : m_children)
        if (child->IsFocused())
            return static_cast<int>(child->m_id);
    return -1;
}

// Remembers the child that lost the focus, or null if none had it; with several focused, the last
// in the list is kept.
void CWidget::ClearChildFocus()
{
    m_lastFocusedChild = nullptr;
    for (CWidget* child : m_children)
        if (child->IsFocused()) {
            child->SetFocus(false);
            m_lastFocusedChild = child;
        }
}

void CWidget::SetLinks(CWidget* up, CWidget* down, CWidget* left, CWidget* right)
{
    m_upLink = up;
    m_downLink = down;
    m_leftLink = left;
    m_rightLink = right;
}

bool CWidget::IsButtonPressed(int button) const
{
    return button >= 0 && button < kMouseButtons && m_buttonPressed[button] != 0;
}

// Hands the child over to this widget, which will delete it. An index outside 0 to the child
// count, such as -1, appends; null or a child already in the list is ignored.
void CWidget::AddChild(CWidget* child, int index)
{
    if (!child || HasChild(child))
        return;
    if (index < 0 || index > m_children.GetSize())
        m_children.Add(child);
    else
        m_children.InsertAt(index, child);
    child->m_parent = this;
}

void CWidget::InsertChildAfter(CWidget* child, CWidget* after)
{
    // The anchor must be in the list. If it is not, nothing is inserted and the caller still has
    // the new child to look after.
    const int at = IndexOf(m_children, after);
    if (!child || at < 0 || HasChild(child))
        return;
    m_children.InsertAt(at + 1, child);
}

void CWidget::InsertChildBefore(CWidget* child, CWidget* before)
{
    const int at = IndexOf(m_children, before);
    if (!child || at < 0 || HasChild(child))
        return;
    m_children.InsertAt(at, child);
}

// The end of the list is drawn last and so lies on top. It also becomes the last stop for focus
// moves that go by list order.
void CWidget::BringChildToFront(CWidget* child)
{
    const int at = IndexOf(m_children, child);
    if (at < 0)
        return;
    m_children.RemoveAt(at);
    m_children.Add(child);
}

CWidget* CWidget::DetachChild(CWidget* child)
{
    const int at = IndexOf(m_children, child);
    return at < 0 ? nullptr : DetachChildAt(at);
}

// Removes without deleting: the caller owns the returned widget. The remembered focus is dropped
// too, since the pointer could outlive the child.
CWidget* CWidget::DetachChildAt(int index)
{
    if (index < 0 || index >= m_children.GetSize())
        return nullptr;
    CWidget* child = m_children[index];
    m_children.RemoveAt(index);
    if (m_lastFocusedChild == child)
        m_lastFocusedChild = nullptr;
    return child;
}

// A widget that is not a child here yields null from DetachChild, and deleting null does nothing,
// so a stranger is left alone.
void CWidget::DeleteChild(CWidget* child) { delete DetachChild(child); }

// The new child takes over the old one's place in the list, its corner and its id but keeps its
// own size. The old child is deleted, so these must be read first.
void CWidget::ReplaceChild(CWidget* oldChild, CWidget* newChild)
{
    const int at = IndexOf(m_children, oldChild);
    if (at < 0 || !newChild || newChild == oldChild)
        return;
    newChild->SetPosition(oldChild->GetLeft(), oldChild->GetTop());
    newChild->m_id = oldChild->m_id;
    m_children[at] = newChild;
    if (m_lastFocusedChild == oldChild)
        m_lastFocusedChild = nullptr;
    delete oldChild;
}

CWidget* CWidget::GetChild(int index) const
{
    return index >= 0 && index < m_children.GetSize() ? m_children[index] : nullptr;
}

// Compares addresses without following them, which is why the passes above may ask about a child
// that has already been deleted.
bool CWidget::HasChild(const CWidget* child) const
{
    for (const CWidget* c : m_children)
        if (c == child)
            return true;
    return false;
}

CWidget* CWidget::GetChildById(uint32_t id) const
{
    for (CWidget* child : m_children)
        if (child->m_id == id)
            return child;
    return nullptr;
}

// Only records the request and the result; nothing is deleted here, so a widget may call this from
// inside its own hooks.
void CWidget::Close(uint32_t result)
{
    m_closed = 1;
    m_closeResult = result;
}

// One timer per id: setting an existing one restarts it with the new period, and also revives one
// that was killed but not yet freed.
void CWidget::SetTimer(int id, float period)
{
    for (WidgetTimer* timer : m_timers)
        if (timer->id == id) {
            timer->elapsed = 0.0f;
            timer->period = period;
            timer->dead = false;
            return;
        }
    auto* timer = new WidgetTimer;
    timer->period = period;
    timer->id = id;
    m_timers.Add(timer);
}

void CWidget::KillTimer(int id)
{
    for (WidgetTimer* timer : m_timers)
        if (timer->id == id) {
            // Marked rather than deleted, because this may be called from OnTimer while
            // UpdateTimers is walking the list.
            timer->dead = true;
            return;
        }
}

WidgetRect CWidget::GetChildrenBounds(bool skipUnplaced) const
{
    // Starts inside out so that the first child sets all four sides. With no child counted it is
    // returned like this, with left greater than right.
    WidgetRect bounds{32767, 32767, -32768, -32768};
    for (const CWidget* child : m_children) {
        if (!child->IsVisible())
            continue;
        if (skipUnplaced && child->GetLeft() == 0 && child->GetTop() == 0)
            continue;
        // The right and bottom edges use the scaled size, cut to whole units: 100 wide at scale
        // 1.5 reaches 150 past the left edge.
        const int right  = child->GetLeft() + static_cast<int>(static_cast<float>(child->GetWidth()) * child->m_scaleX);
        const int bottom = child->GetTop() + static_cast<int>(static_cast<float>(child->GetHeight()) * child->m_scaleY);
        bounds.left   = std::min(bounds.left, child->GetLeft());
        bounds.top    = std::min(bounds.top, child->GetTop());
        bounds.right  = std::max(bounds.right, right);
        bounds.bottom = std::max(bounds.bottom, bottom);
    }
    return bounds;
}

void CWidget::CentreChildrenVertically()
{
    const WidgetRect bounds = GetChildrenBounds(true);
    // Moves the group as a block, keeping its spacing. With height 800 and bounds from 100 to 300
    // the shift is (800 + 100 - 300) / 2 - 100 = 200, placing it from 300 to 500. Children at
    // exactly (0, 0) count as unplaced and stay put.
    const int shift = (g_UserInterface.GetVirtualHeight() + bounds.top - bounds.bottom) / 2 - bounds.top;
    for (CWidget* child : m_children)
        if (child->GetLeft() != 0 || child->GetTop() != 0)
            child->SetPosition(child->GetLeft(), child->GetTop() + shift);
}

// Children are told before their parent, on loss and on reset alike. The live list is walked, so
// these hooks must not change it.
void CWidget::BroadcastDeviceLost()
{
    for (CWidget* child : m_children)
        child->BroadcastDeviceLost();
    OnDeviceLost();
}

void CWidget::BroadcastDeviceReset()
{
    for (CWidget* child : m_children)
        child->BroadcastDeviceReset();
    OnDeviceReset();
}
