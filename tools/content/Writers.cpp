/*
 * Turns line-based text sources into the binary files the engine loads. A Parse function fills a
 * plain structure, and the matching Encode function lays it out as bytes; a key/value model can go
 * through FindBadDefinitionValue in between. Encoding works by appending to one growing vector, so
 * the order of the Append calls is the file layout, and a checksum has to come last because it
 * covers what is already there. Parsers and encoders that can fail return false with a message in
 * error.
 */
#include "tools/content/Writers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine/core/Checksum.h"
#include "engine/core/Cipher.h"
#include "engine/core/DataFileModel.h"
#include "engine/core/Path3D.h"
#include "engine/core/Scramble.h"
#include "game/data/DefinitionChecks.h"

// Writes the low byte first whatever the host's byte order, so 0x12345678 becomes 78 56 34 12. The
// integer, float and checksum writers all end up here.
void AppendUInt32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendInt32(std::vector<uint8_t>& out, int32_t value) { AppendUInt32(out, static_cast<uint32_t>(value)); }

void AppendFloat(std::vector<uint8_t>& out, float value)
{
    // The float's bit pattern is copied, not converted: 1.0f is stored as 0x3F800000. memcpy does
    // this without breaking the aliasing rules.
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    AppendUInt32(out, bits);
}

// The sum is computed over the bytes present before its own four are added, so anything appended
// afterwards would not be covered.
void AppendChecksum(std::vector<uint8_t>& out) { AppendUInt32(out, ComputeChecksum(out.data(), out.size())); }

void AppendEncString(std::vector<uint8_t>& out, const std::string& text)
{
    // The length goes out unenciphered, followed by one 8-byte block for each byte of text: "FWD"
    // takes 4 + 3 * 8 = 28 bytes, and an empty text just the 4 of its zero length.
    AppendInt32(out, static_cast<int32_t>(text.size()));
    const CipherKey& key = DataFileCipherKey();
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Only the low byte of word 0 carries the character; the rest is filler that depends on
        // the position, so equal characters do not give equal blocks, yet output is reproducible.
        uint32_t filler = static_cast<uint32_t>(i + 1) * 0x9E3779B1u ^ static_cast<uint32_t>(text.size()) * 0x85EBCA6Bu;
        // Shift and multiply spread the high bits downwards, so nearby positions get unlike
        // filler. Changing any of these constants changes every encoded file, though not the text
        // it carries.
        filler ^= filler >> 15;
        filler *= 0x2C1B3C6Du;
        uint32_t block[2] = {(filler & 0xFFFFFF00u) | static_cast<uint8_t>(text[i]), filler ^ 0x68E31DA4u};
        EncipherBlock(block, key);
        AppendUInt32(out, block[0]);
        AppendUInt32(out, block[1]);
    }
}

namespace {

// Section 0 "" holding nothing is dropped, so the first named section answers lookups in "".
void DropUnusedDefaultSection(DataFileModel& model)
{
    // An entry in section 0 means the section is in use, and then the indexes must stay as they
    // are.
    for (const DataFileModel::Entry& e : model.entries)
        if (e.section == 0)
            return;
    // With a single section nothing could take its place, and a named first section is a real one.
    if (model.sections.size() < 2 || !model.sections[0].empty())
        return;
    model.sections.erase(model.sections.begin());
    // Entries refer to sections by index, so each index moves down with the erased element: an
    // entry in section 2 now belongs to section 1. The loop at the top has ruled out index 0, so
    // none becomes -1 here.
    for (DataFileModel::Entry& e : model.entries)
        --e.section;
}

} // namespace

// Copies sections and entries in their existing order, which keeps the section indexes valid, and
// drops the default section only after both lists are complete, because that step has to see all
// entries.
DataFileModel DataFileModelFromPlain(const CDataFileModel& plain)
{
    DataFileModel model;
    for (int32_t i = 0; i < plain.GetSectionCount(); ++i)
        model.sections.emplace_back(plain.GetSectionName(i));
    for (int32_t i = 0; i < plain.GetEntryCount(); ++i)
    {
        const DataFileEntry& e = plain.GetEntry(i);
        model.entries.push_back({e.section, e.key.GetText(), e.value.GetText()});
    }
    DropUnusedDefaultSection(model);
    return model;
}

namespace {

// The model as the game holds it once it has read the encoded file back.
class CSourceDataFile : public CDataFileModel
{
public:
    // Fills the inherited lists directly, in model order, so that an entry's section index means
    // the same in both models. Names, keys and values pass as C strings, so each ends at its first
    // NUL.
    explicit CSourceDataFile(const DataFileModel& model)
    {
        for (const std::string& name : model.sections)
            m_sections.Add(VelkaroEngine::CStr(name.c_str()));
        for (const DataFileModel::Entry& e : model.entries)
        {
            DataFileEntry entry;
            entry.section = e.section;
            entry.key     = e.key.c_str();
            entry.value   = e.value.c_str();
            m_entries.Add(entry);
        }
    }
};

} // namespace

std::string FindBadDefinitionValue(const std::string& fileName, const DataFileModel& model)
{
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    // "cars/a/car.txt" gives "car.txt"; the comparisons below are exact, so "mycar.txt" matches
    // none of them.
    const std::string name = fileName.substr(fileName.find_last_of('/') + 1);
    if (name == "car.txt")
        return FindBadCarValue(CSourceDataFile(model));
    if (name == "track.txt")
        return FindBadTrackValue(CSourceDataFile(model));
    if (name == "series.txt")
        return FindBadSeriesValue(CSourceDataFile(model));
    return std::string();
}

// Entries come before the section names they refer to by index, and each list is preceded by its
// count. One entry "a" = "1" in one section "S" takes 8 bytes of header and count, 28 for the
// entry, 16 for the section list and 4 for the checksum, 56 in all.
std::vector<uint8_t> EncodeDataFile(const DataFileModel& model)
{
    std::vector<uint8_t> out;
    AppendInt32(out, 1); // header: not read back
    AppendInt32(out, static_cast<int32_t>(model.entries.size()));
    for (const DataFileModel::Entry& entry : model.entries)
    {
        AppendInt32(out, entry.section);
        AppendEncString(out, entry.key);
        AppendEncString(out, entry.value);
    }
    AppendInt32(out, static_cast<int32_t>(model.sections.size()));
    for (const std::string& name : model.sections)
        AppendEncString(out, name);
    AppendChecksum(out);
    return out;
}

// Writes version, point count, 8 bytes per point and the checksum, so two points take 28 bytes.
// The order of the points is not looked at here; ParseCurveSource is what demands a rising x. On
// failure out is left empty.
bool EncodeGraph(int version, const std::vector<GraphSourcePoint>& points, std::vector<uint8_t>& out,
                 std::string& error)
{
    out.clear();
    if (version < 0 || version > 2)
    {
        error = "graph version must be 0, 1 or 2";
        return false;
    }
    AppendInt32(out, version);
    AppendInt32(out, static_cast<int32_t>(points.size()));
    for (const GraphSourcePoint& p : points)
    {
        if (version == 2)
        {
            AppendFloat(out, p.x);
            AppendFloat(out, p.y);
            continue;
        }
        // The product is formed in double, as a float has too few digits for large hundredths.
        // std::round takes halves away from zero: 0.125 gives 12.5 and is stored as 13, -0.125 as
        // -13.
        const double hx = std::round(static_cast<double>(p.x) * 100.0);
        const double hy = std::round(static_cast<double>(p.y) * 100.0);
        // The range is tested before the casts below, since converting an out-of-range double to
        // int32_t is undefined. The limit is symmetric, so -2147483648 is refused too.
        const double limit = static_cast<double>(std::numeric_limits<int32_t>::max());
        if (std::fabs(hx) > limit || std::fabs(hy) > limit)
        {
            error = "graph point does not fit in hundredths";
            out.clear();
            return false;
        }
        AppendInt32(out, static_cast<int32_t>(hx));
        AppendInt32(out, static_cast<int32_t>(hy));
    }
    AppendChecksum(out);
    return true;
}

// Each record is 272 bytes plus 12 per key, so a path with two keys takes 296. The number of paths
// is not written, and an empty list gives an empty file and true. A path that fails discards the
// records already written before it.
bool EncodePaths(const std::vector<PathSource>& paths, std::vector<uint8_t>& out, std::string& error)
{
    out.clear();
    for (const PathSource& path : paths)
    {
        // 259 bytes leave at least one zero at the end of the 260-byte name field. A NUL inside
        // the name would end it early for a reader of C strings.
        if (path.name.size() > 259 || path.name.find('\0') != std::string::npos)
        {
            error = "path name '" + path.name + "' is longer than 259 bytes";
            out.clear();
            return false;
        }
        if (path.keys.size() > static_cast<size_t>(C3DPath::kMaxKeys))
        {
            error = "path '" + path.name + "' holds " + std::to_string(path.keys.size()) + " keys, more than the " +
                    std::to_string(C3DPath::kMaxKeys) + " the game reads";
            out.clear();
            return false;
        }
        AppendInt32(out, 1);
        // An offset is kept instead of a pointer because resize may move the buffer. The resize
        // also zero-fills the field, so the bytes after the name are the same on every run.
        const size_t nameAt = out.size();
        out.resize(nameAt + 260, 0);
        std::memcpy(out.data() + nameAt, path.name.data(), path.name.size());
        AppendInt32(out, 3);
        AppendInt32(out, static_cast<int32_t>(path.keys.size()));
        for (const std::array<float, 3>& key : path.keys)
            for (float v : key)
                AppendFloat(out, v);
    }
    return true;
}

// Takes its own copy and scrambles that in place; a caller that no longer needs the bytes can move
// them in.
std::vector<uint8_t> ScrambleFile(std::vector<uint8_t> bytes)
{
    ScrambleBytes(bytes.data(), bytes.size());
    return bytes;
}

namespace {

// Splits text into lines, trimming ends; yields (line number, content) of the meaningful ones.
template <typename Fn>
bool ForEachLine(const std::string& text, std::string& error, Fn&& fn)
{
    size_t pos = 0;
    int number = 0;
    while (pos < text.size())
    {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        // Steps over the newline. On a last line without one, pos ends up past the size, which
        // ends the loop.
        pos = end + 1;
        ++number;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        // The '\r' is dropped here so that files with CRLF line ends parse like the others.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        // Skipped lines have been counted already, so the number in an error matches what an
        // editor shows. Only a '#' at the start makes a comment; in "a = 1 # x" it is part of the
        // value.
        if (line.empty() || line.front() == '#')
            continue;
        std::string why;
        if (!fn(line, why))
        {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

// Exactly count whitespace-separated C-locale numbers, nothing else.
bool ParseFloats(std::string_view line, float* out, int count)
{
    const char* p = line.data();
    const char* end = line.data() + line.size();
    for (int i = 0; i < count; ++i)
    {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped by
        // hand.
        if (p < end && *p == '+')
            ++p;
        auto [next, ec] = std::from_chars(p, end, out[i]);
        // from_chars does accept "inf" and "nan", which the finite test turns away. On failure the
        // earlier elements of out may already have been overwritten.
        if (ec != std::errc() || !std::isfinite(out[i]))
            return false;
        p = next;
        // A number must end at a blank or at the end of the line, so "1,5" fails at the comma and
        // is not read as 1.
        if (p < end && *p != ' ' && *p != '\t')
            return false;
    }
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    return p == end;
}

// Needs a blank after the word, so "paths x" does not match "path". A bare "path" does not match
// either. Since ForEachLine has trimmed the line, rest is never empty on success there.
bool StartsWithWord(std::string_view line, std::string_view word, std::string_view& rest)
{
    if (line.size() <= word.size() || line.substr(0, word.size()) != word)
        return false;
    if (line[word.size()] != ' ' && line[word.size()] != '\t')
        return false;
    rest = line.substr(word.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    return true;
}

} // namespace

// The first meaningful line, whatever it is, closes the chance to set the version. After a failure
// points still holds the lines read before the bad one, so callers have to go by the result.
bool ParseCurveSource(const std::string& text, int& version, std::vector<GraphSourcePoint>& points,
                      std::string& error)
{
    version = 2;
    points.clear();
    bool versionAllowed = true;
    return ForEachLine(text, error, [&](std::string_view line, std::string& why) {
        std::string_view rest;
        if (StartsWithWord(line, "version", rest))
        {
            int v = -1;
            auto [next, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
            // Comparing next with the end rejects trailing characters, as in "1x".
            if (!versionAllowed || ec != std::errc() || next != rest.data() + rest.size() || v < 0 || v > 2)
            {
                why = "'version' must come first and be 0, 1 or 2";
                return false;
            }
            version = v;
            versionAllowed = false;
            return true;
        }
        versionAllowed = false;
        float xy[2] = {0.0f, 0.0f};
        if (!ParseFloats(line, xy, 2))
        {
            why = "expected two numbers 'x y'";
            return false;
        }
        // Strictly increasing: a second point at the same x is refused as well.
        if (!points.empty() && xy[0] <= points.back().x)
        {
            why = "x must increase from point to point";
            return false;
        }
        points.push_back({xy[0], xy[1]});
        return true;
    });
}

// Keys belong to the latest "path" line, and a name may contain blanks. Repeated names open
// separate paths, and a path may stay without keys. The number of keys is left for EncodePaths to
// check.
bool ParsePathSource(const std::string& text, std::vector<PathSource>& paths, std::string& error)
{
    paths.clear();
    return ForEachLine(text, error, [&](std::string_view line, std::string& why) {
        std::string_view rest;
        if (StartsWithWord(line, "path", rest))
        {
            if (rest.size() > 259)
            {
                why = "path name longer than 259 bytes";
                return false;
            }
            paths.push_back({std::string(rest), {}});
            return true;
        }
        if (paths.empty())
        {
            why = "a key before the first 'path NAME' line";
            return false;
        }
        std::array<float, 3> key = {0.0f, 0.0f, 0.0f};
        if (!ParseFloats(line, key.data(), 3))
        {
            why = "expected three numbers 'x y z'";
            return false;
        }
        paths.back().keys.push_back(key);
        return true;
    });
}

// Section 0 is created up front so that keys before any heading have somewhere to go, and is
// dropped at the end if unused. A heading that occurs twice makes two sections. On failure the
// model is emptied.
bool ParseKeyValueSource(const std::string& text, DataFileModel& model, std::string& error)
{
    model = DataFileModel();
    model.sections.emplace_back("");
    const bool ok = ForEachLine(text, error, [&](std::string_view line, std::string& why) {
        if (line.front() == '[')
        {
            // The size test refuses "[]", so a heading has at least one character between the
            // brackets.
            if (line.back() != ']' || line.size() < 3)
            {
                why = "expected '[Section]'";
                return false;
            }
            if (line.find('\0') != std::string_view::npos)
            {
                why = "a NUL byte in the section name";
                return false;
            }
            model.sections.emplace_back(line.substr(1, line.size() - 2));
            return true;
        }
        // Only the first '=' splits, so "a = b=c" gives the key "a" and the value "b=c". An empty
        // value is accepted.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
        {
            why = "expected 'key = value' or '[Section]'";
            return false;
        }
        std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.remove_suffix(1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        if (key.empty())
        {
            why = "a value without a key";
            return false;
        }
        // The game reads keys and values as C strings: a NUL would silently cut them short.
        if (key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos)
        {
            why = "key " + std::string(key.substr(0, key.find('\0'))) + ": a NUL byte";
            return false;
        }
        // The latest heading is the last section, hence size() - 1; before any heading that is 0.
        model.entries.push_back({static_cast<int32_t>(model.sections.size() - 1), std::string(key), std::string(value)});
        return true;
    });
    if (!ok)
    {
        model = DataFileModel();
        return false;
    }
    DropUnusedDefaultSection(model);
    return true;
}
