#include "game/data/SaveFile.h"

#include "platform/system/System.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
    if (limit > 0 && std::fwrite(bytes.data(), 1, limit, file) != limit)
        return false;
    if (injected) {
        FaultFires(ESaveFault::Write);
        return false;
    }
    return true;
}

}  // namespace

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
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bool ok = true;
    uint8_t chunk[65536];
    for (;;) {
        size_t got = std::fread(chunk, 1, sizeof(chunk), file);
        out.insert(out.end(), chunk, chunk + got);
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

bool WriteSaveFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if (path.empty())
        return false;
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        sys::DebugOutput("SAVE: cannot create a temporary file for %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    bool ok = WriteAll(file, bytes);
    ok = ok && std::fflush(file) == 0 && !FaultFires(ESaveFault::Flush) && fsync(fileno(file)) == 0;
    ok = std::fclose(file) == 0 && ok;
    ok = ok && !FaultFires(ESaveFault::Rename) && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        sys::DebugOutput("SAVE: failed to write %s\n", path.c_str());
        unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable; a folder that cannot be synced still holds the new file.
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, std::max<size_t>(slash, 1));
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}
