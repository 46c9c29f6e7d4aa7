// The dialog window's keys and close box, with events pushed as the desktop would send them.

#include "platform/gfx/DialogWindow.h"
#include "platform/system/Window.h"
#include "tests/support/KeyPress.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

using gfx::DialogAction;
using gfx::DialogControl;

// Two buttons and a list, enough to see which of them a key reaches. Exit has id 2 because the
// tests expect Escape to report that id.
std::vector<DialogControl> Buttons(bool withDefault)
{
    DialogControl ok;
    ok.kind = DialogControl::Kind::Button;
    ok.id = 1;
    ok.label = "Play";
    ok.x = 10;
    ok.y = 10;
    ok.width = 50;
    ok.height = 14;
    ok.isDefault = withDefault;
    // The copy brings kind, row and size along, and also the default flag, which is cleared below
    // so that there is at most one default button.
    DialogControl cancel = ok;
    cancel.id = 2;
    cancel.label = "Exit";
    cancel.x = 70;
    cancel.isDefault = false;
    DialogControl list;
    list.kind = DialogControl::Kind::Combo;
    list.id = 1004;
    list.items = {"640 x 480", "800 x 600"};
    list.selected = 0;
    list.x = 10;
    list.y = 30;
    list.width = 100;
    list.height = 12;
    return {ok, cancel, list};
}

// One key and the action it should give. When expectAction is false the kind and id are not looked
// at, so those rows hold fillers.
struct KeyCase {
    const char*        name;
    SDL_Keycode        key;
    bool               withDefault;
    DialogAction::Kind kind;
    int                id;
    bool               expectAction;
};

TEST(DialogWindow, KeysAnswerTheDialog)
{
    const KeyCase cases[] = {
        {"Enter presses the default button", SDLK_RETURN, true, DialogAction::Kind::Click, 1, true},
        {"keypad Enter too", SDLK_KP_ENTER, true, DialogAction::Kind::Click, 1, true},
        {"Escape presses button 2", SDLK_ESCAPE, true, DialogAction::Kind::Click, 2, true},
        {"Enter without a default button does nothing", SDLK_RETURN, false, DialogAction::Kind::Click, 0, false},
        {"other keys do nothing", SDLK_a, true, DialogAction::Kind::Click, 0, false},
    };
    gfx::DialogWindow window;
    ASSERT_TRUE(window.Open("test dialog", 200, 80));
    std::vector<DialogAction> actions;
    window.Frame(Buttons(true), actions);  // settle the window's own start-up events
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::PushKeyPress(c.key));
        // The list is not cleared here between rounds, so the size checks below hold only if Frame
        // empties it before adding its own actions.
        window.Frame(Buttons(c.withDefault), actions);
        if (!c.expectAction) {
            EXPECT_TRUE(actions.empty());
            continue;
        }
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0].kind, c.kind);
        EXPECT_EQ(actions[0].id, c.id);
    }
}

TEST(DialogWindow, CloseBoxAndSessionEndReportClose)
{
    gfx::DialogWindow window;
    ASSERT_TRUE(window.Open("test dialog", 200, 80));
    std::vector<DialogAction> actions;
    window.Frame(Buttons(true), actions);

    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    // SDL gives no window the id 0, yet the dialog is expected to take the close as its own.
    e.window.windowID = 0;
    SDL_PushEvent(&e);
    window.Frame(Buttons(true), actions);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, DialogAction::Kind::Close);

    // The same window is still used after the first close: Close is a report to the caller, and
    // the window stays open until Close() is called.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    window.Frame(Buttons(true), actions);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, DialogAction::Kind::Close);

    window.Close();
    EXPECT_FALSE(window.IsOpen());
    window.Frame(Buttons(true), actions);  // a closed window reports nothing
    EXPECT_TRUE(actions.empty());
}

TEST(DialogWindow, ReopensAfterClose)
{
    // One object is opened twice, so Close has to leave it fit for another Open.
    gfx::DialogWindow window;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(window.Open("test dialog", 200, 80));
        std::vector<DialogAction> actions;
        // There is no settling frame here, unlike in the other tests: the key is pushed right
        // after Open and must still arrive among the start-up events.
        ASSERT_TRUE(testsupport::PushKeyPress(SDLK_ESCAPE));
        window.Frame(Buttons(true), actions);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0].id, 2);
        window.Close();
    }
}

}  // namespace
