#pragma once
// The main menu. A command fades the whole screen to black with input off; when the fade is over
// the title closes and opens the chosen screen (or ends the game).

#include "ui/Screens.h"

class CTitleScreen : public CBaseScreen {
public:
    static constexpr int   kFadeTimer   = 2;
    static constexpr float kFadeSeconds = 0.5f;

    enum ECommand : int { QuickRace = 1, Career, Multiplayer, LapRecords, Profiles, Options, Credits, Quit };

    CTitleScreen();
    void OnCommand(int id) override;
    void OnTimer(int id) override;
    void OnOpened() override;
    void OnAcceptButton() override;
    void OnAccept() override {}
    void OnBack() override {}

    int GetChosenCommand() const { return m_command; }

private:
    int m_command = 0;
};
