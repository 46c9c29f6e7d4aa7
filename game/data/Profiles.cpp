/*
 * Holds the machine's profiles in g_Profiles and keeps three pointers on the profile in use, its
 * options and its career. SelectProfile moves all three together, and DeleteProfiles puts them
 * back on the default profile before it empties the list. Loading starts with DeleteProfiles and
 * restores the index alone, so SelectProfile must follow before the pointers leave the default
 * profile. The default profile is not in the list, so saving does not write it.
 */
#include "game/data/Profiles.h"

#include "game/data/SaveFile.h"
#include "game/data/SaveStream.h"
#include "game/data/UserProfile.h"

#include <algorithm>
#include <vector>

CArray<CUserProfile*> g_Profiles;
CUserProfile          g_DefaultProfile;
int32_t               g_CurrentProfileIndex = 0;
CUserProfile*         g_CurrentProfile      = &g_DefaultProfile;
CGameOptions*         g_CurrentOptions      = &g_DefaultProfile.m_options;
CCareer*              g_CurrentCareer       = &g_DefaultProfile.m_career;

void SelectProfile(int32_t index)
{
    CUserProfile* profile = &g_DefaultProfile;
    if (index >= 0 && index < g_Profiles.GetSize())
        profile = g_Profiles[index];
    g_CurrentProfileIndex = index;
    g_CurrentProfile = profile;
    g_CurrentOptions = &profile->m_options;
    g_CurrentCareer = &profile->m_career;
}

void DeleteProfiles()
{
    // Moves the pointers off the list before its profiles are deleted, so none is left pointing at
    // freed memory.
    SelectProfile(-1);
    g_CurrentProfileIndex = 0;
    for (CUserProfile* profile : g_Profiles)
        delete profile;
    g_Profiles.RemoveAll();
}

bool SaveProfilesTo(const std::string& path)
{
    CSaveWriter out;
    out.WriteInt32(kProfilesFileVersion);
    out.WriteInt32(g_Profiles.GetSize());
    for (const CUserProfile* profile : g_Profiles)
        profile->Save(out);
    out.WriteInt32(g_CurrentProfileIndex);
    return WriteSaveFile(path, out.GetBytes());
}

bool SaveProfiles()
{
    std::string path = GetSaveFilePath(kProfilesFileName);
    return !path.empty() && SaveProfilesTo(path);
}

bool LoadProfilesFrom(const std::string& path)
{
    DeleteProfiles();
    std::vector<uint8_t> bytes;
    if (!ReadSaveFile(path, bytes))
        return false;
    CSaveReader in(bytes);
    bool ok = false;
    int32_t version = 0;
    int32_t count = 0;
    if (in.ReadInt32(version) && version == kProfilesFileVersion && in.ReadInt32(count) && count >= 0) {
        ok = true;
        for (int32_t i = 0; i < count; ++i) {
            CUserProfile* profile = new CUserProfile;
            if (!profile->Load(in)) {
                delete profile;
                ok = false;
                break;
            }
            g_Profiles.Add(profile);
        }
    }
    int32_t current = 0;
    if (ok && !in.ReadInt32(current))
        ok = false;
    // Clamps the stored index to the list: with three profiles 7 becomes 2 and -1 becomes 0, and
    // with no profiles the result is -1.
    if (current >= g_Profiles.GetSize() - 1)
        current = g_Profiles.GetSize() - 1;
    if (current < 0)
        current = g_Profiles.IsEmpty() ? -1 : 0;
    g_CurrentProfileIndex = current;

    if (!ok && !bytes.empty()) {
        // What could not be read would be gone after the next save: keep the file as it was.
        KeepBackup(path, kProfilesBackupName, bytes);
    }
    return ok;
}

bool LoadProfiles()
{
    std::string path = GetSaveFilePath(kProfilesFileName);
    if (path.empty()) {
        // Gives the same outcome as a missing file: an empty list and the default profile in use.
        DeleteProfiles();
        return false;
    }
    return LoadProfilesFrom(path);
}

bool AddTuningSetup(const CCarParams& setup)
{
    g_CurrentProfile->m_setups.Add(setup);
    return true;
}

void RemoveTuningSetup(CCarParams* setup)
{
    CArray<CCarParams>& setups = g_CurrentProfile->m_setups;
    for (int32_t i = 0; i < setups.GetSize(); ++i) {
        // Compares addresses, so another setup with the same values is not taken for this one.
        if (&setups[i] == setup) {
            setups.RemoveAt(i);
            return;
        }
    }
}
