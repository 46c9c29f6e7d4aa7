#pragma once
// The base of every element of the interface and of every screen: a retained tree of widgets in
// the 1280 x 800 virtual space, each rectangle in its parent's frame. A widget owns its children
// and its timers, moves the keyboard and pad focus among its children, hands mouse calls down the
// tree, animates its colour and scale, and reads its record of a layout file.

#include "engine/core/Array.h"
#include "engine/input/InputManager.h"

#include <cstdint>
#include <cstdio>
#include <memory>

class CBitmapFont;

// The class codes of layout records and of GetType.
enum EWidgetType : int32_t {
    kWidgetPicture     = 1,
    kWidgetLabel       = 2,
    kWidgetBtn         = 3,
    kWidgetScrollyBar  = 4,
    kWidgetProgressBar = 6,
    kWidgetPlain       = 7,
    kWidgetEditCtrl    = 8,
    kWidgetListControl = 10,
    kWidgetTableCtrl   = 11,
};

enum EEasing : int32_t { Linear = 0, EaseOut = 1, EaseInOut = 2, EaseIn = 3 };

float    EaseValue(EEasing easing, float t);  // t in 0..1
uint32_t ModulateColour(uint32_t a, uint32_t b);  // per ARGB channel a x b / 256

// DirectInput key codes and pad bits the toolkit reads.
namespace uikey {
constexpr int kEscape = 1, kBackspace = 14, kReturn = 28, kLeftShift = 42, kRightShift = 54;
constexpr int kHome = 199, kUp = 200, kLeft = 203, kRight = 205, kEnd = 207, kDown = 208, kDelete = 211;
constexpr uint16_t kPadUp = 0x0001, kPadDown = 0x0002, kPadLeft = 0x0004, kPadRight = 0x0008;
constexpr uint16_t kPadA = 0x1000, kPadB = 0x2000;
}  // namespace uikey

bool KeyDown(const InputSnapshot& s, int key);
bool KeyEdge(const InputSnapshot& now, const InputSnapshot& before, int key);
bool PadEdge(const InputSnapshot& now, const InputSnapshot& before, uint16_t button);
// The left stick crossing 0.5 of its travel: axis 0 x, 1 y; sign -1 below -0.5, +1 above 0.5.
bool StickCross(const InputSnapshot& now, const InputSnapshot& before, int axis, int sign);

struct WidgetRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool    Contains(int32_t x, int32_t y) const { return left <= x && x < right && top <= y && y < bottom; }
    bool    operator==(const WidgetRect&) const = default;
};

struct WidgetTimer {
    float   elapsed = 0.0f;  // seconds
    float   period  = 0.0f;  // seconds
    int32_t id      = 0;
    int32_t flags   = 1;     // always written 1, never read
    bool    dead    = false;
};

class CWidget {
public:
    static constexpr int kMouseButtons   = 8;
    static constexpr int kNameSize       = 260;
    static constexpr int kDefaultCapacity = 256;

    CWidget();
    CWidget(const CWidget&) = delete;
    CWidget& operator=(const CWidget&) = delete;

    // Slots 0 to 35 in table order.
    virtual void OnUpdate(float dt);
    virtual void SetVisible(bool visible);
    virtual void SetFont(const char* name);
    virtual bool FocusFirst();
    virtual bool FocusLast();
    virtual int  GetType() const;
    virtual void SetText(const char* text);
    virtual void OnChildClosed(int result);
    virtual void SetPosition(int x, int y);
    virtual ~CWidget();
    virtual void HandleInput(const InputSnapshot& current, const InputSnapshot& previous);
    virtual void Update(float dt);
    virtual void Render(int parentX, int parentY);
    virtual void MouseMove(int x, int y);
    virtual void MouseDown(int button, int x, int y);
    virtual void MouseUp(int button, int x, int y);
    virtual void OnDeviceLost();
    virtual void OnDeviceReset();
    virtual bool Load(FILE* file);        // false: the record is damaged; nothing of it is kept
    virtual bool Save(FILE* file) const;
    virtual void OnCommand(int id);
    virtual void OnValueChanged(int id, int newValue, int oldValue);
    virtual void OnDoubleClick(int row);
    virtual void OnTimer(int id);
    virtual void OnOpened();
    virtual void DrawSelf(int x, int y);
    virtual void DrawOverlay(int x, int y);
    virtual void OnInput(const InputSnapshot& current, const InputSnapshot& previous);
    virtual void OnMouseDown(int button, int x, int y);
    virtual void OnMouseUp(int button, int x, int y);
    virtual void OnMouseMove(int x, int y);
    virtual void OnHoverFocus();
    virtual bool FocusPrev(CWidget* child);
    virtual bool FocusNext(CWidget* child);
    virtual bool FocusLeft(CWidget* child);
    virtual bool FocusRight(CWidget* child);

    // Geometry
    void       SetRect(int x, int y, int width, int height);
    void       SetSize(int width, int height);
    int        GetLeft() const { return m_rect.left; }
    int        GetTop() const { return m_rect.top; }
    int        GetRight() const { return m_rect.right; }
    int        GetBottom() const { return m_rect.bottom; }
    int        GetWidth() const { return m_rect.right - m_rect.left; }
    int        GetHeight() const { return m_rect.bottom - m_rect.top; }
    WidgetRect GetRect() const { return m_rect; }
    void       GetAbsoluteOffset(int& x, int& y) const;  // origin of the frame the rectangle is in
    void       CentreHorizontally();
    void       SizeToText();
    void       Create(int x, int y, int width, int height, CWidget* parent, uint32_t id);

    // Text
    void        SetTextCapacity(int capacity);
    void        SetTextFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* GetText() const { return m_text.get(); }
    int         GetTextLength() const;
    int         GetTextCapacity() const { return m_textCapacity; }
    const char* GetName() const { return m_name; }
    void        SetName(const char* name);

    // Appearance
    void         SetColour(uint32_t argb) { m_colour = argb; }
    uint32_t     GetColour() const { return m_colour; }
    uint32_t     GetTint() const { return m_tint; }
    void         SetFontObject(CBitmapFont* font) { m_font = font; }
    CBitmapFont* GetFont() const { return m_font; }
    void         FadeColour(uint32_t target, float duration, EEasing easing);
    void         ScaleTo(float scaleX, float scaleY, float duration, EEasing easing);
    void         FadeAllColours(uint32_t target, float duration, EEasing easing);
    void         SetScale(float x, float y) { m_scaleX = x; m_scaleY = y; }
    float        GetScaleX() const { return m_scaleX; }
    float        GetScaleY() const { return m_scaleY; }
    void         SetAlignment(int h, int v) { m_hAlign = h; m_vAlign = v; }
    int          GetHAlign() const { return m_hAlign; }
    int          GetVAlign() const { return m_vAlign; }

    // Focus and input
    void     SetFocus(bool focused);
    bool     IsFocused() const { return m_focused != 0; }
    bool     IsSelectable() const { return m_selectable != 0; }
    void     SetSelectable(bool selectable) { m_selectable = selectable; }
    bool     IsVisible() const { return m_visible != 0; }
    void     SetInputEnabled(bool enabled) { m_inputEnabled = enabled; }
    bool     IsInputEnabled() const { return m_inputEnabled != 0; }
    void     SetNavigationEnabled(bool enabled) { m_navigationEnabled = enabled; }
    void     SetInputWhileCovered(bool enabled) { m_inputWhileCovered = enabled; }
    bool     GetsInputWhileCovered() const { return m_inputWhileCovered != 0; }
    void     SetPadInputEnabled(bool enabled) { m_padInputEnabled = enabled; }
    void     SetPulseEnabled(bool enabled) { m_pulseEnabled = enabled; }
    float    GetPulse() const { return m_pulse; }
    int      GetFocusedChildId() const;
    void     ClearChildFocus();
    CWidget* GetLastFocusedChild() const { return m_lastFocusedChild; }
    void     SetLinks(CWidget* up, CWidget* down, CWidget* left, CWidget* right);
    bool     IsButtonPressed(int button) const;
    uint32_t GetId() const { return m_id; }
    void     SetId(uint32_t id) { m_id = id; }
    int32_t  GetUserValue() const { return m_userValue; }
    void     SetUserValue(int32_t value) { m_userValue = value; }

    // Children
    void     AddChild(CWidget* child, int index = -1);
    void     InsertChildAfter(CWidget* child, CWidget* after);
    void     InsertChildBefore(CWidget* child, CWidget* before);
    void     BringChildToFront(CWidget* child);
    CWidget* DetachChild(CWidget* child);
    CWidget* DetachChildAt(int index);
    void     DeleteChild(CWidget* child);
    void     ReplaceChild(CWidget* oldChild, CWidget* newChild);
    CWidget* GetChild(int index) const;
    int      GetChildCount() const { return m_children.GetSize(); }
    bool     HasChild(const CWidget* child) const;
    CWidget* GetChildById(uint32_t id) const;
    CWidget* GetParent() const { return m_parent; }
    void     SetParent(CWidget* parent) { m_parent = parent; }

    // Screens
    void     Close(uint32_t result);
    bool     IsClosed() const { return m_closed != 0; }
    uint32_t GetCloseResult() const { return m_closeResult; }

    // Timers
    void SetTimer(int id, float period);
    void KillTimer(int id);
    int  GetTimerCount() const { return m_timers.GetSize(); }

    // Layout bounds
    WidgetRect GetChildrenBounds(bool skipUnplaced) const;
    void       CentreChildrenVertically();

    void BroadcastDeviceLost();
    void BroadcastDeviceReset();

    // Layout files: the records of the file become direct children. False when the file cannot be
    // opened or a record is damaged; then no child of the file is added.
    bool LoadLayout(const char* path);

protected:
    // Expires when the widget is destroyed: a dispatch loop that called out (a command handler may
    // close or delete anything) tests it before it touches its own fields again.
    std::weak_ptr<void> LifeToken() const { return m_life; }
    // Children as they are now; dispatch walks this copy and skips any that left meanwhile.
    void SnapshotChildren(CArray<CWidget*>& out) const;
    bool ReadBaseRecord(FILE* file);
    bool WriteBaseRecord(FILE* file) const;
    bool IsUsable(const CWidget* w) const;  // selectable, input enabled and visible
    void FocusChildUnderPoint(int x, int y, bool hover);

    CBitmapFont*            m_font         = nullptr;  // not owned
    std::unique_ptr<char[]> m_text;                    // allocated at m_textCapacity
    int32_t                 m_textCapacity = kDefaultCapacity;
    uint32_t                m_id           = 0;
    char                    m_name[kNameSize] = {};
    WidgetRect              m_rect;
    uint32_t                m_colour       = 0xFFFFFFFF;
    uint32_t                m_tint         = 0xFFFFFFFF;
    CWidget*                m_parent       = nullptr;  // not owned
    CArray<CWidget*>        m_children;                // owned
    CArray<WidgetTimer*>    m_timers;                  // owned
    uint32_t                m_focused      = 0;
    uint32_t                m_selectable   = 0;
    uint32_t                m_pulseEnabled = 1;
    float                   m_pulse        = 255.0f;   // 64..255
    float                   m_pulseRate    = 0.0f;     // levels per second
    int32_t                 m_visible      = 1;
    uint8_t                 m_inputEnabled = 1;
    int32_t                 m_userValue    = 0;
    uint8_t                 m_navigationEnabled = 1;
    uint8_t                 m_inputWhileCovered = 0;
    uint8_t                 m_padInputEnabled   = 1;
    CWidget*                m_lastFocusedChild  = nullptr;  // not owned
    int32_t                 m_hAlign       = 0;  // 0 left, 1 right, 2 centre
    int32_t                 m_vAlign       = 0;  // 0 top, 1 bottom, 2 centre
    uint32_t                m_closed       = 0;
    uint32_t                m_closeResult  = 0;
    float                   m_scaleX       = 1.0f;
    float                   m_scaleY       = 1.0f;

    struct ColourAnimation {
        bool     active   = false;
        EEasing  easing   = Linear;
        float    duration = 0.0f;
        float    elapsed  = 0.0f;
        uint32_t from     = 0;
        uint32_t to       = 0;
    } m_colourAnim;
    struct ScaleAnimation {
        bool    active   = false;
        EEasing easing   = Linear;
        float   duration = 0.0f;
        float   elapsed  = 0.0f;
        float   fromX = 1.0f, fromY = 1.0f, toX = 1.0f, toY = 1.0f;
    } m_scaleAnim;

    int32_t  m_buttonPressed[kMouseButtons] = {};
    CWidget* m_upLink    = nullptr;  // not owned
    CWidget* m_downLink  = nullptr;
    CWidget* m_leftLink  = nullptr;
    CWidget* m_rightLink = nullptr;

private:
    void UpdateAnimations(float dt);
    void UpdateTimers(float dt);

    std::shared_ptr<char> m_life = std::make_shared<char>(0);
};

// A widget of the class a layout record's type names: a plain CWidget for codes it does not know.
CWidget* CreateWidgetOfType(uint32_t type);
