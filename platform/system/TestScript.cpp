/*
 * Plays commands from the file named in VELKARO_SCRIPT, pushing made-up key and close events into
 * SDL's queue so that they take the path of real input. TickTestScript moves the script on: it
 * first serves what an earlier command left pending, such as a key release, a count of pumps, a
 * mark or interface time, and only then runs more lines. The program reports progress through
 * MarkTestScript and supplies the capture and clock hooks; all of it meets in one Script object.
 */
#include "platform/system/TestScript.h"

#include "platform/system/Window.h"
#include "platform/system/WindowRegistry.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sys {

namespace {

struct Script {
    bool                    loaded = false;
    std::deque<std::string> lines;
    int                     waitPumps = 0;
    SDL_Scancode            pendingRelease = SDL_SCANCODE_UNKNOWN;
    CaptureHook             capture = nullptr;
    bool                    active = false;  // a script file was given
    std::vector<std::string> marks;          // milestones reached, each once
    std::string             awaitedMark;     // pumps pass until this one is reached
    ClockHook               interfaceClock = nullptr;
    double                  interfaceLeft = 0.0;  // seconds of the interface's clock still to run
    double                  interfaceLast = 0.0;
    SDL_Scancode            heldKey = SDL_SCANCODE_UNKNOWN;  // released once interfaceLeft has run out
};

Script& TheScript()
{
    static Script script;
    return script;
}

void Load(Script& s)
{
    // Set before anything can fail, so a missing file is tried and reported once.
    s.loaded = true;
    const char* path = getenv("VELKARO_SCRIPT");
    if (!path || !*path)
        return;
    // Stays set even if the file cannot be opened, so marks are still printed then.
    s.active = true;
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "SCRIPT: cannot open %s\n", path);
        return;
    }
    // A '#' makes a comment only in the first column.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            s.lines.push_back(line);
}

// Falls back to the newest window when none has keyboard focus, and to 0 when there is no window.
uint32_t TargetWindowId()
{
    if (SDL_Window* focus = SDL_GetKeyboardFocus())
        return SDL_GetWindowID(focus);
    Window* latest = detail::LatestWindow();
    return latest ? latest->Id() : 0;
}

void PushKey(SDL_Scancode code, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = TargetWindowId();
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    SDL_PushEvent(&e);
}

void Run(Script& s, const std::string& line)
{
    std::istringstream words(line);
    std::string command, argument;
    words >> command;
    // The argument is the whole rest of the line, so a key name may contain spaces, as in "Left
    // Shift"; hold splits it again and takes one-word names.
    std::getline(words >> std::ws, argument);
    if (command == "wait") {
        // After "wait 3" the next three ticks only count down, and the following command runs on
        // the fourth.
        s.waitPumps = std::atoi(argument.c_str());
    } else if (command == "key") {
        SDL_Scancode code = SDL_GetScancodeFromName(argument.c_str());
        if (code == SDL_SCANCODE_UNKNOWN) {
            fprintf(stderr, "SCRIPT: unknown key %s\n", argument.c_str());
            return;
        }
        PushKey(code, true);
        s.pendingRelease = code;  // released on the next pump, so a frame sees it held
    } else if (command == "hold") {
        std::istringstream parts(argument);
        std::string name;
        double seconds = 0.0;
        parts >> name >> seconds;
        SDL_Scancode code = SDL_GetScancodeFromName(name.c_str());
        if (code == SDL_SCANCODE_UNKNOWN || !s.interfaceClock || seconds <= 0.0) {
            fprintf(stderr, "SCRIPT: cannot hold %s\n", argument.c_str());
            return;
        }
        PushKey(code, true);
        // hold and waitui share one countdown; a key noted here is what makes the end of it push a
        // release.
        s.heldKey = code;
        s.interfaceLeft = seconds;
        s.interfaceLast = s.interfaceClock();
    } else if (command == "capture") {
        if (!s.capture || !s.capture(argument.c_str()))
            fprintf(stderr, "SCRIPT: capture to %s failed\n", argument.c_str());
    } else if (command == "waitmark") {
        // A mark is recorded once, so waiting for one already reached would never end.
        if (std::find(s.marks.begin(), s.marks.end(), argument) == s.marks.end())
            s.awaitedMark = argument;
    } else if (command == "waitui") {
        if (!s.interfaceClock) {
            fprintf(stderr, "SCRIPT: no interface clock for waitui\n");
            return;
        }
        s.interfaceLeft = std::atof(argument.c_str());
        s.interfaceLast = s.interfaceClock();
    } else if (command == "close") {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        e.window.windowID = TargetWindowId();
        SDL_PushEvent(&e);
    } else {
        fprintf(stderr, "SCRIPT: unknown command %s\n", command.c_str());
    }
}

}  // namespace

void TickTestScript()
{
    Script& s = TheScript();
    if (!s.loaded)
        Load(s);
    // With no lines left only a key still down matters; a remaining wait has nothing to hold back.
    if (s.lines.empty() && s.pendingRelease == SDL_SCANCODE_UNKNOWN && s.heldKey == SDL_SCANCODE_UNKNOWN)
        return;
    // Ticks before SDL's events are running do not count, so waits are not used up early.
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return;
    if (s.pendingRelease != SDL_SCANCODE_UNKNOWN) {
        PushKey(s.pendingRelease, false);
        s.pendingRelease = SDL_SCANCODE_UNKNOWN;
        // Returning here keeps the next command out of this pump, so the release is seen before
        // anything else happens.
        return;
    }
    if (s.waitPumps > 0) {
        --s.waitPumps;
        return;
    }
    if (!s.awaitedMark.empty())
        return;
    if (s.interfaceLeft > 0.0) {
        // An interface started again runs its clock from zero: only what it ran on counts.
        const double now = s.interfaceClock ? s.interfaceClock() : s.interfaceLast;
        // If the clock last read 5.0 and now reads 0.5, the difference of -4.5 counts as 0, and
        // time is measured from 0.5 onwards.
        s.interfaceLeft -= std::max(0.0, now - s.interfaceLast);
        s.interfaceLast = now;
        if (s.interfaceLeft > 0.0)
            return;
        if (s.heldKey != SDL_SCANCODE_UNKNOWN) {
            PushKey(s.heldKey, false);
            s.heldKey = SDL_SCANCODE_UNKNOWN;
            return;  // the release gets a pump of its own, as after a key
        }
    }
    // Commands up to the next wait, key or awaited mark run in this pump.
    while (!s.lines.empty() && s.waitPumps == 0 && s.pendingRelease == SDL_SCANCODE_UNKNOWN && s.awaitedMark.empty() &&
           s.interfaceLeft <= 0.0) {
        std::string line = s.lines.front();
        s.lines.pop_front();
        Run(s, line);
    }
}

void SetCaptureHook(CaptureHook hook) { TheScript().capture = hook; }

// The hook has to be in place before a hold or waitui line runs; without it that line is reported
// and skipped.
void SetInterfaceClockHook(ClockHook hook) { TheScript().interfaceClock = hook; }

void MarkTestScript(const char* name)
{
    Script& s = TheScript();
    if (!s.loaded)
        Load(s);
    // Marks are recorded whether or not the script awaits them yet, so a later waitmark finds
    // them. A null name, a repeated mark or a run without a script does nothing.
    if (!s.active || !name || std::find(s.marks.begin(), s.marks.end(), name) != s.marks.end())
        return;
    s.marks.emplace_back(name);
    timespec now{};
    // The monotonic clock is not moved by changes to the system time, so the times of two marks
    // can be subtracted.
    clock_gettime(CLOCK_MONOTONIC, &now);
    fprintf(stderr, "SCRIPT: mark %s at %.6f\n", name, static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9);
    // Only lifts the wait; the lines after it run at the next tick, not inside this call.
    if (s.awaitedMark == name)
        s.awaitedMark.clear();
}

}  // namespace sys
