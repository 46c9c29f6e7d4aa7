#pragma once
// Shared by the options, controller, profile and credits screen tests: the interface as start-up
// leaves it, an application for the music volume, the shadow settings and the input devices, a
// save folder of the test's own and profiles in it.

#include "game/app/DrivingGameApp.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "tests/game/data/Fixtures.h"
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace settingstest {

class SettingsScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::ResetInterface();
        setenv("VELKARO_HOME", m_home.Path().c_str(), 1);
    }
    void TearDown() override
    {
        g_UserInterface.Restart();
        DeleteProfiles();
        unsetenv("VELKARO_HOME");
    }

    // Profiles by name, the one at `current` in use.
    static void MakeProfiles(std::initializer_list<const char*> names, int current)
    {
        for (const char* name : names) {
            auto* profile = new CUserProfile;
            std::snprintf(profile->m_name, sizeof(profile->m_name), "%s", name);
            g_Profiles.Add(profile);
        }
        SelectProfile(current);
    }

    // Queued without owner and stacked, as a screen that leaves for it would.
    template <class T>
    T* Open(T* screen)
    {
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        return screen;
    }

    // A key pressed and let go in two frames; the interface updates after each, as the frame does.
    static void Press(int key)
    {
        g_UserInterface.HandleInput(uitest::Keys({key}));
        g_UserInterface.Update(0.0f);
        g_UserInterface.HandleInput(uitest::Keys({}));
        g_UserInterface.Update(0.0f);
    }
    static void Press(int key, int times)
    {
        for (int i = 0; i < times; ++i)
            Press(key);
    }

    template <class T>
    static T* Top()
    {
        return dynamic_cast<T*>(g_UserInterface.GetTopScreen());
    }

    // What the save folder holds now, read back as a restart would.
    static void Restart()
    {
        DeleteProfiles();
        ASSERT_TRUE(LoadProfiles());
        SelectProfile(g_CurrentProfileIndex);
    }

    fixtures::TempFolder m_home;
    CDrivingGameApp      m_app;
};

inline const char* Text(const CWidget* screen, uint32_t id)
{
    const CWidget* w = screen ? screen->GetChildById(id) : nullptr;
    return w && w->GetText() ? w->GetText() : "(none)";
}

}  // namespace settingstest
