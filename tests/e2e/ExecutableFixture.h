// The real executable run from outside: a private home, a script of input, its standard error
// and the frames it captured.

#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct RunResult {
    bool        exited = false;  // ended by itself within the time limit
    int         code = -1;
    std::string errorOutput;     // what it wrote to standard error
};

// The display the game is given: none of the caller's own reaches it.
const std::vector<std::string> kOffscreen = {"SDL_VIDEODRIVER=offscreen"};

// Threads of the software rasteriser a run gets unless the caller's environment says otherwise:
// left to itself it starts one a core in every game of a parallel test run, and they only take
// turns. ctest counts an executable's run for two of its slots (tests/TestSchedule.cmake).
constexpr const char* kRasteriserThreads = "LP_NUM_THREADS=3";

// The environment a game starts with: the caller's own without the entries that begin with one of
// `dropped`, three rasteriser threads unless the caller chose, the private save folder and script,
// then `extra`.
inline std::vector<std::string> GameEnvironment(std::initializer_list<const char*> dropped, const fs::path& home,
                                                const fs::path& script, const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool ours = false;
        for (const char* name : dropped)
            ours = ours || entry.rfind(name, 0) == 0;
        if (!ours)
            env.push_back(entry);
    }
    if (!std::getenv("LP_NUM_THREADS"))
        env.push_back(kRasteriserThreads);
    env.push_back("VELKARO_HOME=" + home.string());
    env.push_back("VELKARO_SCRIPT=" + script.string());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Starts args[0] (looked up on the path) with the environment, its standard error into
// errorPath; the process id, or -1 when it could not start.
inline pid_t SpawnGame(std::vector<std::string> args, std::vector<std::string> env, const fs::path& errorPath)
{
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

class ExecutableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("velkaro-e2e-" + std::to_string(getpid()) + "-"
                                             + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "home");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    RunResult Run(const std::string& script, int timeoutSeconds = 120, const std::vector<std::string>& display = kOffscreen)
    {
        fs::path scriptPath = m_dir / "script.txt";
        std::ofstream(scriptPath) << script;
        const fs::path errorPath = m_dir / "stderr.txt";
        const pid_t pid = SpawnGame({VELKARO_EXE},
                                    GameEnvironment({"VELKARO_HOME=", "VELKARO_SCRIPT=", "SDL_VIDEODRIVER=", "DISPLAY=",
                                                     "WAYLAND_DISPLAY="},
                                                    m_dir / "home", scriptPath, display),
                                    errorPath);
        RunResult result;
        if (pid <= 0)
            return result;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        result.exited = WIFEXITED(status);
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream errors(errorPath);
        std::stringstream text;
        text << errors.rdbuf();
        result.errorOutput = text.str();
        return result;
    }

    fs::path m_dir;
};

struct Image {
    int                  width = 0;
    int                  height = 0;
    std::vector<uint8_t> rgb;
};

bool ReadPpm(const fs::path& path, Image& image)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    if (!(in >> magic >> image.width >> image.height >> maxValue) || magic != "P6" || maxValue != 255)
        return false;
    in.get();
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
    return in.gcount() == static_cast<std::streamsize>(image.rgb.size());
}

// Share of pixels that differ by more than a small amount between two frames of one size.
double DifferentShare(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.empty())
        return 1.0;
    size_t different = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3) {
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])));
        different += d > 24;
    }
    return static_cast<double>(different) / static_cast<double>(a.rgb.size() / 3);
}

// Share of pixels that are not black: a drawn screen rather than a cleared buffer.
double LitShare(const Image& image)
{
    size_t lit = 0;
    for (size_t i = 0; i < image.rgb.size(); i += 3)
        lit += image.rgb[i] > 16 || image.rgb[i + 1] > 16 || image.rgb[i + 2] > 16;
    return image.rgb.empty() ? 0.0 : static_cast<double>(lit) / static_cast<double>(image.rgb.size() / 3);
}

// The settings dialog answered, then the front end's first frames.
const std::string kStart = "wait 10\nkey Return\nwait 30\n";

// A screen opened or closed over the race view: waited on the interface's clock, since a frame
// with the race behind it takes many times a menu frame in software, and a count of frames that
// suits the one is far too long for the other.
const std::string kScreenChange = "waitui 1.5\n";

// The key pressed times times, each followed by waitFrames frames.
inline std::string Keys(const char* key, int times = 1, int waitFrames = 3)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += std::string("key ") + key + "\nwait " + std::to_string(waitFrames) + "\n";
    return s;
}

// Letters typed into the focused entry, one key each.
inline std::string Typed(const std::string& letters)
{
    std::string s;
    for (char c : letters)
        s += Keys(std::string(1, c).c_str(), 1);
    return s;
}

// Rows painted the results' player colour from edge to edge.
inline int PlayerColourRows(const Image& image)
{
    int rows = 0;
    for (int y = 0; y < image.height; ++y) {
        int blue = 0;
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
            blue += p[0] < 40 && p[1] < 40 && p[2] > 200;
        }
        rows += blue > image.width * 6 / 10;
    }
    return rows;
}

// Share of differing pixels inside a rectangle of two frames of one size.
double DifferentShareIn(const Image& a, const Image& b, int left, int top, int right, int bottom)
{
    if (a.width != b.width || a.height != b.height || a.rgb.empty())
        return 1.0;
    size_t different = 0, total = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const size_t i = (static_cast<size_t>(y) * a.width + x) * 3;
            int d = 0;
            for (int c = 0; c < 3; ++c)
                d = std::max(d, std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])));
            different += d > 24;
            ++total;
        }
    return total ? static_cast<double>(different) / static_cast<double>(total) : 1.0;
}

}  // namespace
