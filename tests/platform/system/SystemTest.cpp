/*
 * Checks small system services against the real clock, file system, environment and threads. Tests
 * that need files work in a folder of their own under the temporary directory, emptied first and
 * deleted at the end. The save-folder tests steer the code through environment variables, which
 * belong to the whole process, so they must not run beside other threads that read them.
 */
#include "platform/system/Event.h"
#include "platform/system/FileSearch.h"
#include "platform/system/System.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The process id keeps test runs going on at the same time apart, and the removal clears what an
// earlier run with the same id may have left. Deleting the folder afterwards is up to the caller.
fs::path FreshFolder(const char* name)
{
    fs::path p = fs::temp_directory_path() / (std::string("velkaro-") + name + "-" + std::to_string(getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

TEST(Counter, IsMonotonicAndCountsFromTheProcessStart)
{
    int64_t a = sys::QueryCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int64_t b = sys::QueryCounter();
    // 20 ms is a fiftieth of a second, less a thousandth for differences between the two clocks:
    // at a frequency of 1000000 the counter must advance by at least 20000 - 1000 = 19000. A sleep
    // may overrun, so the difference has no upper limit.
    EXPECT_GE(b - a, sys::QueryFrequency() / 50 - sys::QueryFrequency() / 1000);
    // From the process start, not from boot: an hour at most in a test run.
    EXPECT_LT(b, 3600 * sys::QueryFrequency());
}

TEST(SaveFolder, FollowsTheOrderOfSettings)
{
    fs::path root = FreshFolder("save");
    const char* keep[] = {"VELKARO_HOME", "XDG_DATA_HOME", "HOME"};
    std::string saved[3];
    for (int i = 0; i < 3; ++i)
        saved[i] = getenv(keep[i]) ? getenv(keep[i]) : "";

    struct Case {
        std::string velkaroHome;
        std::string xdg;
        std::string home;
        std::string expected;
    };
    std::string r = root.string();
    // VELKARO_HOME wins and is used as it stands; XDG_DATA_HOME gets a subfolder appended, and
    // HOME a longer path. An empty variable counts as not set, and a relative XDG path is passed
    // over in favour of HOME.
    const Case cases[] = {
        {r + "/explicit", r + "/xdg", r, r + "/explicit"},
        {"", r + "/xdg", r, r + "/xdg/Velkaro"},
        {"", "relative/ignored", r, r + "/.local/share/Velkaro"},
        {"", "", r, r + "/.local/share/Velkaro"},
    };
    for (const Case& c : cases) {
        setenv("VELKARO_HOME", c.velkaroHome.c_str(), 1);
        setenv("XDG_DATA_HOME", c.xdg.c_str(), 1);
        setenv("HOME", c.home.c_str(), 1);
        std::string folder = sys::GetSaveFolder();
        EXPECT_EQ(folder, c.expected);
        // The root was empty at the start, so GetSaveFolder itself must have made the folder, with
        // missing parents such as .local/share. The last case asks for the same folder as the one
        // before, so an existing folder must do as well.
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
        // Private to the user: other users may not change profiles.
        EXPECT_EQ(fs::status(c.expected).permissions() & fs::perms::others_all, fs::perms::none);
    }
    setenv("VELKARO_HOME", "", 1);
    setenv("XDG_DATA_HOME", "", 1);
    setenv("HOME", "", 1);
    EXPECT_EQ(sys::GetSaveFolder(), "");

    for (int i = 0; i < 3; ++i)
        setenv(keep[i], saved[i].c_str(), 1);
    fs::remove_all(root);
}

TEST(SaveFolder, CannotBeMadeWhereAFileStands)
{
    fs::path root = FreshFolder("savefile");
    // The temporary stream closes at the end of this statement, so the file exists before the
    // variable names it.
    std::ofstream(root / "blocked") << "x";
    std::string saved = getenv("VELKARO_HOME") ? getenv("VELKARO_HOME") : "";
    setenv("VELKARO_HOME", (root / "blocked").c_str(), 1);
    EXPECT_EQ(sys::GetSaveFolder(), "");
    setenv("VELKARO_HOME", saved.c_str(), 1);
    fs::remove_all(root);
}

TEST(FileSearch, MatchesIgnoringCaseAndSortsNames)
{
    fs::path root = FreshFolder("find");
    for (const char* name : {"b.TXT", "A.txt", "c.dat", "ab.txt"})
        std::ofstream(root / name) << "x";
    // This folder's name matches *.txt, so the searches for files must leave it out, while the
    // search for folders must return it alone, without the entries for . and its parent.
    fs::create_directories(root / "Folder.txt");

    EXPECT_EQ(sys::FindFiles((root / "*.txt").string(), sys::FindKind::Files),
              (std::vector<std::string>{"A.txt", "ab.txt", "b.TXT"}));
    EXPECT_EQ(sys::FindFiles((root / "?.txt").string(), sys::FindKind::Files),
              (std::vector<std::string>{"A.txt", "b.TXT"}));
    EXPECT_EQ(sys::FindFiles((root / "*").string(), sys::FindKind::Folders),
              (std::vector<std::string>{"Folder.txt"}));
    // Backslashes as the content spells them.
    std::string backslashed = root.string() + "\\*.dat";
    EXPECT_EQ(sys::FindFiles(backslashed), (std::vector<std::string>{"c.dat"}));
    EXPECT_TRUE(sys::FindFiles((root / "missing" / "*").string()).empty());
    fs::remove_all(root);
}

TEST(FileSearch, WildcardTable)
{
    // A star may match nothing, but "*?" still needs one character, so it fails on an empty name.
    // "*a*b" matches "xaxxb" but not "xaxxbx", since the pattern has to reach the end of the name.
    // In "**?*" the stars take nothing and the question mark takes the z.
    struct Case {
        const char* pattern;
        const char* name;
        bool        match;
    } cases[] = {
        {"*", "", true},          {"*", "abc", true},       {"a*c", "ABC", true},
        {"a?c", "abc", true},     {"a?c", "ac", false},     {"*?", "", false},
        {"*a*b", "xaxxb", true},  {"*a*b", "xaxxbx", false}, {"**?*", "z", true},
        {"abc", "abcd", false},   {"", "", true},            {"*.dds", "sky.DDS", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sys::WildcardMatchNoCase(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(Event, AutomaticResetWakesOnceAndManualStaysSet)
{
    sys::Event automatic(false, false);
    std::thread setter([&] { automatic.Set(); });
    // The setter may run before or after this wait begins, so the event must hold its signal until
    // a waiter takes it. This wait uses the signal up, which is why the next one fails.
    EXPECT_TRUE(automatic.Wait(2000));
    setter.join();
    EXPECT_FALSE(automatic.Wait(10));

    sys::Event manual(true, true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));
}

TEST(NamedMutex, OpensAndStaysOpenTwice)
{
    sys::NamedMutex first, second;
    std::string name = "VelkaroMutexTest" + std::to_string(getpid());
    EXPECT_TRUE(first.Create(name.c_str()));
    // Its prior existence is no failure.
    EXPECT_TRUE(second.Create(name.c_str()));
    EXPECT_TRUE(first.IsOpen());
}

}  // namespace
