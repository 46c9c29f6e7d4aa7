/*
 * Gives the process a temporary folder for its input files and reads small values off an input.
 * WorkFolder makes the folder on its first call, and WriteFile and FreshFolder both go through it,
 * so whichever runs first also redirects the save folder; code that reads VELKARO_HOME earlier
 * sees the old value. Cursor works on memory alone and needs no folder.
 */
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace fuzz {

namespace {

struct Folder {
    std::string path;
    Folder()
    {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec)
            base = ".";
        // mkdtemp replaces the X's in place, so the real name is known only after the call.
        std::string pattern = (base / "velkaro-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
        // Whatever a target saves stays here too, never in the player's own save folder.
        setenv("VELKARO_HOME", (path + "/home").c_str(), 1);
    }
    // Runs at normal exit; an abort skips it and leaves the folder behind. With an error code,
    // remove_all reports a failed removal without throwing.
    ~Folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& WorkFolder()
{
    static Folder folder;
    return folder.path;
}

// The name must be relative, as an absolute one would replace the folder in the join. An earlier
// file of that name is overwritten. A folder that could not be made shows up as a failed stream,
// which aborts.
std::string WriteFile(const std::string& name, const uint8_t* data, size_t size)
{
    const std::filesystem::path path = std::filesystem::path(WorkFolder()) / name;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", path.c_str());
        std::abort();
    }
    return path.string();
}

std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    return WriteFile(name, bytes.data(), bytes.size());
}

std::string FreshFolder(const std::string& name)
{
    const std::filesystem::path path = std::filesystem::path(WorkFolder()) / name;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path, ec);
    return path.string();
}

uint8_t Cursor::Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

// Little-endian; missing bytes count as 0, so a remainder of 01 02 gives 0x00000201.
uint32_t Cursor::U32()
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
}

std::vector<uint8_t> Cursor::Take(size_t count)
{
    // m_pos does not pass m_size, so the subtraction cannot wrap.
    count = std::min(count, m_size - m_pos);
    std::vector<uint8_t> out(m_data + m_pos, m_data + m_pos + count);
    m_pos += count;
    return out;
}

std::vector<uint8_t> Cursor::Rest() { return Take(m_size - m_pos); }

}  // namespace fuzz
