#pragma once
// The enciphered data file a definition target loads. An input the content tool reads as a
// key/value source is written the way the tool writes it (enciphered, with its checksum), so the
// fuzzer gets past the checksum to the game's checks of the values; any other input is taken as
// the file's own bytes, for the reader of the enciphered form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/content/Writers.h"

namespace fuzz {

inline std::vector<uint8_t> DataFileFromInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    DataFileModel model;
    std::string error;
    if (ParseKeyValueSource(text, model, error))
        return EncodeDataFile(model);
    return std::vector<uint8_t>(data, data + size);
}

}  // namespace fuzz
