// File checksums: the file reader's sum must be the sum of the same bytes in memory, and a file
// carrying its own checksum must match unless all it covers is zero.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/Checksum.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("checked.dat", data, size);
    const uint32_t whole = ComputeChecksum(data, size);
    if (ComputeFileChecksum(path.c_str(), false) != whole)
        std::abort();
    if (size >= 4 && ComputeFileChecksum(path.c_str(), true) != ComputeChecksum(data, size - 4))
        std::abort();

    std::vector<uint8_t> signed_(data, data + size);
    for (int i = 0; i < 4; ++i)
        signed_.push_back(static_cast<uint8_t>(whole >> (8 * i)));
    const bool allZero = std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
    if (FileChecksumMatches(signed_.data(), signed_.size(), whole) == allZero)
        std::abort();
    uint32_t stored = 0;
    if (size >= 4)
        stored = static_cast<uint32_t>(data[size - 4]) | static_cast<uint32_t>(data[size - 3]) << 8 |
                 static_cast<uint32_t>(data[size - 2]) << 16 | static_cast<uint32_t>(data[size - 1]) << 24;
    (void)FileChecksumMatches(data, size, stored);
    return 0;
}
