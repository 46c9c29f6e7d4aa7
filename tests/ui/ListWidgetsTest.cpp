// The scroll bar's value by its arrows (held and slid off), keys, pad and a thumb drag; the
// list's selection, scrolling and double click; the icon list's carousel over a slide.

#include "tests/ui/UiTestSupport.h"
#include "ui/ListWidgets.h"
#include "ui/Screens.h"

#include <gtest/gtest.h>

#include <vector>

using uitest::Keys;
using uitest::Mouse;
using uitest::Pad;

namespace {

// Feeds mouse events, key and pad snapshots and fixed time steps to the global g_UserInterface and
// checks what a scroll bar, a list and an icon list make of them. Widgets report back through this
// screen, which keeps what its callbacks were given so that a test can compare it. The two
// fixtures reset the interface, hang one widget under such a screen, run a zero-length update
// before the test and restart the interface after it. List clicks go straight to the list's mouse
// methods, and the icon list sits in no screen, so its test updates it by hand.
struct ValueLog : CBaseScreen {
    std::vector<int> changes;  // new values in order
    std::vector<int> doubleClicks;
    void OnValueChanged(int, int newValue, int) override { changes.push_back(newValue); }
    void OnDoubleClick(int row) override { doubleClicks.push_back(row); }
};

class Sliders : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::ResetInterface();
        screen = new ValueLog;
        screen->SetRect(0, 0, 1280, 800);
        bar = new CScrollyBar;
        g_UserInterface.AddScreen(screen, nullptr);
        screen->AddChild(bar);
        // No time passes here, so the tests start with the screen in place and their own time
        // steps add up from zero.
        g_UserInterface.Update(0.0f);
    }
    void TearDown() override { g_UserInterface.Restart(); }

    // Puts the cursor at an absolute point, then sends an event without movement or buttons so
    // that the interface handles the mouse at the new place before a press arrives.
    void CursorTo(float x, float y)
    {
        const MouseEvent move = Mouse(0, 0);
        g_UserInterface.SetCursorPosition(x, y);
        g_UserInterface.HandleMouse(&move, 1);
    }
    // Mouse first, then time, so a press already counts in the update of its own frame. Without an
    // event the buttons stay as the last one left them, which is how the tests hold an arrow down.
    void Frame(float dt, const MouseEvent* e = nullptr)
    {
        g_UserInterface.HandleMouse(e, e ? 1 : 0);
        g_UserInterface.Update(dt);
    }

    ValueLog*    screen = nullptr;
    CScrollyBar* bar    = nullptr;
};

TEST_F(Sliders, RangeAndPageBoundTheValue)
{
    struct Case {
        int page, set, expected;
    };
    // The value is held between 0 and 100 less the page: a page of 10 turns 150 into 90. A page of
    // 200 would put the upper end at -100, and there the lower end wins, giving 0.
    for (const Case c : {Case{0, 150, 100}, Case{10, 150, 90}, Case{0, -5, 0}, Case{200, 50, 0}}) {
        bar->SetPage(c.page);
        bar->SetValue(c.set);
        EXPECT_EQ(bar->GetValue(), c.expected) << "page " << c.page << " set " << c.set;
    }
    bar->SetPage(0);
    bar->SetValue(100);
    bar->Increment();
    EXPECT_EQ(bar->GetValue(), 100);
    // The log is not cleared after the table above, so this also shows that values set by code are
    // not reported to the screen.
    EXPECT_TRUE(screen->changes.empty()) << "a step at the end reports nothing";
}

TEST_F(Sliders, KeysAndPadStepAFocusedBarOnEdges)
{
    struct Case {
        const char*   what;
        bool          vertical;
        bool          padInput;
        InputSnapshot press, release;
        int           step;
    };
    // A step of +1 means right or down. Stick values are x, then y, with positive y up, so 20000
    // on a vertical bar steps by -1.
    const Case cases[] = {
        {"right arrow on a horizontal bar", false, true, Keys({uikey::kRight}), Keys({}), +1},
        {"left arrow", false, true, Keys({uikey::kLeft}), Keys({}), -1},
        {"up arrow on a vertical bar", true, true, Keys({uikey::kUp}), Keys({}), -1},
        {"down arrow", true, true, Keys({uikey::kDown}), Keys({}), +1},
        {"up arrow on a horizontal bar does nothing", false, true, Keys({uikey::kUp}), Keys({}), 0},
        {"d-pad right", false, true, Pad(uikey::kPadRight), Pad(0), +1},
        {"stick left", false, true, Pad(0, -20000), Pad(0), -1},
        {"stick up on a vertical bar", true, true, Pad(0, 0, 20000), Pad(0), -1},
        {"stick down", true, true, Pad(0, 0, -20000), Pad(0), +1},
        {"pad input off", false, false, Pad(uikey::kPadRight), Pad(0), 0},
    };
    for (const Case& c : cases) {
        bar->SetVertical(c.vertical);
        bar->SetPadInputEnabled(c.padInput);
        bar->SetValue(50);
        bar->SetFocus(true);
        // The release goes first so that the press is a change from up to down, whatever the case
        // before left in the interface. Steps come from that change, so one press moves the value
        // by one.
        g_UserInterface.HandleInput(c.release);
        g_UserInterface.HandleInput(c.press);
        g_UserInterface.HandleInput(c.release);
        EXPECT_EQ(bar->GetValue(), 50 + c.step) << c.what;
    }
    // The last case ends on 50, since its step is 0, and the check below builds on that. The bar
    // is made horizontal again so that the right arrow would move it if it had the focus.
    bar->SetFocus(false);
    bar->SetVertical(false);
    g_UserInterface.HandleInput(Keys({uikey::kRight}));
    EXPECT_EQ(bar->GetValue(), 50) << "an unfocused bar takes no keys";
}

TEST_F(Sliders, HeldArrowRepeatsOnlyWhileTheCursorStaysOnIt)
{
    // The arrows are squares as long as the bar is high, 32 here, one at each end; 380,116 lies
    // inside the one that increments.
    bar->SetRect(100, 100, 300, 32);  // arrows 100..132 and 368..400
    CursorTo(380, 116);
    const MouseEvent press = Mouse(0, 0, {0});
    Frame(0.01f, &press);
    EXPECT_EQ(bar->GetValue(), 1) << "one step at the press";
    // The press takes the mouse capture, and the bar keeps it until the button is released, as the
    // end of the test checks.
    EXPECT_EQ(g_UserInterface.GetCapture(), bar);
    for (int i = 0; i < 42; ++i)
        Frame(0.01f);  // just past 0.4 s held
    EXPECT_EQ(bar->GetValue(), 2) << "the first repeat after 0.4 s";
    // The hold goes from about 0.43 s to 0.63 s. Repeats at 0.45, 0.50, 0.55 and 0.60 would bring
    // the value from 2 to 6; the bounds of 4 and 6 leave room for how the small steps add up.
    for (int i = 0; i < 20; ++i)
        Frame(0.01f);
    EXPECT_GE(bar->GetValue(), 4);
    EXPECT_LE(bar->GetValue(), 6) << "then about every 0.05 s";

    // The button is still down in this event, so it is the cursor leaving the arrow that ends the
    // repeat and not a release.
    const MouseEvent off = Mouse(-200, 0, {0});
    Frame(0.01f, &off);
    EXPECT_FALSE(bar->IsIncrementPressed());
    // Read after the frame of the move, so a step made in that frame does not count against the
    // bar. The 0.3 s that follow would be time for about six repeats.
    const int atLeave = bar->GetValue();
    for (int i = 0; i < 30; ++i)
        Frame(0.01f);
    EXPECT_EQ(bar->GetValue(), atLeave) << "off the arrow it stops";
    EXPECT_FALSE(screen->changes.empty());

    const MouseEvent release = Mouse(0, 0);
    Frame(0.01f, &release);
    EXPECT_EQ(g_UserInterface.GetCapture(), nullptr);
}

TEST_F(Sliders, VerticalThumbDragsAndATrackWithoutRoomDividesByNothing)
{
    // The arrows take the bar's width as their height, so 240 less twice 20 leaves the track of
    // 200 that the expected value divides by.
    bar->SetRect(100, 100, 20, 240);  // arrows 20 high, track 200
    bar->SetVertical(true);
    bar->SetThumbShown(true);
    bar->SetRange(0, 100);
    bar->SetPage(10);
    bar->SetValue(0);
    CursorTo(110, 125);  // on the thumb: 120..140
    const MouseEvent press = Mouse(0, 0, {0});
    Frame(0.01f, &press);
    ASSERT_TRUE(bar->IsDragging());
    const MouseEvent down = Mouse(0, 50, {0});
    Frame(0.01f, &down);
    // The cast drops the fraction of the cursor's end position: 233.7 becomes 233, so the thumb
    // has moved 108. On a track of 200 with a range of 100 that gives 108 * 100 / 200 = 54, well
    // under the upper end of 90 that the page of 10 leaves.
    const int moved = int(125 + 108.7f) - 125;  // 50^1.2 of cursor travel
    EXPECT_EQ(bar->GetValue(), moved * 100 / 200);
    EXPECT_EQ(screen->changes.back(), bar->GetValue());
    const MouseEvent release = Mouse(0, 0);
    Frame(0.01f, &release);
    EXPECT_FALSE(bar->IsDragging());

    // A bar that shrinks under the drag to no longer than its two arrows has no track to divide by.
    bar->SetValue(0);
    CursorTo(110, 125);
    Frame(0.01f, &press);
    ASSERT_TRUE(bar->IsDragging());
    // The drag has to begin while there is still a track; the new height of 40 is just the two
    // arrows, so the next move finds a track of length 0 and must leave the value at 0.
    bar->SetRect(100, 100, 20, 40);
    const MouseEvent drag = Mouse(0, 20, {0});
    Frame(0.01f, &drag);
    EXPECT_EQ(bar->GetValue(), 0);
    Frame(0.01f, &release);
    // Shorter still than the two arrows together, which would make the track -10 long. The release
    // before this ends the old drag, so the press below is a fresh attempt.
    bar->SetRect(100, 100, 20, 30);
    CursorTo(110, 112);
    Frame(0.01f, &press);
    EXPECT_FALSE(bar->IsDragging()) << "and no thumb to take hold of";
    Frame(0.01f, &release);

    bar->SetVertical(false);
    bar->SetRect(100, 100, 300, 20);
    // The arrows are now 20 wide and the track runs from 120 to 380. Scaled like the vertical bar,
    // 30 lies 78 along it, at 198, so the press at 200 falls where a thumb would be and still
    // neither drags nor moves the value.
    bar->SetValue(30);
    CursorTo(200, 110);
    Frame(0.01f, &press);
    EXPECT_FALSE(bar->IsDragging()) << "a horizontal bar never drags";
    EXPECT_EQ(bar->GetValue(), 30);
    Frame(0.01f, &release);
}

class Lists : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::ResetInterface();
        screen = new ValueLog;
        list = new CListControl;
        // The row height comes from the font, so the font is set before RowHeight is read, and the
        // tests work in row heights instead of fixed pixels.
        list->SetFontObject(g_UserInterface.GetFont(0));
        // The height of 0 is a placeholder: SetVisibleRows below makes the list as high as the
        // rows it is to show.
        list->SetRect(100, 100, 400, 0);
        screen->AddChild(list);
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        rowHeight = list->RowHeight();
        // A failed assertion here keeps the test body from running, so no click position is worked
        // out from a height of 0.
        ASSERT_GT(rowHeight, 0);
        for (int i = 0; i < 6; ++i)
            list->AddRow(("row " + std::to_string(i)).c_str(), i * 10);
        list->SetVisibleRows(4);
    }
    void TearDown() override { g_UserInterface.Restart(); }

    // Row 99 clicks beside the list, level with row 1.
    void Click(int row, float after)
    {
        // Time runs before the click, so the argument is the gap since the click before it.
        g_UserInterface.Update(after);
        // The list spans 100 to 500 across, so 700 is clearly beside it; the list is called
        // directly and has to notice that itself.
        const int x = row == 99 ? 700 : 200;
        const int y = 100 + (row == 99 ? 1 : row) * rowHeight + rowHeight / 2;
        list->MouseDown(0, x, y);
        list->MouseUp(0, x, y);
    }

    ValueLog*     screen = nullptr;
    CListControl* list   = nullptr;
    int           rowHeight = 0;
};

TEST_F(Lists, SelectionMovesWithoutScrollingAndRemovalKeepsItRight)
{
    EXPECT_EQ(list->GetVisibleRows(), 4);
    EXPECT_EQ(list->GetHeight(), 4 * rowHeight);
    // Nothing is selected at first, so six steps go through rows 0 to 5 and the seventh has
    // nowhere to go.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(list->SelectNext());
    EXPECT_FALSE(list->SelectNext());
    EXPECT_EQ(list->GetSelectedRow(), 5);
    EXPECT_EQ(list->GetFirstVisibleRow(), 0) << "selecting past the drawn rows does not scroll";
    list->RemoveRow(2);
    EXPECT_EQ(list->GetSelectedRow(), 4) << "a row above the selection moves it up";
    list->RemoveRow(4);
    EXPECT_EQ(list->GetSelectedRow(), -1) << "removing the selected row leaves none";
    // Removing rows 2 and 4 in turn leaves the first, second, fourth and fifth of the rows added,
    // so row 2 is now the one with value 30.
    EXPECT_EQ(list->GetRowValue(2), 30);
    list->SetCell(0, 3, "x");  // no such column yet
    EXPECT_EQ(list->GetCell(0, 3), nullptr);
    list->AddColumn("a", 100);
    list->AddColumn("b", 100);
    list->SetCell(0, 1, "second");
    EXPECT_STREQ(list->GetCell(0, 1), "second");
    // The text given to AddRow was there before the first column and still is the row's cell 0.
    EXPECT_STREQ(list->GetCell(0, 0), "row 0");
}

TEST_F(Lists, DoubleClickNeedsTwoClicksOnTheSameRowInTime)
{
    struct Case {
        const char*                         what;
        std::vector<std::pair<int, float>>  clicks;  // row (9 = below the rows), seconds before it
        std::vector<int>                    reported;
    };
    list->SetVisibleRows(8);  // rows 6 and 7 are drawn bands without rows
    // The longest gap for a double click lies between 0.3 and 0.8 s. After a reported pair the
    // count starts anew, so three quick clicks on row 3 give one report. In the keyboard case the
    // click on row 2 finds it already selected, yet there was no earlier click on it to pair with.
    const Case cases[] = {
        {"two quick clicks on a row", {{1, 0.0f}, {1, 0.3f}}, {1}},
        {"too slow", {{1, 0.0f}, {1, 0.8f}}, {}},
        {"different rows", {{1, 0.0f}, {2, 0.2f}}, {}},
        {"a third quick click is a new first click", {{3, 0.0f}, {3, 0.2f}, {3, 0.2f}}, {3}},
        {"twice below the last row", {{7, 0.0f}, {7, 0.2f}}, {}},
        {"a row the keyboard selected after a click elsewhere", {{1, 0.0f}, {-1, 0.05f}, {2, 0.05f}}, {}},
        {"a click beside the list after a row", {{1, 0.0f}, {99, 0.1f}}, {}},
    };
    for (const Case& c : cases) {
        screen->doubleClicks.clear();
        // A second is longer than the gap that is too slow, so the last click of one case can't
        // pair with the first of the next.
        g_UserInterface.Update(1.0f);
        for (auto [row, wait] : c.clicks) {
            // A negative row stands for a selection made by code, without a mouse click.
            if (row < 0) {
                list->SetSelectedRow(2);
                g_UserInterface.Update(wait);
                continue;
            }
            Click(row, wait);
        }
        EXPECT_EQ(screen->doubleClicks, c.reported) << c.what;
    }
}

TEST(IconList, CarouselPositionsOverASlide)
{
    uitest::ResetInterface();
    CIconList icons;
    icons.SetRect(0, 0, 600, 100);
    for (int i = 0; i < 5; ++i) {
        auto* p = new CPicture;
        icons.AddItem(p, nullptr, nullptr);  // pictures without image: 4 x 4 cells
    }
    int x = 0, y = 0, a = 0;
    // Entries lie a cell of 4 and a gap of 8 apart. The selected one is centred at (600 - 4) / 2 =
    // 298, and the one two further on is at 298 + 24 = 322.
    const int step = 8 + 4;
    const int centre = (600 - 4) / 2;
    ASSERT_TRUE(icons.EntryPlacement(0, 0, 0, x, y, a));
    EXPECT_EQ(x, centre);
    EXPECT_EQ(a, 255);
    ASSERT_TRUE(icons.EntryPlacement(0, 0, 2, x, y, a));
    EXPECT_EQ(x, centre + 2 * step);
    EXPECT_EQ(a, 96);
    EXPECT_FALSE(icons.EntryPlacement(0, 0, 3, x, y, a)) << "two entries each side of the selected";

    // The selection changes from 0 to 1 at once while the picture follows: entry 1 begins at its
    // old place, 310, is at 304 halfway and ends at 298.
    icons.SelectAnimated(1);  // the strip slides left over 0.25 s
    struct Frame {
        float dt;
        int   selectedX;
        bool  animating;
    };
    // The time steps add up to 0, 0.125 and 0.25 s, which a float holds exactly, so the last frame
    // lands on the end of the slide.
    const Frame frames[] = {{0.0f, centre + step, true}, {0.125f, centre + step / 2, true}, {0.125f, centre, false}};
    for (const Frame& f : frames) {
        icons.Update(f.dt);
        ASSERT_TRUE(icons.EntryPlacement(0, 0, 1, x, y, a));
        EXPECT_EQ(x, f.selectedX) << "progress " << icons.GetProgress();
        EXPECT_EQ(icons.IsAnimating(), f.animating);
    }
    icons.SetSelection(2);
    icons.SelectAnimated(1);  // sliding right: one more entry on the right, fading out
    icons.Update(0.125f);
    ASSERT_TRUE(icons.EntryPlacement(0, 0, 4, x, y, a));
    // Going from 2 to 1 takes entry 4 from two places off to three, where it is no longer drawn.
    // Halfway there its alpha is half of 96.
    EXPECT_EQ(a, 48) << "the entry leaving the right side fades with the slide";
    g_UserInterface.Restart();
}

}  // namespace
