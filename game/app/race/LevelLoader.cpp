/*
 * Loads a race level step by step, builds its physics world and cars, and takes it all down again.
 * LoadLevelStep is called until it returns false: the first call reads the mesh lists and
 * collision files, a call with meshes left loads one, and the last builds the collision data and
 * runs InitLevel. InitLevel fills m_level and the global lists in an order where later parts use
 * earlier ones. UnloadLevel releases the users of the cars and the world before the cars and the
 * world themselves. A driver's index is the same in the car list, the grid slots and the AI
 * records.
 */
#include "game/app/race/LevelLoader.h"

#include "game/app/race/RaceStepThreads.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <strings.h>

#include "engine/core/DataFile.h"
#include "engine/core/FileSystem.h"
#include "engine/core/Path3D.h"
#include "engine/render/3DMesh.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "game/app/DrivingGameApp.h"
#include "game/app/race/RaceInfo.h"
#include "game/app/race/RaceManager.h"
#include "game/data/CarDefinition.h"
#include "game/data/TrackDefinition.h"
#include "game/vehicles/AIPath.h"
#include "game/data/Career.h"
#include "game/vehicles/CarObject.h"
#include "game/vehicles/CarParticles.h"
#include "game/vehicles/CarPhysics.h"
#include "game/vehicles/Skidmarks.h"
#include "game/vehicles/MiniPhysicsObject.h"
#include "platform/system/FileSearch.h"
#include "platform/system/System.h"

CPhysicsMesh         g_TrackPhysicsMesh;
CPhysicsMesh         g_ShadowPhysicsMesh;
// Owns its cars: CreateRaceCars releases them into it and UnloadLevel deletes them. The level's
// carSimulations points at the same objects without owning them.
CArray<CCarObject*>  g_RaceCars;
CArray<C3DPath*>     g_TrackPaths;

namespace {

constexpr int32_t kMaxLoadingMessages = 20;

std::string Join(const std::string& folder, const char* name) { return folder + "\\" + name; }

// Returns a pointer into path, not a copy: "tracks\park/cone.msh" gives "cone.msh", and a path
// without a separator comes back whole.
const char* FileNameOf(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            name = p + 1;
    return name;
}

// Reads the number the text starts with, so "4.52 m" gives 4.52. Text that does not start with a
// number, a leading space included, leaves 0, which AddFootprintSpheres replaces by a default
// size.
float SpecSheetMetres(const CCarDefinition& car, ESpecSheetField field)
{
    const char* text = car.m_specSheet.texts[field].GetText();
    float       value = 0.0f;
    std::from_chars(text, text + std::strlen(text), value);
    return value;
}

}  // namespace

// Stands in for a car whose BuildCollisionSpheres fails: fourteen spheres of radius 0.4 in one
// flat ring around the footprint, six across the two ends and four along each side.
void AddFootprintSpheres(CCarPhysics& car, const CCarDefinition* definition)
{
    float length = definition ? SpecSheetMetres(*definition, SpecLength) : 0.0f;
    float width = definition ? SpecSheetMetres(*definition, SpecWidth) : 0.0f;
    if (length < 2.0f)
        length = 4.2f;
    if (width < 1.2f)
        width = 1.75f;
    const float offset = car.GetCentreOffset().z;
    // The centres sit one radius inside the outline so that the spheres end at the car's edge. The
    // default 4.2 by 1.75 with no centre offset gives x = -0.475 and 0.475, z = -1.7 and 1.7.
    const float a = -width / 2 + 0.4f, e = width / 2 - 0.4f;
    const float f = -length / 2 - offset + 0.4f, b = length / 2 - offset - 0.4f;
    for (Vec3 c : {Vec3{a, 0, b}, Vec3{e, 0, b}, Vec3{a, 0, f}, Vec3{e, 0, f}, Vec3{0, 0, b}, Vec3{0, 0, f}})
        car.AddCollisionSphere(c, 0.4f);
    for (int i = 1; i <= 4; ++i) {
        // Splits the side into five equal parts and fills the four inner points: -1.02, -0.34,
        // 0.34 and 1.02 for the default length.
        const float z = f + static_cast<float>(i) * (b - f) / 5.0f;
        car.AddCollisionSphere({e, 0, z}, 0.4f);
        car.AddCollisionSphere({a, 0, z}, 0.4f);
    }
}

namespace {

void ReadSurfaceList(const CDataFile& file, const char* section, CArray<VelkaroEngine::CStr>& out)
{
    out.SetSize(0);
    const int32_t count = file.GetInt("NumSurfaces", section, 0);
    char key[32];
    // The limit of 4096 keeps a wrong NumSurfaces in the file from running the loop for very long.
    for (int32_t i = 0; i < count && i < 4096; ++i) {
        std::snprintf(key, sizeof(key), "Surf%i", static_cast<int>(i));
        out.Add(VelkaroEngine::CStr(file.GetString(key, section)));
    }
}

}  // namespace

// The grid used when a layout has none that can be read: slots in a row along x, 4 apart and 1 up,
// so slot 3 is at (12, 1, 0).
StartGrid::StartGrid()
{
    for (int32_t i = 0; i < kGridSlotCount; ++i)
        slots[i] = {4.0f * static_cast<float>(i), 1.0f, 0.0f};
}

// Gives a place to any index. A negative one takes slot 0, and one past the end carries on the two
// columns of the grid at the spacing of their last two rows.
Vec3 StartGrid::SlotPosition(int32_t index) const
{
    if (index < 0)
        return slots[0];
    if (index < kGridSlotCount)
        return slots[index];
    // Odd and even slots form the two columns, which holds only for an even kGridSlotCount. If it
    // were 20, index 23 would start from slot 19, step by slot 19 minus slot 17, and go two steps
    // on.
    const int32_t side = index % 2;
    const Vec3    last = slots[kGridSlotCount - 2 + side];
    const Vec3    step = last - slots[kGridSlotCount - 4 + side];
    return last + step * static_cast<float>((index - (kGridSlotCount - 2 + side)) / 2);
}

bool StartGrid::Load(const char* layoutFolder)
{
    CDataFile file;
    if (!file.Load(Join(layoutFolder, "grid.txt").c_str()) || file.IsModified())
        return false;
    auto axis = [&](const char* name) {
        const std::string n(name);
        return Vec3{file.GetFloat((n + "_x").c_str(), "Direction", 0.0f), file.GetFloat((n + "_y").c_str(), "Direction", 0.0f),
                    file.GetFloat((n + "_z").c_str(), "Direction", 0.0f)};
    };
    // Read into a copy, so a file that fails the check below leaves this grid as it was;
    // LoadStartGrid relies on that to keep the default grid.
    StartGrid read;
    read.x = axis("x");
    read.y = axis("y");
    read.z = axis("z");
    char section[32];
    for (int32_t i = 0; i < kGridSlotCount; ++i) {
        std::snprintf(section, sizeof(section), "Position %i", static_cast<int>(i));
        read.slots[i] = {file.GetFloat("x", section, 0.0f), file.GetFloat("y", section, 0.0f), file.GetFloat("z", section, 0.0f)};
    }
    // One NaN or infinity would pass from the grid into a car's starting position and axes, so a
    // single bad number rejects the whole file.
    auto finite = [](Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    if (!finite(read.x) || !finite(read.y) || !finite(read.z) ||
        !std::all_of(std::begin(read.slots), std::end(read.slots), finite))
        return false;
    *this = read;
    return true;
}

// An empty meshPaths together with a loadIndex of 0 is what LoadLevelStep takes as the start of a
// new load, so both are reset here.
void TrackMeshLists::Clear()
{
    meshPaths.SetSize(0);
    collisionMeshPaths.SetSize(0);
    envMapMeshPaths.SetSize(0);
    shadowMeshPaths.SetSize(0);
    loadIndex = 0;
    noMeshList = false;
    collisionFileLoaded = false;
    shadowFileLoaded = false;
    grass.SetSize(0);
    sand.SetSize(0);
    rumble.SetSize(0);
    concrete.SetSize(0);
}

// Looks a texture up by its bare name: "textures\Grass01.dds" is searched as "Grass01", in any
// letter case. A missing name or one in no list is asphalt.
ESurfaceType TrackMeshLists::SurfaceOf(const char* textureName) const
{
    if (!textureName || !*textureName)
        return Asphalt;
    std::string name(textureName);
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.erase(dot);
    // The tests do not exclude each other and the last match wins: a name listed under both Grass
    // and Concrete is Concrete.
    ESurfaceType type = Asphalt;
    if (IsNameInList(grass, name.c_str()))
        type = Grass;
    if (IsNameInList(sand, name.c_str()))
        type = Sand;
    if (IsNameInList(rumble, name.c_str()))
        type = Rumble;
    if (IsNameInList(concrete, name.c_str()))
        type = Concrete;
    return type;
}

bool IsNameInList(const CArray<VelkaroEngine::CStr>& list, const char* name)
{
    for (int32_t i = 0; i < list.GetSize(); ++i)
        if (strcasecmp(list[i].GetText(), name) == 0)
            return true;
    return false;
}

// A list names meshes inside the track folder; anything that would reach outside it is skipped.
bool IsNameInsideFolder(const char* name)
{
    // Refuses names that start at a root or hold a colon, as a drive letter does.
    if (!name || !*name || name[0] == '\\' || name[0] == '/' || std::strchr(name, ':'))
        return false;
    const std::string text(name);
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find_first_of("\\/", start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Compares whole parts between separators, so "trees\..\x.msh" is refused while "a..b.msh"
        // passes.
        if (part == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

// Appends to out without emptying it. False means only that the file could not be opened; an empty
// list still gives true, and ReadTrackMeshLists then does not search the folder for meshes.
bool ReadMeshListFile(const char* path, const char* folder, CArray<VelkaroEngine::CStr>& out)
{
    FILE* file = OpenFile(path, "rb");
    if (!file)
        return false;
    char token[260];
    // Names are separated by white space, so one cannot contain a space. The width of 259 leaves
    // room for the closing zero in token.
    while (std::fscanf(file, "%259s", token) == 1)
        if (IsNameInsideFolder(token))
            out.Add(VelkaroEngine::CStr(Join(folder, token).c_str()));
    std::fclose(file);
    return true;
}

// Keeps the latest 20 messages, each cut to 512 characters.
void CRaceLevel::AddLoadingMessage(const char* format, ...)
{
    char    line[513];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    loadingMessages.Add(VelkaroEngine::CStr(line));
    if (loadingMessages.GetSize() > kMaxLoadingMessages) {
        // At the 21st message the oldest is dropped by moving the others down one place, which
        // keeps them in order.
        for (int32_t i = 1; i < loadingMessages.GetSize(); ++i)
            loadingMessages[i - 1] = loadingMessages[i];
        loadingMessages.SetSize(loadingMessages.GetSize() - 1);
    }
}

CRaceLevel::CRaceLevel() = default;
CRaceLevel::~CRaceLevel() = default;

int32_t CRaceLevel::GridSlotOfCar(int32_t car) const
{
    if (car >= 0 && car < static_cast<int32_t>(carGridSlots.size()))
        return carGridSlots[static_cast<size_t>(car)];
    // Before the cars are made there are no recorded slots, so the reversed order of a local race
    // is assumed: with 8 cars, car 0 is in slot 7. A car past the count gets slot 0.
    return std::max(0, g_RaceCars.GetSize() - 1 - car);
}

void CRaceLevel::ReportLoadProblem(const char* format, ...)
{
    char    line[513];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // The finished line goes in through "%s": a percent sign in a folder name would otherwise be
    // read as a format a second time.
    AddLoadingMessage("%s", line);
    sys::DebugOutput("LEVEL: %s\n", line);
}

// False means loading is over, and is also the answer when the application is not a
// CDrivingGameApp.
bool LoadLevelStepCallback(int* percent)
{
    auto* app = dynamic_cast<CDrivingGameApp*>(g_Application);
    return app && app->LoadLevelStep(percent);
}

// The list files lie in the layout folder, but the names in them are taken relative to the track
// folder.
void CDrivingGameApp::ReadTrackMeshLists(const char* trackFolder, const char* layoutFolder)
{
    TrackMeshLists& lists = m_level.meshLists;
    const std::string layout(layoutFolder);
    if (ReadMeshListFile(Join(layout, "meshlist.dat").c_str(), trackFolder, lists.meshPaths)) {
        lists.noMeshList = false;
        lists.collisionFileLoaded = false;
    } else {
        // Without a mesh list, the .msh files found in the layout folder itself are loaded.
        for (const std::string& name : sys::FindFiles(ResolvePath(layoutFolder) + "/*.msh", sys::FindKind::Files))
            lists.meshPaths.Add(VelkaroEngine::CStr(Join(layout, name.c_str()).c_str()));
        lists.noMeshList = true;
    }
    // These three lists are optional, so their results are not checked.
    ReadMeshListFile(Join(layout, "physicsmeshlist.dat").c_str(), trackFolder, lists.collisionMeshPaths);
    ReadMeshListFile(Join(layout, "envmapmeshlist.dat").c_str(), trackFolder, lists.envMapMeshPaths);
    ReadMeshListFile(Join(layout, "shadowmeshlist.dat").c_str(), trackFolder, lists.shadowMeshPaths);
    // Emptied before the file is tried: without surface.txt the track is all asphalt instead of
    // keeping the surfaces of the track before.
    lists.grass.SetSize(0);
    lists.sand.SetSize(0);
    lists.rumble.SetSize(0);
    lists.concrete.SetSize(0);
    CDataFile surfaces;
    if (surfaces.Load(Join(layout, "surface.txt").c_str())) {
        ReadSurfaceList(surfaces, "Grass", lists.grass);
        ReadSurfaceList(surfaces, "Sand", lists.sand);
        ReadSurfaceList(surfaces, "Rumble", lists.rumble);
        ReadSurfaceList(surfaces, "Concrete", lists.concrete);
    }
    lists.loadIndex = 0;
}

namespace {

// The first call: the track's folders and its file check, after whatever world still stands.
void BeginLevelLoad(CDrivingGameApp& app)
{
    CRaceLevel&       level = app.m_level;
    CTrackDefinition* track = g_RaceInfo.m_track;
    // A new load over a world still standing would leak it: the old one goes first.
    if (level.Exists())
        app.UnloadLevel();
    if (!track) {
        // Nothing to race on: the level is built empty and the race ends at once.
        level.trackFilesOk = false;
        // LoadRacingLines and LoadStartGrid take an empty layout folder as "no track" and leave
        // its files alone.
        level.layoutFolder.clear();
        level.trackFolder.clear();
        return;
    }
    level.trackFilesOk = track->CheckFiles();
    level.layoutFolder = track->m_path;
    level.trackFolder = track->m_folder;
    app.ReadTrackMeshLists(level.trackFolder.c_str(), level.layoutFolder.c_str());
}

void LoadCollisionFiles(CRaceLevel& level)
{
    // The triangles of an earlier track must go first, as BuildCollisionMeshes takes whatever the
    // meshes hold as this track's own.
    g_TrackPhysicsMesh.Clear();
    g_ShadowPhysicsMesh.Clear();
    g_ShadowPhysicsMesh.KeepLeafRecords(false);  // only drawn from: its leaves need no triangle records
    // A car copies the records of the one leaf under it each step (a few dozen): kept for every
    // leaf they were the largest part of the level, each triangle in a dozen leaves.
    g_TrackPhysicsMesh.KeepLeafRecords(false);
    if (!g_RaceInfo.m_track) {
        level.meshLists.collisionFileLoaded = false;
        level.meshLists.shadowFileLoaded = false;
        return;
    }
    level.meshLists.collisionFileLoaded =
        g_TrackPhysicsMesh.Load(ResolvePath(Join(level.layoutFolder, "physics.phy").c_str()).c_str(),
                                ELeafColliders::OnDemand);
    // The shadow copy is drawn, never collided with.
    level.meshLists.shadowFileLoaded = g_ShadowPhysicsMesh.Load(
        ResolvePath(Join(level.layoutFolder, "physicsshadow.phy").c_str()).c_str(), ELeafColliders::OnDemand);
}

// Without a collision file the triangles gathered from the listed meshes become the collision mesh.
void BuildCollisionMeshes(CRaceLevel& level)
{
    // Also ends the work for the shadow mesh: LoadTrackMesh is asked to gather triangles only when
    // there is no collision file, so otherwise there are none to build from.
    if (level.meshLists.collisionFileLoaded)
        return;
    level.AddLoadingMessage("Processing physics mesh");
    if (g_TrackPhysicsMesh.GetTriangles().GetSize() > 0) {
        g_TrackPhysicsMesh.ComputeTrianglePlanes();
        g_TrackPhysicsMesh.BuildQuadtree();  // the leaves' colliders come when the small objects need them
    }
    if (!level.meshLists.shadowFileLoaded && g_ShadowPhysicsMesh.GetTriangles().GetSize() > 0) {
        g_ShadowPhysicsMesh.ComputeTrianglePlanes();
        g_ShadowPhysicsMesh.BuildQuadtree();
    }
}

void CollectShadowCasters()
{
    // The list borrows its pointers from g_TrackMeshes. It is made before InitLevel moves props
    // out of there, so a prop flagged for the shadow list is collected too.
    g_ShadowCasterMeshes.SetSize(0);
    for (int32_t m = 0; m < g_TrackMeshes.GetSize(); ++m)
        if (g_TrackMeshes[m]->m_inShadowList)
            g_ShadowCasterMeshes.Add(g_TrackMeshes[m]);
}

}  // namespace

void BuildTrackShadowReceivers(const CRaceLevel& level)
{
    const CTrackDefinition* track = g_RaceInfo.m_track;
    Vec3 sun = level.lighting.sunDirection;
    // This runs before InitLevel calls ApplyTrackLighting, so the sun is read straight from the
    // track's first lighting setup; the level's own direction serves only when there is none.
    if (track && track->m_lightingSetups.GetSize() > 0) {
        const float* d = track->m_lightingSetups[0].sunDirection;
        sun = Normalize(Vec3{d[0], d[1], d[2]});
    }
    g_ShadowPhysicsMesh.BuildShadowReceivers(g_ShaderManager.Find("shadowtoworld"), sun);
}

// Returns true while there is more to do. With 3 meshes the calls report 33, 66 and 100 and return
// true, and a fourth finishes the level and returns false. With no meshes the first call does
// everything.
bool CDrivingGameApp::LoadLevelStep(int* percent)
{
    TrackMeshLists& lists = m_level.meshLists;
    if (lists.meshPaths.GetSize() == 0 && lists.loadIndex == 0)
        BeginLevelLoad(*this);
    if (lists.loadIndex == 0)
        LoadCollisionFiles(m_level);

    if (lists.loadIndex >= lists.meshPaths.GetSize()) {
        BuildCollisionMeshes(m_level);
        // Without a device nothing draws the receivers: a race run for its results goes without.
        if (CTexture::GetDevice())
            BuildTrackShadowReceivers(m_level);
        CollectShadowCasters();
        // Must come before InitLevel, which may go to FrontEnd when the track's files failed their
        // check; set afterwards, Racing would overwrite that.
        SetGameState(Racing);  // also restarts the race clock
        InitLevel();
        // Back to the state that marks a fresh start, so the next call begins a new load.
        lists.meshPaths.SetSize(0);
        lists.loadIndex = 0;
        if (percent)
            *percent = 100;
        return false;
    }

    LoadTrackMesh(lists.meshPaths[lists.loadIndex].GetText(), !lists.collisionFileLoaded);
    ++lists.loadIndex;
    // The index was raised first, so this counts the meshes already loaded. The size cannot be 0
    // here, as the test above would have finished the load.
    if (percent)
        *percent = lists.loadIndex * 100 / lists.meshPaths.GetSize();
    return true;
}

// Needs the track meshes loaded, since it takes the loose props and the sky out of g_TrackMeshes.
// It must run before the cars are made, which go into this world and use its contact group.
void CDrivingGameApp::CreateDynamicObjects()
{
    CRaceLevel& level = m_level;
    level.world = dWorldCreate();
    level.space = dHashSpaceCreate(nullptr);
    dWorldSetGravity(level.world, 0, -9.81, 0);
    // A quarter of a joint's position error is corrected each step, and the small CFM below makes
    // the constraints slightly soft, which steadies the solver.
    dWorldSetERP(level.world, 0.25);
    dWorldSetCFM(level.world, 1e-5);
    level.contacts = dJointGroupCreate(0);
    // The plane y = 0, in no space: destroying level.space does not free it, so UnloadLevel
    // destroys it by itself.
    level.groundPlane = dCreatePlane(nullptr, 0, 1, 0, 0);
    dWorldStep(level.world, 1.0 / static_cast<double>(g_UpdatesPerSecond));

    // Props are named for what they are; a prop name wins over a sky box name. Only the file
    // name counts: a track whose folder is called "Cone Park" keeps its road.
    for (int32_t m = 0; m < g_TrackMeshes.GetSize();) {
        C3DMesh*    mesh = g_TrackMeshes[m];
        const char* name = FileNameOf(mesh->GetName());
        if (std::strstr(name, "cone") || std::strstr(name, "Cone") || std::strstr(name, "board_knock") ||
            std::strstr(name, "CONE")) {
            // RemoveAt brings the next mesh to index m, so m moves on only for a mesh that stays;
            // raising it here would skip one.
            g_TrackMeshes.RemoveAt(m);
            auto object = std::make_unique<CMiniPhysicsObject>();
            if (object->Create(mesh, level.world)) {
                object->UpdateFromBody();
                // The list owns the object from here on, and UnloadLevel deletes it.
                g_MiniPhysicsObjects.Add(object.release());
            }
        } else if (std::strstr(name, "skybox")) {
            g_TrackMeshes.RemoveAt(m);
            g_SkyMeshes.Add(mesh);
        } else {
            ++m;
        }
    }
}

// The file is optional: a count, then that many paths one after another. A count of zero or less
// loads none, and paths read before a broken record are kept.
void CDrivingGameApp::LoadTrackPaths()
{
    FILE* file = OpenFile(Join(m_level.layoutFolder, "paths.pth").c_str(), "rb");
    if (!file)
        return;
    int32_t count = 0;
    if (std::fread(&count, sizeof(count), 1, file) == 1)
        for (int32_t i = 0; i < count; ++i) {
            auto path = std::make_unique<C3DPath>();
            if (!path->Load(file))
                break;  // the rest of the file cannot be read past a broken record
            g_TrackPaths.Add(path.release());
        }
    std::fclose(file);
}

namespace {

// The racing lines ai0.dat, ai1.dat, ... and the lap-tracking line of the layout; the number of
// racing lines.
int32_t LoadRacingLines(CRaceLevel& level, bool circuit)
{
    level.AddLoadingMessage("Loading lap tracking");
    // The old lines go even when there is no layout to load, so that none of another track remain.
    // A result of 0 then leaves the drivers without a racing line.
    FreeAIPaths();
    g_LapTrackingPath.Clear();
    return level.layoutFolder.empty() ? 0 : LoadAIPaths(level.layoutFolder.c_str(), circuit, &g_TrackPhysicsMesh);
}

void LoadStartGrid(CRaceLevel& level)
{
    // The default is put in first because a failed Load does not touch the grid.
    level.grid = StartGrid();
    if (!level.layoutFolder.empty() && !level.grid.Load(level.layoutFolder.c_str()))
        level.ReportLoadProblem("Cannot read the grid of %s: the cars start on the default grid", level.layoutFolder.c_str());
}

// The front of the grid gets the strongest drivers: base minus 0.02 a slot.
void FillSkillTable(CRaceLevel& level, int32_t difficulty)
{
    // Slot 5 at difficulty 1 gets 0.85 - 0.1 = 0.75.
    const float base = difficulty == 0 ? 0.8f : difficulty == 1 ? 0.85f : 1.0f;
    for (int32_t k = 0; k < kGridSlotCount; ++k)
        level.skillTable[k] = base - 0.02f * static_cast<float>(k);
}

// The player's car at the back, the last driver in front; in a session the roster decides.
int32_t GridSlotOfDriver(const CRaceLevel& level, int32_t i, int32_t count)
{
    // The roster's slot comes from outside, so it is held to the range of drivers; SlotPosition
    // copes with slots past the grid's last.
    if (g_IsNetworkClient && level.hooks.networkGridSlot)
        return std::clamp(level.hooks.networkGridSlot(g_RaceInfo.m_drivers[i].networkPlayerId), 0, kMaxAIDrivers - 1);
    // With 8 drivers the player, index 0, starts from slot 7 and driver 7 from slot 0.
    return count - 1 - i;
}

// The player chooses traction cut and anti-lock with the race toggles; the AI drivers keep both
// and steer without the slip-angle assist or the automatic reverse, which their own driving does.
void SetDriverAids(CCarPhysics& car, int32_t i)
{
    if (i == 0) {
        car.SetTractionCutSwitch(g_RaceInfo.m_raceToggle2 != 0);
        car.SetAntiLockSwitch(g_RaceInfo.m_raceToggle3 != 0);
        return;
    }
    car.SetSlipAngleAssist(0.0f, 0.0f);
    car.SetAutomaticReverseAllowed(false);
}

// A career race: the player's car brings the career car's damage and body deformation in.
void TakeCareerDamage(const CRaceLevel& level, CCarObject& car)
{
    CCareerCar* career = level.hooks.careerCarOfRace ? level.hooks.careerCarOfRace() : nullptr;
    // No career car means this is not a career race, and the car stays undamaged by it.
    if (!career)
        return;
    car.SetCarriedDamage(career->m_damage.values);
    const int32_t n = career->m_deformation.GetSize();
    std::vector<Vec3> weights(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        weights[static_cast<size_t>(k)] = {career->m_deformation[k].x, career->m_deformation[k].y, career->m_deformation[k].z};
    if (n > 0)
        car.SetDamageWeights(weights.data(), n);
}

// The spark sink every race car scrapes into.
CSparkSystemSink s_sparkSink(&g_CarParticleSystems.sparks);

// Driver i's car on grid slot g, in the level's world.
std::unique_ptr<CCarObject> CreateRaceCar(CRaceLevel& level, int32_t i, int32_t g)
{
    RaceDriverRecord& driver = g_RaceInfo.m_drivers[i];
    auto car = std::make_unique<CCarObject>();
    CCarDefinition* definition = driver.car;
    g_CarParticleSystems.Create();
    // A missing definition or a failed Init does not stop the race: the car goes on with default
    // wheels and is still placed on the grid.
    if (!definition || !car->Init(definition, driver.skinIndex, i == 0))
        car->SetDefaultWheels();
    if (i == 0) {
        car->SetManualGearbox(driver.manualGearbox);
        g_RaceInfo.m_playerCarParams = driver.carParams;
        TakeCareerDamage(level, *car);
    } else if (level.hooks.remoteCarMode && level.hooks.remoteCarMode(i) != 0) {
        // A remote player's car keeps the gear its states carry: a gearbox shifting by itself here
        // would fight them between states.
        car->SetManualGearbox(true);
    }
    car->SetParams(driver.carParams);
    SetDriverAids(*car, i);
    const CTrackDefinition* track = g_RaceInfo.m_track;
    car->SetTrackRaceType(track ? track->m_raceType : 1);
    car->SetContactGroup(level.contacts);
    // Raised by 0.5 along the grid's y axis, so that the car starts above its slot and comes down
    // onto the road.
    const Vec3 pos = level.grid.SlotPosition(g) + level.grid.y * 0.5f;
    car->Create(level.world, pos, level.grid.x, level.grid.y, level.grid.z);
    if (!car->BuildCollisionSpheres())
        AddFootprintSpheres(*car, definition);
    car->SetSparkSink(&s_sparkSink);
    if (definition) {
        // The smoke atlas: 30 frames of 32 x 32 in 6 columns; the car keeps its reference.
        CTexture* smoke = CTexture::GetDevice() ? g_TextureManager.Load("data\\particles\\smoke6x6_30f.dds", 0, false) : nullptr;
        car->GetEffects().CreateParticleSystems(*definition, smoke, 30, 32, 32, 6, g_ShaderManager.Find("particle"));
    }
    // Called last, so the hook gets a player's car that is already placed, with its collision
    // spheres and effects set up.
    if (i == 0 && level.hooks.createCamerasAndGhost)
        level.hooks.createCamerasAndGhost(*car);
    return car;
}

// AI driver i: the skill and racing line of its slot (the grid's last row for slots past it).
void SetUpAIDriver(CRaceLevel& level, int32_t i, int32_t g, int32_t lineCount)
{
    const int32_t slot = std::min(g, kGridSlotCount - 1);
    CAIDriver&    ai = g_AIDrivers[i];
    // Starts from a fresh record so that nothing of the last race carries over.
    ai = CAIDriver();
    ai.index = i;
    ai.skill = level.skillTable[slot];
    ai.racingLine = lineCount > 0 ? g_AIPaths[std::min(slot, lineCount - 1)] : nullptr;
    ai.lapTrackingLine = &g_LapTrackingPath;
    // Only the address is taken here; ShareRaceCars fills the view after all the cars exist.
    ai.race = &level.aiView;
}

void CreateRaceCars(CRaceLevel& level, int32_t lineCount)
{
    // The limit keeps i inside g_AIDrivers, which has a record for the player's car as well.
    const int32_t count = std::min(g_RaceInfo.m_driverCount, kMaxAIDrivers);
    level.carGridSlots.clear();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t g = GridSlotOfDriver(level, i, count);
        g_RaceCars.Add(CreateRaceCar(level, i, g).release());
        level.carSimulations.Add(g_RaceCars[i]);
        level.carGridSlots.push_back(g);
        SetUpAIDriver(level, i, g, lineCount);
    }
    // The player's record got the skill of the back slot in the loop; driver 0 is set to full
    // skill instead.
    if (count > 0)
        g_AIDrivers[0].skill = 1.0f;
}

// The drivers and the race table see the cars the level has built.
void ShareRaceCars(CRaceLevel& level, bool circuit)
{
    // A plain pointer into the array, so it must be taken after the last Add, which may move the
    // contents. UnloadLevel resets the view before it empties the array.
    level.aiView.cars = level.carSimulations.GetData();
    level.aiView.carCount = level.carSimulations.GetSize();
    level.aiView.circuit = circuit;
    level.aiView.phase = ERacePhase::Settling;
    g_RaceInfo.SetRaceCars(std::span<CCarPhysics* const>(level.carSimulations.GetData(), static_cast<size_t>(level.carSimulations.GetSize())));
}

void Call(const std::function<void()>& hook)
{
    // Calling an empty std::function throws, so a hook that was not set is passed over.
    if (hook)
        hook();
}

void CheckTrackFilesAgain(CRaceLevel& level)
{
    CTrackDefinition* track = g_RaceInfo.m_track;
    // Can only turn the flag off: a failure found when loading began stands even if the files pass
    // now.
    if (track && !track->CheckFiles())
        level.trackFilesOk = false;
}

void StartLevelRace(CDrivingGameApp& app)
{
    g_RaceManager.Reset();
    app.m_raceFrameCounter = 0;
    Call(app.m_level.hooks.startLevelMusicAndVideo);
}

// A track whose files failed their check is loaded whole, then its race ends at once.
void EndRaceIfTrackFilesFailed(CDrivingGameApp& app)
{
    if (app.m_level.trackFilesOk)
        return;
    // The hook, when set, decides how the race ends; without it the game returns to the front end
    // and the level is unloaded on the spot.
    if (app.m_level.hooks.endRace) {
        app.m_level.hooks.endRace();
    } else {
        app.SetGameState(FrontEnd);
        app.UnloadLevel();
    }
}

}  // namespace

// The order matters. The world and the racing lines, grid and skill table must be ready before
// CreateRaceCars uses them, and the cars must exist before ShareRaceCars hands them out. The draw
// lists come after CreateDynamicObjects has taken props and sky out of the track meshes.
void CDrivingGameApp::InitLevel()
{
    CRaceLevel& level = m_level;
    level.AddLoadingMessage("Initializing Level");
    ApplyTrackLighting();
    CheckTrackFilesAgain(level);
    CleanUpTrackMeshes();
    Call(level.hooks.openVideo);
    level.cameraIndex = 0;
    CreateDynamicObjects();
    const bool    circuit = g_RaceInfo.IsCircuit();
    const int32_t lineCount = LoadRacingLines(level, circuit);
    LightTrackMeshes();
    LoadStartGrid(level);
    LoadTrackPaths();
    // Must come before the cars are made, since CreateRaceCars reads the driver records and their
    // count.
    if (g_IsNetworkClient)
        Call(level.hooks.rebuildNetworkDrivers);
    FillSkillTable(level, g_RaceInfo.m_difficulty);
    CreateRaceCars(level, lineCount);
    Call(level.hooks.resetReplay);
    ShareRaceCars(level, circuit);
    BuildTrackDrawLists();
    LoadSkyDome();
    Call(level.hooks.renderStaticEnvironmentMap);
    Call(level.hooks.createHud);
    StartLevelRace(*this);
    // May already have unloaded the level, so the lines after it touch only plain values of
    // m_level and no cars or world.
    EndRaceIfTrackFilesFailed(*this);
    level.forceWindow.SetCount(kForceFeedbackWindow, 0.0f);
    level.forceValue = 0;
    level.loadingMessages.SetSize(0);
}

// Can be called on a level that was never fully built, or twice: the lists are then empty and the
// physics handles null, and each step finds nothing to do.
void CDrivingGameApp::UnloadLevel()
{
    CRaceLevel& level = m_level;
    // Goes first, while the cars and the world its objects may refer to still stand.
    if (level.hooks.unloadLevelObjects)
        level.hooks.unloadLevelObjects();
    for (int32_t i = 0; i < g_TrackPaths.GetSize(); ++i)
        delete g_TrackPaths[i];
    g_TrackPaths.SetSize(0);

    // The race table and the drivers let go of the cars before they go.
    g_RaceInfo.SetRaceCars({});
    // Uses the number of cars to find the records in use, so it must run before g_RaceCars is
    // emptied.
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
        g_AIDrivers[i] = CAIDriver();
    level.aiView = AIRaceView();
    level.carSimulations.SetSize(0);
    // The cars were created in the level's world, so they are deleted before it is destroyed, as
    // are the small objects below.
    for (int32_t i = 0; i < g_RaceCars.GetSize(); ++i)
        delete g_RaceCars[i];
    g_RaceCars.SetSize(0);
    ClearSkidmarks();
    g_CarParticleSystems.KillAll();
    ResetEmissionToggles();
    level.carGridSlots.clear();
    for (int32_t i = 0; i < g_MiniPhysicsObjects.GetSize(); ++i)
        delete g_MiniPhysicsObjects[i];
    g_MiniPhysicsObjects.SetSize(0);
    FreeTrackScene();

    level.meshLists.Clear();
    g_TrackPhysicsMesh.Clear();
    g_ShadowPhysicsMesh.Clear();
    FreeAIPaths();
    g_LapTrackingPath.Clear();

    // The joints in this group belong to the world, so they are destroyed while it still exists.
    if (level.contacts) {
        dJointGroupEmpty(level.contacts);
        dJointGroupDestroy(level.contacts);
    }
    if (level.groundPlane)
        dGeomDestroy(level.groundPlane);
    if (level.space)
        dSpaceDestroy(level.space);
    level.stepPool.reset();  // the step's threads go with the level
    if (level.world)
        dWorldDestroy(level.world);
    // Cleared so that a second unload does not destroy the same handles again.
    level.world = nullptr;
    level.space = nullptr;
    level.contacts = nullptr;
    level.groundPlane = nullptr;
}
