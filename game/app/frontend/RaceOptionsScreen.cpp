/*
 * Lets the player set laps, opponents, difficulty, toggles and gearbox, then builds the grid in
 * g_RaceInfo and starts loading the level. The constructor copies the saved options into members,
 * limits them and fits the rows to the kind of race; slider changes then update a member and its
 * label. Accepting runs SetUpRace, which fills a quick race from the chosen values or a series
 * race from the series definition, and saves the options. Outside a network session the loading
 * screen follows, so the race data must be complete by then.
 */
#include "game/app/frontend/RaceOptionsScreen.h"

#include "engine/core/DataFile.h"
#include "engine/core/Random.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "game/app/GameState.h"
#include "game/app/LoadingScreen.h"
#include "game/app/frontend/RaceFrontEnd.h"
#include "game/app/race/LevelLoader.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/CarDefinition.h"
#include "game/data/Career.h"
#include "game/data/Catalogue.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/SaveStream.h"
#include "game/data/SeriesDefinition.h"
#include "game/data/TrackDefinition.h"
#include "game/data/UserProfile.h"
#include "ui/ListWidgets.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <strings.h>

namespace {

constexpr int kAcceptBarMarkId = 20, kSeriesEventId = 41;
constexpr int kLapsCaptionId = 1, kOpponentCarsCaptionId = 14, kOpponentsCaptionId = 17;
constexpr int kPanelGrow = 32, kPanelBorder = 4;
constexpr uint32_t kDim = 0xE0000000, kPanelEdge = 0xFFFFFFFF, kPanelFill = 0xFF808080;

// One row ties a slider's widget id to its range and to the id of the label that shows its value
// in words.
struct SliderRow {
    int control, min, max, label;
};
// The opponent-car slider runs from -1 to 3 although only 0 to 2 are real choices: the extra step
// at each end lets OnValueChanged notice a move past the end and wrap it.
constexpr SliderRow kSliders[] = {
    {CRaceOptionsScreen::Laps, 1, 6, 3},         {CRaceOptionsScreen::Opponents, 1, 6, 19},
    {CRaceOptionsScreen::Difficulty, 0, 2, 13},  {CRaceOptionsScreen::OpponentCars, -1, 3, 16},
    {CRaceOptionsScreen::Toggle1, 0, 1, 5},      {CRaceOptionsScreen::Toggle2, 0, 1, 7},
    {CRaceOptionsScreen::Toggle3, 0, 1, 9},      {CRaceOptionsScreen::Gearbox, 0, 1, 11},
};

const SliderRow* FindSlider(int control)
{
    for (const SliderRow& s : kSliders)
        if (s.control == control)
            return &s;
    return nullptr;
}

// Scales a random number to an index. With Rand between 0 and 32767 the result lies in 0 to count
// - 1: count 10 and a draw of 16384 give 163840 / 32768 = 5. The product is formed in 64 bits so
// that a large count cannot overflow it.
int DrawIndex(int count) { return static_cast<int>(static_cast<int64_t>(count) * VelkaroEngine::Rand() / 32768); }

}  // namespace

std::vector<VelkaroEngine::CStr> ReadDriverNames(const char* dataFolder)
{
    std::vector<VelkaroEngine::CStr> names;
    CDataFile file;
    // A file that does not load gives an empty list, which SetUpRace covers by naming its
    // opponents "noname".
    if (!file.Load((std::string(dataFolder) + "\\drivers.txt").c_str()))
        return names;
    const int count = file.GetInt("NumDrivers", "General", 0);
    for (int i = 0; i < count; ++i) {
        // Sections are numbered from 0, so the position in the result equals the section number.
        // SetUpRace takes its first opponent's name from position 1.
        const std::string section = "Driver " + std::to_string(i);
        names.emplace_back(file.GetString("Name", section.c_str()));
    }
    return names;
}

// Rule 1 draws a random car of the player's class, rule 2 repeats the player's car, and other
// values step through the catalogue. Rules 1 and 2 fall back to that stepping when there is no
// player car. n counts opponents from 1; null comes back only for an empty catalogue.
CCarDefinition* ChooseOpponentCar(int rule, int n, const CCarDefinition* playerCar)
{
    const int count = g_CarDefinitions.GetSize();
    if (count == 0)
        return nullptr;
    // k becomes the index just after the player's car, or stays 0 when that car is null or not in
    // the catalogue.
    int k = 0;
    for (int i = 0; i < count; ++i)
        if (g_CarDefinitions[i] == playerCar)
            k = i + 1;
    switch (rule) {
    case 1:
        // The player's own car is of its class, so the draw ends; without a car there is no class.
        if (playerCar)
            for (;;) {
                CCarDefinition* car = g_CarDefinitions[DrawIndex(count)];
                if (car->m_carClass == playerCar->m_carClass)
                    return car;
            }
        break;
    case 2:
        // The result is the same definition object the player uses, not a copy; the const_cast
        // only fits it to the return type.
        if (playerCar)
            return const_cast<CCarDefinition*>(playerCar);
        break;
    default: break;
    }
    // Successive opponents get successive cars, wrapping at the end. With 5 cars and the player's
    // at index 3, k is 4, so opponents 1, 2 and 3 get indices 4, 0 and 1.
    return g_CarDefinitions[(k + n - 1) % count];
}

CRaceOptionsScreen::CRaceOptionsScreen()
{
    LoadLayout((std::string(g_UserInterface.GetRoot()) + "\\ui\\raceoptions\\raceoptions.scr").c_str());
    ShowAcceptBack();
    // The layout holds a marker widget whose only use is to say where the hint bar goes; it is
    // deleted once its position has been read.
    if (CWidget* mark = GetChildById(kAcceptBarMarkId)) {
        m_hintBar->SetPosition(mark->GetLeft(), mark->GetTop());
        DeleteChild(mark);
    }

    // Without current options the members keep their initial values, which still pass through the
    // limits below.
    if (const CGameOptions* o = g_CurrentOptions) {
        m_laps = o->m_laps;
        m_opponents = o->m_opponents;
        m_difficulty = o->m_difficulty;
        m_opponentCars = o->m_opponentCars;
        m_toggles[0] = o->m_raceToggle1;
        m_toggles[1] = o->m_raceToggle2;
        m_toggles[2] = o->m_raceToggle3;
        m_gearbox = o->m_manualGearbox ? 1 : 0;
    }
    // Values of an older profile outside today's ranges come back inside them.
    m_laps = std::clamp(m_laps, 1, 6);
    m_opponents = std::clamp(m_opponents, 1, 6);
    m_difficulty = std::clamp(m_difficulty, 0, 2);
    // The limit is the real choice range 0 to 2, not the slider's wider -1 to 3, so the screen
    // never opens on one of the wrapping steps.
    m_opponentCars = std::clamp(m_opponentCars, 0, 2);
    for (int32_t& t : m_toggles)
        t = std::clamp(t, 0, 1);

    const bool circuit = g_RaceInfo.IsCircuit();
    for (const SliderRow& s : kSliders)
        if (auto* bar = dynamic_cast<CScrollyBar*>(GetChildById(static_cast<uint32_t>(s.control)))) {
            bar->SetBackgroundShown(true);
            int max = s.max;
            if (s.control == Opponents && !circuit) {
                max = 2;  // a drag race is one against one
                // The member is lowered together with the range and before SetValue reads it, so a
                // saved 6 becomes 2 instead of lying outside the slider. The value counts the
                // player as well, so 2 means one opponent.
                m_opponents = std::min(m_opponents, 2);
            }
            bar->SetRange(s.min, max);
            bar->SetValue(GetValue(s.control));
        }
    if (m_hintBar)
        m_hintBar->CentreHorizontally();

    auto hide = [this](int id) {
        if (CWidget* w = GetChildById(static_cast<uint32_t>(id)))
            w->SetVisible(false);
    };
    // A drag race has no lap choice, so the slider, its value label and its caption go together.
    // m_laps keeps its value, and SetUpRace sets one lap by itself.
    if (!circuit)
        for (int id : {static_cast<int>(Laps), 3, kLapsCaptionId})
            hide(id);
    // A series event fixes laps and grid: the rows they leave free say what the event is.
    if (CWidget* event = GetChildById(kSeriesEventId)) {
        event->SetText("");
        const CSeriesDefinition* series = g_RaceInfo.m_series;
        // The career's event index starts at 0 and is shown plus one; the car count adds the
        // player to the series' drivers. Index 2 of 8 events with 5 drivers reads "Race 3 of 8"
        // and "6 Cars". An index outside the events leaves the text empty.
        const int index = g_CurrentCareer ? g_CurrentCareer->m_currentEvent : 0;
        if (series && index >= 0 && index < series->m_events.GetSize())
            event->SetTextFormat("%s\nRace %i of %i, %i Laps, %i Cars", series->m_seriesName, index + 1,
                                 series->m_events.GetSize(), series->m_events[index]->laps,
                                 series->m_drivers.GetSize() + 1);
    }
    if (g_RaceInfo.m_series)
        for (int id : {static_cast<int>(Laps), 3, kLapsCaptionId, static_cast<int>(Opponents), 19, kOpponentsCaptionId,
                       static_cast<int>(OpponentCars), 16, kOpponentCarsCaptionId})
            hide(id);

    const WidgetRect bounds = GetChildrenBounds(true);
    // The panel reaches 32 units beyond the children on each side: bounds from 100 to 500 give a
    // panel from 68 to 532. It is stored here because DrawSelf draws it every time.
    m_panel = {bounds.left - kPanelGrow, bounds.top - kPanelGrow, bounds.right + kPanelGrow, bounds.bottom + kPanelGrow};
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    // Labels are filled only after all values are limited, so none shows a figure its slider
    // cannot hold.
    for (const SliderRow& s : kSliders)
        RefreshLabel(s.control);
    // Nothing stays beneath once the track choice has closed: the backdrop stands in for it.
    m_backdrop = g_UserInterface.LoadTexture("ui\\common\\backdrop.jpg", true);
    FocusFirst();
}

CRaceOptionsScreen::~CRaceOptionsScreen()
{
    // Pairs with the LoadTexture in the constructor; a backdrop that did not load has nothing to
    // give back.
    if (m_backdrop)
        g_UserInterface.ReleaseTexture(m_backdrop);
}

int CRaceOptionsScreen::GetValue(int control) const
{
    switch (control) {
    case Laps: return m_laps;
    case Opponents: return m_opponents;
    case Difficulty: return m_difficulty;
    case OpponentCars: return m_opponentCars;
    case Toggle1: return m_toggles[0];
    case Toggle2: return m_toggles[1];
    case Toggle3: return m_toggles[2];
    case Gearbox: return m_gearbox;
    default: return 0;
    }
}

// Finds the label through kSliders, so a control without a row there, or a label absent from the
// layout, is passed over.
void CRaceOptionsScreen::RefreshLabel(int control)
{
    const SliderRow* row = FindSlider(control);
    CWidget* label = row ? GetChildById(static_cast<uint32_t>(row->label)) : nullptr;
    if (!label)
        return;
    static const char* const kDifficulty[] = {"Easy", "Medium", "Hard"};
    static const char* const kOpponentCars[] = {"Random all classes", "Same class", "Same car"};
    static const char* const kOnOff[] = {"Off", "On"};
    static const char* const kGearbox[] = {"Automatic", "Manual"};
    const int v = GetValue(control);
    switch (control) {
    case Laps: label->SetTextFormat("%i Laps", v); break;
    case Opponents:
        // The stored number includes the player: 1 reads "None" and 4 reads "3". SetUpRace
        // subtracts the same one when it fills the grid.
        if (v <= 1)
            label->SetText("None");
        else
            label->SetTextFormat("%i", v - 1);
        break;
    // The clamps here and below keep the index inside the text arrays whatever value arrives.
    case Difficulty: label->SetText(kDifficulty[std::clamp(v, 0, 2)]); break;
    case OpponentCars: label->SetText(kOpponentCars[std::clamp(v, 0, 2)]); break;
    case Gearbox: label->SetText(kGearbox[std::clamp(v, 0, 1)]); break;
    // The three toggles share this branch; a new slider with other wording needs its own case.
    default: label->SetText(kOnOff[std::clamp(v, 0, 1)]); break;
    }
}

void CRaceOptionsScreen::OnValueChanged(int id, int newValue, int)
{
    switch (id) {
    case Laps: m_laps = newValue; break;
    case Opponents: m_opponents = newValue; break;
    case Difficulty: m_difficulty = newValue; break;
    case Toggle1: m_toggles[0] = newValue; break;
    case Toggle2: m_toggles[1] = newValue; break;
    case Toggle3: m_toggles[2] = newValue; break;
    case Gearbox: m_gearbox = newValue; break;
    case OpponentCars: {
        // Stepping up from 2 delivers 3, which becomes 0; stepping down from 0 delivers -1, which
        // becomes 2.
        const int wrapped = newValue < 0 ? 2 : (newValue > 2 ? 0 : newValue);
        m_opponentCars = wrapped;
        // The slider still stands on the extra step, so it is moved to the wrapped value. The
        // member is already set, and the comparison avoids a needless SetValue, which also ends
        // the matter if that call reports a change again.
        if (auto* bar = dynamic_cast<CScrollyBar*>(GetChildById(OpponentCars)); bar && bar->GetValue() != wrapped)
            bar->SetValue(wrapped);
        break;
    }
    // Ids that are not options leave before the label refresh.
    default: return;
    }
    RefreshLabel(id);
}

// Painted from back to front: backdrop, dimming layer, panel edge, panel fill. Changing the order
// would cover what should stay visible.
void CRaceOptionsScreen::DrawSelf(int, int)
{
    const UIVector2 scale{m_scaleX, m_scaleY};
    if (m_backdrop) {
        // The factor stretches the texture to the screen's size and then applies the interface
        // scale: a texture 1600 wide on a screen 800 wide at scale 1 gives 0.5. Width and height
        // are worked out apart, so proportions may change.
        const UIVector2 fit{scale.x * static_cast<float>(GetWidth()) / static_cast<float>(m_backdrop->GetWidth()),
                            scale.y * static_cast<float>(GetHeight()) / static_cast<float>(m_backdrop->GetHeight())};
        const WidgetRect source{0, 0, static_cast<int>(m_backdrop->GetWidth()), static_cast<int>(m_backdrop->GetHeight())};
        g_UserInterface.DrawSprite(m_backdrop, &source, &fit, nullptr, 0.0f, UIVector2{0.0f, 0.0f}, 0xFFFFFFFF);
    }
    g_UserInterface.DrawRect(m_rect, scale, kDim);
    g_UserInterface.DrawRect(m_panel, scale, kPanelEdge);
    // The edge is not drawn as lines: the whole panel is filled in the edge colour, and this
    // rectangle, 4 units smaller on each side, leaves a frame of it showing.
    const WidgetRect inner{m_panel.left + kPanelBorder, m_panel.top + kPanelBorder, m_panel.right - kPanelBorder,
                           m_panel.bottom - kPanelBorder};
    g_UserInterface.DrawRect(inner, scale, kPanelFill);
}

void CRaceOptionsScreen::OnBack()
{
    CBaseScreen::OnBack();
    if (IsClosed())
        return;
    Close(0);
    // The race's series decides which form of track choice reopens: a series race returns to its
    // series, a quick race to the free choice.
    OpenTrackSelectScreen(g_RaceInfo.m_series != nullptr, g_RaceInfo.m_series);
}

// Turns the chosen values into g_RaceInfo. A quick race keeps driver 0 and adds opponents by rule;
// a series race rebuilds the whole grid. Both end by storing the common options and saving.
void CRaceOptionsScreen::SetUpRace()
{
    CRaceInfo& race = g_RaceInfo;
    race.m_difficulty = m_difficulty;
    const bool circuit = race.IsCircuit();
    race.m_raceLaps = circuit ? m_laps : 1;
    race.SetRaceToggles(m_toggles[0], m_toggles[1], m_toggles[2]);

    if (!race.m_series) {
        const std::vector<VelkaroEngine::CStr> names = ReadDriverNames(kDataFolder);
        // The player stays driver 0; opponents of an earlier set-up never pile up behind.
        race.m_driverCount = std::min(race.m_driverCount, 1);
        // Driver 0 was put there before this screen, so only the gearbox choice made here is
        // written to it; the car it carries steers the choice of opponents.
        if (race.m_driverCount > 0)
            race.m_drivers[0].manualGearbox = m_gearbox != 0;
        const CCarDefinition* playerCar = race.m_driverCount > 0 ? race.m_drivers[0].car : nullptr;
        // Takes the player out of the count: 4 gives three opponents. The limit for a drag race is
        // repeated because the constructor applies it only when the slider exists.
        const int opponents = circuit ? m_opponents - 1 : std::min(m_opponents, 2) - 1;
        for (int n = 1; n <= opponents; ++n) {
            CCarDefinition* car = ChooseOpponentCar(m_opponentCars, n, playerCar);
            // Null means an empty catalogue, so trying further opponents would be pointless.
            if (!car)
                break;
            car->LoadMesh(&g_TextureManager);
            car->LoadDamageModel(&g_TextureManager);
            // A car without skins is treated as having one, which makes the drawn index 0.
            const int skin = DrawIndex(std::max(car->m_skins.GetSize(), 1));
            const char* name = n < static_cast<int>(names.size()) ? names[static_cast<size_t>(n)].GetText() : "noname";
            race.AddDriver(name, car, skin, false, -1);
        }
        // Track, opponents, laps and opponent cars are remembered for quick races only; a series
        // dictates its own, and storing here keeps those out of the player's options.
        if (CGameOptions* o = g_CurrentOptions) {
            if (race.m_track)
                CopyTextField(o->m_lastTrackPath, sizeof(o->m_lastTrackPath), race.m_track->m_path);
            o->m_opponents = m_opponents;
            o->m_laps = m_laps;
            o->m_opponentCars = m_opponentCars;
        }
    } else {
        const CSeriesDefinition& series = *race.m_series;
        const int event = g_CurrentCareer ? g_CurrentCareer->m_currentEvent : 0;
        // An event index outside the series leaves the lap count set above in place.
        if (event >= 0 && event < series.m_events.GetSize())
            race.m_raceLaps = series.m_events[event]->laps;
        // Emptying the grid puts the player, added next, in slot 0, which the career car's
        // ApplyToParams call then relies on. Without a current career car the player is added with
        // a null car and skin 0.
        race.m_driverCount = 0;
        CCareerCar* career = g_CurrentCareer ? g_CurrentCareer->GetCurrentCar() : nullptr;
        race.AddDriver(g_CurrentProfile ? g_CurrentProfile->m_name : "", career ? career->m_definition : nullptr,
                       career ? career->m_skin : 0, m_gearbox != 0, -1);
        if (career)
            career->ApplyToParams(&race.m_drivers[0].carParams);
        for (const SeriesDriver& driver : series.m_drivers) {
            CCarDefinition* car = FindCarDefinition(driver.car);
            int skin = 0;
            if (car) {
                car->LoadMesh(&g_TextureManager);
                car->LoadDamageModel(&g_TextureManager);
                // Skin names are compared without regard to case, and the first match wins; a name
                // that matches none leaves skin 0.
                for (int s = 0; s < car->m_skins.GetSize(); ++s)
                    if (strcasecmp(car->m_skins[s]->name.GetText(), driver.skin) == 0) {
                        skin = s;
                        break;
                    }
            } else if (g_CarDefinitions.GetSize() > 0) {
                car = g_CarDefinitions[0];
            }
            race.AddDriver(driver.name, car, skin, false, -1);
            // The driver just added is the last entry, hence the count minus one; the parameters
            // are set to the upgrade level given for that driver in the series.
            if (car && race.m_driverCount > 0)
                car->GetParamsAtUpgradeLevel(&race.m_drivers[race.m_driverCount - 1].carParams, driver.upgradeLevel);
        }
    }

    // These options apply to quick and series races alike, so they are stored outside the
    // branches.
    if (CGameOptions* o = g_CurrentOptions) {
        o->m_difficulty = m_difficulty;
        o->m_raceToggle1 = m_toggles[0];
        o->m_raceToggle2 = m_toggles[1];
        o->m_raceToggle3 = m_toggles[2];
        o->m_manualGearbox = static_cast<uint8_t>(m_gearbox);
    }
    SaveProfiles();
}

void CRaceOptionsScreen::OnAccept()
{
    CBaseScreen::OnAccept();
    if (IsClosed())
        return;
    // The race is set up before the network test, so in a session the choices still reach
    // g_RaceInfo and the saved options. The screen then stays open, and accepting again repeats
    // the set-up.
    SetUpRace();
    if (g_IsHosting || g_IsNetworkClient)
        return;
    Close(0);
    auto* loading = new CLoadingScreen;
    loading->SetCallback(LoadLevelStepCallback);
    if (const CTrackDefinition* track = g_RaceInfo.m_track) {
        CPicture* picture = loading->GetBackground();
        const std::string base = std::string(track->m_path) + "\\loadscreen.";
        // The jpg is tried first and the png only if that fails. The picture is stretched only
        // when one of them loaded; otherwise the loading screen keeps the background it came with.
        if (picture->SetImage((base + "jpg").c_str(), false) || picture->SetImage((base + "png").c_str(), false))
            StretchOver(picture, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    }
    g_UserInterface.AddScreen(loading, nullptr);
}

void OpenRaceOptionsScreen() { g_UserInterface.AddScreen(new CRaceOptionsScreen, nullptr); }
