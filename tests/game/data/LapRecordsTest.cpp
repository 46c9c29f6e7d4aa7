#include "game/data/LapRecords.h"

#include "GameFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using fixtures::PutInt32;
using fixtures::PutText;
using fixtures::ReadBytes;
using fixtures::WriteBytes;

class LapRecordsTest : public fixtures::GameDataTest {
protected:
    std::string RecordsPath() const { return m_home / "records.dat"; }

    static std::vector<int32_t> Times(const CLapRecords& records, const char* track, int32_t carClass)
    {
        std::vector<int32_t> times;
        if (const CarClassLapRecords* list = records.FindClass(track, carClass)) {
            for (const LapRecordEntry* entry : list->m_entries)
                times.push_back(entry->lapTime);
        }
        return times;
    }

    static void Fill(CLapRecords& records, int count)
    {
        for (int i = 0; i < count; ++i)
            records.AddRecord("data\\tracks\\Alpha", 1, "Fute", "Ann", 1000 + 100 * i, true);
    }
};

TEST_F(LapRecordsTest, AFirstLapCreatesTheTrackAndClass)
{
    CLapRecords records;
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
    std::vector<uint8_t> expected(8 + (260 + 4 + 8 + 2 * entry) + (260 + 4 + 8 + entry), 0);
    PutInt32(expected, 0, 1);
    PutInt32(expected, 4, 2);
    size_t at = 8;
    PutText(expected, at, "data\\tracks\\Alpha");
    PutInt32(expected, at + 260, 1);
    PutInt32(expected, at + 264, 2);
    PutInt32(expected, at + 268, 2);
    size_t first = at + 272;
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

TEST_F(LapRecordsTest, MissingOrWrongVersionFilesLeaveTheTableAsItWas)
{
    CLapRecords records;
    records.AddRecord("data\\tracks\\Alpha", 1, "Fute", "Ann", 1000, true);
    EXPECT_FALSE(records.Load((m_home / "none.dat").c_str()));
    std::vector<uint8_t> wrong(8, 0);
    PutInt32(wrong, 0, 2);
    WriteBytes(RecordsPath(), wrong);
    EXPECT_FALSE(records.Load(RecordsPath().c_str()));
    WriteBytes(RecordsPath(), std::vector<uint8_t>{1, 0});
    EXPECT_FALSE(records.Load(RecordsPath().c_str()));
    EXPECT_EQ(Times(records, "data\\tracks\\Alpha", 1), (std::vector<int32_t>{1000}));
}

TEST_F(LapRecordsTest, AFileCutShortOrWithBadCountsKeepsOnlyCompleteEntries)
{
    CLapRecords source;
    Fill(source, 3);
    ASSERT_TRUE(source.Save(RecordsPath().c_str()));
    std::vector<uint8_t> good = ReadBytes(RecordsPath());
    const size_t firstEntry = 8 + 272;
    const size_t entry = 516;
    const struct {
        const char*          what;
        size_t               length;
        size_t               countAt;
        int32_t              count;
        std::vector<int32_t> kept;
    } cases[] = {
        {"cut inside the third entry", firstEntry + 2 * entry + 100, 0, 0, {1000, 1100}},
        {"cut after the class header", firstEntry, 0, 0, {}},
        {"entry count past the end", good.size(), 8 + 268, 0x7FFFFFFF, {1000, 1100, 1200}},
        {"negative entry count", good.size(), 8 + 268, -1, {}},
        {"huge track count", good.size(), 4, 0x40000000, {1000, 1100, 1200}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<long>(c.length));
        if (c.countAt)
            PutInt32(bytes, c.countAt, c.count);
        WriteBytes(RecordsPath(), bytes);
        CLapRecords records;
        EXPECT_FALSE(records.Load(RecordsPath().c_str())) << c.what;
        EXPECT_EQ(Times(records, "data\\tracks\\Alpha", 1), c.kept) << c.what;
    }
}

TEST_F(LapRecordsTest, AFailedSaveKeepsTheOldFile)
{
    CLapRecords records;
    Fill(records, 2);
    ASSERT_TRUE(records.Save(RecordsPath().c_str()));
    std::vector<uint8_t> before = ReadBytes(RecordsPath());
    Fill(records, 5);
    InjectSaveFault(ESaveFault::Write, 700);
    EXPECT_FALSE(records.Save(RecordsPath().c_str()));
    EXPECT_EQ(ReadBytes(RecordsPath()), before);
    EXPECT_FALSE(records.Save((m_home / "no-such-folder/records.dat").c_str()));
}

TEST_F(LapRecordsTest, TheGlobalTableLivesInTheSaveFolder)
{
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
