/*
 * Browses the stored lap records in a table and, after a race, enters the player's best lap under
 * a typed name. The table screen keeps a track index and a class index, which its two scroll bars
 * change, and redraws from g_LapRecords through Rows. The name screen takes the lap from driver 0
 * of g_RaceInfo. It stores and saves it locally through Commit and WriteRecords, and only then
 * starts an online submission, which OnUpdate polls until it ends. Leave picks the screen that
 * follows.
 */
#include "game/app/frontend/LapRecordsScreen.h"

#include "game/app/DrivingGameApp.h"
#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/Garage.h"
#include "game/app/frontend/ScoreSubmission.h"
#include "game/app/frontend/TitleScreen.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/CarDefinition.h"
#include "game/data/Catalogue.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/TrackDefinition.h"
#include "game/data/UserProfile.h"
#include "ui/ListWidgets.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string LayoutPath(const char* folder, const char* file)
{
    return std::string(g_UserInterface.GetRoot()) + "\\ui\\" + folder + "\\" + file;
}

// A track with an empty display name is shown by its path, and no track gives an empty string.
const char* TrackTitle(const CTrackDefinition* track)
{
    if (!track)
        return "";
    return track->m_displayName[0] ? track->m_displayName : track->m_path;
}

// Corrects by one turn only, which is enough for a bar that runs one step past either end: with 5
// entries, -1 becomes 4 and 5 becomes 0. An empty list gives 0.
int Wrap(int value, int count) { return count <= 0 ? 0 : value < 0 ? value + count : value >= count ? value - count : value; }

// The best lap is stored masked, so it is unmasked before the comparison with kNoBestLap. Both a
// race without drivers and a player without a lap give -1; callers test for that or clamp it to 0.
int32_t PlayerBestLap()
{
    if (g_RaceInfo.m_driverCount < 1)
        return -1;
    const uint32_t plain = UnmaskLapTime(g_RaceInfo.m_drivers[0].bestLap);
    return plain == kNoBestLap ? -1 : static_cast<int32_t>(plain);
}

}  // namespace

CWidget* CreateLapRecordsScreen() { return new CLapRecordsScreen; }
void OpenLapTimeNameEntryScreen() { g_UserInterface.AddScreen(new CLapTimeNameEntryScreen, nullptr); }

// --- records table ------------------------------------------------------------------------------

CLapRecordsScreen::CLapRecordsScreen()
{
    LoadLayout(LayoutPath("laprecords", "laprecords.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    ShowAcceptBack();
    HideAcceptButton();

    // Widgets 3 to 6 are the column headers. Header 3 also sets the top and the font of all the
    // cells, so without it no cells are made.
    CWidget* first = GetChildById(3);
    CLabel** columns[4] = {m_numbers, m_drivers, m_cars, m_times};
    for (int c = 0; c < 4; ++c) {
        CWidget* header = GetChildById(static_cast<uint32_t>(3 + c));
        if (!header || !first)
            continue;
        // A column reaches to the next header's left edge; the last one, or one whose neighbour is
        // missing, ends at its own header's right edge. Headers at 100 and 300 give cells 192
        // wide, after the gap of 8, and no cell is narrower than 40.
        const int right = c < 3 && GetChildById(static_cast<uint32_t>(4 + c)) ? GetChildById(static_cast<uint32_t>(4 + c))->GetLeft()
                                                                               : header->GetRight();
        for (int r = 0; r < kRows; ++r) {
            auto* cell = new CLabel;
            cell->SetRect(header->GetLeft(), first->GetTop() + kRowOffset + r * kRowSpacing,
                          std::max(right - header->GetLeft() - 8, 40), kRowSpacing);
            cell->SetFontObject(first->GetFont());
            cell->SetColour(0xFFF2F4F8);
            AddChild(cell, -1);
            // A column whose header is missing keeps its null pointers, which is why ShowTable
            // tests each cell.
            columns[c][r] = cell;
        }
    }

    for (const CCarDefinition* car : g_CarDefinitions)
        if (std::find(m_classes.begin(), m_classes.end(), car->m_carClass) == m_classes.end())
            m_classes.Add(car->m_carClass);
    // The index one past the last class stands for "All", the view the screen starts with.
    m_class = m_classes.GetSize();
    // The range runs one step past both ends so that an arrow pressed at an end still changes the
    // value; OnValueChanged then wraps it. With 3 classes the class bar spans -1 to 4, of which 0
    // to 3 are real choices and 3 is "All".
    if (auto* bar = dynamic_cast<CScrollyBar*>(GetChildById(1))) {
        bar->SetRange(-1, g_TrackDefinitions.GetSize());
        bar->SetValue(0);
    }
    if (auto* bar = dynamic_cast<CScrollyBar*>(GetChildById(2))) {
        bar->SetRange(-1, m_classes.GetSize() + 1);
        bar->SetValue(m_class);
    }
    ShowTable();
    FocusFirst();
}

// Gathers the entries of the matching class lists, sorts them by lap time with ties kept in stored
// order, and cuts the result to kRows. An unknown track or a negative class index gives no rows.
// The pointers lead into g_LapRecords and are not owned, so use them before the records change.
std::vector<const LapRecordEntry*> CLapRecordsScreen::Rows(const char* trackPath, const CArray<int32_t>& classes,
                                                           int classIndex)
{
    std::vector<const LapRecordEntry*> rows;
    const TrackLapRecords* track = g_LapRecords.FindTrack(trackPath);
    if (!track)
        return rows;
    const bool all = classIndex >= classes.GetSize();
    for (const CarClassLapRecords* list : track->m_classes) {
        if (!all && (classIndex < 0 || list->m_carClass != classes[classIndex]))
            continue;
        for (const LapRecordEntry* e : list->m_entries)
            rows.push_back(e);
    }
    // Every class's laps together, so "All" is the ten fastest of the track.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LapRecordEntry* a, const LapRecordEntry* b) { return a->lapTime < b->lapTime; });
    if (rows.size() > static_cast<size_t>(kRows))
        rows.resize(kRows);
    return rows;
}

void CLapRecordsScreen::ShowTable()
{
    // All cells are blanked first, since the new selection may have fewer rows than the last.
    for (int r = 0; r < kRows; ++r)
        for (CLabel* cell : {m_numbers[r], m_drivers[r], m_cars[r], m_times[r]})
            if (cell)
                cell->SetText("");
    // With an empty catalogue there is no track: the title is blank, the class label is still set
    // and the table stays empty.
    const CTrackDefinition* track =
        m_track >= 0 && m_track < g_TrackDefinitions.GetSize() ? g_TrackDefinitions[m_track] : nullptr;
    if (CWidget* label = GetChildById(7))
        label->SetText(TrackTitle(track));
    if (CWidget* label = GetChildById(8)) {
        if (m_class >= m_classes.GetSize())
            label->SetText("All");
        else
            label->SetTextFormat("%i", m_classes[m_class]);
    }
    if (!track)
        return;
    const std::vector<const LapRecordEntry*> rows = Rows(track->m_path, m_classes, m_class);
    for (size_t r = 0; r < rows.size(); ++r) {
        if (m_numbers[r])
            m_numbers[r]->SetTextFormat("%i", static_cast<int>(r + 1));
        if (m_drivers[r])
            m_drivers[r]->SetText(rows[r]->driverName);
        if (m_cars[r])
            m_cars[r]->SetTextFormat("%s", rows[r]->carName);
        if (m_times[r])
            m_times[r]->SetText(FormatLapTime(rows[r]->lapTime).c_str());
    }
}

// Wraps the new value and writes it back, so the bar does not rest on one of its extra end
// positions. Ids other than the two bars change nothing.
void CLapRecordsScreen::OnValueChanged(int id, int newValue, int)
{
    if (id == 1) {
        m_track = Wrap(newValue, g_TrackDefinitions.GetSize());
        if (auto* bar = dynamic_cast<CScrollyBar*>(GetChildById(1)))
            bar->SetValue(m_track);
    } else if (id == 2) {
        m_class = Wrap(newValue, m_classes.GetSize() + 1);
        if (auto* bar = dynamic_cast<CScrollyBar*>(GetChildById(2)))
            bar->SetValue(m_class);
    } else {
        return;
    }
    ShowTable();
}

void CLapRecordsScreen::OnBack()
{
    CBaseScreen::OnBack();
    // If the base class has already closed the screen, a second title screen must not be queued.
    if (IsClosed())
        return;
    Close(0);
    g_UserInterface.AddScreen(new CTitleScreen, nullptr);
}

// --- name entry ---------------------------------------------------------------------------------

CLapTimeNameEntryScreen::CLapTimeNameEntryScreen()
{
    LoadLayout(LayoutPath("laptimenameentry", "laptimenameentry.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    ShowAcceptBack();
    // The length limit is set before the profile's name goes in as the suggestion. Focus is
    // cleared from the other children first, so typing goes straight to the name.
    if (auto* edit = dynamic_cast<CEditCtrl*>(GetChildById(2))) {
        edit->SetMaxLength(kMaxName);
        edit->SetText(g_CurrentProfile ? g_CurrentProfile->m_name : "");
        edit->SetCaretToEnd();
        ClearChildFocus();
        edit->SetFocus(true);
    }
    const int entry = g_CurrentOptions ? g_CurrentOptions->m_lapTimeEntry : 1;
    if (auto* toggle = dynamic_cast<CScrollyBar*>(GetChildById(3))) {
        toggle->SetRange(0, 1);
        toggle->SetValue(entry ? 1 : 0);
    }
    // A missing lap comes as -1 and is clamped, so the label shows a time of zero.
    if (CWidget* label = GetChildById(6))
        label->SetTextFormat("Lap Time: %s", FormatLapTime(std::max(PlayerBestLap(), 0)).c_str());
    if (CWidget* label = GetChildById(7))
        label->SetText("");
    if (CWidget* label = GetChildById(8))
        label->SetText(entry ? "Yes" : "No");
    if (CWidget* label = GetChildById(9))
        label->SetTextFormat("Track: %s", TrackTitle(g_RaceInfo.m_track));
}

void CLapTimeNameEntryScreen::OnValueChanged(int, int, int)
{
    const auto* toggle = dynamic_cast<CScrollyBar*>(GetChildById(3));
    if (CWidget* label = GetChildById(8))
        label->SetText(toggle && toggle->GetValue() == 1 ? "Yes" : "No");
}

// Enter in the name field counts as Submit; with the focus elsewhere it only plays the sound.
void CLapTimeNameEntryScreen::OnAccept()
{
    CWidget* edit = GetChildById(2);
    if (edit && edit->IsFocused())
        OnCommand(Submit);
    else
        g_UserInterface.PlayUISound(Accept);
}

// Keeps the player's choices and puts the lap into the records. The toggle is stored before
// SaveProfiles so that it is part of the save. The option and the name are refreshed on each call,
// the record is added on the first one only.
void CLapTimeNameEntryScreen::Commit()
{
    const auto* toggle = dynamic_cast<CScrollyBar*>(GetChildById(3));
    if (g_CurrentOptions && toggle)
        g_CurrentOptions->m_lapTimeEntry = toggle->GetValue();
    SaveProfiles();
    const CWidget* edit = GetChildById(2);
    std::snprintf(g_LapRecordDriverName, sizeof g_LapRecordDriverName, "%s",
                  edit && edit->GetText() ? edit->GetText() : "");
    // One lap goes in once, however often the player submits, skips or goes back.
    if (m_committed)
        return;
    m_committed = true;
    const int32_t lap = PlayerBestLap();
    const CCarDefinition* car = g_RaceInfo.m_driverCount > 0 ? g_RaceInfo.m_drivers[0].car : nullptr;
    // A record needs a track, a car and a real lap; a lap of -1 is left out.
    if (g_RaceInfo.m_track && car && lap >= 0)
        g_LapRecords.AddRecord(g_RaceInfo.m_track, car, g_LapRecordDriverName, lap, true);
}

void CLapTimeNameEntryScreen::WriteRecords() { SaveLapRecords(); }

// The lap is committed and the records are written before anything goes online, so a failed
// submission does not cost the local record. Skip leaves right after that. While a submission
// runs, both commands are ignored.
void CLapTimeNameEntryScreen::OnCommand(int id)
{
    if (m_waiting || (id != Submit && id != Skip))
        return;
    g_UserInterface.PlayUISound(Accept);
    Commit();
    WriteRecords();
    if (id == Skip) {
        Leave();
        return;
    }
    CWidget* status = GetChildById(7);
    if (status)
        status->SetText("Submitting score, please wait...");
    g_ScoreSubmissionResponse = "";

    const CCarDefinition* car = g_RaceInfo.m_driverCount > 0 ? g_RaceInfo.m_drivers[0].car : nullptr;
    ScoreEntry entry;
    entry.driverName = g_LapRecordDriverName;
    entry.carName = car ? car->DisplayName() : "";
    entry.carClass = car ? car->m_carClass : 0;
    entry.carModified = car && car->m_modified;
    entry.trackName = g_RaceInfo.m_track ? g_RaceInfo.m_track->m_displayName : "";
    entry.lapSteps = std::max(PlayerBestLap(), 0);
    const ScoreServerSettings settings = ReadScoreServerSettings();
    // If the submission cannot start, m_waiting stays false and input stays on, so the player can
    // submit again or skip.
    if (!g_ScoreSubmission.Start(BuildScoreSubmissionRequest(entry, settings), settings)) {
        if (status)
            status->SetText("Internal Error: Unable to submit name");
        return;
    }
    // The mouse is let go here, on the window thread that owns the input manager.
    if (auto* app = dynamic_cast<CDrivingGameApp*>(g_Application))
        app->m_input.UnacquireMouse();
    m_waiting = true;
    m_dotsClock = 0.0f;
    SetInputEnabled(false);
}

// Polls the running submission once per update and does nothing more than the base class when none
// is waiting.
void CLapTimeNameEntryScreen::OnUpdate(float dt)
{
    CBaseScreen::OnUpdate(dt);
    if (!m_waiting)
        return;
    CWidget* status = GetChildById(7);
    switch (g_ScoreSubmission.Poll()) {
    case ESubmissionState::Running: {
        // The clock wraps every second and gives one to four dots: 0.3 s makes 0.3 * 4 + 1 = 2.2,
        // so two dots, and 0.9 s makes four.
        m_dotsClock = std::fmod(m_dotsClock + dt, 1.0f);
        m_dots = std::max(static_cast<int>(m_dotsClock * 4.0f + 1.0f), 1);
        if (status)
            status->SetText(("Submitting score, please wait" + std::string(static_cast<size_t>(m_dots), '.')).c_str());
        return;
    }
    case ESubmissionState::Submitted:
        // Cleared before the dialog opens, otherwise the next update would poll again and open
        // another one.
        m_waiting = false;
        g_ScoreSubmissionResponse = g_ScoreSubmission.Result().text.c_str();
        g_UserInterface.AddScreen(new CDialogBoxScreen("Score submitted", Message, nullptr, 0), this);
        return;
    // Any other state ends the wait as a failure: the result's text goes to the status line and
    // input comes back for another try.
    default:
        m_waiting = false;
        g_ScoreSubmissionResponse = g_ScoreSubmission.Result().text.c_str();
        if (status)
            status->SetText(g_ScoreSubmissionResponse.GetText());
        SetInputEnabled(true);
        return;
    }
}

// The only child this screen opens is the "Score submitted" dialog, so its closing means the
// player is done here.
void CLapTimeNameEntryScreen::OnChildClosed(int) { Leave(); }

// Back is ignored during a submission. Otherwise it keeps the lap just as Skip does, rather than
// discarding it.
void CLapTimeNameEntryScreen::OnBack()
{
    if (m_waiting)
        return;
    CBaseScreen::OnBack();
    Commit();
    WriteRecords();
    Leave();
}

// Chooses by priority: the lobby during a session, the title outside a career, the rewards when a
// series is set, and otherwise the hub. Hooks are tested before they are called, because an empty
// std::function throws. The closed check keeps a second call from queuing another screen.
void CLapTimeNameEntryScreen::Leave()
{
    if (IsClosed())
        return;
    Close(0);
    if (g_LapTimeEntryHooks.inSession && g_LapTimeEntryHooks.inSession() && g_LapTimeEntryHooks.openLobby) {
        g_LapTimeEntryHooks.openLobby();
    } else if (!g_IsCareer) {
        g_UserInterface.AddScreen(new CTitleScreen, nullptr);
    } else if (g_RaceInfo.m_series && g_LapTimeEntryHooks.openSeriesRewards) {
        g_LapTimeEntryHooks.openSeriesRewards();
    } else {
        OpenCareerHubScreen();
    }
}
