// Shared by the file-format tests: a scratch folder, byte builders that lay out records field by
// field, and a decimal-comma locale for the locale-independence checks.
#pragma once

#include <gtest/gtest.h>

#include "support/CommaLocale.h"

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

// Owns one uniquely named folder and deletes it with all its contents when it goes out of scope.
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velkaro-test-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer with a closing
        // zero.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // On failure the path stays empty, and the destructor then removes nothing.
        if (mkdtemp(buffer.data()))
            m_path = buffer.data();
    }
    ~TempFolder()
    {
        // The error_code form reports failure without throwing, which matters because an exception
        // leaving a destructor ends the program.
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    // A copy would delete the same folder a second time, possibly while the other object still
    // uses it.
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
    // ASSERT macros return from the current function, which must therefore be void. They leave
    // this helper but not the test that called it.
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
    // An int, so that a 0xFF byte is not mistaken for EOF.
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
        // Lowest byte first: 0x1234 is stored as 34 12 00 00.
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
        // A negative count means the true length. Any other value is written as given while the
        // text's own blocks still follow, so a test can make the two disagree.
        I32(count < 0 ? static_cast<int32_t>(text.size()) : count);
        for (size_t i = 0; i < text.size(); ++i)
            EncChar(static_cast<uint8_t>(text[i]), static_cast<uint32_t>(i * 2654435761u));
        return *this;
    }
    Bytes& EncChar(uint8_t c, uint32_t filler)
    {
        // The character sits in the low byte and the filler fills the rest, so equal letters at
        // different positions go into the cipher as different blocks.
        uint32_t block[2] = {(filler << 8) | c, filler ^ 0xA5A5A5A5u};
        EncipherBlock(block, DataFileCipherKey());
        return U32(block[0]).U32(block[1]);
    }
    // Sums what has been added so far and then appends the result, so anything added later is not
    // covered.
    Bytes& Checksum() { return U32(ComputeChecksum(data.data(), data.size())); }
};

using DecimalCommaLocale = testsupport::CommaLocale;

} // namespace filetest
