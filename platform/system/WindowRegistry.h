#pragma once
// Inside platform/system only: the live windows, shared by Window.cpp and Message.cpp.

#include <cstdint>

namespace sys {
class Window;
namespace detail {

void    RegisterWindow(Window* window);
void    UnregisterWindow(Window* window);  // also drops messages still queued for it
Window* FindWindow(uint32_t id);
void    ForEachWindow(void (*fn)(Window* window));
void    NoteWindowShown(Window* window);   // a shown window is activated, as on the desktop
Window* LatestWindow();                   // the most recently created live window, or null

}  // namespace detail
}  // namespace sys
