// The three saved files under a save that is cut off or cannot finish: a child process saves them
// through the game's own functions over and over with new content and is killed with SIGKILL at
// random points; afterwards the game's own loaders must find each file whole, holding either what
// the last finished save wrote or what the save in progress was writing. And a file system with
// no room left: every save fails, says so, and leaves the files as they were.
#include "game/app/DrivingGameApp.h"
#include "game/data/LapRecords.h"
#include "game/data/Profiles.h"
#include "game/data/SaveFile.h"
#include "game/data/UserProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum ESavedFile : uint8_t { Profiles = 0, Records = 1, Video = 2, kSavedFiles = 3 };
constexpr const char* kFileNames[kSavedFiles] = {"profiles.dat", "records.dat", "videooptions.ini"};
constexpr const char* kRecordsTrack = "data\\tracks\\Soak";

// Content of generation k: every value follows from k, so a file that mixes two saves or lost a
// part never loads as any one generation.
void MakeContent(uint32_t k)
{
    DeleteProfiles();
    const int count = 1 + static_cast<int>(k % 3);
    for (int j = 0; j < count; ++j) {
        auto* profile = new CUserProfile;
        std::snprintf(profile->m_name, sizeof(profile->m_name), "Driver %u-%d", k, j);
        profile->m_career.m_credits = static_cast<int32_t>(k) * 100 + j;
        g_Profiles.Add(profile);
    }
    SelectProfile(static_cast<int32_t>(k % static_cast<uint32_t>(count)));

    g_LapRecords.Clear();
    char driver[64];
    std::snprintf(driver, sizeof(driver), "Driver %u", k);
    for (int32_t carClass = 0; carClass < 2; ++carClass)
        for (uint32_t i = 0; i <= k % 7; ++i)
            g_LapRecords.AddRecord(kRecordsTrack, carClass, "Kestrel", driver,
                                   static_cast<int32_t>(1000 + k * 16 + i), true);
}

bool Save(CDrivingGameApp& app, ESavedFile file, uint32_t k)
{
    switch (file) {
    case Profiles: return SaveProfiles();
    case Records: return SaveLapRecords();
    default: return app.WriteVideoOptions(640 + static_cast<int>(k), 480 + static_cast<int>(k), true);
    }
}

// The generation a file loads as through the game's loader; -1 when it does not load or does not
// hold one generation whole.
int64_t LoadedGeneration(CDrivingGameApp& app, ESavedFile file)
{
    unsigned k = 0;
    if (file == Profiles) {
        if (!LoadProfiles() || g_Profiles.IsEmpty() || std::sscanf(g_Profiles[0]->m_name, "Driver %u-0", &k) != 1)
            return -1;
        const int count = 1 + static_cast<int>(k % 3);
        if (g_Profiles.GetSize() != count || g_CurrentProfileIndex != static_cast<int32_t>(k % count))
            return -1;
        for (int j = 0; j < count; ++j) {
            char name[64];
            std::snprintf(name, sizeof(name), "Driver %u-%d", k, j);
            if (std::strcmp(g_Profiles[j]->m_name, name) != 0 ||
                g_Profiles[j]->m_career.m_credits != static_cast<int32_t>(k) * 100 + j)
                return -1;
        }
        return k;
    }
    if (file == Records) {
        g_LapRecords.Clear();
        const CarClassLapRecords* first = LoadLapRecords() ? g_LapRecords.FindClass(kRecordsTrack, 0) : nullptr;
        if (!first || first->m_entries.IsEmpty() ||
            std::sscanf(first->m_entries[0]->driverName, "Driver %u", &k) != 1)
            return -1;
        for (int32_t carClass = 0; carClass < 2; ++carClass) {
            const CarClassLapRecords* table = g_LapRecords.FindClass(kRecordsTrack, carClass);
            if (!table || table->m_entries.GetSize() != static_cast<int>(k % 7) + 1)
                return -1;
            for (int i = 0; i < table->m_entries.GetSize(); ++i)
                if (table->m_entries[i]->lapTime != static_cast<int32_t>(1000 + k * 16 + static_cast<unsigned>(i)))
                    return -1;
        }
        return k;
    }
    int width = -1, height = -1;
    bool fullScreen = false;
    app.ReadVideoOptions(width, height, fullScreen);
    if (width < 640 || height - 480 != width - 640 || !fullScreen)
        return -1;
    return width - 640;
}

// What the saving child tells its parent before and after each save.
struct SaveNote {
    uint8_t  file;
    uint8_t  done;  // 0 started, 1 finished, 2 failed
    uint32_t generation;
};

// The saving child: generation after generation, each file through its own save function, until
// it is killed. Never returns.
[[noreturn]] void SaveForever(CDrivingGameApp& app, uint32_t firstGeneration, int notes)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (uint32_t k = firstGeneration;; ++k) {
        MakeContent(k);
        for (uint8_t f = 0; f < kSavedFiles; ++f) {
            SaveNote note{f, 0, k};
            if (write(notes, &note, sizeof(note)) != sizeof(note))
                _exit(3);
            note.done = Save(app, static_cast<ESavedFile>(f), k) ? 1 : 2;
            if (write(notes, &note, sizeof(note)) != sizeof(note) || note.done == 2)
                _exit(3);
        }
    }
}

class SavedFilesCrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "velkaro-crash-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_home = pattern;
        const char* old = std::getenv("VELKARO_HOME");
        m_hadHome = old != nullptr;
        if (old)
            m_oldHome = old;
        setenv("VELKARO_HOME", m_home.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_hadHome)
            setenv("VELKARO_HOME", m_oldHome.c_str(), 1);
        else
            unsetenv("VELKARO_HOME");
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
        InjectSaveFault(ESaveFault::None);
        DeleteProfiles();
        g_LapRecords.Clear();
    }

    std::set<std::string> FolderNames(const fs::path& folder) const
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path        m_home;
    std::string     m_oldHome;
    bool            m_hadHome = false;
    CDrivingGameApp m_app;
};

TEST_F(SavedFilesCrashTest, ASaveKilledAnywhereLeavesTheOldOrTheNewFileWhole)
{
    constexpr int kKills = 300;
    // Generation 0 stands before the first child; timing a few saves of it sizes the kill windows.
    MakeContent(0);
    constexpr int kTimedRounds = 5;
    int64_t       windowMicros[kSavedFiles] = {};
    for (int r = 0; r < kTimedRounds; ++r)
        for (uint8_t f = 0; f < kSavedFiles; ++f) {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(Save(m_app, static_cast<ESavedFile>(f), 0));
            windowMicros[f] += std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start).count();
        }
    // Twice a save's time from its start: kills fall inside the save, before and after its
    // rename, and past it.
    for (int64_t& window : windowMicros)
        window = std::max<int64_t>(20, 2 * window / kTimedRounds);

    std::mt19937 random(27);
    int64_t  generation[kSavedFiles] = {0, 0, 0};  // what each file holds now
    uint32_t next = 1;
    int      killedInsideSave[kSavedFiles] = {};
    int      newerFound[kSavedFiles] = {};
    const std::set<std::string> expected(std::begin(kFileNames), std::end(kFileNames));

    for (int n = 0; n < kKills; ++n) {
        int notes[2];
        ASSERT_EQ(pipe(notes), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(notes[0]);
            SaveForever(m_app, next, notes[1]);
        }
        close(notes[1]);
        // Each file in turn is the target: the child is killed at a random point after its save
        // of that file starts.
        const uint8_t target = static_cast<uint8_t>(n % kSavedFiles);
        std::vector<SaveNote> heard;
        SaveNote note{};
        do {
            ASSERT_EQ(read(notes[0], &note, sizeof(note)), static_cast<ssize_t>(sizeof(note)));
            heard.push_back(note);
        } while (note.file != target || note.done != 0);
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int64_t>(0, windowMicros[target])(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saving child ended by itself";
        while (read(notes[0], &note, sizeof(note)) == static_cast<ssize_t>(sizeof(note)))
            heard.push_back(note);
        close(notes[0]);

        int64_t started[kSavedFiles], done[kSavedFiles];
        std::copy(std::begin(generation), std::end(generation), started);
        std::copy(std::begin(generation), std::end(generation), done);
        for (const SaveNote& h : heard) {
            ASSERT_LT(h.file, kSavedFiles);
            ASSERT_NE(h.done, 2) << "a save of " << kFileNames[h.file] << " failed";
            (h.done ? done : started)[h.file] = h.generation;
        }

        for (uint8_t f = 0; f < kSavedFiles; ++f) {
            const int64_t loaded = LoadedGeneration(m_app, static_cast<ESavedFile>(f));
            const bool    inside = started[f] != done[f];
            killedInsideSave[f] += inside ? 1 : 0;
            ASSERT_TRUE(loaded == done[f] || (inside && loaded == started[f]))
                << kFileNames[f] << " after kill " << n << ": loads as " << loaded << ", the last save finished "
                << done[f] << (inside ? ", the one cut off " + std::to_string(started[f]) : std::string());
            newerFound[f] += inside && loaded == started[f] ? 1 : 0;
            generation[f] = loaded;
            next = std::max<uint32_t>(next, static_cast<uint32_t>(started[f]) + 1);
        }
        // The loads swept up what the killed save left; nothing else lies beside the files.
        ASSERT_EQ(FolderNames(m_home), expected) << "after kill " << n;
    }
    // The kills really fell inside saves, some before the rename and some after it.
    for (uint8_t f = 0; f < kSavedFiles; ++f) {
        RecordProperty(std::string(kFileNames[f]) + " kills inside a save", killedInsideSave[f]);
        RecordProperty(std::string(kFileNames[f]) + " kills after the rename", newerFound[f]);
        EXPECT_GE(killedInsideSave[f], kKills / kSavedFiles / 10) << kFileNames[f];
        EXPECT_LT(newerFound[f], killedInsideSave[f]) << kFileNames[f];
    }
}

// The video options have a reader of their own: it too sweeps up what a killed save of them left
// (the sweep's own rules are DamagedFilesTest's), and only that.
TEST_F(SavedFilesCrashTest, ReadingTheVideoOptionsRemovesWhatAKilledSaveOfThemLeft)
{
    ASSERT_TRUE(m_app.WriteVideoOptions(1024, 768, true));
    for (const char* name : {"videooptions.ini.Ab12Cd", "records.dat.Ab12Cd"}) {
        std::FILE* file = std::fopen((m_home / name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("[Resolution]\nWid", file);
        std::fclose(file);
    }
    int width = 0, height = 0;
    bool fullScreen = false;
    m_app.ReadVideoOptions(width, height, fullScreen);
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    EXPECT_EQ(FolderNames(m_home), (std::set<std::string>{"records.dat.Ab12Cd", "videooptions.ini"}));
}

// The full disk by injection, which runs everywhere: the save fails at each of its steps in turn
// (a write cut off after some bytes, the flush, the rename), says so, keeps the old file and
// leaves nothing beside it.
TEST_F(SavedFilesCrashTest, ASaveFailingAtAnyStepKeepsTheOldFile)
{
    struct Case {
        ESaveFault fault;
        size_t     afterBytes;
    } cases[] = {{ESaveFault::Write, 0}, {ESaveFault::Write, 40}, {ESaveFault::Flush, 0}, {ESaveFault::Rename, 0}};
    MakeContent(1);
    for (uint8_t f = 0; f < kSavedFiles; ++f)
        ASSERT_TRUE(Save(m_app, static_cast<ESavedFile>(f), 1));
    const std::set<std::string> expected(std::begin(kFileNames), std::end(kFileNames));
    for (const Case& c : cases) {
        for (uint8_t f = 0; f < kSavedFiles; ++f) {
            SCOPED_TRACE(std::string(kFileNames[f]) + " fault " + std::to_string(static_cast<int>(c.fault)) + " after " +
                         std::to_string(c.afterBytes));
            MakeContent(5);
            InjectSaveFault(c.fault, c.afterBytes);
            EXPECT_FALSE(Save(m_app, static_cast<ESavedFile>(f), 5));
            EXPECT_EQ(LoadedGeneration(m_app, static_cast<ESavedFile>(f)), 1);
            EXPECT_EQ(FolderNames(m_home), expected);
        }
    }
}

// The full disk, for real: a small file system of its own, in a mount namespace of a child
// process so nothing outside sees it. The child reports what went wrong, line by line.
constexpr int kNotAllowed = 77;

std::string FullDiskChild(CDrivingGameApp& app, const fs::path& folder)
{
    std::string failures;
    auto fail = [&](const std::string& what) { failures += what + "\n"; };

    MakeContent(1);
    for (uint8_t f = 0; f < kSavedFiles; ++f)
        if (!Save(app, static_cast<ESavedFile>(f), 1))
            fail(std::string("the first save of ") + kFileNames[f] + " failed with room to spare");

    // Fill every byte that is left.
    const fs::path filler = folder / "filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> block(4096, 'x');
    while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
    }
    while (fd >= 0 && write(fd, block.data(), 1) > 0) {
    }
    const int fillError = errno;
    if (fd < 0 || fillError != ENOSPC)
        fail("the file system did not fill up");
    if (fd >= 0)
        close(fd);

    MakeContent(5);  // more of everything than generation 1 holds
    for (uint8_t f = 0; f < kSavedFiles; ++f) {
        if (Save(app, static_cast<ESavedFile>(f), 5))
            fail(std::string("a save of ") + kFileNames[f] + " on a full disk reported success");
        const int64_t loaded = LoadedGeneration(app, static_cast<ESavedFile>(f));
        if (loaded != 1)
            fail(std::string(kFileNames[f]) + " after the failed save loads as " + std::to_string(loaded));
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "filler" && std::find(std::begin(kFileNames), std::end(kFileNames), name) == std::end(kFileNames))
            fail("a failed save left " + name);
    }

    // Room again: the next save goes through.
    fs::remove(filler);
    MakeContent(6);
    for (uint8_t f = 0; f < kSavedFiles; ++f)
        if (!Save(app, static_cast<ESavedFile>(f), 6) || LoadedGeneration(app, static_cast<ESavedFile>(f)) != 6)
            fail(std::string("with room again ") + kFileNames[f] + " does not save");
    return failures;
}

TEST_F(SavedFilesCrashTest, AFullFileSystemFailsEverySaveAndKeepsTheOldFiles)
{
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A private copy of the mounts, kept private, so the small file system is this child's alone.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("velkaro-full", m_home.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=128k,mode=0700") != 0)
            _exit(kNotAllowed);
        const std::string failures = FullDiskChild(m_app, m_home);
        size_t at = 0;
        while (at < failures.size()) {
            const ssize_t n = write(report[1], failures.data() + at, failures.size() - at);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(report[1]);
    std::string failures;
    char chunk[512];
    for (ssize_t n; (n = read(report[0], chunk, sizeof(chunk))) > 0;)
        failures.append(chunk, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died";
    if (WEXITSTATUS(status) == kNotAllowed)
        GTEST_SKIP() << "this machine allows no file system of the test's own (needs root and mount namespaces)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(failures, "");
    // The parent's folder never saw the child's file system.
    EXPECT_TRUE(fs::is_empty(m_home));
}

}  // namespace
