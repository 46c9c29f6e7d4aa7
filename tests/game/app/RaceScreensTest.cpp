// The screens around a race through the interface as the frame drives it: series and track
// choice, the race options' grid, the results rows and where they lead, and the rewards' prizes
// and trophies, on catalogues built in memory and a career in a temp save folder.
#include "game/app/frontend/RaceScreens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Random.h"
#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/RaceFrontEnd.h"
#include "game/app/frontend/RaceOptionsScreen.h"
#include "game/app/frontend/SeriesSelectScreen.h"
#include "game/app/frontend/TitleScreen.h"
#include "game/app/frontend/TrackSelectScreen.h"
#include "game/app/GameState.h"
#include "game/app/LoadingScreen.h"
#include "game/app/race/RaceInfo.h"
#include "game/app/race/RaceManager.h"
#include "game/data/Career.h"
#include "game/data/GameOptions.h"
#include "tests/game/data/GameFixtures.h"
#include "tests/support/FrontEndScreens.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ListWidgets.h"

namespace {

using fixtures::AddCar;
using fixtures::AddSeries;

// Adds a track to the global catalogue. Its path is built from the name, so tests can refer to it
// either by name, as a series event does, or by path, as the last raced track does.
CTrackDefinition* AddTrack(const char* name, bool circular = true, float lengthKm = 3.2f)
{
    auto* track = new CTrackDefinition;
    CopyTextField(track->m_displayName, sizeof(track->m_displayName), name);
    const std::string path = std::string("data\\tracks\\") + name;
    CopyTextField(track->m_path, sizeof(track->m_path), path.c_str());
    track->m_circular = circular;
    // The race type follows the circular flag, so a test that later changes m_circular alone
    // leaves this value as it was.
    track->m_raceType = circular ? 1 : 0;
    track->m_length = lengthKm;
    g_TrackDefinitions.Add(track);
    return track;
}

// The event must be one of those AddSeries created: a series made with three events accepts 0 to
// 2.
void SetEventTrack(CSeriesDefinition* series, int event, const char* track, int laps = 2)
{
    CopyTextField(series->m_events[event]->track, sizeof(series->m_events[event]->track), track);
    series->m_events[event]->laps = laps;
}

// Gives each test a fresh interface, one selected profile and an empty race. Screens are opened
// with Open, and the screen they lead to is fetched with Next.
class RaceScreensTest : public fixtures::GameDataTest {
protected:
    void SetUp() override
    {
        fixtures::GameDataTest::SetUp();
        uitest::ResetInterface();
        auto* profile = new CUserProfile;
        CopyTextField(profile->m_name, sizeof(profile->m_name), "Ines");
        g_Profiles.Add(profile);
        // Career() dereferences the current career, so a profile has to be selected before a test
        // uses it.
        SelectProfile(0);
        ResetRace();
        // This is static and survives a test. Left over, it would decide which series the next
        // test's screen opens on.
        CSeriesSelectScreen::s_lastEntered = 0;
    }
    void TearDown() override
    {
        // Screens are dropped before the base class takes down the data they point to.
        g_UserInterface.Restart();
        ResetRace();
        // The factories are globals too. A test that sets one would otherwise change which screens
        // later tests get.
        g_SeriesCarSelectFactory = nullptr;
        g_TrophyPreviewFactory = nullptr;
        g_IsCareer = false;
        g_IsHosting = g_IsNetworkClient = false;
        fixtures::GameDataTest::TearDown();
    }
    static void ResetRace()
    {
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.m_track = nullptr;
        g_RaceInfo.m_series = nullptr;
        g_RaceInfo.m_testDrive = false;
        g_RaceInfo.m_difficulty = 0;
        // Setting the driver count to zero leaves the old records in place, so their laps and
        // positions are wiped one by one.
        for (RaceDriverRecord& d : g_RaceInfo.m_drivers)
            d = RaceDriverRecord{};
    }

    // Stacks the screen and runs one update with no time passing, so timers such as the preview
    // turn still stand at zero. The typed pointer is returned so that a test can call the screen
    // directly.
    template <class T>
    T* Open(T* screen)
    {
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        return screen;
    }
    // The screen the last one left for, once the interface has stacked it.
    CWidget* Next()
    {
        // A screen that closes or opens another takes effect at the next update, so the top screen
        // is read after one.
        g_UserInterface.Update(0.0f);
        return g_UserInterface.GetTopScreen();
    }
    static const char* Text(const CWidget* screen, int id)
    {
        const CWidget* w = screen->GetChildById(static_cast<uint32_t>(id));
        // A widget that is not there yields a readable text, so a comparison fails with a message
        // instead of dereferencing null.
        return w ? w->GetText() : "(missing)";
    }
    static CCareer& Career() { return *g_CurrentCareer; }
};

// --- Series selection ---

struct RestrictionCase {
    bool        utility;
    const char* country;
    int         minClass, maxClass;
    std::vector<std::string> lines;  // labels 9 to 12
};

// One series with the given filter is opened for each case, and the four rule labels are compared
// in order.
class SeriesRestrictionTest : public RaceScreensTest, public ::testing::WithParamInterface<RestrictionCase> {};

TEST_P(SeriesRestrictionTest, FillsTheRuleLinesInOrderAndEmptiesTheRest)
{
    const RestrictionCase& c = GetParam();
    CSeriesDefinition* series = AddSeries("Rules", 2);
    series->m_carFilter.utilityOnly = c.utility;
    CopyTextField(series->m_carFilter.countryCode, sizeof(series->m_carFilter.countryCode), c.country);
    series->m_carFilter.minClass = c.minClass;
    series->m_carFilter.maxClass = c.maxClass;
    auto* screen = Open(new CSeriesSelectScreen);
    for (int id = 9; id <= 12; ++id)
        EXPECT_STREQ(Text(screen, id), c.lines[static_cast<size_t>(id - 9)].c_str()) << "label " << id;
}

// Lines close up: without the utility rule the country moves up to label 9. Classes 0 to 100 count
// as no limit and give no line, equal limits give one letter, as 2 and 2 give "Class B", and 1 to
// 3 gives "Class A to C". The country code is shown in capitals even when it is stored as "au".
INSTANTIATE_TEST_SUITE_P(
    Rules, SeriesRestrictionTest,
    ::testing::Values(RestrictionCase{true, "US", 0, 100, {"Utility Only", "US cars only", "", ""}},
                      RestrictionCase{false, "au", 0, 100, {"AU cars only", "", "", ""}},
                      RestrictionCase{false, "DE", 2, 2, {"Class B", "", "", ""}},
                      RestrictionCase{false, "", 0, 100, {"", "", "", ""}},
                      RestrictionCase{true, "", 1, 3, {"Utility Only", "Class A to C", "", ""}},
                      RestrictionCase{false, "", 0, 0, {"Class S", "", "", ""}}));

TEST_F(RaceScreensTest, SeriesAreListedByPrizeWithTheCareersPlacingAndProgress)
{
    // The dearer series is added first, so finding the cheaper one at index 0 shows that the list
    // is sorted by prize and not by the order of adding.
    CSeriesDefinition* dear = AddSeries("Grand", 3);
    dear->m_seriesMoney[0] = 20000;
    CSeriesDefinition* cheap = AddSeries("Club", 3);
    cheap->m_seriesMoney[0] = 5000;
    cheap->m_raceMoney[0] = 1500;
    // The arguments are the series, the event and the finishing position, the last two counted
    // from zero. Events 0 and 2 are driven and event 1 stays open, which gives "2 of 3" and no
    // placing yet.
    Career().RecordResult("Club", 0, 1);
    Career().RecordResult("Club", 2, 0);

    auto* screen = Open(new CSeriesSelectScreen);
    ASSERT_EQ(screen->GetSeriesList().GetSize(), 2);
    EXPECT_EQ(screen->GetSeriesList()[0], cheap);
    EXPECT_STREQ(Text(screen, 3), "Club");
    EXPECT_STREQ(Text(screen, 4), "Series Prize Money: 5,000");
    EXPECT_STREQ(Text(screen, 5), "Race Prize Money: 1,500");
    EXPECT_STREQ(Text(screen, 6), "Races: 3");
    EXPECT_STREQ(Text(screen, 7), "Series Placing: NA") << "an event not driven leaves the placing open";
    EXPECT_STREQ(Text(screen, 8), "Currently Raced: 2 of 3");

    // The results are now 1, 2 and 0. Their mean would be second place, so the expected "3rd"
    // matches the worst of them.
    Career().RecordResult("Club", 1, 2);
    // The new value comes before the old one. The list has two entries, so 2 wraps to 0.
    screen->OnValueChanged(2, 2, 1);  // past the end wraps to the first
    EXPECT_EQ(screen->GetSelected(), 0);
    EXPECT_STREQ(Text(screen, 7), "Series Placing: 3rd");
    // One step left of the first entry wraps to the last, here index 1.
    screen->OnValueChanged(2, -1, 0);
    EXPECT_EQ(screen->GetSelected(), 1);
    EXPECT_STREQ(Text(screen, 3), "Grand");
    EXPECT_STREQ(Text(screen, 8), "Currently Raced: 0 of 3");
    // The carousel has to follow the selection when the change comes from the other control.
    EXPECT_EQ(screen->GetCarousel()->GetSelection(), 1);
}

TEST_F(RaceScreensTest, AnEligibleCarGoesOnToTheSeriesEventsAndTheSeriesIsRemembered)
{
    CCarDefinition* car = AddCar("Runabout", 8000, 3);
    // The prizes 1 and 2 fix the sorted order, so "Second" is known to be at index 1.
    AddSeries("First", 1)->m_seriesMoney[0] = 1;
    CSeriesDefinition* second = AddSeries("Second", 1);
    second->m_seriesMoney[0] = 2;
    AddTrack("Docks");
    SetEventTrack(second, 0, "docks");
    Career().BuyCar(car, 0);

    auto* screen = Open(new CSeriesSelectScreen);
    // Moves to the second series, since index 0 would not tell a remembered choice from the
    // default.
    screen->OnValueChanged(2, 1, 0);
    screen->OnAccept();
    auto* tracks = dynamic_cast<CTrackSelectScreen*>(Next());
    ASSERT_NE(tracks, nullptr);
    EXPECT_TRUE(tracks->IsSeriesMode());
    EXPECT_EQ(CSeriesSelectScreen::s_lastEntered, 1);
    // The index outlives the screen that set it because it is static.
    EXPECT_EQ(Open(new CSeriesSelectScreen)->GetSelected(), 1) << "a new screen starts on it";
}

// Whether the player owns an admitted car decides which question is asked and whether the car
// choice opens as the dealer or the garage.
struct QuestionCase {
    bool ownsEligible;
    int  pending;
    bool dealer;
};

// Puts a recording factory in the place of the car choice, so the test can see what the series
// screen asks for without needing the real screen.
class SeriesQuestionTest : public RaceScreensTest, public ::testing::WithParamInterface<QuestionCase> {
protected:
    struct Seen {
        int      calls = 0;
        bool     dealer = false;
        int32_t  minClass = -1;
        CWidget* next = nullptr;
        CWidget* back = nullptr;
    };
    // The record is static because a static function serves as the factory and has no fixture
    // object to write to.
    static Seen s_seen;
    static CWidget* Factory(const SeriesCarFilter& filter, bool dealer, CWidget* next, CWidget* back)
    {
        // The braces are evaluated before the assignment, so the count goes up by one while the
        // other fields are replaced.
        s_seen = {s_seen.calls + 1, dealer, filter.minClass, next, back};
        auto* screen = new CPlaceholderScreen(EFrontEndScreen::CareerHub);
        screen->SetFollowUpScreens(next, back);
        return screen;
    }
};
SeriesQuestionTest::Seen SeriesQuestionTest::s_seen;

TEST_P(SeriesQuestionTest, WithoutAnEligibleCurrentCarAsksAndOpensTheCarChoiceOnYes)
{
    const QuestionCase& c = GetParam();
    // The record is shared by the cases, so the count of the previous one must not be carried in.
    s_seen = {};
    g_SeriesCarSelectFactory = Factory;
    // The series below admits classes 0 to 1, so the class 4 car is refused and the class 1 car
    // admitted.
    CCarDefinition* slow = AddCar("Slow", 5000, 4);
    CCarDefinition* quick = AddCar("Quick", 9000, 1);
    CSeriesDefinition* series = AddSeries("Fast Cup", 1);
    series->m_carFilter.minClass = 0;
    series->m_carFilter.maxClass = 1;
    // Bought before the slow car, because the car bought last becomes the current one. The other
    // order would make the eligible car current and no question would be asked.
    if (c.ownsEligible)
        Career().BuyCar(quick, 0);
    Career().BuyCar(slow, 0);  // the current car, not admitted
    // Set so that the check at the end can show that going on to the car choice clears it.
    g_RaceInfo.m_testDrive = true;

    auto* screen = Open(new CSeriesSelectScreen);
    screen->OnAccept();
    // The pending question is set by OnAccept itself, before the dialog has been stacked.
    EXPECT_EQ(screen->GetPending(), c.pending);
    auto* dialog = dynamic_cast<CDialogBoxScreen*>(Next());
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->GetMessageLabel()->GetText(),
                 c.ownsEligible ? "You need to select an eligible car from your garage.\nGo to your garage now?"
                                : "You do not own an eligible car for this event.\nPurchase a car now?");

    // Answering No must bring back the same series screen, still open, without a call to the
    // factory.
    dialog->OnBack();  // No
    EXPECT_EQ(Next(), screen);
    EXPECT_FALSE(screen->IsClosed());
    EXPECT_EQ(s_seen.calls, 0);

    // Asking a second time shows that the refused question left the screen able to ask again.
    screen->OnAccept();
    auto* again = dynamic_cast<CDialogBoxScreen*>(Next());
    ASSERT_NE(again, nullptr);
    again->OnAccept();  // Yes: the series screen hears it, closes and is gone in this same update
    g_UserInterface.Update(0.0f);
    g_UserInterface.Update(0.0f);
    // A count of one proves that both the dialog and the series screen are gone and the new screen
    // did not just land on top of them.
    EXPECT_EQ(g_UserInterface.GetScreenCount(), 1);
    EXPECT_EQ(screens::NameOf(g_UserInterface.GetTopScreen()), "placeholder CAREER") << "the factory's screen";
    ASSERT_EQ(s_seen.calls, 1);
    EXPECT_EQ(s_seen.dealer, c.dealer);
    // The filter passed on is the series' own: its minimum class is 0, while the record starts at
    // -1 before a call.
    EXPECT_EQ(s_seen.minClass, 0);
    EXPECT_NE(dynamic_cast<CTrackSelectScreen*>(s_seen.next), nullptr);
    EXPECT_NE(dynamic_cast<CSeriesSelectScreen*>(s_seen.back), nullptr);
    EXPECT_FALSE(g_RaceInfo.m_testDrive);
    // Neither screen was added to the interface, so the test frees them itself.
    delete s_seen.next;
    delete s_seen.back;
}

// Owning an admitted car leads to the garage with dealer false; owning none leads to the purchase
// with dealer true.
INSTANTIATE_TEST_SUITE_P(Questions, SeriesQuestionTest,
                         ::testing::Values(QuestionCase{true, CSeriesSelectScreen::Garage, false},
                                           QuestionCase{false, CSeriesSelectScreen::Purchase, true}));

TEST_F(RaceScreensTest, SeriesBackLeadsToTheHub)
{
    AddSeries("Only", 1);
    auto* screen = Open(new CSeriesSelectScreen);
    // Backing out of the series choice does not depend on a car, so none is bought here.
    screen->OnBack();
    EXPECT_EQ(screens::NameOf(Next()), "career hub");
}

// --- Track selection ---

TEST_F(RaceScreensTest, ASeriesEventOnAMissingTrackKeepsTheOtherEventsNumbers)
{
    AddTrack("Docks North");
    AddTrack("Park");
    CSeriesDefinition* series = AddSeries("Club", 3);
    SetEventTrack(series, 0, "Docks North", 3);
    // No track has this name, so the event is left out of the list. The two entries that remain
    // stand for events 0 and 2, which is why an entry carries its event number.
    SetEventTrack(series, 1, "Nowhere Ring", 4);
    // The name differs from the catalogue's "Park" in case, and the event must still find its
    // track.
    SetEventTrack(series, 2, "PARK", 5);
    // With event 0 driven, the first open event in the list is entry 1, which is event 2.
    Career().RecordResult("Club", 0, 0);

    auto* screen = Open(new CTrackSelectScreen(true, series));
    ASSERT_EQ(screen->GetEntries().GetSize(), 2);
    EXPECT_EQ(screen->GetEntries()[1].event, 2);
    EXPECT_EQ(screen->GetSelected(), 1) << "the first event not driven";
    EXPECT_STREQ(Text(screen, 4), "Club");
    EXPECT_STREQ(Text(screen, 5), "Track:\nPark");
    // The laps come from event 2. A screen that used the list index 1 as the event number would
    // show the 4 of the event without a track.
    EXPECT_STREQ(Text(screen, 7), "Laps:\n5");

    screen->OnAccept();
    EXPECT_EQ(g_RaceInfo.m_series, series);
    EXPECT_STREQ(g_RaceInfo.m_track->m_displayName, "Park");
    EXPECT_STREQ(Career().m_currentSeries, "Club");
    // Storing the list index would give 1 and record the result against the wrong event.
    EXPECT_EQ(Career().m_currentEvent, 2) << "the result must go to the third event";
    EXPECT_NE(dynamic_cast<CRaceOptionsScreen*>(Next()), nullptr);
}

TEST_F(RaceScreensTest, WithEveryEventDrivenTheChoiceOpensOnTheFirst)
{
    CSeriesDefinition* series = AddSeries("Club", 3);
    const char* names[] = {"A", "B", "C"};
    for (int e = 0; e < 3; ++e) {
        AddTrack(names[e]);
        SetEventTrack(series, e, names[e]);
        // The positions are 0, 5 and 10, so even a poor result counts as driven and does not keep
        // an event open.
        Career().RecordResult("Club", e, e * 5);
    }
    auto* screen = Open(new CTrackSelectScreen(true, series));
    // With no open event to prefer, the selection falls back to entry 0.
    EXPECT_EQ(screen->GetSelected(), 0);
    EXPECT_EQ(screen->GetCarousel()->GetItemCount(), 3);
    EXPECT_EQ(screen->GetCarousel()->GetSelection(), 0);
}

TEST_F(RaceScreensTest, QuickModeListsEveryTrackAndStartsOnTheLastOneRaced)
{
    AddTrack("Docks", true, 3.2f);
    // 1.609 km is one mile, so the length label must read exactly 1.00mi beside the rounded
    // 1.61km.
    CTrackDefinition* park = AddTrack("Park", true, 1.609f);
    AddTrack("Salt", false);
    // The stored path is in capitals and must still match the track's own path.
    CopyTextField(g_CurrentOptions->m_lastTrackPath, sizeof(g_CurrentOptions->m_lastTrackPath), "DATA\\TRACKS\\PARK");
    auto* screen = Open(new CTrackSelectScreen(false, nullptr));
    EXPECT_EQ(screen->GetEntries().GetSize(), 3);
    EXPECT_EQ(screen->GetSelected(), 1);
    EXPECT_STREQ(Text(screen, 6), "Length:\n1.61km / 1.00mi");
    // A quick race has no lap count at this point, so the label stays empty.
    EXPECT_STREQ(Text(screen, 7), "");
    // A series left from an earlier race must be cleared on accept, or the quick race would be
    // treated as one of its events.
    g_RaceInfo.m_series = AddSeries("Stale", 1);
    screen->OnAccept();
    EXPECT_EQ(g_RaceInfo.m_track, park);
    EXPECT_EQ(g_RaceInfo.m_series, nullptr);

    // A stored path that matches no track falls back to the first entry.
    CopyTextField(g_CurrentOptions->m_lastTrackPath, sizeof(g_CurrentOptions->m_lastTrackPath), "data\\tracks\\Gone");
    EXPECT_EQ(Open(new CTrackSelectScreen(false, nullptr))->GetSelected(), 0);
}

// Two picture widgets change places: the new image goes in front while the old one fades. The test
// advances time by hand, so each turn falls on a known update.
TEST_F(RaceScreensTest, ThePreviewsTakeTurnsEveryThreeSecondsAndRestartOnANewTrack)
{
    AddTrack("Docks");
    AddTrack("Park");
    auto* screen = Open(new CTrackSelectScreen(false, nullptr));
    CPicture* first = screen->GetFrontPreview();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetId(), 1u);
    // 2.9 s is just short of the turn and the next 0.2 s passes it, which pins the period between
    // 2.9 s and 3.1 s.
    g_UserInterface.Update(2.9f);
    EXPECT_EQ(screen->GetPreviewCounter(), 0);
    g_UserInterface.Update(0.2f);
    EXPECT_EQ(screen->GetPreviewCounter(), 1);
    CPicture* second = screen->GetFrontPreview();
    EXPECT_NE(second, first);
    EXPECT_STREQ(second->GetImageName(), "data\\tracks\\Docks\\preview1.dds");
    g_UserInterface.Update(1.0f);
    // The top byte is the alpha, so the old picture is now fully clear and the new one fully
    // opaque.
    EXPECT_EQ(first->GetColour(), 0x00FFFFFFu) << "the old image fades away over the new one";
    EXPECT_EQ(second->GetColour(), 0xFFFFFFFFu);
    // Together with the 1.0 s above this passes three seconds again and the counter goes to 2. The
    // next 3.0 s takes it round to 0.
    g_UserInterface.Update(2.1f);
    g_UserInterface.Update(3.0f);
    EXPECT_EQ(screen->GetPreviewCounter(), 0) << "three pictures, then the first again";
    EXPECT_STREQ(screen->GetFrontPreview()->GetImageName(), "data\\tracks\\Docks\\preview0.dds");

    // The new track is chosen through control 3, with the new index before the old. It must return
    // to the first picture widget and load the new track's preview0.
    screen->OnValueChanged(3, 1, 0);
    EXPECT_EQ(screen->GetPreviewCounter(), 0);
    EXPECT_EQ(screen->GetFrontPreview()->GetId(), 1u);
    EXPECT_STREQ(screen->GetFrontPreview()->GetImageName(), "data\\tracks\\Park\\preview0.dds");
    // If the timer had kept time from before the change, these 2.9 s could already cause a turn.
    g_UserInterface.Update(2.9f);
    EXPECT_EQ(screen->GetPreviewCounter(), 0) << "the turn starts again with the track";
}

TEST_F(RaceScreensTest, TheArrowKeysStepThroughTheTracksAndWrapAndReturnAccepts)
{
    for (const char* name : {"Docks", "Park", "Salt"})
        AddTrack(name);
    auto* screen = Open(new CTrackSelectScreen(false, nullptr));
    // The empty key set releases the key. Without it a second press of the same key would look
    // like one that is still held.
    auto press = [](int key) {
        g_UserInterface.HandleInput(uitest::Keys({key}));
        g_UserInterface.HandleInput(uitest::Keys({}));
    };
    press(uikey::kRight);
    EXPECT_EQ(screen->GetSelected(), 1);
    // From index 1 the two presses go to 0 and then round to 2.
    press(uikey::kLeft);
    press(uikey::kLeft);
    EXPECT_EQ(screen->GetSelected(), 2) << "left of the first is the last";
    EXPECT_STREQ(Text(screen, 5), "Track:\nSalt");
    press(uikey::kRight);
    EXPECT_EQ(screen->GetSelected(), 0);
    // Return takes the accept path, so the screen closes and the highlighted track becomes the
    // race's track.
    press(uikey::kReturn);
    EXPECT_TRUE(screen->IsClosed());
    EXPECT_STREQ(g_RaceInfo.m_track->m_displayName, "Docks");
}

// The two flags describe how the player reached the track choice, and opens is the name of the
// screen that Back must show.
struct TrackBackCase {
    bool        testDrive, seriesMode;
    const char* opens;
};

class TrackBackTest : public RaceScreensTest, public ::testing::WithParamInterface<TrackBackCase> {};

TEST_P(TrackBackTest, BackLeadsWhereTheChoiceCameFrom)
{
    const TrackBackCase& c = GetParam();
    AddTrack("Docks");
    CSeriesDefinition* series = AddSeries("Club", 1);
    SetEventTrack(series, 0, "Docks");
    g_RaceInfo.m_testDrive = c.testDrive;
    // The series is passed in each case, even outside series mode, so the mode flag and not the
    // pointer has to decide the way back.
    auto* screen = Open(new CTrackSelectScreen(c.seriesMode, series));
    screen->OnBack();
    EXPECT_EQ(screens::NameOf(Next()), c.opens);
}

// A test drive goes back to the hub, a series event to the series choice and a quick race to the
// car choice.
INSTANTIATE_TEST_SUITE_P(Back, TrackBackTest,
                         ::testing::Values(TrackBackCase{true, false, "career hub"},
                                           TrackBackCase{false, true, "series select"},
                                           TrackBackCase{false, false, "car select"}));

// --- Race options ---

class RaceOptionsTest : public RaceScreensTest {
protected:
    // Builds a catalogue of four cars with three skins each and puts the player on the grid. The
    // order matters to the tests below: the player's class 2 car is at index 0, followed by
    // classes 1, 2 and 3.
    void SetUp() override
    {
        RaceScreensTest::SetUp();
        m_player = AddCar("Player", 9000, 2);
        AddCar("Other A", 9000, 1);
        AddCar("Other B", 9000, 2);
        AddCar("Other C", 9000, 3);
        for (CCarDefinition* car : g_CarDefinitions)
            for (int s = 0; s < 3; ++s) {
                auto* skin = new CCarDefinition::CarSkin;
                skin->name = s == 0 ? "Stock" : (s == 1 ? "Red" : "Blue");
                car->m_skins.Add(skin);
            }
        m_track = AddTrack("Docks");
        g_RaceInfo.m_track = m_track;
        g_RaceInfo.AddDriver("Ines", m_player, 0, false, -1);
    }
    CRaceOptionsScreen* OpenOptions() { return Open(new CRaceOptionsScreen); }
    void Accept(CRaceOptionsScreen* screen)
    {
        // Accepting fills the race table and leaves for the loading screen. If another screen
        // opens, m_loading becomes null, which the opponent count test asserts against.
        screen->OnAccept();
        m_loading = dynamic_cast<CLoadingScreen*>(Next());
    }

    CCarDefinition*   m_player = nullptr;
    CTrackDefinition* m_track = nullptr;
    CLoadingScreen*   m_loading = nullptr;
};

// The slider counts the player too: a value of 6 means five opponents and 1 means driving alone.
struct OpponentCase {
    int  sliderValue;
    bool circular;
    int  drivers;  // the player included
    int  laps;
};

class OpponentCountTest : public RaceOptionsTest, public ::testing::WithParamInterface<OpponentCase> {};

TEST_P(OpponentCountTest, TheGridHoldsThePlayerAndTheOpponentsChosen)
{
    const OpponentCase& c = GetParam();
    // Changed before the screen is opened, because the slider's range and the visible controls
    // depend on the kind of track.
    m_track->m_circular = c.circular;
    g_CurrentOptions->m_laps = 4;
    // The stored choice may be higher than the track allows: 6 on a track that is not circular
    // must come down to 2.
    g_CurrentOptions->m_opponents = c.sliderValue;
    auto* screen = OpenOptions();
    EXPECT_EQ(screen->GetChildById(CRaceOptionsScreen::Laps)->IsVisible(), c.circular);
    EXPECT_EQ(screen->GetChildById(1)->IsVisible(), c.circular);
    auto* opponents = dynamic_cast<CScrollyBar*>(screen->GetChildById(CRaceOptionsScreen::Opponents));
    ASSERT_NE(opponents, nullptr);
    EXPECT_EQ(opponents->GetMax(), c.circular ? 6 : 2);
    // The grid is built on accept, so the driver and lap counts are read after it.
    Accept(screen);
    ASSERT_NE(m_loading, nullptr);
    EXPECT_EQ(g_RaceInfo.m_driverCount, c.drivers);
    EXPECT_EQ(g_RaceInfo.m_raceLaps, c.laps);
    EXPECT_STREQ(g_RaceInfo.m_drivers[0].name, "Ines");
}

// On a circuit the slider's value and the four laps pass through unchanged. On the other kind of
// track 6 becomes 2 drivers, and the stored four laps become one.
INSTANTIATE_TEST_SUITE_P(Counts, OpponentCountTest,
                         ::testing::Values(OpponentCase{1, true, 1, 4}, OpponentCase{6, true, 6, 4},
                                           OpponentCase{3, true, 3, 4}, OpponentCase{6, false, 2, 1},
                                           OpponentCase{1, false, 1, 1}));

// The slider's 6 gives five opponents, one more than the four cars of the catalogue, so the
// expected list has to wrap.
TEST_F(RaceOptionsTest, OpponentCarsFollowTheRule)
{
    g_CurrentOptions->m_opponents = 6;
    struct Case {
        int rule;
        std::vector<const char*> cars;  // nullptr: any car of the player's class
    };
    // Under rule 0 driver n has car n % 4: the catalogue is Player, A, B, C, so drivers 1 to 5 get
    // A, B, C, Player, A. Rule 2 repeats the player's own car. Rule 1 leaves the choice open
    // within the class, so the class is checked in place of the name.
    const Case cases[] = {
        {0, {"Other A", "Other B", "Other C", "Player", "Other A"}},
        {2, {"Player", "Player", "Player", "Player", "Player"}},
        {1, {nullptr, nullptr, nullptr, nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // The loading screen of the previous case is still stacked, so the interface is emptied
        // before the next one.
        g_UserInterface.Restart();
        uitest::ResetInterface();
        // Keeps the player in slot 0 and drops the opponents that the previous case added.
        g_RaceInfo.m_driverCount = 1;
        g_CurrentOptions->m_opponentCars = c.rule;
        Accept(OpenOptions());
        ASSERT_EQ(g_RaceInfo.m_driverCount, 6);
        for (int n = 1; n < 6; ++n) {
            const RaceDriverRecord& d = g_RaceInfo.m_drivers[n];
            ASSERT_NE(d.car, nullptr);
            // The table has no entry for the player, so driver n is compared with entry n - 1.
            if (c.cars[static_cast<size_t>(n - 1)])
                EXPECT_STREQ(d.car->DisplayName(), c.cars[static_cast<size_t>(n - 1)]) << n;
            else
                EXPECT_EQ(d.car->m_carClass, m_player->m_carClass) << n;
            // Each car has three skins, so a valid index is 0 to 2.
            EXPECT_GE(d.skinIndex, 0);
            EXPECT_LT(d.skinIndex, 3);
            EXPECT_FALSE(d.manualGearbox);
        }
    }
}

// Driver n takes the name at index n, so the first name in the list is passed over and the player
// keeps slot 0.
TEST_F(RaceOptionsTest, OpponentsAreNamedFromTheSectionsAfterTheFirst)
{
    g_CurrentOptions->m_opponents = 4;
    Accept(OpenOptions());
    const std::vector<VelkaroEngine::CStr> names = ReadDriverNames("data");
    // The loop below reads up to index 3, so four names are needed.
    ASSERT_GE(names.size(), 4u) << "the shipped drivers.txt";
    for (int n = 1; n < 4; ++n)
        EXPECT_STREQ(g_RaceInfo.m_drivers[n].name, names[static_cast<size_t>(n)].GetText());

    // A small file of its own checks the reader apart from the shipped data: sections 0 to 2 give
    // three names in order, and a folder that does not exist gives an empty list.
    fixtures::TempFolder folder;
    fixtures::WriteDataFile(folder / "drivers.txt",
                            "[General]\nNumDrivers = 3\n[Driver 0]\nName = Zero\n[Driver 1]\nName = One\n"
                            "[Driver 2]\nName = Two\n");
    const std::vector<VelkaroEngine::CStr> three = ReadDriverNames(folder.Path().c_str());
    ASSERT_EQ(three.size(), 3u);
    EXPECT_STREQ(three[1].GetText(), "One");
    EXPECT_TRUE(ReadDriverNames((folder / "none").c_str()).empty());
}

TEST_F(RaceOptionsTest, TheChoicesAreKeptInTheProfileAndSaved)
{
    auto* screen = OpenOptions();
    // The arguments are the control, the new value and the old value. The changes are kept by the
    // screen and checked in the race table and the profile after accept.
    screen->OnValueChanged(CRaceOptionsScreen::Laps, 5, 2);
    screen->OnValueChanged(CRaceOptionsScreen::Opponents, 2, 5);
    screen->OnValueChanged(CRaceOptionsScreen::Difficulty, 2, 1);
    screen->OnValueChanged(CRaceOptionsScreen::Toggle2, 0, 1);
    screen->OnValueChanged(CRaceOptionsScreen::Gearbox, 1, 0);
    // One step below the first of the three rules wraps to 2.
    screen->OnValueChanged(CRaceOptionsScreen::OpponentCars, -1, 0);
    EXPECT_EQ(screen->GetValue(CRaceOptionsScreen::OpponentCars), 2) << "left from the first is the last";
    EXPECT_STREQ(Text(screen, 16), "Same car");
    EXPECT_STREQ(Text(screen, 19), "1");
    EXPECT_STREQ(Text(screen, 3), "5 Laps");
    EXPECT_STREQ(Text(screen, 13), "Hard");
    EXPECT_STREQ(Text(screen, 11), "Manual");
    // One step past the last rule wraps to 0, and this is the value that must be saved.
    screen->OnValueChanged(CRaceOptionsScreen::OpponentCars, 3, 2);
    EXPECT_STREQ(Text(screen, 16), "Random all classes");
    Accept(screen);

    EXPECT_EQ(g_RaceInfo.m_difficulty, 2);
    EXPECT_EQ(g_RaceInfo.m_raceToggle2, 0);
    EXPECT_TRUE(g_RaceInfo.m_drivers[0].manualGearbox);
    // Loading the profiles again replaces those in memory, so the values below come from the saved
    // file.
    ASSERT_TRUE(LoadProfiles());
    const CGameOptions& saved = g_Profiles[0]->m_options;
    EXPECT_EQ(saved.m_laps, 5);
    EXPECT_EQ(saved.m_opponents, 2);
    EXPECT_EQ(saved.m_difficulty, 2);
    EXPECT_EQ(saved.m_opponentCars, 0);
    EXPECT_EQ(saved.m_raceToggle2, 0);
    EXPECT_EQ(saved.m_manualGearbox, 1);
    // Accepting also stores the track's path, from which the quick track choice picks its starting
    // entry.
    EXPECT_STREQ(saved.m_lastTrackPath, "data\\tracks\\Docks");
}

TEST_F(RaceOptionsTest, ASeriesEventTakesItsGridAndLapsFromTheSeries)
{
    CSeriesDefinition* series = AddSeries("Club", 3);
    // Event index 2 is shown as "Race 3 of 3", and its five laps replace the laps in the player's
    // options.
    SetEventTrack(series, 2, "Docks", 5);
    SeriesDriver known;
    CopyTextField(known.name, sizeof(known.name), "Tom");
    // Car and skin are written in another case than in the catalogue. They must still resolve to
    // "Other B" and to skin 2, "Blue".
    CopyTextField(known.car, sizeof(known.car), "other b");
    CopyTextField(known.skin, sizeof(known.skin), "BLUE");
    known.upgradeLevel = 2;
    SeriesDriver unknown;
    CopyTextField(unknown.name, sizeof(unknown.name), "Wes");
    CopyTextField(unknown.car, sizeof(unknown.car), "Nothing Like It");
    // The fallback car also has a "Red" skin at index 1, yet skin 0 is expected: when the car is
    // not found, the skin name is not used either.
    CopyTextField(unknown.skin, sizeof(unknown.skin), "Red");
    series->m_drivers.Add(known);
    series->m_drivers.Add(unknown);
    // The race table still holds the car from SetUp. Buying another with skin 2 shows that a
    // series event takes the player's car and skin from the career.
    Career().BuyCar(g_CarDefinitions[3], 2);
    Career().SetCurrentEvent("Club", 2);
    g_RaceInfo.m_series = series;
    // The six drivers in the options must be ignored, since the series lists two opponents and the
    // grid is three with the player.
    g_CurrentOptions->m_opponents = 6;

    auto* screen = OpenOptions();
    // The braces turn the enumerators into int so that the whole list has one type; mixed types
    // would not compile in this loop.
    for (int id : {int{CRaceOptionsScreen::Laps}, 3, 1, int{CRaceOptionsScreen::Opponents}, 19, 17,
                   int{CRaceOptionsScreen::OpponentCars}, 16, 14})
        EXPECT_FALSE(screen->GetChildById(static_cast<uint32_t>(id))->IsVisible()) << id;
    EXPECT_TRUE(screen->GetChildById(CRaceOptionsScreen::Difficulty)->IsVisible());
    EXPECT_STREQ(Text(screen, 41), "Club\nRace 3 of 3, 5 Laps, 3 Cars");
    Accept(screen);
    ASSERT_EQ(g_RaceInfo.m_driverCount, 3);
    EXPECT_EQ(g_RaceInfo.m_raceLaps, 5);
    EXPECT_STREQ(g_RaceInfo.m_drivers[0].name, "Ines");
    EXPECT_EQ(g_RaceInfo.m_drivers[0].car, g_CarDefinitions[3]);
    EXPECT_EQ(g_RaceInfo.m_drivers[0].skinIndex, 2);
    EXPECT_STREQ(g_RaceInfo.m_drivers[1].name, "Tom");
    EXPECT_STREQ(g_RaceInfo.m_drivers[1].car->DisplayName(), "Other B");
    EXPECT_EQ(g_RaceInfo.m_drivers[1].skinIndex, 2);
    EXPECT_EQ(g_RaceInfo.m_drivers[2].car, g_CarDefinitions[0]) << "an unknown car is the catalogue's first";
    EXPECT_EQ(g_RaceInfo.m_drivers[2].skinIndex, 0);
}

TEST_F(RaceOptionsTest, BackReturnsToTheTrackChoiceOfTheSameMode)
{
    CSeriesDefinition* series = AddSeries("Club", 1);
    SetEventTrack(series, 0, "Docks");
    // The cast gives both list entries the same pointer type. Null stands for a quick race and the
    // other entry for a series event.
    for (CSeriesDefinition* current : {static_cast<CSeriesDefinition*>(nullptr), series}) {
        g_RaceInfo.m_series = current;
        auto* screen = OpenOptions();
        screen->OnBack();
        auto* tracks = dynamic_cast<CTrackSelectScreen*>(Next());
        ASSERT_NE(tracks, nullptr);
        EXPECT_EQ(tracks->IsSeriesMode(), current != nullptr);
        // The track choice is closed and removed so that the second round starts without it on the
        // stack.
        tracks->Close(0);
        g_UserInterface.Update(0.0f);
    }
}

// --- Results ---

// Driver i finishes with the given plain lap times; an empty list leaves it unfinished.
void Finish(int i, std::initializer_list<uint32_t> laps, int position)
{
    // Laps are appended to the record, so it should have none when this is called.
    RaceDriverRecord& d = g_RaceInfo.m_drivers[i];
    // The best lap starts at the "none" value, so an empty list stores exactly that. A
    // PlaceholderLap goes through the same minimum and leaves the real lap as the best.
    uint32_t best = kNoBestLap;
    for (uint32_t lap : laps) {
        d.laps.Add(MaskLapTime(lap));
        best = std::min(best, lap);
    }
    d.bestLap = MaskLapTime(best);
    d.finished = laps.size() > 0;
    d.position = position;
}

// Covers four kinds of row: the winner, a driver behind with a gap, a driver with a lap that was
// not driven, and one who did not finish. Times are in steps of 1/49 s.
TEST_F(RaceScreensTest, ResultRowsGiveTimesGapsAndTheDriversWhoDidNotFinish)
{
    CCarDefinition* car = AddCar("Runabout");
    for (const char* name : {"Ines", "Tom", "Wes", "Ada"})
        g_RaceInfo.AddDriver(name, car, 0, false, -1);
    Finish(0, {}, 3);                                  // the player quit
    Finish(1, {49 * 61 + 24, 49 * 60}, 0);             // 2:01.49 in all, best 1:00.00
    Finish(2, {49 * 62, 49 * 62 + 1}, 1);              // 0:02.02 behind
    Finish(3, {49 * 70, PlaceholderLap}, 2);           // a lap never driven
    // The player has one timed lap but finished stays false, so the row must show the best lap
    // next to DNF.
    g_RaceInfo.m_drivers[0].laps.Add(MaskLapTime(49 * 65 + 48));
    g_RaceInfo.m_drivers[0].bestLap = MaskLapTime(49 * 65 + 48);

    struct Expected {
        const char* number, *name, *best, *total;
    };
    // Hundredths are cut, not rounded. Tom's 5,953 steps are 121.489 s, shown as 02:01.48. Wes has
    // 6,077 steps, 124 more, which is 2.530 s and gives the gap +00:02.53. Ada's second lap has no
    // time, so neither her total nor her gap can be worked out.
    const Expected rows[] = {
        {"1", "Tom", "01:00.00", "02:01.48"},
        {"2", "Wes", "01:02.00", "02:04.02 +00:02.53"},
        {"3", "Ada", "01:10.00", "--:--.-- --:--.--"},
        {"4", "Ines", "01:05.97", "DNF --:--.--"},
    };
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        // The argument is a finishing position, not a driver's slot: position 0 finds Tom, who is
        // driver 1.
        const CRaceResultsScreen::Row row = CRaceResultsScreen::BuildRow(p);
        EXPECT_EQ(row.number, rows[p].number);
        EXPECT_EQ(row.name, rows[p].name);
        EXPECT_EQ(row.car, "Runabout");
        EXPECT_EQ(row.bestLap, rows[p].best);
        EXPECT_EQ(row.total, rows[p].total);
    }

    auto* screen = Open(new CRaceResultsScreen);
    // The header, then per row its cells; the player's row has its bar first.
    int bars = 0, cells = 0;
    for (int i = 0; i < screen->GetChildCount(); ++i) {
        CWidget* child = screen->GetChild(i);
        // The cells and the bar are told apart from the rest by their id of 0. The header labels
        // have ids, and the hint bar is skipped by its pointer.
        if (child->GetId() != 0 || child == screen->GetHintBar())
            continue;
        if (dynamic_cast<CSolidColorWidget*>(child)) {
            ++bars;
            EXPECT_EQ(child->GetColour(), CRaceResultsScreen::kPlayerRowColour);
            // The player is fourth, so the bar lies 30 + 3 * 25 = 105 units below the top of the
            // header.
            EXPECT_EQ(child->GetTop(), screen->GetChildById(1)->GetTop() + 30 + 3 * 25);
            EXPECT_EQ(child->GetWidth(), 1280);
        } else if (dynamic_cast<CLabel*>(child)) {
            ++cells;
        }
    }
    EXPECT_EQ(bars, 1);
    // Four rows of five cells: number, name, car, best lap and total.
    EXPECT_EQ(cells, 4 * 5);
}

TEST_F(RaceScreensTest, ASingleCarRaceShowsOneRowWithoutAGap)
{
    g_RaceInfo.AddDriver("Ines", AddCar("Runabout"), 0, false, -1);
    // 49 * 30 steps are exactly 30 seconds. The only driver is also the winner, so there is nobody
    // to measure a gap to.
    Finish(0, {49 * 30}, 0);
    const CRaceResultsScreen::Row row = CRaceResultsScreen::BuildRow(0);
    EXPECT_EQ(row.total, "00:30.00");
    EXPECT_EQ(row.bestLap, "00:30.00");
}

// The three flags describe the race that has just ended, and opens names the screen that accepting
// the results must reach.
struct ResultsExitCase {
    bool        career, series, network;
    const char* opens;
};

class ResultsExitTest : public RaceScreensTest, public ::testing::WithParamInterface<ResultsExitCase> {};

TEST_P(ResultsExitTest, AcceptLeadsByTheKindOfRace)
{
    const ResultsExitCase& c = GetParam();
    g_RaceInfo.AddDriver("Ines", AddCar("Runabout"), 0, false, -1);
    // These globals are cleared again in TearDown, so a case cannot change where the next one
    // leads.
    g_IsCareer = c.career;
    g_IsNetworkClient = c.network;
    if (c.series)
        g_RaceInfo.m_series = AddSeries("Club", 1);
    auto* screen = Open(new CRaceResultsScreen);
    screen->OnAccept();
    CWidget* next = Next();
    EXPECT_TRUE(screen != next);
    EXPECT_EQ(screens::NameOf(next), c.opens);
}

// The event rewards need both a career and a series. The last case has both, but being a network
// client takes precedence and leads to the title.
INSTANTIATE_TEST_SUITE_P(Exits, ResultsExitTest,
                         ::testing::Values(ResultsExitCase{false, false, false, "title"},
                                           ResultsExitCase{false, true, false, "title"},
                                           ResultsExitCase{true, true, false, "event rewards"},
                                           ResultsExitCase{true, false, false, "career hub"},
                                           ResultsExitCase{true, true, true, "title"}));

// --- Rewards ---

struct PrizeCase {
    // Counted from zero, so 0 is the winner.
    int         position;
    int         difficulty;
    int         total;
    const char* placing;
    const char* trophy;  // empty: none
};

class PrizeTest : public RaceScreensTest, public ::testing::WithParamInterface<PrizeCase> {};

// The prize is paid when the rewards screen opens; the test does not accept it. The total shown,
// the credits in memory and the saved credits must agree.
TEST_P(PrizeTest, EachPlacePaysItsPrizeAndBonusIntoTheSavedCareer)
{
    const PrizeCase& c = GetParam();
    CSeriesDefinition* series = AddSeries("Club", 2);
    // The odd amount shows how a fraction is dropped: a fifth of 2,501 is 500.2, so the winner on
    // difficulty 2 gets 2,501 + 500 = 3,001.
    series->m_raceMoney[0] = 2501;
    series->m_raceMoney[1] = 1500;
    series->m_raceMoney[2] = 400;
    g_RaceInfo.m_series = series;
    g_RaceInfo.m_difficulty = c.difficulty;
    g_RaceInfo.AddDriver("Ines", AddCar("Runabout"), 0, false, -1);
    Finish(0, {49 * 60, 49 * 61}, c.position);
    // Must be read before the screen is opened, because opening it already pays.
    const int before = Career().m_credits;

    auto* screen = Open(new CRaceRewardsScreen(CRaceRewardsScreen::SeriesEvent));
    EXPECT_EQ(screen->GetTotal(), c.total);
    EXPECT_EQ(Career().m_credits, before + c.total);
    EXPECT_EQ(std::string(Text(screen, 2)), std::string("Your Placing: ") + c.placing);
    // The trophy's file depends on the placing: first to third have one, and from fourth on the
    // name is empty.
    EXPECT_EQ(screen->GetTrophyMesh(), c.trophy);
    auto* background = dynamic_cast<CPicture*>(screen->GetChildById(1));
    ASSERT_NE(background, nullptr);
    EXPECT_STREQ(background->GetImageName(), "ui\\bkg.dds") << "no trophy preview is made here";
    // The saved career is compared when there was something to pay; sixth place earns nothing.
    if (c.total > 0) {
        ASSERT_TRUE(LoadProfiles());
        EXPECT_EQ(g_Profiles[0]->m_career.m_credits, before + c.total) << "paid credits are saved at once";
    }
}

// The bonus grows with the difficulty: nothing at 0, a tenth at 1, as 1,500 becomes 1,650, and a
// fifth at 2.
INSTANTIATE_TEST_SUITE_P(
    Places, PrizeTest,
    ::testing::Values(PrizeCase{0, 2, 3001, "1st", "data\\trophies\\dravelcupgold.msh"},
                      PrizeCase{0, 0, 2501, "1st", "data\\trophies\\dravelcupgold.msh"},
                      PrizeCase{1, 1, 1650, "2nd", "data\\trophies\\dravelcupsilver.msh"},
                      PrizeCase{2, 0, 1100, "3rd", "data\\trophies\\dravelcupbronze.msh"},
                      PrizeCase{3, 2, 840, "4th", ""}, PrizeCase{4, 0, 300, "5th", ""},
                      PrizeCase{5, 1, 0, "6th", ""}));

TEST_F(RaceScreensTest, ADriverWhoDidNotDriveEveryLapIsNeitherPaidNorRecorded)
{
    CSeriesDefinition* series = AddSeries("Club", 1);
    series->m_raceMoney[0] = 5000;
    g_RaceInfo.m_series = series;
    g_IsCareer = true;
    g_RaceInfo.AddDriver("Ines", AddCar("Runabout"), 0, false, -1);
    // Two ways of not finishing are tried: the finished flag is false, or it is true but one lap
    // holds the placeholder. The second is also in first place, so trusting the flag or the
    // position alone would pay 5,000.
    for (bool finished : {false, true}) {
        SCOPED_TRACE(finished);
        RaceDriverRecord& d = g_RaceInfo.m_drivers[0];
        // Wiping the record removes the laps of the previous round but also the car, which is put
        // back on the next line.
        d = RaceDriverRecord{};
        d.car = g_CarDefinitions[0];
        if (finished)
            Finish(0, {49 * 60, PlaceholderLap}, 0);
        const int before = Career().m_credits;
        auto* screen = Open(new CRaceRewardsScreen(CRaceRewardsScreen::SeriesEvent));
        EXPECT_STREQ(Text(screen, 2), "Your Placing: DNF");
        EXPECT_EQ(Career().m_credits, before);
        EXPECT_TRUE(screen->GetTrophyMesh().empty());
        screen->OnAccept();
        EXPECT_EQ(screens::NameOf(Next()), "career hub");
        // Checked after accept, since that is when a valid result would be recorded.
        EXPECT_EQ(Career().GetSeriesResult("Club", 0), kNotDriven);
        // The hub is closed so that the next round opens its rewards screen on an empty stack.
        g_UserInterface.GetTopScreen()->Close(0);
        g_UserInterface.Update(0.0f);
    }
}

TEST_F(RaceScreensTest, WinningTheLastOpenEventPaysTheSeriesOnceAndSavesIt)
{
    CSeriesDefinition* series = AddSeries("Club Cup", 2);
    series->m_raceMoney[0] = 1000;
    series->m_seriesMoney[0] = 5000;
    g_RaceInfo.m_series = series;
    g_IsCareer = true;
    g_RaceInfo.AddDriver("Ines", AddCar("Runabout"), 0, false, -1);
    Finish(0, {49 * 60}, 0);
    // The first event is already won, which leaves event 1 as the last open one. Winning it now
    // completes the series.
    Career().RecordResult("Club Cup", 0, 0);
    Career().SetCurrentEvent("Club Cup", 1);
    // Taken before the first screen opens, so it includes neither the event's 1,000 nor the
    // series' 5,000.
    const int start = Career().m_credits;

    auto* event = Open(new CRaceRewardsScreen(CRaceRewardsScreen::SeriesEvent));
    // Opening the screen paid the event. Accepting it records the win, finds the series complete
    // and leads to a second rewards screen for the series itself.
    event->OnAccept();
    auto* won = dynamic_cast<CRaceRewardsScreen*>(Next());
    ASSERT_NE(won, nullptr);
    EXPECT_EQ(won->GetMode(), CRaceRewardsScreen::SeriesWon);
    EXPECT_STREQ(Text(won, 2), "You placed 1st in the Club Cup");
    // The series screen has a single line of text, so the placing label is moved to the height of
    // label 5, and labels 5 and 6 are emptied.
    EXPECT_EQ(won->GetChildById(2)->GetTop(), won->GetChildById(5)->GetTop());
    EXPECT_STREQ(Text(won, 5), "");
    EXPECT_STREQ(Text(won, 6), "");
    EXPECT_EQ(won->GetTrophyMesh(), "data\\trophies\\boxtrophy.msh");
    EXPECT_EQ(Career().m_credits, start + 1000 + 5000);
    ASSERT_TRUE(LoadProfiles());
    EXPECT_EQ(g_Profiles[0]->m_career.m_credits, start + 6000) << "the series' reward is saved with the career";
    // Loading has replaced the profiles, so the current career has to be selected again before the
    // screens go on using it.
    SelectProfile(0);

    won->OnAccept();
    EXPECT_EQ(screens::NameOf(Next()), "career hub");
    g_UserInterface.GetTopScreen()->Close(0);
    g_UserInterface.Update(0.0f);
    // Winning it again later shows the event's rewards only.
    auto* again = Open(new CRaceRewardsScreen(CRaceRewardsScreen::SeriesEvent));
    // Event 1 already has a result in the career, so the series is not won a second time and
    // accept leads straight to the hub.
    again->OnAccept();
    EXPECT_EQ(screens::NameOf(Next()), "career hub");
}

TEST_F(RaceScreensTest, ATrophyPreviewTakesThePicturesPlace)
{
    // The factory's lambda captures nothing, so it hands its arguments to the test through static
    // variables.
    static std::string s_mesh;
    static float s_look[3];
    // Returns a plain widget, which is enough to check where the screen puts the preview and
    // whether it becomes its parent.
    g_TrophyPreviewFactory = [](const char* mesh, float x, float y, float z) -> CWidget* {
        s_mesh = mesh;
        s_look[0] = x, s_look[1] = y, s_look[2] = z;
        return new CWidget;
    };
    CSeriesDefinition* series = AddSeries("Club", 1);
    g_RaceInfo.m_series = series;
    g_RaceInfo.AddDriver("Ines", AddCar("Runabout"), 0, false, -1);
    // Position 1 is second place, which asks for the silver cup.
    Finish(0, {49 * 60}, 1);
    auto* screen = Open(new CRaceRewardsScreen(CRaceRewardsScreen::SeriesEvent));
    ASSERT_NE(screen->GetTrophyPreview(), nullptr);
    EXPECT_EQ(s_mesh, "data\\trophies\\dravelcupsilver.msh");
    EXPECT_FLOAT_EQ(s_look[0], 1.5f);
    EXPECT_FLOAT_EQ(s_look[1], 1.0f);
    CWidget* picture = screen->GetChildById(1);
    int previewAt = -1, pictureAt = -1;
    // Children are drawn in list order, so the preview must come directly before the picture to
    // lie just beneath it.
    for (int i = 0; i < screen->GetChildCount(); ++i) {
        previewAt = screen->GetChild(i) == screen->GetTrophyPreview() ? i : previewAt;
        pictureAt = screen->GetChild(i) == picture ? i : pictureAt;
    }
    EXPECT_EQ(previewAt + 1, pictureAt) << "drawn just under the picture";
    EXPECT_EQ(screen->GetTrophyPreview()->GetParent(), screen);
}

// --- Pre-race ---

TEST_F(RaceScreensTest, ThePreRaceStartGivesTheRaceManagersStartAndLeaves)
{
    // The race manager is global. It is reset before and after, so that a start allowed here does
    // not reach another test.
    g_RaceManager.Reset();
    auto* screen = Open(new CPreRaceScreen);
    EXPECT_EQ(g_PreRaceScreen, screen);
    // The screen offers no way back to the one before it; leaving goes through its commands.
    EXPECT_FALSE(screen->GetHintBar()->BackButton()->IsVisible());
    screen->OnCommand(CPreRaceScreen::Tuning);  // no tuning screens here: nothing happens
    EXPECT_FALSE(screen->IsClosed());
    EXPECT_TRUE(screen->IsVisible());
    screen->OnCommand(CPreRaceScreen::Start);
    EXPECT_TRUE(screen->IsClosed());
    // The global pointer is cleared at once, with no update in between, so nothing can reach the
    // closed screen through it.
    EXPECT_EQ(g_PreRaceScreen, nullptr);
    EXPECT_TRUE(g_RaceManager.m_startAllowed);
    g_RaceManager.Reset();
}

// The three commands stand in a row: the arrow keys walk it both ways, Down and Up as well.
struct PreRaceWalk {
    // Becomes the end of the test's name, so it must be unique and may hold only letters, digits
    // and underscores.
    const char*      name;
    std::vector<int> keys;
    int              focused;
};

class PreRaceNavigationTest : public RaceScreensTest, public ::testing::WithParamInterface<PreRaceWalk> {};

TEST_P(PreRaceNavigationTest, TheArrowKeysMoveAlongTheRowOfCommands)
{
    auto* screen = Open(new CPreRaceScreen);
    // The key sequences are counted from Start, so another starting focus would make the expected
    // commands wrong.
    ASSERT_EQ(screen->GetFocusedChildId(), CPreRaceScreen::Start);
    for (int key : GetParam().keys) {
        g_UserInterface.HandleInput(uitest::Keys({key}));
        // Releases the key between steps, so that two presses of Right count as two moves.
        g_UserInterface.HandleInput(uitest::Keys({}));
    }
    EXPECT_EQ(screen->GetFocusedChildId(), GetParam().focused);
}

// The row is Start, Tuning, Quit. Unlike the track carousel it does not wrap: a third Right stays
// on Quit and Left from Start stays on Start. Down moves like Right and Up like Left.
INSTANTIATE_TEST_SUITE_P(
    Keys, PreRaceNavigationTest,
    ::testing::Values(PreRaceWalk{"RightToTuning", {uikey::kRight}, CPreRaceScreen::Tuning},
                      PreRaceWalk{"RightTwiceToQuit", {uikey::kRight, uikey::kRight}, CPreRaceScreen::Quit},
                      PreRaceWalk{"RightStopsAtQuit", {uikey::kRight, uikey::kRight, uikey::kRight}, CPreRaceScreen::Quit},
                      PreRaceWalk{"LeftBackFromQuit", {uikey::kRight, uikey::kRight, uikey::kLeft}, CPreRaceScreen::Tuning},
                      PreRaceWalk{"LeftStopsAtStart", {uikey::kLeft}, CPreRaceScreen::Start},
                      PreRaceWalk{"DownToTuning", {uikey::kDown}, CPreRaceScreen::Tuning},
                      PreRaceWalk{"UpBackToStart", {uikey::kRight, uikey::kUp}, CPreRaceScreen::Start}),
    [](const ::testing::TestParamInfo<PreRaceWalk>& walk) { return std::string(walk.param.name); });

}  // namespace
