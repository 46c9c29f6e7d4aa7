/*
 * Turns a widget pointer into a short fixed name by its dynamic type, and applies this to the top
 * screen of the global user interface. Placeholders and the screens whose name depends on a mode
 * are checked one by one first; the others go through a table of type checks. Tests compare
 * against these strings, so rewording one here breaks the tests that expect it.
 */
#pragma once
// Names the front-end screen a widget is, real or placeholder, so a test of where a screen leads
// reads as one comparison and fails with both names.

#include "game/app/frontend/CarSelectScreen.h"
#include "game/app/frontend/CreditsScreen.h"
#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/HubScreen.h"
#include "game/app/frontend/LapRecordsScreen.h"
#include "game/app/frontend/OptionsScreens.h"
#include "game/app/frontend/ProfileScreens.h"
#include "game/app/frontend/RaceOptionsScreen.h"
#include "game/app/frontend/RaceScreens.h"
#include "game/app/frontend/RepairsScreen.h"
#include "game/app/frontend/SeriesSelectScreen.h"
#include "game/app/frontend/TitleScreen.h"
#include "game/app/frontend/TrackSelectScreen.h"
#include "game/app/frontend/TuningScreens.h"
#include "game/app/frontend/UpgradesScreen.h"
#include "game/app/net/MultiplayerScreens.h"
#include "ui/UserInterface.h"

#include <string>

namespace screens {

// "placeholder CAREER" for a placeholder; "none" for null; "other" for a screen not listed.
inline std::string NameOf(const CWidget* w)
{
    // Without this check null would end up as "other", because a dynamic_cast of a null pointer
    // gives null for each type tried.
    if (!w)
        return "none";
    // The prefix keeps a placeholder from passing for the real screen, even where their titles
    // agree.
    if (auto* p = dynamic_cast<const CPlaceholderScreen*>(w))
        return std::string("placeholder ") + FrontEndScreenTitle(p->Which());
    // A mode other than Dealer, including one added later, reads as "car select".
    if (auto* c = dynamic_cast<const CCarSelectScreen*>(w))
        return c->GetMode() == CCarSelectScreen::Dealer ? "car dealer" : "car select";
    if (auto* t = dynamic_cast<const CTrackSelectScreen*>(w))
        return t->IsSeriesMode() ? "series events" : "track select";
    if (auto* r = dynamic_cast<const CRaceRewardsScreen*>(w))
        return r->GetMode() == CRaceRewardsScreen::SeriesWon ? "series won" : "event rewards";
    struct Kind {
        // Lambdas without captures convert to plain function pointers, so the table needs no
        // storage beyond these pairs.
        bool (*is)(const CWidget*);
        const char* name;
    };
    // Rows are tried in order and the first match wins. A dynamic_cast also accepts derived
    // classes, so a screen that derives from another one listed has to stand above it. A new
    // screen needs a row here, or tests will see it as "other".
    static const Kind kKinds[] = {
        {[](const CWidget* x) { return dynamic_cast<const CTitleScreen*>(x) != nullptr; }, "title"},
        {[](const CWidget* x) { return dynamic_cast<const CHubScreen*>(x) != nullptr; }, "career hub"},
        {[](const CWidget* x) { return dynamic_cast<const CSeriesSelectScreen*>(x) != nullptr; }, "series select"},
        {[](const CWidget* x) { return dynamic_cast<const CRaceOptionsScreen*>(x) != nullptr; }, "race options"},
        {[](const CWidget* x) { return dynamic_cast<const CPreRaceScreen*>(x) != nullptr; }, "pre-race"},
        {[](const CWidget* x) { return dynamic_cast<const CRaceResultsScreen*>(x) != nullptr; }, "results"},
        {[](const CWidget* x) { return dynamic_cast<const CRepairsScreen*>(x) != nullptr; }, "repairs"},
        {[](const CWidget* x) { return dynamic_cast<const CUpgradesScreen*>(x) != nullptr; }, "upgrades"},
        {[](const CWidget* x) { return dynamic_cast<const CTuningScreen*>(x) != nullptr; }, "tuning"},
        {[](const CWidget* x) { return dynamic_cast<const CLapRecordsScreen*>(x) != nullptr; }, "lap records"},
        {[](const CWidget* x) { return dynamic_cast<const CLapTimeNameEntryScreen*>(x) != nullptr; }, "lap-time entry"},
        {[](const CWidget* x) { return dynamic_cast<const CProfilesScreen*>(x) != nullptr; }, "profiles"},
        {[](const CWidget* x) { return dynamic_cast<const CProfileSelectScreen*>(x) != nullptr; }, "profile select"},
        {[](const CWidget* x) { return dynamic_cast<const COptionsScreen*>(x) != nullptr; }, "options"},
        {[](const CWidget* x) { return dynamic_cast<const CCreditsScreen*>(x) != nullptr; }, "credits"},
        {[](const CWidget* x) { return dynamic_cast<const CMultiplayerScreen*>(x) != nullptr; }, "multiplayer"},
        {[](const CWidget* x) { return dynamic_cast<const CMultiplayerHubScreen*>(x) != nullptr; }, "lobby"},
    };
    for (const Kind& k : kKinds)
        if (k.is(w))
            return k.name;
    return "other";
}

// The screen on top once the queued screens have opened.
inline std::string OnTop()
{
    // Opening happens inside Update, so without this call the name would be that of the screen
    // below. Zero seconds lets the queue be handled without moving time on. It also means that
    // OnTop changes the interface and is not a mere query.
    g_UserInterface.Update(0.0f);
    return NameOf(g_UserInterface.GetTopScreen());
}

}  // namespace screens
