/*
 * Wraps POSIX and SDL calls for services of the whole process, from the clock to the save folder.
 * The functions stand mostly alone; GetSaveFolder chooses a path from the environment and has
 * MakeFolders create it, and text that cannot be shown in a box goes to standard error.
 */
#include "platform/system/System.h"

#include <SDL.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace sys {

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kProcessStart = Clock::now();

bool MakeFolders(const std::string& path)
{
    // Every missing level, like mkdir -p; the last one private to the user.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        // Starting at 1 avoids an empty part before a leading slash: "/a/b" makes "/a" at position
        // 2 and "/a/b" at position 4.
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), pos == path.size() ? 0700 : 0755) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also reported when a plain file has the name, so this checks that the path really
    // is a folder.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int64_t QueryCounter()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - kProcessStart).count();
}

int64_t QueryFrequency() { return 1000000000; }

void SetProcessPriority(Priority priority)
{
    (void)setpriority(PRIO_PROCESS, 0, priority == Priority::High ? -5 : 0);
}

void ShowCursor(bool show)
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void MessageBox(const char* title, const char* text, MessageBoxIcon icon)
{
    uint32_t flags = icon == MessageBoxIcon::Error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    // Without video running there is no display we know of to show a box on.
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    bool headless = getenv("VELKARO_TEST") != nullptr || !driver || SDL_strcmp(driver, "offscreen") == 0
        || SDL_strcmp(driver, "dummy") == 0;
    if (!headless && SDL_ShowSimpleMessageBox(flags, title, text, nullptr) == 0)
        return;
    // Also reached when SDL fails to show the box, so the text is not lost.
    fprintf(stderr, "%s: %s\n", title, text);
}

bool DebugOutputEnabled()
{
    // Read once at the first call; changing the variable later has no effect.
    static const bool enabled = getenv("VELKARO_DEBUG") != nullptr;
    return enabled;
}

void DebugOutput(const char* format, ...)
{
    if (!DebugOutputEnabled())
        return;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

NamedMutex::~NamedMutex() { Close(); }

bool NamedMutex::Create(const char* name)
{
    Close();
    // POSIX names start with a slash. If the semaphore already exists, sem_open ignores the mode
    // and count below and opens it as it stands.
    m_name = std::string("/") + name;
    // Unowned: a count of 1 that nobody has taken.
    sem_t* sem = sem_open(m_name.c_str(), O_CREAT, 0600, 1);
    if (sem == SEM_FAILED)
        return false;
    m_handle = sem;
    return true;
}

// Gives up this process's handle only; the semaphore's name stays in the system.
void NamedMutex::Close()
{
    if (m_handle)
        sem_close(static_cast<sem_t*>(m_handle));
    m_handle = nullptr;
}

std::string GetSaveFolder()
{
    std::string folder;
    if (const char* home = getenv("VELKARO_HOME"); home && *home)
        folder = home;
    else if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        folder = std::string(xdg) + "/Velkaro";
    else if (const char* user = getenv("HOME"); user && *user)
        folder = std::string(user) + "/.local/share/Velkaro";
    else
        return {};
    // With a trailing slash, MakeFolders would take the last folder for an inner level: "/x/"
    // would create "/x" with 0755 instead of 0700.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return MakeFolders(folder) ? folder : std::string();
}

}  // namespace sys
