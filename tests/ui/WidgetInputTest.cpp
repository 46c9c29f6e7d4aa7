// Focus navigation, auto-repeat, mouse capture and the screen stack, through the manager's own
// HandleInput, HandleMouse and Update as the frame calls them.

#include "tests/ui/UiTestSupport.h"
#include "ui/ListWidgets.h"
#include "ui/Screens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using uitest::Keys;
using uitest::Mouse;
using uitest::Pad;

namespace {

// A screen of a 3 x 2 grid of buttons 0..5 (rows of three), linked left and right in each row.
struct Grid {
    // Created here but not deleted by this struct: once AddScreen has it, the pointer is kept only
    // so tests can reach the screen.
    CBaseScreen*       screen = new CBaseScreen;
    std::vector<CBtn*> buttons;

    Grid()
    {
        uitest::ResetInterface();
        screen->SetRect(0, 0, 1280, 800);
        for (int i = 0; i < 6; ++i) {
            auto* b = new CBtn;
            // Column is i % 3 and row is i / 3, so button 4 lands at x = 400, y = 300.
            b->SetRect(100 + (i % 3) * 300, 200 + (i / 3) * 100, 250, 60);
            b->SetId(uint32_t(10 + i));
            screen->AddChild(b);
            buttons.push_back(b);
        }
        // A second pass, because a link needs its neighbour to exist already. Button 1 links to 0
        // and 2; buttons 0 and 3 have no left link, 2 and 5 no right one. Up and down links stay
        // null, so vertical moves fall back to the child order.
        for (int i = 0; i < 6; ++i)
            buttons[size_t(i)]->SetLinks(nullptr, nullptr, i % 3 ? buttons[size_t(i - 1)] : nullptr,
                                         i % 3 != 2 ? buttons[size_t(i + 1)] : nullptr);
        g_UserInterface.AddScreen(screen, nullptr);
        // AddScreen only queues the screen; an update of zero length brings it on without
        // advancing any clock.
        g_UserInterface.Update(0.0f);
    }
    ~Grid() { g_UserInterface.Restart(); }

    // The release gives the next tap of the same key a fresh edge to be seen. No Update runs in
    // between, so auto-repeat has no time to add steps.
    void Tap(const InputSnapshot& down, const InputSnapshot& up)
    {
        g_UserInterface.HandleInput(down);
        g_UserInterface.HandleInput(up);
    }
    // Gives the index of the focused button, -1 for none and -2 when several claim focus, so a
    // doubled focus can never match an expected index.
    int Focused() const
    {
        int found = -1, count = 0;
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i]->IsFocused()) {
                found = int(i);
                ++count;
            }
        return count > 1 ? -2 : found;
    }
};

enum EMove { KeyDown, KeyUp, KeyLeft, KeyRight, PadDown, PadUp, PadRight, StickDown, StickUp, StickLeft };

void Move(Grid& g, EMove move)
{
    switch (move) {
    case KeyDown:   g.Tap(Keys({uikey::kDown}), Keys({})); break;
    case KeyUp:     g.Tap(Keys({uikey::kUp}), Keys({})); break;
    case KeyLeft:   g.Tap(Keys({uikey::kLeft}), Keys({})); break;
    case KeyRight:  g.Tap(Keys({uikey::kRight}), Keys({})); break;
    case PadDown:   g.Tap(Pad(uikey::kPadDown), Pad(0)); break;
    case PadUp:     g.Tap(Pad(uikey::kPadUp), Pad(0)); break;
    case PadRight:  g.Tap(Pad(uikey::kPadRight), Pad(0)); break;
    // XInput's vertical axis is positive upwards, so down is the negative value.
    case StickDown: g.Tap(Pad(0, 0, -30000), Pad(0)); break;
    case StickUp:   g.Tap(Pad(0, 0, 30000), Pad(0)); break;
    case StickLeft: g.Tap(Pad(0, -30000, 0), Pad(0)); break;
    }
}

struct NavigationCase {
    const char*        what;
    std::vector<EMove> moves;
    int                hidden;    // button hidden before the moves, -1 none
    int                expected;  // focused button afterwards, -1 none
};

TEST(FocusNavigation, GridOfButtonsByKeysAndPad)
{
    // Each row starts with no focus. For example {KeyUp, KeyLeft} first focuses button 5, then
    // follows its left link to 4; with button 1 hidden, two downs go to 0 and then straight to 2.
    const NavigationCase cases[] = {
        {"down from nothing focuses the first", {KeyDown}, -1, 0},
        {"up from nothing focuses the last", {KeyUp}, -1, 5},
        {"down walks the list order", {KeyDown, KeyDown, KeyDown}, -1, 2},
        {"down on the last wraps to the first", {KeyUp, KeyDown}, -1, 0},
        {"up on the first wraps to the last", {KeyDown, KeyUp}, -1, 5},
        {"right follows the row's link", {KeyDown, KeyRight, KeyRight}, -1, 2},
        {"right at the row's end has no link", {KeyDown, KeyRight, KeyRight, KeyRight}, -1, 2},
        {"left goes back along the row", {KeyUp, KeyLeft}, -1, 4},
        {"hidden buttons are skipped", {KeyDown, KeyDown}, 1, 2},
        {"pad d-pad moves like the arrows", {PadDown, PadDown, PadRight}, -1, 2},
        {"stick down and up cross half travel", {StickDown, StickDown, StickUp}, -1, 0},
        {"stick left without a link stays", {StickDown, StickLeft}, -1, 0},
    };
    for (const NavigationCase& c : cases) {
        // A new grid for each case: its destructor restarts the manager, so no focus or key state
        // leaks into the next row.
        Grid g;
        if (c.hidden >= 0)
            g.buttons[size_t(c.hidden)]->SetVisible(false);
        for (EMove m : c.moves)
            Move(g, m);
        EXPECT_EQ(g.Focused(), c.expected) << c.what;
    }
}

TEST(FocusNavigation, DownLinkToHiddenWidgetFallsBackAndLoneButtonKeepsFocus)
{
    Grid g;
    // The second argument is the down link. This call also replaces button 0's row links with
    // null, which the vertical moves below don't use.
    g.buttons[0]->SetLinks(nullptr, g.buttons[4], nullptr, nullptr);
    Move(g, KeyDown);
    Move(g, KeyDown);
    EXPECT_EQ(g.Focused(), 4) << "the link wins while usable";
    // Focus is moved by hand, and taken from button 4 before hiding it, so that the next move
    // starts from button 0 alone.
    g.buttons[0]->SetFocus(true);
    g.buttons[4]->SetFocus(false);
    g.buttons[4]->SetVisible(false);
    Move(g, KeyDown);
    EXPECT_EQ(g.Focused(), 1) << "a hidden link falls back to the next sibling";

    // Button 4 is hidden and the rest become unselectable, so a search from button 0 finds no
    // other candidate.
    for (int i = 1; i < 6; ++i)
        g.buttons[size_t(i)]->SetSelectable(false);
    g.buttons[1]->SetFocus(false);
    g.buttons[0]->SetFocus(true);
    EXPECT_FALSE(g.screen->FocusNext(g.buttons[0])) << "a lone usable button reports no move";
    EXPECT_TRUE(g.buttons[0]->IsFocused());
}

// Counts a slider's steps as the frame would deliver a held key, d-pad or stick: one snapshot
// per 10 ms frame. Repeats come when the wait has passed strictly, so each takes 0.11 s here:
// at 0.61, 0.72, 0.83, 0.94 and 1.05 s.
TEST(AutoRepeat, HeldDirectionStepsAtPressThenRepeatsAfterSixTenths)
{
    struct Source {
        const char*   what;
        InputSnapshot held;
    };
    const Source sources[] = {
        {"right arrow key", Keys({uikey::kRight})},
        {"d-pad right", Pad(uikey::kPadRight)},
        {"stick right", Pad(0, 30000, 0)},
    };
    struct Expect {
        float time;
        int   value;
    };
    // Check times lie midway between repeats, so a frame of rounding can't change the count: 0.55
    // s is before the first repeat at 0.61, and 0.66 s falls between that one and the next at
    // 0.72.
    const Expect expected[] = {{0.0f, 1}, {0.55f, 1}, {0.66f, 2}, {0.77f, 3}, {0.88f, 4}, {0.99f, 5}, {1.10f, 6}};
    for (const Source& source : sources) {
        uitest::ResetInterface();
        auto* screen = new CBaseScreen;
        auto* slider = new CScrollyBar;
        slider->SetRect(100, 100, 300, 32);
        screen->AddChild(slider);
        // The slider takes focus directly, so a right press reaches it as a step.
        slider->SetFocus(true);
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        const float dt = 0.01f;
        size_t      next = 0;
        // Frame 112 is 1.12 s, just past the last check at 1.10 s.
        for (int frame = 0; frame <= 112; ++frame) {
            // Input comes before Update, so the press at frame 0 has already stepped the slider
            // when the 0.0 s check reads it.
            g_UserInterface.HandleInput(source.held);
            const float now = float(frame) * dt;
            // The time is a rounded float product, so it is matched within half a frame instead of
            // exactly.
            if (next < std::size(expected) && std::fabs(now - expected[next].time) < dt / 2) {
                EXPECT_EQ(slider->GetValue(), expected[next].value) << source.what << " at " << now << " s";
                ++next;
            }
            g_UserInterface.Update(dt);
        }
        // Without this, a check time that no frame matched would pass unnoticed.
        EXPECT_EQ(next, std::size(expected));
    }
    g_UserInterface.Restart();
}

struct AcceptCounter : CBaseScreen {
    int accepts = 0;
    void OnAccept() override { ++accepts; }
};

TEST(AutoRepeat, ReturnNeverRepeatsAndCaptureDropsKeyboardWithoutUpdatingPrevious)
{
    uitest::ResetInterface();
    auto* screen = new AcceptCounter;
    g_UserInterface.AddScreen(screen, nullptr);
    g_UserInterface.Update(0.0f);
    // Two seconds of holding, well past the 0.6 s after which a direction would repeat.
    for (int frame = 0; frame < 200; ++frame) {
        g_UserInterface.HandleInput(Keys({uikey::kReturn}));
        g_UserInterface.Update(0.01f);
    }
    EXPECT_EQ(screen->accepts, 1);

    // Records Return as up, so that the presses below can count as new edges.
    g_UserInterface.HandleInput(Keys({}));
    g_UserInterface.SetCapture(screen);
    g_UserInterface.HandleInput(Keys({uikey::kReturn}));
    EXPECT_EQ(screen->accepts, 1) << "keyboard input is dropped while the mouse holds a widget";
    g_UserInterface.SetCapture(nullptr);
    g_UserInterface.HandleInput(Keys({uikey::kReturn}));
    EXPECT_EQ(screen->accepts, 2) << "the press is still an edge: the dropped snapshot was not kept";
    g_UserInterface.Restart();
}

// A selectable widget that records its mouse calls.
struct Clickable : CWidget {
    int downs = 0, ups = 0;
    Clickable() { m_selectable = 1; }
    void OnMouseDown(int, int, int) override { ++downs; }
    void OnMouseUp(int, int, int) override { ++ups; }
};

TEST(MouseCapture, EachButtonsPressCapturesAndItsReleaseFreesTheKeyboard)
{
    for (int button = 0; button < 3; ++button) {
        uitest::ResetInterface();
        auto* screen = new AcceptCounter;
        auto* target = new Clickable;
        // Covers the cursor's starting point, so a press without movement hits it.
        target->SetRect(300, 220, 100, 50);
        screen->AddChild(target);
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        const MouseEvent press = Mouse(0, 0, {button});
        g_UserInterface.HandleMouse(&press, 1);  // the cursor starts at (320, 240)
        EXPECT_EQ(g_UserInterface.GetCapture(), target) << "button " << button;
        EXPECT_EQ(target->downs, 1);
        // No button is held in this event; the release is found by comparing it with the press
        // before.
        const MouseEvent release = Mouse(0, 0);
        g_UserInterface.HandleMouse(&release, 1);
        EXPECT_EQ(target->ups, 1);
        EXPECT_EQ(g_UserInterface.GetCapture(), nullptr) << "button " << button << " released its capture";
        g_UserInterface.HandleInput(Keys({uikey::kReturn}));
        EXPECT_EQ(screen->accepts, 1) << "the keyboard works again after button " << button;
    }
    g_UserInterface.Restart();
}

TEST(MouseCursor, AcceleratesByItsExponentAndStopsAtTheEdges)
{
    uitest::ResetInterface();
    const MouseEvent right = Mouse(10, 0);
    g_UserInterface.HandleMouse(&right, 1);
    // Ten counts move the cursor by 10 to the power 1.2, about 15.85 units.
    EXPECT_NEAR(g_UserInterface.GetCursorX(), 320.0f + 15.85f, 0.01f);
    const MouseEvent far[2] = {Mouse(-400, -400), Mouse(-400, 0)};
    g_UserInterface.HandleMouse(far, 2);
    EXPECT_EQ(g_UserInterface.GetCursorX(), 0.0f);
    EXPECT_EQ(g_UserInterface.GetCursorY(), 0.0f);
    const MouseEvent back = Mouse(2000, 2000);
    g_UserInterface.HandleMouse(&back, 1);
    // The far limits are inclusive: the cursor may rest on 1280 and 800 themselves.
    EXPECT_EQ(g_UserInterface.GetCursorX(), 1280.0f);
    EXPECT_EQ(g_UserInterface.GetCursorY(), 800.0f);
    g_UserInterface.Restart();
}

// Writes each event as a distinct number: 100 + tag when opened, tag * 10 + result when a child
// closes, -tag when destroyed. Screen 2 hearing result 1 logs 21. The log must outlive every
// recorder, since the destructor writes to it.
struct Recorder : CBaseScreen {
    std::vector<int>* log;
    int               tag;
    Recorder(std::vector<int>* l, int t) : log(l), tag(t) {}
    ~Recorder() override { log->push_back(-tag); }
    void OnOpened() override { log->push_back(100 + tag); }
    void OnChildClosed(int result) override { log->push_back(tag * 10 + result); }
};

TEST(ScreenStack, QueuedInOrderAndOwnersHearBeforeAnyScreenGoes)
{
    uitest::ResetInterface();
    std::vector<int> log;
    auto* a = new Recorder(&log, 1);
    auto* b = new Recorder(&log, 2);
    g_UserInterface.AddScreen(a, nullptr);
    g_UserInterface.AddScreen(b, nullptr);
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(log, (std::vector<int>{101, 102}));
    EXPECT_EQ(g_UserInterface.GetTopScreen(), b);

    auto* dialogA = new Recorder(&log, 3);
    auto* dialogB = new Recorder(&log, 4);
    // The second argument is the owner, the screen whose OnChildClosed receives the dialog's
    // result.
    g_UserInterface.AddScreen(dialogA, a);
    g_UserInterface.AddScreen(dialogB, b);
    g_UserInterface.Update(0.0f);
    // Drops the dialogs' opening entries, so that indexes 0 and 1 below are the close notices.
    log.clear();
    dialogA->Close(1);
    // b closes in the same batch as the dialog it owns, and before it. It must still be alive to
    // hear that dialog's result when the queue is processed.
    b->Close(0);
    dialogB->Close(1);
    g_UserInterface.Update(0.0f);
    // a hears dialogA's 1 and b hears dialogB's 1 before b, dialogA or dialogB is deleted.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], 11);
    EXPECT_EQ(log[1], 21);
    EXPECT_EQ(g_UserInterface.GetScreenCount(), 1);
    // Must run while log is in scope, because screens destroyed here still append to it.
    g_UserInterface.Restart();
}

// A command handler that deletes the button that reported and its neighbours mid-dispatch.
struct Demolisher : CBaseScreen {
    void OnCommand(int) override
    {
        while (GetChildCount() > 0)
            DeleteChild(GetChild(0));
    }
};

TEST(Dispatch, HandlerDeletingChildrenDuringDispatchIsSafe)
{
    uitest::ResetInterface();
    for (int via = 0; via < 2; ++via) {
        auto* screen = new Demolisher;
        for (int i = 0; i < 3; ++i) {
            auto* b = new CBtn;
            // All three buttons share one rectangle around the cursor's start, so the mouse pass
            // hits one of them whichever is tested first.
            b->SetRect(300, 220, 100, 50);
            screen->AddChild(b);
        }
        screen->GetChild(0)->SetFocus(true);
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        if (via == 0) {
            g_UserInterface.HandleInput(Keys({uikey::kReturn}));
        } else {
            // Press and release arrive in one call, so the capture is taken and dropped within it.
            // The handler deletes the captured button on the way, and the manager must not keep a
            // pointer to it.
            const MouseEvent events[2] = {Mouse(0, 0, {0}), Mouse(0, 0)};
            g_UserInterface.HandleMouse(events, 2);
        }
        EXPECT_EQ(screen->GetChildCount(), 0) << (via ? "mouse" : "keyboard");
        EXPECT_EQ(g_UserInterface.GetCapture(), nullptr);
        // The manager is reset only once, before the loop, so this pass removes its own screen and
        // then sends an empty snapshot to let Return go.
        screen->Close(0);
        g_UserInterface.Update(0.0f);
        g_UserInterface.HandleInput(Keys({}));
    }
    g_UserInterface.Restart();
}

TEST(WidgetTimers, FireOncePerUpdateAndDieAtTheNextUpdate)
{
    struct Ticker : CWidget {
        int  fired = 0;
        bool killOnFire = false;
        void OnTimer(int id) override
        {
            ++fired;
            if (killOnFire)
                KillTimer(id);
        }
    } w;
    w.SetTimer(7, 0.5f);
    // 1.2 s covers two periods of 0.5 s but fires once, leaving 0.7 s. The zero-length update
    // fires again and leaves 0.2 s, which the next 0.5 s raises to 0.7 s for the third firing.
    w.Update(1.2f);
    EXPECT_EQ(w.fired, 1);
    w.Update(0.0f);
    EXPECT_EQ(w.fired, 2) << "0.7 s was kept, past the period";
    w.killOnFire = true;
    w.Update(0.5f);
    EXPECT_EQ(w.fired, 3);
    EXPECT_EQ(w.GetTimerCount(), 1) << "killed timers go at the next update";
    w.Update(0.5f);
    EXPECT_EQ(w.fired, 3);
    EXPECT_EQ(w.GetTimerCount(), 0);
}

TEST(WidgetAnimation, EaseInOutFadeReachesMidpointsAtHalfTime)
{
    CWidget w;
    w.SetColour(0xFF000000);
    w.FadeColour(0x00FFFFFF, 2.0f, EaseInOut);
    w.Update(1.0f);
    // Alpha falls from 255 while red rises from 0, so both cross 127.5 halfway; the tolerance of 1
    // accepts rounding either way.
    const uint32_t c = w.GetColour();
    EXPECT_NEAR(double((c >> 24) & 0xFF), 127.5, 1.0);
    EXPECT_NEAR(double((c >> 16) & 0xFF), 127.5, 1.0);
    w.Update(1.0f);
    EXPECT_EQ(w.GetColour(), 0x00FFFFFFu);

    CWidget parent;
    // Both children are hidden and so don't count. The bounds stay at their inverted starting
    // values, left and top at the 16-bit maximum and right and bottom at the minimum.
    for (int i = 0; i < 2; ++i) {
        auto* child = new CWidget;
        child->SetRect(10, 10, 5, 5);
        child->SetVisible(false);
        parent.AddChild(child);
    }
    EXPECT_EQ(parent.GetChildrenBounds(false), (WidgetRect{32767, 32767, -32768, -32768}));
}

}  // namespace
