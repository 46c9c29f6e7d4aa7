/*
 * Checks how tracks and series are read from their folders, which values make a load fail, and
 * which folders the scans accept. MakeTrack and Series write small data files into a temporary
 * folder, and the tests then load them or damage them first. For refused values the same file is
 * also passed to FindBadTrackValue or FindBadSeriesValue, whose text must name the key at fault.
 * CatalogueTest builds on the track helpers and runs the scans, which fill global lists and must
 * replace them on each run.
 */
#include "game/data/TrackDefinition.h"

#include "GameFixtures.h"
#include "engine/core/Checksum.h"
#include "engine/core/DataFile.h"
#include "game/data/DefinitionChecks.h"
#include "game/data/SeriesDefinition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using fixtures::TempFolder;
using fixtures::WriteBytes;
using fixtures::WriteChecksummed;
using fixtures::WriteDataFile;

class TrackTest : public fixtures::GameDataTest {
protected:
    // A track folder whose checked files all exist and are listed with their checksums, plus
    // extra lines for track.txt. Returns the track's path as the catalogue spells it.
    std::string MakeTrack(const std::string& relative, const std::string& extra = "",
                          const std::string& defaults = "DisplayName=Alpha Ring\n")
    {
        std::string folder = m_data / relative;
        std::filesystem::create_directories(folder);
        std::string files = "[Files]\n";
        for (const char* name : CTrackDefinition::kCheckedFiles) {
            std::string path = folder + "/" + name;
            // The content is 40 bytes whose value is the length of the name. The two mesh lists
            // are written as they are, the other files with a trailing checksum, and the flag
            // passed to ComputeFileChecksum has to match, or the listed sum would not be the one
            // that the loader computes.
            std::vector<uint8_t> bytes(40, static_cast<uint8_t>(std::strlen(name)));
            bool plain = std::string(name) == "physicsmeshlist.dat" || std::string(name) == "meshlist.dat";
            if (plain)
                WriteBytes(path, bytes);
            else
                WriteChecksummed(path, bytes);
            files += std::string(name) + "=" + std::to_string(ComputeFileChecksum(path.c_str(), !plain)) + "\n";
        }
        // The order matters: the defaults stand before any section header and so belong to the
        // default section, while extra follows [Files] and should open a section of its own.
        WriteDataFile(folder + "/track.txt", defaults + files + extra);
        std::string spelt = relative;
        for (char& c : spelt) {
            if (c == '/')
                c = '\\';
        }
        return m_data.Path() + "\\" + spelt;
    }

    TempFolder m_data;
};

TEST_F(TrackTest, ATrackWithoutLightingSetupsGetsTheBuiltInOne)
{
    std::string path = MakeTrack("tracks/Alpha", "", "DisplayName=Alpha Ring\nInfo=Fast\nLength=4.5\n");
    CTrackDefinition track;
    ASSERT_TRUE(track.Load(path.c_str(), false));
    EXPECT_STREQ(track.m_displayName, "Alpha Ring");
    EXPECT_STREQ(track.m_info, "Fast");
    EXPECT_FLOAT_EQ(track.m_length, 4.5f);
    EXPECT_TRUE(track.m_circular);
    EXPECT_EQ(track.m_raceType, 1);
    EXPECT_STREQ(track.m_path, track.m_folder);
    ASSERT_EQ(track.m_lightingSetups.GetSize(), 1);
    const LightingSetup& setup = track.m_lightingSetups[0];
    // The built-in sun direction is scaled to length 1. Its length here is the root of 0.0625 +
    // 1.69 + 4, about 2.4, so z becomes about -0.83.
    float length = std::sqrt(0.25f * 0.25f + 1.3f * 1.3f + 2.0f * 2.0f);
    EXPECT_FLOAT_EQ(setup.sunDirection[0], 0.25f / length);
    EXPECT_FLOAT_EQ(setup.sunDirection[2], -2.0f / length);
    EXPECT_FLOAT_EQ(setup.sunColour[2], 0.6f);
    EXPECT_FLOAT_EQ(setup.groundColour[0], 0.15f);
    EXPECT_FLOAT_EQ(setup.skyColour[2], 0.4f);
    EXPECT_FLOAT_EQ(setup.skyDomeColour[1], 0.9f);
    EXPECT_FLOAT_EQ(setup.fogEnd, 5000.0f);
    EXPECT_FLOAT_EQ(setup.fogColour[3], 1.0f);
    EXPECT_STREQ(setup.skyTexture, "");
    EXPECT_FLOAT_EQ(track.m_mainLight.direction[1], -1.0f);
    EXPECT_TRUE(track.m_lapTimeTargets.IsEmpty());
}

TEST_F(TrackTest, GeneralKeysSetRaceTypeAndCircular)
{
    // The word Drag is looked for anywhere in the value and with its capital D, so "drag" stays at
    // race type 1. Without the key a track is circular; the values 0 and 2 switch that off and 1
    // leaves it on.
    const struct {
        const char* general;
        int32_t     raceType;
        bool        circular;
    } cases[] = {
        {"RaceType=Drag\n", 0, true},
        {"RaceType=Quarter Mile Drag Strip\ncircular=0\n", 0, false},
        {"RaceType=drag\n", 1, true},
        {"circular=2\n", 1, false},
        {"circular=1\n", 1, true},
    };
    for (const auto& c : cases) {
        std::string path = MakeTrack("tracks/T", std::string("[General]\n") + c.general);
        CTrackDefinition track;
        ASSERT_TRUE(track.Load(path.c_str(), false)) << c.general;
        EXPECT_EQ(track.m_raceType, c.raceType) << c.general;
        EXPECT_EQ(track.m_circular, c.circular) << c.general;
    }
}

TEST_F(TrackTest, LightingSetupsAndTheMainLightAreRead)
{
    std::string path = MakeTrack("tracks/T",
                                 "[m_Light]\nx=0\ny=-2\nz=0\n"
                                 "[SunDirection0]\nx=0\ny=-3\nz=4\n[SunColor0]\nr=0.5\n"
                                 "[SkyTexture0]\nSkyTexture=skydome\\dusk.dds\n[Fog0]\nFogEnd=800\ng=0.25\n",
                                 "DisplayName=T\nNumLightingSetups=2\n");
    CTrackDefinition track;
    ASSERT_TRUE(track.Load(path.c_str(), false));
    EXPECT_FLOAT_EQ(track.m_mainLight.direction[1], -2.0f);  // as read
    ASSERT_EQ(track.m_lightingSetups.GetSize(), 2);
    const LightingSetup& first = track.m_lightingSetups[0];
    // Unlike the main light, which keeps its -2, the sun direction is normalised: (0, -3, 4) has
    // length 5 and becomes (0, -0.6, 0.8). Keys missing from a section take defaults one by one,
    // so red is 0.5 while green stays 1.
    EXPECT_FLOAT_EQ(first.sunDirection[1], -0.6f);
    EXPECT_FLOAT_EQ(first.sunDirection[2], 0.8f);
    EXPECT_FLOAT_EQ(first.sunColour[0], 0.5f);
    EXPECT_FLOAT_EQ(first.sunColour[1], 1.0f);
    EXPECT_STREQ(first.skyTexture, "skydome\\dusk.dds");
    EXPECT_FLOAT_EQ(first.fogEnd, 800.0f);
    EXPECT_FLOAT_EQ(first.fogColour[1], 0.25f);
    const LightingSetup& second = track.m_lightingSetups[1];
    // The second setup has no sections at all. Its sun direction defaults to equal components, 1 /
    // sqrt(3) or about 0.577 each, and not to that of the built-in setup.
    float third = 1.0f / std::sqrt(3.0f);
    EXPECT_FLOAT_EQ(second.sunDirection[0], third);
    EXPECT_FLOAT_EQ(second.fogEnd, 5000.0f);
}

TEST_F(TrackTest, TheFileCheckComparesEveryListedChecksum)
{
    std::string path = MakeTrack("tracks/T");
    std::string folder = m_data / "tracks/T";
    {
        CTrackDefinition track;
        ASSERT_TRUE(track.Load(path.c_str(), false));
        EXPECT_TRUE(track.CheckFiles());
        EXPECT_EQ(track.m_fileChecksums[2], ComputeFileChecksum((folder + "/meshlist.dat").c_str(), false));
        // The track is already loaded, so CheckFiles has to read the files from disk again to
        // notice this.
        fixtures::FlipByte(folder + "/ai0.dat", 3);
        EXPECT_FALSE(track.CheckFiles());
    }
    CTrackDefinition altered;
    EXPECT_FALSE(altered.Load(path.c_str(), false));

    // A checked file's trailing checksum is not part of what is compared.
    MakeTrack("tracks/T");
    std::vector<uint8_t> bytes = fixtures::ReadBytes(folder + "/physics.phy");
    bytes.back() ^= 0xFF;
    WriteBytes(folder + "/physics.phy", bytes);
    CTrackDefinition trailer;
    EXPECT_TRUE(trailer.Load(path.c_str(), false));

    // The definition file is covered as well: a fresh load fails, and so does the check on a track
    // that loaded before the change.
    fixtures::FlipByte(folder + "/track.txt.enc", 9);
    CTrackDefinition modified;
    EXPECT_FALSE(modified.Load(path.c_str(), false));
    EXPECT_FALSE(trailer.CheckFiles());
}

TEST_F(TrackTest, AMissingFilePassesOnlyWhenItsChecksumIsAbsentOrZero)
{
    // A missing file is accepted if its line is absent or 0, and refused for any other listed sum.
    // 4000000000 is there because it exceeds 2147483647, the largest signed 32-bit value, and must
    // not end up as 0 on the way.
    const struct {
        const char* line;
        bool        loads;
    } cases[] = {{"", true}, {"meshlist.dat=0\n", true}, {"meshlist.dat=4000000000\n", false}, {"meshlist.dat=12\n", false}};
    for (const auto& c : cases) {
        std::string folder = m_data / "tracks/M";
        std::filesystem::create_directories(folder);
        std::filesystem::remove(folder + "/meshlist.dat");
        WriteDataFile(folder + "/track.txt", std::string("DisplayName=M\n[Files]\n") + c.line);
        CTrackDefinition track;
        EXPECT_EQ(track.Load((m_data.Path() + "\\tracks\\M").c_str(), false), c.loads) << c.line;
    }
    // Checksums above 2^31 are read whole.
    std::string folder = m_data / "tracks/M";
    std::vector<uint8_t> bytes;
    // Tries fill bytes until the file's checksum lies above 2^31. Should none of the 64 do, the
    // assertion after the loop stops the test, which would otherwise pass without checking a large
    // sum.
    for (int seed = 0; seed < 64; ++seed) {
        bytes.assign(8, static_cast<uint8_t>(seed));
        WriteBytes(folder + "/meshlist.dat", bytes);
        if (ComputeFileChecksum((folder + "/meshlist.dat").c_str(), false) > 0x80000000u)
            break;
    }
    uint32_t sum = ComputeFileChecksum((folder + "/meshlist.dat").c_str(), false);
    ASSERT_GT(sum, 0x80000000u);
    WriteDataFile(folder + "/track.txt", "DisplayName=M\n[Files]\nmeshlist.dat=" + std::to_string(sum) + "\n");
    CTrackDefinition track;
    EXPECT_TRUE(track.Load((m_data.Path() + "\\tracks\\M").c_str(), false));
}

TEST_F(TrackTest, ALayoutKnowsItsTracksFolder)
{
    std::string path = MakeTrack("tracks/Alpha/Short");
    CTrackDefinition track;
    ASSERT_TRUE(track.Load(path.c_str(), true));
    EXPECT_TRUE(track.m_isLayout);
    EXPECT_EQ(std::string(track.m_path), m_data.Path() + "\\tracks\\Alpha\\Short");
    // For a layout m_folder is the parent folder, while m_path stays that of the layout. For a
    // plain track the two are the same.
    EXPECT_EQ(std::string(track.m_folder), m_data.Path() + "\\tracks\\Alpha");
}

TEST_F(TrackTest, LapTimeTargetsPerClass)
{
    std::string path = MakeTrack("tracks/T");
    // The class sections count from 0, unlike the events and drivers of a series, which count from
    // 1. A target without a key is 999, so the empty [Class 1] gets that value throughout.
    WriteDataFile(m_data / "tracks/T/laptimes.txt",
                  "[General]\nNumClasses=2\n[Class 0]\nStock100=61.5\nModified80=70\n[Class 1]\n");
    CTrackDefinition track;
    ASSERT_TRUE(track.Load(path.c_str(), false));
    ASSERT_EQ(track.m_lapTimeTargets.GetSize(), 2);
    EXPECT_FLOAT_EQ(track.m_lapTimeTargets[0].Stock100, 61.5f);
    EXPECT_FLOAT_EQ(track.m_lapTimeTargets[0].Stock90, 999.0f);
    EXPECT_FLOAT_EQ(track.m_lapTimeTargets[0].Modified80, 70.0f);
    EXPECT_FLOAT_EQ(track.m_lapTimeTargets[1].Modified100, 999.0f);
    // WriteDataFile was given laptimes.txt, but the file on disk ends in .enc. Once it is gone,
    // LoadLapTimes must drop the targets read earlier and not keep them.
    std::filesystem::remove(m_data / "tracks/T/laptimes.txt.enc");
    track.LoadLapTimes();
    EXPECT_TRUE(track.m_lapTimeTargets.IsEmpty());
}

TEST_F(TrackTest, ValuesNoTrackCanHaveFailTheLoadNamingTheKey)
{
    // Three kinds of value are refused: negative lengths and fog distances, numbers too large for
    // a float (1e999, -1e39), and directions without a usable length. The message names the
    // section except for keys of the default one. Zero is allowed for Length and FogEnd, and with
    // one setup the bad [Fog1] is not looked at.
    const struct {
        const char* defaults;  // keys of the default section
        const char* extra;     // sections after the checked files
        const char* bad;       // "" when the track loads
    } cases[] = {
        {"Length=-4.5\n", "", "key Length"},
        {"Length=1e999\n", "", "key Length"},
        {"", "[m_Light]\nx=0\ny=0\nz=0\n", "key x, y, z in [m_Light]"},
        {"NumLightingSetups=1\n", "[SunDirection0]\nx=0\ny=0\nz=0\n", "key x, y, z in [SunDirection0]"},
        {"NumLightingSetups=1\n", "[SunDirection0]\nx=1e999\n", "key x in [SunDirection0]"},
        // Finite, but its length overflows: normalised it would be no direction at all.
        {"NumLightingSetups=1\n", "[SunDirection0]\nx=1e20\ny=1e20\n", "key x, y, z in [SunDirection0]"},
        {"NumLightingSetups=2\n", "[Fog1]\nFogEnd=-100\n", "key FogEnd in [Fog1]"},
        {"NumLightingSetups=1\n", "[SkyColor0]\ng=-1e39\n", "key g in [SkyColor0]"},
        // Setups past the count are not read; a fog at the eye and a light from below are tracks.
        {"NumLightingSetups=1\n", "[Fog1]\nFogEnd=-1\n[Fog0]\nFogEnd=0\n[SunDirection0]\ny=5\n", ""},
        {"Length=0\n", "[m_Light]\ny=1\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.defaults) + c.extra);
        std::string path = MakeTrack("tracks/T", c.extra, std::string("DisplayName=T\n") + c.defaults);
        CTrackDefinition track;
        // The load must succeed exactly when no bad key is expected. The file is then read again
        // on its own, since Load returns no reason.
        EXPECT_EQ(track.Load(path.c_str(), false), c.bad[0] == '\0');
        CDataFile file;
        ASSERT_TRUE(file.Load((path + "\\track.txt").c_str()));
        EXPECT_EQ(FindBadTrackValue(file), c.bad);
    }
}

class SeriesTest : public fixtures::GameDataTest {
protected:
    std::unique_ptr<CSeriesDefinition> Series(const std::string& text)
    {
        std::string folder = m_data / "series/S";
        std::filesystem::create_directories(folder);
        WriteDataFile(folder + "/series.txt", text);
        auto series = std::make_unique<CSeriesDefinition>();
        EXPECT_TRUE(series->Load((m_data.Path() + "\\series\\S").c_str())) << text;
        return series;
    }

    TempFolder m_data;
};

TEST_F(SeriesTest, EventsDriversAndRestrictionsAreRead)
{
    // NumDrivers counts the player, so 3 gives two opponents, read from [Driver 1] and [Driver 2].
    // What is left out takes a default: 2 laps for the second event and the name "unamed", spelt
    // like that, for the second driver. Utility=3 shows that a value other than 1 also switches
    // the restriction on.
    auto series = Series("SeriesName=Club Cup\nNumDrivers=3\nNumEvents=2\n"
                         "[RaceMoney]\nFirstMoney=5000\nSecondMoney=3000\nMoneyStagger=1000\n"
                         "[SeriesMoney]\nFirstMoney=20000\n"
                         "[Restrictions]\nUtility=3\nMinClass=1\nMaxClass=2\nCountryCode=it\n"
                         "[Event 1]\nTrack=Alpha Ring\nNumLaps=5\n[Event 2]\nTrack=Beta\n"
                         "[Driver 1]\nName=Vic\nCar=Fute\nSkin=Red\nCarUpgradeLevel=2\n[Driver 2]\nCar=Brisk\n");
    EXPECT_STREQ(series->m_seriesName, "Club Cup");
    EXPECT_EQ(series->m_driverCount, 3);
    ASSERT_EQ(series->m_events.GetSize(), 2);
    EXPECT_STREQ(series->m_events[0]->track, "Alpha Ring");
    EXPECT_EQ(series->m_events[0]->laps, 5);
    EXPECT_EQ(series->m_events[1]->laps, 2);
    ASSERT_EQ(series->m_drivers.GetSize(), 2);
    EXPECT_STREQ(series->m_drivers[0].name, "Vic");
    EXPECT_STREQ(series->m_drivers[0].skin, "Red");
    EXPECT_EQ(series->m_drivers[0].upgradeLevel, 2);
    EXPECT_STREQ(series->m_drivers[1].name, "unamed");
    EXPECT_STREQ(series->m_drivers[1].car, "Brisk");
    EXPECT_EQ(series->m_seriesMoney[0], 20000);
    EXPECT_TRUE(series->m_carFilter.utilityOnly);
    EXPECT_EQ(series->m_carFilter.minClass, 1);
    EXPECT_EQ(series->m_carFilter.maxClass, 2);
    EXPECT_STREQ(series->m_carFilter.countryCode, "it");
    EXPECT_EQ(series->m_upgrades, 1);
}

TEST_F(SeriesTest, DriverAndEventCounts)
{
    // Counts of opponents and not of all drivers. One driver is the player alone; zero and
    // negative values give an empty list as well. Without the key there are five opponents.
    const struct {
        const char* text;
        int         drivers;
        int         events;
    } cases[] = {
        {"NumDrivers=1\n", 0, 0},
        {"NumDrivers=0\n", 0, 0},
        {"NumDrivers=-5\nNumEvents=-1\n", 0, 0},
        {"", 5, 0},
        {"NumEvents=3\n", 5, 3},
    };
    for (const auto& c : cases) {
        auto series = Series(c.text);
        EXPECT_EQ(series->m_drivers.GetSize(), c.drivers) << c.text;
        EXPECT_EQ(series->m_events.GetSize(), c.events) << c.text;
        EXPECT_EQ(series->m_carFilter.maxClass, 100);
    }
}

TEST_F(SeriesTest, DriverCountsBeyondTheGridAndRacesOfNoLapsAreRefused)
{
    // The limit of 64 includes the player, so 64 loads with 63 opponents and 65 is refused. Low
    // counts are raised to 1 and not refused. A race needs at least one lap, but [Event 2] is not
    // looked at when NumEvents is 1.
    const struct {
        const char* text;
        const char* bad;     // "" when the series loads
        int         count;   // driver count, the player included
        int         drivers;
    } cases[] = {
        {"NumDrivers=2147483647\n", "key NumDrivers", 0, 0},
        {"NumDrivers=65\n", "key NumDrivers", 0, 0},
        {"NumDrivers=64\n", "", 64, 63},
        {"NumDrivers=-2147483648\n", "", 1, 0},  // no opponents, and no overflow counting them
        {"NumDrivers=0\n", "", 1, 0},
        {"NumEvents=2\n[Event 2]\nNumLaps=0\n", "key NumLaps in [Event 2]", 0, 0},
        {"NumEvents=1\n[Event 1]\nNumLaps=-3\n", "key NumLaps in [Event 1]", 0, 0},
        {"NumEvents=1\n[Event 1]\nNumLaps=1\n[Event 2]\nNumLaps=0\n", "", 6, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string folder = m_data / "series/S";
        std::filesystem::create_directories(folder);
        WriteDataFile(folder + "/series.txt", c.text);
        CSeriesDefinition series;
        ASSERT_EQ(series.Load((m_data.Path() + "\\series\\S").c_str()), c.bad[0] == '\0');
        CDataFile file;
        ASSERT_TRUE(file.Load((m_data.Path() + "\\series\\S\\series.txt").c_str()));
        EXPECT_EQ(FindBadSeriesValue(file), c.bad);
        if (c.bad[0] != '\0')
            continue;
        EXPECT_EQ(series.m_driverCount, c.count);
        EXPECT_EQ(series.m_drivers.GetSize(), c.drivers);
    }
}

TEST_F(SeriesTest, RacePrizesFallByTheStaggerToZero)
{
    auto series = Series("[RaceMoney]\nFirstMoney=5000\nSecondMoney=3000\nMoneyStagger=1000\n");
    // Placings count from 0. The first two prizes are given, and from there each place gets 1000
    // less: 3000, 2000, 1000, 0. The next would be -1000, which must come out as 0. Placing 63 is
    // the last on a full grid of 64.
    const int expected[] = {5000, 3000, 2000, 1000, 0, 0, 0};
    for (int placing = 0; placing < 7; ++placing)
        EXPECT_EQ(series->GetRacePrize(placing), expected[placing]) << placing;
    EXPECT_EQ(series->GetRacePrize(63), 0);
}

TEST_F(SeriesTest, AFolderWithoutSeriesFileFails)
{
    CSeriesDefinition series;
    EXPECT_FALSE(series.Load((m_data.Path() + "\\series\\none").c_str()));
}

class CatalogueTest : public TrackTest {
protected:
    static std::vector<std::string> TrackPaths()
    {
        std::vector<std::string> paths;
        for (const CTrackDefinition* track : g_TrackDefinitions)
            paths.push_back(track->m_path);
        return paths;
    }
};

TEST_F(CatalogueTest, TheTrackScanFindsTracksAndLayoutGroups)
{
    std::string root = m_data.Path();
    // A folder with a track.txt is a track, and its subfolders are left alone. A folder without
    // one is a group whose subfolders are tried as layouts. Hidden folders, empty folders and
    // stray files are passed over. A track that fails to load, like Broken with its changed grid
    // file, is left out without ending the scan.
    MakeTrack("tracks/Alpha");
    MakeTrack("tracks/Alpha/Reverse");       // beside a track of its own: never searched
    MakeTrack("tracks/Group/Long");
    MakeTrack("tracks/Group/Short");
    std::filesystem::create_directories(m_data / "tracks/Group/Empty");
    std::filesystem::create_directories(m_data / "tracks/Nothing/Inside");
    MakeTrack("tracks/.hidden");
    MakeTrack("tracks/Group/.hidden");
    MakeTrack("tracks/Broken");
    fixtures::FlipByte(m_data / "tracks/Broken/grid.txt.enc", 2);
    MakeTrack("tracks/Dropped/Layout");
    fixtures::FlipByte(m_data / "tracks/Dropped/Layout/track.txt.enc", 20);
    WriteBytes(m_data / "tracks/stray.txt", {1});

    ASSERT_TRUE(ScanTracks(root.c_str()));
    EXPECT_EQ(TrackPaths(), (std::vector<std::string>{root + "\\tracks\\Alpha", root + "\\tracks\\Group\\Long",
                                                      root + "\\tracks\\Group\\Short"}));
    EXPECT_FALSE(g_TrackDefinitions[0]->m_isLayout);
    EXPECT_TRUE(g_TrackDefinitions[1]->m_isLayout);
    EXPECT_EQ(std::string(g_TrackDefinitions[2]->m_folder), root + "\\tracks\\Group");

    // A rescan replaces the list.
    ASSERT_TRUE(ScanTracks(root.c_str()));
    EXPECT_EQ(g_TrackDefinitions.GetSize(), 3);
    // The name is matched without regard to case. MakeTrack gives these tracks the same display
    // name, so this also shows that the first match wins.
    EXPECT_EQ(FindTrackDefinition("ALPHA RING"), g_TrackDefinitions[0]);

    TempFolder empty;
    std::filesystem::create_directories(empty / "tracks/Nothing");
    // Finding no track is a failure here, and the tracks of the previous scan must be gone. A
    // series scan that finds nothing is accepted.
    EXPECT_FALSE(ScanTracks(empty.Path().c_str()));
    EXPECT_TRUE(g_TrackDefinitions.IsEmpty());
}

TEST_F(CatalogueTest, TheSeriesScanMayFindNothing)
{
    std::string root = m_data.Path();
    ScanSeries(root.c_str());  // no series folder at all
    EXPECT_TRUE(g_SeriesDefinitions.IsEmpty());
    std::filesystem::create_directories(m_data / "series");
    ScanSeries(root.c_str());
    EXPECT_TRUE(g_SeriesDefinitions.IsEmpty());

    // B is written before A, yet Alpha Cup must come first: the order follows the folder names and
    // not the time of creation. The hidden .old and the folder without a series.txt give no entry.
    WriteDataFile(m_data / "series/B/series.txt", "SeriesName=Beta Cup\n");
    WriteDataFile(m_data / "series/A/series.txt", "SeriesName=Alpha Cup\n");
    WriteDataFile(m_data / "series/.old/series.txt", "SeriesName=Old Cup\n");
    std::filesystem::create_directories(m_data / "series/NoFile");
    ScanSeries(root.c_str());
    ASSERT_EQ(g_SeriesDefinitions.GetSize(), 2);
    EXPECT_STREQ(g_SeriesDefinitions[0]->m_seriesName, "Alpha Cup");
    EXPECT_EQ(FindSeriesDefinition("beta cup"), g_SeriesDefinitions[1]);
    ScanSeries(root.c_str());
    EXPECT_EQ(g_SeriesDefinitions.GetSize(), 2);
}

TEST_F(CatalogueTest, SkyTexturesAreListedOnceHoweverOftenTheyAreScanned)
{
    std::string root = m_data.Path();
    WriteBytes(m_data / "skydome/dusk.dds", {1});
    WriteBytes(m_data / "skydome/Clear.DDS", {1});
    WriteBytes(m_data / "skydome/readme.txt", {1});
    CArray<VelkaroEngine::CStr> skies;
    // The same array is passed twice, so the second scan has to empty it first, or it would hold
    // four entries. The extension is matched in either case, and the names keep their spelling,
    // with a path relative to the data folder.
    for (int scan = 0; scan < 2; ++scan) {
        ScanSkyTextures(skies, root.c_str());
        ASSERT_EQ(skies.GetSize(), 2) << scan;
        EXPECT_STREQ(skies[0].GetText(), "skydome\\Clear.DDS");
        EXPECT_STREQ(skies[1].GetText(), "skydome\\dusk.dds");
    }
    TempFolder none;
    // Without a skydome folder the array must be emptied too, and not left with the textures of
    // the last scan.
    ScanSkyTextures(skies, none.Path().c_str());
    EXPECT_TRUE(skies.IsEmpty());
}

}  // namespace
