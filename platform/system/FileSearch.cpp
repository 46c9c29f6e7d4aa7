/*
 * Splits a path pattern into a folder and a mask, reads that one folder, keeps the entries whose
 * name and kind fit, and sorts them. The matcher works on plain strings and does not touch the
 * disk.
 */
#include "platform/system/FileSearch.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace sys {

bool WildcardMatchNoCase(const char* pattern, const char* name)
{
    // Iterative with one back-track point: linear in practice, no recursion on long star runs.
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || std::tolower(static_cast<unsigned char>(*pattern))
                                          == std::tolower(static_cast<unsigned char>(*name))) {
            ++pattern;
            ++name;
        } else if (starPattern) {
            // The last star takes one more character and matching resumes behind it: "*ab" against
            // "aab" fails at the second a, retries from there and succeeds.
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    // The name is used up: trailing stars may match nothing, but anything else left in the pattern
    // is a failure.
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

std::vector<std::string> FindFiles(const std::string& pattern, FindKind kind)
{
    std::string spec = pattern;
    std::replace(spec.begin(), spec.end(), '\\', '/');
    size_t slash = spec.rfind('/');
    std::string folder = slash == std::string::npos ? "." : spec.substr(0, slash);
    std::string mask = slash == std::string::npos ? spec : spec.substr(slash + 1);
    if (folder.empty())
        folder = "/";

    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || !WildcardMatchNoCase(mask.c_str(), name.c_str()))
            continue;
        struct stat st {};
        // stat follows symbolic links, so a link to a folder counts as a folder and a dangling
        // link is skipped.
        if (stat((folder + "/" + name).c_str(), &st) != 0)
            continue;
        bool isFolder = S_ISDIR(st.st_mode);
        if ((kind == FindKind::Files && isFolder) || (kind == FindKind::Folders && !isFolder))
            continue;
        names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    return names;
}

}  // namespace sys
