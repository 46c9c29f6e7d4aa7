// Saved files are outside input: every cut and every flipped byte must give a clean answer, and
// whatever loads must save and load again to the same bytes.
#include "GameFixtures.h"
#include "game/data/LapRecords.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using fixtures::ReadBytes;
using fixtures::WriteBytes;

class DamagedFilesTest : public fixtures::GameDataTest {
protected:
    std::vector<uint8_t> RichProfiles()
    {
        fixtures::AddCar("Fute");
        fixtures::AddCar("Brisk");
        fixtures::AddSeries("Cup", 3);
        for (const char* name : {"Ann", "Bob"}) {
            CUserProfile* profile = new CUserProfile;
            CopyTextField(profile->m_name, sizeof(profile->m_name), name);
            g_Profiles.Add(profile);
            profile->m_career.BuyCar(g_CarDefinitions[0], 1);
            profile->m_career.BuyCar(g_CarDefinitions[1], 0);
            const DeformationWeight weights[3] = {{1, 0, 0}, {0.5f, 0.5f, 0}, {0, 0, 1}};
            profile->m_career.m_cars[0]->StoreDamageDeformation(weights, 3);
            profile->m_career.RecordResult("Cup", 2, 1);
            profile->m_options.SetNamedValue("odometer", 12.0f);
            CCarParams setup;
            CopyTextField(setup.m_setupName, sizeof(setup.m_setupName), "Setup");
            profile->m_setups.Add(setup);
            profile->m_setups.Add(setup);
        }
        EXPECT_TRUE(SaveProfiles());
        return ReadBytes(m_home / "profiles.dat");
    }

    // Loads the damaged bytes; whatever loaded must survive a save and a second load unchanged.
    void CheckProfiles(const std::vector<uint8_t>& bytes, const char* what, size_t where)
    {
        WriteBytes(m_home / "profiles.dat", bytes);
        LoadProfiles();
        int32_t count = g_Profiles.GetSize();
        ASSERT_LE(count, 2) << what << " " << where;
        ASSERT_TRUE(SaveProfiles()) << what << " " << where;
        std::vector<uint8_t> saved = ReadBytes(m_home / "profiles.dat");
        ASSERT_TRUE(LoadProfiles()) << what << " " << where;
        ASSERT_EQ(g_Profiles.GetSize(), count) << what << " " << where;
        ASSERT_TRUE(SaveProfiles());
        ASSERT_EQ(ReadBytes(m_home / "profiles.dat"), saved) << what << " " << where;
    }
};

TEST_F(DamagedFilesTest, ProfilesCutAnywhereOrWithAFlippedByteFailCleanly)
{
    std::vector<uint8_t> good = RichProfiles();
    for (size_t cut = 0; cut < good.size(); cut += 13)
        CheckProfiles(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)), "cut", cut);

    std::mt19937 random(1234);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> bytes = good;
        size_t at = random() % bytes.size();
        bytes[at] = static_cast<uint8_t>(random());
        CheckProfiles(bytes, "flip", at);
    }
}

TEST_F(DamagedFilesTest, LapRecordsCutAnywhereOrWithAFlippedByteFailCleanly)
{
    CLapRecords source;
    for (int i = 0; i < 12; ++i)
        source.AddRecord(i % 2 ? "data\\tracks\\A" : "data\\tracks\\B", i % 3, "Fute", "Ann", 1000 + i, true);
    std::string path = m_home / "records.dat";
    ASSERT_TRUE(source.Save(path.c_str()));
    std::vector<uint8_t> good = ReadBytes(path);

    std::mt19937 random(99);
    for (int i = 0; i < 400; ++i) {
        std::vector<uint8_t> bytes = good;
        if (i % 2) {
            bytes.resize(random() % good.size());
        } else {
            size_t at = random() % bytes.size();
            bytes[at] = static_cast<uint8_t>(random());
        }
        WriteBytes(path, bytes);
        CLapRecords records;
        records.Load(path.c_str());
        for (const TrackLapRecords* track : records.m_tracks) {
            ASSERT_EQ(track->m_trackPath[259], '\0');
            for (const CarClassLapRecords* list : track->m_classes) {
                for (const LapRecordEntry* entry : list->m_entries) {
                    ASSERT_EQ(entry->carName[255], '\0');
                    ASSERT_EQ(entry->driverName[255], '\0');
                }
            }
        }
        // Adding to whatever was read stays within the ten kept per class.
        records.AddRecord("data\\tracks\\A", 1, "Brisk", "Bob", 1, true);
        EXPECT_LE(records.FindClass("data\\tracks\\A", 1)->m_entries.GetSize(), 10);
    }
}

}  // namespace
