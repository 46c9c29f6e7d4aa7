#include "engine/core/DataFile.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/Checksum.h"
#include "engine/core/Cipher.h"
#include "engine/core/FileSystem.h"

namespace {

const size_t kMinStringBytes = 4;                        // an enc-string's count alone
const size_t kMinEntryBytes = 4 + 2 * kMinStringBytes;   // section index, key and value

} // namespace

// Little-endian reads over the file in memory; a read past the end fails and leaves the cursor
// at the end, so a file cut short stops every loop that follows.
struct CDataFile::Reader
{
    const uint8_t* data;
    size_t         size;
    size_t         pos = 0;

    bool ReadUInt32(uint32_t& out)
    {
        if (size - pos < 4)
        {
            pos = size;
            return false;
        }
        out = static_cast<uint32_t>(data[pos]) | static_cast<uint32_t>(data[pos + 1]) << 8 |
              static_cast<uint32_t>(data[pos + 2]) << 16 | static_cast<uint32_t>(data[pos + 3]) << 24;
        pos += 4;
        return true;
    }
    bool ReadInt32(int32_t& out)
    {
        uint32_t u = 0;
        if (!ReadUInt32(u))
            return false;
        out = static_cast<int32_t>(u);
        return true;
    }
    bool AtEnd() const { return pos >= size; }
    // count, bounded by how many records of at least recordBytes the bytes left can hold.
    int32_t Fit(int32_t count, size_t recordBytes) const
    {
        return static_cast<int32_t>(std::min<size_t>(std::max(count, 0), (size - pos) / recordBytes));
    }
};

bool CDataFile::Load(const char* textPath)
{
    if (!textPath)
        return false;
    const size_t length = std::strlen(textPath);
    if (length + 4 > 259)
        return false; // the name would not fit; opening a shortened one would read another file
    std::string path(textPath, length);
    path += ".enc";
    return LoadEnc(path.c_str());
}

void CDataFile::Clear() { ClearModel(); }

void CDataFile::ReadEncString(Reader& in, VelkaroEngine::CStr& out)
{
    out.Assign("");
    int32_t count = 0;
    if (!in.ReadInt32(count) || count <= 0)
        return;
    // Collected first and assigned once: appending one CStr per character would copy the text
    // each time.
    std::string text;
    const CipherKey& key = DataFileCipherKey();
    for (int32_t i = 0; i < count && !in.AtEnd(); ++i)
    {
        uint32_t block[2] = {0, 0};
        if (!in.ReadUInt32(block[0]) || !in.ReadUInt32(block[1]))
            break;
        DecipherBlock(block, key);
        const char c = static_cast<char>(block[0] & 0xFFu);
        if (c != '\0')
            text.push_back(c);
    }
    out.Assign(text.c_str());
}

bool CDataFile::LoadEnc(const char* path)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes) || bytes.empty())
        return false; // an empty file would pass as unmodified: the checksum of nothing is 0

    Clear();
    Reader in{bytes.data(), bytes.size()};
    int32_t header = 0;
    in.ReadInt32(header);

    int32_t entryCount = 0;
    if (in.ReadInt32(entryCount))
    {
        // Counts are not trusted for allocation: a damaged count only runs to the end of the file,
        // and room is made for no more entries than the bytes left can hold.
        m_entries.Reserve(in.Fit(entryCount, kMinEntryBytes));
        for (int32_t i = 0; i < entryCount && !in.AtEnd(); ++i)
        {
            DataFileEntry entry;
            if (!in.ReadInt32(entry.section))
                break;
            ReadEncString(in, entry.key);
            ReadEncString(in, entry.value);
            m_entries.Add(std::move(entry));
        }
    }
    int32_t sectionCount = 0;
    if (in.ReadInt32(sectionCount))
    {
        m_sections.Reserve(in.Fit(sectionCount, kMinStringBytes));
        for (int32_t i = 0; i < sectionCount && !in.AtEnd(); ++i)
        {
            VelkaroEngine::CStr name;
            ReadEncString(in, name);
            m_sections.Add(std::move(name));
        }
    }
    // A file cut short before its checksum is modified even when the bytes it has sum to 0.
    uint32_t stored = 0;
    const bool haveStored = in.ReadUInt32(stored);

    m_modified = !haveStored || !FileChecksumMatches(bytes.data(), bytes.size(), stored);
    return true;
}
