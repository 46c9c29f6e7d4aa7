#pragma once
// Scripted input for end-to-end runs. When VELKARO_SCRIPT names a file, each line is a command run
// in order, one step per event pump:
//   wait N         let N pumps pass
//   key NAME       press and release the key (SDL scancode name: Return, Escape, Up...)
//   capture PATH   write what was last presented to PATH (binary PPM)
//   close          ask the focused window to close, as the window manager would
//   waitmark NAME  let pumps pass until the game has reached the milestone NAME
//   waitui SECONDS let pumps pass until the interface's clock has run SECONDS on: what its fades
//                  and screen changes take, at any frame rate
//   hold NAME SECONDS  press the key and keep it down until the interface's clock has run SECONDS
//                  on: a throttle held for a time, not for a number of frames
// Without the variable nothing happens. With it, each milestone the game reaches is written to
// standard error once, as "SCRIPT: mark NAME at SECONDS" on the monotonic clock, so a caller can
// time the executable from outside.

namespace sys {

void TickTestScript();  // called once per pass by every loop that pumps SDL events

using CaptureHook = bool (*)(const char* path);
void SetCaptureHook(CaptureHook hook);  // set by the graphics device while it exists

using ClockHook = double (*)();
void SetInterfaceClockHook(ClockHook hook);  // set by the game: the clock its screens animate on

// The game reached a milestone ("first-screen", "loading", "loaded", "race-frame", "race-start" at
// the start signal, "race-finished" when the player is over the line, "replay" when the finish
// turns into the replay; a session adds its own); only the first time of each name counts. Cheap
// enough to call every frame.
void MarkTestScript(const char* name);

}  // namespace sys
