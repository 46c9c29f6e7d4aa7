// Writers of the content formats the engine reads, shared by every generator. Each returns the
// finished bytes of one file; the generators only decide names and sources.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

void AppendInt32(std::vector<uint8_t>& out, int32_t value);
void AppendUInt32(std::vector<uint8_t>& out, uint32_t value);
void AppendFloat(std::vector<uint8_t>& out, float value);
void AppendChecksum(std::vector<uint8_t>& out);                   // file checksum of out, as int32

// Section/key/value model of one enciphered data file. Section 0 is the default section.
struct DataFileModel
{
    struct Entry
    {
        int32_t     section = 0;
        std::string key;
        std::string value;
    };
    std::vector<std::string> sections;
    std::vector<Entry>       entries;
};

class CDataFileModel;
// The game's plain reader's model, with its empty default section dropped when nothing is in it.
DataFileModel        DataFileModelFromPlain(const CDataFileModel& plain);
void                 AppendEncString(std::vector<uint8_t>& out, const std::string& text);
std::vector<uint8_t> EncodeDataFile(const DataFileModel& model);  // ends with its checksum
// For a model that is a car's, a track's or a series' definition file (fileName ends in
// "car.txt", "track.txt" or "series.txt"), the first value the game would refuse to load, as
// "key FWD in [Params]"; "" when every value is usable or the file is none of these.
std::string FindBadDefinitionValue(const std::string& fileName, const DataFileModel& model);

// ".gph": version 0 and 1 store hundredths as integers (rounded), version 2 floats.
struct GraphSourcePoint
{
    float x = 0.0f;
    float y = 0.0f;
};
bool EncodeGraph(int version, const std::vector<GraphSourcePoint>& points, std::vector<uint8_t>& out,
                 std::string& error);

// ".pth": one record per path, back to back, no checksum.
struct PathSource
{
    std::string                       name;                      // at most 259 bytes
    std::vector<std::array<float, 3>> keys;
};
bool EncodePaths(const std::vector<PathSource>& paths, std::vector<uint8_t>& out, std::string& error);

std::vector<uint8_t> ScrambleFile(std::vector<uint8_t> bytes);   // whole-file scramble, build key

// Text sources. Blank lines and lines starting with '#' are ignored; numbers are C-locale
// decimals. On a bad line the result is false and error names the line.
//   curve:  optional "version N" (default 2), then one "x y" pair per line
//   path:   "path NAME" opens a path, then one "x y z" key per line
//   kv:     "[Section]" lines and "key = value" lines (split at the first "=", blanks around key
//           and value dropped, other bytes kept as they are). Keys before the first section go
//           to the default section ""; when there are none, the first named section becomes
//           section 0, which also answers lookups in "". A NUL byte in a line fails.
bool ParseCurveSource(const std::string& text, int& version, std::vector<GraphSourcePoint>& points,
                      std::string& error);
bool ParsePathSource(const std::string& text, std::vector<PathSource>& paths, std::string& error);
bool ParseKeyValueSource(const std::string& text, DataFileModel& model, std::string& error);
