/*
 * Checks the table-driven CRC against a slow bit-by-bit version that shares no code with it.
 * Generated byte patterns go through both, first from memory and then from files on disk, where
 * the last four bytes may be a stored checksum to leave out. The final test covers the matching
 * rule, which has to refuse data that is nothing but zeros even though its checksum agrees.
 */
#include "engine/core/Checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "secrets/Secrets.h"

namespace {

// The CRC as defined bit by bit: MSB first, register from 0, no final inversion.
uint32_t BitwiseCrc(const std::vector<uint8_t>& bytes, uint32_t polynomial)
{
    uint32_t reg = 0;
    for (uint8_t byte : bytes)
    {
        // The byte enters at the top of the register because bits leave from there. From a zero
        // register, byte 0x01 takes seven plain shifts to reach 0x80000000, and the eighth shifts
        // that bit out and leaves the polynomial itself.
        reg ^= static_cast<uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80000000u) ? (reg << 1) ^ polynomial : reg << 1;
    }
    return reg;
}

// Makes repeatable bytes, so a failing size and seed can be run again. Unsigned overflow wraps by
// definition, and bits 16 to 23 are taken because the low bits of such a generator repeat after
// short cycles. Seed 1 becomes 0x41C67EA6, so the first byte is 0xC6.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

TEST(Checksum, TableMatchesBitByBitDefinition)
{
    const std::vector<uint32_t> polynomials = {VelkaroSecrets::kChecksumPolynomial, 0x04C11DB7u, 0x1EDC6F41u,
                                               0x80000001u, 0xFFFFFFFFu};
    // The lengths fall both on and off multiples of four and eight, so an update that worked in
    // larger steps would have its leftover bytes tested as well.
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {0x00}, {0xFF}, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, Pattern(7, 1), Pattern(8, 2),
        Pattern(17, 5), Pattern(1000, 7), Pattern(4099, 99)};
    for (uint32_t poly : polynomials)
    {
        ChecksumTable table;
        BuildChecksumTable(table, poly);
        for (const std::vector<uint8_t>& input : inputs)
        {
            // A new object for each input starts the register at 0 again; the table is only read
            // here.
            FileChecksum sum(table);
            sum.Update(input.data(), input.size());
            EXPECT_EQ(sum.Value(), BitwiseCrc(input, poly)) << std::hex << "poly " << poly << " size " << input.size();
        }
    }
}

TEST(Checksum, KnownValueAndDefaultPolynomial)
{
    // With 0x04C11DB7, register from 0 and no inversion, "123456789" gives the complement of the
    // well-known cksum check value 0x765E7680.
    ChecksumTable table;
    BuildChecksumTable(table, 0x04C11DB7u);
    FileChecksum sum(table);
    sum.Update("123456789", 9);
    EXPECT_EQ(sum.Value(), 0x89A1897Fu);

    // No table is passed here, so this pins down which polynomial the one-call form uses.
    const std::vector<uint8_t> data = Pattern(300, 3);
    EXPECT_EQ(ComputeChecksum(data.data(), data.size()), BitwiseCrc(data, VelkaroSecrets::kChecksumPolynomial));
    EXPECT_EQ(ComputeChecksum(nullptr, 0), 0u);
}

TEST(Checksum, ByteStepsEqualBufferUpdateAndTableRebuildsOnlyForANewPolynomial)
{
    const std::vector<uint8_t> data = Pattern(513, 11);
    FileChecksum whole;
    whole.Update(data.data(), data.size());
    FileChecksum steps;
    for (uint8_t b : data)
        steps.Update(b);
    EXPECT_EQ(whole.Value(), steps.Value());

    ChecksumTable table;
    BuildChecksumTable(table, 0x04C11DB7u);
    ChecksumTable fresh;
    BuildChecksumTable(fresh, 0x1EDC6F41u);
    // This table already holds another polynomial's entries, so all of them must be replaced to
    // equal the fresh one.
    BuildChecksumTable(table, 0x1EDC6F41u);
    EXPECT_EQ(table.polynomial, 0x1EDC6F41u);
    EXPECT_EQ(0, std::memcmp(table.entries, fresh.entries, sizeof(table.entries)));

    // Same polynomial again: the table is left as it is (a tampered entry survives).
    table.entries[1] ^= 1u;
    BuildChecksumTable(table, 0x1EDC6F41u);
    EXPECT_NE(table.entries[1], fresh.entries[1]);
}

TEST(Checksum, FileChecksumWithAndWithoutTrailer)
{
    filetest::TempFolder dir;
    const std::vector<uint8_t> data = Pattern(100, 5);
    filetest::WriteBytes(dir / "f.bin", data);
    // The trailer is four bytes, so the checksum without it covers the first 96 of 100.
    const std::vector<uint8_t> head(data.begin(), data.end() - 4);
    EXPECT_EQ(ComputeFileChecksum((dir / "f.bin").c_str(), false), ComputeChecksum(data.data(), data.size()));
    EXPECT_EQ(ComputeFileChecksum((dir / "f.bin").c_str(), true), ComputeChecksum(head.data(), head.size()));

    struct Case
    {
        size_t size;
        bool   withoutLast4;
    };
    for (const Case& c : {Case{0, false}, Case{0, true}, Case{3, true}, Case{4, true}, Case{5, true}})
    {
        const std::vector<uint8_t> small(data.begin(), data.begin() + static_cast<long>(c.size));
        filetest::WriteBytes(dir / "small.bin", small);
        // The sizes are unsigned, so 3 - 4 would wrap to a huge length. Files of 3 or 4 bytes
        // cover nothing, and one of 5 covers a single byte.
        const size_t covered = c.withoutLast4 ? (c.size >= 4 ? c.size - 4 : 0) : c.size;
        EXPECT_EQ(ComputeFileChecksum((dir / "small.bin").c_str(), c.withoutLast4), ComputeChecksum(small.data(), covered))
            << "size " << c.size;
    }
    // A missing file gives 0, the same value as an empty one, so the result alone cannot tell them
    // apart.
    EXPECT_EQ(ComputeFileChecksum((dir / "missing.bin").c_str(), true), 0u);
    // The file was written as f.bin; a name that differs only in case must still find it.
    EXPECT_EQ(ComputeFileChecksum((dir / "F.BIN").c_str(), false), ComputeChecksum(data.data(), data.size()));
}

// The checksum of a run of zeros is 0, so a zeroed file carries its own "right" checksum: no
// run of zeros may match, whatever its length; bytes that merely start with zeros still do.
TEST(Checksum, FileChecksumMatchesRefusesZeroedFiles)
{
    std::vector<uint8_t> real = Pattern(60, 9);
    std::fill(real.begin(), real.begin() + 8, 0); // a header of zeros is content like any other
    const uint32_t realSum = ComputeChecksum(real.data(), real.size());
    std::vector<uint8_t> realFile = real;
    // The trailer is stored low byte first: i = 0 appends bits 0 to 7.
    for (int i = 0; i < 4; ++i)
        realFile.push_back(static_cast<uint8_t>(realSum >> (8 * i)));

    struct Case
    {
        const char*          name;
        std::vector<uint8_t> file;
        uint32_t             stored;
        bool                 matches;
    };
    // The file bytes include the trailer, so the real file is 64 bytes long while its checksum
    // covers the first 60. The zero cases pass 0, which is the correct checksum for them, so only
    // the rule against zeros can make them fail.
    const Case cases[] = {
        {"real file", realFile, realSum, true},
        {"real file, wrong checksum", realFile, realSum ^ 1u, false},
        {"nothing", {}, 0, false},
        {"4 zeros", std::vector<uint8_t>(4, 0), 0, false},
        {"12 zeros", std::vector<uint8_t>(12, 0), 0, false},
        {"16 zeros", std::vector<uint8_t>(16, 0), 0, false},
        {"17 zeros", std::vector<uint8_t>(17, 0), 0, false},
        {"4096 zeros", std::vector<uint8_t>(4096, 0), 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileChecksumMatches(c.file.data(), c.file.size(), c.stored), c.matches) << c.name;
}

} // namespace
