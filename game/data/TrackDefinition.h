#pragma once
// The catalogue entry of one track or one layout of a track: menu texts, length, race type, the
// scene lighting, per-class target lap times and the checksums of the files a race loads.

#include "engine/core/Array.h"

#include <cstdint>

class CDataFile;

struct LightingSetup {
    float sunDirection[3] = {0.0f, -1.0f, 0.0f};  // unit vector
    float sunColour[4]     = {1.0f, 1.0f, 1.0f, 1.0f};
    float groundColour[4]  = {1.0f, 1.0f, 1.0f, 1.0f};
    float skyColour[4]     = {1.0f, 1.0f, 1.0f, 1.0f};
    float skyDomeColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float fogColour[4]     = {1.0f, 1.0f, 1.0f, 1.0f};
    float fogEnd           = 4000.0f;
    char  skyTexture[260]  = {};  // relative to the data folder; empty for none
};

struct LapTimeTargets {
    float Stock100 = 999.0f;
    float Stock90 = 999.0f;
    float Stock80 = 999.0f;
    float Modified100 = 999.0f;
    float Modified90 = 999.0f;
    float Modified80 = 999.0f;
};

// The directional light of the track scene, in the renderer's light layout.
struct TrackLight {
    int32_t type = 3;  // directional
    float   diffuse[4]  = {1.0f, 1.0f, 1.0f, 1.0f};
    float   specular[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    float   ambient[4]  = {1.0f, 1.0f, 1.0f, 1.0f};
    float   position[3] = {};
    float   direction[3] = {0.0f, -1.0f, 0.0f};  // as read, not normalised
    float   range = 0.0f;
    float   falloff = 0.0f;
    float   attenuation[3] = {};
    float   theta = 0.0f;
    float   phi = 0.0f;
};

inline constexpr int kNumCheckedTrackFiles = 7;

class CTrackDefinition {
public:
    CTrackDefinition() = default;
    CTrackDefinition(const CTrackDefinition&) = delete;
    CTrackDefinition& operator=(const CTrackDefinition&) = delete;
    virtual ~CTrackDefinition();

    // False when "track.txt" is missing, altered or holds what no track can (FindBadTrackValue),
    // or a checked file fails its checksum; the caller deletes the partly filled entry.
    bool Load(const char* path, bool isLayout);
    bool CheckFiles();  // track.txt unaltered and the seven files as it lists them
    void LoadLapTimes();

    static const char* const kCheckedFiles[kNumCheckedTrackFiles];

    bool                   m_circular = true;
    TrackLight             m_mainLight;
    char                   m_displayName[256] = {};
    char                   m_info[512] = {};
    float                  m_length = 0.0f;  // km
    CArray<LapTimeTargets> m_lapTimeTargets;
    int32_t                m_raceType = 1;  // 1 circuit, 0 drag
    CArray<LightingSetup>  m_lightingSetups;
    uint32_t               m_fileChecksums[kNumCheckedTrackFiles] = {};
    char                   m_folder[260] = {};  // for a layout, the folder holding the layout's folder
    char                   m_path[260] = {};    // holds "track.txt"
    bool                   m_isLayout = false;

private:
    bool ChecksumsMatch(CDataFile& file);  // loads track.txt into file, refreshes the checksums
};
