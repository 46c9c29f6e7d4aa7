// The credits screen on a data folder of the test's own: the scrambled text as one label a line,
// where the column starts, long and empty lines, a missing file, and its keys.
#include "game/app/frontend/CreditsScreen.h"

#include "engine/render/Font.h"
#include "game/app/frontend/TitleScreen.h"
#include "tests/game/data/Fixtures.h"
#include "tests/ui/UiTestSupport.h"
#include "tools/content/Layouts.h"
#include "tools/content/Writers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test writes its own layout and credits text into a temporary folder and then builds the
// screen, which reads both on construction. The files must therefore be written before the screen
// is made.
class CreditsScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager with this folder as its data root and the game's fonts measured.
        g_UserInterface.Restart();
        g_UserInterface.Init(m_root.Path().c_str());
        // The labels take their size from font metrics, so heights and widths would mean nothing
        // without these. Only the metrics are loaded here: the last three letters of the name are
        // swapped, so Impact12.tga reads data/ui/fonts/Impact12.dat.
        for (const char* name : {"Impact12.tga", "Impact26.tga", "sansserif12.tga"}) {
            auto* font = new CBitmapFont(name);
            std::string metrics = std::string("data/ui/fonts/") + name;
            metrics.replace(metrics.size() - 3, 3, "dat");
            font->LoadMetrics(metrics.c_str(), 256, 256);
            g_UserInterface.AddFont(font);
        }
    }
    void TearDown() override { g_UserInterface.Restart(); }

    // Compiles layout source to the binary form the screen loads. A failed ASSERT leaves only this
    // helper, so the test is marked as failed but its body goes on.
    void WriteLayout(const std::string& source) const
    {
        std::vector<uint8_t> bytes;
        std::string          error;
        ASSERT_TRUE(CompileLayout(source, bytes, error)) << error;
        fixtures::WriteBytes(m_root / "ui/credits/credits.scr", bytes);
    }
    // Stores the text scrambled, as the screen expects it, with no terminator or final line feed
    // added. What the text ends with is up to the caller.
    void WriteCredits(const std::string& text) const
    {
        fixtures::WriteBytes(m_root / "ui/credits/credits.dat", ScrambleFile(std::vector<uint8_t>(text.begin(), text.end())));
    }

    // Collects the credit labels in order; they sit next to each other among the screen's
    // children, from FirstCreditChild on. The pointers belong to the screen and are good only
    // while it lives.
    static std::vector<const CWidget*> Lines(const CCreditsScreen& screen)
    {
        std::vector<const CWidget*> lines;
        for (int i = 0; i < screen.CreditLineCount(); ++i)
            lines.push_back(screen.GetChild(screen.FirstCreditChild() + i));
        return lines;
    }

    fixtures::TempFolder m_root;
};

TEST_F(CreditsScreenTest, EveryLineIsALabelBelowTheOneBefore)
{
    WriteLayout("widget id=1 rect=200,100,0,0\n");
    // Long enough for two cuts: 1100 characters give labels of 512, 512 and 76. With the three
    // lines before it and the one after, that makes the seven labels expected below.
    const std::string longLine(1100, 'x');
    WriteCredits("VELKARO\n\nDrivers\r\n" + longLine + "\nlast line without a line feed");
    CCreditsScreen screen;
    const std::vector<const CWidget*> lines = Lines(screen);
    ASSERT_EQ(lines.size(), 7u);
    const char* expected[] = {"VELKARO", "", "Drivers\r"};
    // Only the line feed ends a line, so the carriage return stays in the text of the third label.
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(lines[i]->GetText(), expected[i]) << i;
    EXPECT_EQ(std::string(lines[3]->GetText()), longLine.substr(0, 512));
    EXPECT_EQ(std::string(lines[4]->GetText()), longLine.substr(512, 512));
    EXPECT_EQ(std::string(lines[5]->GetText()), longLine.substr(1024));
    EXPECT_STREQ(lines[6]->GetText(), "last line without a line feed");
    EXPECT_EQ(lines.back()->GetType(), kWidgetLabel);

    EXPECT_EQ(lines[0]->GetLeft(), 200);
    // The anchor, widget 1, stands at 200,100, so the first label's top is 100 - 15 = 85 while its
    // left edge is the anchor's own.
    EXPECT_EQ(lines[0]->GetTop(), 85) << "15 pixels above the anchor";
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]->GetLeft(), 200);
        // Each label starts where the last one ends, so an empty line needs a height of its own to
        // show as a gap.
        EXPECT_EQ(lines[i]->GetTop(), lines[i - 1]->GetBottom()) << i;
        EXPECT_GT(lines[i]->GetHeight(), 0) << "an empty line still takes a line";
    }
    EXPECT_EQ(lines[0]->GetFont(), g_UserInterface.FindFont("Impact12.tga"));
    EXPECT_GT(lines[0]->GetWidth(), 0);
}

TEST_F(CreditsScreenTest, WithoutAnAnchorTheColumnStartsAtItsDefaultAndAFinalLineFeedAddsNoLine)
{
    // The layout holds no widget with id 1, the anchor of the other tests, so the screen falls
    // back to its default position.
    WriteLayout("label id=2 rect=0,0,100,20 text=\"x\"\n");
    WriteCredits("one\ntwo\n");
    CCreditsScreen screen;
    const std::vector<const CWidget*> lines = Lines(screen);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->GetLeft(), CCreditsScreen::kDefaultLeft);
    EXPECT_EQ(lines[0]->GetTop(), CCreditsScreen::kDefaultTop);
}

TEST_F(CreditsScreenTest, AMissingOrEmptyTextLeavesTheScreenWithoutLines)
{
    WriteLayout("widget id=1 rect=200,100,0,0\n");
    {
        // No credits file has been written yet. The block destroys this screen before the empty
        // file is put in place for the second one.
        CCreditsScreen screen;
        EXPECT_EQ(screen.CreditLineCount(), 0);
    }
    fixtures::WriteBytes(m_root / "ui/credits/credits.dat", {});
    CCreditsScreen screen;
    EXPECT_EQ(screen.CreditLineCount(), 0);
    EXPECT_NE(screen.GetHintBar(), nullptr);
}

TEST_F(CreditsScreenTest, ReturnOnlySoundsAndEscapeLeadsToTheTitle)
{
    WriteLayout("widget id=1 rect=200,100,0,0\n");
    WriteCredits("one\n");
    // Made with new, unlike the screens above, because it is handed to the interface, which
    // replaces it with the title during the test.
    auto* screen = new CCreditsScreen;
    EXPECT_FALSE(screen->GetHintBar()->AcceptButton()->IsVisible()) << "only Back is offered";
    EXPECT_TRUE(screen->GetHintBar()->BackButton()->IsVisible());
    g_UserInterface.AddScreen(screen, nullptr);
    g_UserInterface.Update(0.0f);
    for (int key : {uikey::kReturn, uikey::kEscape}) {
        g_UserInterface.HandleInput(uitest::Keys({key}));
        g_UserInterface.Update(0.0f);
        // An empty key state releases the key, so the next one in the list counts as a new press.
        g_UserInterface.HandleInput(uitest::Keys({}));
        g_UserInterface.Update(0.0f);
        // Checked only after Return; Escape takes the screen away, and the check after the loop
        // covers that.
        if (key == uikey::kReturn) {
            EXPECT_EQ(g_UserInterface.GetTopScreen(), screen);
        }
    }
    EXPECT_NE(dynamic_cast<CTitleScreen*>(g_UserInterface.GetTopScreen()), nullptr);
}

}  // namespace
