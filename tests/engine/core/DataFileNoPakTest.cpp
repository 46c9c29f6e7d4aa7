/*
 * Checks how CDataFileNoPak turns ini text into sections and entries, and how its getters read
 * them back. The tests write a file to a temporary folder, load it and compare. Section 0 is the
 * unnamed default, named sections follow from 1, and an entry holds the index of its section. A
 * failed load keeps the earlier contents, while a successful one replaces them.
 */
#include "engine/core/DataFileNoPak.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileTestSupport.h"

namespace {

// What one line should give. With entrySection -1 the line makes no entry and key and value are
// not compared; 0 is the default section.
struct Expected
{
    std::vector<std::string> sections; // after the implicit ""
    int32_t                  entrySection = -1;
    std::string              key;
    std::string              value;
};

// Brackets count before the equals sign, so Key = [Value] is a section. Empty brackets name
// nothing and fall through to the pair rule, which gives [] = 5 the key [].
TEST(DataFileNoPak, EachLineKind)
{
    struct Case
    {
        const char* name;
        std::string line;
        Expected    expected;
    };
    // Fills the first piece exactly. That piece has no equals sign and is ignored, so z=1 is left
    // to give the key z.
    const std::string longKey(511, 'a');
    const Case cases[] = {
        {"pair", "Width = 1280\n", {{}, 0, "Width", "1280"}},
        {"section", "[Resolution]\n", {{"Resolution"}, -1, "", ""}},
        {"bracketed value is a section", "Key = [Value]\n", {{"Value"}, -1, "", ""}},
        {"empty brackets are nothing", "[]\n", {{}, -1, "", ""}},
        {"empty brackets with a pair", "[] = 5\n", {{}, 0, "[]", "5"}},
        {"nested brackets", "[[Inner]]\n", {{"[Inner]"}, -1, "", ""}},
        {"blanks and line end trimmed", " \tKey\t =\t  spaced value  \r\n", {{}, 0, "Key", "spaced value"}},
        {"first equals splits", "a=b=c\n", {{}, 0, "a", "b=c"}},
        {"empty key", "=value\n", {{}, 0, "", "value"}},
        {"empty value", "key=\n", {{}, 0, "key", ""}},
        {"no equals is ignored", "just words\n", {{}, -1, "", ""}},
        {"high bytes trimmed", "k=\xC3\xA9t\xC3\xA9\n", {{}, 0, "k", "t"}},
        {"control bytes trimmed", "\x01k\x02=\x1Fv\x7F\n", {{}, 0, "k", "v\x7F"}},
        {"no final line end", "last=1", {{}, 0, "last", "1"}},
        // 511 bytes make one piece; the rest of the line is read as a line of its own.
        {"long line splits", longKey + "z=1\n", {{}, 0, "z", "1"}},
    };
    filetest::TempFolder dir;
    for (const Case& c : cases)
    {
        filetest::WriteText(dir / "case.ini", c.line);
        CDataFileNoPak file;
        ASSERT_TRUE(file.Load((dir / "case.ini").c_str())) << c.name;
        ASSERT_EQ(file.GetSectionCount(), 1 + static_cast<int32_t>(c.expected.sections.size())) << c.name;
        EXPECT_STREQ(file.GetSectionName(0), "") << c.name;
        for (size_t i = 0; i < c.expected.sections.size(); ++i)
            EXPECT_EQ(file.GetSectionName(static_cast<int32_t>(i + 1)), c.expected.sections[i]) << c.name;
        if (c.expected.entrySection < 0)
        {
            EXPECT_EQ(file.GetEntryCount(), 0) << c.name;
            continue;
        }
        ASSERT_EQ(file.GetEntryCount(), 1) << c.name;
        EXPECT_EQ(file.GetEntry(0).section, c.expected.entrySection) << c.name;
        EXPECT_EQ(std::string(file.GetEntry(0).key.GetText()), c.expected.key) << c.name;
        EXPECT_EQ(std::string(file.GetEntry(0).value.GetText()), c.expected.value) << c.name;
    }
}

TEST(DataFileNoPak, SectionsAndGettersOfAWholeFile)
{
    filetest::TempFolder dir;
    filetest::WriteText(dir / "Settings/videooptions.ini",
                        "Adapter=0\n"
                        "\n"
                        "[Resolution]\n"
                        "Width = 1280\n"
                        "Height = 720\n"
                        "Width = 1920\n"
                        "[Colour]\n"
                        "r=0.5\n"
                        "b=0.25\n"
                        "Checksum=4000000000\n");
    CDataFileNoPak file;
    ASSERT_TRUE(file.Load((dir.Path().string() + "\\settings\\VideoOptions.INI").c_str()));
    // The default of -1 differs from the stored 0, so a value that was read can be told from a
    // missing key.
    EXPECT_EQ(file.GetInt("Adapter", "", -1), 0);
    EXPECT_EQ(file.GetInt("Width", "", -1), -1);       // named sections are not the default one
    EXPECT_EQ(file.GetInt("Width", "Resolution", -1), 1280); // the first duplicate wins
    EXPECT_EQ(file.GetInt("Height", "Resolution", -1), 720);
    // Above 2147483647, the largest signed 32-bit integer, so it has to be read as unsigned.
    EXPECT_EQ(file.GetLong("Checksum", "Colour", 0u), 4000000000u);
    EXPECT_STREQ(file.GetString("Missing", "Colour"), "");
    float colour[4] = {};
    // The section has no g, so the default 0.9 is used, while r and b come from the file. No alpha
    // is passed in; the fourth value becomes 1.
    file.GetColour("Colour", colour, 0.1f, 0.9f, 0.1f);
    EXPECT_FLOAT_EQ(colour[0], 0.5f);
    EXPECT_FLOAT_EQ(colour[1], 0.9f);
    EXPECT_FLOAT_EQ(colour[2], 0.25f);
    EXPECT_FLOAT_EQ(colour[3], 1.0f);
    EXPECT_TRUE(file.HasSection("Resolution"));
    EXPECT_FALSE(file.HasSection("resolution"));

    {
        // The file uses a decimal point whatever the locale. Parsing by a comma locale would stop
        // at the point and read 0 from 0.25.
        filetest::DecimalCommaLocale comma;
        if (comma.Active())
        {
            EXPECT_FLOAT_EQ(file.GetFloat("b", "Colour", 0.0f), 0.25f);
        }
    }

    // A missing file leaves everything as it was.
    EXPECT_FALSE(file.Load((dir / "missing.ini").c_str()));
    EXPECT_EQ(file.GetInt("Height", "Resolution", -1), 720);

    // An empty file is a valid, empty settings file: only the default section.
    filetest::WriteText(dir / "empty.ini", "");
    // Loads into the same object, so a count of 1 also shows that the old sections are gone.
    ASSERT_TRUE(file.Load((dir / "empty.ini").c_str()));
    EXPECT_EQ(file.GetSectionCount(), 1);
    EXPECT_EQ(file.GetEntryCount(), 0);
}

// Bytes up to 32 and from 128 on are cut, each function working on its own side; blanks alone
// become an empty text. The length has to follow the cut as well.
TEST(DataFileNoPak, Trimming)
{
    struct Case
    {
        std::string in;
        std::string left;
        std::string right;
    };
    const Case cases[] = {
        {"  a b  ", "a b  ", "  a b"},
        {"\t\r\n", "", ""},
        {"", "", ""},
        {"\x80x\xFF", "x\xFF", "\x80x"},
        {"!", "!", "!"}, // 33 stays
    };
    for (const Case& c : cases)
    {
        VelkaroEngine::CStr left(c.in.c_str());
        VelkaroEngine::CStr right(c.in.c_str());
        CDataFileNoPak::TrimLeft(left);
        CDataFileNoPak::TrimRight(right);
        EXPECT_EQ(std::string(left.GetText()), c.left);
        EXPECT_EQ(std::string(right.GetText()), c.right);
        EXPECT_EQ(left.GetLength(), static_cast<int32_t>(c.left.size()));
    }
}

} // namespace
