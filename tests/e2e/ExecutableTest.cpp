// Drives the real executable headless: its settings dialog answered by scripted keys, frames
// drawn and read back, the window closed as the window manager would.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    bool exited = false;  // ended by itself within the time limit
    int  code = -1;
};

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

    RunResult Run(const std::string& script, int timeoutSeconds = 120, const std::vector<std::string>& extraEnv = {})
    {
        fs::path scriptPath = m_dir / "script.txt";
        std::ofstream(scriptPath) << script;

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("VELKARO_HOME=", 0) != 0 && entry.rfind("VELKARO_SCRIPT=", 0) != 0
                && entry.rfind("SDL_VIDEODRIVER=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("VELKARO_HOME=" + (m_dir / "home").string());
        env.push_back("VELKARO_SCRIPT=" + scriptPath.string());
        if (extraEnv.empty())
            env.push_back("SDL_VIDEODRIVER=offscreen");
        for (const std::string& entry : extraEnv)
            env.push_back(entry);
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        std::string exe = VELKARO_EXE;
        char* argv[] = {exe.data(), nullptr};
        pid_t pid = 0;
        RunResult result;
        if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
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

TEST_F(ExecutableTest, PlayDrawsTheClearedFrontEndAndClosesCleanly)
{
    fs::path frame = m_dir / "frame.ppm";
    RunResult run = Run("wait 10\nkey Return\nwait 30\ncapture " + frame.string() + "\nwait 3\nclose\n");
    ASSERT_TRUE(run.exited) << "the game did not end by itself";
    EXPECT_EQ(run.code, 0);

    Image image;
    ASSERT_TRUE(ReadPpm(frame, image)) << "no frame was captured";
    // Full screen at the desktop's size, cleared to opaque black.
    EXPECT_EQ(image.width, 1024);
    EXPECT_EQ(image.height, 768);
    size_t nonBlack = 0;
    for (uint8_t v : image.rgb)
        nonBlack += v != 0;
    EXPECT_EQ(nonBlack, 0u);
}

TEST_F(ExecutableTest, ExitInTheSettingsDialogEndsSilently)
{
    fs::path frame = m_dir / "frame.ppm";
    RunResult run = Run("wait 10\nkey Escape\nwait 30\ncapture " + frame.string() + "\n");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0);
    EXPECT_FALSE(fs::exists(frame)) << "nothing is drawn after Exit";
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
