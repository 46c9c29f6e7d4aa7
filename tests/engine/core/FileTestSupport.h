// Shared by the file-format tests: a scratch folder, byte builders that lay out records field by
// field, and a decimal-comma locale for the locale-independence checks.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/Checksum.h"
#include "engine/core/Cipher.h"

namespace filetest {

class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()))
            m_path = buffer.data();
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return (m_path / relative).string(); }

private:
    std::filesystem::path m_path;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty())
    {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

inline void WriteText(const std::string& path, const std::string& text)
{
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    int c = 0;
    while ((c = std::fgetc(f)) != EOF)
        out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
}

// Little-endian record builder.
struct Bytes
{
    std::vector<uint8_t> data;

    Bytes& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    Bytes& F32(float v)
    {
        uint32_t u = 0;
        std::memcpy(&u, &v, 4);
        return U32(u);
    }
    Bytes& Raw(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
        return *this;
    }
    Bytes& Zeros(size_t n)
    {
        data.insert(data.end(), n, 0);
        return *this;
    }
    // One enciphered character block per byte of text; the filler words are arbitrary.
    Bytes& EncString(const std::string& text, int32_t count = -1)
    {
        I32(count < 0 ? static_cast<int32_t>(text.size()) : count);
        for (size_t i = 0; i < text.size(); ++i)
            EncChar(static_cast<uint8_t>(text[i]), static_cast<uint32_t>(i * 2654435761u));
        return *this;
    }
    Bytes& EncChar(uint8_t c, uint32_t filler)
    {
        uint32_t block[2] = {(filler << 8) | c, filler ^ 0xA5A5A5A5u};
        EncipherBlock(block, DataFileCipherKey());
        return U32(block[0]).U32(block[1]);
    }
    Bytes& Checksum() { return U32(ComputeChecksum(data.data(), data.size())); }
};

// LC_NUMERIC switched to a locale whose decimal separator is a comma for the object's life.
// Uses an installed one, else compiles de_DE into a scratch folder with localedef.
class DecimalCommaLocale
{
public:
    DecimalCommaLocale()
    {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        m_saved = current ? current : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (Switch(name))
                return;
        // Compiled once per test process: localedef takes a second or so.
        static TempFolder folder;
        static const bool built = !folder.Path().empty() &&
            std::system(("localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8") + "' >/dev/null 2>&1").c_str()) == 0;
        if (!built)
            return;
        const char* oldLocPath = std::getenv("LOCPATH");
        m_hadLocPath = oldLocPath != nullptr;
        m_oldLocPath = oldLocPath ? oldLocPath : "";
        setenv("LOCPATH", folder.Path().c_str(), 1);
        m_setLocPath = true;
        Switch("de_DE.UTF-8");
    }
    ~DecimalCommaLocale()
    {
        std::setlocale(LC_NUMERIC, m_saved.c_str());
        if (m_setLocPath)
        {
            if (m_hadLocPath)
                setenv("LOCPATH", m_oldLocPath.c_str(), 1);
            else
                unsetenv("LOCPATH");
        }
    }
    bool Active() const { return m_active; }

private:
    bool Switch(const char* name)
    {
        if (!std::setlocale(LC_NUMERIC, name))
            return false;
        m_active = std::localeconv()->decimal_point[0] == ',';
        if (!m_active)
            std::setlocale(LC_NUMERIC, m_saved.c_str());
        return m_active;
    }

    std::string m_saved;
    std::string m_oldLocPath;
    bool        m_hadLocPath = false;
    bool        m_setLocPath = false;
    bool        m_active     = false;
};

} // namespace filetest
