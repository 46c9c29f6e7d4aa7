// The name entry's callback for a new profile: the names it refuses, the message for a name
// already taken, and a new profile becoming the current one and reaching the save file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "game/app/DrivingGameApp.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "tests/ui/UiTestSupport.h"

namespace {

// Each test gets an empty save folder, named to the game through VELKARO_HOME, and an empty
// profile list, so the profile counts below are exact and no real save file is touched.
class CreateProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home = std::filesystem::path(::testing::TempDir()) / "create-profile-home";
        // Cleared before it is made, since a run that broke off would leave its save file here.
        std::filesystem::remove_all(m_home);
        std::filesystem::create_directories(m_home);
        setenv("VELKARO_HOME", m_home.c_str(), 1);
        uitest::ResetInterface();
        // The profile list is global and outlives a test, so it is emptied on the way in as well
        // as in TearDown.
        DeleteProfiles();
    }
    void TearDown() override
    {
        DeleteProfiles();
        g_UserInterface.Restart();
        unsetenv("VELKARO_HOME");
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that can't be removed
        // doesn't fail the test.
        std::filesystem::remove_all(m_home, ignored);
    }
    std::filesystem::path m_home;
};

TEST_F(CreateProfileTest, RefusedNamesLeaveTheProfilesAsTheyWere)
{
    ASSERT_TRUE(CreateProfileCallback("Mara"));
    const int pendingBefore = g_UserInterface.GetPendingCount();
    const struct { const char* name; bool message; } cases[] = {
        {nullptr, false}, {"", false}, {"Mara", true},
    };
    for (const auto& c : cases) {
        // Taken afresh for each name because pending entries pile up: no update runs in this test
        // to work them off.
        const int pending = g_UserInterface.GetPendingCount();
        EXPECT_FALSE(CreateProfileCallback(c.name)) << (c.name ? c.name : "null");
        EXPECT_EQ(g_Profiles.GetSize(), 1);
        // Null and empty names are refused silently; only the taken name queues a message, so the
        // count grows by one there.
        EXPECT_EQ(g_UserInterface.GetPendingCount() - pending, c.message ? 1 : 0) << (c.name ? c.name : "null");
    }
    EXPECT_GT(g_UserInterface.GetPendingCount(), pendingBefore);
    // Names differ byte for byte: another case is another driver.
    EXPECT_TRUE(CreateProfileCallback("mara"));
    EXPECT_EQ(g_Profiles.GetSize(), 2);
}

TEST_F(CreateProfileTest, ANewProfileBecomesCurrentAndIsSaved)
{
    ASSERT_TRUE(CreateProfileCallback("Ines"));
    ASSERT_EQ(g_Profiles.GetSize(), 1);
    CUserProfile* made = g_Profiles[0];
    EXPECT_STREQ(made->m_name, "Ines");
    EXPECT_EQ(g_CurrentProfile, made);
    EXPECT_EQ(g_CurrentOptions, &made->m_options);
    EXPECT_EQ(g_CurrentCareer, &made->m_career);
    ASSERT_TRUE(std::filesystem::exists(m_home / kProfilesFileName));
    // Emptying the list first means the name checked below can only come from the file. The
    // pointer made is not used after this.
    DeleteProfiles();
    ASSERT_TRUE(LoadProfilesFrom((m_home / kProfilesFileName).string()));
    ASSERT_EQ(g_Profiles.GetSize(), 1);
    EXPECT_STREQ(g_Profiles[0]->m_name, "Ines");
}

}  // namespace
