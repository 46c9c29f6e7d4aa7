/*
 * Writes and reads the video options through CDrivingGameApp in a temporary folder that
 * VELKARO_HOME points to. SetUp removes the folder and sets the variable before each test, so each
 * starts without a file, and TearDown removes the folder again.
 */
#include "game/app/DrivingGameApp.h"
#include "game/data/SaveFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class VideoOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at once out of each other's folder.
        m_home = fs::temp_directory_path() / ("velkaro-video-" + std::to_string(getpid()));
        fs::remove_all(m_home);
        // Copied into a string at once, as setenv may invalidate the pointer getenv returned.
        const char* old = getenv("VELKARO_HOME");
        m_oldHome = old ? old : "";
        setenv("VELKARO_HOME", m_home.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("VELKARO_HOME", m_oldHome.c_str(), 1);
        fs::remove_all(m_home);
    }
    std::string FileText()
    {
        std::ifstream in(m_home / "videooptions.ini", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path         m_home;
    std::string      m_oldHome;
    CDrivingGameApp  m_app;
};

TEST_F(VideoOptionsTest, AMissingFileLeavesTheDesktopDefaults)
{
    int width = 0, height = 0;
    bool fullScreen = true;
    m_app.ReadVideoOptions(width, height, fullScreen);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_TRUE(fullScreen);
}

TEST_F(VideoOptionsTest, WritesExactlyFourLinesAndReadsThemBack)
{
    ASSERT_TRUE(m_app.WriteVideoOptions(1280, 800, true));
    EXPECT_EQ(FileText(), "[Resolution]\nWidth = 1280\nHeight = 800\nFullScreen = 1\n");
    int width = 0, height = 0;
    // Starts as the opposite of the stored value, so the check fails if the line is not read.
    bool fullScreen = false;
    m_app.ReadVideoOptions(width, height, fullScreen);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 800);
    EXPECT_TRUE(fullScreen);
}

TEST_F(VideoOptionsTest, AFileWrittenByHandIsReadAndItsFullScreenIgnoredLater)
{
    fs::create_directories(m_home);
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the read. Carriage returns and spaces around names and values must not matter.
    std::ofstream(m_home / "videooptions.ini") << "[Resolution]\r\nWidth=1024\r\n  Height = 768 \r\nFullScreen = 0\r\n";
    int width = 0, height = 0;
    bool fullScreen = true;
    m_app.ReadVideoOptions(width, height, fullScreen);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    EXPECT_FALSE(fullScreen);
}

TEST_F(VideoOptionsTest, AFailedSaveKeepsTheOldFile)
{
    ASSERT_TRUE(m_app.WriteVideoOptions(800, 600, true));
    for (ESaveFault fault : {ESaveFault::Write, ESaveFault::Flush, ESaveFault::Rename}) {
        InjectSaveFault(fault, 5);
        EXPECT_FALSE(m_app.WriteVideoOptions(1920, 1080, true));
        EXPECT_EQ(FileText(), "[Resolution]\nWidth = 800\nHeight = 600\nFullScreen = 1\n");
    }
}

}  // namespace
