/*
 * Opens and reads files by names whose separators and letter case may differ from those on disk.
 * OpenFile passes each name through ResolvePath before fopen, and ReadWholeFile opens through
 * OpenFile, so both follow the same lookup rules. Failures come back as a null handle or false.
 */
#include "engine/core/FileSystem.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Only A to Z are folded; bytes from 0x80 up must match exactly, whatever the locale.
bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb)
            return false;
    }
    return true;
}

// symlink_status does not follow links, so a link counts as existing even when its target is
// missing.
bool Exists(const fs::path& p)
{
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The entry of folder whose name equals component ignoring case, or "" when none does.
std::string FindIgnoringCase(const fs::path& folder, const std::string& component)
{
    std::error_code ec;
    // The folder is empty for the first component of a relative path, which means the current
    // directory.
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    if (ec)
        return {};
    std::vector<std::string> matches;
    for (const fs::directory_entry& entry : it)
    {
        std::string name = entry.path().filename().string();
        if (EqualsIgnoringCase(name, component))
            matches.push_back(std::move(name));
    }
    if (matches.empty())
        return {};
    // Directory order is unspecified; sorting makes the choice repeatable. With "Car" and "car"
    // both present, "Car" wins because capitals sort first.
    std::sort(matches.begin(), matches.end());
    return matches.front();
}

} // namespace

std::string ResolvePath(const char* path)
{
    if (!path)
        return {};
    std::string spelt(path);
    std::replace(spelt.begin(), spelt.end(), '\\', '/');
    // An exact match is returned at once, so no folder is scanned for names already spelt right.
    if (spelt.empty() || Exists(spelt))
        return spelt;

    // Walk the components, keeping a real prefix for as long as one can be found.
    std::string result;
    size_t pos = 0;
    if (spelt[0] == '/')
    {
        result = "/";
        pos = 1;
    }
    bool prefixExists = true;
    // A trailing '/' leaves pos equal to the size, where substr gives an empty component; without
    // one, pos ends past the size.
    while (pos <= spelt.size())
    {
        size_t slash = spelt.find('/', pos);
        if (slash == std::string::npos)
            slash = spelt.size();
        std::string component = spelt.substr(pos, slash - pos);
        pos = slash + 1;
        if (component.empty())
            continue; // "a//b": the separator is already there
        std::string candidate = result + component;
        // Once a component is missing, nothing below it can exist, so the rest is appended as
        // spelt. If only "data" exists, "Data/New/a.txt" becomes "data/New/a.txt".
        if (prefixExists && !Exists(candidate))
        {
            std::string found = FindIgnoringCase(result, component);
            if (!found.empty())
                candidate = result + found;
            else
                prefixExists = false;
        }
        result = candidate;
        if (slash < spelt.size())
            result += '/';
    }
    return result;
}

FILE* OpenFile(const char* path, const char* mode)
{
    if (!path || !mode)
        return nullptr;
    return std::fopen(ResolvePath(path).c_str(), mode);
}

bool ReadWholeFile(const char* path, std::vector<uint8_t>& out)
{
    out.clear();
    FILE* file = OpenFile(path, "rb");
    if (!file)
        return false;
    bool ok = true;
    uint8_t buffer[65536];
    for (;;)
    {
        size_t got = std::fread(buffer, 1, sizeof(buffer), file);
        out.insert(out.end(), buffer, buffer + got);
        // A short read means end of file or an error, and ferror tells them apart. A file of
        // exactly 65536 bytes takes a second read that returns 0.
        if (got < sizeof(buffer))
        {
            ok = std::ferror(file) == 0;
            break;
        }
    }
    std::fclose(file);
    if (!ok)
        out.clear();
    return ok;
}
