// A screen with one of each widget, compiled from a layout source by the content tool and loaded
// by the game's loader, drawn on a hidden device at 1280 x 800, 4:3 and 21:9: each widget's
// pixels are found where its layout rectangle lands through the fitted projection.

#include "tests/ui/UiTestSupport.h"
#include "tools/content/Layouts.h"
#include "ui/ListWidgets.h"
#include "ui/Screens.h"


#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

// Draws real screens on a hidden device, reads the pixels back and measures their brightness at
// chosen points. The first test turns this text into bytes, passes them through a file to the
// screen's loader, fills the widgets with values and adds two more that the text does not hold.
// Its points are virtual ones, mapped to the back buffer for each of three sizes. The second test
// works at 1280 x 800 and compares a name entry drawn alone with the same screen under a dialog.
// The device has to be ready before screens are built, and an update comes before each drawing.
const char* const kTestScreen = R"(# One of each widget that layouts hold.
picture     id=1 rect=96,80,1088,640 image="ui\common\backdrop.jpg"
label       id=2 rect=96,96,1088,40 text="WIDGETS" font=Impact26.tga align=centre colour=FFF2F4F8
button      id=3 rect=96,180,280,48 text="Start race" font=Impact12.tga align=centre valign=centre colour=FFFFFFFF
button      id=4 rect=96,244,280,48 text="Options" font=Impact12.tga align=centre valign=centre colour=FFFFFFFF
scrollbar   id=5 rect=440,180,400,32 colour=FFFFFFFF
scrollbar   id=6 rect=1120,180,32,400 vertical=1 thumb=1 colour=FFFFFFFF
progressbar id=7 rect=440,244,400,24
edit        id=8 rect=440,300,400,24 text="Driver" font=Impact12.tga colour=FFFFFFFF
list        id=9 rect=96,340,520,160 text="Track" font=sansserif12.tga colour=FFFFFFFF
table       id=10 rect=680,340,400,160 columns=4 rows=4 colour=FF8090B0
widget      id=11 rect=0,0,0,0
)";

// The points avoid text and cursor and sit where the widget's own shape is: 110,190 is near the
// left end of the first button, away from its centred caption, and 680,420 lies on the table's
// left edge, where the line between its second and third rows of 40 begins.
struct Probe {
    const char* what;
    int         x, y;       // virtual point inside the widget
    int         minLuma;    // at least this bright there
};

// Points inside widgets that draw something there, and the colour floor they must pass.
constexpr Probe kProbes[] = {
    {"button face", 110, 190, 25},       {"second button face", 110, 285, 25},
    {"slider arrow frame", 442, 182, 20}, {"progress fill", 450, 255, 20},
    {"edit box", 830, 318, 60},           {"list background", 600, 480, 60},
    {"table line", 680, 420, 60},         {"solid rectangle", 1000, 660, 120},
    {"icon list selected entry", 625, 560, 100},
};

// Weighs red, green and blue 3 : 6 : 1, so white gives 255 and a grey gives its own level. Pixels
// are four bytes, blue first, in rows without padding. The position is not checked, so callers
// must keep it inside the image.
int Luma(const std::vector<uint8_t>& bgra, uint32_t width, int x, int y)
{
    const size_t i = (size_t(y) * width + size_t(x)) * 4;
    return (bgra[i + 2] * 3 + bgra[i + 1] * 6 + bgra[i]) / 10;
}

class TestScreenDraw : public ::testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

TEST_P(TestScreenDraw, WidgetsLandWhereTheLayoutPutsThem)
{
    const auto [width, height] = GetParam();
    // The size is that of the back buffer; the layout stays in its virtual 1280 x 800 at each
    // size.
    uitest::CUiDevice ui(width, height);
    ASSERT_TRUE(ui.Ready()) << g_UserInterface.GetErrorText();

    std::vector<uint8_t> bytes;
    std::string          error;
    ASSERT_TRUE(CompileLayout(kTestScreen, bytes, error)) << error;
    // The width is part of the name, so the three sizes do not write to the same file.
    const std::string path = std::string("ui-test-screen-") + std::to_string(width) + ".scr";
    {
        // The block ends the stream's life, which writes out and closes the file before the loader
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    auto* screen = new CBaseScreen;
    ASSERT_TRUE(screen->LoadLayout(path.c_str()));
    std::remove(path.c_str());
    // Counted before the test adds widgets of its own. The casts that follow are unchecked and
    // rely on the ids and kinds in the layout text.
    ASSERT_EQ(screen->GetChildCount(), 11);
    screen->ShowAcceptBack();
    auto* list = static_cast<CListControl*>(screen->GetChildById(9));
    list->AddColumn("Track", 300);
    list->AddColumn("Best", 200);
    for (const char* track : {"Harbour Loop", "Pine Ridge", "Quarry Sprint", "Old Town"})
        list->SetCell(list->AddRow(track, 0), 1, "1:24.60");
    list->SetSelectedRow(1);
    // The filled part has to reach past the probe at 450, which is 10 to the right of the bar's
    // left edge.
    static_cast<CProgressBar*>(screen->GetChildById(7))->SetValue(60);
    auto* slider = static_cast<CScrollyBar*>(screen->GetChildById(5));
    slider->SetValue(40);
    auto* vertical = static_cast<CScrollyBar*>(screen->GetChildById(6));
    vertical->SetRange(0, 20);
    // With a range of 20 and a page of 5 the highest value is 15, so 6 stands as given.
    vertical->SetPage(5);
    vertical->SetValue(6);
    auto* solid = new CSolidColorWidget;
    solid->SetRect(960, 620, 160, 80);
    // This colour has a brightness of (224 * 3 + 128 * 6 + 32) / 10 = 147, clear of the floor of
    // 120 in its probe.
    solid->SetColour(0xFFE08020);
    screen->AddChild(solid);
    auto* icons = new CIconList;
    icons->SetRect(240, 540, 800, 120);
    for (int i = 0; i < 5; ++i)
        icons->AddImage("ui\\common360\\button_a.png", true);
    // The middle one of five has two neighbours on each side, which fills the carousel.
    icons->SetSelection(2);
    screen->AddChild(icons);
    screen->GetChildById(3)->SetFocus(true);
    g_UserInterface.AddScreen(screen, nullptr);
    g_UserInterface.Update(0.05f);
    // On the first button, but well to the right of the probe at 110,190.
    g_UserInterface.SetCursorPosition(300, 200);

    std::vector<uint8_t> bgra;
    ASSERT_TRUE(ui.Draw(bgra));
    const std::string image = "test-output/ui/test-screen-" + std::to_string(width) + "x" + std::to_string(height) + ".png";
    // Saved before the checks, so the picture is there to look at when one of them fails.
    uitest::SavePng(image, bgra, width, height);

    for (const Probe& p : kProbes) {
        int sx = 0, sy = 0;
        ui.ToScreen(float(p.x), float(p.y), sx, sy);
        // These two stop the test, since Luma would otherwise read outside its row.
        ASSERT_GE(sx, 0);
        ASSERT_LT(sx, int(width));
        EXPECT_GE(Luma(bgra, width, sx, sy), p.minLuma) << p.what << " at virtual " << p.x << "," << p.y;
    }
    // Outside the virtual space the bands stay clear; inside, between widgets, the backdrop shows.
    int bx = 0, by = 0;
    ui.ToScreen(40, 400, bx, by);
    // The clamp is for sizes without a band at the sides: at 1280 x 800 the point -20 falls left
    // of the buffer and column 0 is read instead, which is still left of the backdrop that begins
    // at 96.
    if (bx > 0) {
        int outsideX = 0, outsideY = 0;
        ui.ToScreen(-20, 400, outsideX, outsideY);
        EXPECT_EQ(Luma(bgra, width, std::max(outsideX, 0), outsideY), 0) << "band beside the virtual space";
    }
    int ty = 0, tx = 0;
    ui.ToScreen(640, -10, tx, ty);
    // At 1280 x 800 the point maps to -10 and there is no band to look at, so the check is left
    // out.
    if (ty > 0) {
        EXPECT_EQ(Luma(bgra, width, tx, ty), 0) << "band above the virtual space";
    }
}

// One size for each way to fit 1280 x 800: 1280 x 800 fits exactly; 1024 x 768 is limited by its
// width, scale 0.8, and has 128 rows left over; 1680 x 720 is limited by its height, scale 0.9,
// and has 528 columns left over.
INSTANTIATE_TEST_SUITE_P(BackBuffers, TestScreenDraw,
                         ::testing::Values(std::make_pair(1280u, 800u), std::make_pair(1024u, 768u),
                                           std::make_pair(1680u, 720u)));

}  // namespace

namespace {

// Fills the callback that the screen is given; the test sends no input, so no name is offered to
// it.
bool g_anyName(const char*) { return true; }

// The name entry with a question dialog over it, as the game shows them: the panel's white
// border and dark face where the dialog's bounds say, the name entry's backdrop darkened beside.
TEST(ScreenDraw, NameEntryWithDialogAbove)
{
    uitest::CUiDevice ui(1280, 800);
    ASSERT_TRUE(ui.Ready()) << g_UserInterface.GetErrorText();
    auto* entry = new CNameEntryScreen;
    entry->acceptCallback = g_anyName;
    g_UserInterface.AddScreen(entry, nullptr);
    g_UserInterface.Update(0.1f);
    // Kept as the measure for the darkening: the same pixel is read again once the dialog is
    // above.
    std::vector<uint8_t> plain;
    ASSERT_TRUE(ui.Draw(plain));
    uitest::SavePng("test-output/ui/nameentry-1280x800.png", plain, 1280, 800);
    ASSERT_NE(entry->GetEditBox(), nullptr);
    const WidgetRect box = entry->GetEditBox()->GetRect();
    // At this size a virtual point is a pixel, so the widget's rectangle is used without mapping.
    // The point is in the lower left corner, away from typed text.
    EXPECT_GT(Luma(plain, 1280, box.left + 4, box.bottom - 3), 80) << "the name box";

    auto* dialog = new CDialogBoxScreen("That name is taken. Use it anyway?", Question, "Driver", 20);
    g_UserInterface.AddScreen(dialog, entry);
    g_UserInterface.Update(0.1f);
    std::vector<uint8_t> covered;
    ASSERT_TRUE(ui.Draw(covered));
    uitest::SavePng("test-output/ui/dialog-1280x800.png", covered, 1280, 800);
    const WidgetRect panel = dialog->GetPanel();
    // One pixel in from the left edge is border and ten in is face, where 0x40 with a tolerance of
    // 4 allows 60 to 68.
    EXPECT_GT(Luma(covered, 1280, panel.left + 1, (panel.top + panel.bottom) / 2), 200) << "white border";
    EXPECT_NEAR(Luma(covered, 1280, panel.left + 10, panel.top + 10), 0x40, 4) << "dark grey face";
    // A backdrop of brightness 100 must fall below 27. The extra 2 allows for rounding and lets a
    // black pixel pass.
    EXPECT_LT(Luma(covered, 1280, 20, 20), Luma(plain, 1280, 20, 20) / 4 + 2) << "screens beneath are darkened";
}

}  // namespace
