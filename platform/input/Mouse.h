#pragma once
// The mouse as a buffer of movement and button events, each one object and one value: X and Y
// in relative counts, the wheel in 120ths of a notch, a button as 0x80 (down) or 0 (up).
// Events are buffered only while the mouse is acquired; when the buffer is full further events
// are dropped until it is read. A mouse made for a window is acquired only while that window is in
// the foreground, and is released when the window loses it, so a background game never holds it.

#include "platform/input/Input.h"

#include <memory>

namespace sys { class Window; }

namespace inp {

enum class MouseObject : uint8_t { X, Y, Wheel, Button0, Button1, Button2, Button3, Button4,
                                    Button5, Button6, Button7 };

struct MouseData {
    MouseObject object = MouseObject::X;
    int32_t     value  = 0;
};

inline constexpr int kMouseButtons = 8;

class Mouse {
public:
    // exclusive: the pointer is captured (relative mode) while acquired. window may be null (no
    // foreground rule). Null before Init.
    static std::unique_ptr<Mouse> Create(bool exclusive, sys::Window* window);
    ~Mouse();
    Mouse(const Mouse&) = delete;
    Mouse& operator=(const Mouse&) = delete;

    void   SetBufferSize(int events);
    Status Acquire();
    void   Unacquire();
    // Takes up to `count` events, oldest first; count becomes the number taken.
    Status GetData(MouseData* out, int& count);
    Status GetState(uint8_t (&buttons)[kMouseButtons]);  // the buttons now, 0x80 = down
    void   Flush();

    void   SimulateLoss(int lostAcquires = 0);  // as Keyboard::SimulateLoss

private:
    Mouse(bool exclusive, sys::Window* window);
    bool InForeground() const;

    bool         m_exclusive = false;
    bool         m_hasWindow = false;
    uint32_t     m_windowId  = 0;  // by id: the window may be gone before the mouse is
    detail::Acquisition m_state;
};

// Test hook: -1 asks the window (the default), 0 puts every window in the background, 1 in front.
void SetForegroundOverride(int foreground);

}  // namespace inp
