// Screen layouts. Each `.scr.layout` under content/ui/ becomes the `.scr` beside it in data/ui/:
// one widget per line, a class word then key=value pairs (values with spaces in double quotes),
// written in the order the screen adds them as children. README.md lists the keys.

#include "tools/content/Layouts.h"

#include "tools/content/Generators.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace {

struct WidgetClass {
    const char* word;
    uint32_t    type;  // the game's class code
};
// These codes go into the file, and CompileLine tests 1, 4 and 11 to add the fields of pictures,
// scrollbars and tables.
constexpr WidgetClass kClasses[] = {
    {"picture", 1}, {"label", 2}, {"button", 3}, {"scrollbar", 4}, {"progressbar", 6},
    {"widget", 7},  {"edit", 8},  {"list", 10},  {"table", 11},
};
// The checks add 1 for the terminator, so a name of 259 bytes passes and one of 260 is refused.
constexpr size_t kNameLimit  = 260;  // bytes with the terminator, as the game reads them
constexpr size_t kFontLimit  = 128;
constexpr size_t kImageLimit = 260;
// One list serves all classes: a key that the widget's class has no use for, such as rows on a
// label, is accepted and has no effect.
constexpr const char* kKnownKeys[] = {"id", "name", "rect", "text", "font", "align", "valign",
                                      "value", "colour", "image", "vertical", "thumb", "columns", "rows"};

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first, whatever the host's order: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutCounted(std::vector<uint8_t>& out, const std::string& s)
{
    // The count includes the terminator: "ok" is written as 3, 'o', 'k', 0, and empty text as 1
    // and a single 0.
    PutU32(out, static_cast<uint32_t>(s.size() + 1));
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// Splits "word key=value key="a b"" into the word and its pairs; false on an unclosed quote.
bool SplitLine(const std::string& line, std::string& word, std::map<std::string, std::string>& pairs, std::string& error)
{
    size_t i = 0;
    auto skipBlanks = [&]() { while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i; };
    skipBlanks();
    while (i < line.size() && line[i] != ' ' && line[i] != '\t')
        word.push_back(line[i++]);
    // Each pass reads one pair; the loop ends at the end of the line or at the first error.
    for (;;) {
        skipBlanks();
        if (i >= line.size())
            return true;
        std::string key;
        // The key stops at a blank as well as at '=', so "id = 5" is refused as a key without a
        // value.
        while (i < line.size() && line[i] != '=' && line[i] != ' ' && line[i] != '\t')
            key.push_back(line[i++]);
        if (i >= line.size() || line[i] != '=') {
            error = "'" + key + "' has no value";
            return false;
        }
        ++i;
        std::string value;
        // A quote opens a quoted value only right after '='. There is no escape, so a quoted value
        // cannot contain a double quote.
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"')
                value.push_back(line[i++]);
            if (i >= line.size()) {
                error = "the quote of '" + key + "' is not closed";
                return false;
            }
            ++i;
        } else {
            // Nothing after '=' is a valid empty value, so "text=" gives empty text.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                value.push_back(line[i++]);
        }
        if (pairs.count(key)) {
            error = "'" + key + "' is given twice";
            return false;
        }
        pairs[key] = value;
    }
}

bool ParseInt(const std::string& s, long long lo, long long hi, long long& out)
{
    // Empty text has to be refused here: strtoll would leave end on the terminator and the text
    // would pass as 0.
    if (s.empty())
        return false;
    char* end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    // The whole text must be used up, so "12x" fails. A number too big for long long comes back as
    // its limit, which the ranges used in this file exclude.
    return *end == '\0' && out >= lo && out <= hi;
}

// 0 is the left or top edge, 1 the right or bottom, 2 the centre. Words of the other axis are
// refused, so align=top is an error.
bool ParseAlign(const std::string& s, bool vertical, int32_t& out)
{
    if (s == (vertical ? "top" : "left"))
        out = 0;
    else if (s == (vertical ? "bottom" : "right"))
        out = 1;
    else if (s == "centre")
        out = 2;
    else
        return false;
    return true;
}

// Appends one widget's record to out; the order of the writes is the file format. Checks on class
// fields come after the common part is written, so a false can leave half a record behind, and
// CompileLayout then drops the whole buffer.
bool CompileLine(const std::string& line, std::vector<uint8_t>& out, std::string& error)
{
    std::string                        word;
    std::map<std::string, std::string> pairs;
    if (!SplitLine(line, word, pairs, error))
        return false;
    const WidgetClass* cls = nullptr;
    for (const WidgetClass& c : kClasses)
        if (word == c.word)
            cls = &c;
    if (!cls) {
        error = "'" + word + "' is no widget class";
        return false;
    }
    // Refusing unknown keys stops a misspelt one from silently falling back to its default. The
    // map is sorted, so the first bad key by name is reported, not the first on the line.
    for (const auto& [key, value] : pairs) {
        bool known = false;
        for (const char* k : kKnownKeys)
            known = known || key == k;
        if (!known) {
            error = "unknown key '" + key + "'";
            return false;
        }
    }
    // The fallback applies when the key is absent; a key given with an empty value keeps the empty
    // value.
    auto get = [&](const char* key, const char* fallback) {
        auto it = pairs.find(key);
        return it == pairs.end() ? std::string(fallback) : it->second;
    };
    long long id = 0, value = 0, colour = 0;
    if (!ParseInt(get("id", "0"), 0, 0xFFFFFFFFll, id)) {
        error = "id must be a whole number from 0";
        return false;
    }
    if (!ParseInt(get("value", "0"), INT32_MIN, INT32_MAX, value)) {
        error = "value must be a whole number";
        return false;
    }
    // Alpha must be spelled out, and the default is opaque white. "80FF0000" is half-transparent
    // red and lands in the file as 00 00 FF 80.
    const std::string colourText = get("colour", "FFFFFFFF");
    char* end = nullptr;
    colour = static_cast<long long>(std::strtoull(colourText.c_str(), &end, 16));
    if (colourText.size() != 8 || *end != '\0') {
        error = "colour must be eight hex digits, AARRGGBB";
        return false;
    }
    int rect[4] = {};
    const std::string rectText = get("rect", "0,0,0,0");
    // The position may be negative, which puts a widget left of or above the origin, but the size
    // may not.
    if (std::sscanf(rectText.c_str(), "%d,%d,%d,%d", &rect[0], &rect[1], &rect[2], &rect[3]) != 4 ||
        rect[2] < 0 || rect[3] < 0) {
        error = "rect must be x,y,width,height with no negative size";
        return false;
    }
    int32_t hAlign = 0, vAlign = 0;
    if (!ParseAlign(get("align", "left"), false, hAlign) || !ParseAlign(get("valign", "top"), true, vAlign)) {
        error = "align is left, right or centre; valign is top, bottom or centre";
        return false;
    }
    const std::string name = get("name", ""), text = get("text", ""), font = get("font", "");
    if (name.size() + 1 > kNameLimit || font.size() + 1 > kFontLimit) {
        error = "name or font name too long";
        return false;
    }

    PutU32(out, cls->type);
    PutU32(out, static_cast<uint32_t>(id));
    PutCounted(out, name);
    // The text gives a size but the file holds edges: rect=10,20,100,30 is written as 10, 20, 110,
    // 50.
    PutU32(out, static_cast<uint32_t>(rect[0]));
    PutU32(out, static_cast<uint32_t>(rect[1]));
    PutU32(out, static_cast<uint32_t>(rect[0] + rect[2]));
    PutU32(out, static_cast<uint32_t>(rect[1] + rect[3]));
    PutCounted(out, text);
    // No font is a bare count of 0 with no bytes after it, unlike PutCounted's empty text, which
    // is a count of 1 and a terminator. A missing image below is written the same way.
    if (font.empty())
        PutU32(out, 0);  // no font: the widget draws no text
    else
        PutCounted(out, font);
    PutU32(out, static_cast<uint32_t>(hAlign));
    PutU32(out, static_cast<uint32_t>(vAlign));
    // A negative value keeps its two's complement bits, so -1 becomes FF FF FF FF.
    PutU32(out, static_cast<uint32_t>(value));
    PutU32(out, static_cast<uint32_t>(colour));

    // Pictures, scrollbars and tables carry extra fields after the colour; records of the other
    // classes end here.
    if (cls->type == 1) {
        const std::string image = get("image", "");
        if (image.size() + 1 > kImageLimit) {
            error = "image name too long";
            return false;
        }
        if (image.empty())
            PutU32(out, 0);
        else
            PutCounted(out, image);
    } else if (cls->type == 4) {
        long long vertical = 0, thumb = 0;
        if (!ParseInt(get("vertical", "0"), 0, 1, vertical) || !ParseInt(get("thumb", "0"), 0, 1, thumb)) {
            error = "vertical and thumb are 0 or 1";
            return false;
        }
        PutU32(out, 1);
        out.push_back(static_cast<uint8_t>(vertical));
        out.push_back(static_cast<uint8_t>(thumb));
    } else if (cls->type == 11) {
        long long columns = 1, rows = 1;
        if (!ParseInt(get("columns", "1"), 0, 1024, columns) || !ParseInt(get("rows", "1"), 0, 1024, rows)) {
            error = "columns and rows are 0 to 1024";
            return false;
        }
        PutU32(out, 1);
        PutU32(out, static_cast<uint32_t>(columns));
        PutU32(out, static_cast<uint32_t>(rows));
    }
    return true;
}

}  // namespace

bool CompileLayout(const std::string& text, std::vector<uint8_t>& out, std::string& error)
{
    // The widget count stands first in the file but is known only after the last line, so records
    // gather here. out is left untouched when a line fails.
    std::vector<uint8_t> records;
    uint32_t             count = 0;
    std::istringstream   lines(text);
    std::string          line;
    int                  number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // '#' starts a comment only as the first character after blanks, so it can be used inside
        // a widget's text.
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::string lineError;
        if (!CompileLine(line, records, lineError)) {
            error = "line " + std::to_string(number) + ": " + lineError;
            return false;
        }
        ++count;
    }
    out.clear();
    PutU32(out, count);
    out.insert(out.end(), records.begin(), records.end());
    return true;
}

static bool BuildLayouts(const ContentContext& ctx)
{
    // Each source's text goes through CompileLayout, whose message and result are passed straight
    // back to the context.
    return ctx.ConvertTextSources(".layout", "", [](const std::string&, const std::string& text,
                                                    std::vector<uint8_t>& out, std::string& error) {
        return CompileLayout(text, out, error);
    });
}
VELKARO_CONTENT_GENERATOR("layouts", BuildLayouts);
