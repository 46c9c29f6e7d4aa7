// Enciphered data files (".enc"): the reader of their counts, enc-strings and checksum, then
// every lookup the game makes of what was read.
#include <cstdint>
#include <string>

#include "engine/core/DataFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("file.txt.enc", data, size);
    CDataFile file;
    if (!file.LoadEnc(path.c_str()))
        return 0;
    for (int32_t i = 0; i < file.GetEntryCount(); ++i) {
        const DataFileEntry& e = file.GetEntry(i);
        const char* section = e.section >= 0 && e.section < file.GetSectionCount() ? file.GetSectionName(e.section) : "";
        const char* key = e.key.GetText();
        (void)file.Find(key, section);
        (void)file.GetFloat(key, section, 1.0f);
        (void)file.GetInt(key, section, 1);
        (void)file.GetLong(key, section, 1);
        (void)file.GetStringOr(key, section, "");
        float colour[4];
        float vector[3];
        file.GetColour(section, colour, 1.0f, 1.0f, 1.0f);
        file.GetVector(section, vector, 0.0f, 0.0f, 0.0f);
        (void)file.HasSection(section);
    }
    CDataFile byName;  // the same file through the name the game gives
    byName.Load((fuzz::WorkFolder() + "/file.txt").c_str());
    return 0;
}
