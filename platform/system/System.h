#pragma once
// Process-level services: counter, priority, cursor, message boxes, debug output, the named mutex
// and the folder for saved files.

#include <cstdint>
#include <string>

namespace sys {

int64_t     QueryCounter();    // monotonic ticks since the process started
int64_t     QueryFrequency();  // ticks per second

enum class Priority { Normal, High };
void        SetProcessPriority(Priority priority);  // failure (no privilege) is ignored

void        ShowCursor(bool show);

enum class MessageBoxIcon { None, Information, Error };
// Modal box on the desktop; standard error when there is no display to show it on.
void        MessageBox(const char* title, const char* text, MessageBoxIcon icon = MessageBoxIcon::None);

// Debug output: written to standard error only when VELKARO_DEBUG is set. Tag with a channel:
// DebugOutput("SOUND: failed to open %s\n", name).
void        DebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool        DebugOutputEnabled();

// A named mutex shared by every process of the user, created unowned. The handle stays open
// until Close or the process ends.
class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool Create(const char* name);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }

private:
    void*       m_handle = nullptr;
    std::string m_name;
};

// The folder that holds saved files: $VELKARO_HOME when set, else $XDG_DATA_HOME/Velkaro, else
// ~/.local/share/Velkaro. Created (private to the user) when missing; empty when it cannot be.
std::string GetSaveFolder();

}  // namespace sys
