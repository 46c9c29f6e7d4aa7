// Saved files are outside input: every cut and every flipped byte must give a clean answer, and
// whatever loads must save and load again to the same bytes.
#include "GameFixtures.h"
#include "game/data/LapRecords.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

using fixtures::ReadBytes;
using fixtures::WriteBytes;

// The profile helpers share one file: RichProfiles writes a good profiles.dat and returns its
// bytes, and CheckProfiles overwrites that file with a damaged copy. The cars and series it
// registers stay in the global lists until TearDown, so the damaged copies are loaded against the
// same catalogue the good file was saved with.
class DamagedFilesTest : public fixtures::GameDataTest {
protected:
    std::vector<uint8_t> RichProfiles()
    {
        // The catalogue must be filled before the profiles, because BuyCar below is handed entries
        // of g_CarDefinitions.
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
            // The same setup is added twice, so the saved list holds two entries with equal names.
            profile->m_setups.Add(setup);
            profile->m_setups.Add(setup);
        }
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(SaveProfiles());
        return ReadBytes(m_home / "profiles.dat");
    }

    // Loads the damaged bytes; whatever loaded must survive a save and a second load unchanged.
    void CheckProfiles(const std::vector<uint8_t>& bytes, const char* what, size_t where)
    {
        WriteBytes(m_home / "profiles.dat", bytes);
        // The result is ignored on purpose: a damaged file may load or be refused, and both are
        // acceptable here. What counts is the state left in g_Profiles.
        LoadProfiles();
        int32_t count = g_Profiles.GetSize();
        // The good file held two profiles, so damage must not produce more. A fatal failure here
        // leaves just this helper, and the calling loop goes on to its next damaged copy.
        ASSERT_LE(count, 2) << what << " " << where;
        ASSERT_TRUE(SaveProfiles()) << what << " " << where;
        // The comparison starts from this first save and not from the damaged bytes, because
        // loading may have corrected or dropped values. From here on nothing may change: the
        // second load must succeed, give the same count and save to these same bytes.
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
    // Cuts fall at 0, 13, 26 and so on, so the first round tests an empty file.
    for (size_t cut = 0; cut < good.size(); cut += 13)
        CheckProfiles(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)), "cut", cut);

    // A fixed seed repeats the same damage on each run, so a reported offset can be reproduced.
    std::mt19937 random(1234);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> bytes = good;
        size_t at = random() % bytes.size();
        // The new byte can equal the old one, in which case the round simply checks an intact
        // file.
        bytes[at] = static_cast<uint8_t>(random());
        CheckProfiles(bytes, "flip", at);
    }
}

TEST_F(DamagedFilesTest, LapRecordsCutAnywhereOrWithAFlippedByteFailCleanly)
{
    CLapRecords source;
    // The pair (i % 2, i % 3) repeats every six steps, so two tracks with three classes each get
    // two calls per list: i = 0 and i = 6 both go to track B, class 0, with times 1000 and 1006.
    for (int i = 0; i < 12; ++i)
        source.AddRecord(i % 2 ? "data\\tracks\\A" : "data\\tracks\\B", i % 3, "Fute", "Ann", 1000 + i, true);
    std::string path = m_home / "records.dat";
    std::string backup = m_home / "records.dat.bak";
    ASSERT_TRUE(source.Save(path.c_str()));
    std::vector<uint8_t> good = ReadBytes(path);

    std::mt19937 random(99);
    for (int i = 0; i < 400; ++i) {
        std::vector<uint8_t> bytes = good;
        if (i % 2) {
            // The remainder is below the full size, so odd rounds always lose at least one byte
            // and may lose all of them.
            bytes.resize(random() % good.size());
        } else {
            size_t at = random() % bytes.size();
            bytes[at] = static_cast<uint8_t>(random());
        }
        WriteBytes(path, bytes);
        // A backup from an earlier round would break the check below that a successful load leaves
        // none.
        std::filesystem::remove(backup);
        CLapRecords records;
        if (!records.Load(path.c_str())) {
            // Nothing of a file that failed is kept in the table, and all of it beside it.
            ASSERT_TRUE(records.m_tracks.IsEmpty()) << i;
            ASSERT_EQ(ReadBytes(backup), bytes) << i;
            continue;
        }
        ASSERT_FALSE(std::filesystem::exists(backup)) << i;
        // Whatever loads keeps the table's rules and saves and loads again to the same bytes.
        for (const TrackLapRecords* track : records.m_tracks) {
            ASSERT_EQ(track->m_trackPath[259], '\0');
            // The lookup must return this very object. If two tracks had the same path, it would
            // give one of them for both and the check would fail for the other, so this also rules
            // out duplicates; the class lookup below does the same.
            ASSERT_EQ(records.FindTrack(track->m_trackPath), track) << i;
            for (const CarClassLapRecords* list : track->m_classes) {
                ASSERT_EQ(records.FindClass(track->m_trackPath, list->m_carClass), list) << i;
                ASSERT_LE(list->m_entries.GetSize(), 10) << i;
                for (int32_t e = 0; e < list->m_entries.GetSize(); ++e) {
                    const LapRecordEntry* entry = list->m_entries[e];
                    ASSERT_GE(entry->lapTime, 0) << i;
                    if (e > 0) {
                        // Times rise through the list, and equal neighbours are allowed.
                        ASSERT_LE(list->m_entries[e - 1]->lapTime, entry->lapTime) << i;
                    }
                    ASSERT_EQ(entry->carName[255], '\0');
                    ASSERT_EQ(entry->driverName[255], '\0');
                }
            }
        }
        ASSERT_TRUE(records.Save(path.c_str()));
        std::vector<uint8_t> saved = ReadBytes(path);
        CLapRecords again;
        ASSERT_TRUE(again.Load(path.c_str())) << i;
        ASSERT_TRUE(again.Save(path.c_str()));
        ASSERT_EQ(ReadBytes(path), saved) << i;
        // Adding to whatever was read stays within the ten kept per class.
        records.AddRecord("data\\tracks\\A", 1, "Brisk", "Bob", 1, true);
        // The damaged file may have loaded without this track or class, so the lookup relies on
        // AddRecord having made the list.
        EXPECT_LE(records.FindClass("data\\tracks\\A", 1)->m_entries.GetSize(), 10);
    }
}

// A save killed mid-write leaves its temporary file, named after the file with a dot and six
// letters or digits. The next load or save of that file removes those, and nothing else.
TEST_F(DamagedFilesTest, TemporariesLeftByKilledSavesGoAtTheNextLoadOrSave)
{
    const struct {
        const char*           what;
        const char*           file;
        std::function<void()> action;
    } cases[] = {
        {"profiles loaded", "profiles.dat", [] { LoadProfiles(); }},
        {"profiles saved", "profiles.dat", [] { EXPECT_TRUE(SaveProfiles()); }},
        {"records loaded", "records.dat", [] { LoadLapRecords(); }},
        {"records saved", "records.dat", [] { EXPECT_TRUE(SaveLapRecords()); }},
    };
    for (const auto& c : cases) {
        // All cases share one save folder, so it is emptied first; otherwise leftovers of one case
        // would decide the next.
        for (const auto& entry : std::filesystem::directory_iterator(m_home.Path()))
            std::filesystem::remove_all(entry.path());
        const std::string file = c.file;
        const std::string other = file == "profiles.dat" ? "records.dat" : "profiles.dat";
        WriteBytes(m_home / file, std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0});
        std::vector<std::string> stale = {file + ".Ab12Cd", file + ".000000", file + ".zzZZ99"};
        for (const std::string& name : stale)
            WriteBytes(m_home / name, std::vector<uint8_t>(100, 0xEE));
        // Made the way a save makes its temporary file.
        std::string made = m_home / (file + ".XXXXXX");
        // mkstemp replaces the six X characters inside the string itself, so afterwards made holds
        // the real path.
        int fd = mkstemp(made.data());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "half", 4), 4);
        close(fd);
        stale.push_back(made.substr(made.find_last_of('/') + 1));

        // Near misses of the pattern: suffixes of three, five and seven characters, a hyphen, no
        // dot, a prefix, and a proper temporary name that belongs to the other save file.
        std::vector<std::string> kept = {file + ".bak", file + ".Ab12C", file + ".Ab12Cd7", file + ".Ab-2Cd",
                                         file + "XAb12Cd", "x" + file + ".Ab12Cd", other + ".Ab12Cd", "target"};
        for (const std::string& name : kept)
            WriteBytes(m_home / name, std::vector<uint8_t>(10, 0x11));
        // Not regular files, and the temporary file of a save still running (it holds a lock).
        std::filesystem::create_directory(m_home / (file + ".Folder"));
        // Folder, Linked and LiveUp all have six letters, so these names do fit the pattern. Only
        // the kind of entry or the lock can spare them.
        std::filesystem::create_symlink(m_home / "target", m_home / (file + ".Linked"));
        std::string live = m_home / (file + ".LiveUp");
        WriteBytes(live, std::vector<uint8_t>(10, 0x22));
        int liveFd = open(live.c_str(), O_RDONLY);
        ASSERT_GE(liveFd, 0);
        // A flock lock belongs to the open file description, so a second open of the file
        // conflicts with it even inside this process. The descriptor must therefore stay open
        // until the action has run.
        ASSERT_EQ(flock(liveFd, LOCK_EX | LOCK_NB), 0);
        kept.insert(kept.end(), {file + ".Folder", file + ".Linked", file + ".LiveUp", file});

        c.action();
        close(liveFd);
        for (const std::string& name : stale)
            EXPECT_FALSE(std::filesystem::exists(m_home / name)) << c.what << ": " << name;
        // symlink_status looks at the link itself, where a plain exists would follow it to the
        // target.
        for (const std::string& name : kept)
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(m_home / name))) << c.what << ": " << name;
        // The link's target must also keep its content, so nothing was written or deleted through
        // the link.
        EXPECT_EQ(ReadBytes(m_home / "target"), std::vector<uint8_t>(10, 0x11)) << c.what;
    }
}

}  // namespace
