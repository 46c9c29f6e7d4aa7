#pragma once
// The in-race menu over the HUD: Escape or the pad's Start pauses the race and offers resume,
// restart and quit; during the replay it shows the playback's progress. On a session client the
// race keeps running underneath and there is no restart.

#include "ui/BasicWidgets.h"

class CDrivingGameApp;
class CReplay;

namespace hudmenu {
enum EHudMenuControl : uint32_t { kResume = 1, kRestart = 2, kQuit = 3, kReplayBarRect = 9, kReplayCaption = 10, kTitle = 11 };
inline constexpr uint16_t kPadStart = 0x0010;
}  // namespace hudmenu

class CHudMenuScreen : public CWidget {
public:
    // The layout is "<UI data root>\ui\hud\hudmenu.scr". The replay is g_Replay unless given.
    explicit CHudMenuScreen(CDrivingGameApp& app, CReplay* replay = nullptr);
    ~CHudMenuScreen() override;

    void OnInput(const InputSnapshot& current, const InputSnapshot& previous) override;
    void OnCommand(int id) override;
    void OnUpdate(float dt) override;
    void DrawSelf(int x, int y) override;

    void ShowReplayControls(bool show);
    void EnterReplay() { ShowReplayControls(true); }

    void SetNetwork(bool network) { m_network = network; }
    bool IsNetwork() const { return m_network; }
    bool IsMenuShown() const { return m_menuShown; }
    bool LoadedLayout() const { return m_layoutLoaded; }
    CProgressBar* ReplayBar() const { return m_replayBar; }

private:
    void ShowMenu();
    void HideMenu();
    void HideButtons();
    bool ButtonsShown() const;

    CDrivingGameApp& m_app;
    CReplay*         m_replay = nullptr;
    CProgressBar*    m_replayBar = nullptr;  // a child
    bool             m_layoutLoaded = false;
    bool             m_menuShown = false;
    bool             m_network = false;
};

extern CHudMenuScreen* g_HudMenuScreen;
