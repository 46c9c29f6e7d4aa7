/*
 * Checks the string class: its ownership of text, assigning, appending, comparing, wildcard
 * matching and formatting of doubles. An object either owns a block of text or has none, and
 * having none is not the same as holding an empty text: GetRaw then gives null, while GetText
 * still gives "". Most tests check the length beside the text, because the two must stay in step
 * through every change. The wildcard tests also call the star step on its own and through a
 * derived class, since the matcher reaches it by a virtual call.
 */
#include "engine/core/Str.h"

#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

using VelkaroEngine::CStr;

namespace {

TEST(Str, ConstructionAndCopyKeepTextOrItsAbsence)
{
    CStr none(nullptr);
    EXPECT_EQ(none.GetLength(), 0);
    EXPECT_FALSE(none.HasText());
    EXPECT_EQ(none.GetRaw(), nullptr);
    EXPECT_STREQ(none.GetText(), "");

    CStr noneCopy(none);
    EXPECT_EQ(noneCopy.GetLength(), 0);
    EXPECT_FALSE(noneCopy.HasText());

    CStr text("wheel");
    CStr copy(text);
    EXPECT_EQ(copy.GetLength(), 5);
    EXPECT_STREQ(copy.GetText(), "wheel");
    EXPECT_NE(copy.GetRaw(), text.GetRaw()) << "a copy owns its own block";

    CStr empty("");
    // An empty text is still a text; only null means there is none.
    EXPECT_TRUE(empty.HasText());
    EXPECT_EQ(empty.GetLength(), 0);
}

TEST(Str, AssignReplacesTextAndSurvivesItsOwnText)
{
    CStr s("first");
    s.Assign("second!");
    EXPECT_STREQ(s.GetText(), "second!");
    EXPECT_EQ(s.GetLength(), 7);

    s.Assign(CStr("x"));
    EXPECT_STREQ(s.GetText(), "x");
    EXPECT_EQ(s.GetLength(), 1);

    // Assigning a string its own text or itself must not read a freed block.
    CStr self("keep me");
    // The argument points into the block being replaced, so the new text must be copied before the
    // old block is let go.
    self.Assign(self.GetRaw());
    EXPECT_STREQ(self.GetText(), "keep me");
    self.Assign(self);
    EXPECT_STREQ(self.GetText(), "keep me");
    self = self;
    EXPECT_EQ(self.GetLength(), 7);

    // Assigning null takes the text away, the same state as construction from null.
    self.Assign(static_cast<const char*>(nullptr));
    EXPECT_FALSE(self.HasText());
    EXPECT_EQ(self.GetLength(), 0);
}

TEST(Str, MoveLeavesTheSourceWithoutText)
{
    CStr a("tyre");
    const char* block = a.GetRaw();
    CStr b(std::move(a));
    // The same address shows that the block itself was handed over and not copied.
    EXPECT_EQ(b.GetRaw(), block);
    EXPECT_FALSE(a.HasText());  // NOLINT(bugprone-use-after-move)
    CStr c("old");
    c = std::move(b);
    EXPECT_STREQ(c.GetText(), "tyre");
    EXPECT_EQ(c.GetLength(), 4);
}

// Null for either operand means no text; the expected side is never null, because GetText gives ""
// at the least.
struct AppendCase {
    const char* own;
    const char* other;
    const char* expected;
};

TEST(Str, AppendConcatenatesAndSumsTheLength)
{
    const AppendCase cases[] = {
        {"abc", "def", "abcdef"},
        {nullptr, "def", "def"},
        {"", "def", "def"},
        {"abc", "", "abc"},
        {"abc", nullptr, "abc"},
    };
    // Each case runs twice, once with a string object and once with raw text, so both forms must
    // treat null and empty alike.
    for (const AppendCase& c : cases) {
        CStr s(c.own);
        s.Append(CStr(c.other));
        EXPECT_STREQ(s.GetText(), c.expected) << (c.own ? c.own : "(null)");
        EXPECT_EQ(s.GetLength(), static_cast<int32_t>(std::strlen(c.expected)));

        CStr t(c.own);
        t.AppendText(c.other);
        EXPECT_STREQ(t.GetText(), c.expected);
        EXPECT_EQ(t.GetLength(), static_cast<int32_t>(std::strlen(c.expected)));
    }
    CStr twice("ab");
    // Source and target are the same object, so its bytes and length must be taken before they
    // change.
    twice.Append(twice);
    EXPECT_STREQ(twice.GetText(), "abab");
    EXPECT_EQ(twice.GetLength(), 4);
}

TEST(Str, NotEqualComparesEveryByteAndTheTerminator)
{
    struct Case {
        const char* own;
        const char* other;
        bool        differs;
    };
    // No text and empty text compare equal, although HasText tells them apart. The two
    // bytes-above-0x7F cases differ in their last byte only.
    const Case cases[] = {
        {"car.txt", "car.txt", false},
        {"car.txt", "car", true},       // prefix
        {"car", "car.txt", true},       // longer
        {"Car", "car", true},           // case counts
        {"", "", false},
        {nullptr, "", false},
        {nullptr, "a", true},
        {"\xC3\xA9", "\xC3\xA9", false},  // bytes above 0x7F
        {"\xC3\xA9", "\xC3\xA8", true},
    };
    for (const Case& c : cases) {
        CStr s(c.own);
        EXPECT_EQ(s != c.other, c.differs) << (c.own ? c.own : "(null)") << " vs " << c.other;
        EXPECT_EQ(s == c.other, !c.differs);
        EXPECT_EQ(s != CStr(c.other), c.differs) << "string against string";
        EXPECT_EQ(s == CStr(c.other), !c.differs);
    }
}

TEST(Str, WildcardMatchIsAnchoredGlob)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool        matches;
    };
    // "*" takes any number of bytes, none included, "?" exactly one, and the pattern must cover
    // the whole text. In "*ab" against "aab" the first "a" is followed by another "a", so the star
    // has to give up that place and take one more byte. "a?*?b" needs two bytes between "a" and
    // "b", which "axb" does not have.
    const Case cases[] = {
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"*.txt", "car.txt", true},
        {"*.txt", ".txt", true},
        {"*.txt", "car.txt2", false},
        {"*.txt", "car.tx", false},
        {"a**b", "ab", true},
        {"a**b", "axxb", true},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything", true},
        {"***", "", true},
        {"?", "", false},
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"abc", "ABC", false},
        // "?" inside a run of stars takes exactly one byte wherever it stands in the run.
        {"*?", "", false},
        {"*?", "a", true},
        {"?*", "a", true},
        {"*?*", "", false},
        {"*?*", "x", true},
        {"a*?b", "ab", false},
        {"a*?b", "axb", true},
        {"a*?b", "axyzb", true},
        {"a?*?b", "axb", false},
        {"a?*?b", "axyb", true},
        {"*??*", "a", false},
        {"*??*", "ab", true},
        // Backtracking: the first place the next byte occurs is not always the right one.
        {"*ab", "aab", true},
        {"*a*b", "xaxxb", true},
        {"*a*b", "xaxxbx", false},
        {"*.*", "car.dat.enc", true},
        {"track*.txt", "track01.txt", true},
        {"track*.txt", "track01.txt.enc", false},
        {"*x*y*z", "axbyyczz", true},
        {"*x*y*z", "azbyx", false},
    };
    CStr matcher;
    for (const Case& c : cases)
        EXPECT_EQ(matcher.WildcardMatch(c.pattern, c.text), c.matches) << c.pattern << " vs \"" << c.text << "\"";
}

TEST(Str, WildcardMatchIgnoresTheObjectsOwnText)
{
    CStr s("zzz");
    EXPECT_TRUE(s.WildcardMatch("a*", "abc"));
    EXPECT_FALSE(s.WildcardMatch("z*", "abc"));
}

TEST(Str, StarStepSkipsTheRunAndAdvancesBothCursors)
{
    CStr s;
    const char* pattern = "*?*c";
    const char* text = "xyc";
    const char* p = pattern;
    const char* t = text;
    // Both cursors are passed by reference and moved. The "?" takes "x" and the stars cover "y",
    // so the text stops at index 2, on the "c" that the pattern also stands on.
    EXPECT_TRUE(s.WildcardMatchStar(p, t));
    EXPECT_EQ(p, pattern + 3) << "the run of stars and its ? are consumed";
    EXPECT_EQ(t, text + 2) << "the text cursor rests where the rest matched";

    // The run asks for one byte and the text has none left.
    p = "*?";
    t = "";
    EXPECT_FALSE(s.WildcardMatchStar(p, t));
}

// A step used to check that the matcher calls the star step through the table.
class CCountingStr : public CStr {
public:
    bool WildcardMatchStar(const char*& pattern, const char*& text) const override
    {
        ++m_calls;
        return CStr::WildcardMatchStar(pattern, text);
    }
    // The overridden step is const, so the counter must be mutable to be raised in it.
    mutable int m_calls = 0;
};

TEST(Str, WildcardMatchGoesThroughTheStarStep)
{
    CCountingStr s;
    EXPECT_TRUE(s.WildcardMatch("a*b", "axb"));
    EXPECT_EQ(s.m_calls, 1);
    EXPECT_TRUE(s.WildcardMatch("abc", "abc"));
    // The counter is never reset, so a value still at 1 means the second match added no call.
    EXPECT_EQ(s.m_calls, 1) << "no star, no star step";
}

TEST(Str, SetFromDoubleUsesSixteenDigitsAndDropsATrailingPoint)
{
    struct Case {
        double      value;
        const char* expected;
    };
    // The form is that of "%.16g". 1234567890123456 has 16 digits and is written out, while
    // 12345678901234567 has 17, so it is rounded and takes an exponent. 0.1 shows why 16 is used:
    // 17 digits would give 0.10000000000000001. Small values change to an exponent below 0.0001.
    const Case cases[] = {
        {3.0, "3"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.5, "0.5"},
        {0.0, "0"},
        {100.0, "100"},  // zeros before the point stay
        {-7.0, "-7"},
        {1e20, "1e+20"},
        {1e-5, "1e-05"},
        {0.0001, "0.0001"},
        {1234567890123456.0, "1234567890123456"},
        {12345678901234567.0, "1.234567890123457e+16"},
        {1.0 / 3.0, "0.3333333333333333"},
        {30000.0, "30000"},
    };
    for (const Case& c : cases) {
        // Starts with other text, so both the old characters and the old length must be replaced.
        CStr s("previous text");
        s.SetFromDouble(c.value);
        EXPECT_STREQ(s.GetText(), c.expected) << c.value;
        EXPECT_EQ(s.GetLength(), static_cast<int32_t>(std::strlen(c.expected)));
    }
}

TEST(Str, SetFromDoubleIgnoresTheLocale)
{
    testsupport::CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no decimal-comma locale could be installed or compiled";
    ASSERT_EQ(std::localeconv()->decimal_point[0], ',');
    CStr s;
    s.SetFromDouble(-2.5);
    // printf would write "-2,5" under this locale; the result must keep the point.
    EXPECT_STREQ(s.GetText(), "-2.5");
    s.SetFromDouble(1e-5);
    EXPECT_STREQ(s.GetText(), "1e-05");
}

}  // namespace
