// File checksum: MSB-first table CRC-32, register starting at 0, result not inverted. The
// polynomial is a build setting; every writer of checksummed files uses the same one.
#pragma once

#include <cstddef>
#include <cstdint>

struct ChecksumTable
{
    uint32_t polynomial = 0;
    bool     built      = false;
    uint32_t entries[256] = {};
    // slices[k][i]: the register after byte i then k + 1 zero bytes, for eight bytes a step.
    uint32_t slices[7][256] = {};
};

// Fills table for polynomial; does nothing when it was already built for that polynomial.
void BuildChecksumTable(ChecksumTable& table, uint32_t polynomial);
const ChecksumTable& DefaultChecksumTable();                     // the build's polynomial

class FileChecksum
{
public:
    explicit FileChecksum(const ChecksumTable& table = DefaultChecksumTable());

    void     Update(uint8_t byte);
    void     Update(const void* data, size_t size);
    uint32_t Value() const { return m_register; }

private:
    const ChecksumTable* m_table;                                 // not owned
    uint32_t             m_register;
};

uint32_t ComputeChecksum(const void* data, size_t size);        // with the build's polynomial

// Whether stored is the checksum of a file's bytes but its last four (a file shorter than that
// covers nothing). Every reader of a checksummed file asks this. A file whose covered bytes are
// all zero never matches: the register starts at 0, so the checksum of any run of zeros is 0 and
// a zeroed file would otherwise pass as untouched. No writer produces such a file with content.
bool FileChecksumMatches(const void* file, size_t fileSize, uint32_t stored);

// 0 when the file cannot be opened; without its last 4 bytes (the stored checksum) when asked.
uint32_t ComputeFileChecksum(const char* path, bool withoutLast4);
