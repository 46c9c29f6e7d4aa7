/*
 * Builds content sources into game data with the content tool and reads the results back through
 * the engine's own loaders. Most tests write small sources into a temporary content folder, run
 * the generators into a second one and then check values, modified flags or which files exist.
 * Others build the checked-in content or the sample fixtures, or call the parsers and encoders
 * directly. What one run leaves in the data folder is the starting point of the next, so tests
 * that run twice depend on the order of their steps.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/DataFile.h"
#include "engine/core/FileTestSupport.h"
#include "engine/core/Graph.h"
#include "engine/core/Path3D.h"
#include "engine/core/Scramble.h"
#include "tools/content/Generators.h"
#include "tools/content/Writers.h"

namespace fs = std::filesystem;

namespace {

// The checked-in content/, found from this file's own place in the tree.
fs::path SourceContent() { return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "content"; }

// A content folder and a data folder that live as long as the object, so several runs can follow
// one another over the same files while the test adds or removes sources in between.
struct ToolRun
{
    filetest::TempFolder content;
    filetest::TempFolder data;

    // An empty list makes a full run, and names limit it to those generators. Each call makes a
    // new context, so two runs share only what is on disk in the two folders.
    bool Run(const std::vector<std::string>& only = {})
    {
        ContentContext ctx(content.Path(), data.Path());
        ctx.SetQuiet(true);
        return RunContentGenerators(ctx, only);
    }
};

TEST(ContentTool, GeneratorsAreRegistered)
{
    std::vector<std::string> names;
    for (const ContentGenerator& g : ContentGenerators())
        names.push_back(g.name);
    for (const char* expected : {"curves", "datafiles", "paths", "scrambles"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    // The registry has to stay in name order, so a new generator must be inserted at its
    // alphabetical place and not just appended.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// Reads a built definition back by key, then damages the encoded file one byte at a time to show
// that no position escapes the modified check.
TEST(ContentTool, DataFileReadsBackKeyForKeyAndEveryFlippedByteIsCaught)
{
    ToolRun run;
    // Eight keys in three sections: name and price stand before any header and so belong to the
    // section named "". The key called checksum is ordinary data.
    filetest::WriteText(run.content / "cars/alpha/car.txt.kv",
                        "name = Alpha GT\n"
                        "price=125000\n"
                        "[Engine]\n"
                        "torque = 310.5\n"
                        "redline = 7200\n"
                        "[Colour]\n"
                        "r = 0.2\n"
                        "g = 0.4\n"
                        "b = 0.6\n"
                        "checksum = 4000000000\n");
    ASSERT_TRUE(run.Run());

    const std::string enc = run.data / "cars/alpha/car.txt.enc";
    CDataFile file;
    // Load is given the name ending in .txt although the file on disk ends in .txt.enc; LoadEnc
    // further down takes the real file name.
    ASSERT_TRUE(file.Load((run.data / "cars/alpha/car.txt").c_str()));
    EXPECT_FALSE(file.IsModified());
    struct Case
    {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {{"", "name", "Alpha GT"},      {"", "price", "125000"}, {"Engine", "torque", "310.5"},
                          {"Engine", "redline", "7200"}, {"Colour", "r", "0.2"},  {"Colour", "checksum", "4000000000"}};
    for (const Case& c : cases)
        EXPECT_STREQ(file.GetString(c.key, c.section), c.value) << c.section << "/" << c.key;
    EXPECT_EQ(file.GetEntryCount(), 8);
    EXPECT_EQ(file.GetSectionCount(), 3);
    EXPECT_FLOAT_EQ(file.GetFloat("torque", "Engine", 0.0f), 310.5f);
    // 4000000000 is above the int32 maximum of 2147483647, so this value only survives if it is
    // read as unsigned.
    EXPECT_EQ(file.GetLong("checksum", "Colour", 0u), 4000000000u);
    // Section "" is not a wildcard: torque exists, but only in Engine, so looking for it among the
    // default keys finds nothing.
    EXPECT_EQ(file.Find("torque", ""), nullptr);

    const std::vector<uint8_t> good = filetest::ReadBytes(enc);
    const std::string flipped = run.data / "flipped.enc";
    for (size_t i = 0; i < good.size(); ++i)
    {
        std::vector<uint8_t> bad = good;
        // Inverts all eight bits, so the byte is sure to differ from the good one whatever its
        // value.
        bad[i] = static_cast<uint8_t>(~bad[i]);
        filetest::WriteBytes(flipped, bad);
        CDataFile f;
        // A damaged file still loads. Damage is reported by IsModified alone, so a caller that
        // looks only at the load result would miss it.
        ASSERT_TRUE(f.LoadEnc(flipped.c_str())) << i;
        EXPECT_TRUE(f.IsModified()) << "byte " << i;
    }
}

// The section name "" means the first section in the file. That is the unnamed one when keys come
// before any header, and otherwise the first named one.
TEST(ContentTool, WithoutDefaultKeysTheFirstSectionIsSectionZero)
{
    ToolRun run;
    // Only a comment precedes [Series], so no unnamed section is made: there are two sections, and
    // "" reaches the keys of Series.
    filetest::WriteText(run.content / "series.txt.kv", "# comment\n[Series]\nname = Cup\n[Race1]\ntrack = oval\n");
    filetest::WriteText(run.content / "both.txt.kv", "top = 1\n[Named]\ninner = 2\n");
    ASSERT_TRUE(run.Run({"datafiles"}));

    CDataFile series;
    ASSERT_TRUE(series.Load((run.data / "series.txt").c_str()));
    EXPECT_EQ(series.GetSectionCount(), 2);
    EXPECT_STREQ(series.GetSectionName(0), "Series");
    EXPECT_STREQ(series.GetString("name", ""), "Cup");
    EXPECT_STREQ(series.GetString("name", "Series"), "Cup");
    // track is in Race1, the second section. A lookup in "" does not go on to later sections, and
    // GetString gives an empty string for a key it does not find.
    EXPECT_STREQ(series.GetString("track", ""), "");
    EXPECT_STREQ(series.GetString("track", "Race1"), "oval");

    CDataFile both;
    ASSERT_TRUE(both.Load((run.data / "both.txt").c_str()));
    EXPECT_STREQ(both.GetSectionName(0), "");
    EXPECT_EQ(both.GetInt("top", "", 0), 1);
    // The default of 0 comes back, because top created an unnamed section zero and inner belongs
    // to Named.
    EXPECT_EQ(both.GetInt("inner", "", 0), 0);
    EXPECT_EQ(both.GetInt("inner", "Named", 0), 2);
}

TEST(ContentTool, DataFileSourcesKeepTheirBytes)
{
    ToolRun run;
    // Covers what the parser strips and what it keeps. A comment holding an equals sign is no key,
    // blanks and the carriage return around a value go, the UTF-8 bytes stay, and a line splits at
    // its first equals sign, so "a=b [c]" is all value.
    filetest::WriteText(run.content / "drivers.txt.kv",
                        "# comment = not a key\n"
                        "\tfirst =  Jos\xC3\xA9 \r\n"
                        "[\xC3\x89quipe]\n"
                        "link = a=b [c]\n"
                        "blank =\n");
    ASSERT_TRUE(run.Run({"datafiles"}));
    CDataFile file;
    ASSERT_TRUE(file.Load((run.data / "drivers.txt").c_str()));
    EXPECT_FALSE(file.IsModified());
    ASSERT_EQ(file.GetEntryCount(), 3);
    EXPECT_STREQ(file.GetString("first", ""), "Jos\xC3\xA9");
    EXPECT_STREQ(file.GetString("link", "\xC3\x89quipe"), "a=b [c]");
    // Find is used because GetString returns an empty string for a missing key too; only the entry
    // pointer shows that blank was stored with an empty value.
    const DataFileEntry* blank = file.Find("blank", "\xC3\x89quipe");
    ASSERT_NE(blank, nullptr);
    EXPECT_STREQ(blank->value.GetText(), "");
}

TEST(ContentTool, EveryWriterOutputLoadsUnmodified)
{
    ToolRun run;
    // Version 1 stores whole hundredths, so 1.5 25 becomes 150 and 2500, and 40.25 becomes 4025.
    // Evaluate turns them back into the source's units.
    filetest::WriteText(run.content / "cars/alpha/torque.gph.curve", "version 1\n1.5 25\n3 40.25\n");
    filetest::WriteText(run.content / "sounds/volume.gph.curve", "# floats\n0 0\n0.5 0.75\n1 1\n");
    filetest::WriteText(run.content / "tracks/oval/paths.pth.path", "path pit\n0 0 0\n5 0 0\n10 0 1\npath cam\n1 2 3\n");
    filetest::WriteText(run.content / "credits.dat.scramble", "Credits\nEveryone\n");
    ASSERT_TRUE(run.Run());

    CGraph torque;
    ASSERT_TRUE(torque.Load((run.data / "cars/alpha/torque.gph").c_str()));
    EXPECT_FALSE(torque.IsModified());
    ASSERT_EQ(torque.GetRawPointCount(), 2);
    EXPECT_EQ(torque.GetRawPoint(0).x, 150);
    EXPECT_EQ(torque.GetRawPoint(0).y, 2500);
    EXPECT_EQ(torque.GetRawPoint(1).y, 4025);
    EXPECT_FLOAT_EQ(torque.Evaluate(1.5f), 25.0f);

    CGraph volume;
    ASSERT_TRUE(volume.Load((run.data / "sounds/volume.gph").c_str()));
    EXPECT_FALSE(volume.IsModified());
    // A curve without a version line is stored as floats, so it has no raw integer points. Halfway
    // between (0, 0) and (0.5, 0.75) it evaluates to 0.375.
    EXPECT_EQ(volume.GetRawPointCount(), 0);
    EXPECT_FLOAT_EQ(volume.Evaluate(0.25f), 0.375f);

    FILE* f = std::fopen((run.data / "tracks/oval/paths.pth").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    C3DPath pit;
    C3DPath cam;
    C3DPath none;
    // The paths lie one after another in the file, and each Load takes the next from the current
    // position. They come back in source order, and the third call fails because only two were
    // written.
    EXPECT_TRUE(pit.Load(f));
    EXPECT_TRUE(cam.Load(f));
    EXPECT_FALSE(none.Load(f));
    std::fclose(f);
    EXPECT_STREQ(pit.GetName(), "pit");
    EXPECT_EQ(pit.GetCurve().GetCount(), 3);
    EXPECT_STREQ(cam.GetName(), "cam");
    EXPECT_EQ(cam.GetKeyPosition(0), (Vec3{1, 2, 3}));

    CFileEx scrambled;
    std::vector<uint8_t> credits;
    ASSERT_TRUE(scrambled.ReadScrambled((run.data / "credits.dat").c_str(), credits));
    EXPECT_EQ(std::string(credits.begin(), credits.end()), "Credits\nEveryone\n");
    // Compares the raw bytes on disk with the plain text, since a writer that merely copied the
    // source could otherwise go unnoticed.
    EXPECT_NE(filetest::ReadBytes(run.data / "credits.dat"), credits);
}

// Each bad source is run through the generator that reads its kind; a full run, where every
// other generator succeeds, is failed by one of them just the same.
TEST(ContentTool, BadSourcesFailTheRun)
{
    struct Case
    {
        const char* file;
        std::string text;
        const char* generator;
    };
    const Case cases[] = {
        {"a.gph.curve", "1 2\nnot numbers\n", "curves"},
        {"b.gph.curve", "1 2\n1 3\n", "curves"},            // two points at one x
        {"c.gph.curve", "5 1\n2 2\n", "curves"},            // x going back
        {"d.gph.curve", "version 3\n1 1\n", "curves"},
        {"e.gph.curve", "1 1\nversion 1\n", "curves"},      // version after points
        {"f.gph.curve", "1,5 2\n", "curves"},               // decimal comma
        {"g.gph.curve", "1 2 3\n", "curves"},
        {"h.pth.path", "1 2 3\n", "paths"},                // key before any path
        {"i.pth.path", "path " + std::string(260, 'n') + "\n1 2 3\n", "paths"},
        {"j.pth.path", "path p\n1 2\n", "paths"},
        {"k.txt.scramble", "", "scrambles"},
        {"l.txt.kv", "just words\n", "datafiles"},
        {"m.txt.kv", "[Unclosed\nk = v\n", "datafiles"},
        {"n.txt.kv", " = value\n", "datafiles"},
        {"o.txt.kv", "[]\n", "datafiles"},
    };
    for (const Case& c : cases)
    {
        // New folders for each case, so an earlier bad source cannot be what fails this run.
        ToolRun run;
        filetest::WriteText(run.content / c.file, c.text);
        EXPECT_FALSE(run.Run({c.generator})) << c.file;
        EXPECT_FALSE(fs::exists(run.data.Path() / fs::path(c.file).stem())) << c.file;
    }
    {
        ToolRun run;
        filetest::WriteText(run.content / cases[0].file, cases[0].text);
        EXPECT_FALSE(run.Run()) << "a full run with one bad source";
        EXPECT_FALSE(fs::exists(run.data.Path() / fs::path(cases[0].file).stem()));
    }
    ToolRun run;
    // An unknown generator name is an error in itself, even with no sources to build; a mistyped
    // name must not pass as a run with nothing to do.
    EXPECT_FALSE(run.Run({"no-such-generator"}));
}

// Checks values that are well-formed text but that a car, track or series cannot have, and that
// the message leads the author to the file and key.
TEST(ContentTool, DefinitionsTheGameWouldRefuseFailTheRunNamingFileAndKey)
{
    struct Case
    {
        const char* file;
        std::string text;
        const char* message;  // "" when the source builds
    };
    // The numbers sit at type limits: 1e999 overflows a double, 1e39 a float, whose maximum is
    // about 3.4e38, and 2147483647 is the largest int32. The texts with a NUL pass their length,
    // 21 and 20 bytes, because a std::string made from a bare literal would stop at the NUL.
    // Change the text and the length must be counted again.
    const Case cases[] = {
        {"cars/X/car.txt.kv", "[Params]\nFWD = 1e999\n", "content/cars/X/car.txt.kv: key FWD in [Params]"},
        {"cars/X/car.txt.kv", "[Params]\nFWD = 1\nRWD = -0.5\n", "content/cars/X/car.txt.kv: key RWD in [Params]"},
        {"cars/X/car.txt.kv", "[Params]\nPower = 1e39\n", "key Power in [Params]"},
        {"cars/X/car.txt.kv", "[Params]\nFinalDriveRatio = -3.6\n", "key FinalDriveRatio in [Params]"},
        {"cars/X/car.txt.kv", "[Front Left Wheel]\nr = -0.3\n", "key r in [Front Left Wheel]"},
        {"tracks/T/track.txt.kv", "Length = -2\n", "content/tracks/T/track.txt.kv: key Length"},
        {"tracks/T/track.txt.kv", "NumLightingSetups = 1\n[SunDirection0]\nx = 0\ny = 0\nz = 0\n",
         "key x, y, z in [SunDirection0]"},
        {"series/S/series.txt.kv", "NumDrivers = 2147483647\n", "content/series/S/series.txt.kv: key NumDrivers"},
        {"series/S/series.txt.kv", "NumEvents = 2\n[Event 2]\nNumLaps = 0\n", "key NumLaps in [Event 2]"},
        {"x.txt.kv", std::string("[General]\nName = A\0B\n", 21), "content/x.txt.kv: line 2: key Name: a NUL byte"},
        {"x.txt.kv", std::string("[Gen\0eral]\nName = A\n", 20), "content/x.txt.kv: line 1: a NUL byte"},
        // Only definitions are held to what a car, track or series can be.
        {"x.txt.kv", "[Params]\nFWD = 1e999\n", ""},
        {"cars/X/car.txt.kv", "[Params]\nFWD = 0\nRWD = 0\nGearRatioR = -3.4\n", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file + (": " + c.text));
        ToolRun run;
        filetest::WriteText(run.content / c.file, c.text);
        // Capturing must end with GetCapturedStderr before the next case starts, as googletest
        // allows one stderr capture at a time. No assertion that could leave the loop may come
        // between the two.
        testing::internal::CaptureStderr();
        const bool ok = run.Run({"datafiles"});
        const std::string errors = testing::internal::GetCapturedStderr();
        const bool builds = c.message[0] == '\0';
        EXPECT_EQ(ok, builds);
        // Only the last extension is replaced, so car.txt.kv becomes car.txt.enc. The file must be
        // there exactly when the case is meant to build.
        EXPECT_EQ(fs::exists(run.data.Path() / fs::path(c.file).replace_extension(".enc")), builds);
        if (!builds)
        {
            // A substring search, so a case may give the whole path or just the part naming the
            // key and section.
            EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        }
    }
}

TEST(ContentTool, RunsAreReproducibleAndDropStaleOutput)
{
    ToolRun run;
    filetest::WriteText(run.content / "a.txt.kv", "k = v\n");
    filetest::WriteText(run.content / "b.gph.curve", "0 0\n1 1\n");
    filetest::WriteText(run.content / ".hidden/x.txt.kv", "k = v\n");
    ASSERT_TRUE(run.Run());
    const std::vector<uint8_t> first = filetest::ReadBytes(run.data / "a.txt.enc");
    // The time is taken as well as the bytes, because equal bytes alone cannot tell a file left
    // alone from one written again with the same content.
    const auto stamp = fs::last_write_time(run.data.Path() / "a.txt.enc");
    EXPECT_FALSE(fs::exists(run.data.Path() / ".hidden"));

    fs::remove(run.content.Path() / "b.gph.curve");
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(filetest::ReadBytes(run.data / "a.txt.enc"), first);
    EXPECT_EQ(fs::last_write_time(run.data.Path() / "a.txt.enc"), stamp); // same bytes: not rewritten
    // The source was deleted between the two full runs, so the output it left behind has to go as
    // well.
    EXPECT_FALSE(fs::exists(run.data.Path() / "b.gph"));
}

// Follows the clean-up through a partial run, a full run with some sources gone and a full run
// with none left.
TEST(ContentTool, RemovedSourcesTakeTheirFoldersAlongWhenNothingElseIsLeftInThem)
{
    ToolRun run;
    filetest::WriteText(run.content / "cars/alpha/car.txt.kv", "k = v\n");
    filetest::WriteText(run.content / "cars/alpha/skins/red/skin.txt.kv", "k = v\n");
    filetest::WriteText(run.content / "tracks/beta/deep/er/a.gph.curve", "0 0\n1 1\n");
    ASSERT_TRUE(run.Run());
    ASSERT_TRUE(fs::exists(run.data.Path() / "tracks/beta/deep/er/a.gph"));

    // A partial run never removes anything.
    fs::remove_all(run.content.Path() / "tracks");
    fs::remove(run.content.Path() / "cars/alpha/skins/red/skin.txt.kv");
    // The removed track source was a curve, so this runs the very generator that made the output,
    // and even then the old file must stay.
    ASSERT_TRUE(run.Run({"curves"}));
    EXPECT_TRUE(fs::exists(run.data.Path() / "tracks/beta/deep/er/a.gph"));

    ASSERT_TRUE(run.Run());
    EXPECT_FALSE(fs::exists(run.data.Path() / "tracks"));             // emptied from the deepest up
    EXPECT_FALSE(fs::exists(run.data.Path() / "cars/alpha/skins"));
    EXPECT_TRUE(fs::exists(run.data.Path() / "cars/alpha/car.txt.enc")); // a folder still in use stays

    fs::remove_all(run.content.Path() / "cars");
    // No sources remain at this point; an empty content folder still counts as a successful run.
    ASSERT_TRUE(run.Run());
    EXPECT_FALSE(fs::exists(run.data.Path() / "cars"));
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(run.data.Path()))
        EXPECT_FALSE(entry.is_directory() && fs::is_empty(entry.path())) << entry.path();
}

TEST(ContentTool, CheckedInContentBuildsAndLoadsUnmodified)
{
    const fs::path content = SourceContent();
    ASSERT_TRUE(fs::is_directory(content)) << content;
    filetest::TempFolder data;
    // The context is built here and not through ToolRun because the test needs its list of written
    // files after the run.
    ContentContext ctx(content, data.Path());
    ctx.SetQuiet(true);
    ASSERT_TRUE(RunContentGenerators(ctx, {}));
    ASSERT_FALSE(ctx.Written().empty());
    int checked = 0;
    for (const std::string& name : ctx.Written())
    {
        const std::string path = data / name;
        // Sounds also end in .enc, as .wav.enc, but are not key and value files, so they are left
        // out. The size test comes first because size() - 4 is unsigned and would wrap round for a
        // shorter name.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".enc") == 0 && name.find(".wav.") == std::string::npos)
        {
            CDataFile file;
            ASSERT_TRUE(file.LoadEnc(path.c_str())) << name;
            EXPECT_FALSE(file.IsModified()) << name;
            EXPECT_GT(file.GetEntryCount(), 0) << name;
            ++checked;
        }
        else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gph") == 0)
        {
            CGraph graph;
            ASSERT_TRUE(graph.Load(path.c_str())) << name;
            EXPECT_FALSE(graph.IsModified()) << name;
            ++checked;
        }
    }
    // Without this the test would pass even if no written name matched either branch.
    EXPECT_GT(checked, 0);
}

TEST(ContentTool, SampleSourcesBuildAndReadBack)
{
    // Fixtures of the tests only, kept beside them so that they never ship in the game's data/.
    const fs::path samples = fs::path(__FILE__).parent_path() / "samples";
    ASSERT_TRUE(fs::is_directory(samples)) << samples;
    filetest::TempFolder data;
    ContentContext ctx(samples, data.Path());
    ctx.SetQuiet(true);
    // Names the generators whose kinds the samples cover, so that the others are not run over this
    // folder.
    ASSERT_TRUE(RunContentGenerators(ctx, {"curves", "datafiles", "paths", "scrambles"}));
    for (const char* built : {"sample.gph", "sample_int.gph", "sample.pth", "scrambled.dat"})
        EXPECT_TRUE(fs::is_regular_file(data.Path() / built)) << built;

    CDataFile sample;
    ASSERT_TRUE(sample.Load((data / "sample.txt").c_str()));
    EXPECT_EQ(sample.GetInt("laps", "", 0), 3);
    // The array starts at zero, so the 0.5 expected below can only have come from the call; the
    // position array works the same way.
    float colour[4] = {};
    sample.GetColour("Colour", colour, 0, 0, 0);
    EXPECT_FLOAT_EQ(colour[1], 0.5f);
    float position[3] = {};
    sample.GetVector("Position", position, 0, 0, 0);
    EXPECT_FLOAT_EQ(position[2], 300.0f);
    EXPECT_EQ(sample.GetLong("file", "Checks", 0u), 4000000000u);
}

// Number parsing must not follow the C locale. Under a decimal comma, strtod would stop at the
// point and read 0.5 as 0.
TEST(ContentTool, SourcesParseTheSameUnderADecimalCommaLocale)
{
    filetest::DecimalCommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no decimal-comma locale could be made";
    int version = -1;
    std::vector<GraphSourcePoint> points;
    std::string error;
    ASSERT_TRUE(ParseCurveSource("0.5 1.25\n2.75e1 -3.5\n", version, points, error)) << error;
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].y, 1.25f);
    EXPECT_EQ(points[1].x, 27.5f);
    // The comma stays an error even where the locale makes it the decimal sign, so a source is
    // accepted or refused alike on any machine.
    EXPECT_FALSE(ParseCurveSource("0,5 1\n", version, points, error));
    std::vector<PathSource> paths;
    ASSERT_TRUE(ParsePathSource("path a\n0.5 -0.25 1e-1\n", paths, error)) << error;
    EXPECT_EQ(paths[0].keys[0][1], -0.25f);
}

TEST(ContentTool, WritersRejectWhatTheReadersCannotHold)
{
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(EncodePaths({{std::string(260, 'x'), {}}}, out, error));
    EXPECT_TRUE(EncodePaths({{std::string(259, 'x'), {{1, 2, 3}}}}, out, error));
    // The name takes 260 bytes, its 259 characters and one more, which is why 259 is the longest
    // accepted. The last 12 bytes are the single key's three floats.
    EXPECT_EQ(out.size(), 4u + 260u + 4u + 4u + 12u);
    // Exactly kMaxKeys keys are accepted; the one pushed afterwards takes the path over the limit.
    PathSource longest{"long", std::vector<std::array<float, 3>>(static_cast<size_t>(C3DPath::kMaxKeys), {0, 0, 0})};
    EXPECT_TRUE(EncodePaths({longest}, out, error));
    longest.keys.push_back({0, 0, 0});
    EXPECT_FALSE(EncodePaths({longest}, out, error));  // the game refuses a path of more keys
    EXPECT_FALSE(EncodeGraph(3, {}, out, error));
    // 3e7 in hundredths is 3e9, above the int32 maximum of 2147483647, so the point is refused and
    // not wrapped.
    EXPECT_FALSE(EncodeGraph(1, {{3e7f, 0.0f}}, out, error)); // hundredths beyond int32
    // These bytes are the ones written to g.gph below, so no other encode into out may come
    // between.
    EXPECT_TRUE(EncodeGraph(1, {{-1.125f, 0.375f}}, out, error));
    filetest::TempFolder dir;
    filetest::WriteBytes(dir / "g.gph", out);
    CGraph g;
    ASSERT_TRUE(g.Load((dir / "g.gph").c_str()));
    EXPECT_FALSE(g.IsModified());
    // -1.125 is -112.5 hundredths and 0.375 is 37.5. Halves round away from zero, to -113 and 38,
    // where truncation would give -112 and 37.
    EXPECT_EQ(g.GetRawPoint(0).x, -113); // rounded, not truncated
    EXPECT_EQ(g.GetRawPoint(0).y, 38);
}

} // namespace
