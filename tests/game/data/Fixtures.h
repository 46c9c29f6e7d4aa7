#pragma once
// Test fixtures for the game data: a fresh folder per test, content files written with the
// content tool's writers, and byte buffers poked at fixed offsets.

#include "engine/core/DataFileNoPak.h"
#include "tools/content/Writers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fixtures {

namespace fs = std::filesystem;

// A new folder under the system temp folder, removed with everything in it afterwards.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "velkaro-data-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string        operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text)
{
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// "<path>.enc" from a plain section/key/value source, exactly as the content tool builds it.
inline void WriteDataFile(const std::string& path, const std::string& source)
{
    std::string plainPath = path + ".plain-source";
    WriteText(plainPath, source);
    CDataFileNoPak plain;
    ASSERT_TRUE(plain.Load(plainPath.c_str()));
    fs::remove(plainPath);
    WriteBytes(path + ".enc", EncodeDataFile(DataFileModelFromPlain(plain)));
}

inline void WriteGraph(const std::string& path, const std::vector<GraphSourcePoint>& points, int version = 2)
{
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(EncodeGraph(version, points, bytes, error)) << error;
    WriteBytes(path, bytes);
}

// A file whose last four bytes are its checksum, as the checked track files are.
inline void WriteChecksummed(const std::string& path, std::vector<uint8_t> bytes)
{
    AppendChecksum(bytes);
    WriteBytes(path, bytes);
}

inline void FlipByte(const std::string& path, size_t offset)
{
    std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_LT(offset, bytes.size());
    bytes[offset] ^= 0x5A;
    WriteBytes(path, bytes);
}

// Little-endian pokes into an expected-bytes buffer.
inline void PutInt32(std::vector<uint8_t>& buf, size_t offset, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        buf.at(offset + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutFloat(std::vector<uint8_t>& buf, size_t offset, float value)
{
    PutInt32(buf, offset, static_cast<int32_t>(std::bit_cast<uint32_t>(value)));
}
inline void PutText(std::vector<uint8_t>& buf, size_t offset, const char* text)
{
    std::memcpy(&buf.at(offset), text, std::strlen(text));
}

inline int32_t GetInt32(const std::vector<uint8_t>& buf, size_t offset)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t{buf.at(offset + static_cast<size_t>(i))} << (8 * i);
    return static_cast<int32_t>(v);
}

// Points the save folder at a fresh temp folder for one test.
class SaveHome {
public:
    SaveHome()
    {
        const char* old = std::getenv("VELKARO_HOME");
        m_hadOld = old != nullptr;
        if (old)
            m_old = old;
        setenv("VELKARO_HOME", m_folder.Path().c_str(), 1);
    }
    ~SaveHome()
    {
        if (m_hadOld)
            setenv("VELKARO_HOME", m_old.c_str(), 1);
        else
            unsetenv("VELKARO_HOME");
    }
    SaveHome(const SaveHome&) = delete;
    SaveHome& operator=(const SaveHome&) = delete;

    std::string operator/(const std::string& name) const { return m_folder / name; }
    const std::string& Path() const { return m_folder.Path(); }

private:
    TempFolder  m_folder;
    std::string m_old;
    bool        m_hadOld = false;
};

}  // namespace fixtures
