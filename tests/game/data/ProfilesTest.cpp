/*
 * Checks that driver profiles survive the trip through profiles.dat with their options, careers
 * and setups, and how much is saved from a file that is damaged. Tests fill g_Profiles, call
 * SaveProfiles, often alter the bytes on disk, and look at what LoadProfiles brings back.
 * SaveThree supplies the usual file, and RecordSize finds the offsets at which to cut or change
 * it. The profile list, the current index and the car catalogue are globals, so tests call
 * DeleteProfiles before loading when old state could hide a fault.
 */
#include "game/data/Profiles.h"

#include "GameFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using fixtures::AddCar;
using fixtures::GetInt32;
using fixtures::PutFloat;
using fixtures::PutInt32;
using fixtures::PutText;
using fixtures::ReadBytes;
using fixtures::WriteBytes;

class ProfilesTest : public fixtures::GameDataTest {
protected:
    std::string ProfilesPath() const { return m_home / "profiles.dat"; }

    // The pointer goes into g_Profiles and is also returned for further filling. Tests fetch
    // profiles from the list again after a reload, because loading builds new ones.
    static CUserProfile* AddProfile(const char* name)
    {
        CUserProfile* profile = new CUserProfile;
        CopyTextField(profile->m_name, sizeof(profile->m_name), name);
        g_Profiles.Add(profile);
        return profile;
    }

    static CCarParams Setup(const char* name, const char* car, float camber)
    {
        CCarParams setup;
        CopyTextField(setup.m_setupName, sizeof(setup.m_setupName), name);
        CopyTextField(setup.m_carName, sizeof(setup.m_carName), car);
        setup.m_frontCamber = camber;
        return setup;
    }

    // Three profiles with cars, results and setups, saved; the file's bytes are returned.
    std::vector<uint8_t> SaveThree()
    {
        // The two prices add up to the 12000 that the tests expect to be missing from the starting
        // credits of 30000.
        AddCar("Fute", 5000);
        AddCar("Brisk", 7000);
        fixtures::AddSeries("Cup", 2);
        for (const char* name : {"Ann", "Bob", "Cid"}) {
            CUserProfile* profile = AddProfile(name);
            profile->m_career.BuyCar(g_CarDefinitions[0], 0);
            profile->m_career.BuyCar(g_CarDefinitions[1], 1);
            profile->m_career.RecordResult("Cup", 1, 2);
            profile->m_options.m_laps = 4;
            profile->m_options.SetNamedValue(name, 1.5f);
            profile->m_setups.Add(Setup("Dry", "Fute", 1.0f));
            profile->m_setups.Add(Setup("Wet", "Brisk", 3.0f));
        }
        g_CurrentProfileIndex = 2;
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(SaveProfiles());
        return ReadBytes(ProfilesPath());
    }

    static std::vector<std::string> LoadedNames()
    {
        std::vector<std::string> names;
        for (const CUserProfile* profile : g_Profiles)
            names.push_back(profile->m_name);
        return names;
    }
};

std::vector<uint8_t> OptionsBlock(const CGameOptions& options)
{
    CSaveWriter out;
    options.Write(out);
    return out.GetBytes();
}

// Offset of each profile record in a file written by SaveThree.
size_t RecordSize(const std::vector<uint8_t>& bytes, size_t start)
{
    // Loads one record into a throwaway profile and takes the reader's position as its length. The
    // reader is given the rest of the file, so this relies on Load stopping at the end of its own
    // record. The first record starts at 8, after the file header.
    CSaveReader in(bytes.data() + start, bytes.size() - start);
    CUserProfile probe;
    EXPECT_TRUE(probe.Load(in));
    return in.GetPosition();
}

TEST_F(ProfilesTest, FileMatchesTheFieldByFieldFixtureAndRoundTrips)
{
    CUserProfile* profile = AddProfile("Driver One");
    profile->m_setups.Add(Setup("Grip", "Fute", 2.5f));
    g_CurrentProfileIndex = 0;
    ASSERT_TRUE(SaveProfiles());

    std::vector<uint8_t> options = OptionsBlock(profile->m_options);
    std::vector<uint8_t> expected(8, 0);
    PutInt32(expected, 0, 1);
    PutInt32(expected, 4, 1);
    size_t record = expected.size();
    expected.resize(record + 4 + 256, 0);
    PutInt32(expected, record, 1);
    PutText(expected, record + 4, "Driver One");
    expected.insert(expected.end(), options.begin(), options.end());
    size_t career = expected.size();
    // An empty career is 152 bytes: version 4 at the start, -1 at offset 12 and the 30000 credits
    // at offset 148. What is not set here must be zero in the file.
    expected.resize(career + 4 + 4 + 4 + 4 + 128 + 4 + 4, 0);
    PutInt32(expected, career, 4);
    PutInt32(expected, career + 12, -1);
    PutInt32(expected, career + 148, 30000);
    size_t setups = expected.size();
    // The setup count, one setup of 152 bytes and the index of the current profile, which closes
    // the file at setups + 156. Within the setup come version 2, two 64-byte names and then the
    // floats; 0.5 and 5.0 are values that Setup leaves at their defaults.
    expected.resize(setups + 4 + 152 + 4, 0);
    PutInt32(expected, setups, 1);
    PutInt32(expected, setups + 4, 2);
    PutText(expected, setups + 8, "Grip");
    PutText(expected, setups + 72, "Fute");
    PutFloat(expected, setups + 136, 2.5f);
    PutFloat(expected, setups + 140, 0.5f);
    PutFloat(expected, setups + 144, 5.0f);
    PutInt32(expected, setups + 156, 0);
    EXPECT_EQ(ReadBytes(ProfilesPath()), expected);

    DeleteProfiles();
    ASSERT_TRUE(LoadProfiles());
    ASSERT_EQ(g_Profiles.GetSize(), 1);
    ASSERT_TRUE(SaveProfiles());
    EXPECT_EQ(ReadBytes(ProfilesPath()), expected);
}

TEST_F(ProfilesTest, SaveAndLoadKeepNamesOptionsCareersAndSetupNames)
{
    std::vector<uint8_t> saved = SaveThree();
    // Changed after the save, so this 9.0 must not come back: the loaded setup has to show the
    // default that was written.
    g_Profiles[0]->m_setups[0].m_finalDrive = 9.0f;
    DeleteProfiles();
    ASSERT_TRUE(LoadProfiles());
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
    EXPECT_EQ(g_CurrentProfileIndex, 2);
    const CUserProfile* bob = g_Profiles[1];
    EXPECT_EQ(bob->m_options.m_laps, 4);
    EXPECT_FLOAT_EQ(bob->m_options.GetNamedValue("bob"), 1.5f);
    EXPECT_EQ(bob->m_career.m_cars.GetSize(), 2);
    EXPECT_EQ(bob->m_career.m_credits, 30000 - 12000);
    EXPECT_EQ(bob->m_career.GetSeriesResult("Cup", 1), 2);
    ASSERT_EQ(bob->m_setups.GetSize(), 2);
    EXPECT_STREQ(bob->m_setups[1].m_setupName, "Wet");
    EXPECT_FLOAT_EQ(bob->m_setups[1].m_frontCamber, 3.0f);
    EXPECT_FLOAT_EQ(bob->m_setups[0].m_finalDrive, CCarParams().m_finalDrive);
    ASSERT_TRUE(SaveProfiles());
    EXPECT_EQ(ReadBytes(ProfilesPath()), saved);
}

TEST_F(ProfilesTest, TheCurrentIndexIsClamped)
{
    // With two profiles the valid indexes are 0 and 1, so 7 comes back as 1 and -4 as 0. Loading
    // also has to replace the two profiles still in memory: were they kept, there would be four
    // and 7 would become 3. With no profiles the index is -1.
    const struct {
        int32_t stored;
        int32_t loaded;
    } cases[] = {{7, 1}, {1, 1}, {0, 0}, {-4, 0}};
    for (const auto& c : cases) {
        DeleteProfiles();
        AddProfile("A");
        AddProfile("B");
        g_CurrentProfileIndex = c.stored;
        ASSERT_TRUE(SaveProfiles());
        ASSERT_TRUE(LoadProfiles());
        EXPECT_EQ(g_CurrentProfileIndex, c.loaded) << c.stored;
    }
    DeleteProfiles();
    ASSERT_TRUE(SaveProfiles());
    ASSERT_TRUE(LoadProfiles());
    EXPECT_EQ(g_CurrentProfileIndex, -1);
}

TEST_F(ProfilesTest, ARecordWithoutASetupCountAtTheEndLoadsWithNoSetups)
{
    CUserProfile profile;
    CopyTextField(profile.m_name, sizeof(profile.m_name), "Old");
    profile.m_setups.Add(Setup("S", "Fute", 1.0f));
    CSaveWriter out;
    profile.Save(out);
    std::vector<uint8_t> bytes = out.GetBytes();
    bytes.resize(bytes.size() - 4 - 152);  // an older record: no setup list

    CUserProfile read;
    // A setup already in the profile must go, although the record has no setup list to put in its
    // place.
    read.m_setups.Add(Setup("Stale", "X", 0.0f));
    CSaveReader in(bytes);
    ASSERT_TRUE(read.Load(in));
    EXPECT_STREQ(read.m_name, "Old");
    EXPECT_TRUE(read.m_setups.IsEmpty());
}

TEST_F(ProfilesTest, ASetupOfAnUnknownVersionCostsOnlyThatSetup)
{
    std::vector<uint8_t> bytes = SaveThree();
    // The first setup of the second profile claims version 1.
    size_t second = 8 + RecordSize(bytes, 8);
    size_t secondSize = RecordSize(bytes, second);
    // A record ends with its setups, two of 152 bytes here, so the first lies 304 bytes before the
    // end. The check of the old value 2 proves that the offset hits the version.
    size_t firstSetup = second + secondSize - 2 * 152;
    ASSERT_EQ(GetInt32(bytes, firstSetup), 2);
    PutInt32(bytes, firstSetup, 1);
    WriteBytes(ProfilesPath(), bytes);

    DeleteProfiles();
    ASSERT_TRUE(LoadProfiles());
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
    ASSERT_EQ(g_Profiles[1]->m_setups.GetSize(), 1);
    EXPECT_STREQ(g_Profiles[1]->m_setups[0].m_setupName, "Wet");
    EXPECT_EQ(g_Profiles[2]->m_setups.GetSize(), 2);
    EXPECT_EQ(g_CurrentProfileIndex, 2);
}

TEST_F(ProfilesTest, AProfileNamingACarNoLongerInstalledKeepsEveryProfile)
{
    std::vector<uint8_t> bytes = SaveThree();
    CCarDefinition* brisk = g_CarDefinitions[1];
    // The definition leaves the catalogue but its pointer is kept, so that the same car can be
    // added back later.
    g_CarDefinitions.RemoveAt(1);

    DeleteProfiles();
    ASSERT_TRUE(LoadProfiles());
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
    for (const CUserProfile* profile : g_Profiles) {
        // One career car cannot be matched to a definition and is not listed. Both setups stay, as
        // a setup names its car by text.
        EXPECT_EQ(profile->m_career.m_cars.GetSize(), 1);
        EXPECT_EQ(profile->m_setups.GetSize(), 2);
    }
    EXPECT_EQ(ReadBytes(ProfilesPath()), bytes);  // loading never writes

    // Saved without the car and loaded with it again: nothing was lost on the way.
    ASSERT_TRUE(SaveProfiles());
    // The save just before ran with one car in m_cars. For the count to return to 2, a profile has
    // to carry the entry of the missing car through load and save.
    g_CarDefinitions.Add(brisk);
    DeleteProfiles();
    ASSERT_TRUE(LoadProfiles());
    for (const CUserProfile* profile : g_Profiles)
        EXPECT_EQ(profile->m_career.m_cars.GetSize(), 2);
}

TEST_F(ProfilesTest, ATruncatedTailKeepsTheProfilesBeforeItAndACopyOfTheFile)
{
    std::vector<uint8_t> bytes = SaveThree();
    size_t second = 8 + RecordSize(bytes, 8);
    size_t third = second + RecordSize(bytes, second);
    // A false result does not mean that nothing was loaded. Cutting 104 bytes leaves 52 of the
    // last setup's 152, so that setup is lost and its profile stays. A cut in the options or the
    // name, at third + 2000 or second + 10, costs the whole record. Six bytes do not even complete
    // the header.
    const struct {
        size_t                   length;
        bool                     ok;
        std::vector<std::string> names;
        int                      thirdSetups;
    } cases[] = {
        {bytes.size() - 4, false, {"Ann", "Bob", "Cid"}, 2},      // no current index
        {bytes.size() - 4 - 100, false, {"Ann", "Bob", "Cid"}, 1},  // inside the last setup
        {third + 2000, false, {"Ann", "Bob"}, 0},                   // inside the options block
        {second + 10, false, {"Ann"}, 0},
        {6, false, {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(c.length));
        WriteBytes(ProfilesPath(), cut);
        std::filesystem::remove(m_home / "profiles.dat.bak");
        EXPECT_EQ(LoadProfiles(), c.ok) << c.length;
        EXPECT_EQ(LoadedNames(), c.names) << c.length;
        if (c.names.size() == 3) {
            EXPECT_EQ(g_Profiles[2]->m_setups.GetSize(), c.thirdSetups) << c.length;
        }
        EXPECT_EQ(ReadBytes(m_home / "profiles.dat.bak"), cut) << c.length;
        EXPECT_EQ(ReadBytes(ProfilesPath()), cut) << c.length;
    }
}

TEST_F(ProfilesTest, WrongVersionsAreRefused)
{
    std::vector<uint8_t> bytes = SaveThree();
    size_t second = 8 + RecordSize(bytes, 8);
    // A refused version stops the load at that record, so a fault in the second profile leaves the
    // first one. The options start 260 bytes into a record, after its version and name. The career
    // follows them at 260 + 4788 + 264, with the options as SaveThree stores them.
    const struct {
        const char* what;
        size_t      offset;
        int32_t     value;
        size_t      kept;
    } cases[] = {
        {"file version", 0, 2, 0},
        {"profile version", second, 2, 1},
        {"options version", second + 260, 34, 1},
        {"career version", second + 260 + 4788 + 264, 3, 1},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> changed = bytes;
        ASSERT_NE(GetInt32(changed, c.offset), c.value) << c.what;
        PutInt32(changed, c.offset, c.value);
        WriteBytes(ProfilesPath(), changed);
        EXPECT_FALSE(LoadProfiles()) << c.what;
        EXPECT_EQ(static_cast<size_t>(g_Profiles.GetSize()), c.kept) << c.what;
        EXPECT_EQ(ReadBytes(m_home / "profiles.dat.bak"), changed) << c.what;
    }
}

TEST_F(ProfilesTest, AFailedSaveReportsFailureAndKeepsTheOldFile)
{
    std::vector<uint8_t> before = SaveThree();
    g_Profiles[0]->m_options.m_laps = 1;
    // The write faults cover the first byte, a point inside the first record and the last byte;
    // the others strike after the data has been written. None may touch the old file, so the
    // m_laps of 1 set above must be gone after the reload.
    const struct {
        ESaveFault fault;
        size_t     afterBytes;
    } cases[] = {
        {ESaveFault::Write, 0}, {ESaveFault::Write, 5000}, {ESaveFault::Write, before.size() - 1},
        {ESaveFault::Flush, 0}, {ESaveFault::Rename, 0},
    };
    for (const auto& c : cases) {
        InjectSaveFault(c.fault, c.afterBytes);
        EXPECT_FALSE(SaveProfiles()) << static_cast<int>(c.fault) << "/" << c.afterBytes;
        EXPECT_EQ(ReadBytes(ProfilesPath()), before);
        // No temporary file is left behind.
        int entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_home.Path())) {
            (void)entry;
            ++entries;
        }
        // The one entry is profiles.dat itself.
        EXPECT_EQ(entries, 1);
    }
    DeleteProfiles();
    ASSERT_TRUE(LoadProfiles());
    EXPECT_EQ(g_Profiles.GetSize(), 3);
    EXPECT_EQ(g_Profiles[0]->m_options.m_laps, 4);
}

TEST_F(ProfilesTest, ASaveThatCannotReplaceTheFileFailsAndAStaleTemporaryGoesAtTheNextLoad)
{
    AddProfile("A");
    // A folder in the file's place cannot be renamed over.
    std::filesystem::create_directories(ProfilesPath() + "/x");
    EXPECT_FALSE(SaveProfiles());
    std::filesystem::remove_all(ProfilesPath());

    ASSERT_TRUE(SaveProfiles());
    std::vector<uint8_t> good = ReadBytes(ProfilesPath());
    // The name is that of the real file plus a suffix. Loading must delete such a leftover without
    // reading it, so the one good profile is still what comes back.
    WriteBytes(ProfilesPath() + ".Ab12Cd", std::vector<uint8_t>(100, 0xEE));  // an interrupted save
    DeleteProfiles();
    ASSERT_TRUE(LoadProfiles());
    EXPECT_EQ(g_Profiles.GetSize(), 1);
    EXPECT_FALSE(std::filesystem::exists(ProfilesPath() + ".Ab12Cd"));
    ASSERT_TRUE(SaveProfiles());
    EXPECT_EQ(ReadBytes(ProfilesPath()), good);
}

TEST_F(ProfilesTest, MissingFileLoadsNothing)
{
    EXPECT_FALSE(LoadProfiles());
    EXPECT_TRUE(g_Profiles.IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(m_home / "profiles.dat.bak"));
}

TEST_F(ProfilesTest, SetupsAreAddedAsCopiesAndRemovedByAddress)
{
    CUserProfile* profile = AddProfile("A");
    SelectProfile(0);
    EXPECT_EQ(g_CurrentProfile, profile);
    EXPECT_EQ(g_CurrentOptions, &profile->m_options);
    EXPECT_EQ(g_CurrentCareer, &profile->m_career);
    CCarParams setup = Setup("One", "Fute", 1.0f);
    EXPECT_TRUE(AddTuningSetup(setup));
    EXPECT_TRUE(AddTuningSetup(Setup("Two", "Fute", 2.0f)));
    EXPECT_TRUE(AddTuningSetup(Setup("Three", "Fute", 3.0f)));
    CopyTextField(setup.m_setupName, sizeof(setup.m_setupName), "Changed");
    EXPECT_STREQ(profile->m_setups[0].m_setupName, "One");

    // Its name was changed above, but what counts is the address: the list holds a copy elsewhere,
    // so nothing matches and nothing is removed.
    RemoveTuningSetup(&setup);  // not in the list
    EXPECT_EQ(profile->m_setups.GetSize(), 3);
    RemoveTuningSetup(&profile->m_setups[1]);
    ASSERT_EQ(profile->m_setups.GetSize(), 2);
    EXPECT_STREQ(profile->m_setups[1].m_setupName, "Three");
}

}  // namespace
