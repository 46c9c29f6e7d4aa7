/*
 * Fills the catalogue entry of a track or layout and decides whether the files in its folder match
 * the checksums that "track.txt" lists. Load stores the path first, because the checksum pass and
 * the lap time reader build their file names from it. Only after the checksums and the values have
 * passed does it read the texts, lighting and lap times. CheckFiles repeats the checksum pass
 * alone on an entry that already has its path.
 */
#include "game/data/TrackDefinition.h"

#include "engine/core/Checksum.h"
#include "engine/core/DataFile.h"
#include "game/data/DefinitionChecks.h"
#include "game/data/SaveStream.h"

#include "platform/system/System.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

struct CheckedFile {
    const char* name;
    bool        withoutLast4;  // the file ends with its own stored checksum
};

// The position of a name here is also its index in m_fileChecksums and kCheckedFiles, and the name
// itself is the key looked up under "Files" in "track.txt".
constexpr CheckedFile kChecked[kNumCheckedTrackFiles] = {
    {"surface.txt.enc", true}, {"physicsmeshlist.dat", false}, {"meshlist.dat", false}, {"grid.txt.enc", true},
    {"physics.phy", true},     {"ai0.dat", true},              {"laptracking.dat", true},
};

void Normalise(float (&v)[3])
{
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector has no direction and stays as it is, which avoids dividing by zero. The vector
    // 3, 0, 4 has length 5 and becomes 0.6, 0, 0.8.
    if (length > 0.0f) {
        for (float& c : v)
            c /= length;
    }
}

std::string Numbered(const char* prefix, int i) { return prefix + std::to_string(i); }

constexpr int32_t kMaxRecords = 4096;  // bounds counts read from a damaged file

}  // namespace

const char* const CTrackDefinition::kCheckedFiles[kNumCheckedTrackFiles] = {
    kChecked[0].name, kChecked[1].name, kChecked[2].name, kChecked[3].name,
    kChecked[4].name, kChecked[5].name, kChecked[6].name,
};

CTrackDefinition::~CTrackDefinition()
{
    m_lapTimeTargets.RemoveAll();
    m_lightingSetups.RemoveAll();
}

bool CTrackDefinition::ChecksumsMatch(CDataFile& file)
{
    std::string trackFile = std::string(m_path) + "\\track.txt";
    if (!file.Load(trackFile.c_str()) || file.IsModified())
        return false;
    // All checksums are computed before the first comparison, so the member array holds a complete
    // fresh set even when the answer is false.
    for (int i = 0; i < kNumCheckedTrackFiles; ++i) {
        std::string path = std::string(m_path) + "\\" + kChecked[i].name;
        m_fileChecksums[i] = ComputeFileChecksum(path.c_str(), kChecked[i].withoutLast4);
    }
    for (int i = 0; i < kNumCheckedTrackFiles; ++i) {
        if (file.GetLong(kChecked[i].name, "Files", 0) != m_fileChecksums[i])
            return false;
    }
    return true;
}

bool CTrackDefinition::Load(const char* path, bool isLayout)
{
    m_isLayout = isLayout;
    CopyTextField(m_path, sizeof(m_path), path);
    CopyTextField(m_folder, sizeof(m_folder), path);
    if (isLayout) {
        char* slash = std::strrchr(m_folder, '\\');
        // Clears from the last backslash to the end of the array: "tracks\oval\short" becomes
        // "tracks\oval". A path without a backslash stays whole.
        if (slash)
            std::memset(slash, 0, sizeof(m_folder) - static_cast<size_t>(slash - m_folder));
    }
    CDataFile file;
    // This call also loads "track.txt" into file, which every read below depends on.
    if (!ChecksumsMatch(file))
        return false;
    std::string bad = FindBadTrackValue(file);
    if (!bad.empty()) {
        sys::DebugOutput("TRACKS: %s\\track.txt: %s cannot be used\n", m_path, bad.c_str());
        return false;
    }
    CopyTextField(m_displayName, sizeof(m_displayName), file.GetString("DisplayName", ""));
    CopyTextField(m_info, sizeof(m_info), file.GetString("Info", ""));
    m_length = file.GetFloat("Length", "", 1.0f);
    m_circular = file.GetInt("circular", "General", 1) == 1;
    // The search is case-sensitive and matches anywhere in the text, so "Drag strip" gives 0 and
    // "drag" gives 1.
    m_raceType = std::strstr(file.GetString("RaceType", "General"), "Drag") ? 0 : 1;

    m_mainLight = TrackLight{};
    file.GetVector("m_Light", m_mainLight.direction, 0.0f, -1.0f, 0.0f);

    m_lightingSetups.RemoveAll();
    // Only the upper end is bounded here; a negative count skips the loop and ends in the built-in
    // setup below.
    int32_t setupCount = std::min(file.GetInt("NumLightingSetups", "", 0), kMaxRecords);
    for (int32_t i = 0; i < setupCount; ++i) {
        LightingSetup setup;
        file.GetVector(Numbered("SunDirection", i).c_str(), setup.sunDirection, 1.0f, 1.0f, 1.0f);
        // The default 1, 1, 1 is not of unit length either; it becomes about 0.577 on each axis.
        Normalise(setup.sunDirection);
        file.GetColour(Numbered("SunColor", i).c_str(), setup.sunColour, 1.0f, 1.0f, 1.0f);
        file.GetColour(Numbered("SkyColor", i).c_str(), setup.skyColour, 1.0f, 1.0f, 1.0f);
        file.GetColour(Numbered("GroundColor", i).c_str(), setup.groundColour, 1.0f, 1.0f, 1.0f);
        file.GetColour(Numbered("SkyDomeColor", i).c_str(), setup.skyDomeColour, 1.0f, 1.0f, 1.0f);
        CopyTextField(setup.skyTexture, sizeof(setup.skyTexture),
                      file.GetString("SkyTexture", Numbered("SkyTexture", i).c_str()));
        // Setups are numbered from 0. The first one has its FogEnd key in section "Fog0", and its
        // fog colour is read under that same name.
        setup.fogEnd = file.GetFloat("FogEnd", Numbered("Fog", i).c_str(), 5000.0f);
        file.GetColour(Numbered("Fog", i).c_str(), setup.fogColour, 1.0f, 1.0f, 1.0f);
        m_lightingSetups.Add(setup);
    }
    // Adds one built-in setup, so the list is never empty after a successful Load. Its direction
    // scales to about 0.10, -0.54, -0.83; fog colour and sky texture keep the defaults of the
    // record.
    if (setupCount <= 0) {
        LightingSetup setup;
        setup.sunDirection[0] = 0.25f;
        setup.sunDirection[1] = -1.3f;
        setup.sunDirection[2] = -2.0f;
        Normalise(setup.sunDirection);
        const float sun[4] = {1.0f, 0.9f, 0.6f, 1.0f};
        const float ground[4] = {0.15f, 0.15f, 0.15f, 1.0f};
        const float sky[4] = {0.3f, 0.3f, 0.4f, 1.0f};
        const float dome[4] = {1.0f, 0.9f, 0.8f, 1.0f};
        std::copy(std::begin(sun), std::end(sun), setup.sunColour);
        std::copy(std::begin(ground), std::end(ground), setup.groundColour);
        std::copy(std::begin(sky), std::end(sky), setup.skyColour);
        std::copy(std::begin(dome), std::end(dome), setup.skyDomeColour);
        setup.fogEnd = 5000.0f;
        m_lightingSetups.Add(setup);
    }
    // The result is not checked: a track without lap times still loads.
    LoadLapTimes();
    return true;
}

// Needs the path that Load stored, and overwrites m_fileChecksums with what is on the disk now.
bool CTrackDefinition::CheckFiles()
{
    CDataFile file;
    return ChecksumsMatch(file);
}

void CTrackDefinition::LoadLapTimes()
{
    // Cleared before the file is opened, so a repeated call replaces the targets and a missing
    // file leaves none.
    m_lapTimeTargets.RemoveAll();
    CDataFile file;
    std::string path = std::string(m_path) + "\\laptimes.txt";
    if (!file.Load(path.c_str()))
        return;
    // Classes are numbered from 0: a count of 2 reads "Class 0" and "Class 1".
    int32_t count = std::min(file.GetInt("NumClasses", "General", 0), kMaxRecords);
    for (int32_t i = 0; i < count; ++i) {
        std::string section = "Class " + std::to_string(i);
        LapTimeTargets targets;
        targets.Stock100 = file.GetFloat("Stock100", section.c_str(), 999.0f);
        targets.Stock90 = file.GetFloat("Stock90", section.c_str(), 999.0f);
        targets.Stock80 = file.GetFloat("Stock80", section.c_str(), 999.0f);
        targets.Modified100 = file.GetFloat("Modified100", section.c_str(), 999.0f);
        targets.Modified90 = file.GetFloat("Modified90", section.c_str(), 999.0f);
        targets.Modified80 = file.GetFloat("Modified80", section.c_str(), 999.0f);
        m_lapTimeTargets.Add(targets);
    }
}
