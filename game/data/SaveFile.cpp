/*
 * Reads whole files into memory and writes them so that a failed save leaves the old file in
 * place. A write goes to a uniquely named temporary file in the same folder, is forced to disk and
 * is then renamed over the target. A lock marks the temporary file as in use, and both reading and
 * writing first remove unlocked leftovers of the same file name. InjectSaveFault makes one chosen
 * step of a write fail, and the outcome hook is told how each attempted write ended.
 */
#include "game/data/SaveFile.h"

#include "platform/system/System.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct SaveFaultHook {
    ESaveFault fault      = ESaveFault::None;
    size_t     afterBytes = 0;
};

SaveFaultHook& FaultHook()
{
    static SaveFaultHook hook;
    return hook;
}

// Fires once: the fault is cleared as it is reported, so the next save runs normally.
bool FaultFires(ESaveFault step)
{
    SaveFaultHook& hook = FaultHook();
    if (hook.fault != step)
        return false;
    hook.fault = ESaveFault::None;
    return true;
}

bool WriteAll(FILE* file, const std::vector<uint8_t>& bytes)
{
    size_t limit = bytes.size();
    bool injected = FaultHook().fault == ESaveFault::Write;
    if (injected)
        limit = std::min(limit, FaultHook().afterBytes);
    // With a Write fault set, only the first afterBytes bytes go out before the failure: of 500
    // bytes with a limit of 100, 100 are written and the result is false.
    if (limit > 0 && std::fwrite(bytes.data(), 1, limit, file) != limit)
        return false;
    if (injected) {
        FaultFires(ESaveFault::Write);
        return false;
    }
    return true;
}

// Gives "save" for "save/a.dat", "." for a bare name and "/" for "/a.dat", where the slash itself
// has to be kept.
std::string FolderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, std::max<size_t>(slash, 1));
}

// mkstemp's name: the file's own name, a dot and six letters or digits.
constexpr const char kTemporarySuffix[] = ".XXXXXX";
constexpr size_t     kTemporaryRandomLength = 6;

bool IsTemporaryName(const char* name, const std::string& fileName)
{
    size_t length = std::strlen(name);
    // For "records.dat" a temporary name has 11 + 1 + 6 = 18 characters, so "records.dat.bak" with
    // its 15 is not taken for one.
    if (length != fileName.size() + 1 + kTemporaryRandomLength ||
        std::strncmp(name, fileName.c_str(), fileName.size()) != 0 || name[fileName.size()] != '.')
        return false;
    for (size_t i = fileName.size() + 1; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Removes what saves of this file cut off by a kill or a power loss left behind. A live save holds
// a lock on its temporary file, so a second running game's save in progress is left alone.
void RemoveStaleTemporaries(const std::string& path)
{
    std::string folder = FolderOf(path);
    std::string fileName = path.substr(path.find_last_of('/') + 1);
    if (fileName.empty())
        return;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        if (!IsTemporaryName(entry->d_name, fileName))
            continue;
        std::string stale = folder + "/" + entry->d_name;
        // O_NOFOLLOW refuses an entry that is a symbolic link, and O_NONBLOCK keeps the open from
        // waiting on a pipe. The S_ISREG test below then lets only regular files be removed.
        int fd = open(stale.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (unlink(stale.c_str()) == 0)
                sys::DebugOutput("SAVE: removed %s, left by a save that was cut off\n", stale.c_str());
        }
        close(fd);
    }
    closedir(dir);
}

}  // namespace

void RemoveStaleSaveTemporaries(const std::string& path)
{
    if (!path.empty())
        RemoveStaleTemporaries(path);
}

void InjectSaveFault(ESaveFault fault, size_t afterBytes)
{
    FaultHook().fault = fault;
    FaultHook().afterBytes = afterBytes;
}

std::string GetSaveFilePath(const char* fileName)
{
    std::string folder = sys::GetSaveFolder();
    if (folder.empty())
        return {};
    if (folder.back() != '/')
        folder += '/';
    return folder + fileName;
}

bool ReadSaveFile(const std::string& path, std::vector<uint8_t>& out)
{
    out.clear();
    RemoveStaleTemporaries(path);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bool ok = true;
    uint8_t chunk[65536];
    for (;;) {
        size_t got = std::fread(chunk, 1, sizeof(chunk), file);
        out.insert(out.end(), chunk, chunk + got);
        // A short read means the end of the file or an error, and ferror tells which. A file of
        // 70000 bytes comes as 65536 and 4464. An empty file gives true with no bytes, unlike a
        // missing one.
        if (got < sizeof(chunk)) {
            ok = !std::ferror(file);
            break;
        }
    }
    std::fclose(file);
    if (!ok)
        out.clear();
    return ok;
}

namespace {

SaveOutcomeHook g_saveOutcomeHook = nullptr;

bool WriteThroughTemporary(const std::string& path, const std::vector<uint8_t>& bytes)
{
    RemoveStaleTemporaries(path);
    std::string temp = path + kTemporarySuffix;
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        sys::DebugOutput("SAVE: cannot create a temporary file for %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // Held until the rename, so another game's cleanup takes this file for a live save.
    (void)flock(fd, LOCK_EX | LOCK_NB);
    // The duplicate shares the lock, so the lock outlasts fclose and is released when lockHolder
    // is closed after the rename.
    int lockHolder = dup(fd);
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(temp.c_str());
        if (lockHolder >= 0)
            close(lockHolder);
        return false;
    }
    bool ok = WriteAll(file, bytes);
    // fflush hands the stdio buffer to the system and fsync puts it on the disk. The rename must
    // come after both, or a power loss could leave the real name on incomplete data.
    ok = ok && std::fflush(file) == 0 && !FaultFires(ESaveFault::Flush) && fsync(fileno(file)) == 0;
    // fclose stands first in the condition so that it runs even when an earlier step failed.
    ok = std::fclose(file) == 0 && ok;
    ok = ok && !FaultFires(ESaveFault::Rename) && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        sys::DebugOutput("SAVE: failed to write %s\n", path.c_str());
        unlink(temp.c_str());
    }
    if (lockHolder >= 0)
        close(lockHolder);
    if (!ok)
        return false;
    // Make the rename itself durable; a folder that cannot be synced still holds the new file.
    std::string folder = FolderOf(path);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

}  // namespace

void SetSaveOutcomeHook(SaveOutcomeHook hook) { g_saveOutcomeHook = hook; }

bool WriteSaveFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if (path.empty())
        return false;
    const bool saved = WriteThroughTemporary(path, bytes);
    // Called for failures too, and for the copies KeepBackup writes, but not for an empty path.
    if (g_saveOutcomeHook)
        g_saveOutcomeHook(path, saved);
    return saved;
}

bool KeepBackup(const std::string& path, const char* backupName, const std::vector<uint8_t>& bytes)
{
    // Without a slash, find_last_of gives npos and adding 1 wraps to 0, so the backup name is used
    // alone.
    std::string backup = path.substr(0, path.find_last_of('/') + 1) + backupName;
    if (WriteSaveFile(backup, bytes))
        return true;
    sys::DebugOutput("SAVE: could not keep a copy of %s\n", path.c_str());
    return false;
}
