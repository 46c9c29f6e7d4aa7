/*
 * Puts the screens before and after a race on the interface and moves the player between them. The
 * level opens the first two through the hooks set at the end; each screen then closes itself and
 * adds its successor. What they show comes from the shared race record g_RaceInfo, where driver 0
 * is the player and positions count from 0. The results lead to the lap time entry, the lobby, the
 * title, the rewards or the career hub, in that order of testing. The rewards screen pays when it
 * is built and records the event's result when it is accepted, which may open it a second time for
 * the series.
 */
#include "game/app/frontend/RaceScreens.h"

#include "engine/app/GameApplication.h"
#include "engine/render/Shader.h"
#include "game/app/DrivingGameApp.h"
#include "game/app/GameState.h"
#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/RaceFrontEnd.h"
#include "game/app/frontend/TitleScreen.h"
#include "game/app/hud/HudScreen.h"
#include "game/app/race/RaceInfo.h"
#include "game/app/race/RaceManager.h"
#include "game/data/CarDefinition.h"
#include "game/data/Career.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/SeriesDefinition.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cstdio>

// Set by the constructor and cleared as soon as the screen closes, so a non-null pointer means a
// pre-race screen that can still be shown again.
CPreRaceScreen* g_PreRaceScreen = nullptr;

SeriesCarSelectFactory g_SeriesCarSelectFactory = nullptr;
// Null until installed, so callers test them first. Without a factory the tuning command does
// nothing, the lap time entry is skipped, a network race ends at the title screen, and the rewards
// show a plain background in place of the trophy.
TuningScreenFactory    g_TuningScreenFactory = nullptr;
LapTimeEntryFactory    g_LapTimeEntryFactory = nullptr;
LobbyScreenFactory     g_LobbyScreenFactory = nullptr;
TrophyPreviewFactory   g_TrophyPreviewFactory = nullptr;

namespace {

std::string LayoutPath(const char* folder, const char* file)
{
    return std::string(g_UserInterface.GetRoot()) + "\\ui\\" + folder + "\\" + file;
}

// Null when there is no application or it is of another type; callers have to test the result.
CDrivingGameApp* App() { return dynamic_cast<CDrivingGameApp*>(g_Application); }

// The band spans 588 to 800 in virtual units, since 588 + 212 = 800.
constexpr int kPreRaceBandTop = 588, kPreRaceBandHeight = 212;

std::string Grouped(int value)
{
    char text[64];
    CDrivingGameApp::FormatNumber(value, text, sizeof(text));
    return text;
}

std::string Placing(int index)
{
    char text[32];
    CDrivingGameApp::FormatPlacing(index, text, sizeof(text));
    return text;
}

// The test for a complete race: crossing the line is not enough when one of the laps is a
// placeholder. The total time, the gap to the winner and the prize all depend on it.
bool DriverCounts(const RaceDriverRecord& d) { return d.finished && !d.HasPlaceholderLap(); }

}  // namespace

// Turns simulation steps into minutes, seconds and hundredths, cutting off rather than rounding.
// At 50 steps a second, 4321 steps are 86 whole seconds, and 432100 / 50 = 8642 leaves 42
// hundredths: "01:26.42". Negative counts show as zero, and the 64-bit values keep t * 100 from
// overflowing.
void FormatRaceTime(int32_t steps, char* out, int size)
{
    const int64_t t = std::max<int64_t>(steps, 0);
    const int64_t r = static_cast<int64_t>(g_UpdatesPerSecond);
    std::snprintf(out, static_cast<size_t>(size), "%.2i:%.2i.%.2i", static_cast<int>(t / r / 60),
                  static_cast<int>(t / r % 60), static_cast<int>(t * 100 / r % 100));
}

// --- Pre-race ---

CPreRaceScreen::CPreRaceScreen()
{
    // A dark band under the commands keeps them readable over whatever stands on the grid.
    auto* band = new CSolidColorWidget;
    band->SetRect(0, kPreRaceBandTop, g_UserInterface.GetVirtualWidth(), kPreRaceBandHeight);
    band->SetColour(0xB0000000);
    AddChild(band);
    LoadLayout(LayoutPath("prerace", "prerace.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    // The commands stand in a row: Left and Right walk it as Up and Down do.
    CWidget* start = GetChildById(static_cast<uint32_t>(Start));
    CWidget* tuning = GetChildById(static_cast<uint32_t>(Tuning));
    CWidget* quit = GetChildById(static_cast<uint32_t>(Quit));
    // Each link names a neighbour, so the row is joined up only when the layout supplied all three
    // commands.
    if (start && tuning && quit) {
        start->SetLinks(nullptr, nullptr, nullptr, tuning);
        tuning->SetLinks(nullptr, nullptr, start, quit);
        quit->SetLinks(nullptr, nullptr, tuning, nullptr);
    }
    g_PreRaceScreen = this;
    ShowAcceptBack();
    HideBackButton();
    FocusFirst();
    g_UserInterface.ShowCursor(true);
}

CPreRaceScreen::~CPreRaceScreen()
{
    // A newer pre-race screen may already have registered itself; its pointer must survive the end
    // of this one.
    if (g_PreRaceScreen == this)
        g_PreRaceScreen = nullptr;
}

void CPreRaceScreen::OnCommand(int id)
{
    // A command that arrives after closing must not start or end the race a second time.
    if (IsClosed())
        return;
    switch (id) {
    case Start:
        if (g_HudScreen)
            g_HudScreen->SetVisible(true);
        // Given while the cars still settle, the start waits for the settling's end.
        g_RaceManager.AllowStart();
        // The pointer is cleared right here and not left to the destructor, so that no tuning
        // screen brings back a screen that is already closed.
        Close(0);
        g_PreRaceScreen = nullptr;
        g_UserInterface.ShowCursor(false);
        break;
    case Tuning:
        if (!g_TuningScreenFactory)
            return;
        if (CWidget* tuning = g_TuningScreenFactory()) {
            // Hidden, not closed: the race still waits for this screen, and it is found again
            // through g_PreRaceScreen. It stays visible when the factory returns null.
            SetVisible(false);
            g_UserInterface.AddScreen(tuning, nullptr);
        }
        break;
    case Quit: {
        Close(0);
        g_PreRaceScreen = nullptr;
        if (CDrivingGameApp* app = App()) {
            // The HUD's screens are closed before the race they belong to is ended.
            app->CloseHudScreens();
            app->EndRace();
        }
        break;
    }
    default: break;
    }
}

// --- Results ---

CRaceResultsScreen::Row CRaceResultsScreen::BuildRow(int position)
{
    // Builds the texts for one finishing position, counted from 0. The row keeps driver -1 and has
    // no text but its number when no driver holds that position.
    Row row;
    const CRaceInfo& race = g_RaceInfo;
    for (int i = 0; i < race.m_driverCount; ++i)
        if (race.m_drivers[i].position == position) {
            row.driver = i;
            break;
        }
    char text[64];
    std::snprintf(text, sizeof(text), "%i", position + 1);
    row.number = text;
    if (row.driver < 0)
        return row;
    const RaceDriverRecord& d = race.m_drivers[row.driver];
    row.name = d.name;
    row.car = d.car ? d.car->DisplayName() : "";
    // Lap times are stored masked, so the value has to be unmasked before it is compared with the
    // special values or formatted.
    const uint32_t best = UnmaskLapTime(d.bestLap);
    if (d.laps.GetSize() > 0 && best != PlaceholderLap && best != kNoBestLap) {
        FormatRaceTime(static_cast<int32_t>(best), text, sizeof(text));
        row.bestLap = text;
    } else {
        row.bestLap = "--:--.--";
    }
    if (DriverCounts(d)) {
        FormatRaceTime(d.GetTotalTime(), text, sizeof(text));
        row.total = text;
    } else {
        // Only the player is marked "DNF"; an opponent without a complete race gets a blank time.
        row.total = row.driver == 0 ? "DNF" : "--:--.--";
    }
    if (position > 0) {
        // The gap to the winner; none when either of them did not drive the whole race.
        const Row first = BuildRow(0);
        // The winner's row is built just to learn which driver it is. The call goes one level
        // deep, because position 0 skips this block. With totals of 4000 and 4100 steps the gap is
        // the time of 100 steps, after a plus sign.
        if (DriverCounts(d) && first.driver >= 0 && DriverCounts(race.m_drivers[first.driver])) {
            FormatRaceTime(d.GetTotalTime() - race.m_drivers[first.driver].GetTotalTime(), text, sizeof(text));
            row.total += std::string(" +") + text;
        } else {
            row.total += " --:--.--";
        }
    }
    return row;
}

CRaceResultsScreen::CRaceResultsScreen()
{
    LoadLayout(LayoutPath("raceresults", "raceresults.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    AddRows();
    ShowAcceptBack();
    HideBackButton();
}

void CRaceResultsScreen::AddRows()
{
    // Widget 1 heads the first column and also gives every row its height, font and starting
    // point; without it no rows are made.
    CWidget* header = GetChildById(1);
    if (!header)
        return;
    for (int p = 0; p < g_RaceInfo.m_driverCount; ++p) {
        const Row row = BuildRow(p);
        // With a header top of 100, the third row (p = 2) lies at 100 + 30 + 2 * 25 = 180.
        const int top = header->GetTop() + kFirstRowOffset + p * kRowSpacing;
        // The player's bar becomes a child ahead of the row's cells, so that the texts follow it
        // in the child order.
        if (row.driver == 0) {
            auto* bar = new CSolidColorWidget;
            bar->SetRect(0, top, g_UserInterface.GetVirtualWidth(), header->GetHeight());
            bar->SetColour(kPlayerRowColour);
            AddChild(bar);
        }
        // The order matches the header ids 1 to 5, hence column - 1 below. The pointers refer to
        // this pass's row and must not outlive it.
        const std::string* cells[] = {&row.number, &row.name, &row.car, &row.bestLap, &row.total};
        for (int column = 1; column <= 5; ++column) {
            CWidget* columnHeader = GetChildById(static_cast<uint32_t>(column));
            if (!columnHeader)
                continue;
            auto* cell = new CLabel;
            cell->SetRect(columnHeader->GetLeft(), top, columnHeader->GetWidth(), header->GetHeight());
            cell->SetFontObject(header->GetFont());
            cell->SetText(cells[column - 1]->c_str());
            AddChild(cell);
        }
    }
}

void CRaceResultsScreen::OnAccept()
{
    CBaseScreen::OnAccept();
    // The base class may have closed the screen already; going on would open a second successor.
    if (IsClosed())
        return;
    Close(0);
    const RaceDriverRecord& player = g_RaceInfo.m_drivers[0];
    // The player's record means something only when the race had drivers, so the count is tested
    // before the lap time is looked at.
    const bool hasBestLap = g_RaceInfo.m_driverCount > 0 && UnmaskLapTime(player.bestLap) != kNoBestLap;
    const CDrivingGameApp* app = App();
    // Without a driving application there is no track check to fail, and the test passes.
    const bool trackChecked = !app || app->m_level.trackFilesOk;
    // The lap time entry comes before every other successor, and the early return leaves the
    // onward path to it. If the factory gives no screen, the normal choice below still applies.
    if (g_LapTimeEntryFactory && hasBestLap && g_CurrentOptions && g_CurrentOptions->m_lapTimeEntry && trackChecked)
        if (CWidget* entry = g_LapTimeEntryFactory()) {
            g_UserInterface.AddScreen(entry, nullptr);
            return;
        }
    // Network play is tested ahead of the career flag, so a network race does not lead to the
    // career's screens.
    if (g_IsHosting || g_IsNetworkClient) {
        CWidget* lobby = g_LobbyScreenFactory ? g_LobbyScreenFactory() : nullptr;
        g_UserInterface.AddScreen(lobby ? lobby : new CTitleScreen, nullptr);
    } else if (!g_IsCareer) {
        g_UserInterface.AddScreen(new CTitleScreen, nullptr);
    } else if (g_RaceInfo.m_series) {
        g_UserInterface.AddScreen(new CRaceRewardsScreen(CRaceRewardsScreen::SeriesEvent), nullptr);
    } else {
        g_UserInterface.AddScreen(CreateFrontEndScreen(EFrontEndScreen::CareerHub), nullptr);
    }
}

// --- Rewards ---

CRaceRewardsScreen::CRaceRewardsScreen(int mode) : m_mode(mode == SeriesWon ? SeriesWon : SeriesEvent)
{
    // Building this screen pays the money, so it must be made once per reward. Any mode other than
    // SeriesWon has already been turned into SeriesEvent.
    LoadLayout(LayoutPath("racerewards", "racerewards.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    const CSeriesDefinition* series = g_RaceInfo.m_series;
    const RaceDriverRecord& player = g_RaceInfo.m_drivers[0];
    // A driver who crossed the line with a lap never driven did not finish the race.
    m_playerCounts = g_RaceInfo.m_driverCount > 0 && DriverCounts(player);
    auto set = [this](int id, const std::string& text) {
        if (CWidget* label = GetChildById(static_cast<uint32_t>(id)))
            label->SetText(text.c_str());
    };
    float look[3] = {};
    if (m_mode == SeriesEvent) {
        int prize = 0;
        std::string placing = "DNF";
        if (m_playerCounts) {
            placing = Placing(player.position);
            prize = series ? series->GetRacePrize(player.position) : 0;
            static const char* const kCups[3] = {"dravelcupgold.msh", "dravelcupsilver.msh", "dravelcupbronze.msh"};
            // Positions 0 to 2 index the cups; from fourth place on the mesh name stays empty and
            // no preview is made.
            if (player.position >= 0 && player.position <= 2) {
                m_trophyMesh = std::string("data\\trophies\\") + kCups[player.position];
                look[0] = 1.5f, look[1] = 1.0f, look[2] = 0.0f;
            }
        }
        // Difficulty 1 adds a tenth and 2 a fifth, in whole credits: a prize of 5000 gives 500 or
        // 1000, and one of 1999 gives 199 or 399.
        const int bonus = g_RaceInfo.m_difficulty == 1 ? prize / 10 : (g_RaceInfo.m_difficulty == 2 ? prize / 5 : 0);
        m_total = prize + bonus;
        set(2, "Your Placing: " + placing);
        set(3, "Prize Money: " + Grouped(prize));
        set(5, "Difficulty Bonus: " + Grouped(bonus));
        set(6, "Total Winnings: " + Grouped(m_total));
    } else {
        const int prize = series ? series->m_seriesMoney[0] : 0;
        m_total = prize;
        set(2, "You placed " + Placing(0) + " in the " + (series ? series->m_seriesName : ""));
        set(3, "Prize Money: " + Grouped(prize));
        // The series reward needs two lines instead of four. Labels 2 and 3 move down to the
        // places of 5 and 6, which are then emptied.
        CWidget* l2 = GetChildById(2);
        CWidget* l3 = GetChildById(3);
        CWidget* l5 = GetChildById(5);
        CWidget* l6 = GetChildById(6);
        if (l2 && l5)
            l2->SetPosition(l2->GetLeft(), l5->GetTop());
        if (l3 && l6)
            l3->SetPosition(l3->GetLeft(), l6->GetTop());
        set(5, "");
        set(6, "");
        set(30, "SERIES CHAMPIONS");  // the layout's heading
        m_trophyMesh = "data\\trophies\\boxtrophy.msh";
        look[0] = 0.0f, look[1] = 1.25f, look[2] = 0.0f;
    }

    CWidget* picture = GetChildById(1);
    if (!m_trophyMesh.empty() && g_TrophyPreviewFactory)
        m_trophyPreview = g_TrophyPreviewFactory(m_trophyMesh.c_str(), look[0], look[1], look[2]);
    if (m_trophyPreview) {
        if (picture) {
            m_trophyPreview->SetRect(picture->GetLeft(), picture->GetTop(), picture->GetWidth(), picture->GetHeight());
            InsertChildBefore(m_trophyPreview, picture);
            m_trophyPreview->SetParent(this);
        } else {
            AddChild(m_trophyPreview);
        }
    } else if (auto* background = dynamic_cast<CPicture*>(picture)) {
        // The rectangle is read before the image changes and set again afterwards, so the
        // background keeps the layout's place and size.
        const WidgetRect r = background->GetRect();
        background->SetImage("ui\\bkg.dds", true);
        background->SetRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }

    if (g_CurrentCareer && m_total > 0) {
        g_CurrentCareer->m_credits += m_total;
        // Paid now, saved now: the series' own reward has no event result to save it later.
        SaveProfiles();
    }
    set(4, "Your Credits: " + Grouped(g_CurrentCareer ? g_CurrentCareer->m_credits : 0));
    ShowAcceptBack();
    HideBackButton();
}

void CRaceRewardsScreen::OnOpened() { g_ShaderManager.SelectBasicTechniques(); }

void CRaceRewardsScreen::OnAccept()
{
    CBaseScreen::OnAccept();
    if (IsClosed())
        return;
    const CSeriesDefinition* series = g_RaceInfo.m_series;
    if (m_mode == SeriesEvent && series && g_CurrentCareer) {
        // The placing is read before and after recording, to catch the moment the series becomes
        // won. From 1 to 0 opens the series reward; 0 before and 0 after goes straight to the hub,
        // so winning again does not pay that reward twice. An incomplete race records nothing.
        const int before = g_CurrentCareer->GetSeriesPlacing(series->m_seriesName);
        if (m_playerCounts)
            g_CurrentCareer->RecordResult(series->m_seriesName, g_CurrentCareer->m_currentEvent,
                                          g_RaceInfo.m_drivers[0].position);
        const int after = g_CurrentCareer->GetSeriesPlacing(series->m_seriesName);
        if (after == 0 && before != 0) {
            Close(0);
            g_UserInterface.AddScreen(new CRaceRewardsScreen(SeriesWon), nullptr);
            return;
        }
    }
    Close(0);
    g_UserInterface.AddScreen(CreateFrontEndScreen(EFrontEndScreen::CareerHub), nullptr);
}

// --- The level's hooks ---

void InstallRaceScreenHooks(CDrivingGameApp& app)
{
    // The two screen hooks replace whatever was set, while a career car hook that is already
    // installed is kept. The lambdas capture nothing and read the globals when called, so a later
    // change of career is seen.
    RaceLevelHooks& hooks = app.m_level.hooks;
    hooks.openPreRaceScreen = [] { g_UserInterface.AddScreen(new CPreRaceScreen, nullptr); };
    hooks.openRaceResults = [] { g_UserInterface.AddScreen(new CRaceResultsScreen, nullptr); };
    if (!hooks.careerCarOfRace)
        hooks.careerCarOfRace = []() -> CCareerCar* {
            return g_IsCareer && g_CurrentCareer ? g_CurrentCareer->GetCurrentCar() : nullptr;
        };
}
