#pragma once
// Every profile of the machine and the one in use, saved together as "profiles.dat".

#include "engine/core/Array.h"

#include <cstdint>
#include <string>

class CUserProfile;
class CGameOptions;
class CCareer;
class CCarParams;

extern CArray<CUserProfile*> g_Profiles;             // owned, in file order
extern int32_t               g_CurrentProfileIndex;
extern CUserProfile*         g_CurrentProfile;
extern CGameOptions*         g_CurrentOptions;
extern CCareer*              g_CurrentCareer;
extern CUserProfile          g_DefaultProfile;       // in use before a profile is loaded or made

inline constexpr int32_t kProfilesFileVersion = 1;
inline constexpr const char* kProfilesFileName = "profiles.dat";
inline constexpr const char* kProfilesBackupName = "profiles.dat.bak";

// Points the three current pointers (and the index) at a profile of g_Profiles, or at the
// default profile for an index out of range.
void SelectProfile(int32_t index);
void DeleteProfiles();  // empties g_Profiles; the current pointers go back to the default profile

// The save folder's profile file, written whole through a temporary file: false leaves the old
// file as it was.
bool SaveProfiles();
bool SaveProfilesTo(const std::string& path);
// Empties g_Profiles, then reads the file. False when it is missing, of another version, or a
// profile record cannot be read: the profiles before it stay, and a copy of the file is kept as
// "profiles.dat.bak" beside it, so the next save cannot lose what could not be read.
bool LoadProfiles();
bool LoadProfilesFrom(const std::string& path);

bool AddTuningSetup(const CCarParams& setup);  // a copy onto the current profile's list
void RemoveTuningSetup(CCarParams* setup);     // by address; a pointer not in the list does nothing
