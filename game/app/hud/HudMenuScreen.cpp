/*
 * Lays a pause menu and a replay bar over the running race, and steers the game state from them.
 * OnInput toggles between ShowMenu and HideMenu, while OnCommand handles the menu's own buttons.
 * Whether the menu is open is read from the resume button's visibility, which gates input,
 * commands and drawing alike. In a network game, opening the menu and resuming by button leave the
 * game state alone.
 */
#include "game/app/hud/HudMenuScreen.h"

#include "game/app/DrivingGameApp.h"
#include "game/app/hud/HudScreen.h"
#include "game/app/race/Replay.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cstdio>

CHudMenuScreen* g_HudMenuScreen = nullptr;

using namespace hudmenu;

// Widget kReplayBarRect just marks a place in the layout: the progress bar is created over its
// rectangle. Without it m_replayBar stays null, which the other methods test. The newest menu
// registers itself as the global one and starts with everything hidden.
CHudMenuScreen::CHudMenuScreen(CDrivingGameApp& app, CReplay* replay) : m_app(app), m_replay(replay)
{
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    char path[512];
    std::snprintf(path, sizeof path, "%s\\ui\\hud\\hudmenu.scr", g_UserInterface.GetRoot());
    m_layoutLoaded = LoadLayout(path);
    if (CWidget* place = GetChildById(kReplayBarRect)) {
        const WidgetRect r = place->GetRect();
        m_replayBar = new CProgressBar;
        m_replayBar->Create(r.left, r.top, r.right - r.left, r.bottom - r.top, this, 0);
        m_replayBar->SetRange(0, 1000);
        m_replayBar->SetValue(0);
        m_replayBar->SetFrameColour(0xC0101418);
        m_replayBar->SetBackColour(0x80202838);
        m_replayBar->SetFillColour(0xFFE8A020);
        AddChild(m_replayBar);
    }
    g_HudMenuScreen = this;
    HideButtons();
    ShowReplayControls(false);
}

CHudMenuScreen::~CHudMenuScreen()
{
    // Compared first, so that destroying an older menu does not clear the pointer to a newer one.
    if (g_HudMenuScreen == this)
        g_HudMenuScreen = nullptr;
}

// The button itself holds the state, so it cannot disagree with what is on screen. If the layout
// has no such button, the answer is false.
bool CHudMenuScreen::ButtonsShown() const
{
    const CWidget* resume = GetChildById(kResume);
    return resume && resume->IsVisible();
}

void CHudMenuScreen::HideButtons()
{
    for (uint32_t id : {kResume, kRestart, kQuit, kTitle})
        if (CWidget* b = GetChildById(id))
            b->SetVisible(false);
}

void CHudMenuScreen::ShowReplayControls(bool show)
{
    if (m_replayBar)
        m_replayBar->SetVisible(show);
    if (CWidget* caption = GetChildById(kReplayCaption))
        caption->SetVisible(show);
}

void CHudMenuScreen::ShowMenu()
{
    m_menuShown = true;
    g_UserInterface.ShowCursor(true);
    for (uint32_t id : {kResume, kQuit, kTitle})
        if (CWidget* b = GetChildById(id))
            b->SetVisible(true);
    // Set both ways, since the network flag may change between two openings.
    if (CWidget* restart = GetChildById(kRestart))
        restart->SetVisible(!m_network);
    // Cleared first, so that resume alone holds the focus and a confirm press continues the race.
    ClearChildFocus();
    if (CWidget* resume = GetChildById(kResume))
        resume->SetFocus(true);
    if (!m_network)
        m_app.SetGameState(Paused);  // also restarts the race clock
    m_app.StopCarSounds();
}

void CHudMenuScreen::HideMenu()
{
    m_menuShown = false;
    g_UserInterface.ShowCursor(false);
    HideButtons();
    // A replay that is not recording is taken to be playing back, so its controls come up again.
    // The replay given to the constructor goes before the global one.
    if (!(m_replay ? *m_replay : g_Replay).IsRecording())
        ShowReplayControls(true);
    ClearChildFocus();
    m_app.SetGameState(Racing);
}

void CHudMenuScreen::OnInput(const InputSnapshot& current, const InputSnapshot& previous)
{
    bool toggle = false;
    // Compares two snapshots, so a key held down toggles once instead of on each update.
    if (current.IsKeyboard())
        toggle = KeyEdge(current, previous, uikey::kEscape);
    else if (current.IsXInput())
        toggle = PadEdge(current, previous, kPadStart);
    if (!toggle)
        return;
    if (ButtonsShown())
        HideMenu();
    else
        ShowMenu();
}

void CHudMenuScreen::OnCommand(int id)
{
    // Ignores commands that arrive while the menu is hidden, so a hidden button cannot restart or
    // end the race.
    if (!ButtonsShown())
        return;
    switch (id) {
    case kResume:
        m_menuShown = false;
        g_UserInterface.ShowCursor(false);
        HideButtons();
        ClearChildFocus();
        // SetGameState restarts the race clock, as the key's way back does.
        if (!m_network)
            m_app.SetGameState(Racing);
        break;
    case kRestart:
        // The button is already hidden in a network game; this also refuses a command that comes
        // some other way.
        if (m_network)
            return;
        m_app.RestartRace();
        m_menuShown = false;
        HideButtons();
        ClearChildFocus();
        m_app.SetGameState(Racing);
        break;
    case kQuit:
        // The HUD goes first and its global pointer is cleared, so nothing reaches it through that
        // pointer afterwards. EndRace is called through m_app after Close, so this object has to
        // outlive that call.
        if (g_HudScreen) {
            g_HudScreen->Close(0);
            g_HudScreen = nullptr;
        }
        Close(0);
        m_app.EndRace();
        break;
    default:
        break;
    }
}

void CHudMenuScreen::OnUpdate(float dt)
{
    CWidget::OnUpdate(dt);
    // Runs while the bar is hidden too, so it is up to date when it appears.
    if (m_replayBar)
        m_replayBar->SetValue((m_replay ? *m_replay : g_Replay).GetProgress());
}

// While paused: the race dimmed, and a framed panel behind the title and the buttons.
void CHudMenuScreen::DrawSelf(int, int)
{
    if (!ButtonsShown())
        return;
    const UIVector2 one{1.0f, 1.0f};
    g_UserInterface.DrawRect({0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight()}, one, 0x90000000);
    // Start values for the search: the panel grows from 350 to enclose the visible widgets, so a
    // hidden restart button does not count. Widgets from 200 to 480 give a panel from 176 to 504.
    int top = 350, bottom = 350;
    for (uint32_t id : {kTitle, kResume, kRestart, kQuit})
        if (const CWidget* w = GetChildById(id); w && w->IsVisible()) {
            top = std::min(top, w->GetTop());
            bottom = std::max(bottom, w->GetBottom());
        }
    const WidgetRect panel{460, top - 24, 820, bottom + 24};
    g_UserInterface.DrawRect(panel, one, 0xE0141822);
    g_UserInterface.DrawBorder(panel, one, 2, 0xFF8894A8);
    // A strip three pixels high, placed inside the two-pixel border so that it does not cover it.
    g_UserInterface.DrawRect({panel.left + 2, panel.top + 2, panel.right - 2, panel.top + 5}, one, 0xFFFF9A20);
}
