#pragma once
// The session's place in the game: the hooks of the race, the level, the race table and the
// manager that a network race fills, and the frame's and window procedure's calls.

#include <cstdint>
#include <functional>

#include "game/app/net/MultiplayerClientGame.h"
#include "game/app/net/MultiplayerHost.h"

class CCarDefinition;
class CTrackDefinition;
class CRaceLevel;

// The lobby owns these once it lands: whether it is the screen on top, and what it does when a
// race start chose the track. Empty: no lobby, so a race start is not taken.
struct SessionLobbyHooks {
    std::function<bool()> isLobbyOnTop;
    std::function<void()> startLoading;
};
extern SessionLobbyHooks g_SessionLobbyHooks;

// The car definition whose folder has this name, ignoring case and where the folder lies (the
// last match wins); -1 when none.
int32_t FindCarByFolderName(const char* folderName);
const char* CarFolderName(const CCarDefinition& car);  // the last part of its folder
CTrackDefinition* FindTrackByPath(const char* path);   // ignoring case; null when none

// What the race step asks of the session for car i: 0 this machine drives it, 1 it follows the
// states its player sends, 2 its player is not racing and it stands with zero inputs.
int32_t SessionCarMode(int32_t car);
