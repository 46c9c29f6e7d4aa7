// Drives the real executable headless: its settings dialog answered by scripted keys, frames
// drawn and read back, the window closed as the window manager would.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool ours = false;
            for (const char* name : {"VELKARO_HOME=", "VELKARO_SCRIPT=", "SDL_VIDEODRIVER=", "DISPLAY=", "WAYLAND_DISPLAY="})
                ours = ours || entry.rfind(name, 0) == 0;
            if (!ours)
                env.push_back(entry);
        }
        env.push_back("VELKARO_HOME=" + (m_dir / "home").string());
        env.push_back("VELKARO_SCRIPT=" + scriptPath.string());
        for (const std::string& entry : display)
            env.push_back(entry);
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        std::string exe = VELKARO_EXE;
        char* argv[] = {exe.data(), nullptr};
        const fs::path errorPath = m_dir / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        RunResult result;
        const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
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

TEST_F(ExecutableTest, PlayDrawsTheFrontEndWithItsCursorAndClosesCleanly)
{
    fs::path frame = m_dir / "frame.ppm";
    RunResult run = Run("wait 10\nkey Return\nwait 30\ncapture " + frame.string() + "\nwait 3\nclose\n");
    ASSERT_TRUE(run.exited) << "the game did not end by itself";
    EXPECT_EQ(run.code, 0);

    Image image;
    ASSERT_TRUE(ReadPpm(frame, image)) << "no frame was captured";
    // Full screen at the desktop's size, cleared to opaque black; no screen is open yet, so the
    // interface draws only its cursor.
    EXPECT_EQ(image.width, 1024);
    EXPECT_EQ(image.height, 768);
    int left = image.width, right = -1, top = image.height, bottom = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
            if (p[0] || p[1] || p[2]) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    ASSERT_GE(right, 0) << "no cursor";
    EXPECT_LE(right - left, 48) << "only the cursor is drawn";
    EXPECT_LE(bottom - top, 48);

}

// Lowered capabilities still meet the minimum: the game runs its simpler paths instead of ending.
TEST_F(ExecutableTest, LowCapsStillPlays)
{
    fs::path frame = m_dir / "frame.ppm";
    RunResult run = Run("wait 10\nkey Return\nwait 10\ncapture " + frame.string() + "\nwait 3\nclose\n", 120,
                        {"SDL_VIDEODRIVER=offscreen", "VELKARO_GFX_LOWCAPS=1"});
    ASSERT_TRUE(run.exited) << "the game did not end by itself";
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.errorOutput.find("minimum requirements"), std::string::npos) << run.errorOutput;
    Image image;
    EXPECT_TRUE(ReadPpm(frame, image)) << "no frame was drawn";
}

TEST_F(ExecutableTest, ExitInTheSettingsDialogEndsSilently)
{
    fs::path frame = m_dir / "frame.ppm";
    RunResult run = Run("wait 10\nkey Escape\nwait 30\ncapture " + frame.string() + "\n");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);
    EXPECT_FALSE(fs::exists(frame)) << "nothing is drawn after Exit";
}

// With no display and no driver asked for, the game says so and fails at once instead of waiting
// on a settings dialog nobody can see.
TEST_F(ExecutableTest, NoDisplayFailsAtOnceWithAMessage)
{
    RunResult run = Run("", 20, {});
    ASSERT_TRUE(run.exited) << "still waiting after 20 s";
    EXPECT_NE(run.code, 0);
    EXPECT_NE(run.errorOutput.find("No display"), std::string::npos) << run.errorOutput;
    EXPECT_NE(run.errorOutput.find("SDL_VIDEODRIVER=offscreen"), std::string::npos) << run.errorOutput;
}

// The same on an X display, where focus comes from the X server: a virtual framebuffer stands in
// for the desktop.
TEST_F(ExecutableTest, PlayAndCloseOnAnXDisplay)
{
    const char* xvfb = "/usr/bin/Xvfb";
    if (access(xvfb, X_OK) != 0)
        GTEST_SKIP() << "no Xvfb";
    const std::string display = ":" + std::to_string(90 + getpid() % 400);
    std::string screen = "1280x800x24";
    char* argv[] = {const_cast<char*>(xvfb), const_cast<char*>(display.c_str()), const_cast<char*>("-screen"),
                    const_cast<char*>("0"), screen.data(), const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),
                    nullptr};
    pid_t server = 0;
    ASSERT_EQ(posix_spawn(&server, xvfb, nullptr, nullptr, argv, environ), 0);
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    for (int i = 0; i < 200 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));

    fs::path frame = m_dir / "frame.ppm";
    RunResult run = Run("wait 20\nkey Return\nwait 300\ncapture " + frame.string() + "\nwait 3\nclose\n", 120,
                        {"SDL_VIDEODRIVER=x11", "DISPLAY=" + display});
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    ASSERT_TRUE(run.exited) << "the game did not end by itself";
    EXPECT_EQ(run.code, 0);
    Image image;
    ASSERT_TRUE(ReadPpm(frame, image)) << "no frame was captured";
    EXPECT_EQ(image.width, 1280);
    EXPECT_EQ(image.height, 800);
}

}  // namespace
