#pragma once
// The catalogue of the data folder: cars, tracks with their layouts, career series and sky-dome
// textures, each scanned once at start-up and kept for the run in file-search order.

#include "engine/core/Array.h"
#include "engine/core/Str.h"

#include <cstdint>

class CCarDefinition;
class CTrackDefinition;
class CSeriesDefinition;
class CTextureManager;

extern CArray<CCarDefinition*>    g_CarDefinitions;     // owned
extern CArray<CTrackDefinition*>  g_TrackDefinitions;   // owned
extern CArray<CSeriesDefinition*> g_SeriesDefinitions;  // owned

inline constexpr const char* kDataFolder = "data";

bool ScanCars(const char* dataRoot = kDataFolder);    // true when at least one car loaded
bool ScanTracks(const char* dataRoot = kDataFolder);  // true when at least one track or layout loaded
void ScanSeries(const char* dataRoot = kDataFolder);  // finding none is no error
// The list gets "skydome\<name>" for every "*.dds" of the skydome folder; a rescan replaces the
// earlier entries instead of adding them again.
void ScanSkyTextures(CArray<VelkaroEngine::CStr>& list, const char* dataRoot = kDataFolder);

// The loading screen's step: loads the mesh of the car at nextCar and advances it, with percent
// = cars done x 100 / catalogue size. At the end of the catalogue nextCar goes back to 0 and the
// result is false. One car per call.
bool LoadNextCarMesh(int32_t& nextCar, int* percent, CTextureManager* textures);

void DeleteCarDefinitions();
void DeleteTrackDefinitions();
void DeleteSeriesDefinitions();

// First entry whose name equals name ignoring case; null when none.
CCarDefinition*    FindCarDefinition(const char* displayName);
CSeriesDefinition* FindSeriesDefinition(const char* seriesName);
CTrackDefinition*  FindTrackDefinition(const char* displayName);
