#pragma once
// The last choices before a race: laps, opponents and their cars, difficulty, the three race
// toggles and the gearbox. Accepting fills the race's driver table (opponents named from
// "drivers.txt", or the series' own grid), keeps the choices in the profile and starts the load.

#include "engine/core/Str.h"
#include "ui/Screens.h"

#include <cstdint>
#include <vector>

class CCarDefinition;
class CTexture;

// The opponent names of quick races: the "Name" of sections "Driver 0", "Driver 1" ...; none
// when the file is missing. Entry 0 is never given to an opponent.
std::vector<VelkaroEngine::CStr> ReadDriverNames(const char* dataFolder);

// The car of quick-race opponent n (1 ..) by the rule (0 each catalogue car in turn after the
// player's, 1 a random car of the player's class, 2 the player's car). Null without cars.
CCarDefinition* ChooseOpponentCar(int rule, int n, const CCarDefinition* playerCar);

class CRaceOptionsScreen : public CBaseScreen {
public:
    enum EControl : int {
        Laps = 2, Toggle1 = 4, Toggle2 = 6, Toggle3 = 8, Gearbox = 10, Difficulty = 12, OpponentCars = 15,
        Opponents = 18
    };

    CRaceOptionsScreen();
    ~CRaceOptionsScreen() override;
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void DrawSelf(int px, int py) override;
    void OnAccept() override;
    void OnAcceptButton() override { OnAccept(); }
    void OnBack() override;

    int GetValue(int control) const;

private:
    void RefreshLabel(int control);
    void SetUpRace();

    int32_t    m_laps = 2, m_opponents = 5, m_difficulty = 1, m_opponentCars = 0;
    int32_t    m_toggles[3] = {1, 1, 1};
    int32_t    m_gearbox = 0;  // 1 manual
    WidgetRect m_panel;
    CTexture*  m_backdrop = nullptr;  // the interface's backdrop, under the dimming
};
