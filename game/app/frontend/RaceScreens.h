#pragma once
// The screens that frame a race: waiting on the grid (start, tuning, quit), the finishing order
// with its times, and a series event's prize and trophy or the reward of a series won.

#include "ui/Screens.h"

#include <cstdint>
#include <string>

class CPreRaceScreen : public CBaseScreen {
public:
    enum ECommand : int { Start = 1, Tuning = 2, Quit = 3 };

    CPreRaceScreen();
    ~CPreRaceScreen() override;
    void OnCommand(int id) override;
    void OnAcceptButton() override { AcceptClickedAsCommand(); }
};

extern CPreRaceScreen* g_PreRaceScreen;  // while it exists; the tuning screens show it again

class CRaceResultsScreen : public CBaseScreen {
public:
    static constexpr int kFirstRowOffset = 30, kRowSpacing = 25;
    static constexpr uint32_t kPlayerRowColour = 0xFF0000FF;

    CRaceResultsScreen();
    void OnAccept() override;
    void OnAcceptButton() override { OnAccept(); }

    // The texts of one row as the screen shows them: driver at position p.
    struct Row {
        int         driver = -1;
        std::string number, name, car, bestLap, total;
    };
    static Row BuildRow(int position);

private:
    void AddRows();
};

class CRaceRewardsScreen : public CBaseScreen {
public:
    enum EMode : int { SeriesWon = 0, SeriesEvent = 1 };

    explicit CRaceRewardsScreen(int mode);
    void OnOpened() override;
    void OnAccept() override;
    void OnAcceptButton() override { OnAccept(); }

    int         GetMode() const { return m_mode; }
    int         GetTotal() const { return m_total; }
    const std::string& GetTrophyMesh() const { return m_trophyMesh; }
    CWidget*    GetTrophyPreview() const { return m_trophyPreview; }
    bool        PlayerCounts() const { return m_playerCounts; }

private:
    int         m_mode = SeriesEvent;
    int         m_total = 0;
    bool        m_playerCounts = false;  // finished without a lap left undriven
    std::string m_trophyMesh;            // empty: no trophy
    CWidget*    m_trophyPreview = nullptr;  // a child, when the preview could be made
};
