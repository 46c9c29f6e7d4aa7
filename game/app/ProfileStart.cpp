/*
 * Turns an entered name into the current profile. An empty name is refused silently and a taken
 * one with a message box; otherwise the profile is added, selected and saved.
 */
#include "game/app/ProfileStart.h"

#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "platform/system/System.h"
#include "ui/Screens.h"
#include "ui/UserInterface.h"

#include <cstdio>
#include <cstring>

bool CreateProfileCallback(const char* name)
{
    if (!name || !name[0])
        return false;
    // The comparison is exact, so names differing only in case count as different.
    for (CUserProfile* profile : g_Profiles)
        if (std::strcmp(profile->m_name, name) == 0) {
            g_UserInterface.AddScreen(new CDialogBoxScreen("A profile with this name already exists", Message, nullptr, 32),
                                      nullptr);
            return false;
        }
    auto* profile = new CUserProfile;
    std::snprintf(profile->m_name, sizeof(profile->m_name), "%s", name);
    g_Profiles.Add(profile);
    // Selected by the last index, where Add has just put it.
    SelectProfile(g_Profiles.GetSize() - 1);
    // The profile stays current in memory either way; the next save tries again.
    if (!SaveProfiles())
        sys::DebugOutput("APP: could not save %s\n", kProfilesFileName);
    return true;
}
