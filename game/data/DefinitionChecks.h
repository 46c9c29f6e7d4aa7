#pragma once
// Values no car, track or series can hold: numbers that are not finite, and numbers no definition
// can mean (a negative final drive or grip, a sun direction of no length, a race of no laps). A
// definition holding one fails to load; the content tool refuses the same values when it builds
// the files. Each check reads the keys its loader reads, with the loader's defaults and counts,
// and returns "" when every value can be used, else where the first bad one is, as
// "key FWD in [Params]".

#include <cstdint>
#include <string>

class CDataFileModel;

// The race's driver table holds 64 cars: a series cannot field more.
inline constexpr int32_t kMaxSeriesDrivers = 64;

std::string FindBadCarValue(const CDataFileModel& carFile);       // car.txt
std::string FindBadTrackValue(const CDataFileModel& trackFile);   // track.txt
std::string FindBadSeriesValue(const CDataFileModel& seriesFile); // series.txt
