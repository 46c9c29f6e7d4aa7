// Layout files through the game's loader: every record type, the picture and font cases, files
// cut short or with lengths past their limits (none of their widgets is kept), and the content
// tool's compiled layouts and the widgets' own Save read back the same.

#include "tests/ui/UiTestSupport.h"
#include "tools/content/Layouts.h"
#include "ui/EditCtrl.h"
#include "ui/ListWidgets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Puts a layout file together field by field. The calls return *this, so a record can be chained
// in the order of its fields.
struct Bytes {
    std::vector<uint8_t> b;
    // Low byte first whatever the machine: 0xFF112233 becomes 33 22 11 FF.
    Bytes& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    // A string is its length and then its bytes, and the length counts the closing zero: "Hi"
    // gives 3, H, i, 0. With lengthOverride exactly that many bytes follow, cut short or padded
    // with zeros, and no terminator is added: a length of 1 with an empty name is a single zero
    // byte.
    Bytes& Str(const std::string& s, int lengthOverride = -1)
    {
        if (lengthOverride < 0) {
            U32(uint32_t(s.size() + 1));
            b.insert(b.end(), s.begin(), s.end());
            b.push_back(0);
            return *this;
        }
        U32(uint32_t(lengthOverride));
        for (int i = 0; i < lengthOverride; ++i)
            b.push_back(i < int(s.size()) ? uint8_t(s[size_t(i)]) : 0);
        return *this;
    }
    // The common record: id 5, name "w", rect 10,20,110,70, text "Hi", the given font.
    Bytes& Base(uint32_t type, const char* font, int fontLength = -1)
    {
        // The rectangle goes in as two corners, left, top, right, bottom, and not as a size.
        U32(type).U32(5).Str("w").U32(10).U32(20).U32(110).U32(70).Str("Hi");
        if (fontLength == 0)
            U32(0);
        else
            Str(font, fontLength);
        // Of these, 2 comes back as the horizontal alignment, 77 as the user value and the last
        // word as the colour. What a type adds of its own goes after them, so callers append it to
        // the returned object.
        return U32(2).U32(1).U32(77).U32(0xFF112233);
    }
};

// The stream closes as the function returns, so the bytes are written out before Load opens the
// path. The caller has to remove the file.
std::string Write(const std::vector<uint8_t>& bytes)
{
    // ctest runs each case in a process of its own, side by side in one folder: the name carries
    // the process, or two cases write and remove each other's file.
    static int n = 0;
    const std::string path = "ui-layout-test-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".scr";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Layouts look up their fonts in the global g_UserInterface, so it is reset before a test and
// restarted after it.
class LayoutLoad : public ::testing::Test {
protected:
    void SetUp() override { uitest::ResetInterface(); }
    void TearDown() override { g_UserInterface.Restart(); }

    // Takes the bytes through a real file, removed again whether or not the loading succeeded.
    bool Load(const std::vector<uint8_t>& bytes, CWidget& into)
    {
        const std::string path = Write(bytes);
        const bool ok = into.LoadLayout(path.c_str());
        std::remove(path.c_str());
        return ok;
    }
};

TEST_F(LayoutLoad, EveryRecordTypeBuildsItsClass)
{
    struct Case {
        uint32_t type;
        int      expectedType;
        int      tailWords;  // extra 32-bit words of the tail
        int      tailBytes;
    };
    // Types start at 2 and go up by one, so the child at index i has type i + 2: the scroll bar is
    // child 2 and the table child 9. Type 1, the picture, ends in an image name and is covered by
    // the next test.
    const Case cases[] = {
        {2, kWidgetLabel, 0, 0},       {3, kWidgetBtn, 0, 0},         {4, kWidgetScrollyBar, 1, 2},
        {5, kWidgetPlain, 0, 0},       {6, kWidgetProgressBar, 0, 0}, {7, kWidgetPlain, 0, 0},
        {8, kWidgetEditCtrl, 0, 0},    {9, kWidgetPlain, 0, 0},       {10, kWidgetListControl, 0, 0},
        {11, kWidgetTableCtrl, 3, 0},  {12, kWidgetPlain, 0, 0},
    };
    Bytes file;
    file.U32(uint32_t(std::size(cases)));
    for (const Case& c : cases) {
        file.Base(c.type, "Impact12.tga");
        // The tail words are 1, except the second and third of the table, which are 3 and come
        // back as its columns and rows. The scroll bar's tail is 1 throughout, which must give a
        // vertical bar with its thumb shown.
        for (int i = 0; i < c.tailWords; ++i)
            file.U32(c.type == 11 && i > 0 ? 3 : 1);
        for (int i = 0; i < c.tailBytes; ++i)
            file.b.push_back(1);
    }
    CWidget screen;
    ASSERT_TRUE(Load(file.b, screen));
    ASSERT_EQ(screen.GetChildCount(), int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const CWidget* w = screen.GetChild(int(i));
        EXPECT_EQ(w->GetType(), cases[i].expectedType) << "type " << cases[i].type;
        EXPECT_EQ(w->GetRect(), (WidgetRect{10, 20, 110, 70}));
        EXPECT_STREQ(w->GetText(), "Hi");
        EXPECT_EQ(w->GetHAlign(), 2);
        EXPECT_EQ(w->GetUserValue(), 77);
        EXPECT_EQ(w->GetColour(), 0xFF112233u);
        EXPECT_EQ(w->GetParent(), &screen);
    }
    auto* bar = static_cast<const CScrollyBar*>(screen.GetChild(2));
    EXPECT_TRUE(bar->IsVertical());
    EXPECT_TRUE(bar->IsThumbShown());
    auto* table = static_cast<const CTableCtrl*>(screen.GetChild(9));
    EXPECT_EQ(table->m_columns, 3);
    EXPECT_EQ(table->m_rows, 3);

    CWidget empty;
    EXPECT_TRUE(Load(Bytes().U32(0).b, empty));
    EXPECT_EQ(empty.GetChildCount(), 0);
}

TEST_F(LayoutLoad, FontsAndPictures)
{
    Bytes file;
    file.U32(5);
    file.Base(2, "sansserif12.tga");    // named font
    file.Base(2, "", 1);                // length 1, empty name: the default
    file.Base(2, "", 0);                // no font
    file.Base(1, "", 0).U32(0);         // picture without image keeps the file's rectangle
    file.Base(1, "", 0).Str("ui\\common\\nothing-here.dds");  // an image that is missing
    CWidget screen;
    ASSERT_TRUE(Load(file.b, screen));
    // Length 0 and an empty name differ: the first leaves the widget with no font, the second
    // gives it font 0.
    EXPECT_EQ(screen.GetChild(0)->GetFont(), g_UserInterface.FindFont("sansserif12.tga"));
    EXPECT_EQ(screen.GetChild(1)->GetFont(), g_UserInterface.GetFont(0));
    EXPECT_EQ(screen.GetChild(2)->GetFont(), nullptr);
    EXPECT_EQ(screen.GetChild(3)->GetRect(), (WidgetRect{10, 20, 110, 70}));
    // A missing image does not fail the load, and the widget keeps the name it was given.
    EXPECT_STREQ(static_cast<CPicture*>(screen.GetChild(4))->GetImageName(), "ui\\common\\nothing-here.dds");
}

TEST_F(LayoutLoad, DamagedFilesFailWholeAndKeepNothing)
{
    // Two records, so that many cuts fall after a first label that is complete: it must be dropped
    // too, not left on the screen.
    Bytes good;
    good.U32(2);
    good.Base(2, "Impact12.tga");
    good.Base(1, "", 0).Str("ui\\common\\x.dds");
    // Every cut of a good file fails and adds no widget.
    for (size_t cut = 0; cut < good.b.size(); ++cut) {
        CWidget screen;
        EXPECT_FALSE(Load(std::vector<uint8_t>(good.b.begin(), good.b.begin() + long(cut)), screen)) << "cut " << cut;
        EXPECT_EQ(screen.GetChildCount(), 0) << "cut " << cut;
    }
    struct Case {
        const char* what;
        Bytes       file;
    };
    std::vector<Case> cases;
    cases.push_back({"a count the file cannot hold", Bytes().U32(1000000)});
    {
        Bytes b;
        // 300 letters and the zero make 301. The rest of the record is complete, so the name's
        // length is the only fault.
        b.U32(1).U32(2).U32(5).Str(std::string(300, 'n'));  // a name past 260
        b.U32(0).U32(0).U32(1).U32(1).Str("x").U32(0).U32(0).U32(0).U32(0).U32(0);
        cases.push_back({"a name past its limit", b});
    }
    {
        Bytes b;
        b.U32(1).Base(2, std::string(200, 'f').c_str());
        cases.push_back({"a font name past 128 bytes", b});
    }
    {
        Bytes b;
        // Claims 2147483632 bytes of text with only 64 behind it; a loader that took the length at
        // its word would read far past the end.
        b.U32(1).U32(2).U32(5).Str("w").U32(0).U32(0).U32(1).U32(1).U32(0x7FFFFFF0);
        b.b.resize(b.b.size() + 64, 'x');
        cases.push_back({"a text longer than the file", b});
    }
    {
        // A corner this far out overflowed the widget's height when anything measured it.
        Bytes b;
        // From top -2147482984 to bottom 688 is 2147483672, which is 25 more than a 32-bit int can
        // hold. The rest of the record is well formed, so the rectangle alone must cause the
        // refusal.
        b.U32(1).U32(2).U32(5).Str("w").U32(0).U32(uint32_t(-2147482984)).U32(100).U32(688).Str("Hi").U32(0);
        b.U32(2).U32(1).U32(77).U32(0xFF112233);
        cases.push_back({"a rectangle far past any screen", b});
    }
    for (Case& c : cases) {
        CWidget screen;
        EXPECT_FALSE(Load(c.file.b, screen)) << c.what;
        EXPECT_EQ(screen.GetChildCount(), 0) << c.what;
    }
    CWidget screen;
    EXPECT_FALSE(screen.LoadLayout("no-such-layout.scr"));
}

TEST_F(LayoutLoad, CompiledSourceAndSavedRecordsReadBackTheSame)
{
    const char* source = R"(# a comment
label id=1 name=title rect=100,50,400,40 text="Hello there" font=Impact26.tga align=centre valign=bottom value=-3 colour=80FF0000
scrollbar id=2 rect=10,10,32,200 vertical=1 thumb=1
table id=3 rect=0,0,100,100 columns=4 rows=2
picture id=4 rect=5,6,7,8
edit id=5 rect=1,2,3,4 text="abc" font=Impact12.tga
)";
    std::vector<uint8_t> bytes;
    std::string          error;
    ASSERT_TRUE(CompileLayout(source, bytes, error)) << error;
    CWidget screen;
    ASSERT_TRUE(Load(bytes, screen));
    ASSERT_EQ(screen.GetChildCount(), 5);
    const CWidget* title = screen.GetChild(0);
    EXPECT_EQ(title->GetType(), kWidgetLabel);
    EXPECT_STREQ(title->GetName(), "title");
    EXPECT_STREQ(title->GetText(), "Hello there");
    // The source gives x, y, width and height, while the widget keeps corners: 100 + 400 = 500 and
    // 50 + 40 = 90.
    EXPECT_EQ(title->GetRect(), (WidgetRect{100, 50, 500, 90}));
    EXPECT_EQ(title->GetHAlign(), 2);
    EXPECT_EQ(title->GetVAlign(), 1);
    EXPECT_EQ(title->GetUserValue(), -3);
    EXPECT_EQ(title->GetColour(), 0x80FF0000u);
    EXPECT_EQ(title->GetFont(), g_UserInterface.FindFont("Impact26.tga"));
    EXPECT_EQ(static_cast<const CTableCtrl*>(screen.GetChild(2))->m_columns, 4);

    // Save writes what Load reads: the saved file loads to the same widgets.
    const std::string path = "ui-layout-saved-" + std::to_string(getpid()) + ".scr";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // Save is called per widget and writes its record, so the count that opens a layout file, 5
    // with the low byte first, is written by hand.
    const uint8_t count[4] = {5, 0, 0, 0};
    std::fwrite(count, 1, 4, out);
    for (int i = 0; i < screen.GetChildCount(); ++i)
        ASSERT_TRUE(screen.GetChild(i)->Save(out));
    // Closing flushes the buffer; loading before that could find a file cut short.
    std::fclose(out);
    CWidget again;
    ASSERT_TRUE(again.LoadLayout(path.c_str()));
    std::remove(path.c_str());
    ASSERT_EQ(again.GetChildCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(again.GetChild(i)->GetType(), screen.GetChild(i)->GetType());
        EXPECT_EQ(again.GetChild(i)->GetRect(), screen.GetChild(i)->GetRect());
        EXPECT_STREQ(again.GetChild(i)->GetText(), screen.GetChild(i)->GetText());
        // A widget without a font is saved with an empty name, which reads back as the default.
        EXPECT_EQ(again.GetChild(i)->GetFont(),
                  screen.GetChild(i)->GetFont() ? screen.GetChild(i)->GetFont() : g_UserInterface.GetFont(0));
    }

    for (const char* bad : {"gizmo id=1", "label id=x", "label colour=red", "label text=\"open", "label rect=1,2",
                            "label wobble=1", "scrollbar vertical=2"}) {
        EXPECT_FALSE(CompileLayout(bad, bytes, error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    }
}

}  // namespace
