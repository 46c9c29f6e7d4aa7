/*
 * Writes enciphered files into a scratch folder, loads them through CDataFile and checks what
 * comes back: entries, section lookups, converted values and the modified flag. EncFile lays out
 * the records, Checksum() appends a word taken over everything before it, and WriteBytes puts the
 * result on disk for Load or LoadEnc. The fixture tests share kEntries and kSections, so changing
 * either list moves expectations in several tests at once. The later tests build their own
 * damaged, zeroed, large and random files. Damage to a non-empty file is expected to show in
 * IsModified(), not as a failed load.
 */
#include "engine/core/DataFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileTestSupport.h"

namespace {

using filetest::Bytes;

// One record to be written. The section is an index into the section list, not a name: with
// kSections, 2 means "Two". Nothing here checks the index, which lets tests write 7 or -3 on
// purpose.
struct Entry
{
    int32_t     section;
    std::string key;
    std::string value;
};

// The ".enc" layout, field by field.
Bytes EncFile(const std::vector<Entry>& entries, const std::vector<std::string>& sections)
{
    Bytes b;
    b.I32(0x1234); // header, not read
    // Both counts come before their items and are taken from the real sizes. Tests that need a
    // lying count build the bytes by hand instead.
    b.I32(static_cast<int32_t>(entries.size()));
    // A string takes 4 bytes of count and 8 per character, so {0, "k", "v"} fills 4 + 12 + 12 = 28
    // bytes.
    for (const Entry& e : entries)
        b.I32(e.section).EncString(e.key).EncString(e.value);
    b.I32(static_cast<int32_t>(sections.size()));
    for (const std::string& s : sections)
        b.EncString(s);
    // There is no checksum yet. Callers append it last, because it covers whatever the builder
    // holds at that moment.
    return b;
}

// Indices matter here, since entries refer to sections by position. "One" and "one" differ only in
// case, to show that lookups keep them apart.
const std::vector<std::string> kSections = {"", "One", "Two", "one"};
// Section One holds "b" twice for the duplicate rule, and Two has "r" and "b" but no "g", so a
// colour read from it must mix stored and default parts.
const std::vector<Entry> kEntries = {
    {0, "a", "root-a"},       {1, "a", "one-a"},         {1, "b", "one-b-first"}, {1, "b", "one-b-second"},
    {2, "c", "two-c"},        {3, "a", "lower-one-a"},   {0, "b", "root-b"},      {2, "float", "  -2.5e1xyz"},
    {2, "int", "42abc"},      {2, "bad", "abc"},         {2, "long", "4000000000"}, {2, "neg", "-1"},
    {2, "r", "0.25"},         {2, "b", "0.75"},          {2, "x", "1.5"},         {2, "y", "-2"},
    {2, "z", "1e3"},          {2, "empty", ""},
};

// Google Test builds a new fixture for each test, so every test gets its own folder and a fresh
// copy of the good file.
class DataFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The stored path includes ".enc" and goes to LoadEnc as it is. Load is given the name
        // without that ending and finds the same file.
        path = dir / "cars/alpha/car.txt.enc";
        filetest::WriteBytes(path, EncFile(kEntries, kSections).Checksum().data);
    }
    filetest::TempFolder dir;
    std::string          path;
};

TEST_F(DataFileTest, LoadsEveryEntryAndSectionInOrder)
{
    CDataFile file;
    ASSERT_TRUE(file.Load((dir / "cars/alpha/car.txt").c_str()));
    EXPECT_FALSE(file.IsModified());
    // This stops the test on a mismatch, because the loop below indexes the loaded entries by the
    // size of kEntries.
    ASSERT_EQ(file.GetEntryCount(), static_cast<int32_t>(kEntries.size()));
    for (size_t i = 0; i < kEntries.size(); ++i)
    {
        const DataFileEntry& e = file.GetEntry(static_cast<int32_t>(i));
        EXPECT_EQ(e.section, kEntries[i].section);
        EXPECT_STREQ(e.key.GetText(), kEntries[i].key.c_str());
        EXPECT_STREQ(e.value.GetText(), kEntries[i].value.c_str());
    }
    ASSERT_EQ(file.GetSectionCount(), static_cast<int32_t>(kSections.size()));
    for (size_t i = 0; i < kSections.size(); ++i)
        EXPECT_STREQ(file.GetSectionName(static_cast<int32_t>(i)), kSections[i].c_str());
}

TEST_F(DataFileTest, FindFollowsSectionRules)
{
    CDataFile file;
    ASSERT_TRUE(file.LoadEnc(path.c_str()));
    struct Case
    {
        const char* key;
        const char* section;
        const char* expected; // null: not found
    };
    const Case cases[] = {
        {"a", "", "root-a"},          // "" finds section 0
        {"c", "", nullptr},           // but not a named section
        {"a", "One", "one-a"},        // a name finds only that section
        {"c", "One", nullptr},
        {"b", "One", "one-b-first"},  // duplicates: the first wins
        {"a", "one", "lower-one-a"},  // case-sensitive section names
        {"A", "", nullptr},           // and keys
        {"b", "", "root-b"},
        {"a", "Three", nullptr},
        {"a", nullptr, "root-a"},
        {nullptr, "", nullptr},
    };
    for (const Case& c : cases)
    {
        const DataFileEntry* e = file.Find(c.key, c.section);
        const std::string label = std::string(c.key ? c.key : "(null)") + " in " + (c.section ? c.section : "(null)");
        if (!c.expected)
        {
            // A null expectation means no entry at all. An entry with an empty value would still
            // be found, so the two must not be confused.
            EXPECT_EQ(e, nullptr) << label;
            continue;
        }
        ASSERT_NE(e, nullptr) << label;
        EXPECT_STREQ(e->value.GetText(), c.expected) << label;
    }
    // Section names must match whole and in case: "Tw" is a prefix of "Two" and still does not
    // count.
    EXPECT_TRUE(file.HasSection("Two"));
    EXPECT_TRUE(file.HasSection(""));
    EXPECT_FALSE(file.HasSection("two"));
    EXPECT_FALSE(file.HasSection("Tw"));
}

TEST_F(DataFileTest, TypedGettersConvertOrFallBack)
{
    CDataFile file;
    ASSERT_TRUE(file.LoadEnc(path.c_str()));

    // Leading spaces are skipped, the exponent is applied and the trailing letters are ignored: "
    // -2.5e1xyz" gives -2.5 * 10 = -25.
    EXPECT_FLOAT_EQ(file.GetFloat("float", "Two", 9.0f), -25.0f);
    // The default stands in for a missing key only. A key that is present but holds no number, or
    // nothing, converts to 0 rather than 9.
    EXPECT_FLOAT_EQ(file.GetFloat("bad", "Two", 9.0f), 0.0f);
    EXPECT_FLOAT_EQ(file.GetFloat("empty", "Two", 9.0f), 0.0f);
    EXPECT_FLOAT_EQ(file.GetFloat("missing", "Two", 9.0f), 9.0f);
    EXPECT_EQ(file.GetInt("int", "Two", 7), 42);
    EXPECT_EQ(file.GetInt("bad", "Two", 7), 0);
    EXPECT_EQ(file.GetInt("missing", "Two", 7), 7);
    // 4000000000 is above the signed 32-bit limit of 2147483647, so reading it through a signed
    // int would lose it. "-1" wraps round to the largest unsigned value.
    EXPECT_EQ(file.GetLong("long", "Two", 5u), 4000000000u);
    EXPECT_EQ(file.GetLong("neg", "Two", 5u), 0xFFFFFFFFu);
    EXPECT_EQ(file.GetLong("missing", "Two", 5u), 5u);

    const char* missing = file.GetString("missing", "Two");
    // A missing key gives an empty string and not null, so the result can be used as text without
    // a check. GetStringOr differs: it can return null when that is the default.
    ASSERT_NE(missing, nullptr);
    EXPECT_STREQ(missing, "");
    EXPECT_STREQ(file.GetString("c", "Two"), "two-c");
    const char* def = "fallback";
    // This compares pointers, not text: the caller's own default comes back, including a null one.
    EXPECT_EQ(file.GetStringOr("missing", "Two", def), def);
    EXPECT_EQ(file.GetStringOr("missing", "Two", nullptr), nullptr);
    EXPECT_STREQ(file.GetStringOr("c", "Two", def), "two-c");

    // Each channel falls back by itself: "r" and "b" come from the file and green takes its
    // default of 0.2. The fourth element is set to 1 although no default is passed for it.
    float colour[4] = {0, 0, 0, 0};
    file.GetColour("Two", colour, 0.1f, 0.2f, 0.3f); // no "g" in Two
    EXPECT_FLOAT_EQ(colour[0], 0.25f);
    EXPECT_FLOAT_EQ(colour[1], 0.2f);
    EXPECT_FLOAT_EQ(colour[2], 0.75f);
    EXPECT_FLOAT_EQ(colour[3], 1.0f);
    // The array still holds the last result, so reading 0.1 here shows that an unknown section
    // overwrites old values with the defaults.
    file.GetColour("Nowhere", colour, 0.1f, 0.2f, 0.3f);
    EXPECT_FLOAT_EQ(colour[0], 0.1f);
    EXPECT_FLOAT_EQ(colour[3], 1.0f);

    // The keys are "x", "y" and "z". The text "1e3" checks that an exponent without a decimal
    // point is read as 1000.
    float v[3] = {0, 0, 0};
    file.GetVector("Two", v, 7, 8, 9);
    EXPECT_FLOAT_EQ(v[0], 1.5f);
    EXPECT_FLOAT_EQ(v[1], -2.0f);
    EXPECT_FLOAT_EQ(v[2], 1000.0f);
    file.GetVector("One", v, 7, 8, 9);
    EXPECT_FLOAT_EQ(v[0], 7.0f);
    EXPECT_FLOAT_EQ(v[2], 9.0f);
}

TEST_F(DataFileTest, NumbersReadTheSameUnderADecimalCommaLocale)
{
    CDataFile file;
    ASSERT_TRUE(file.LoadEnc(path.c_str()));
    // The locale stays in force while this object lives, so the getters below run under it. A
    // conversion that obeyed it would stop at the point and read "0.25" as 0.
    filetest::DecimalCommaLocale comma;
    // A machine without such a locale reports a skip, so the test does not pass without having
    // checked anything.
    if (!comma.Active())
        GTEST_SKIP() << "no decimal-comma locale could be made";
    EXPECT_FLOAT_EQ(file.GetFloat("float", "Two", 0.0f), -25.0f);
    EXPECT_FLOAT_EQ(file.GetFloat("r", "Two", 0.0f), 0.25f);
    EXPECT_EQ(file.GetLong("long", "Two", 0u), 4000000000u);
}

TEST_F(DataFileTest, EveryFlippedByteMarksModified)
{
    const std::vector<uint8_t> good = filetest::ReadBytes(path);
    // Guards the loop below: were the good file missing or tiny, it would run few times or not at
    // all and prove nothing.
    ASSERT_GT(good.size(), 100u);
    const std::string flipped = dir / "flipped.enc";
    // The index runs over the whole file, so the header, the counts and the four checksum bytes
    // are each damaged in turn.
    for (size_t i = 0; i < good.size(); ++i)
    {
        std::vector<uint8_t> bad = good;
        // XOR with 1 always changes the byte, so no copy can equal the good file by chance.
        bad[i] ^= 0x01;
        filetest::WriteBytes(flipped, bad);
        CDataFile file;
        ASSERT_TRUE(file.LoadEnc(flipped.c_str())) << "byte " << i;
        EXPECT_TRUE(file.IsModified()) << "byte " << i;
    }
}

TEST_F(DataFileTest, FailedLoadsKeepTheContents)
{
    CDataFile file;
    ASSERT_TRUE(file.LoadEnc(path.c_str()));
    filetest::WriteBytes(dir / "empty.txt.enc", {});
    // Common file systems allow 255 bytes for one name, so a name of 300 characters cannot be
    // opened.
    const std::string tooLong = dir / std::string(300, 'n');

    EXPECT_FALSE(file.Load((dir / "missing.txt").c_str()));
    EXPECT_FALSE(file.LoadEnc((dir / "missing.txt.enc").c_str()));
    EXPECT_FALSE(file.Load((dir / "empty.txt").c_str())); // the checksum of nothing is 0: not a success
    EXPECT_FALSE(file.Load(tooLong.c_str()));
    EXPECT_FALSE(file.Load(nullptr));
    // The first load's entries and its unmodified state must survive all five failures. A loader
    // that cleared itself before opening the file would fail here.
    EXPECT_EQ(file.GetEntryCount(), static_cast<int32_t>(kEntries.size()));
    EXPECT_STREQ(file.GetString("c", "Two"), "two-c");
    EXPECT_FALSE(file.IsModified());
}

TEST_F(DataFileTest, SecondLoadReplacesEverything)
{
    CDataFile file;
    ASSERT_TRUE(file.LoadEnc(path.c_str()));
    filetest::WriteBytes(dir / "other.enc", EncFile({{0, "only", "1"}}, {"Main"}).Checksum().data);
    ASSERT_TRUE(file.LoadEnc((dir / "other.enc").c_str()));
    EXPECT_EQ(file.GetEntryCount(), 1);
    EXPECT_EQ(file.GetSectionCount(), 1);
    // "a" existed in section 0 of the first file, so finding it now would mean that old entries
    // were left behind.
    EXPECT_EQ(file.Find("a", ""), nullptr);
    // Section 0 answers both its own name and "".
    EXPECT_EQ(file.GetInt("only", "", 0), 1);
    EXPECT_EQ(file.GetInt("only", "Main", 0), 1);
}

TEST_F(DataFileTest, NamesResolveBackslashesAndCase)
{
    CDataFile file;
    // The separators and the case are both wrong, but only below the scratch folder, whose own
    // path is kept as created.
    const std::string spelt = dir.Path().string() + "\\CARS\\Alpha\\Car.TXT";
    ASSERT_TRUE(file.Load(spelt.c_str()));
    EXPECT_FALSE(file.IsModified()); // the checksum reads the same file
    EXPECT_STREQ(file.GetString("c", "Two"), "two-c");
}

TEST_F(DataFileTest, CutShortFilesKeepWhatWasReadAndAreModified)
{
    const std::vector<uint8_t> good = filetest::ReadBytes(path);
    const std::string cut = dir / "cut.enc";
    int32_t previousEntries = 0;
    // Starts at 1 because an empty file fails to load. The last round lacks just one checksum
    // byte, so the contents are complete and the file still counts as modified.
    for (size_t length = 1; length < good.size(); ++length)
    {
        filetest::WriteBytes(cut, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(length)));
        CDataFile file;
        ASSERT_TRUE(file.LoadEnc(cut.c_str())) << length;
        EXPECT_TRUE(file.IsModified()) << length;
        // A longer cut can only add entries, so the count must not fall from one round to the
        // next.
        EXPECT_GE(file.GetEntryCount(), previousEntries) << length;
        previousEntries = file.GetEntryCount();
        for (int32_t i = 0; i < file.GetEntryCount(); ++i)
        {
            // Whole entries are kept; the last may have a shortened value.
            EXPECT_EQ(file.GetEntry(i).section, kEntries[static_cast<size_t>(i)].section);
            const std::string value = file.GetEntry(i).value.GetText();
            // Comparing just the first value.size() characters makes this a prefix test: "root"
            // passes for "root-a", and so does an empty value.
            EXPECT_EQ(kEntries[static_cast<size_t>(i)].value.compare(0, value.size(), value), 0) << length;
        }
        EXPECT_LE(file.GetSectionCount(), static_cast<int32_t>(kSections.size()));
    }
}

TEST(DataFileBadInput, DamagedFilesLoadWithoutHarm)
{
    filetest::TempFolder dir;
    // The largest signed 32-bit count, far beyond what the small files below contain. Reading has
    // to end with the data and not with the count.
    const int32_t kHuge = 0x7FFFFFFF;
    struct Case
    {
        const char* name;
        Bytes       bytes;
        bool        modified;
    };
    std::vector<Case> cases;
    // Section indices outside the list: found through "" only when 0, never by a name.
    cases.push_back({"index out of range",
                     EncFile({{7, "k", "seven"}, {-3, "k", "minus"}, {0, "z", "zero"}}, {"S"}).Checksum(), false});
    // One entry follows a count of over two billion, and no checksum is written, so the file must
    // be marked modified.
    cases.push_back({"entry count larger than the file",
                     Bytes().I32(0).I32(kHuge).I32(0).EncString("k").EncString("v"), true});
    // The checksum matches, so the file is unmodified even though its counts make no sense: the
    // flag speaks of the bytes, not of their meaning.
    cases.push_back({"negative counts", Bytes().I32(0).I32(-5).I32(-1).Checksum(), false});
    // The second argument replaces the written count, so the string claims far more characters
    // than the two that follow.
    cases.push_back({"string count larger than the file",
                     Bytes().I32(0).I32(1).I32(0).EncString("ab", kHuge), true});
    cases.push_back({"section count larger than the file",
                     Bytes().I32(0).I32(0).I32(kHuge).EncString("S"), true});
    cases.push_back({"header only", Bytes().I32(0), true});
    cases.push_back({"one byte", Bytes().Raw("\x01", 1), true});
    // The extra word comes after the checksum, so the file no longer ends with the sum of what
    // precedes it.
    cases.push_back({"trailing junk after a good file", EncFile({{0, "k", "v"}}, {""}).Checksum().I32(99), true});
    for (Case& c : cases)
    {
        const std::string p = dir / "bad.enc";
        filetest::WriteBytes(p, c.bytes.data);
        CDataFile file;
        ASSERT_TRUE(file.LoadEnc(p.c_str())) << c.name;
        EXPECT_EQ(file.IsModified(), c.modified) << c.name;
        // Must hold for every case above. Where "k" sits in section 0, that section is not named
        // "S", so a lookup by that name finds nothing.
        EXPECT_EQ(file.Find("k", "S"), nullptr) << c.name;
        EXPECT_EQ(file.Find("k", "anything"), nullptr) << c.name;
        EXPECT_FALSE(file.HasSection("anything")) << c.name;
        EXPECT_NE(file.GetString("k", ""), nullptr) << c.name;
    }

    // Loads the first case again, so it must stay at the front of the list. Its "k" entries have
    // indices 7 and -3, and "" matches neither.
    CDataFile file;
    filetest::WriteBytes(dir / "index.enc", cases[0].bytes.data);
    ASSERT_TRUE(file.LoadEnc((dir / "index.enc").c_str()));
    EXPECT_EQ(file.Find("k", ""), nullptr);
    EXPECT_STREQ(file.GetString("z", ""), "zero");
    EXPECT_STREQ(file.GetString("z", "S"), "zero");
}

// A zeroed car.txt would load as a nameless car with no gears, a zeroed track.txt as a track: the
// checksum of zeros is 0, so zeroed files of any size are marked modified like any damage.
TEST(DataFileBadInput, ZeroedFilesAreModified)
{
    filetest::TempFolder dir;
    const std::string p = dir / "car.txt.enc";
    // 16 bytes is the telling size: a zero header, two zero counts and a zero checksum form a
    // complete empty file whose sum agrees.
    for (size_t size : {4u, 12u, 16u, 20u, 64u, 4096u})
    {
        filetest::WriteBytes(p, std::vector<uint8_t>(size, 0));
        CDataFile file;
        ASSERT_TRUE(file.LoadEnc(p.c_str())) << size;
        EXPECT_TRUE(file.IsModified()) << size;
        EXPECT_EQ(file.GetEntryCount(), 0) << size;
    }
    // A file the content tool writes still loads untouched, down to one with nothing in it.
    for (const Bytes& good : {EncFile(kEntries, kSections), EncFile({}, {})})
    {
        // Checksum() appends to the object it is called on, and the list elements are const, so a
        // copy is needed.
        Bytes b = good;
        filetest::WriteBytes(p, b.Checksum().data);
        CDataFile file;
        ASSERT_TRUE(file.LoadEnc(p.c_str()));
        EXPECT_FALSE(file.IsModified());
        // An empty file without its checksum is exactly 12 bytes, a header and two counts, so a
        // larger size means the kEntries file.
        EXPECT_EQ(file.GetEntryCount(), static_cast<int32_t>(good.data.size() > 12 ? kEntries.size() : 0));
    }
}

TEST(DataFileBadInput, ZeroCharactersAddNothingAndLargeFilesReadBack)
{
    filetest::TempFolder dir;
    Bytes b;
    b.I32(0).I32(1).I32(0);
    // The count of 3 includes the zero character. It is dropped and does not end the key, so the
    // "k" after it is still read.
    b.I32(3).EncChar('o', 1).EncChar(0, 2).EncChar('k', 3); // key "o\0k" reads as "ok"
    b.EncString("value");
    b.I32(1).EncString("");
    filetest::WriteBytes(dir / "zero.enc", b.Checksum().data);
    CDataFile file;
    ASSERT_TRUE(file.LoadEnc((dir / "zero.enc").c_str()));
    EXPECT_FALSE(file.IsModified());
    EXPECT_STREQ(file.GetString("ok", ""), "value");

    // Keys go round the three sections and value lengths run from 0 to 39, so empty values are
    // covered too. The same object is loaded again, which also replaces the small file's contents.
    std::vector<Entry> many;
    for (int i = 0; i < 5000; ++i)
        many.push_back({i % 3, "key" + std::to_string(i), std::string(static_cast<size_t>(i % 40), 'v')});
    filetest::WriteBytes(dir / "big.enc", EncFile(many, {"", "A", "B"}).Checksum().data);
    ASSERT_TRUE(file.LoadEnc((dir / "big.enc").c_str()));
    EXPECT_FALSE(file.IsModified());
    ASSERT_EQ(file.GetEntryCount(), 5000);
    // 4999 % 3 is 1, the index of "A", and 4999 % 40 is 39, the number of letters expected.
    EXPECT_EQ(std::string(file.GetString("key4999", "A")), std::string(4999 % 40, 'v'));
    EXPECT_EQ(file.Find("key4999", "B"), nullptr);
}

} // namespace

namespace {

// Random files and random damage to a good one: every load must return cleanly (ASan and UBSan
// builds run this too) and a damaged file must never pass as untouched.
TEST(DataFileBadInput, RandomAndMutatedFilesNeverCrash)
{
    filetest::TempFolder dir;
    const std::string p = dir / "fuzz.enc";
    const std::vector<uint8_t> good = EncFile(kEntries, kSections).Checksum().data;
    // A fixed seed gives the same files on each run, so the round number in a failure is enough to
    // repeat it.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a generator that wraps at a power of two repeat after short cycles, so
        // the lowest eight are dropped.
        return seed >> 8;
    };
    for (int round = 0; round < 400; ++round)
    {
        std::vector<uint8_t> bytes;
        // Even rounds use pure noise of 0 to 299 bytes. Odd rounds damage a good file, which gets
        // further into the reader because much of its structure is still valid.
        if (round % 2 == 0)
        {
            bytes.resize(next() % 300);
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(next());
        }
        else
        {
            bytes = good;
            const uint32_t changes = 1 + next() % 4;
            // The mask is 1 to 255 and never 0, so each step changes its byte.
            for (uint32_t c = 0; c < changes; ++c)
                bytes[next() % bytes.size()] ^= static_cast<uint8_t>(1 + next() % 255);
            if (next() % 3 == 0)
                bytes.resize(next() % bytes.size());
        }
        filetest::WriteBytes(p, bytes);
        CDataFile file;
        const bool loaded = file.LoadEnc(p.c_str());
        EXPECT_EQ(loaded, !bytes.empty()) << round;
        // Two changes can hit the same byte and cancel out, which leaves the good file intact, so
        // the bytes are compared first.
        if (loaded && bytes != good)
        {
            EXPECT_TRUE(file.IsModified()) << round;
        }
        // The result is not used. Looking up each key just has to return, whatever text the damage
        // produced.
        for (int32_t i = 0; i < file.GetEntryCount(); ++i)
            file.Find(file.GetEntry(i).key.GetText(), "One");
    }
}

} // namespace
