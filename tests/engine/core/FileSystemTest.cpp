/*
 * Checks how names with backslashes or the wrong case are matched to real files, and how whole
 * files are opened and read. Each test builds a small tree in a scratch folder and then asks for
 * it under other spellings. The expected results need a file system that tells upper from lower
 * case, since one folder holds both "a.txt" and "A.TXT".
 */
#include "engine/core/FileSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileTestSupport.h"

namespace {

TEST(FileSystem, ResolvePathFindsNamesAsTheProgramSpellsThem)
{
    filetest::TempFolder dir;
    const std::string root = dir.Path().string();
    filetest::WriteText(dir / "data/cars/alpha/car.txt.enc", "x");
    filetest::WriteText(dir / "data/ui/Fonts.dat", "x");
    // For "A.txt" neither name fits exactly. "A.TXT" is chosen because 'A' (65) sorts before 'a'
    // (97).
    filetest::WriteText(dir / "data/both/a.txt", "lower");
    filetest::WriteText(dir / "data/both/A.TXT", "upper");

    struct Case
    {
        std::string spelt;
        std::string expected;
    };
    const Case cases[] = {
        {root + "/data/cars/alpha/car.txt.enc", root + "/data/cars/alpha/car.txt.enc"},  // as spelt
        {root + "\\data\\cars\\alpha\\car.txt.enc", root + "/data/cars/alpha/car.txt.enc"},
        {root + "\\Data\\CARS\\Alpha\\Car.TXT.enc", root + "/data/cars/alpha/car.txt.enc"},
        {root + "/DATA/ui/fonts.DAT", root + "/data/ui/Fonts.dat"},
        {root + "//data//ui/Fonts.dat", root + "//data//ui/Fonts.dat"},           // exists as spelt
        {root + "/data/both/a.txt", root + "/data/both/a.txt"},                   // exact spelling wins
        {root + "/data/both/A.TXT", root + "/data/both/A.TXT"},
        {root + "/data/both/A.txt", root + "/data/both/A.TXT"},                   // else the first by name
        {root + "/DATA/new/File.bin", root + "/data/new/File.bin"},               // the rest stays as spelt
        {root + "/nothing/Here", root + "/nothing/Here"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolvePath(c.spelt.c_str()), c.expected) << c.spelt;
    EXPECT_EQ(ResolvePath(nullptr), "");
}

TEST(FileSystem, RelativeNamesResolveFromTheWorkingFolder)
{
    filetest::TempFolder dir;
    filetest::WriteText(dir / "Data/Track.txt", "x");
    const std::filesystem::path previous = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back before the check and
    // before the scratch folder is removed.
    std::filesystem::current_path(dir.Path());
    const std::string resolved = ResolvePath("data\\track.TXT");
    std::filesystem::current_path(previous);
    // The answer stays relative, with only the separators and the case put right.
    EXPECT_EQ(resolved, "Data/Track.txt");
}

TEST(FileSystem, OpenAndReadWholeFiles)
{
    filetest::TempFolder dir;
    std::vector<uint8_t> big(200000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    filetest::WriteBytes(dir / "Saves/Big.bin", big);
    filetest::WriteBytes(dir / "Saves/empty.bin", {});

    // Starts with a byte in it, so a read that appended instead of replacing would show.
    std::vector<uint8_t> out = {1};
    ASSERT_TRUE(ReadWholeFile((dir.Path().string() + "\\saves\\big.BIN").c_str(), out));
    EXPECT_EQ(out, big);
    ASSERT_TRUE(ReadWholeFile((dir / "Saves/empty.bin").c_str(), out));
    EXPECT_TRUE(out.empty());
    // Filled again to prove that a failed read empties the output and does not leave old data
    // behind.
    out = {1};
    EXPECT_FALSE(ReadWholeFile((dir / "Saves/missing.bin").c_str(), out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ReadWholeFile((dir / "Saves").c_str(), out)); // a folder is not a file

    // Writing through a wrongly cased folder lands in the real folder.
    FILE* f = OpenFile((dir.Path().string() + "\\SAVES\\new.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("hello", f);
    std::fclose(f);
    // Read back under the real folder name without any resolving, so 5 bytes here prove where the
    // text went.
    EXPECT_EQ(filetest::ReadBytes(dir / "Saves/new.txt").size(), 5u);
    EXPECT_EQ(OpenFile(nullptr, "rb"), nullptr);
}

} // namespace
