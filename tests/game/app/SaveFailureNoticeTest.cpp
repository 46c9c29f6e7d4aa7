// A save that fails reaches the player: the application's frame puts a message naming the file
// over the front end, once per file until a save of it goes through again, and never over a race.
#include "game/app/SaveFailureNotice.h"

#include "game/app/DrivingGameApp.h"
#include "game/data/LapRecords.h"
#include "game/data/Profiles.h"
#include "game/data/SaveFile.h"
#include "game/data/UserProfile.h"
#include "platform/system/Message.h"
#include "platform/system/Window.h"
#include "tests/game/app/OpenedAppFixture.h"
#include "tests/game/data/Fixtures.h"
#include "tests/support/KeyPress.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Screens.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace {

class SaveFailureNoticeTest : public OpenedAppTest {
protected:
    void SetUp() override
    {
        OpenedAppTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_app.m_raceClock.Start();
        uitest::ResetInterface();
        ResetSaveFailureNotice();
        auto* profile = new CUserProfile;
        g_Profiles.Add(profile);
        SelectProfile(0);
        // The screen the player is on.
        m_screen = new CBaseScreen;
        g_UserInterface.AddScreen(m_screen, nullptr);
        m_app.Frame();
        ASSERT_EQ(g_UserInterface.GetTopScreen(), m_screen);
    }
    void TearDown() override
    {
        InjectSaveFault(ESaveFault::None);
        ResetSaveFailureNotice();
        g_UserInterface.Restart();
        DeleteProfiles();
        OpenedAppTest::TearDown();
    }

    // The message on top, or null when the top screen is no message.
    static CDialogBoxScreen* Notice()
    {
        auto* dialog = dynamic_cast<CDialogBoxScreen*>(g_UserInterface.GetTopScreen());
        return dialog && dialog->GetKind() == Message ? dialog : nullptr;
    }
    static std::string NoticeText()
    {
        CDialogBoxScreen* dialog = Notice();
        const char* text = dialog && dialog->GetMessageLabel() ? dialog->GetMessageLabel()->GetText() : nullptr;
        return text ? text : "";
    }
    // A failure is told by the second frame after it and on top from the third: the screens its
    // caller queued stack first.
    static constexpr int kFramesToShow = 3;
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i)
            m_app.Frame();
    }
    // The player answers the message; the screen beneath is on top again.
    void Dismiss()
    {
        CDialogBoxScreen* notice = Notice();
        ASSERT_NE(notice, nullptr);
        notice->OnAccept();
        Frames(1);
    }
    static bool FailedProfileSave()
    {
        InjectSaveFault(ESaveFault::Write, 3);
        return SaveProfiles();
    }

    fixtures::SaveHome m_home;
    CBaseScreen*       m_screen = nullptr;
};

TEST_F(SaveFailureNoticeTest, AFailedSaveIsShownOverTheScreenItsCallerOpened)
{
    // A screen that saves and then leaves for the next, as the front end does.
    ASSERT_FALSE(FailedProfileSave());
    auto* next = new CBaseScreen;
    m_screen->Close(0);
    g_UserInterface.AddScreen(next, nullptr);
    Frames(kFramesToShow);
    ASSERT_NE(Notice(), nullptr);
    EXPECT_EQ(NoticeText(), SaveFailureText("profiles.dat"));
    EXPECT_NE(NoticeText().find("profiles.dat"), std::string::npos);
    Dismiss();
    EXPECT_EQ(g_UserInterface.GetTopScreen(), next);
    // Told once: it stays dismissed over the following frames.
    Frames(3);
    EXPECT_EQ(Notice(), nullptr);
}

TEST_F(SaveFailureNoticeTest, EachFileIsToldOnceUntilASaveOfItGoesThrough)
{
    ASSERT_FALSE(FailedProfileSave());
    InjectSaveFault(ESaveFault::Rename);
    ASSERT_FALSE(SaveLapRecords());
    Frames(kFramesToShow);
    EXPECT_EQ(NoticeText(), SaveFailureText("profiles.dat, records.dat"));
    Dismiss();

    // Still failing: nothing new to tell.
    ASSERT_FALSE(FailedProfileSave());
    Frames(kFramesToShow);
    EXPECT_EQ(Notice(), nullptr);

    // A save that goes through, then a failure again: told again. The records were never saved
    // since, so they are not named twice.
    ASSERT_TRUE(SaveProfiles());
    ASSERT_FALSE(FailedProfileSave());
    Frames(kFramesToShow);
    EXPECT_EQ(NoticeText(), SaveFailureText("profiles.dat"));
    Dismiss();

    // A failure followed by a success before the next frame leaves nothing to tell.
    ASSERT_TRUE(SaveLapRecords());
    InjectSaveFault(ESaveFault::Flush);
    ASSERT_FALSE(SaveLapRecords());
    ASSERT_TRUE(SaveLapRecords());
    Frames(kFramesToShow);
    EXPECT_EQ(Notice(), nullptr);
}

TEST_F(SaveFailureNoticeTest, NothingIsShownDuringARaceButAfterIt)
{
    m_app.SetGameState(Paused);  // a race stands, its steps held: the frame draws it, nothing more
    ASSERT_FALSE(FailedProfileSave());
    Frames(kFramesToShow + 2);
    EXPECT_EQ(Notice(), nullptr);
    m_app.SetGameState(FrontEnd);
    Frames(2);
    EXPECT_EQ(NoticeText(), SaveFailureText("profiles.dat"));
}

TEST_F(SaveFailureNoticeTest, TheVideoOptionsOfStartUpAreToldOnceTheFrontEndRuns)
{
    // Written before the interface exists: the first front-end frames tell of it.
    InjectSaveFault(ESaveFault::Write, 0);
    ASSERT_FALSE(m_app.WriteVideoOptions(1280, 800, true));
    Frames(kFramesToShow);
    EXPECT_EQ(NoticeText(), SaveFailureText("videooptions.ini"));
}

}  // namespace
