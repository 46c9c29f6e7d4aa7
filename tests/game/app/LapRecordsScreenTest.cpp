// The lap records browsed by track and class, and the name entry after a best lap: what is
// committed (once), what is written, where the screen leads and how a submission is shown.
#include "game/app/frontend/LapRecordsScreen.h"

#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/Garage.h"
#include "game/app/frontend/ScoreSubmission.h"
#include "game/app/frontend/TitleScreen.h"
#include "game/app/race/RaceInfo.h"
#include "platform/net/Socket.h"
#include "tests/game/data/GameFixtures.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/ListWidgets.h"
#include "tests/support/FrontEndScreens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Makes a track and puts it in g_TrackDefinitions, returning the pointer for the fixture to keep.
// The order of calls fixes the index the screen browses by: Harbour is added first and is track 0,
// the unnamed one is track 1.
CTrackDefinition* AddTrack(const char* name, const char* path)
{
    auto* track = new CTrackDefinition;
    std::snprintf(track->m_displayName, sizeof track->m_displayName, "%s", name);
    std::snprintf(track->m_path, sizeof track->m_path, "%s", path);
    g_TrackDefinitions.Add(track);
    return track;
}

// Fixture with one selected profile, three cars in two classes and two tracks, so both browsing
// directions have something to wrap around.
class LapRecordsTest : public fixtures::GameDataTest {
protected:
    void SetUp() override
    {
        fixtures::GameDataTest::SetUp();
        uitest::ResetInterface();
        g_LapRecords.Clear();
        g_Profiles.Add(new CUserProfile);
        std::snprintf(g_Profiles[0]->m_name, sizeof g_Profiles[0]->m_name, "Ana");
        SelectProfile(0);
        m_class1 = fixtures::AddCar("Sparrow", 5000, 1);
        m_class2 = fixtures::AddCar("Vortex", 9000, 3);
        // A second class-1 car. The catalogue's classes read 1, 3, 1, and the screen has to list
        // them as 1, 3.
        fixtures::AddCar("Runabout", 4000, 1);
        m_harbour = AddTrack("Harbour", "data\\tracks\\Harbour\\track.txt");
        // The empty display name is deliberate: the screen must show the path in its place.
        m_salt = AddTrack("", "data\\tracks\\Saltflat\\track.txt");
    }
    // Undoes the globals a test may have changed. The submission is cancelled before the interface
    // restarts, and the race lets go of its track before the base fixture takes its data down.
    void TearDown() override
    {
        g_ScoreSubmission.Cancel();
        g_UserInterface.Restart();
        g_LapRecords.Clear();
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.m_track = nullptr;
        g_IsCareer = false;
        fixtures::GameDataTest::TearDown();
    }
    // Shows a screen and runs one update of zero length, so its labels can be read without game
    // time having passed. The tests do not delete what they open here.
    template <class T> T* Open(T* screen)
    {
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        return screen;
    }
    // The race just run: driver 0 in the class-1 car with this best lap.
    void RaceWithBestLap(int32_t steps)
    {
        // Starting from no drivers puts the new one in slot 0, which the next line writes to, even
        // when a test calls this twice.
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.AddDriver("Ana", m_class1, 0, false, -1);
        // Best laps are kept in masked form, so a plain step count may not be stored directly.
        g_RaceInfo.m_drivers[0].bestLap = MaskLapTime(static_cast<uint32_t>(steps));
        g_RaceInfo.m_track = m_harbour;
    }

    CCarDefinition*   m_class1 = nullptr;
    CCarDefinition*   m_class2 = nullptr;
    CTrackDefinition* m_harbour = nullptr;
    CTrackDefinition* m_salt = nullptr;
};

// The All list merges the classes by time and stops at ten rows, while a class index lists that
// class alone.
TEST_F(LapRecordsTest, AllIsTheTenFastestOfEveryClass)
{
    // Seven laps in class 1 and five in class 3, interleaved in time.
    for (int i = 0; i < 7; ++i)
        g_LapRecords.AddRecord(m_harbour, m_class1, ("one" + std::to_string(i)).c_str(), 3000 + 20 * i, true);
    // Class 1 has 3000, 3020 and so on to 3120, class 3 has 3010 to 3090. Merged, the tenth time
    // is 3090, and 3100 and 3120 fall off the end.
    for (int i = 0; i < 5; ++i)
        g_LapRecords.AddRecord(m_harbour, m_class2, ("three" + std::to_string(i)).c_str(), 3010 + 20 * i, true);
    CArray<int32_t> classes;
    classes.Add(1);
    classes.Add(3);

    // The last argument is an index into classes, not a class number. One past the last class,
    // here 2, stands for All.
    const auto all = CLapRecordsScreen::Rows(m_harbour->m_path, classes, 2);
    ASSERT_EQ(all.size(), 10u);
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1]->lapTime, all[i]->lapTime);
    EXPECT_EQ(all[0]->lapTime, 3000);
    EXPECT_EQ(all[9]->lapTime, 3090) << "the two slowest of the twelve are left out";

    // Index 1 is class 3, whose five laps are fewer than ten, so the list is simply shorter.
    const auto three = CLapRecordsScreen::Rows(m_harbour->m_path, classes, 1);
    ASSERT_EQ(three.size(), 5u);
    EXPECT_STREQ(three[0]->driverName, "three0");
    EXPECT_TRUE(CLapRecordsScreen::Rows(m_salt->m_path, classes, 2).empty());
}

// The screen is created but not given to the interface, so the test deletes it itself.
TEST_F(LapRecordsTest, TheTitlesSlotOpensTheRecords)
{
    CWidget* screen = CreateFrontEndScreen(EFrontEndScreen::LapRecords);
    EXPECT_NE(dynamic_cast<CLapRecordsScreen*>(screen), nullptr);
    delete screen;
}

// Drives the two scrollers directly: id 1 changes the track and id 2 the class, each call giving
// the new value and then the old one.
TEST_F(LapRecordsTest, ScreenBrowsesTracksAndClassesWithWrapping)
{
    g_LapRecords.AddRecord(m_harbour, m_class1, "Ana", 3209, true);
    g_LapRecords.AddRecord(m_harbour, m_class2, "Bo", 3100, true);
    auto* screen = Open(new CLapRecordsScreen);
    ASSERT_EQ(screen->Classes().GetSize(), 2);
    EXPECT_EQ(screen->Classes()[0], 1) << "classes in catalogue order, each once";
    EXPECT_EQ(screen->Classes()[1], 3);
    EXPECT_EQ(screen->GetChildById(8)->GetText(), std::string("All"));
    EXPECT_STREQ(screen->GetChildById(7)->GetText(), "Harbour");
    // The screen opens on All, so rows are ordered by time over both classes: Bo's 3100 is row 0
    // and Ana's 3209 is row 1.
    EXPECT_STREQ(screen->DriverCell(0)->GetText(), "Bo");
    EXPECT_STREQ(screen->TimeCell(1)->GetText(), "01:05.48");
    EXPECT_STREQ(screen->CarCell(1)->GetText(), "Sparrow");

    // From All at index 2 to index 0, which is class 1. Bo's class-3 lap drops out, and row 1 must
    // be blanked instead of keeping its old text.
    screen->OnValueChanged(2, 0, 2);
    EXPECT_STREQ(screen->GetChildById(8)->GetText(), "1");
    EXPECT_STREQ(screen->DriverCell(0)->GetText(), "Ana");
    EXPECT_STREQ(screen->DriverCell(1)->GetText(), "");
    screen->OnValueChanged(2, -1, 0);
    EXPECT_EQ(screen->GetClassIndex(), 2) << "below the first class wraps to All";

    // With two tracks, -1 wraps to 1. Further down, 2 is past the end and wraps to 0.
    screen->OnValueChanged(1, -1, 0);
    EXPECT_EQ(screen->GetTrack(), 1);
    EXPECT_STREQ(screen->GetChildById(7)->GetText(), "data\\tracks\\Saltflat\\track.txt") << "no name: the path";
    for (int r = 0; r < CLapRecordsScreen::kRows; ++r)
        EXPECT_STREQ(screen->DriverCell(r)->GetText(), "") << r;
    screen->OnValueChanged(1, 2, 1);
    EXPECT_EQ(screen->GetTrack(), 0);

    screen->OnBack();
    g_UserInterface.Update(0.0f);
    EXPECT_NE(dynamic_cast<CTitleScreen*>(g_UserInterface.GetTopScreen()), nullptr);
}

// A lap must reach the records exactly once however often the player submits or skips, and it must
// survive a submission that fails.
TEST_F(LapRecordsTest, LapIsCommittedOnceAndWrittenWhateverThePlayerDoes)
{
    RaceWithBestLap(3209);
    auto* entry = Open(new CLapTimeNameEntryScreen);
    EXPECT_STREQ(entry->GetChildById(2)->GetText(), "Ana");
    EXPECT_TRUE(entry->GetChildById(2)->IsFocused());
    EXPECT_STREQ(entry->GetChildById(6)->GetText(), "Lap Time: 01:05.48");
    EXPECT_STREQ(entry->GetChildById(9)->GetText(), "Track: Harbour");
    EXPECT_STREQ(entry->GetChildById(8)->GetText(), "Yes");

    // No server is named in this build's test settings: the submission fails at once.
    entry->OnCommand(CLapTimeNameEntryScreen::Submit);
    EXPECT_FALSE(entry->IsInputEnabled()) << "input is off while it runs";
    // The result arrives in its own time, so the loop alternates short waits with updates until
    // the screen gives input back. It gives up after 200 rounds of 10 ms, about two seconds.
    for (int i = 0; i < 200 && !entry->IsInputEnabled(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        g_UserInterface.Update(0.016f);
    }
    ASSERT_TRUE(entry->IsInputEnabled());
    EXPECT_STREQ(entry->GetChildById(7)->GetText(), "Failed to access server");
    // A failed submission can be tried again. The lap is in the records from the first attempt, so
    // this one must not add it a second time.
    entry->OnCommand(CLapTimeNameEntryScreen::Submit);
    for (int i = 0; i < 200 && !entry->IsInputEnabled(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        g_UserInterface.Update(0.016f);
    }
    entry->OnCommand(CLapTimeNameEntryScreen::Skip);
    const CarClassLapRecords* list = g_LapRecords.FindClass(m_harbour->m_path, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->m_entries.GetSize(), 1) << "two submits and a skip commit the lap once";

    // It was written: a restart finds it.
    g_LapRecords.Clear();
    ASSERT_TRUE(LoadLapRecords());
    // Looked up afresh, because list was taken before the records were cleared.
    ASSERT_NE(g_LapRecords.FindClass(m_harbour->m_path, 1), nullptr);
    EXPECT_EQ(g_LapRecords.FindClass(m_harbour->m_path, 1)->m_entries[0]->lapTime, 3209);
    g_UserInterface.Update(0.0f);
    EXPECT_NE(dynamic_cast<CTitleScreen*>(g_UserInterface.GetTopScreen()), nullptr) << "a quick race leads to the title";
    auto* records = Open(new CLapRecordsScreen);
    EXPECT_STREQ(records->DriverCell(0)->GetText(), "Ana") << "the records screen shows it after the restart";
    EXPECT_STREQ(records->TimeCell(0)->GetText(), "01:05.48");
}

// Leaving with Back still commits the lap, with the name exactly as typed: an empty one is not
// replaced by the profile's.
TEST_F(LapRecordsTest, NoOnTheToggleAndAnEmptyNameAreKept)
{
    RaceWithBestLap(4000);
    g_IsCareer = true;
    auto* entry = Open(new CLapTimeNameEntryScreen);
    entry->GetChildById(2)->SetText("");
    auto* toggle = dynamic_cast<CScrollyBar*>(entry->GetChildById(3));
    // The bar is set first and the change then reported by hand, from 1 to 0, where 0 is No.
    toggle->SetValue(0);
    entry->OnValueChanged(3, 0, 1);
    EXPECT_STREQ(entry->GetChildById(8)->GetText(), "No");
    entry->OnBack();
    EXPECT_EQ(g_CurrentOptions->m_lapTimeEntry, 0);
    const CarClassLapRecords* list = g_LapRecords.FindClass(m_harbour->m_path, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->m_entries[0]->driverName, "");
    EXPECT_EQ(screens::OnTop(), "career hub") << "a career race without a series goes to the hub";
}

// Runs a small HTTP server on a thread of the test. It holds its answer until the waiting text has
// been checked, then accepts the score.
TEST_F(LapRecordsTest, AcceptedSubmissionShowsTheDialogThenLeaves)
{
    uint16_t granted = 0;
    net::Startup(net::MakeVersion(2, 2), granted);
    net::Socket listener = net::CreateSocket(net::SocketType::Stream);
    // Port 0 lets the system pick a free port. GetSocketName reads back the one chosen, and it
    // goes into the settings file below.
    ASSERT_EQ(net::Bind(listener, net::Address{net::kLoopbackAddress, 0}), 0);
    // Listening begins before the thread starts, so the game can connect even if the thread has
    // not reached Accept yet.
    ASSERT_EQ(net::Listen(listener, 1), 0);
    net::Address bound;
    net::GetSocketName(listener, bound);
    std::atomic<bool> answer{false};
    // The thread uses answer by reference, so it has to be joined before this function ends.
    std::thread server([listener, &answer] {
        net::Socket peer = net::Accept(listener, nullptr);
        std::string request;
        char buffer[256];
        // A request may come in several pieces, so reading goes on until the blank line that ends
        // an HTTP header. A closed or failed connection ends it too.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int n = net::Recv(peer, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        while (!answer)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const char ok[] = "HTTP/1.1 200 OK\r\n\r\n";
        // The length leaves out the string's closing zero.
        net::Send(peer, ok, sizeof ok - 1);
        net::Close(peer);
    });
    fixtures::WriteText(m_home / "scoreserver.ini", "host=127.0.0.1\nport=" + std::to_string(bound.port) + "\ntimeout=3\n");

    RaceWithBestLap(3209);
    auto* entry = Open(new CLapTimeNameEntryScreen);
    entry->OnAccept();  // Enter in the name box submits
    // While the server holds its answer the status line counts one to four dots a second.
    const char* expected[] = {"Submitting score, please wait..", "Submitting score, please wait...",
                              "Submitting score, please wait....", "Submitting score, please wait."};
    for (const char* line : expected) {
        // Each quarter second of game time moves the dots on by one: two at 0.25, three at 0.5,
        // four at 0.75 and back to one at 1.0.
        g_UserInterface.Update(0.25f);
        EXPECT_STREQ(entry->GetChildById(7)->GetText(), line);
    }
    answer = true;
    CDialogBoxScreen* dialog = nullptr;
    // Updates of zero length keep the dots where they are while real time passes, for at most 300
    // rounds of 10 ms.
    for (int i = 0; i < 300 && !dialog; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        g_UserInterface.Update(0.0f);
        dialog = dynamic_cast<CDialogBoxScreen*>(g_UserInterface.GetTopScreen());
    }
    // Joined before the dialog is asserted: a failed assertion returns at once, and destroying a
    // thread that is still joinable ends the whole program.
    server.join();
    net::Close(listener);
    net::Cleanup();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->GetMessageLabel()->GetText(), "Score submitted");
    dialog->OnAccept();
    g_UserInterface.Update(0.0f);
    g_UserInterface.Update(0.0f);
    EXPECT_NE(dynamic_cast<CTitleScreen*>(g_UserInterface.GetTopScreen()), nullptr);
}

}  // namespace
