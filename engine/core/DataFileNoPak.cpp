/*
 * Reads an ini-style text file line by line into the section and entry arrays of the base model.
 * Each key=value line becomes an entry that points by index at the section added last, so the
 * order of lines decides which section owns a key. The trim helpers then clean both halves in
 * place.
 */
#include "engine/core/DataFileNoPak.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/FileSystem.h"

namespace {

bool IsTrimmed(char c) { return static_cast<signed char>(c) <= 32; }

} // namespace

void CDataFileNoPak::TrimLeft(VelkaroEngine::CStr& text)
{
    const char* s = text.GetText();
    const char* p = s;
    while (*p && IsTrimmed(*p))
        ++p;
    // p points into text's own characters, so a separate copy is made before Assign replaces them.
    if (p != s)
        text.Assign(std::string(p).c_str());
}

void CDataFileNoPak::TrimRight(VelkaroEngine::CStr& text)
{
    const char* s = text.GetText();
    size_t length = std::strlen(s);
    size_t end = length;
    while (end > 0 && IsTrimmed(s[end - 1]))
        --end;
    if (end != length)
        text.Assign(std::string(s, end).c_str());
}

bool CDataFileNoPak::Load(const char* path)
{
    FILE* file = OpenFile(path, "r");
    if (!file)
        return false;
    Clear();
    // Section 0 has no name and owns keys that come before the first header.
    m_sections.Add(VelkaroEngine::CStr(""));

    char line[512]; // pieces of at most 511 characters: a longer line counts as several
    while (std::fgets(line, sizeof(line), file))
    {
        if (line[0] == '\0')
            continue;

        // Section: the characters seen while more "[" than "]" have been seen, less the first "[".
        std::string name;
        // "[Audio]" gives "Audio"; nested brackets stay, so "[a[b]]" gives "a[b]".
        int opened = 0;
        int closed = 0;
        bool firstOpen = true;
        for (const char* p = line; *p; ++p)
        {
            bool isFirstOpen = false;
            if (*p == '[')
            {
                ++opened;
                isFirstOpen = firstOpen;
                firstOpen = false;
            }
            else if (*p == ']')
                ++closed;
            if (opened > closed && !isFirstOpen)
                name.push_back(*p);
        }
        if (!name.empty())
        {
            m_sections.Add(VelkaroEngine::CStr(name.c_str()));
            continue;
        }

        // The first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
        const char* equals = std::strchr(line, '=');
        if (!equals)
            continue;
        DataFileEntry entry;
        entry.section = m_sections.GetSize() - 1;
        entry.key.Assign(std::string(line, static_cast<size_t>(equals - line)).c_str());
        entry.value.Assign(equals + 1);
        TrimLeft(entry.value);
        // Also removes the line end that fgets leaves in the value.
        TrimRight(entry.value);
        TrimLeft(entry.key);
        TrimRight(entry.key);
        m_entries.Add(std::move(entry));
    }
    std::fclose(file);
    return true;
}
