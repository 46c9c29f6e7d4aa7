// What stands around the track: buildings, cranes, containers, water, trees, hoardings, marshal
// posts, tyre walls and bridges, and the rubber the cars lay on the racing line. Scenery is cut
// into tiles so that culling can drop what is out of view, and small parts go into meshes of a
// nearer distance class, so that they are not drawn where they would be a few pixels.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/render/PhysicsMesh.h"
#include "tools/content/ImageWriter.h"
#include "tools/content/TrackBuilder.h"
#include "tools/content/TrackScenery.h"

namespace {

// Turns the props, placements and gravel flags of the track source into textured faces, and
// answers how high the ground lies and whether a spot is clear of the track. BuildScenery works
// through the props, the gravel traps, the water, the other placements and the park belt in that
// order, and collects footprints on the way that later boxes and trees keep out of. SceneryMesh
// sorts the faces by kind and map tile into m_scenery, while tyre walls go to m_tyres, which also
// becomes a physics part. BuildRubber stands apart: it reads finished racing lines and the track
// samples and fills m_rubber.
constexpr uint32_t kWhite     = 0xFFFFFFFFu;
// Metres along x and z. A large object goes whole into the tile of the one point given to
// SceneryMesh, so its triangles may reach over the tile's edge.
constexpr float    kTileSize  = 400.0f;
constexpr float    kWallDepth = 0.6f;   // as the wall the surfaces build
constexpr Vec3     kUp{0.0f, 1.0f, 0.0f};

// The values index kKinds directly, and KindCount gives that table its size, so it has to stay
// last.
enum SceneryKind
{
    KindBuildings,    // large shapes, seen from anywhere
    KindDetails,      // what reads within a few hundred metres
    KindSmallParts,   // what reads only close by
    KindTrees,
    KindWater,
    KindScreen,       // the picture of the big screen: the video plays on its texture
    KindCount
};

// What a new scenery piece takes over from its kind. The name serves twice: as the subset name and
// as the start of the piece's own name, before the tile numbers.
struct KindInfo
{
    const char* name;
    const char* texture;
    const char* effect;
    int32_t     distanceClass;  // 0: the far frustum, 1: 800 m, 2: 300 m
    bool        shadow;
};

// One row for each SceneryKind, in the same order, since SceneryMesh reads kKinds[kind]. A kind
// inserted in the enum without its row here would shift the kinds after it onto the wrong texture.
// Cell numbers suit just the rows that use scenery.dds; trees, water and the screen bring texture
// coordinates of their own.
const KindInfo kKinds[KindCount] = {
    {"buildings", "scenery.dds", "prelit", 0, true},
    {"details", "scenery.dds", "prelit", 1, false},
    {"smallparts", "scenery.dds", "prelit", 2, false},
    {"trees", "trees.dds", "prelittreealpha", 0, false},
    {"water", "water.dds", "prelit", 0, false},
    {"screen", "movietexture.dds", "prelit", 0, false},
};

// A texture area where v0 belongs to the upper edge of a face and v1 to the lower one. Values may
// run past 1 where a texture repeats, as along the tyre walls.
struct Uv
{
    float u0, v0, u1, v1;
};

// The area of a cell counts in cells, and c is the share of the atlas one cell takes, so the
// product is a texture coordinate. The edges are then drawn in by one texel, 1 /
// kSceneryAtlasSize.
Uv CellUv(int cell)
{
    const SceneryCellRect r = SceneryCellArea(cell);
    const float texel = 1.0f / static_cast<float>(kSceneryAtlasSize);
    const float c = static_cast<float>(kSceneryCellSize) * texel;
    // Half a texel in, so that filtering does not pull in the neighbouring cell.
    return {r.x * c + texel, r.y * c + texel, (r.x + r.w) * c - texel, (r.y + r.h) * c - texel};
}

// A quad given as its bottom-left, top-left, top-right and bottom-right corners seen from the
// front; wound so that it faces along normal.
void Face(CMeshBuilder& mesh, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, Vec3 normal, Uv uv)
{
    const int q0 = mesh.AddVertex(p0, normal, kWhite, uv.u0, uv.v1);
    const int q1 = mesh.AddVertex(p1, normal, kWhite, uv.u0, uv.v0);
    const int q2 = mesh.AddVertex(p2, normal, kWhite, uv.u1, uv.v0);
    const int q3 = mesh.AddVertex(p3, normal, kWhite, uv.u1, uv.v1);
    // The corner order is tested rather than trusted to the caller. With p0 at the origin, p1 at
    // (0,1,0) and p3 at (1,0,0) the cross product is (0,0,-1): a normal of (0,0,-1) keeps the
    // order, (0,0,1) reverses it. Just the indices change and the texture stays with its corners,
    // so the corners still decide which way round a picture reads. The test looks at p0, p1 and p3
    // alone, so the quad should be flat and must have some area there.
    if (Dot(Cross(p1 - p0, p3 - p0), normal) > 0.0f)
        mesh.AddQuad(q0, q1, q2, q3);
    else
        mesh.AddQuad(q0, q3, q2, q1);
}

// The base a to c takes the lower edge of the texture area and b the middle of its upper edge, so
// a gable continues the wall cell without squeezing it sideways. The winding is settled against
// normal in the same way as in Face.
void Triangle(CMeshBuilder& mesh, Vec3 a, Vec3 b, Vec3 c, Vec3 normal, Uv uv)
{
    const int i0 = mesh.AddVertex(a, normal, kWhite, uv.u0, uv.v1);
    const int i1 = mesh.AddVertex(b, normal, kWhite, (uv.u0 + uv.u1) * 0.5f, uv.v0);
    const int i2 = mesh.AddVertex(c, normal, kWhite, uv.u1, uv.v1);
    if (Dot(Cross(b - a, c - a), normal) > 0.0f)
        mesh.AddTriangle(i0, i1, i2);
    else
        mesh.AddTriangle(i0, i2, i1);
}

// A vertical face split into bays of about bayWidth, each showing the whole cell.
void BayFace(CMeshBuilder& mesh, Vec3 bottomLeft, Vec3 along, float width, float height, Vec3 normal, int cell,
             float bayWidth, int altCell = -1, int altEvery = 0)
{
    // The bay width is rounded to fit the wall: 32 m in bays of 10 m gives 3 bays of 10.67 m. The
    // floor of 0.5 m keeps a zero bay width from dividing by zero, and a wall shorter than half a
    // bay still gets one bay.
    const int bays = std::max(1, static_cast<int>(std::lround(width / std::max(bayWidth, 0.5f))));
    const float step = width / static_cast<float>(bays);
    const Vec3 up = kUp * height;
    for (int b = 0; b < bays; ++b)
    {
        const Vec3 p0 = bottomLeft + along * (step * static_cast<float>(b));
        const Vec3 p3 = p0 + along * step;
        // The alternative cell sits in the middle of each group of altEvery bays: with 4 it takes
        // bays 2, 6, 10 and so on, which leaves the corner bay at the start plain. The defaults of
        // -1 and 0 switch it off.
        const int c = (altEvery > 0 && altCell >= 0 && b % altEvery == altEvery / 2) ? altCell : cell;
        Face(mesh, p0, p0 + up, p3 + up, p3, normal, CellUv(c));
    }
}

// Filled by position in the calls below, so the order of the fields matters. The sides are the
// faces towards -right and +right, the ends those towards -fwd and +fwd; which of them a viewer
// thinks of as the front depends on the frame the caller passes. The underside, when asked for,
// shows the top cell.
struct BoxCells
{
    int  sides;
    int  ends;
    int  top;
    float bay = 0.0f;   // sides split into bays this wide (0: one face)
    bool bottom = false;
};

// A box given by its centre and half sizes along right, up and forward (a right-handed frame as
// the track's: right = up x forward).
void Box(CMeshBuilder& mesh, Vec3 c, Vec3 right, Vec3 up, Vec3 fwd, float hx, float hy, float hz, BoxCells cells)
{
    // A bay width splits the ends as well as the sides. BayFace raises its walls along kUp
    // whatever the box's own up is, so a bay width fits upright boxes only; the ship's hull is the
    // one box here that uses it.
    const float bay = cells.bay;
    auto face = [&](Vec3 bottomLeft, Vec3 along, float width, float height, Vec3 normal, int cell) {
        if (bay > 0.0f)
            BayFace(mesh, bottomLeft, along, width, height, normal, cell, bay);
        else
            Face(mesh, bottomLeft, bottomLeft + up * height, bottomLeft + along * width + up * height, bottomLeft + along * width,
                 normal, CellUv(cell));
    };
    const Vec3 low = c - up * hy;
    // Front (-fwd) and back (+fwd) are the ends, left (-right) and right (+right) the sides.
    face(low - fwd * hz - right * hx, right, 2.0f * hx, 2.0f * hy, -fwd, cells.ends);
    face(low + fwd * hz + right * hx, -right, 2.0f * hx, 2.0f * hy, fwd, cells.ends);
    face(low - right * hx + fwd * hz, -fwd, 2.0f * hz, 2.0f * hy, -right, cells.sides);
    face(low + right * hx - fwd * hz, fwd, 2.0f * hz, 2.0f * hy, right, cells.sides);
    const Vec3 top = c + up * hy;
    Face(mesh, top - right * hx - fwd * hz, top - right * hx + fwd * hz, top + right * hx + fwd * hz, top + right * hx - fwd * hz,
         up, CellUv(cells.top));
    // Left out by default because most boxes stand on something. The pit roof and the bridge deck
    // ask for it, as they are seen from below.
    if (cells.bottom)
        Face(mesh, low - right * hx - fwd * hz, low + right * hx - fwd * hz, low + right * hx + fwd * hz, low - right * hx + fwd * hz,
             -up, CellUv(cells.top));
}

// A beam of square section between two points.
void Beam(CMeshBuilder& mesh, Vec3 a, Vec3 b, float half, int cell)
{
    const Vec3 d = b - a;
    const float length = Length(d);
    // Points closer than a millimetre give no direction to normalise, so nothing is drawn.
    if (length < 1e-3f)
        return;
    const Vec3 fwd = d * (1.0f / length);
    Vec3 side = Cross(kUp, fwd);
    // For an upright beam the cross product with kUp vanishes, and the x axis stands in as its
    // side. Crane legs and flag poles come this way. The limit is on the squared length, so it
    // catches beams within about 0.6 degrees of the vertical.
    if (LengthSquared(side) < 1e-4f)
        side = Vec3{1.0f, 0.0f, 0.0f};
    const Vec3 right = Normalize(side);
    const Vec3 up = Cross(fwd, right);
    Box(mesh, (a + b) * 0.5f, right, up, fwd, half, half, length * 0.5f, {cell, cell, cell});
}

// Two crossed upright cards, each with a face either way, showing one of the atlas's trees.
void Tree(CMeshBuilder& mesh, Vec3 base, float height, float width, int variant, float angle)
{
    // The two trees share the texture side by side: variant 0 has the left half, any other the
    // right half. The small inset keeps the neighbour from bleeding in at the edge.
    const Uv uv = variant == 0 ? Uv{0.004f, 0.004f, 0.496f, 0.996f} : Uv{0.504f, 0.004f, 0.996f, 0.996f};
    for (int k = 0; k < 2; ++k)
    {
        const float a = angle + static_cast<float>(k) * kPi * 0.5f;
        const Vec3 d{std::cos(a), 0.0f, std::sin(a)};
        const Vec3 n{d.z, 0.0f, -d.x};
        // The card starts 0.3 m below the base and is made 0.3 m taller to match, so it shows no
        // gap on sloping ground and its top still stands at the given height.
        const Vec3 p0 = base - d * (width * 0.5f) - kUp * 0.3f;
        const Vec3 p3 = base + d * (width * 0.5f) - kUp * 0.3f;
        const Vec3 up = kUp * (height + 0.3f);
        Face(mesh, p0, p0 + up, p3 + up, p3, n, uv);
        // A face shows from one side, so the same card is given again with its left and right
        // corners exchanged and the normal turned round.
        Face(mesh, p3, p3 + up, p0 + up, p0, -n, uv);
    }
    if (variant == 0)
    {
        // The crown seen from above: a flat card through it, so the park does not look bare from the air.
        const Uv crown{0.02f, 0.06f, 0.48f, 0.6f};
        const float r = width * 0.42f;
        const Vec3 c = base + kUp * (height * 0.62f);
        // Two horizontal vectors of equal length at right angles, so the corners c - a - b and so
        // on form a square of side 2r, turned with the tree. A tree 11 m wide gets a crown card
        // 9.24 m across at 62% of its height.
        const Vec3 a{std::cos(angle) * r, 0.0f, std::sin(angle) * r}, b{-a.z, 0.0f, a.x};
        Face(mesh, c - a - b, c - a + b, c + a + b, c + a - b, kUp, crown);
        Face(mesh, c + a - b, c + a + b, c - a + b, c - a - b, -kUp, crown);
    }
}

// A number from 0 up to 0.9999, never 1, in steps of a ten-thousandth. Callers add a different
// offset to the seed for each property, so that, say, the size of a tree does not follow from its
// angle.
float Unit(uint32_t seed, int a, int b)
{
    return static_cast<float>(HashNoise(seed, a, b) % 10000u) / 10000.0f;
}

} // namespace

// Measured on the map, without height, to the nearest sample and not to the line between samples,
// so it comes out slightly long between two of them: 10 m beside the middle of a 4 m step gives
// 10.2 m. Without samples it returns 1e15, which ClearOfTrack takes as clear.
float CTrackBuilder::DistanceFromLine(Vec3 p) const
{
    float best = 1e30f;
    for (const TrackSample& sm : m_samples)
    {
        const float dx = p.x - sm.centre.x, dz = p.z - sm.centre.z;
        best = std::min(best, dx * dx + dz * dz);
    }
    return std::sqrt(best);
}

// Height of the open land at a map position, with no regard to the road surface itself;
// TerrainHeight is the one to ask close to the track. On a circuit that is not rolling it is
// simply the ground level. Each call walks through the samples once.
float CTrackBuilder::LandHeight(float x, float z) const
{
    if (!m_rolling || m_samples.empty())
        return m_groundLevel;
    const TrackSource& src = m_in.source;
    const float band = src.roadWidth * 0.5f + src.kerbWidth + src.vergeWidth + src.runoffWidth + kWallDepth + src.fieldWidth;
    // Heights of the road nearby, weighted by nearness, settling to the plain far from it.
    double sum = 0.0, weights = 0.0;
    float nearest = 1e30f, nearestY = 0.0f;
    for (const TrackSample& sm : m_samples)
    {
        const float dx = x - sm.centre.x, dz = z - sm.centre.z;
        const float d2 = dx * dx + dz * dz;
        // The 400 keeps the weight finite on the line itself and sets how far one sample reaches:
        // at 20 m the weight is a quarter of that at 0 m, as (400 + 400) squared is four times 400
        // squared. The sums are doubles because far away the weights become tiny.
        const double w = 1.0 / ((static_cast<double>(d2) + 400.0) * (static_cast<double>(d2) + 400.0));
        sum += w * static_cast<double>(sm.centre.y);
        weights += w;
        if (d2 < nearest)
        {
            nearest = d2;
            nearestY = sm.centre.y;
        }
    }
    const float d = std::sqrt(nearest);
    // The land follows the road fully up to the outer edge of the field and not at all 320 m
    // further out, eased at both ends by the smoothstep below. Halfway, at 160 m, t and near are
    // both 0.5, so a road level of 10 m over a plain at 0 gives about 5 m, less the 1.2 m offset's
    // share.
    const float t = std::clamp(1.0f - (d - band) / 320.0f, 0.0f, 1.0f);
    const float near = t * t * (3.0f - 2.0f * t);
    const float follow = static_cast<float>(sum / weights) - 1.2f;
    const float h = m_groundLevel + (follow - m_groundLevel) * near;
    // Never above the road it lies beside: it falls away from the nearest road at 1 in 3.
    float land = std::min(h, nearestY - 1.2f + std::max(0.0f, d - band) * 0.33f);
    // A lake lies in a hollow inside its rectangle, its shore rounded some 30 m within the edges.
    for (const TrackPlacement& place : src.placements)
        if (place.kind == TrackPlacement::Water)
        {
            // The distance outside the rectangle along each axis, zero where the point lies
            // between the two edges. Together with inside this makes edge a signed distance:
            // negative within the rectangle, positive beyond it.
            const float ox = std::max({place.v[0] - x, x - place.v[2], 0.0f});
            const float oz = std::max({place.v[1] - z, z - place.v[3], 0.0f});
            const float inside = std::min({x - place.v[0], place.v[2] - x, z - place.v[1], place.v[3] - z});
            const float edge = inside > 0.0f ? -inside : std::sqrt(ox * ox + oz * oz);
            // A ramp from the lake bed to the bank. At 45 m or more inside the edge the limit is 3
            // m below the lake level, at 20 m inside and from there outwards 5 m above it, so the
            // ground meets the water about 36 m inside the edge. Being a minimum, it digs the land
            // down but never lifts it.
            land = std::min(land, LakeLevel() - 3.0f + std::clamp((edge + 45.0f) / 25.0f, 0.0f, 1.0f) * 8.0f);
        }
    return land;
}

// Ground height beside the track in three zones, judged from the nearest sample: the built surface
// out to the back of the wall, a straight slope across the field, and LandHeight beyond. The slope
// ends on the land height at the field's outer edge, so the zones join up. Signs, marshal posts,
// bridge legs and trees get their footing from here, and a change moves them together.
float CTrackBuilder::TerrainHeight(Vec3 p) const
{
    const TrackSource& src = m_in.source;
    float best = 1e30f;
    size_t at = 0;
    for (size_t i = 0; i < m_samples.size(); ++i)
    {
        const float dx = p.x - m_samples[i].centre.x, dz = p.z - m_samples[i].centre.z;
        if (dx * dx + dz * dz < best)
        {
            best = dx * dx + dz * dz;
            at = i;
        }
    }
    // Has to come before the nearest sample is read, since the loop above leaves the index at 0
    // even when there are none.
    if (m_samples.empty())
        return m_groundLevel;
    const TrackSample& sm = m_samples[at];
    const float d = std::sqrt(best);
    const float wall = src.roadWidth * 0.5f + src.kerbWidth + src.vergeWidth + src.runoffWidth + kWallDepth;
    const float lateral = Dot(p - sm.centre, sm.right) < 0.0f ? -1.0f : 1.0f;
    const float top = SurfacePoint(sm, lateral * std::min(d, wall)).y;
    if (d <= wall)
        return top;
    // A field width of zero also leaves here, which keeps it out of the division at the end.
    if (d >= wall + src.fieldWidth || src.fieldWidth <= 0.0f)
        return LandHeight(p.x, p.z);
    // The far end of the slope is taken straight out from the sample and not at p itself. With a
    // field of 10 m, a point 4 m behind the wall gets 60% of the wall's height and 40% of the
    // land's.
    const Vec3 edge = SurfacePoint(sm, lateral * (wall + src.fieldWidth));
    return top + (LandHeight(edge.x, edge.z) - top) * (d - wall) / src.fieldWidth;
}

// True when a circle of this radius stays more than a metre behind the back of the wall. The test
// runs against the whole circuit, so it also catches a spot that is far from its own stretch but
// close to another.
bool CTrackBuilder::ClearOfTrack(Vec3 p, float radius) const
{
    const TrackSource& src = m_in.source;
    const float wall = src.roadWidth * 0.5f + src.kerbWidth + src.vergeWidth + src.runoffWidth + kWallDepth;
    return DistanceFromLine(p) > wall + radius + 1.0f;
}

// Returns the mesh of one kind for the tile that holds the point, starting it on first use. Ask
// for it just before adding faces and be done with it before the next call, as the callers here
// are, since a new piece makes m_scenery grow. The index map holds positions rather than pointers
// for the same reason.
CMeshBuilder& CTrackBuilder::SceneryMesh(int kind, Vec3 at)
{
    // Rounded down rather than cut off, so that the tiles on either side of zero stay apart, and
    // moved by 50 so that the numbers stay positive from -20 km on. The point x = -130, z = 950
    // falls in tile 49, 52, with key 49052 and, for a building, the name buildings_49_52.
    const int tx = static_cast<int>(std::floor(at.x / kTileSize)) + 50;
    const int tz = static_cast<int>(std::floor(at.z / kTileSize)) + 50;
    const int tile = tx * 1000 + tz;
    const auto key = std::make_pair(kind, tile);
    const auto found = m_sceneryIndex.find(key);
    if (found != m_sceneryIndex.end())
        return m_scenery[found->second].mesh;
    const KindInfo& info = kKinds[kind];
    SceneryPiece piece;
    char name[64];
    std::snprintf(name, sizeof(name), "%s_%02d_%02d", info.name, tx, tz);
    piece.name = name;
    piece.distanceClass = info.distanceClass;
    piece.shadow = info.shadow;
    piece.mesh.BeginSubset(info.name, info.texture, info.effect);
    m_scenery.push_back(std::move(piece));
    m_sceneryIndex[key] = m_scenery.size() - 1;
    return m_scenery.back().mesh;
}

// Stops at the first pit building, warehouse or crane that would stand on the track, with the
// reason in error; what was built until then stays in the meshes. The track samples, the gravel
// flags and the ground level must be ready, as heights and clearances come from them.
bool CTrackBuilder::BuildScenery(std::string& error)
{
    const TrackSource& src = m_in.source;
    const uint32_t seed = src.seed * 7919u + 17u;
    const float halfRoad = src.roadWidth * 0.5f;
    const float runoffEnd = halfRoad + src.kerbWidth + src.vergeWidth + src.runoffWidth;
    const float wallFace = runoffEnd;
    // Footprints (centre, radius) that trees keep out of.
    std::vector<std::pair<Vec3, float>> taken;
    m_tyres.BeginSubset("tyrewall", "tyrewall.dds", "prelit");
    // Footprints are compared as circles on the map, height ignored, and a water rectangle is
    // widened by the radius. It knows just what has been entered in taken so far, so the order of
    // the work below counts.
    auto vacant = [&](Vec3 p, float radius) {
        for (const auto& [c, r] : taken)
        {
            const float dx = p.x - c.x, dz = p.z - c.z;
            if (dx * dx + dz * dz < (r + radius) * (r + radius))
                return false;
        }
        for (const TrackPlacement& place : src.placements)
            if (place.kind == TrackPlacement::Water && p.x > place.v[0] - radius && p.x < place.v[2] + radius &&
                p.z > place.v[1] - radius && p.z < place.v[3] + radius)
                return false;
        return true;
    };
    // A building along the line at s: its near face offset right of the centre line.
    struct Frame
    {
        Vec3 centre, right, fwd;
        float roadY;
    };
    // The frame is taken at the middle of the length, and a building stays straight along that
    // direction even where the line bends. The offset is that of the near face: -30 m with a depth
    // of 16 m puts the centre 38 m to the left. An offset of zero counts as right.
    auto lineFrame = [&](float s, float offset, float length, float depth) {
        const TrackSample mid = SampleAt(s + length * 0.5f);
        const float side = offset < 0.0f ? -1.0f : 1.0f;
        Frame f;
        f.fwd = mid.forward;
        f.right = mid.right;
        f.centre = mid.centre + mid.right * (side * (std::fabs(offset) + depth * 0.5f));
        f.roadY = mid.centre.y;
        return f;
    };
    // Tests a grid of three by three points: the corners, the middles of the edges and the centre.
    // A passing footprint is entered as the circle around its rectangle, so a long building keeps
    // trees away from its front and back too: half sizes of 8 m and 50 m give a radius of 50.6 m.
    auto checkFootprint = [&](const char* what, float s, Vec3 centre, Vec3 right, Vec3 fwd, float hx, float hz) {
        for (int k = 0; k < 9; ++k)
        {
            const float a = static_cast<float>(k % 3 - 1), b = static_cast<float>(k / 3 - 1);
            const Vec3 p = centre + right * (a * hx) + fwd * (b * hz);
            if (!ClearOfTrack(p, 0.0f))
            {
                error = std::string(what) + " near " + std::to_string(static_cast<int>(s)) + " m stands on the track";
                return false;
            }
        }
        taken.push_back({centre, std::sqrt(hx * hx + hz * hz)});
        return true;
    };

    // Counts billboards only, so that successive ones go through the four pictures in turn.
    int ads = 0;
    for (const TrackProp& prop : src.props)
    {
        const float side = prop.offset < 0.0f ? -1.0f : 1.0f;
        if (prop.kind == TrackProp::Pits)
        {
            constexpr float kDepth = 16.0f, kHeight = 8.5f;
            const Frame f = lineFrame(prop.s, prop.offset, prop.length, kDepth);
            if (!checkFootprint("the pit building", prop.s, f.centre, f.right, f.fwd, kDepth * 0.5f, prop.length * 0.5f))
                return false;
            CMeshBuilder& mesh = SceneryMesh(KindBuildings, f.centre);
            // Walls and apron start a little below the ground level, so no gap opens under them,
            // while the floor follows the road's height at the middle of the building.
            const float base = m_groundLevel - 0.3f;
            const float floor = f.roadY + 0.1f;
            const Vec3 towardsRoad = f.right * (-side);
            const float hz = prop.length * 0.5f;
            // The paddock it stands on, level with the road, reaching back to the wall.
            const float apronNear = wallFace + kWallDepth;
            // From the back of the wall to the back of the building: with the near face 30 m out,
            // a depth of 16 m and the wall's back at 15 m, the apron is 31 m deep.
            const float apronDepth = std::fabs(prop.offset) + kDepth - apronNear;
            // In slices that follow the line, so that it never reaches over the wall where the straight bends.
            for (float s = prop.s - 6.0f; s < prop.s + prop.length + 6.0f; s += m_spacing)
            {
                const TrackSample a = SampleAt(s + m_spacing * 0.5f);
                const Vec3 slice = a.centre + a.right * (side * (apronNear + apronDepth * 0.5f));
                Box(mesh, {slice.x, (base + floor) * 0.5f, slice.z}, a.right, kUp, a.forward, apronDepth * 0.5f, (floor - base) * 0.5f,
                    m_spacing * 0.5f + 0.05f, {CellConcrete, CellConcrete, CellConcrete});
            }
            // Garages below, the glazed floor above, and a roof that shades the pit wall.
            const Vec3 c{f.centre.x, floor, f.centre.z};
            const Vec3 front = c + towardsRoad * (kDepth * 0.5f);
            // This direction and towardsRoad both change sign with the side of the road, so a
            // building on the left is the one on the right turned by half a turn and not its
            // mirror image.
            const Vec3 along = f.fwd * (side > 0.0f ? 1.0f : -1.0f);
            const Vec3 start = front - along * hz;
            BayFace(mesh, start, along, prop.length, 4.5f, towardsRoad, CellGarage, 6.0f);
            BayFace(mesh, start + kUp * 4.5f, along, prop.length, kHeight - 4.5f, towardsRoad, CellPitGlass, 8.0f);
            const Vec3 back = c - towardsRoad * (kDepth * 0.5f);
            BayFace(mesh, back + along * hz, -along, prop.length, kHeight, -towardsRoad, CellPitWhite, 10.0f);
            for (float e : {-1.0f, 1.0f})
            {
                const Vec3 endCentre = c + along * (hz * e);
                const Vec3 bl = endCentre + towardsRoad * (kDepth * 0.5f * e);
                BayFace(mesh, bl, -towardsRoad * e, kDepth, kHeight, along * e, CellPitWhite, 8.0f);
            }
            // The slab is 4 m deeper than the building and moved 2 m towards the road, so its back
            // edge stays flush with the rear wall and the whole 4 m hangs over the front. It is
            // 0.6 m thick; the sign and the plant are placed to stand on its top.
            Box(mesh, c + kUp * (kHeight + 0.3f) + towardsRoad * 2.0f, f.right, kUp, f.fwd, kDepth * 0.5f + 2.0f, 0.3f, hz + 1.0f,
                {CellPitWhite, CellPitWhite, CellRoof, 0.0f, true});
            // A sign box on the roof, the length of three garages, and plant behind it.
            CMeshBuilder& detail = SceneryMesh(KindDetails, f.centre);
            Box(detail, c + kUp * (kHeight + 2.2f) + towardsRoad * (kDepth * 0.5f - 1.0f), f.right, kUp, f.fwd, 0.4f, 1.6f,
                std::min(hz * 0.6f, 14.0f), {CellBanner, CellPitWhite, CellSteel});
            for (int k = 0; k < 4; ++k)
                Box(detail, c + kUp * (kHeight + 1.2f) - towardsRoad * 3.0f + along * (hz * (-0.6f + 0.4f * k)), f.right, kUp,
                    f.fwd, 1.5f, 0.6f, 2.0f, {CellSteel, CellSteel, CellDark});
        }
        else if (prop.kind == TrackProp::Warehouse)
        {
            const Frame f = lineFrame(prop.s, prop.offset, prop.length, prop.depth);
            if (!checkFootprint("a warehouse", prop.s, f.centre, f.right, f.fwd, prop.depth * 0.5f, prop.length * 0.5f))
                return false;
            CMeshBuilder& mesh = SceneryMesh(KindBuildings, f.centre);
            static const int walls[4] = {CellWallBlue, CellWallGreen, CellWallRust, CellWallCream};
            // The colour hangs on the seed and the position along the line, not on a running
            // count, so adding a warehouse elsewhere does not repaint this one.
            const int wall = walls[HashNoise(seed, static_cast<int>(prop.s), 3) % 4];
            const float base = m_groundLevel - 0.3f;
            const float eaves = f.roadY + prop.height;
            const float hz = prop.length * 0.5f, hx = prop.depth * 0.5f;
            const Vec3 c{f.centre.x, base, f.centre.z};
            // The height of a warehouse counts from the road, but its walls start near the ground
            // level. With the road 5 m above the ground, a height of 10 m makes walls of 15.3 m.
            const float h = eaves - base;
            const Vec3 towardsRoad = f.right * (-side);
            const Vec3 along = f.fwd * (side > 0.0f ? 1.0f : -1.0f);
            // Long walls: a loading door every few bays on the road side.
            BayFace(mesh, c + towardsRoad * hx - along * hz, along, prop.length, h, towardsRoad, wall, 7.0f, CellShedDoor, 4);
            BayFace(mesh, c - towardsRoad * hx + along * hz, -along, prop.length, h, -towardsRoad, wall, 7.0f);
            // Gable ends under a pitched roof.
            const float rise = prop.depth * 0.18f;
            for (float e : {-1.0f, 1.0f})
            {
                const Vec3 endBase = c + along * (hz * e);
                // With e = 1 the wall starts at the road corner and runs away from the road, with
                // e = -1 it starts at the rear corner and runs towards it. The gable triangle
                // above uses the same two corners.
                const Vec3 bl = endBase + towardsRoad * (hx * e);
                BayFace(mesh, bl, -towardsRoad * e, prop.depth, h, along * e, wall, 7.0f);
                const Vec3 l = bl + kUp * h, r = bl - towardsRoad * (2.0f * hx * e) + kUp * h;
                Triangle(mesh, l, endBase + kUp * (h + rise), r, along * e, CellUv(wall));
            }
            for (float e : {-1.0f, 1.0f})
            {
                const Vec3 eave = c + kUp * h + towardsRoad * (hx * e);
                const Vec3 ridge = c + kUp * (h + rise);
                // The product points up on one slope and down on the other, so it is turned
                // upwards below before Face uses it for the winding.
                const Vec3 n = Normalize(Cross(ridge - eave, along));
                const Vec3 nn = n.y < 0.0f ? -n : n;
                // Cut down and not rounded, so a roof bay is 10 m or longer unless the whole roof
                // is shorter: 47 m gives 4 bays of 11.75 m.
                const int bays = std::max(1, static_cast<int>(prop.length / 10.0f));
                for (int b = 0; b < bays; ++b)
                {
                    const float t0 = -hz + prop.length * static_cast<float>(b) / bays;
                    const float t1 = -hz + prop.length * static_cast<float>(b + 1) / bays;
                    Face(mesh, eave + along * t0, ridge + along * t0, ridge + along * t1, eave + along * t1, nn, CellUv(CellRoof));
                }
            }
        }
        else if (prop.kind == TrackProp::Billboard)
        {
            const TrackSample f = SampleAt(prop.s);
            Vec3 base = SurfacePoint(f, prop.offset);
            // SurfacePoint gives the place across the track, but a sign may stand behind the wall,
            // so its height comes from the terrain instead. The screen and the marshal post do the
            // same.
            base.y = TerrainHeight(base);
            // Turned a little towards the road so the approaching cars see it square on.
            const float turn = -side * 0.35f;
            // Against the direction of travel, turned by 0.35 radians, about 20 degrees, to the
            // side where the road lies. The box takes the reverse of this as its forward, so the
            // picture, given as the ends cell, faces the approaching cars and is repeated on the
            // back.
            const Vec3 facing = Normalize(-f.forward * std::cos(turn) + f.right * std::sin(turn));
            const Vec3 across{-facing.z, 0.0f, facing.x};
            constexpr float kWidth = 12.0f, kHigh = 4.0f, kLift = 2.2f;
            CMeshBuilder& mesh = SceneryMesh(KindBuildings, base);
            Box(mesh, base + kUp * (kLift + kHigh * 0.5f), across, kUp, -facing, kWidth * 0.5f, kHigh * 0.5f, 0.15f,
                {CellSteel, CellAd0 + (ads++ % 4), CellSteel});
            CMeshBuilder& legs = SceneryMesh(KindDetails, base);
            for (float e : {-0.35f, 0.35f})
                Box(legs, base + across * (kWidth * e) + kUp * (kLift * 0.5f) + facing * 0.4f, across, kUp, -facing, 0.15f,
                    kLift * 0.5f + 0.3f, 0.15f, {CellSteel, CellSteel, CellSteel});
        }
        else if (prop.kind == TrackProp::Screen)
        {
            const TrackSample f = SampleAt(prop.s);
            Vec3 base = SurfacePoint(f, prop.offset);
            base.y = TerrainHeight(base);
            const float turn = -side * 0.35f;
            const Vec3 facing = Normalize(-f.forward * std::cos(turn) + f.right * std::sin(turn));
            const Vec3 across{-facing.z, 0.0f, facing.x};
            constexpr float kWidth = 12.0f, kHigh = 9.0f, kLift = 3.5f, kBezel = 0.4f, kDepth = 0.5f;
            const Vec3 centre = base + kUp * (kLift + kHigh * 0.5f);
            CMeshBuilder& frame = SceneryMesh(KindBuildings, base);
            Box(frame, centre, across, kUp, -facing, kWidth * 0.5f + kBezel, kHigh * 0.5f + kBezel, kDepth,
                {CellSteel, CellSteel, CellSteel});
            for (float e : {-0.3f, 0.3f})
                Box(frame, base + across * (kWidth * e) + kUp * (kLift * 0.5f), across, kUp, -facing, 0.25f,
                    kLift * 0.5f + 0.2f, 0.25f, {CellSteel, CellSteel, CellSteel});
            // The picture fills the video's part of its power-of-two texture: 320 x 240 of 512 x 256.
            const Vec3 front = centre + facing * (kDepth + 0.03f);
            // The picture of 12 by 9 m has the same 4:3 shape as the 320 x 240 video, so nothing
            // is stretched. It floats 3 cm in front of the frame's face, as two faces in one plane
            // would flicker.
            const Vec3 w = across * (kWidth * 0.5f), h = kUp * (kHigh * 0.5f);
            CMeshBuilder& picture = SceneryMesh(KindScreen, base);
            Face(picture, front - w - h, front - w + h, front + w + h, front + w - h, facing,
                 Uv{0.0f, 0.0f, 320.0f / 512.0f, 240.0f / 256.0f});
        }
        else if (prop.kind == TrackProp::Marshal)
        {
            const TrackSample f = SampleAt(prop.s);
            Vec3 base = SurfacePoint(f, prop.offset);
            base.y = TerrainHeight(base);
            CMeshBuilder& mesh = SceneryMesh(KindDetails, base);
            Box(mesh, base + kUp * 0.6f, f.right, kUp, f.forward, 1.3f, 0.6f, 1.3f, {CellConcrete, CellConcrete, CellConcrete});
            Box(mesh, base + kUp * 2.2f, f.right, kUp, f.forward, 1.1f, 1.0f, 1.1f, {CellMarshal, CellMarshal, CellMarshalRoof});
            Box(mesh, base + kUp * 3.3f, f.right, kUp, f.forward, 1.4f, 0.1f, 1.4f, {CellMarshalRoof, CellMarshalRoof, CellMarshalRoof});
            CMeshBuilder& small = SceneryMesh(KindSmallParts, base);
            // The pole stands on the side of the post away from the road. The flag hangs back
            // along the line from it and is given twice, once for each side.
            const Vec3 pole = base + f.right * (side * 1.6f);
            Beam(small, pole, pole + kUp * 4.5f, 0.05f, CellSteel);
            Face(small, pole + kUp * 3.6f, pole + kUp * 4.4f, pole + kUp * 4.4f - f.forward * 1.2f, pole + kUp * 3.6f - f.forward * 1.2f,
                 f.right, CellUv(CellFlag));
            Face(small, pole + kUp * 3.6f - f.forward * 1.2f, pole + kUp * 4.4f - f.forward * 1.2f, pole + kUp * 4.4f, pole + kUp * 3.6f,
                 -f.right, CellUv(CellFlag));
        }
        else if (prop.kind == TrackProp::Bridge)
        {
            const TrackSample f = SampleAt(prop.s);
            // Half the distance between the legs, counted from the centre line, which puts each
            // leg's axis 2.5 m behind the back of the wall. The deck is 1.8 m thick around a
            // height of 6.5 m, leaving 5.6 m under it at the centre line.
            const float span = wallFace + kWallDepth + 2.5f;
            const float deckY = f.centre.y + 6.5f;
            CMeshBuilder& mesh = SceneryMesh(KindBuildings, f.centre);
            Box(mesh, f.centre + f.right * 0.0f + Vec3{0.0f, deckY - f.centre.y, 0.0f}, f.right, kUp, f.forward, span + 1.0f, 0.9f, 1.6f,
                {CellConcrete, CellBanner, CellConcrete, 0.0f, true});
            for (float e : {-1.0f, 1.0f})
            {
                Vec3 foot = f.centre + f.right * (e * span);
                // The lower of the ground and the road, and half a metre more, so that the legs
                // reach into the ground on a slope as well. Their length is worked out from the
                // foot up to the middle of the deck.
                foot.y = std::min(TerrainHeight(foot), f.centre.y) - 0.5f;
                const float h = deckY - foot.y;
                Box(mesh, foot + kUp * (h * 0.5f), f.right, kUp, f.forward, 1.0f, h * 0.5f, 1.0f, {CellConcrete, CellConcrete, CellConcrete});
            }
            CMeshBuilder& rail = SceneryMesh(KindDetails, f.centre);
            for (float e : {-1.0f, 1.0f})
                Box(rail, f.centre + Vec3{0.0f, deckY - f.centre.y + 1.4f, 0.0f} + f.forward * (1.5f * e), f.right, kUp, f.forward,
                    span + 1.0f, 0.5f, 0.05f, {CellSteel, CellSteel, CellSteel});
        }
        else if (prop.kind == TrackProp::Tyres)
        {
            const float o = std::fabs(prop.offset);
            // One quad per step for the front and one for the top, 1 m high and 0.9 m deep, with
            // the last step cut to the asked length. The texture repeats each 2.5 m from the start
            // of the prop.
            for (float s = prop.s; s < prop.s + prop.length; s += m_spacing)
            {
                const float s1 = std::min(s + m_spacing, prop.s + prop.length);
                const TrackSample a = SampleAt(s), b = SampleAt(s1);
                const Vec3 p0 = SurfacePoint(a, side * o), p1 = SurfacePoint(b, side * o);
                const Vec3 q0 = SurfacePoint(a, side * (o + 0.9f)), q1 = SurfacePoint(b, side * (o + 0.9f));
                const float u = (s - prop.s) / 2.5f, u1 = (s1 - prop.s) / 2.5f;
                Face(m_tyres, p0, p0 + kUp, p1 + kUp, p1, a.right * (-side), {u, 0.0f, u1, 1.0f});
                Face(m_tyres, p0 + kUp, q0 + kUp, q1 + kUp, p1 + kUp, kUp, {u, 0.0f, u1, 0.2f});
            }
        }
    }

    // Tyre walls in front of the wall wherever a gravel trap catches cars.
    if (src.wallHeight > 0.0f)
    {
        const int m = static_cast<int>(m_samples.size());
        // The flag at i stands for the stretch from sample i to the next. An open line has no
        // stretch after its last sample; a closed one has, and it leads back to sample 0.
        const int quads = src.closed ? m : m - 1;
        for (int sideIndex = 0; sideIndex < 2; ++sideIndex)
        {
            const float side = sideIndex == 0 ? -1.0f : 1.0f;
            const std::vector<char>& gravel = m_gravel[sideIndex];
            if (static_cast<int>(gravel.size()) != m)
                continue;
            for (int i = 0; i < quads; ++i)
            {
                if (!gravel[static_cast<size_t>(i)])
                    continue;
                const TrackSample& a = m_samples[static_cast<size_t>(i)];
                const TrackSample& b = m_samples[static_cast<size_t>((i + 1) % m)];
                const float o = wallFace - 0.9f;
                const Vec3 p0 = SurfacePoint(a, side * o), p1 = SurfacePoint(b, side * o);
                const Vec3 q0 = SurfacePoint(a, side * wallFace), q1 = SurfacePoint(b, side * wallFace);
                const Vec3 towards = a.right * (-side);
                const float u = a.s / 2.5f;
                // Counted on from u and not taken from b.s, because on the stretch that closes the
                // lap b is the first sample again and the texture would run backwards through the
                // whole lap.
                const float u1 = u + m_spacing / 2.5f;
                Face(m_tyres, p0, p0 + kUp, p1 + kUp, p1, towards, {u, 0.0f, u1, 1.0f});
                Face(m_tyres, p0 + kUp, q0 + kUp, q1 + kUp, p1 + kUp, kUp, {u, 0.0f, u1, 0.2f});
            }
        }
    }
    // Tyre walls from props and from gravel traps share one mesh, and it is the one piece of
    // scenery this method hands to the physics. The part keeps a pointer to m_tyres, so the mesh
    // must stay in place and alive as long as the part is used.
    if (!m_tyres.Empty())
        m_physicsParts.push_back({&m_tyres, Concrete});

    // Ground-plane pieces: water basins with their quays, cranes, container yards, ships, woods.
    const float waterY = LakeLevel();
    float minX = 0.0f, maxX = 0.0f, minZ = 0.0f, maxZ = 0.0f;
    CentreLineBounds(minX, maxX, minZ, maxZ);
    for (const TrackPlacement& place : src.placements)
    {
        if (place.kind != TrackPlacement::Water)
            continue;
        // A basin may be given far larger than the circuit needs, so it is cut to 2 km around the
        // centre line before tiles are made of it.
        const float x0 = std::max(place.v[0], minX - 2000.0f), x1 = std::min(place.v[2], maxX + 2000.0f);
        const float z0 = std::max(place.v[1], minZ - 2000.0f), z1 = std::min(place.v[3], maxZ + 2000.0f);
        // The water in tiles, so that the far basin is culled like the rest.
        for (float x = x0; x < x1; x += kTileSize)
            for (float z = z0; z < z1; z += kTileSize)
            {
                const float xe = std::min(x + kTileSize, x1), ze = std::min(z + kTileSize, z1);
                CMeshBuilder& water = SceneryMesh(KindWater, {(x + xe) * 0.5f, 0.0f, (z + ze) * 0.5f});
                constexpr float kRipple = 24.0f;
                // The texture coordinates come from the map position, not from the tile, so the
                // ripples run on unbroken from one tile to the next and repeat each 24 m.
                const int a = water.AddVertex({x, waterY, z}, kUp, kWhite, x / kRipple, z / kRipple);
                const int b = water.AddVertex({x, waterY, ze}, kUp, kWhite, x / kRipple, ze / kRipple);
                const int c = water.AddVertex({xe, waterY, ze}, kUp, kWhite, xe / kRipple, ze / kRipple);
                const int d = water.AddVertex({xe, waterY, z}, kUp, kWhite, xe / kRipple, z / kRipple);
                water.AddQuad(a, b, c, d);
            }
        // Quay walls facing the water, with bollards along the edge near the circuit; a park's
        // lake has banks of its own.
        if (m_rolling)
            continue;
        const float top = m_groundLevel - 0.05f;
        struct Edge
        {
            Vec3 from, to, normal;
        };
        // The normals point into the basin. The bollards further down go 0.6 m the other way,
        // which puts them on the quay.
        const Edge edges[4] = {
            {{x0, 0.0f, z0}, {x1, 0.0f, z0}, {0.0f, 0.0f, 1.0f}},
            {{x1, 0.0f, z1}, {x0, 0.0f, z1}, {0.0f, 0.0f, -1.0f}},
            {{x0, 0.0f, z1}, {x0, 0.0f, z0}, {1.0f, 0.0f, 0.0f}},
            {{x1, 0.0f, z0}, {x1, 0.0f, z1}, {-1.0f, 0.0f, 0.0f}},
        };
        for (const Edge& e : edges)
        {
            const float length = ::Length(e.to - e.from);
            const Vec3 along = (e.to - e.from) * (1.0f / std::max(length, 1e-3f));
            // Short pieces, so that each goes to the tile it starts in and a long quay can be
            // culled in parts. The wall reaches 1 m below the water, so its lower edge does not
            // show.
            for (float t = 0.0f; t < length; t += 40.0f)
            {
                const float t1 = std::min(t + 40.0f, length);
                const Vec3 a = e.from + along * t, b = e.from + along * t1;
                CMeshBuilder& mesh = SceneryMesh(KindBuildings, a);
                Face(mesh, Vec3{a.x, waterY - 1.0f, a.z}, Vec3{a.x, top, a.z}, Vec3{b.x, top, b.z}, Vec3{b.x, waterY - 1.0f, b.z}, e.normal,
                     CellUv(CellQuay));
                // At 10 m and 30 m of each full 40 m piece, so the spacing of 20 m carries on
                // across the joints. Those more than 700 m from the line are skipped.
                for (float k = t + 10.0f; k < t1; k += 20.0f)
                {
                    const Vec3 p = e.from + along * k;
                    if (DistanceFromLine(p) > 700.0f)
                        continue;
                    CMeshBuilder& small = SceneryMesh(KindSmallParts, p);
                    Box(small, Vec3{p.x, top + 0.35f, p.z} - e.normal * 0.6f, along, kUp, e.normal, 0.22f, 0.35f, 0.22f,
                        {CellBollard, CellBollard, CellBollard});
                }
            }
        }
    }
    // Taken in the order of the source, and this matters: a container yard leaves room for the
    // cranes and ships listed before it, not for later ones. Props are in taken already, and water
    // is checked from the placements themselves, so those may come in any order.
    for (const TrackPlacement& place : src.placements)
    {
        const Vec3 at{place.v[0], m_groundLevel - 0.05f, place.v[1]};
        if (place.kind == TrackPlacement::Crane)
        {
            // A quay crane: a portal on four legs, its boom reaching out over the water.
            const float h = place.v[2] * kPi / 180.0f;
            // The heading is in degrees from the +x axis towards +z; ships and container yards
            // read theirs the same way.
            const Vec3 boom{std::cos(h), 0.0f, std::sin(h)};
            const Vec3 across{boom.z, 0.0f, -boom.x};
            const int paint = HashNoise(seed, static_cast<int>(place.v[0]), static_cast<int>(place.v[1])) % 2 ? CellCraneRed : CellCraneYellow;
            constexpr float kLegs = 11.0f, kGauge = 8.0f, kPortal = 38.0f, kBoomY = 44.0f;
            // A crane has no distance along the line, so 0 is passed, and on failure its map
            // position is added to the message to tell which one is meant.
            if (!checkFootprint("a crane", 0.0f, at, across, boom, kGauge + 1.0f, kLegs + 1.0f))
            {
                error += " (the crane at " + std::to_string(static_cast<int>(place.v[0])) + ", " +
                         std::to_string(static_cast<int>(place.v[1])) + ")";
                return false;
            }
            CMeshBuilder& mesh = SceneryMesh(KindBuildings, at);
            for (float a : {-1.0f, 1.0f})
                for (float b : {-1.0f, 1.0f})
                {
                    const Vec3 foot = at + boom * (kLegs * a) + across * (kGauge * b);
                    Beam(mesh, foot, foot + kUp * kPortal, 0.7f, paint);
                }
            for (float b : {-1.0f, 1.0f})
            {
                const Vec3 side = across * (kGauge * b);
                Beam(mesh, at + side - boom * kLegs + kUp * kPortal, at + side + boom * kLegs + kUp * kPortal, 0.8f, paint);
                Beam(mesh, at + side - boom * kLegs + kUp * 14.0f, at + side + boom * kLegs + kUp * 14.0f, 0.5f, paint);
                Beam(mesh, at + side - boom * kLegs + kUp * 14.0f, at + side + boom * kLegs + kUp * kPortal, 0.35f, paint);
            }
            for (float a : {-1.0f, 1.0f})
                Beam(mesh, at + boom * (kLegs * a) - across * kGauge + kUp * kPortal, at + boom * (kLegs * a) + across * kGauge + kUp * kPortal,
                     0.8f, paint);
            // Two girders at a height of 44 m, from 38 m behind the portal's middle to 62 m in
            // front of it. The stays below run from the apex at 68 m to exactly these ends, so the
            // numbers have to change together.
            for (float b : {-0.55f, 0.55f})
                Beam(mesh, at - boom * 38.0f + across * (kGauge * b) + kUp * kBoomY, at + boom * 62.0f + across * (kGauge * b) + kUp * kBoomY,
                     0.9f, paint);
            const Vec3 apex = at - boom * 6.0f + kUp * 68.0f;
            for (float b : {-0.55f, 0.55f})
            {
                Beam(mesh, at - boom * kLegs + across * (kGauge * b) + kUp * kPortal, apex + across * (kGauge * b * 0.5f), 0.5f, paint);
                Beam(mesh, apex + across * (kGauge * b * 0.5f), at + boom * 62.0f + across * (kGauge * b) + kUp * kBoomY, 0.2f, CellSteel);
                Beam(mesh, apex + across * (kGauge * b * 0.5f), at - boom * 38.0f + across * (kGauge * b) + kUp * kBoomY, 0.2f, CellSteel);
            }
            Box(mesh, at - boom * 26.0f + kUp * (kBoomY + 3.5f), across, kUp, boom, 6.0f, 2.6f, 7.0f, {CellPitWhite, CellPitWhite, CellRoof});
            Box(mesh, at + boom * 8.0f + kUp * (kBoomY - 3.0f), across, kUp, boom, 1.6f, 1.4f, 2.0f, {CellPitGlass, CellPitWhite, CellRoof});
        }
        else if (place.kind == TrackPlacement::Containers)
        {
            // Rows of stacked boxes with aisles for the straddle carriers; a box that would stand
            // on the track is left out.
            const float h = place.v[4] * kPi / 180.0f;
            const Vec3 ax{std::cos(h), 0.0f, std::sin(h)};
            const Vec3 az{-ax.z, 0.0f, ax.x};
            const Vec3 right = ax, fwd = Cross(ax, kUp);
            static const int colours[7] = {CellContRed, CellContBlue, CellContGreen, CellContOrange, CellContGrey, CellContWhite, CellContTeal};
            constexpr float kLength = 12.2f, kWidth = 2.44f, kHeight = 2.6f;
            int row = 0;
            for (float lz = -place.v[3] * 0.5f + kWidth; lz < place.v[3] * 0.5f - kWidth * 0.5f; lz += kWidth + 0.4f, ++row)
            {
                // After four rows the fifth is left out. With the usual step of 2.84 m on top of
                // the 7 m, the rows on either side of the aisle end up 12.68 m apart, a clear gap
                // of about 10.2 m.
                if (row % 5 == 4)
                {
                    lz += 7.0f;  // an aisle
                    continue;
                }
                int col = 0;
                for (float lx = -place.v[2] * 0.5f + kLength * 0.5f; lx < place.v[2] * 0.5f - kLength * 0.5f; lx += kLength + 1.2f, ++col)
                {
                    const Vec3 p = at + ax * lx + az * lz;
                    const uint32_t r = HashNoise(seed + 5u, row * 131 + col, static_cast<int>(place.v[0]));
                    // About one place in nine stays empty by chance. The 7 m cover the box at any
                    // heading, as its half diagonal is 6.2 m. The stack height below uses higher
                    // bits of the same number and gives 1 to 4 boxes.
                    if (r % 9 == 0 || !ClearOfTrack(p, 7.0f) || !vacant(p, 6.0f))
                        continue;
                    const int stack = 1 + static_cast<int>((r >> 4) % 4);
                    CMeshBuilder& mesh = SceneryMesh(KindBuildings, p);
                    for (int level = 0; level < stack; ++level)
                    {
                        const int cell = colours[HashNoise(seed + 9u, row * 131 + col, level) % 7];
                        // The box lies with its length along right, so the short ends of the
                        // container are the sides in BoxCells and the long walls are its ends. The
                        // ship's cargo is laid out the same way.
                        Box(mesh, p + kUp * (kHeight * (static_cast<float>(level) + 0.5f)), right, kUp, fwd, kLength * 0.5f,
                            kHeight * 0.5f, kWidth * 0.5f, {CellContEnd, cell, cell});
                    }
                }
            }
        }
        else if (place.kind == TrackPlacement::Ship)
        {
            // A container ship alongside the quay: hull, bow, the bridge aft and boxes on deck.
            const float h = place.v[2] * kPi / 180.0f;
            const Vec3 fwd{std::cos(h), 0.0f, std::sin(h)};
            const Vec3 right = Cross(kUp, fwd);
            constexpr float kHalfLength = 80.0f, kHalfBeam = 13.0f;
            const float keel = waterY - 5.0f, deck = waterY + 9.0f;
            const Vec3 mid{place.v[0], (keel + deck) * 0.5f, place.v[1]};
            CMeshBuilder& mesh = SceneryMesh(KindBuildings, mid);
            Box(mesh, mid, right, kUp, fwd, kHalfBeam, (deck - keel) * 0.5f, kHalfLength, {CellHullBlue, CellHullBlue, CellDark, 12.0f});
            const Vec3 bowBase = mid + fwd * kHalfLength;
            const Vec3 tip = bowBase + fwd * 22.0f;
            const float hy = (deck - keel) * 0.5f;
            for (float e : {-1.0f, 1.0f})
            {
                const Vec3 b0 = bowBase + right * (kHalfBeam * e) - kUp * hy, b1 = bowBase + right * (kHalfBeam * e) + kUp * hy;
                const Vec3 n = Normalize(Cross(kUp, tip - b0) * -e);
                Face(mesh, b0, b1, tip + kUp * (hy + 1.5f), tip - kUp * (hy * 0.3f), n.x * right.x + n.z * right.z > 0.0f ? n : -n * 1.0f,
                     CellUv(CellHullBlue));
            }
            // Closes the deck between the hull and the raised tip of the bow, facing up.
            Triangle(mesh, bowBase + right * kHalfBeam + kUp * hy, tip + kUp * (hy + 1.5f), bowBase - right * kHalfBeam + kUp * hy, kUp,
                     CellUv(CellDark));
            Box(mesh, Vec3{mid.x, deck + 9.0f, mid.z} - fwd * (kHalfLength - 10.0f), right, kUp, fwd, kHalfBeam - 1.0f, 9.0f, 7.0f,
                {CellDeckWhite, CellDeckWhite, CellPitWhite});
            Box(mesh, Vec3{mid.x, deck + 22.0f, mid.z} - fwd * (kHalfLength - 12.0f), right, kUp, fwd, 2.0f, 4.0f, 2.0f,
                {CellHullRed, CellHullRed, CellDark});
            static const int colours[7] = {CellContRed, CellContBlue, CellContGreen, CellContOrange, CellContGrey, CellContWhite, CellContTeal};
            for (int bay = 0; bay < 9; ++bay)
                for (int row = -4; row <= 4; ++row)
                {
                    const uint32_t r = HashNoise(seed + 71u, bay, row);
                    const int stack = 1 + static_cast<int>(r % 4);
                    // Nine bays 14 m apart from 44 m aft to 68 m forward, so with boxes 12.2 m
                    // long the cargo ends clear of the bridge aft and short of the bow. Nine rows
                    // at 2.6 m reach 11.6 m to each side, within the half beam of 13 m.
                    const Vec3 p = Vec3{mid.x, deck, mid.z} + fwd * (-44.0f + 14.0f * static_cast<float>(bay)) + right * (2.6f * static_cast<float>(row));
                    for (int level = 0; level < stack; ++level)
                        Box(mesh, p + kUp * (2.6f * (static_cast<float>(level) + 0.5f)), fwd, kUp, Cross(fwd, kUp), 6.1f, 1.3f, 1.22f,
                            {CellContEnd, colours[HashNoise(seed + 73u, bay * 16 + row, level) % 7], colours[(r >> 8) % 7]});
                }
            // Entered without a check against the track. The circle of 100 m around the middle of
            // the hull keeps later containers and trees away.
            taken.push_back({mid, kHalfLength + 20.0f});
        }
        else if (place.kind == TrackPlacement::Wood)
        {
            // The number of tries, not of trees: a place that is refused is not drawn again, so a
            // wood beside the track or a building comes out thinner.
            const int count = static_cast<int>(place.v[3]);
            for (int k = 0; k < count; ++k)
            {
                const float a = Unit(seed + 31u, k, static_cast<int>(place.v[0])) * 2.0f * kPi;
                // The square root spreads the trees evenly over the disc. A draw of 0.25 gives
                // half the radius, so a quarter of the trees falls within the quarter of the area
                // that lies there; without the root they would crowd the middle.
                const float r = std::sqrt(Unit(seed + 37u, k, static_cast<int>(place.v[1]))) * place.v[2];
                Vec3 p = at + Vec3{std::cos(a) * r, 0.0f, std::sin(a) * r};
                const float size = 0.75f + 0.5f * Unit(seed + 41u, k, 1);
                const int variant = Unit(seed + 43u, k, 2) < 0.35f ? 1 : 0;
                // The whole card clear of the wall, not only the trunk.
                if (!ClearOfTrack(p, (variant ? 3.5f : 5.5f) * size) || !vacant(p, 3.0f))
                    continue;
                // Looked up after the tests, which ignore height, so that refused places do not
                // cost a search through the samples for it.
                p.y = TerrainHeight(p);
                Tree(SceneryMesh(KindTrees, p), p, (variant ? 17.0f : 14.0f) * size, (variant ? 7.0f : 11.0f) * size, variant,
                     Unit(seed + 47u, k, 3) * kPi);
            }
        }
    }

    // The park: a belt of trees along the whole circuit beyond the wall, in clumps with gaps.
    if (src.scenery == TrackScenery::Parkland)
    {
        const float from = runoffEnd + kWallDepth + 6.0f;
        const float end = src.closed ? m_length : m_samples.back().s;
        // Moves on for each side at each step, also where a gap is left, so the random draws
        // belong to the place along the circuit and do not shift when the clumps change.
        int k = 0;
        for (float s = 0.0f; s < end; s += 7.0f)
            for (int sideIndex = 0; sideIndex < 2; ++sideIndex, ++k)
            {
                // Two waves of about 480 m and 150 m, summed to between -1.6 and 1.6; trees stand
                // where the sum is -0.2 or more. The shift by sideIndex keeps the gaps on the two
                // sides from lining up, and the seed moves the long wave.
                const float clump = std::sin(s * 0.013f + sideIndex * 2.1f + static_cast<float>(src.seed)) +
                                    0.6f * std::sin(s * 0.041f + sideIndex);
                if (clump < -0.2f)
                    continue;
                const TrackSample f = SampleAt(s);
                const float side = sideIndex == 0 ? -1.0f : 1.0f;
                for (int layer = 0; layer < 2; ++layer)
                {
                    // The near layer fills the first 25 m of the belt, the far one the stretch
                    // from 20 m to 90 m, so they overlap a little. Where the circuit folds back on
                    // itself such a place may lie on another stretch, which is why it is still
                    // tested below.
                    const float out = from + Unit(seed + 51u, k, layer) * (layer == 0 ? 25.0f : 70.0f) + layer * 20.0f;
                    Vec3 p = f.centre + f.right * (side * out) + f.forward * ((Unit(seed + 53u, k, layer) - 0.5f) * 6.0f);
                    const float size = 0.7f + 0.6f * Unit(seed + 57u, k, layer);
                    const int variant = Unit(seed + 59u, k, layer) < 0.3f ? 1 : 0;
                    if (!ClearOfTrack(p, (variant ? 3.5f : 5.5f) * size) || !vacant(p, 3.0f))
                        continue;
                    p.y = TerrainHeight(p);
                    Tree(SceneryMesh(KindTrees, p), p, (variant ? 17.0f : 13.0f) * size, (variant ? 7.0f : 11.0f) * size, variant,
                         Unit(seed + 61u, k, layer) * kPi);
                }
            }
    }
    return true;
}

// Needs the finished racing line, and on a strip the second lane as well; a line of fewer than
// three nodes leaves no rubber. Each line becomes one ribbon 2.2 m wide, two vertices for each
// row, laid over the road surface.
void CTrackBuilder::BuildRubber()
{
    // Two dark wheel tracks where the cars run, on the racing line (both lanes of a strip).
    m_rubber.BeginSubset("rubber", "rubber.dds", "prelitalpha");
    std::vector<const std::vector<TrackLineNode>*> lines = {&m_line0};
    if (m_in.source.drag)
        lines.push_back(&m_line1);
    for (const std::vector<TrackLineNode>* line : lines)
    {
        const size_t n = line->size();
        if (n < 3)
            continue;
        const bool closed = m_in.source.closed;
        // A closed line ends on a copy of its first node, so the texture runs on over the seam.
        const size_t rows = closed ? n + 1 : n;
        std::vector<int> left(rows), right(rows);
        float v = 0.0f;
        for (size_t row = 0; row < rows; ++row)
        {
            const size_t i = row % n;
            const Vec3 p = (*line)[i].position;
            // The direction at a node is that from its previous to its next neighbour, so the
            // ribbon turns evenly through corners. The ends of an open line use the node itself in
            // place of the missing neighbour, and a closed line wraps round.
            const Vec3 next = (*line)[closed ? (i + 1) % n : std::min(i + 1, n - 1)].position;
            const Vec3 prev = (*line)[closed ? (i + n - 1) % n : (i == 0 ? 0 : i - 1)].position;
            Vec3 d = next - prev;
            d.y = 0.0f;
            d = Normalize(d);
            const Vec3 r{d.z, 0.0f, -d.x};
            // Adds up the real distance between nodes, one repeat of the texture in 12 m. On the
            // closing row p is the first node again and row - 1 the last, so the final stretch is
            // counted too.
            if (row > 0)
                v += ::Length(p - (*line)[row - 1].position) / 12.0f;
            for (float e : {-1.0f, 1.0f})
            {
                Vec3 q = p + r * (1.1f * e);
                // Onto the road as it is banked there.
                size_t at = 0;
                float best = 1e30f;
                // Searched afresh for each edge of the ribbon, because the two edges may have
                // different nearest samples in a bend. The time taken grows with nodes times
                // samples.
                for (size_t k = 0; k < m_samples.size(); ++k)
                {
                    const float dx = q.x - m_samples[k].centre.x, dz = q.z - m_samples[k].centre.z;
                    if (dx * dx + dz * dz < best)
                    {
                        best = dx * dx + dz * dz;
                        at = k;
                    }
                }
                const TrackSample& sm = m_samples[at];
                // The sideways distance from that sample gives the height of the banked surface
                // under this edge, and 12 mm more keep the rubber from flickering in the road's
                // own plane.
                q.y = SurfacePoint(sm, Dot(q - sm.centre, sm.right)).y + 0.012f;
                const int idx = m_rubber.AddVertex(q, kUp, kWhite, e < 0.0f ? 0.0f : 1.0f, v);
                (e < 0.0f ? left : right)[row] = idx;
            }
        }
        for (size_t row = 0; row + 1 < rows; ++row)
            m_rubber.AddQuad(left[row], left[row + 1], right[row + 1], right[row]);
    }
}

// Triangles per scenery piece, three indices each. The tyre walls and the rubber have meshes
// outside m_scenery and are not counted.
std::vector<CTrackBuilder::SceneryCount> CTrackBuilder::SceneryCounts() const
{
    std::vector<SceneryCount> out;
    for (const SceneryPiece& piece : m_scenery)
        out.push_back({piece.name, piece.distanceClass, piece.mesh.Indices().size() / 3});
    return out;
}
