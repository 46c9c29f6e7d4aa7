/*
 * Keeps one process-wide message queue and feeds it in Pump, first from the poll hooks and then
 * from translated SDL events. GetMessage, PeekMessage and WaitMessage pump and then look at the
 * queue; DispatchMessage hands a message to its window through SendMessage, which bypasses the
 * queue. Windows are held as bare pointers, so a window has to be unregistered before it dies,
 * which also drops its queued messages. The queue has no lock: posting and pumping belong on one
 * thread.
 */
#include "platform/system/Message.h"

#include "platform/system/System.h"
#include "platform/system/TestScript.h"
#include "platform/system/Window.h"
#include "platform/system/WindowRegistry.h"

#include <SDL.h>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace sys {

namespace {

struct PollHook {
    int                   id = 0;
    std::function<void()> fn;
};

struct Queue {
    std::deque<Message>   messages;
    std::vector<Window*>  windows;
    std::vector<PollHook> hooks;
    // Counts up without reusing numbers, so an id kept after its hook was removed does not match a
    // newer hook.
    int                   nextHookId = 1;
    bool                  appActive  = false;
};

Queue& TheQueue()
{
    static Queue queue;
    return queue;
}

intptr_t PackPoint(int x, int y)
{
    // Each coordinate keeps its low 16 bits, y above x: (3, 2) gives 0x20003. The masks stop a
    // negative x from spilling into y.
    return static_cast<intptr_t>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}

void PostToAll(uint32_t message, uintptr_t wParam)
{
    for (Window* window : TheQueue().windows)
        PostMessage(window, message, wParam, 0);
}

void SetAppActive(bool active)
{
    Queue& q = TheQueue();
    // Focus events that repeat the current state post nothing, so windows hear of real changes
    // only.
    if (q.appActive == active)
        return;
    q.appActive = active;
    DebugOutput("SYSTEM: application %s\n", active ? "activated" : "deactivated");
    PostToAll(kMsgActivateApp, active ? 1 : 0);
}

// Picks the window for input: the one the event names, else the one with keyboard focus, else,
// when nothing has focus, the oldest registered. With null the message is queued without a window
// and DispatchMessage ignores it.
Window* EventWindow(uint32_t windowId)
{
    if (Window* window = Window::FromId(windowId))
        return window;
    if (SDL_Window* focus = SDL_GetKeyboardFocus())
        return Window::FromId(SDL_GetWindowID(focus));
    return TheQueue().windows.empty() ? nullptr : TheQueue().windows.front();
}

void TranslateEvent(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_QUIT:  // a signal or the session ending: every window is asked to close
        PostToAll(kMsgClose, 0);
        break;
    case SDL_WINDOWEVENT: {
        Window* window = Window::FromId(e.window.windowID);
        if (!window)
            break;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:        PostMessage(window, kMsgClose, 0, 0); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: SetAppActive(true); break;
        case SDL_WINDOWEVENT_FOCUS_LOST:   SetAppActive(false); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            PostMessage(window, kMsgSize, 0, PackPoint(e.window.data1, e.window.data2));
            break;
        default: break;
        }
        break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        // wParam is the SDL scancode; bit 30 of lParam the previous state, as Win32 keeps it.
        intptr_t flags = 1 | (e.key.repeat ? (1 << 30) : 0);
        PostMessage(EventWindow(e.key.windowID), e.type == SDL_KEYDOWN ? kMsgKeyDown : kMsgKeyUp,
                    static_cast<uintptr_t>(e.key.keysym.scancode), flags);
        break;
    }
    case SDL_MOUSEMOTION:
        // Win32 asks the window for its cursor whenever the mouse moves over it.
        PostMessage(EventWindow(e.motion.windowID), kMsgSetCursor, 0, 0);
        PostMessage(EventWindow(e.motion.windowID), kMsgMouseMove, 0, PackPoint(e.motion.x, e.motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        uint32_t message = 0;
        if (e.button.button == SDL_BUTTON_LEFT)
            message = down ? kMsgLButtonDown : kMsgLButtonUp;
        else if (e.button.button == SDL_BUTTON_RIGHT)
            message = down ? kMsgRButtonDown : kMsgRButtonUp;
        // Other buttons leave the message at 0 and are dropped.
        if (message)
            PostMessage(EventWindow(e.button.windowID), message, 0, PackPoint(e.button.x, e.button.y));
        break;
    }
    // Scrolling back by one notch gives -120, stored as 0xFF88, so the receiver has to read the
    // high word as a signed 16-bit number.
    case SDL_MOUSEWHEEL:
        // One notch is 120, as Win32 counts it, in the high word of wParam.
        PostMessage(EventWindow(e.wheel.windowID), kMsgMouseWheel,
                    static_cast<uintptr_t>(static_cast<uint16_t>(e.wheel.y * 120)) << 16, 0);
        break;
    default:
        break;
    }
}

// By address: a window that is gone must not be touched to find out.
bool IsLive(const Window* window)
{
    const auto& windows = TheQueue().windows;
    return std::find(windows.begin(), windows.end(), window) != windows.end();
}

void RunPollHooks()
{
    // Copied: a hook may add or remove hooks.
    std::vector<PollHook> hooks = TheQueue().hooks;
    // Because of the copy, a hook removed by an earlier one in this round still runs once more.
    for (PollHook& hook : hooks)
        hook.fn();
}

void Pump()
{
    // Hooks come before the check below so that they run even while SDL's event system is down.
    RunPollHooks();
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return;
    SDL_PumpEvents();
    SDL_Event e;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
        TranslateEvent(e);
}

// Sleeps for about 5 ms at most, because the poll hooks have to be run again to notice anything
// new. The null argument leaves an arriving SDL event in its queue for the next Pump.
void WaitForSomething()
{
    if (SDL_WasInit(SDL_INIT_EVENTS))
        SDL_WaitEventTimeout(nullptr, 5);
    else
        SDL_Delay(5);
}

}  // namespace

namespace detail {

void RegisterWindow(Window* window) { TheQueue().windows.push_back(window); }

void UnregisterWindow(Window* window)
{
    Queue& q = TheQueue();
    q.windows.erase(std::remove(q.windows.begin(), q.windows.end(), window), q.windows.end());
    q.messages.erase(std::remove_if(q.messages.begin(), q.messages.end(),
                                    [window](const Message& m) { return m.window == window; }),
                     q.messages.end());
    // With the last window gone the state starts over, so the next window to become active gets
    // kMsgActivateApp again.
    if (q.windows.empty())
        q.appActive = false;
}

Window* FindWindow(uint32_t id)
{
    for (Window* window : TheQueue().windows)
        if (window->Id() == id)
            return window;
    return nullptr;
}

Window* LatestWindow()
{
    auto& windows = TheQueue().windows;
    return windows.empty() ? nullptr : windows.back();
}

void ForEachWindow(void (*fn)(Window* window))
{
    // A copy keeps the loop's iterators valid when fn changes the list of windows.
    std::vector<Window*> windows = TheQueue().windows;
    for (Window* window : windows)
        fn(window);
}

void NoteWindowShown(Window* window)
{
    // Without a window manager (offscreen or dummy video) nothing hands out focus: a shown
    // window is the active one, as it would be on a desktop.
    const char* driver = SDL_GetCurrentVideoDriver();
    bool headless = driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
    if (headless || window->HasFocus())
        SetAppActive(true);
}

}  // namespace detail

bool PeekMessage(Message& out)
{
    // The script ticks before the pump, so a key it pushes is already translated when this call
    // looks at the queue.
    TickTestScript();
    Pump();
    Queue& q = TheQueue();
    if (q.messages.empty())
        return false;
    out = q.messages.front();
    return true;
}

// Does not tick the test script, so a peek followed by a get moves the script on by one step, not
// two. The quit message is still copied to out, with the exit code in wParam, before false is
// returned.
bool GetMessage(Message& out)
{
    Queue& q = TheQueue();
    for (;;) {
        Pump();
        if (!q.messages.empty()) {
            out = q.messages.front();
            q.messages.pop_front();
            return out.message != kMsgQuit;
        }
        WaitForSomething();
    }
}

void TranslateMessage(const Message& msg)
{
    if (msg.message != kMsgKeyDown)
        return;
    SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(msg.wParam));
    // Printable ASCII only: arrows, Enter (13) and Escape (27) produce no kMsgChar.
    if (key < 32 || key >= 127)
        return;
    // Only letters change: Shift with 1 still gives '1', and Shift together with Caps Lock gives a
    // capital.
    if (key >= 'a' && key <= 'z' && (SDL_GetModState() & (KMOD_SHIFT | KMOD_CAPS)))
        key -= 'a' - 'A';
    // The character goes to the back of the queue, behind a key-up that may already be waiting
    // there.
    PostMessage(msg.window, kMsgChar, static_cast<uintptr_t>(key), msg.lParam);
}

intptr_t DispatchMessage(const Message& msg)
{
    // Unregistering a window clears the queue but not a message already taken out of it, so the
    // window is looked up again here.
    if (!msg.window || !IsLive(msg.window))
        return 0;
    return SendMessage(msg.window, msg.message, msg.wParam, msg.lParam);
}

// A null window is accepted and makes a thread message; a window that is not registered is refused
// with false.
bool PostMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (window && !IsLive(window))
        return false;
    TheQueue().messages.push_back(Message{window, message, wParam, lParam});
    return true;
}

void PostQuitMessage(int exitCode)
{
    TheQueue().messages.push_back(Message{nullptr, kMsgQuit, static_cast<uintptr_t>(exitCode), 0});
}

void WaitMessage()
{
    Queue& q = TheQueue();
    while (q.messages.empty()) {
        TickTestScript();
        Pump();
        if (q.messages.empty())
            WaitForSomething();
    }
}

intptr_t SendMessage(Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // The window is dereferenced without a lookup, so callers must pass a live one or null.
    // Without a procedure of its own the default one answers.
    if (window && window->Proc())
        return window->Proc()(window, message, wParam, lParam);
    return DefWindowProc(window, message, wParam, lParam);
}

int AddPollHook(std::function<void()> hook)
{
    Queue& q = TheQueue();
    q.hooks.push_back(PollHook{q.nextHookId, std::move(hook)});
    return q.nextHookId++;
}

void RemovePollHook(int id)
{
    auto& hooks = TheQueue().hooks;
    hooks.erase(std::remove_if(hooks.begin(), hooks.end(), [id](const PollHook& h) { return h.id == id; }),
                hooks.end());
}

void RemovePostedMessages(uint32_t message, uintptr_t wParam)
{
    auto& messages = TheQueue().messages;
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [&](const Message& m) { return m.message == message && m.wParam == wParam; }),
                   messages.end());
}

void ResetMessageQueue()
{
    Queue& q = TheQueue();
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
        // Pumped first so that input still held by the operating system reaches SDL's queue and is
        // flushed with the rest. Registered windows and hooks stay.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    q.messages.clear();
    q.appActive = false;
}

}  // namespace sys
