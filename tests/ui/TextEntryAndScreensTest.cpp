// Typing into the edit control through the screen's input (shift map, keypad, backspace, the
// caret, the length limit), the dialog's answers and the name entry's callback.

#include "tests/ui/UiTestSupport.h"
#include "ui/Screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using uitest::Keys;
using uitest::Pad;

namespace {

// Plays key and pad snapshots and mouse clicks into g_UserInterface and checks the text, the caret
// and the answers that come out. Input is a series of states in which a key counts when it goes
// down, so helpers send a state with the key up around each press. The dialog tests put a dialog
// over a screen that logs the results it is told, and the name entry test swaps one screen for
// another through a callback. Screens come and go in Update, so the tests run it between sending
// input and looking at the screen stack.
class TextEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::ResetInterface();
        screen = new CWidget;
        edit = new CEditCtrl;
        screen->AddChild(edit);
        // Typed keys go to the control with the focus, so without this the text would stay empty.
        edit->SetFocus(true);
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
    }
    void TearDown() override { g_UserInterface.Restart(); }

    // Each entry is the set of keys down in one frame; a frame with nothing down follows.
    void Type(const std::vector<std::vector<int>>& frames)
    {
        // Shift stays down in the frame between two sets, as it would under a finger, while the
        // other keys come up so that the same key can be pressed again. The empty frame at the end
        // lets go of shift too, so it can't reach into the next call.
        for (const std::vector<int>& down : frames) {
            InputSnapshot s = Keys({});
            for (int k : down)
                s.keys[k] = 0x80;
            g_UserInterface.HandleInput(s);
            InputSnapshot up = Keys({});
            for (int k : down)
                if (k == uikey::kLeftShift)
                    up.keys[k] = 0x80;
            g_UserInterface.HandleInput(up);
        }
        g_UserInterface.HandleInput(Keys({}));
    }

    CWidget*   screen = nullptr;
    CEditCtrl* edit   = nullptr;
};

// These are indices into the snapshot's array of keys. Their order counts as well: A comes before
// B in the control's table.
constexpr int kA = 30, kB = 48, k2 = 3, kPad7 = 71, kMinus = 12, kSpace = 57;
constexpr int kShift = uikey::kLeftShift;

TEST_F(TextEntry, TypingWithShiftKeypadAndTableOrder)
{
    struct Case {
        const char*                   what;
        std::vector<std::vector<int>> frames;
        const char*                   text;
        int                           caret;
    };
    // The first case goes from a to a@ to a@7, with the caret after each new character. The
    // keypad's 7 gives with shift what the 7 in the digit row would. A snapshot can't tell which
    // of two keys went down first, so B and A together come out as ab. In the last case backspace
    // shortens ab to a, and End in the same frame must then stop at 1 and not at the old length of
    // 2.
    const Case cases[] = {
        {"letter, shifted digit, keypad", {{kA}, {kShift, k2}, {kPad7}}, "a@7", 3},
        {"shift on the keypad", {{kShift, kPad7}}, "&", 1},
        {"shift upper-cases letters and maps signs", {{kShift, kA}, {kShift, kMinus}, {kSpace}}, "A_ ", 3},
        {"two keys in one frame go in table order", {{kB, kA}}, "ab", 2},
        {"backspace at the start does nothing", {{uikey::kHome}, {uikey::kBackspace}}, "", 0},
        {"backspace removes before the caret", {{kA}, {kB}, {uikey::kLeft}, {uikey::kBackspace}}, "b", 0},
        {"backspace at the end removes the last", {{kA}, {kB}, {uikey::kBackspace}}, "a", 1},
        {"backspaces at the end empty the text, typing goes on at its end",
         {{kA}, {kB}, {uikey::kBackspace}, {uikey::kBackspace}, {kB}}, "b", 1},
        {"delete at the end does nothing", {{kA}, {uikey::kDelete}}, "a", 1},
        {"delete at the caret", {{kA}, {kB}, {uikey::kHome}, {uikey::kDelete}}, "b", 0},
        {"end and right stop at the text's end", {{kA}, {uikey::kHome}, {uikey::kEnd}, {uikey::kRight}}, "a", 1},
        {"backspace with the caret moved in the same frame stays inside", {{kA}, {kB}, {uikey::kBackspace, uikey::kEnd}}, "a", 1},
    };
    for (const Case& c : cases) {
        edit->SetText("");
        // Cases leave the caret in different places; after the text is emptied this brings it to
        // 0.
        edit->SetCaretToEnd();
        Type(c.frames);
        EXPECT_STREQ(edit->GetText(), c.text) << c.what;
        EXPECT_EQ(edit->GetCaret(), c.caret) << c.what;
        // The caret may stand behind the last character but no further, or the next insertion or
        // removal would work outside the text.
        EXPECT_LE(edit->GetCaret(), edit->GetTextLength()) << c.what;
    }
}

TEST_F(TextEntry, LengthLimitAndCaretPulse)
{
    edit->SetMaxLength(20);
    // Five more presses than the limit allows; each is a full press and release, so the surplus is
    // refused by the limit and not for want of a new press.
    for (int i = 0; i < 25; ++i)
        Type({{kA}});
    EXPECT_EQ(edit->GetTextLength(), 20);
    Type({{uikey::kBackspace}});
    EXPECT_EQ(edit->GetTextLength(), 19);
    Type({{kA, kB}});
    // With 19 characters there is room for one more: the A goes in as the twentieth and the B is
    // dropped. Offset 18 shows the last two characters.
    EXPECT_STREQ(edit->GetText() + 18, "aa") << "the second key of the frame is past the limit";

    // With -1 the length is bounded by the buffer alone, which keeps one place for the terminating
    // zero. The text of 300 is cut to fit.
    edit->SetMaxLength(-1);
    edit->SetText(std::string(300, 'x').c_str());
    EXPECT_EQ(edit->GetTextLength(), edit->GetTextCapacity() - 1);
    Type({{kA}});
    EXPECT_EQ(edit->GetTextLength(), edit->GetTextCapacity() - 1) << "a full buffer takes no more";

    edit->SetFocus(true);
    // The limits start at the wrong ends so that the samples have to move them. Over 2 s the level
    // must touch both 64 and 255, while the alpha in the top byte stays full.
    int low = 255, high = 0;
    for (int i = 0; i < 200; ++i) {
        g_UserInterface.Update(0.01f);
        const int level = int(edit->GetCaretColour() & 0xFF);
        low = std::min(low, level);
        high = std::max(high, level);
        EXPECT_EQ(edit->GetCaretColour() >> 24, 0xFFu);
    }
    EXPECT_EQ(low, 64);
    EXPECT_EQ(high, 255);
}

// Stands beneath the dialogs and logs what they close with: 1 for accept, 0 for back.
struct Opener : CBaseScreen {
    std::vector<int> answers;
    void OnChildClosed(int result) override { answers.push_back(result); }
};

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::ResetInterface();
        opener = new Opener;
        g_UserInterface.AddScreen(opener, nullptr);
        g_UserInterface.Update(0.0f);
    }
    void TearDown() override { g_UserInterface.Restart(); }
    // The first state makes sure the key is up, so that the next is a new press. The updates
    // afterwards carry out a close that the press asked for before the caller looks at the
    // screens.
    void Press(const InputSnapshot& down, const InputSnapshot& up)
    {
        g_UserInterface.HandleInput(up);
        g_UserInterface.HandleInput(down);
        g_UserInterface.HandleInput(up);
        g_UserInterface.Update(0.0f);
        g_UserInterface.Update(0.0f);
    }
    Opener* opener = nullptr;
};

TEST_F(Dialogs, AnswersYesNoAndText)
{
    struct Case {
        const char*   what;
        EDialogKind   kind;
        const char*   editText;
        InputSnapshot down, up;
        int           answers;  // -1: still open
        const char*   dialogText;
    };
    // A message has no way back, so Escape and pad B must leave it open, while a question takes
    // them as 0. The dialog's text reaches the global when an edit text was given; otherwise the
    // mark set before each case must still be there.
    const Case cases[] = {
        {"question, Return", Question, nullptr, Keys({uikey::kReturn}), Keys({}), 1, "unchanged"},
        {"question, Escape", Question, nullptr, Keys({uikey::kEscape}), Keys({}), 0, "unchanged"},
        {"question, pad B", Question, nullptr, Pad(uikey::kPadB), Pad(0), 0, "unchanged"},
        {"message ignores Escape", Message, nullptr, Keys({uikey::kEscape}), Keys({}), -1, "unchanged"},
        {"message ignores pad B", Message, nullptr, Pad(uikey::kPadB), Pad(0), -1, "unchanged"},
        {"message, pad A", Message, nullptr, Pad(uikey::kPadA), Pad(0), 1, "unchanged"},
        {"prompt hands its text", Question, "Kim", Keys({uikey::kReturn}), Keys({}), 1, "Kim"},
    };
    for (const Case& c : cases) {
        opener->answers.clear();
        g_DialogText = "unchanged";
        auto* dialog = new CDialogBoxScreen("Quit the race?", c.kind, c.editText, 12);
        ASSERT_NE(dialog->GetMessageLabel(), nullptr) << "the dialog layout has its message";
        ASSERT_NE(dialog->GetEditBox(), nullptr);
        // The dialog has its edit box in either case and hides it when no text is passed, so a
        // null here means no prompt and not an empty one.
        EXPECT_EQ(dialog->GetEditBox()->IsVisible(), c.editText != nullptr);
        EXPECT_EQ(dialog->GetHintBar()->BackButton()->IsVisible(), c.kind == Question);
        g_UserInterface.AddScreen(dialog, opener);
        g_UserInterface.Update(0.0f);
        Press(c.down, c.up);
        if (c.answers < 0) {
            EXPECT_TRUE(opener->answers.empty()) << c.what;
            EXPECT_EQ(g_UserInterface.GetTopScreen(), dialog) << c.what;
            // Closed by hand so that the next case starts with the opener on top. The 0 this logs
            // is cleared there.
            dialog->Close(0);
            g_UserInterface.Update(0.0f);
        } else {
            EXPECT_EQ(opener->answers, std::vector<int>{c.answers}) << c.what;
            EXPECT_EQ(g_UserInterface.GetTopScreen(), opener) << c.what;
        }
        EXPECT_STREQ(g_DialogText.GetText(), c.dialogText) << c.what;
    }
}

TEST_F(Dialogs, ClickingTheBarsAcceptAnswersYes)
{
    auto* dialog = new CDialogBoxScreen("Sure?", Question, nullptr, 0);
    g_UserInterface.AddScreen(dialog, opener);
    g_UserInterface.Update(0.0f);
    CBtn* accept = dialog->GetHintBar()->AcceptButton();
    int ox = 0, oy = 0;
    accept->GetAbsoluteOffset(ox, oy);
    // The button's position counts from its parent, so the absolute offset is added to it; 10
    // further in is inside the button and not on its edge.
    g_UserInterface.SetCursorPosition(float(ox + accept->GetLeft() + 10), float(oy + accept->GetTop() + 10));
    // Press and release arrive in one batch, as in a quick click within a frame, and must be taken
    // in order to count as a click.
    const MouseEvent events[2] = {uitest::Mouse(0, 0, {0}), uitest::Mouse(0, 0)};
    g_UserInterface.HandleMouse(events, 2);
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(opener->answers, std::vector<int>{1});
}

// The callback is a plain function that receives just the text, so its answer and the name it was
// offered pass through globals.
bool g_acceptName = false;
std::string g_offered;
bool OfferName(const char* text)
{
    g_offered = text;
    return g_acceptName;
}

TEST(NameEntry, CallbackRefusesThenAcceptsOnce)
{
    uitest::ResetInterface();
    auto* entry = new CNameEntryScreen;
    auto* next = new CBaseScreen;
    entry->acceptCallback = OfferName;
    // Handed over before the entry is shown; it comes up when a name has been accepted.
    entry->nextScreen = next;
    g_UserInterface.AddScreen(entry, nullptr);
    g_UserInterface.Update(0.0f);
    ASSERT_NE(entry->GetEditBox(), nullptr);
    EXPECT_EQ(entry->GetEditBox()->GetMaxLength(), 20);
    EXPECT_FALSE(entry->GetHintBar()->BackButton()->IsVisible()) << "back not allowed";

    // Adds one a to what is in the box and then accepts. The empty states between let Return count
    // as a press of its own.
    auto typeAndAccept = [] {
        g_UserInterface.HandleInput(Keys({30}));
        g_UserInterface.HandleInput(Keys({}));
        g_UserInterface.HandleInput(Keys({uikey::kReturn}));
        g_UserInterface.HandleInput(Keys({}));
    };
    g_acceptName = false;
    typeAndAccept();
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(g_offered, "a");
    EXPECT_EQ(g_UserInterface.GetTopScreen(), entry) << "refused: the screen stays with its input on";
    EXPECT_TRUE(entry->IsInputEnabled());
    g_UserInterface.HandleInput(Keys({uikey::kEscape}));
    g_UserInterface.HandleInput(Keys({}));
    g_UserInterface.Update(0.0f);
    EXPECT_EQ(g_UserInterface.GetTopScreen(), entry) << "no way back";

    g_acceptName = true;
    typeAndAccept();
    // The second round offers aa, so the refusal left the first letter in the box.
    EXPECT_EQ(g_offered, "aa");
    EXPECT_TRUE(entry->IsDone());
    EXPECT_FALSE(entry->IsInputEnabled());
    // Called before the update, while the entry still exists. The callback would say yes again, so
    // it is the done state that has to stop it.
    entry->OnAccept();  // a second accept after success does nothing
    g_UserInterface.Update(0.0f);  // the entry goes, its next screen arrives once
    // A second arrival of the next screen would make this 2, and an entry that stayed would as
    // well.
    EXPECT_EQ(g_UserInterface.GetScreenCount(), 1);
    EXPECT_EQ(g_UserInterface.GetTopScreen(), next);
    g_UserInterface.Restart();
}

}  // namespace
