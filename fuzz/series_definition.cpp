// Series definitions: "series.txt" of a series folder through the series loader, then the prizes
// it pays.
#include <cstdint>
#include <string>

#include "fuzz/FuzzDataFile.h"
#include "fuzz/FuzzSupport.h"
#include "game/data/SeriesDefinition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = fuzz::FreshFolder("series");
    fuzz::WriteFile("series/series.txt.enc", fuzz::DataFileFromInput(data, size));
    CSeriesDefinition series;
    if (!series.Load(folder.c_str()))
        return 0;
    for (int placing = -1; placing <= series.m_driverCount; ++placing)
        (void)series.GetRacePrize(placing);
    return 0;
}
