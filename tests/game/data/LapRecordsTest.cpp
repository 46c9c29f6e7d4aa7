/*
 * Checks how CLapRecords ranks laps per track and car class, and how the table travels to and from
 * records.dat. Tests add laps with AddRecord or write hand-built bytes with Encode, then compare
 * through Times or Tables, which reduce the table to plain vectors of lap times. Unreadable and
 * damaged files are told apart by what they leave in memory, and both must leave a copy in
 * records.dat.bak. The last test uses the shared g_LapRecords, so it clears that table before and
 * after its work.
 */
#include "game/data/LapRecords.h"

#include "GameFixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using fixtures::PutInt32;
using fixtures::PutText;
using fixtures::ReadBytes;
using fixtures::WriteBytes;

// A class and a track as stored in a file or held in the table, by lap times alone.
struct StoredClass {
    int32_t              carClass;
    std::vector<int32_t> times;
    bool operator==(const StoredClass&) const = default;
};
struct StoredTrack {
    std::string              path;
    std::vector<StoredClass> classes;
    bool operator==(const StoredTrack&) const = default;
};

class LapRecordsTest : public fixtures::GameDataTest {
protected:
    std::string RecordsPath() const { return m_home / "records.dat"; }
    std::string BackupPath() const { return m_home / "records.dat.bak"; }

    // records.dat holding the tables as given; driver names "d0", "d1", ... in file order.
    static std::vector<uint8_t> Encode(const std::vector<StoredTrack>& tracks)
    {
        // The header is the version (1) and the track count. A track adds 264 bytes (260 for the
        // path, 4 for the class count), a class 8 and an entry 516 (4 for the time, 256 for the
        // car name, 256 for the driver name). Growing with zeros first leaves the tails of the
        // texts zero.
        std::vector<uint8_t> bytes(8, 0);
        PutInt32(bytes, 0, 1);
        PutInt32(bytes, 4, static_cast<int32_t>(tracks.size()));
        // Counts on across classes and tracks, so a driver name still tells where an entry stood
        // in the file after the loader has sorted or merged it.
        int ordinal = 0;
        for (const StoredTrack& track : tracks) {
            size_t at = bytes.size();
            bytes.resize(at + 264, 0);
            PutText(bytes, at, track.path.c_str());
            PutInt32(bytes, at + 260, static_cast<int32_t>(track.classes.size()));
            for (const StoredClass& records : track.classes) {
                at = bytes.size();
                bytes.resize(at + 8, 0);
                PutInt32(bytes, at, records.carClass);
                PutInt32(bytes, at + 4, static_cast<int32_t>(records.times.size()));
                for (int32_t time : records.times) {
                    at = bytes.size();
                    bytes.resize(at + 516, 0);
                    PutInt32(bytes, at, time);
                    PutText(bytes, at + 4, "Fute");
                    PutText(bytes, at + 260, ("d" + std::to_string(ordinal++)).c_str());
                }
            }
        }
        return bytes;
    }

    // Copies the table in the order it is held, without sorting, so a comparison also proves the
    // order of tracks, classes and entries. A class with no entries stays visible as an empty
    // vector.
    static std::vector<StoredTrack> Tables(const CLapRecords& records)
    {
        std::vector<StoredTrack> tracks;
        for (const TrackLapRecords* track : records.m_tracks) {
            StoredTrack& held = tracks.emplace_back(StoredTrack{track->m_trackPath, {}});
            for (const CarClassLapRecords* list : track->m_classes) {
                StoredClass& heldClass = held.classes.emplace_back(StoredClass{list->m_carClass, {}});
                for (const LapRecordEntry* entry : list->m_entries)
                    heldClass.times.push_back(entry->lapTime);
            }
        }
        return tracks;
    }

    static std::vector<int32_t> Times(const CLapRecords& records, const char* track, int32_t carClass)
    {
        std::vector<int32_t> times;
        if (const CarClassLapRecords* list = records.FindClass(track, carClass)) {
            for (const LapRecordEntry* entry : list->m_entries)
                times.push_back(entry->lapTime);
        }
        return times;
    }

    // Adds 1000, 1100, 1200 and so on, each slower than the one before. Ten of them fill an empty
    // table, with 1900 as the slowest. A second call adds the same times again as ties.
    static void Fill(CLapRecords& records, int count)
    {
        for (int i = 0; i < count; ++i)
            records.AddRecord("data\\tracks\\Alpha", 1, "Fute", "Ann", 1000 + 100 * i, true);
    }
};

TEST_F(LapRecordsTest, AFirstLapCreatesTheTrackAndClass)
{
    CLapRecords records;
    // The last argument decides whether the lap is stored. With false, AddRecord answers whether
    // the lap would qualify and must not even create the track's empty table.
    EXPECT_TRUE(records.AddRecord("data\\tracks\\Alpha", 2, "Fute", "Ann", 3000, false));
    EXPECT_TRUE(records.m_tracks.IsEmpty());
    EXPECT_TRUE(records.AddRecord("data\\tracks\\Alpha", 2, "Fute", "Ann", 3000, true));
    EXPECT_EQ(Times(records, "data\\tracks\\Alpha", 2), (std::vector<int32_t>{3000}));
    EXPECT_TRUE(records.AddRecord("data\\tracks\\Alpha", 3, "Fute", "Ann", 4000, true));
    EXPECT_EQ(records.m_tracks.GetSize(), 1);
    EXPECT_EQ(records.m_tracks[0]->m_classes.GetSize(), 2);
}

TEST_F(LapRecordsTest, RankingKeepsTheTenFastestAndEqualTimesRankAfter)
{
    // An equal time ranks below the one already there: 1100 added to 1000, 1100, 1200 takes third
    // place. In a full table 1900 would therefore be eleventh and does not qualify, while 1850
    // goes in tenth and pushes 1900 out.
    const struct {
        const char*          what;
        int                  stored;
        int32_t              lap;
        bool                 qualifies;
        std::vector<int32_t> after;
    } cases[] = {
        {"slower than all of three", 3, 5000, true, {1000, 1100, 1200, 5000}},
        {"equal ranks after", 3, 1100, true, {1000, 1100, 1100, 1200}},
        {"fastest goes first", 3, 10, true, {10, 1000, 1100, 1200}},
        {"slower than the tenth", 10, 9999, false, {1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900}},
        {"equal to the tenth", 10, 1900, false, {1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900}},
        {"faster than the tenth", 10, 1850, true, {1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1850}},
        {"new best of ten", 10, 1, true, {1, 1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800}},
    };
    for (const auto& c : cases) {
        CLapRecords records;
        Fill(records, c.stored);
        std::vector<int32_t> before = Times(records, "data\\tracks\\Alpha", 1);
        // Asks without storing, then stores: both calls must give the same answer, and the first
        // must leave the times as they were.
        EXPECT_EQ(records.AddRecord("data\\tracks\\Alpha", 1, "Brisk", "Bob", c.lap, false), c.qualifies) << c.what;
        EXPECT_EQ(Times(records, "data\\tracks\\Alpha", 1), before) << c.what;
        EXPECT_EQ(records.AddRecord("data\\tracks\\Alpha", 1, "Brisk", "Bob", c.lap, true), c.qualifies) << c.what;
        EXPECT_EQ(Times(records, "data\\tracks\\Alpha", 1), c.after) << c.what;
    }
}

TEST_F(LapRecordsTest, TrackPathsDifferingInCaseShareOneTable)
{
    CLapRecords records;
    records.AddRecord("data\\tracks\\Alpha", 1, "Fute", "Ann", 2000, true);
    records.AddRecord("DATA\\TRACKS\\alpha", 1, "Fute", "Bob", 1500, true);
    EXPECT_EQ(records.m_tracks.GetSize(), 1);
    EXPECT_EQ(Times(records, "data\\tracks\\ALPHA", 1), (std::vector<int32_t>{1500, 2000}));
}

TEST_F(LapRecordsTest, DefinitionsGiveThePathClassAndCarName)
{
    CCarDefinition* car = fixtures::AddCar("Fute GT", 1000, 4);
    CTrackDefinition track;
    CopyTextField(track.m_path, sizeof(track.m_path), "data\\tracks\\Beta");
    CLapRecords records;
    // 300 characters do not fit the 256-byte driver name field, so 255 are kept and the last byte
    // stays for the terminator.
    std::string longName(300, 'd');
    EXPECT_TRUE(records.AddRecord(&track, car, longName.c_str(), 4321, true));
    const CarClassLapRecords* list = records.FindClass("data\\tracks\\beta", 4);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->m_entries[0]->carName, "Fute GT");
    EXPECT_EQ(std::string(list->m_entries[0]->driverName), std::string(255, 'd'));
}

TEST_F(LapRecordsTest, FileMatchesTheFieldByFieldFixtureAndRoundTrips)
{
    CLapRecords records;
    records.AddRecord("data\\tracks\\Alpha", 2, "Fute", "Ann", 3000, true);
    records.AddRecord("data\\tracks\\Alpha", 2, "Brisk", "Bob", 2500, true);
    records.AddRecord("data\\tracks\\Beta", 0, "Fute", "Cid", 4000, true);
    ASSERT_TRUE(records.Save(RecordsPath().c_str()));

    const size_t entry = 4 + 256 + 256;
    // Built by hand and not through Encode, so car names are checked too. The size is 8 + (272 +
    // 1032) + (272 + 516) = 2100 bytes. Starting from zeros means that Save must also write zeros
    // after the end of each text.
    std::vector<uint8_t> expected(8 + (260 + 4 + 8 + 2 * entry) + (260 + 4 + 8 + entry), 0);
    PutInt32(expected, 0, 1);
    PutInt32(expected, 4, 2);
    size_t at = 8;
    PutText(expected, at, "data\\tracks\\Alpha");
    PutInt32(expected, at + 260, 1);
    PutInt32(expected, at + 264, 2);
    PutInt32(expected, at + 268, 2);
    size_t first = at + 272;
    // Bob's 2500 was added second but ranks first, so it is also written first: the file holds
    // entries in ranking order.
    PutInt32(expected, first, 2500);
    PutText(expected, first + 4, "Brisk");
    PutText(expected, first + 260, "Bob");
    PutInt32(expected, first + entry, 3000);
    PutText(expected, first + entry + 4, "Fute");
    PutText(expected, first + entry + 260, "Ann");
    at = first + 2 * entry;
    PutText(expected, at, "data\\tracks\\Beta");
    PutInt32(expected, at + 260, 1);
    PutInt32(expected, at + 264, 0);
    PutInt32(expected, at + 268, 1);
    PutInt32(expected, at + 272, 4000);
    PutText(expected, at + 276, "Fute");
    PutText(expected, at + 532, "Cid");
    EXPECT_EQ(ReadBytes(RecordsPath()), expected);

    CLapRecords read;
    ASSERT_TRUE(read.Load(RecordsPath().c_str()));
    EXPECT_EQ(Times(read, "data\\tracks\\Alpha", 2), (std::vector<int32_t>{2500, 3000}));
    ASSERT_TRUE(read.Save(RecordsPath().c_str()));
    EXPECT_EQ(ReadBytes(RecordsPath()), expected);
}

TEST_F(LapRecordsTest, MissingOrWrongVersionFilesLeaveTheTableAsItWasAndAreKept)
{
    CLapRecords records;
    records.AddRecord("data\\tracks\\Alpha", 1, "Fute", "Ann", 1000, true);
    EXPECT_FALSE(records.Load((m_home / "none.dat").c_str()));
    EXPECT_FALSE(std::filesystem::exists(BackupPath()));
    std::vector<uint8_t> wrong(8, 0);
    PutInt32(wrong, 0, 2);
    // One file has a full header with version 2, the other ends after 2 bytes, before the version
    // is complete. The backup is not deleted between the two, so the second failed load has to
    // replace the first copy.
    for (const std::vector<uint8_t>& bytes : {wrong, std::vector<uint8_t>{1, 0}}) {
        WriteBytes(RecordsPath(), bytes);
        EXPECT_FALSE(records.Load(RecordsPath().c_str()));
        EXPECT_EQ(ReadBytes(BackupPath()), bytes);
        EXPECT_EQ(ReadBytes(RecordsPath()), bytes);
    }
    // A file refused at its version leaves the old lap in place, unlike a file that breaks further
    // on, which empties the table.
    EXPECT_EQ(Times(records, "data\\tracks\\Alpha", 1), (std::vector<int32_t>{1000}));
}

TEST_F(LapRecordsTest, AFileCutShortOrWithBadCountsLoadsNothingAndIsKept)
{
    CLapRecords source;
    Fill(source, 3);
    ASSERT_TRUE(source.Save(RecordsPath().c_str()));
    std::vector<uint8_t> good = ReadBytes(RecordsPath());
    // The first entry starts at 280: 8 bytes of file header, 264 of track and 8 of class header.
    // Three entries make the good file 1828 bytes long.
    const size_t firstEntry = 8 + 272;
    const size_t entry = 516;
    // A countAt of 0 means that the file is just shortened, since offset 0 holds the version and
    // not a count. Offsets 4, 268 and 276 are the track, class and entry counts. The huge values
    // claim far more data than the file holds.
    const struct {
        const char* what;
        size_t      length;
        size_t      countAt;
        int32_t     count;
    } cases[] = {
        {"cut inside the third entry", firstEntry + 2 * entry + 100, 0, 0},
        {"cut after the class header", firstEntry, 0, 0},
        {"entry count past the end", good.size(), 8 + 268, 0x7FFFFFFF},
        {"negative entry count", good.size(), 8 + 268, -1},
        {"negative class count", good.size(), 8 + 260, -1},
        {"huge track count", good.size(), 4, 0x40000000},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<long>(c.length));
        if (c.countAt)
            PutInt32(bytes, c.countAt, c.count);
        WriteBytes(RecordsPath(), bytes);
        std::filesystem::remove(BackupPath());
        // What was in the table before goes too: a part of a file is no table.
        CLapRecords records;
        records.AddRecord("data\\tracks\\Beta", 1, "Fute", "Ann", 1000, true);
        EXPECT_FALSE(records.Load(RecordsPath().c_str())) << c.what;
        EXPECT_TRUE(records.m_tracks.IsEmpty()) << c.what;
        EXPECT_EQ(ReadBytes(BackupPath()), bytes) << c.what;
        EXPECT_EQ(ReadBytes(RecordsPath()), bytes) << c.what;
    }
}

TEST_F(LapRecordsTest, TablesBreakingTheirRulesAreMendedAtLoad)
{
    using Classes = std::vector<StoredClass>;
    // Times from 2500 down to 100. Cutting to ten before sorting would keep 2500 to 1600 instead
    // of 100 to 1000.
    std::vector<int32_t> descending;
    for (int32_t i = 25; i >= 1; --i)
        descending.push_back(100 * i);
    // Times are sorted, negative ones dropped, and repeated classes or tracks merged into the
    // first occurrence, which keeps its place and spelling. For 500, -3, 200, INT32_MIN, 0 the
    // drivers are d0 to d4, and d4, d2, d0 remain. A class left without times stays as an empty
    // list. Merging has to be stable for ties: the 500 of d0 stays ahead of the 500 of d2.
    const struct {
        const char*               what;
        std::vector<StoredTrack>  stored;
        std::vector<StoredTrack>  loaded;
        std::vector<std::string>  firstDrivers;  // of the first class of the first track, when given
    } cases[] = {
        {"25 entries slowest first", {{"T", Classes{{1, descending}}}},
         {{"T", Classes{{1, {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}}}}}, {}},
        {"negative times dropped, zero kept", {{"T", Classes{{1, {500, -3, 200, INT32_MIN, 0}}}}},
         {{"T", Classes{{1, {0, 200, 500}}}}}, {"d4", "d2", "d0"}},
        {"only negative times", {{"T", Classes{{1, {-1}}, {2, {7}}}}}, {{"T", Classes{{1, {}}, {2, {7}}}}}, {}},
        {"a class stored twice", {{"T", Classes{{1, {300, 100}}, {2, {50}}, {1, {400, 200}}}}},
         {{"T", Classes{{1, {100, 200, 300, 400}}, {2, {50}}}}}, {}},
        {"a track stored twice in another case",
         {{"data\\tracks\\Alpha", Classes{{1, {900}}}}, {"U", Classes{{4, {1}}}},
          {"DATA\\TRACKS\\ALPHA", Classes{{3, {5}}, {1, {800}}}}},
         {{"data\\tracks\\Alpha", Classes{{1, {800, 900}}, {3, {5}}}}, {"U", Classes{{4, {1}}}}}, {}},
        {"merged copies keep their best ten",
         {{"T", Classes{{1, {10, 30, 50, 70, 90, 110, 130, 150}}}}, {"t", Classes{{1, {20, 40, 60, 80, 100, 120, 140, 160}}}}},
         {{"T", Classes{{1, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}}}}}, {}},
        {"equal times keep the order stored", {{"T", Classes{{1, {500, 400}}, {1, {500}}}}},
         {{"T", Classes{{1, {400, 500, 500}}}}}, {"d1", "d0", "d2"}},
    };
    for (const auto& c : cases) {
        WriteBytes(RecordsPath(), Encode(c.stored));
        CLapRecords records;
        EXPECT_TRUE(records.Load(RecordsPath().c_str())) << c.what;
        EXPECT_EQ(Tables(records), c.loaded) << c.what;
        if (!c.firstDrivers.empty()) {
            std::vector<std::string> drivers;
            for (const LapRecordEntry* entry : records.m_tracks[0]->m_classes[0]->m_entries)
                drivers.push_back(entry->driverName);
            EXPECT_EQ(drivers, c.firstDrivers) << c.what;
        }
        EXPECT_FALSE(std::filesystem::exists(BackupPath())) << c.what;
        // The mended table is what is saved, and it loads and saves as it is.
        ASSERT_TRUE(records.Save(RecordsPath().c_str())) << c.what;
        // Taken from the first save of the mended table. A second load and save must reproduce it
        // byte for byte, so mending finds nothing more to change.
        std::vector<uint8_t> saved = ReadBytes(RecordsPath());
        CLapRecords again;
        ASSERT_TRUE(again.Load(RecordsPath().c_str())) << c.what;
        EXPECT_EQ(Tables(again), c.loaded) << c.what;
        ASSERT_TRUE(again.Save(RecordsPath().c_str())) << c.what;
        EXPECT_EQ(ReadBytes(RecordsPath()), saved) << c.what;
    }
}

TEST_F(LapRecordsTest, ANegativeLapNeverQualifies)
{
    CLapRecords records;
    EXPECT_FALSE(records.AddRecord("data\\tracks\\Alpha", 1, "Fute", "Ann", -1, true));
    EXPECT_TRUE(records.m_tracks.IsEmpty());
    Fill(records, 2);
    EXPECT_FALSE(records.AddRecord("data\\tracks\\Alpha", 1, "Fute", "Ann", INT32_MIN, true));
    EXPECT_EQ(Times(records, "data\\tracks\\Alpha", 1), (std::vector<int32_t>{1000, 1100}));
}

TEST_F(LapRecordsTest, AFailedSaveKeepsTheOldFile)
{
    CLapRecords records;
    Fill(records, 2);
    ASSERT_TRUE(records.Save(RecordsPath().c_str()));
    std::vector<uint8_t> before = ReadBytes(RecordsPath());
    // Five more laps make seven, for a file of 280 + 7 * 516 = 3892 bytes. The fault after 700
    // bytes then strikes inside the first entry, when writing is well under way.
    Fill(records, 5);
    InjectSaveFault(ESaveFault::Write, 700);
    EXPECT_FALSE(records.Save(RecordsPath().c_str()));
    EXPECT_EQ(ReadBytes(RecordsPath()), before);
    EXPECT_FALSE(records.Save((m_home / "no-such-folder/records.dat").c_str()));
}

TEST_F(LapRecordsTest, TheGlobalTableLivesInTheSaveFolder)
{
    // The table is shared by the whole process, so laps left by another test would otherwise be
    // saved here. There is no file yet, hence the failed load.
    g_LapRecords.Clear();
    EXPECT_FALSE(LoadLapRecords());
    g_LapRecords.AddRecord("data\\tracks\\Alpha", 1, "Fute", "Ann", 1234, true);
    ASSERT_TRUE(SaveLapRecords());
    EXPECT_FALSE(ReadBytes(RecordsPath()).empty());
    g_LapRecords.Clear();
    ASSERT_TRUE(LoadLapRecords());
    EXPECT_EQ(Times(g_LapRecords, "data\\tracks\\Alpha", 1), (std::vector<int32_t>{1234}));
    g_LapRecords.Clear();
}

}  // namespace
