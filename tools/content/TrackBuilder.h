// Turns a track description into every file of its folder: meshes and textures, the collision
// mesh, lists, surfaces, grid, racing lines, lap tracking, cameras, definition and pictures.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/Geometry.h"
#include "tools/content/ImageWriter.h"
#include "tools/content/MeshWriter.h"
#include "tools/content/TrackSource.h"

inline constexpr float kTrackSampleSpacing  = 2.5f;   // m between centre-line samples
inline constexpr float kRacingLineMargin    = 1.6f;   // m kept clear of the road edge (half a car and some)
inline constexpr float kGravity             = 9.81f;
inline constexpr float kLateralGripUse      = 0.72f;  // share of the tyres' grip the target speeds use
inline constexpr float kTopTargetSpeed      = 320.0f; // km/h: above every car's top speed, so straights never hold a car back
inline constexpr int   kGridSlots           = 12;

struct TrackSample
{
    Vec3  centre;
    Vec3  forward;     // horizontal unit tangent
    Vec3  right;       // (forward.z, 0, -forward.x)
    float s         = 0.0f;
    float bank      = 0.0f;   // radians, positive raises the left side
    float curvature = 0.0f;   // 1/m, smoothed; positive turns right
};

struct TrackLineNode
{
    Vec3  position;
    float speed      = 0.0f;  // km/h
    float leftWidth  = 0.0f;
    float rightWidth = 0.0f;
};

struct TrackCamera
{
    Vec3 position;
    Vec3 direction;
};

struct TrackOutputFile
{
    std::string          path;   // relative to data/
    std::vector<uint8_t> bytes;
};

struct TrackBuildInput
{
    TrackSource source;
    std::string trackFolder;   // "tracks/<track>"
    std::string layoutFolder;  // the same, or "tracks/<track>/<layout>"
    std::string meshPrefix;    // "" or "<layout>_" so that layouts share the track folder
    float       tyreGrip = 1.0f;  // lowest lateral grip factor of the sample cars
    // Stock100 target lap per car class, s, as measured (content/tracks/laptimes.targets); a class
    // without one is estimated from the racing line's speeds.
    std::vector<float> measuredLaps;
};

inline constexpr int kCarClasses = 3;

// The ground textures of a scenery: the verge beside the road and the land beyond the walls.
const char* VergeTexture(TrackScenery scenery);
const char* LandTexture(TrackScenery scenery);

class CTrackBuilder
{
public:
    bool Build(const TrackBuildInput& input, std::string& error);

    const std::vector<TrackOutputFile>& Files() const { return m_files; }
    const std::vector<TrackCamera>&     Cameras() const { return m_cameras; }
    // One path camera file's bytes (int32, trigger radius, field of view, two paths).
    const std::vector<uint8_t>&         CameraPath() const { return m_cameraPath; }
    const std::vector<TrackSample>&     Samples() const { return m_samples; }
    float                               Length() const { return m_length; }

    // Road surface point at offset metres right of the centre line (negative: left).
    static Vec3 SurfacePoint(const TrackSample& sample, float offset);
    TrackSample SampleAt(float s) const;    // wraps on a closed line, clamps on an open one

    // The layout drawn with its textures at w x h: from high above the whole of it, and from a
    // driver's seat on the grid. For looking at a track while it is made; the game reads neither.
    CImage RenderAerialView(int w, int h) const;
    CImage RenderGridView(int w, int h) const;
    // Scenery meshes by distance class (the frustum that culls them), and their triangles.
    struct SceneryCount
    {
        std::string name;
        int32_t     distanceClass = 0;
        size_t      triangles = 0;
    };
    std::vector<SceneryCount> SceneryCounts() const;
    // Every mesh built, and whether it is scenery.
    std::vector<std::pair<const CMeshBuilder*, bool>> AllMeshes() const;

private:
    bool SampleCentreLine(std::string& error);
    void BuildSurfaces();
    // The centre line's extent on the ground plane.
    void CentreLineBounds(float& minX, float& maxX, float& minZ, float& maxZ) const;
    void BuildProps();
    bool BuildScenery(std::string& error);
    void BuildRubber();
    // Scenery helpers: the land's height, the lateral distance from the centre line, and the mesh
    // of a kind of scenery for the tile a point falls in.
    float TerrainHeight(Vec3 p) const;
    // The land beyond the track: rolling with the road in a park, flat elsewhere.
    float LandHeight(float x, float z) const;
    float LakeLevel() const { return m_rolling ? m_groundLevel - 2.0f : m_groundLevel - 2.6f; }
    float DistanceFromLine(Vec3 p) const;
    bool  ClearOfTrack(Vec3 p, float radius) const;
    CMeshBuilder& SceneryMesh(int kind, Vec3 at);
    void BuildRacingLine(float margin, float speedFactor, std::vector<TrackLineNode>& out) const;
    void BuildLaneLine(int slot, std::vector<TrackLineNode>& out) const;
    void AssignLineSpeeds(float lateral, std::vector<TrackLineNode>& out) const;
    void BuildLapTracking(std::vector<TrackLineNode>& out) const;
    void BuildGrid();
    void BuildCameras();
    void BuildTrackCameras();  // camera.txt and camerapath%i.pth of the layout (TrackCameras.cpp)
    void AddFile(const std::string& folder, const std::string& name, std::vector<uint8_t> bytes);
    bool AddMesh(const std::string& name, const CMeshBuilder& mesh, bool physics, std::string& error,
                 int32_t distanceClass = 0, bool split = false);
    void AppendMeshFiles(const std::string& name, std::vector<std::string>& list) const;
    void AddTexture(const std::string& name, const CImage& image);
    void WriteTextures();
    void WritePictures();

    TrackBuildInput              m_in;
    std::vector<TrackSample>     m_samples;
    float                        m_length = 0.0f;
    float                        m_spacing = kTrackSampleSpacing;
    std::vector<TrackOutputFile> m_files;
    std::vector<TrackCamera>     m_cameras;
    std::vector<uint8_t>         m_cameraPath;

    // Built geometry, by surface.
    CMeshBuilder m_road, m_kerb, m_grass, m_sand, m_wall, m_field, m_ground, m_startLine, m_gridMarks, m_stands;
    CMeshBuilder m_rubber, m_tyres;
    struct SceneryPiece
    {
        std::string  name;
        CMeshBuilder mesh;
        int32_t      distanceClass = 0;
        bool         shadow = false;
    };
    std::vector<SceneryPiece> m_scenery;
    std::map<std::pair<int, int>, size_t> m_sceneryIndex;  // (kind, tile) -> m_scenery entry
    std::vector<char> m_gravel[2];   // per sample: gravel on the left [0] or right [1]
    std::map<std::string, CImage> m_textures;  // by file name, for the pictures
    std::vector<std::pair<std::string, CMeshBuilder>> m_props;
    std::vector<std::string> m_meshList, m_physicsList, m_envList, m_shadowList;
    std::map<std::string, std::vector<std::string>> m_meshFiles;  // a mesh's file, or its pieces' files
    struct PhysicsPart
    {
        const CMeshBuilder* mesh = nullptr;
        int32_t             material = 0;
    };
    std::vector<PhysicsPart> m_physicsParts;
    std::vector<TrackLineNode> m_line0, m_line1, m_lapTracking;
    std::vector<std::vector<TrackLineNode>> m_laneLines;  // a drag strip's lanes from slot 2 on
    Vec3  m_grid[kGridSlots];
    float m_slotS[kGridSlots]      = {};  // along the centre line
    float m_slotOffset[kGridSlots] = {};  // right of it
    Vec3  m_gridForward, m_gridRight, m_gridUp;
    float m_groundLevel = 0.0f;
    bool  m_rolling = false;  // the land follows the road's heights
};

// Lateral acceleration the target speeds may ask for on a track, from the cars' grip factor.
inline float TargetLateralAcceleration(float tyreGrip) { return kLateralGripUse * kGravity * tyreGrip; }

float TrackLineCurvature(Vec3 a, Vec3 b, Vec3 c);  // signed, 1/m, horizontal; positive turns right
