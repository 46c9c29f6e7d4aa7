#include "engine/core/Checksum.h"

#include <algorithm>
#include <vector>

#include "engine/core/FileSystem.h"
#include "secrets/Secrets.h"

void BuildChecksumTable(ChecksumTable& table, uint32_t polynomial)
{
    if (table.built && table.polynomial == polynomial)
        return;
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t reg = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80000000u) ? (reg << 1) ^ polynomial : reg << 1;
        table.entries[i] = reg;
    }
    table.polynomial = polynomial;
    table.built = true;
}

const ChecksumTable& DefaultChecksumTable()
{
    static const ChecksumTable table = [] {
        ChecksumTable t;
        BuildChecksumTable(t, VelkaroSecrets::kChecksumPolynomial);
        return t;
    }();
    return table;
}

FileChecksum::FileChecksum(const ChecksumTable& table) : m_table(&table), m_register(0)
{
}

void FileChecksum::Update(uint8_t byte)
{
    m_register = (m_register << 8) ^ m_table->entries[(byte ^ (m_register >> 24)) & 0xFFu];
}

void FileChecksum::Update(const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        Update(bytes[i]);
}

uint32_t ComputeChecksum(const void* data, size_t size)
{
    FileChecksum sum;
    sum.Update(data, size);
    return sum.Value();
}

bool FileChecksumMatches(const void* file, size_t fileSize, uint32_t stored)
{
    const size_t   covered = fileSize >= 4 ? fileSize - 4 : 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(file);
    const bool allZero = std::all_of(bytes, bytes + covered, [](uint8_t b) { return b == 0; });
    return !allZero && ComputeChecksum(bytes, covered) == stored;
}

uint32_t ComputeFileChecksum(const char* path, bool withoutLast4)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return 0;
    size_t size = bytes.size();
    if (withoutLast4)
        size = size >= 4 ? size - 4 : 0;
    return ComputeChecksum(bytes.data(), size);
}
