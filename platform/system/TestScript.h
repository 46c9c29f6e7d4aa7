#pragma once
// Scripted input for end-to-end runs. When VELKARO_SCRIPT names a file, each line is a command run
// in order, one step per event pump:
//   wait N         let N pumps pass
//   key NAME       press and release the key (SDL scancode name: Return, Escape, Up...)
//   capture PATH   write what was last presented to PATH (binary PPM)
//   close          ask the focused window to close, as the window manager would
// Without the variable nothing happens.

namespace sys {

void TickTestScript();  // called once per pass by every loop that pumps SDL events

using CaptureHook = bool (*)(const char* path);
void SetCaptureHook(CaptureHook hook);  // set by the graphics device while it exists

}  // namespace sys
