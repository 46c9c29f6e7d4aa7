#pragma once
// File search with the wildcards '*' and '?' in the last path element, matched ignoring case;
// results are the bare names, sorted ignoring case.

#include <string>
#include <vector>

namespace sys {

enum class FindKind { Files, Folders, Both };

std::vector<std::string> FindFiles(const std::string& pattern, FindKind kind = FindKind::Both);
bool                     WildcardMatchNoCase(const char* pattern, const char* name);

}  // namespace sys
