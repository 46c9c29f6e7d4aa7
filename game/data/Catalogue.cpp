/*
 * Fills three global arrays from the sub-folders of the data folder and answers name lookups in
 * them. Each scan first gathers the folder paths, then deletes the definitions it held before and
 * tries to load new ones; a folder that fails to load is left out and the scan goes on. The arrays
 * own their objects, so a rescan invalidates pointers taken from an earlier one. Car meshes are
 * loaded apart from the scan, one car per LoadNextCarMesh call, once ScanCars has filled the
 * array.
 */
#include "game/data/Catalogue.h"

#include "game/data/CarDefinition.h"
#include "game/data/SeriesDefinition.h"
#include "game/data/TrackDefinition.h"

#include "engine/core/FileSystem.h"
#include "platform/system/FileSearch.h"

#include <string>
#include <strings.h>
#include <vector>

CArray<CCarDefinition*>    g_CarDefinitions;
CArray<CTrackDefinition*>  g_TrackDefinitions;
CArray<CSeriesDefinition*> g_SeriesDefinitions;

namespace {

// Sub-folders to scan, in search order; names beginning with a full stop are hidden. The file
// system has no system attribute to skip besides that.
std::vector<std::string> SubFolders(const std::string& folder)
{
    std::vector<std::string> names;
    // "*", not "*.*": names without a dot must match too.
    for (const std::string& name : sys::FindFiles(ResolvePath(folder.c_str()) + "/*", sys::FindKind::Folders)) {
        // The full stop test also drops "." and "..", which would otherwise lead a scan back into
        // the folder itself or its parent.
        if (!name.empty() && name[0] != '.')
            names.push_back(name);
    }
    return names;
}

}  // namespace

// Pointers kept elsewhere to these cars, such as a career car's m_definition, dangle after this.
void DeleteCarDefinitions()
{
    for (CCarDefinition* car : g_CarDefinitions)
        delete car;
    g_CarDefinitions.RemoveAll();
}

void DeleteTrackDefinitions()
{
    for (CTrackDefinition* track : g_TrackDefinitions)
        delete track;
    g_TrackDefinitions.RemoveAll();
}

void DeleteSeriesDefinitions()
{
    for (CSeriesDefinition* series : g_SeriesDefinitions)
        delete series;
    g_SeriesDefinitions.RemoveAll();
}

bool ScanCars(const char* dataRoot)
{
    // The catalogue builds its paths with backslashes; SubFolders passes them through ResolvePath
    // before it searches, while Load gets them as built here.
    std::string cars = std::string(dataRoot) + "\\cars";
    std::vector<std::string> paths;
    for (const std::string& name : SubFolders(cars))
        paths.push_back(cars + "\\" + name);
    DeleteCarDefinitions();
    for (const std::string& path : paths) {
        CCarDefinition* car = new CCarDefinition;
        if (car->Load(path.c_str()))
            g_CarDefinitions.Add(car);
        else
            delete car;
    }
    return !g_CarDefinitions.IsEmpty();
}

bool ScanTracks(const char* dataRoot)
{
    std::string tracks = std::string(dataRoot) + "\\tracks";
    std::vector<std::string> paths;
    for (const std::string& name : SubFolders(tracks))
        paths.push_back(tracks + "\\" + name);
    DeleteTrackDefinitions();
    for (const std::string& path : paths) {
        CTrackDefinition* track = new CTrackDefinition;
        // The flag is false for a folder directly under tracks and true for a layout inside a
        // group. A folder that loads here is not searched for layouts.
        if (track->Load(path.c_str(), false)) {
            g_TrackDefinitions.Add(track);
            continue;
        }
        // Every failed load comes this way, whatever its reason. If no sub-folder loads as a
        // layout either, the folder adds nothing.
        delete track;
        // No track of its own: a group of layouts.
        for (const std::string& name : SubFolders(path)) {
            std::string layoutPath = path + "\\" + name;
            CTrackDefinition* layout = new CTrackDefinition;
            if (layout->Load(layoutPath.c_str(), true))
                g_TrackDefinitions.Add(layout);
            else
                delete layout;
        }
    }
    return !g_TrackDefinitions.IsEmpty();
}

void ScanSeries(const char* dataRoot)
{
    std::string folder = std::string(dataRoot) + "\\series";
    std::vector<std::string> paths;
    for (const std::string& name : SubFolders(folder))
        paths.push_back(folder + "\\" + name);
    DeleteSeriesDefinitions();
    for (const std::string& path : paths) {
        CSeriesDefinition* series = new CSeriesDefinition;
        if (series->Load(path.c_str()))
            g_SeriesDefinitions.Add(series);
        else
            delete series;
    }
}

void ScanSkyTextures(CArray<VelkaroEngine::CStr>& list, const char* dataRoot)
{
    list.RemoveAll();
    std::string folder = std::string(dataRoot) + "\\skydome";
    std::string pattern = ResolvePath(folder.c_str()) + "/*.dds";
    for (const std::string& name : sys::FindFiles(pattern, sys::FindKind::Both)) {
        // The entry leaves out dataRoot: a file night.dds is listed as "skydome\night.dds"
        // wherever the data folder is.
        std::string entry = "skydome\\" + name;
        list.Add(VelkaroEngine::CStr(entry.c_str()));
    }
}

bool LoadNextCarMesh(int32_t& nextCar, int* percent, CTextureManager* textures)
{
    int32_t count = g_CarDefinitions.GetSize();
    // An empty catalogue ends here, so count is at least 1 in the division below. This last call
    // leaves percent as it was.
    if (nextCar < 0 || nextCar >= count) {
        nextCar = 0;
        return false;
    }
    // A car whose mesh fails still counts: the race goes on without its mesh.
    g_CarDefinitions[nextCar]->LoadMesh(textures);
    ++nextCar;
    // nextCar is already advanced, so three cars give 33, 66 and 100, and the fourth call returns
    // false.
    if (percent)
        *percent = nextCar * 100 / count;
    return true;
}

// displayName must not be null, since strcasecmp reads it without a test.
CCarDefinition* FindCarDefinition(const char* displayName)
{
    for (CCarDefinition* car : g_CarDefinitions) {
        if (strcasecmp(car->m_displayName, displayName) == 0)
            return car;
    }
    return nullptr;
}

CSeriesDefinition* FindSeriesDefinition(const char* seriesName)
{
    for (CSeriesDefinition* series : g_SeriesDefinitions) {
        if (strcasecmp(series->m_seriesName, seriesName) == 0)
            return series;
    }
    return nullptr;
}

CTrackDefinition* FindTrackDefinition(const char* displayName)
{
    for (CTrackDefinition* track : g_TrackDefinitions) {
        if (strcasecmp(track->m_displayName, displayName) == 0)
            return track;
    }
    return nullptr;
}
