// The track builder's order of work and the files it writes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "engine/core/Checksum.h"
#include "engine/render/PhysicsMesh.h"
#include "tools/content/TrackBuilder.h"
#include "tools/content/Writers.h"

namespace {

// Opaque white used as the vertex colour by both shape builders below, so their look comes from
// the texture and the normals.
constexpr uint32_t kWhite = 0xFFFFFFFFu;
// The side of the ground squares the long track meshes are cut into: about a cascade's reach, so
// that the near shadow maps draw one or two pieces and the view only what lies before it.
constexpr float kTrackMeshCell = 160.0f;

std::string Num(float value)
{
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// Turns generated text into the encoded form in two steps, parsing it into a model and encoding
// the model. The parse result is dropped here, so this suits text put together from fixed keys and
// numbers. The track definition holds free text from the source, and Build therefore parses that
// one itself and checks the outcome.
std::vector<uint8_t> EncodeKeyValueText(const std::string& text)
{
    DataFileModel model;
    std::string error;
    ParseKeyValueSource(text, model, error);  // made here, always well formed
    return EncodeDataFile(model);
}

// The layout is an int32 zero, an int32 node count, six floats per node and a closing checksum.
// Three nodes give 8 + 3 * 24 = 80 bytes before the checksum. An empty line still gives a valid
// header with a count of 0. The order of the floats is the file format, so it must not follow a
// reordering of the struct.
std::vector<uint8_t> EncodeLine(const std::vector<TrackLineNode>& nodes)
{
    std::vector<uint8_t> out;
    AppendInt32(out, 0);
    AppendInt32(out, static_cast<int32_t>(nodes.size()));
    for (const TrackLineNode& node : nodes)
    {
        AppendFloat(out, node.position.x);
        AppendFloat(out, node.position.y);
        AppendFloat(out, node.position.z);
        AppendFloat(out, node.speed);
        AppendFloat(out, node.leftWidth);
        AppendFloat(out, node.rightWidth);
    }
    AppendChecksum(out);
    return out;
}

// One name per line, and the last name gets its line end too. No names give an empty file.
std::vector<uint8_t> ListFile(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += name + "\r\n";
    return {text.begin(), text.end()};
}

// With withoutLast4 the sum leaves out the last four bytes, where files such as those from
// EncodeLine carry a checksum of their own. Input shorter than four bytes is summed as empty,
// since the unsigned subtraction would otherwise wrap to a huge size.
uint32_t Checksum(const std::vector<uint8_t>& bytes, bool withoutLast4)
{
    const size_t size = withoutLast4 ? (bytes.size() >= 4 ? bytes.size() - 4 : 0) : bytes.size();
    return ComputeChecksum(bytes.data(), size);
}

// Writes a section of three keyed numbers. The key names default to x, y, z, and colours pass r,
// g, b. The text ends in a line break, so a caller can add further keys to the same section, as
// Build does with FogEnd.
std::string Vector(const char* section, const float (&v)[3], const char* a = "x", const char* b = "y", const char* c = "z")
{
    return std::string("[") + section + "]\n" + a + " = " + Num(v[0]) + "\n" + b + " = " + Num(v[1]) + "\n" + c + " = " +
           Num(v[2]) + "\n";
}

// A cone standing at p: octagonal, a square foot, 0.5 m tall.
void BuildCone(CMeshBuilder& mesh, Vec3 p)
{
    constexpr int   kSides  = 8;
    constexpr float kRadius = 0.17f;
    constexpr float kHeight = 0.5f;
    constexpr float kFoot   = 0.2f;
    mesh.BeginSubset("cone", "cone.dds", "prelit");
    // The side triangles start 0.03 above p, level with the top of the foot, and meet at the apex
    // at 0.5.
    const Vec3 apex = p + Vec3{0.0f, kHeight, 0.0f};
    for (int i = 0; i < kSides; ++i)
    {
        const float a0 = 6.2831853f * static_cast<float>(i) / kSides;
        const float a1 = 6.2831853f * static_cast<float>(i + 1) / kSides;
        const Vec3 b0 = p + Vec3{std::sin(a0) * kRadius, 0.03f, std::cos(a0) * kRadius};
        const Vec3 b1 = p + Vec3{std::sin(a1) * kRadius, 0.03f, std::cos(a1) * kRadius};
        // One normal for the whole side, taken at the angle halfway between its edges, gives flat
        // facets. The upward part of 0.35 is close to the true slope of the cone, 0.17 / 0.47 =
        // 0.36. Because neighbouring sides have different normals, no vertices are shared between
        // them.
        const Vec3 n = Normalize(Vec3{std::sin((a0 + a1) * 0.5f), 0.35f, std::cos((a0 + a1) * 0.5f)});
        const int i0 = mesh.AddVertex(b0, n, kWhite, 0.0f, 1.0f);
        const int i1 = mesh.AddVertex(apex, n, kWhite, 0.5f, 0.0f);
        const int i2 = mesh.AddVertex(b1, n, kWhite, 1.0f, 1.0f);
        mesh.AddTriangle(i0, i2, i1);  // clockwise seen from outside
    }
    const Vec3 up{0.0f, 1.0f, 0.0f};
    const float y = 0.03f;
    // The foot takes v from 0.95 to 1.0, which lies inside the dark strip that WriteTextures
    // paints in rows 60 to 63 of the 64 row cone texture. Moving that strip would colour the foot
    // orange.
    const int f0 = mesh.AddVertex(p + Vec3{-kFoot, y, -kFoot}, up, kWhite, 0.0f, 0.95f);
    const int f1 = mesh.AddVertex(p + Vec3{-kFoot, y, kFoot}, up, kWhite, 0.0f, 1.0f);
    const int f2 = mesh.AddVertex(p + Vec3{kFoot, y, kFoot}, up, kWhite, 1.0f, 1.0f);
    const int f3 = mesh.AddVertex(p + Vec3{kFoot, y, -kFoot}, up, kWhite, 1.0f, 0.95f);
    mesh.AddQuad(f0, f1, f2, f3);
    const Vec3 down{0.0f, -1.0f, 0.0f};
    const int d0 = mesh.AddVertex(p + Vec3{-kFoot, 0.0f, -kFoot}, down, kWhite, 0.0f, 0.95f);
    const int d1 = mesh.AddVertex(p + Vec3{-kFoot, 0.0f, kFoot}, down, kWhite, 0.0f, 1.0f);
    const int d2 = mesh.AddVertex(p + Vec3{kFoot, 0.0f, kFoot}, down, kWhite, 1.0f, 1.0f);
    const int d3 = mesh.AddVertex(p + Vec3{kFoot, 0.0f, -kFoot}, down, kWhite, 1.0f, 0.95f);
    // The underside runs round the other way from the top face, so that it is clockwise when seen
    // from below.
    mesh.AddQuad(d0, d3, d2, d1);
}

// An axis box given by its centre, half sizes along right, up, forward, textured on every face.
void BuildBox(CMeshBuilder& mesh, Vec3 centre, Vec3 right, Vec3 up, Vec3 forward, float hx, float hy, float hz)
{
    // The bits of i choose the sides: 1 is right, 2 is up, 4 is forward. Corner 5 is 1 + 4, so it
    // lies right, down and forward. The face table below depends on this numbering.
    auto corner = [&](int i) {
        return centre + right * ((i & 1) ? hx : -hx) + up * ((i & 2) ? hy : -hy) + forward * ((i & 4) ? hz : -hz);
    };
    // Each face: four corners clockwise seen from outside, and its normal.
    const int faces[6][4] = {{0, 2, 3, 1}, {5, 7, 6, 4}, {4, 6, 2, 0}, {1, 3, 7, 5}, {2, 6, 7, 3}, {4, 0, 1, 5}};
    // Same order as the faces table: back, front, left, right, top, bottom. A row moved in one
    // table has to move in the other, or the face is lit from the wrong side.
    const Vec3 normals[6] = {-forward, forward, -right, right, up, -up};
    for (int f = 0; f < 6; ++f)
    {
        // Every face has four vertices of its own, 24 for a box, because a corner needs a
        // different normal and texture coordinate on each of its three faces.
        const int a = mesh.AddVertex(corner(faces[f][0]), normals[f], kWhite, 0.0f, 1.0f);
        const int b = mesh.AddVertex(corner(faces[f][1]), normals[f], kWhite, 0.0f, 0.0f);
        const int c = mesh.AddVertex(corner(faces[f][2]), normals[f], kWhite, 1.0f, 0.0f);
        const int d = mesh.AddVertex(corner(faces[f][3]), normals[f], kWhite, 1.0f, 1.0f);
        mesh.AddQuad(a, b, c, d);
    }
}

} // namespace

void CTrackBuilder::AddFile(const std::string& folder, const std::string& name, std::vector<uint8_t> bytes)
{
    m_files.push_back({folder + "/" + name, std::move(bytes)});
}

// Files the encoded texture and also keeps the plain image under the same name. The preview
// renderer looks textures up in m_textures by the names the mesh subsets use, so a texture filed
// in another way would be missing from the pictures.
void CTrackBuilder::AddTexture(const std::string& name, const CImage& image)
{
    AddFile(m_in.trackFolder, name, EncodeDds(image));
    m_textures[name] = image;
}

bool CTrackBuilder::AddMesh(const std::string& name, const CMeshBuilder& mesh, bool physics, std::string& error,
                            int32_t distanceClass, bool split)
{
    // An empty mesh counts as success but leaves no file and no list entry, so a track without
    // gravel simply has no gravel mesh.
    if (mesh.Empty())
        return true;
    // The limit is checked on the whole mesh before it is cut into pieces, so splitting does not
    // lift it. 65535 vertices still pass, their highest index being 65534.
    if (mesh.VertexCount() > 65535)
    {
        error = "mesh " + name + " has more vertices than 16-bit indices reach";
        return false;
    }
    MeshSource source = mesh.Finish();
    source.inPhysicsList = physics;
    source.distanceClass = distanceClass;
    // The meshes that run round the whole track go in pieces: the view, and each shadow cascade
    // around the camera, draw only the pieces they can see.
    const std::vector<MeshSource> pieces = split ? SplitMeshByCells(source, kTrackMeshCell) : std::vector<MeshSource>{source};
    // Remembers which files the logical name became, so that AppendMeshFiles can later list all
    // pieces without knowing how many there are.
    std::vector<std::string>& files = m_meshFiles[name];
    files.clear();
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        std::vector<uint8_t> bytes;
        if (!EncodeMesh(pieces[i], bytes, error))
            return false;
        // A mesh in one piece keeps its plain name. With several, the pieces get _00, _01 and so
        // on. Code that builds a file name by hand may do so only for meshes added without split.
        char suffix[32] = "";
        if (pieces.size() > 1)
            std::snprintf(suffix, sizeof suffix, "_%02zu", i);
        const std::string file = m_in.meshPrefix + name + suffix + ".msh";
        AddFile(m_in.trackFolder, file, std::move(bytes));
        m_meshList.push_back(file);
        if (physics)
            m_physicsList.push_back(file);
        files.push_back(file);
    }
    return true;
}

// Adds nothing when the name is unknown, which is the normal case for a mesh that was empty. It
// must run after the AddMesh call for that name.
void CTrackBuilder::AppendMeshFiles(const std::string& name, std::vector<std::string>& list) const
{
    if (auto it = m_meshFiles.find(name); it != m_meshFiles.end())
        list.insert(list.end(), it->second.begin(), it->second.end());
}

void CTrackBuilder::BuildProps()
{
    const TrackSource& src = m_in.source;
    int cones = 0;
    int boards = 0;
    // The stands of the whole track share this one mesh and subset, while each cone and board
    // below gets a mesh of its own because it is a loose object.
    m_stands.BeginSubset("stand", "stand.dds", "prelit");
    for (const TrackProp& prop : src.props)
    {
        const TrackSample f = SampleAt(prop.s);
        if (prop.kind == TrackProp::Cone)
        {
            char name[32];
            // The counter is raised before use, so names start at cone_01. Cones and boards are
            // numbered separately, each in the order of the source.
            std::snprintf(name, sizeof(name), "cone_%02d", ++cones);
            m_props.emplace_back(name, CMeshBuilder());
            BuildCone(m_props.back().second, SurfacePoint(f, prop.offset));
        }
        else if (prop.kind == TrackProp::Board)
        {
            char name[32];
            std::snprintf(name, sizeof(name), "board_knock_%02d", ++boards);
            m_props.emplace_back(name, CMeshBuilder());
            // This reference points into m_props and is good only until the next emplace_back, so
            // the board is finished within this branch.
            CMeshBuilder& mesh = m_props.back().second;
            mesh.BeginSubset("board", "board.dds", "prelit");
            // Facing the cars that come towards it, on a foot wide enough to stand on a verge.
            const Vec3 base = SurfacePoint(f, prop.offset);
            // The panel spans 0.05 to 0.85 m above the surface and is 1 m wide. The foot below it
            // spans 0 to 0.1 m and is 0.5 m deep, so the two overlap by 5 cm and show no gap.
            BuildBox(mesh, base + Vec3{0.0f, 0.45f, 0.0f}, f.right, {0.0f, 1.0f, 0.0f}, f.forward, 0.5f, 0.4f, 0.03f);
            BuildBox(mesh, base + Vec3{0.0f, 0.05f, 0.0f}, f.right, {0.0f, 1.0f, 0.0f}, f.forward, 0.5f, 0.05f, 0.25f);
        }
        else
        {
            // Stepped seating rising away from the road.
            const float side = prop.offset < 0.0f ? -1.0f : 1.0f;
            const float from = std::fabs(prop.offset);
            constexpr int kSteps = 6;
            // The stand follows the road in 8 m sections, the last cut short at the end of the
            // prop: a length of 20 gives sections of 8, 8 and 4 m.
            for (float s = prop.s; s < prop.s + prop.length; s += 8.0f)
            {
                const TrackSample a = SampleAt(s);
                const TrackSample b = SampleAt(std::min(s + 8.0f, prop.s + prop.length));
                for (int k = 0; k < kSteps; ++k)
                {
                    // A step is 1.4 m deep and 0.9 m higher than the one before. The first starts
                    // at the prop's offset, and the sixth starts 7 m further out with a height of
                    // 5.4 m.
                    const float o0 = from + 1.4f * static_cast<float>(k);
                    const float h  = 0.9f * static_cast<float>(k + 1);
                    const Vec3 ca = a.centre + a.right * (side * (o0 + 0.7f));
                    const Vec3 cb = b.centre + b.right * (side * (o0 + 0.7f));
                    const Vec3 mid = (ca + cb) * 0.5f;
                    const Vec3 along = cb - ca;
                    const float half = ::Length(along) * 0.5f;
                    // Pieces shorter than 1 m are left out. The length is measured at the step
                    // itself, as the inside of a bend is shorter than the centre line. The test
                    // also keeps the division below away from zero.
                    if (half < 0.5f)
                        continue;
                    const Vec3 fwd = along * (1.0f / (2.0f * half));
                    // The forward direction turned a quarter to the right and flattened, so that
                    // the step stays level across even where the road climbs.
                    const Vec3 rgt{fwd.z, 0.0f, -fwd.x};
                    // The box is solid from 0.1 m below the ground level to 0.1 m above the step's
                    // height over the road, so nothing floats over falling land. With the ground
                    // at 10, the road at 12 and h = 0.9, the centre is at 11.45 and the half
                    // height 1.55, giving 9.9 to 13.0.
                    BuildBox(m_stands, {mid.x, m_groundLevel + h * 0.5f + (a.centre.y - m_groundLevel) * 0.5f, mid.z}, rgt,
                             {0.0f, 1.0f, 0.0f}, fwd, 0.7f, h * 0.5f + (a.centre.y - m_groundLevel) * 0.5f + 0.1f, half);
                }
            }
        }
    }
}

// Runs the stages in an order that matters: centre line, ground level, geometry, driving lines,
// mesh files, collision, layout files and pictures last. Later stages read the members that
// earlier ones filled. On failure it returns false with a message in error, and m_files may then
// hold part of the output, which must not be used.
bool CTrackBuilder::Build(const TrackBuildInput& input, std::string& error)
{
    // The input is copied first, because the build steps read it through m_in and src below refers
    // into that copy.
    m_in = input;
    m_files.clear();
    if (!SampleCentreLine(error))
        return false;
    const TrackSource& src = m_in.source;
    // 402.336 m is a quarter mile. A closed track is exempt because it has no end to run out at.
    if (!src.closed && src.start + 402.336f > m_samples.back().s)
    {
        error = "an open track needs a quarter mile after its start line";
        return false;
    }
    // The lowest point takes banking into account, as if the section reached 40 m to the side. A
    // centre at height 10 with a bank of 0.1 rad counts as about 6.0, and the ground level then
    // lies 2 m lower, at 4.0. This must be settled before BuildProps, which stands its seating on
    // that level.
    float lowest = 1e9f;
    for (const TrackSample& sm : m_samples)
        lowest = std::min(lowest, sm.centre.y - std::fabs(std::sin(sm.bank)) * 40.0f);
    m_groundLevel = lowest - 2.0f;
    m_rolling = src.scenery == TrackScenery::Parkland;

    BuildGrid();
    BuildSurfaces();
    BuildProps();
    if (!BuildScenery(error))
        return false;
    // Emptied for circuits too, since the number of lane lines decides how many further ai files
    // are written below.
    m_laneLines.clear();
    if (src.drag)
    {
        // Racing line i is grid slot i's: on a strip every slot has a lane of its own.
        BuildLaneLine(0, m_line0);
        BuildLaneLine(1, m_line1);
        // Slots 0 and 1 already have their lines in m_line0 and m_line1, so entry 0 here belongs
        // to slot 2. The file names add the 2 back.
        m_laneLines.resize(kGridSlots - 2);
        for (int k = 2; k < kGridSlots; ++k)
            BuildLaneLine(k, m_laneLines[static_cast<size_t>(k - 2)]);
    }
    else
    {
        BuildRacingLine(kRacingLineMargin, 1.0f, m_line0);
        BuildRacingLine(kRacingLineMargin + 1.2f, 0.95f, m_line1);
    }
    BuildRubber();
    BuildLapTracking(m_lapTracking);
    BuildCameras();

    // Meshes: what the cars touch first, then scenery, then the loose objects.
    if (!AddMesh("road", m_road, true, error, 0, true) || !AddMesh("kerb", m_kerb, true, error, 0, true) ||
        !AddMesh("grass", m_grass, true, error, 0, true) || !AddMesh("gravel", m_sand, true, error, 0, true) ||
        !AddMesh("wall", m_wall, true, error, 0, true) || !AddMesh("tyrewall", m_tyres, true, error, 0, true) ||
        !AddMesh("field", m_field, false, error, 0, true) || !AddMesh("rubber", m_rubber, false, error, 1) ||
        !AddMesh("ground", m_ground, false, error, 0, true) || !AddMesh("startline", m_startLine, false, error) ||
        !AddMesh("gridmarks", m_gridMarks, false, error) || !AddMesh("stands", m_stands, false, error))
        return false;
    // Scenery and props go in unsplit, so each has exactly one file, named without a suffix.
    for (const SceneryPiece& piece : m_scenery)
        if (!AddMesh(piece.name, piece.mesh, false, error, piece.distanceClass))
            return false;
    for (const auto& [name, mesh] : m_props)
        if (!AddMesh(name, mesh, false, error))
            return false;
    // These lists can be filled only now, after the AddMesh calls above have recorded the file
    // names.
    m_envList.clear();
    AppendMeshFiles("field", m_envList);
    AppendMeshFiles("ground", m_envList);
    AppendMeshFiles("wall", m_envList);
    AppendMeshFiles("stands", m_shadowList);
    AppendMeshFiles("wall", m_shadowList);
    // The name is put together directly, which works because scenery was added unsplit. Empty
    // pieces are passed over because AddMesh wrote no file for them.
    for (const SceneryPiece& piece : m_scenery)
        if (piece.shadow && !piece.mesh.Empty())
            m_shadowList.push_back(m_in.meshPrefix + piece.name + ".msh");

    // The collision mesh, with the surface of every triangle, and the ground the car shadows fall
    // on: the same triangles without surfaces, so grass and sand stay at the height they are
    // drawn at instead of sinking with the collision mesh. The game reads the second whenever the
    // first is there; without it the shadows would have no ground.
    CPhysicsMesh physics;
    CPhysicsMesh shadowGround;
    for (const PhysicsPart& part : m_physicsParts)
    {
        if (part.mesh->Empty())
            continue;
        // One surface entry per triangle, the same for the whole part, so the count is the number
        // of indices divided by three.
        const std::vector<int32_t> materials(part.mesh->Indices().size() / 3, part.material);
        // The render corners already face out of the ground the way collision planes are taken.
        const std::vector<uint16_t>& indices = part.mesh->Indices();
        const int32_t triangles = static_cast<int32_t>(materials.size());
        if (!physics.AddGeometry(part.mesh->Positions().data(), nullptr, part.mesh->VertexCount(), sizeof(Vec3),
                                 indices.data(), triangles, materials.data()) ||
            !shadowGround.AddGeometry(part.mesh->Positions().data(), nullptr, part.mesh->VertexCount(), sizeof(Vec3),
                                      indices.data(), triangles, nullptr))
        {
            error = "collision geometry out of range";
            return false;
        }
    }
    physics.ComputeTrianglePlanes();
    shadowGround.ComputeTrianglePlanes();
    std::vector<uint8_t> phy;
    physics.WriteTo(phy);
    std::vector<uint8_t> shadowPhy;
    shadowGround.WriteTo(shadowPhy);

    const std::string& L = m_in.layoutFolder;
    // The lists and encoded files are built as variables first, because the track definition
    // records their checksums and the same bytes are then filed further down. Changing one of them
    // between these two points would make its recorded sum wrong.
    const std::vector<uint8_t> meshList    = ListFile(m_meshList);
    const std::vector<uint8_t> physicsList = ListFile(m_physicsList);
    // NumSurfaces states how many SurfN lines follow in its section, counted from Surf0, so a new
    // surface changes both.
    const std::vector<uint8_t> surface = EncodeKeyValueText(
        "[Grass]\nNumSurfaces = 3\nSurf0 = grass\nSurf1 = field\nSurf2 = salt\n"
        "[Sand]\nNumSurfaces = 1\nSurf0 = sand\n"
        "[Rumble]\nNumSurfaces = 1\nSurf0 = kerb\n"
        "[Concrete]\nNumSurfaces = 5\nSurf0 = concrete\nSurf1 = stand\nSurf2 = runoff\nSurf3 = tyrewall\nSurf4 = yard\n");
    std::string gridText = "[Direction]\n";
    const Vec3 axes[3] = {m_gridRight, m_gridUp, m_gridForward};
    const char axisNames[3] = {'x', 'y', 'z'};
    for (int a = 0; a < 3; ++a)
    {
        // The first letter of a key names the axis and the second its component, so y_x is the x
        // part of the grid's up vector.
        gridText += std::string(1, axisNames[a]) + "_x = " + Num(axes[a].x) + "\n";
        gridText += std::string(1, axisNames[a]) + "_y = " + Num(axes[a].y) + "\n";
        gridText += std::string(1, axisNames[a]) + "_z = " + Num(axes[a].z) + "\n";
    }
    for (int k = 0; k < kGridSlots; ++k)
        gridText += "[Position " + std::to_string(k) + "]\nx = " + Num(m_grid[k].x) + "\ny = " + Num(m_grid[k].y) +
                    "\nz = " + Num(m_grid[k].z) + "\n";
    const std::vector<uint8_t> grid        = EncodeKeyValueText(gridText);
    const std::vector<uint8_t> ai0         = EncodeLine(m_line0);
    const std::vector<uint8_t> lapTracking = EncodeLine(m_lapTracking);

    // Target lap times per class: the measured ones, else an estimate from the racing line's own
    // speeds, slower for the slower classes: class 0 is the fastest.
    float lineLap = 0.0f;
    const size_t nodes = m_line0.size();
    // A closed line has a segment from the last node back to the first, an open one does not: 100
    // nodes give 100 or 99 segments. With no nodes the loop does not run.
    for (size_t i = 0; i + (src.closed ? 0 : 1) < nodes; ++i)
    {
        const TrackLineNode& a = m_line0[i];
        const TrackLineNode& b = m_line0[(i + 1) % nodes];
        // The mean speed of both ends, divided by 3.6 to turn km/h into m/s: 180 becomes 50. The
        // floor of 20 km/h keeps a node at standstill from making the time endless.
        const float v = std::max(20.0f, (a.speed + b.speed) * 0.5f) / 3.6f;
        lineLap += ::Length(b.position - a.position) / v;
    }
    std::string lapText = "[General]\nNumClasses = " + std::to_string(kCarClasses) + "\n";
    const float estimateFactor[kCarClasses] = {1.05f, 1.15f, 1.3f};
    for (int c = 0; c < kCarClasses; ++c)
    {
        // A class counts as measured only if the list reaches it and its time is above zero, so a
        // zero can hold the place of a class that has no time yet.
        const bool  measured = static_cast<size_t>(c) < m_in.measuredLaps.size() && m_in.measuredLaps[c] > 0.0f;
        const float lap = measured ? m_in.measuredLaps[c] : lineLap * estimateFactor[c];
        // Rounded to a tenth of a second before the other times are derived, so they all scale
        // from the printed figure. A lap of 83.47 becomes 83.5, and a stock time of 100 gives 108
        // and 116, then 94, 102 and 110 for the modified cars.
        const float stock = std::round(lap * 10.0f) / 10.0f;
        lapText += "[Class " + std::to_string(c) + "]\nStock100 = " + Num(stock) + "\nStock90 = " + Num(stock * 1.08f) +
                   "\nStock80 = " + Num(stock * 1.16f) + "\nModified100 = " + Num(stock * 0.94f) +
                   "\nModified90 = " + Num(stock * 1.02f) + "\nModified80 = " + Num(stock * 1.1f) + "\n";
    }

    float sun[3] = {src.sun[0], src.sun[1], src.sun[2]};
    // Whole metres shown as kilometres: 4321.4 m becomes 4.321.
    std::string trackText = "DisplayName = " + src.name + "\nInfo = " + src.info + "\nLength = " +
                            Num(std::round(m_length) / 1000.0f) + "\nNumLightingSetups = 1\n";
    trackText += std::string("[General]\ncircular = ") + (src.closed ? "1" : "0") + "\nRaceType = " +
                 (src.drag ? "Drag" : "Circuit") + "\n";
    trackText += Vector("m_Light", sun);
    trackText += "[Files]\n";
    // Encoded and binary files are summed without their last four bytes, the two plain text lists
    // in full. The flag must match the kind of file.
    trackText += "surface.txt.enc = " + std::to_string(Checksum(surface, true)) + "\n";
    trackText += "physicsmeshlist.dat = " + std::to_string(Checksum(physicsList, false)) + "\n";
    trackText += "meshlist.dat = " + std::to_string(Checksum(meshList, false)) + "\n";
    trackText += "grid.txt.enc = " + std::to_string(Checksum(grid, true)) + "\n";
    trackText += "physics.phy = " + std::to_string(Checksum(phy, true)) + "\n";
    trackText += "ai0.dat = " + std::to_string(Checksum(ai0, true)) + "\n";
    trackText += "laptracking.dat = " + std::to_string(Checksum(lapTracking, true)) + "\n";
    trackText += Vector("SunDirection0", sun);
    trackText += Vector("SunColor0", src.sunColour, "r", "g", "b");
    trackText += Vector("SkyColor0", src.skyColour, "r", "g", "b");
    trackText += Vector("GroundColor0", src.groundColour, "r", "g", "b");
    trackText += Vector("SkyDomeColor0", src.domeColour, "r", "g", "b");
    trackText += Vector("Fog0", src.fogColour, "r", "g", "b") + "FogEnd = " + Num(src.fogEnd) + "\n";

    AddFile(L, "meshlist.dat", meshList);
    AddFile(L, "physicsmeshlist.dat", physicsList);
    AddFile(L, "envmapmeshlist.dat", ListFile(m_envList));
    AddFile(L, "shadowmeshlist.dat", ListFile(m_shadowList));
    AddFile(L, "surface.txt.enc", surface);
    AddFile(L, "grid.txt.enc", grid);
    AddFile(L, "physics.phy", phy);
    AddFile(L, "physicsshadow.phy", shadowPhy);
    AddFile(L, "ai0.dat", ai0);
    AddFile(L, "ai1.dat", EncodeLine(m_line1));
    for (size_t k = 0; k < m_laneLines.size(); ++k)
        AddFile(L, "ai" + std::to_string(k + 2) + ".dat", EncodeLine(m_laneLines[k]));
    AddFile(L, "laptracking.dat", lapTracking);
    AddFile(L, "laptimes.txt.enc", EncodeKeyValueText(lapText));
    // The names and numbers come from the source: what the game would refuse fails the build.
    DataFileModel trackModel;
    if (!ParseKeyValueSource(trackText, trackModel, error))
    {
        error = "track.txt: " + error;
        return false;
    }
    // Well formed text can still hold a value that is not accepted, so this second check follows
    // the parse before anything is encoded.
    const std::string badValue = FindBadDefinitionValue("track.txt", trackModel);
    if (!badValue.empty())
    {
        error = "track.txt: " + badValue + " cannot be used";
        return false;
    }
    AddFile(L, "track.txt.enc", EncodeDataFile(trackModel));

    // Named paths: the centre line, every 20 m.
    PathSource centre;
    centre.name = "centreline";
    // The end itself is not included, so a closed track does not repeat its first point. A length
    // of 1000 m gives 50 keys, from 0 to 980.
    for (float s = 0.0f; s < (src.closed ? m_length : m_samples.back().s); s += 20.0f)
    {
        const Vec3 p = SampleAt(s).centre;
        centre.keys.push_back({p.x, p.y, p.z});
    }
    std::vector<uint8_t> paths;
    std::vector<uint8_t> records;
    if (!EncodePaths({centre}, records, error))
        return false;
    AppendInt32(paths, 1);
    paths.insert(paths.end(), records.begin(), records.end());
    AddFile(L, "paths.pth", paths);

    // A path camera sweeping beside the cars along the run to the start line.
    PathSource positions;
    PathSource directions;
    positions.name  = "position";
    directions.name = "direction";
    // Half the road, the kerb and 2 m more, measured to the right of the centre line, which keeps
    // the camera off the driven surface.
    const float beside = src.roadWidth * 0.5f + src.kerbWidth + 2.0f;
    // Eleven keys, 20 m apart, from 160 m before the start line to 40 m after it, rising from 1.5
    // to 4 m above the surface.
    for (int k = 0; k <= 10; ++k)
    {
        const float s = src.start - 160.0f + 20.0f * static_cast<float>(k);
        // On an open track the first keys could fall before the beginning, so they are held at 2
        // m. With a start at 100 the first three keys share that place.
        const TrackSample f = SampleAt(src.closed ? s : std::max(s, 2.0f));
        Vec3 p = SurfacePoint(f, beside);
        p.y += 1.5f + 0.25f * static_cast<float>(k);
        positions.keys.push_back({p.x, p.y, p.z});
        // Ahead and to the left, about 37 degrees off the driving direction, because the camera
        // stands on the right and the cars are on its left.
        const Vec3 d = Normalize(f.forward * 0.8f - f.right * 0.6f);
        directions.keys.push_back({d.x, d.y, d.z});
    }
    m_cameraPath.clear();
    AppendInt32(m_cameraPath, 0);
    AppendFloat(m_cameraPath, 40.0f);
    AppendFloat(m_cameraPath, 0.7f);
    if (!EncodePaths({positions, directions}, records, error))
        return false;
    // The path is kept in m_cameraPath behind its three header values, and no file is added for it
    // here.
    m_cameraPath.insert(m_cameraPath.end(), records.begin(), records.end());

    BuildTrackCameras();
    // Textures come before pictures, because the previews are drawn with the images that
    // AddTexture keeps.
    WriteTextures();
    WritePictures();
    return true;
}
