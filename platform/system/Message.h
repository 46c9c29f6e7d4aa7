#pragma once
// The window-message queue: the contract of a Win32 message loop on top of SDL's event queue.
// Messages carry the Win32 numbers, since game code compares against WM_USER+N offsets.

#include <cstdint>
#include <functional>

namespace sys {

class Window;

struct Message {
    Window*   window  = nullptr;  // null for thread messages (quit)
    uint32_t  message = 0;
    uintptr_t wParam  = 0;
    intptr_t  lParam  = 0;
};

enum : uint32_t {
    kMsgNull        = 0x0000,
    kMsgCreate      = 0x0001,
    kMsgDestroy     = 0x0002,
    kMsgSize        = 0x0005,
    kMsgActivate    = 0x0006,
    kMsgSetFocus    = 0x0007,
    kMsgKillFocus   = 0x0008,
    kMsgClose       = 0x0010,
    kMsgQuit        = 0x0012,
    kMsgActivateApp = 0x001C,
    kMsgSetCursor   = 0x0020,
    kMsgKeyDown     = 0x0100,
    kMsgKeyUp       = 0x0101,
    kMsgChar        = 0x0102,
    kMsgSysKeyDown  = 0x0104,
    kMsgSysKeyUp    = 0x0105,
    kMsgMouseMove   = 0x0200,
    kMsgLButtonDown = 0x0201,
    kMsgLButtonUp   = 0x0202,
    kMsgRButtonDown = 0x0204,
    kMsgRButtonUp   = 0x0205,
    kMsgMouseWheel  = 0x020A,
    kMsgUser        = 0x0400,
};

bool      PeekMessage(Message& out);  // next message without removing it; false when none
bool      GetMessage(Message& out);   // waits for and removes the next message; false for quit
void      TranslateMessage(const Message& msg);  // key-down posts the matching char message
intptr_t  DispatchMessage(const Message& msg);   // the target window's procedure, or 0
bool      PostMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
void      PostQuitMessage(int exitCode);
void      WaitMessage();                       // blocks until a message is queued
intptr_t  SendMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Sources polled each time the queue is looked at (sockets register here); run on the
// window thread. Returns an id for RemovePollHook.
int       AddPollHook(std::function<void()> hook);
void      RemovePollHook(int id);

// Drops the queued messages with this number and wParam: the notifications of a socket that is
// closed, whose number the system hands out again at once.
void      RemovePostedMessages(uint32_t message, uintptr_t wParam);

// Empties the queue and forgets posted messages; tests use it between cases.
void      ResetMessageQueue();

}  // namespace sys
