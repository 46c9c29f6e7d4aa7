#include "tools/content/CarBuilder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include "tools/content/ImageRaster.h"
#include "tools/content/KeyLines.h"
#include "tools/content/Writers.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;

Rgba ToRgba(const float (&v)[3])
{
    auto c = [](float x) { return static_cast<uint8_t>(std::clamp(x, 0.0f, 255.0f)); };
    return {c(v[0]), c(v[1]), c(v[2]), 255};
}

float Lerp(float a, float b, float x) { return a + (b - a) * x; }
float Smooth(float x)
{
    x = std::clamp(x, 0.0f, 1.0f);
    return x * x * (3.0f - 2.0f * x);
}

// Piecewise-linear curve through (t, value) keys sorted by t.
using Keys = std::vector<std::pair<float, float>>;
float Eval(const Keys& keys, float t)
{
    if (t <= keys.front().first)
        return keys.front().second;
    for (size_t k = 1; k < keys.size(); ++k)
        if (t <= keys[k].first)
            return LerpClamped(t, keys[k - 1].first, keys[k - 1].second, keys[k].first, keys[k].second);
    return keys.back().second;
}

// ---------------------------------------------------------------------------------------------
// Body styles. t runs along the car from the rear bumper (0) to the nose (1); heights are
// fractions of the car's height.

struct Lens
{
    float w, h;  // metres
    int   sides; // 4: a rounded rectangle, more: an ellipse
};

struct Style
{
    Keys  top;          // centre-line outline: bumpers, boot, rear window, roof, windscreen, bonnet
    Keys  plan;         // half-width factor along the car
    float beltRear, beltFront;
    float floor;        // underside height, m
    float rearGlass, roofRear, roofFront, screenBase;  // glass spans of the centre line
    float sideGlassRear;                                // side windows from here to the screen base
    std::vector<float> pillars;                         // B and C pillars inside the side glass
    std::vector<float> doorLines;
    float tumble;       // roof half-width / body half-width
    float crown;        // m
    float flare;        // wheel arch flare, m
    float tyreHalf;     // half the tyre's width, m
    bool  bed = false;  // open load bed behind the cab
    float bedFront = 0.0f;
    float wing = 0.0f;        // rear wing height over the deck, m (0: none)
    bool  bumpers = true;     // separate bumper bars
    bool  chrome = false;     // chrome bumpers and grille surround
    bool  rearSeats = true;
    Lens  head, tail;
    Rgba  seat;
};

Style StyleOf(const std::string& name)
{
    Style s;
    if (name == "hatch")  // short, tall, upright hatch, round lamps
    {
        s.top = {{0, 0.44f}, {0.015f, 0.6f}, {0.03f, 0.71f}, {0.035f, 0.72f}, {0.11f, 0.97f}, {0.15f, 1.0f}, {0.55f, 1.0f},
                 {0.59f, 0.98f}, {0.75f, 0.68f}, {0.94f, 0.61f}, {0.985f, 0.54f}, {1.0f, 0.44f}};
        s.plan = {{0, 0.93f}, {0.05f, 0.99f}, {0.12f, 1.0f}, {0.86f, 1.0f}, {0.96f, 0.96f}, {1.0f, 0.9f}};
        s.beltRear = s.beltFront = 0.63f;
        s.floor = 0.2f;
        s.rearGlass = 0.035f, s.roofRear = 0.13f, s.roofFront = 0.57f, s.screenBase = 0.75f;
        s.sideGlassRear = 0.1f;
        s.pillars = {0.36f};
        s.doorLines = {0.34f, 0.73f};
        s.tumble = 0.85f, s.crown = 0.03f, s.flare = 0.01f, s.tyreHalf = 0.085f;
        s.head = {0.2f, 0.15f, 12};
        s.tail = {0.12f, 0.24f, 4};
        s.seat = {70, 80, 110, 255};
    }
    else if (name == "coupe")  // long bonnet, fastback, short deck with a ducktail
    {
        s.top = {{0, 0.5f}, {0.02f, 0.68f}, {0.05f, 0.74f}, {0.13f, 0.76f}, {0.16f, 0.79f}, {0.37f, 0.985f}, {0.41f, 1.0f},
                 {0.54f, 1.0f}, {0.57f, 0.98f}, {0.7f, 0.7f}, {0.95f, 0.63f}, {0.99f, 0.56f}, {1.0f, 0.46f}};
        s.plan = {{0, 0.9f}, {0.05f, 0.98f}, {0.14f, 1.0f}, {0.84f, 1.0f}, {0.95f, 0.95f}, {1.0f, 0.86f}};
        s.beltRear = 0.64f, s.beltFront = 0.6f;
        s.floor = 0.18f;
        s.rearGlass = 0.16f, s.roofRear = 0.4f, s.roofFront = 0.56f, s.screenBase = 0.7f;
        s.sideGlassRear = 0.32f;
        s.doorLines = {0.34f, 0.68f};
        s.tumble = 0.76f, s.crown = 0.04f, s.flare = 0.035f, s.tyreHalf = 0.11f;
        s.chrome = true;
        s.head = {0.26f, 0.12f, 4};
        s.tail = {0.42f, 0.1f, 4};
        s.seat = {35, 30, 30, 255};
    }
    else if (name == "sports")  // compact wedge, kamm tail with a lip spoiler, low nose
    {
        s.top = {{0, 0.54f}, {0.02f, 0.7f}, {0.04f, 0.77f}, {0.09f, 0.78f}, {0.11f, 0.81f}, {0.31f, 0.985f}, {0.35f, 1.0f},
                 {0.51f, 1.0f}, {0.54f, 0.975f}, {0.69f, 0.66f}, {0.95f, 0.55f}, {0.99f, 0.48f}, {1.0f, 0.38f}};
        s.plan = {{0, 0.92f}, {0.05f, 0.99f}, {0.13f, 1.0f}, {0.85f, 1.0f}, {0.95f, 0.95f}, {1.0f, 0.86f}};
        s.beltRear = 0.66f, s.beltFront = 0.58f;
        s.floor = 0.16f;
        s.rearGlass = 0.11f, s.roofRear = 0.34f, s.roofFront = 0.52f, s.screenBase = 0.69f;
        s.sideGlassRear = 0.26f;
        s.doorLines = {0.3f, 0.67f};
        s.tumble = 0.78f, s.crown = 0.035f, s.flare = 0.03f, s.tyreHalf = 0.1f;
        s.wing = 0.05f;
        s.bumpers = false;
        s.rearSeats = false;
        s.head = {0.34f, 0.1f, 4};
        s.tail = {0.32f, 0.11f, 4};
        s.seat = {150, 20, 25, 255};
    }
    else if (name == "super")  // mid-engined wedge: cab forward, engine deck, big wing, wide hips
    {
        s.top = {{0, 0.6f}, {0.02f, 0.76f}, {0.05f, 0.8f}, {0.12f, 0.81f}, {0.33f, 0.83f}, {0.36f, 0.9f}, {0.4f, 1.0f},
                 {0.56f, 1.0f}, {0.59f, 0.97f}, {0.76f, 0.6f}, {0.95f, 0.45f}, {0.99f, 0.38f}, {1.0f, 0.3f}};
        s.plan = {{0, 0.93f}, {0.05f, 0.99f}, {0.14f, 1.0f}, {0.8f, 0.99f}, {0.93f, 0.93f}, {1.0f, 0.82f}};
        s.beltRear = 0.74f, s.beltFront = 0.56f;
        s.floor = 0.13f;
        s.rearGlass = 0.34f, s.roofRear = 0.39f, s.roofFront = 0.57f, s.screenBase = 0.76f;
        s.sideGlassRear = 0.42f;
        s.doorLines = {0.42f, 0.74f};
        s.tumble = 0.72f, s.crown = 0.03f, s.flare = 0.055f, s.tyreHalf = 0.13f;
        s.wing = 0.17f;
        s.bumpers = false;
        s.rearSeats = false;
        s.head = {0.32f, 0.13f, 4};  // faired into the bonnet: long on the slope
        s.tail = {0.15f, 0.12f, 12};
        s.seat = {170, 120, 70, 255};
    }
    else if (name == "pickup")  // upright cab, open bed, chrome bumpers, high off the ground
    {
        s.top = {{0, 0.57f}, {0.34f, 0.58f}, {0.345f, 0.6f}, {0.36f, 0.98f}, {0.38f, 1.0f}, {0.64f, 1.0f}, {0.66f, 0.985f},
                 {0.745f, 0.66f}, {0.77f, 0.63f}, {0.96f, 0.6f}, {0.99f, 0.55f}, {1.0f, 0.46f}};
        s.plan = {{0, 0.97f}, {0.04f, 1.0f}, {0.9f, 1.0f}, {0.97f, 0.97f}, {1.0f, 0.93f}};
        s.beltRear = s.beltFront = 0.57f;
        s.floor = 0.36f;
        s.rearGlass = 0.345f, s.roofRear = 0.37f, s.roofFront = 0.655f, s.screenBase = 0.745f;
        s.sideGlassRear = 0.39f;
        s.doorLines = {0.38f, 0.73f};
        s.tumble = 0.9f, s.crown = 0.025f, s.flare = 0.02f, s.tyreHalf = 0.1f;
        s.bed = true, s.bedFront = 0.34f;
        s.chrome = true;
        s.rearSeats = false;
        s.head = {0.19f, 0.19f, 12};
        s.tail = {0.1f, 0.28f, 4};
        s.seat = {120, 95, 70, 255};
    }
    else  // saloon: three boxes, four doors
    {
        s.top = {{0, 0.5f}, {0.02f, 0.66f}, {0.05f, 0.71f}, {0.19f, 0.72f}, {0.22f, 0.74f}, {0.34f, 0.985f}, {0.37f, 1.0f},
                 {0.6f, 1.0f}, {0.63f, 0.98f}, {0.76f, 0.7f}, {0.96f, 0.64f}, {0.99f, 0.57f}, {1.0f, 0.47f}};
        s.plan = {{0, 0.92f}, {0.05f, 0.98f}, {0.13f, 1.0f}, {0.86f, 1.0f}, {0.96f, 0.96f}, {1.0f, 0.9f}};
        s.beltRear = 0.63f, s.beltFront = 0.61f;
        s.floor = 0.19f;
        s.rearGlass = 0.22f, s.roofRear = 0.36f, s.roofFront = 0.61f, s.screenBase = 0.76f;
        s.sideGlassRear = 0.28f;
        s.pillars = {0.49f};
        s.doorLines = {0.3f, 0.49f, 0.74f};
        s.tumble = 0.82f, s.crown = 0.035f, s.flare = 0.01f, s.tyreHalf = 0.095f;
        s.head = {0.3f, 0.13f, 4};
        s.tail = {0.34f, 0.13f, 4};
        s.seat = {90, 85, 80, 255};
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Texture layout of "body.dds" (u across, v down): the lofted panels take u 0 .. 0.5 around the
// cross-section (0.25 the top of the centre line) and v = t along the car; then strips of black,
// bed liner and chrome; the nose at u 0.57 .. 0.78 and the tail at 0.79 .. 1, v from the roof
// height down to the ground.

constexpr float kUBlack = 0.52f, kUBedLiner = 0.538f, kUChrome = 0.555f;
constexpr float kUFront0 = 0.57f, kUFront1 = 0.78f, kURear0 = 0.79f, kURear1 = 1.0f;
constexpr int   kHalfRing = 12;              // points from the bottom centre to the top centre
constexpr int   kRing = 2 * kHalfRing - 2;   // the closed cross-section
constexpr float kStripeHalf = 0.22f;         // the roof's middle band, m
constexpr float kBumperOut = 0.085f;         // how far a bumper bar stands out of the body

float RingU(int j)  // u of ring point j
{
    return j < kHalfRing ? 0.25f * static_cast<float>(j) / (kHalfRing - 1)
                         : 0.5f - 0.25f * static_cast<float>(kRing - j) / (kHalfRing - 1);
}

enum class Mat
{
    Paint,
    Black,
    BedLiner,
    Glass,
};

struct Corner
{
    Vec3  p;
    float u = 0.0f, v = 0.0f;
};

// A polygon of three or four corners, clockwise seen from the front (its outward normal is
// Cross(b - a, c - a) in the car's left-handed frame).
struct Face
{
    int    subset = 0;
    int    group = 0;  // 0: flat; faces of one group share normals where their corners meet
    int    count = 4;
    Corner c[4];
};

struct SubsetDef
{
    std::string name, texture, effect;
    bool        deforms;  // moved by the damage mesh: body, interior, glass
};

class CCarModel
{
public:
    int Begin(const std::string& name, const std::string& texture, const std::string& effect, bool deforms)
    {
        m_subsets.push_back({name, texture, effect, deforms});
        return static_cast<int>(m_subsets.size()) - 1;
    }
    void Quad(int subset, int group, Corner a, Corner b, Corner c, Corner d)
    {
        m_faces.push_back({subset, group, 4, {a, b, c, d}});
    }
    void Tri(int subset, int group, Corner a, Corner b, Corner c) { m_faces.push_back({subset, group, 3, {a, b, c, {}}}); }
    // Turns the polygon so that its normal agrees with outward.
    void QuadFacing(int subset, int group, Corner a, Corner b, Corner c, Corner d, Vec3 outward)
    {
        if (Dot(Cross(b.p - a.p, c.p - a.p) + Cross(c.p - a.p, d.p - a.p), outward) < 0.0f)
            Quad(subset, group, a, d, c, b);
        else
            Quad(subset, group, a, b, c, d);
    }
    void TriFacing(int subset, int group, Corner a, Corner b, Corner c, Vec3 outward)
    {
        if (Dot(Cross(b.p - a.p, c.p - a.p), outward) < 0.0f)
            Tri(subset, group, a, c, b);
        else
            Tri(subset, group, a, b, c);
    }
    CMeshBuilder Emit(bool damaged, const std::function<Vec3(Vec3, float)>& dent) const;

private:
    std::vector<SubsetDef> m_subsets;
    std::vector<Face>      m_faces;
};

float TriangleArea(Vec3 a, Vec3 b, Vec3 c) { return Length(Cross(b - a, c - a)) * 0.5f; }

CMeshBuilder CCarModel::Emit(bool damaged, const std::function<Vec3(Vec3, float)>& dent) const
{
    constexpr float kMinArea = 1e-6f;
    // Which triangles of each face exist is decided on the whole shape, so that both meshes keep
    // one vertex order.
    struct Piece
    {
        const Face* face;
        int         corners[4];
        int         count;
    };
    std::vector<Piece> pieces;
    for (const Face& f : m_faces)
    {
        if (f.count == 3)
        {
            if (TriangleArea(f.c[0].p, f.c[1].p, f.c[2].p) > kMinArea)
                pieces.push_back({&f, {0, 1, 2, 0}, 3});
            continue;
        }
        const bool t0 = TriangleArea(f.c[0].p, f.c[1].p, f.c[2].p) > kMinArea;
        const bool t1 = TriangleArea(f.c[0].p, f.c[2].p, f.c[3].p) > kMinArea;
        if (t0 && t1)
            pieces.push_back({&f, {0, 1, 2, 3}, 4});
        else if (t0)
            pieces.push_back({&f, {0, 1, 2, 0}, 3});
        else if (t1)
            pieces.push_back({&f, {0, 2, 3, 0}, 3});
        else if (TriangleArea(f.c[0].p, f.c[1].p, f.c[3].p) > kMinArea)  // a corner doubled: 1 == 2
            pieces.push_back({&f, {0, 1, 3, 0}, 3});
        else if (TriangleArea(f.c[1].p, f.c[2].p, f.c[3].p) > kMinArea)  // 0 == 1 or 0 == 3
            pieces.push_back({&f, {1, 2, 3, 0}, 3});
    }
    auto placed = [&](const Face& f, int k) {
        return damaged && m_subsets[static_cast<size_t>(f.subset)].deforms ? dent(f.c[k].p, 1.0f) : f.c[k].p;
    };
    auto faceNormal = [&](const Piece& piece) {
        const Face& f = *piece.face;
        const Vec3 a = placed(f, piece.corners[0]), b = placed(f, piece.corners[1]), c = placed(f, piece.corners[2]);
        Vec3 n = Cross(b - a, c - a);
        if (piece.count == 4)
            n = n + Cross(c - a, placed(f, piece.corners[3]) - a);
        return n;  // area-weighted
    };
    // Smoothed normals: summed over the faces of one group meeting at a corner of the whole shape.
    using Key = std::tuple<int, int32_t, int32_t, int32_t, int>;
    auto keyOf = [](const Face& f, int k) {
        const Vec3 p = f.c[k].p;
        return Key{f.group, static_cast<int32_t>(std::lround(p.x * 2000.0f)), static_cast<int32_t>(std::lround(p.y * 2000.0f)),
                   static_cast<int32_t>(std::lround(p.z * 2000.0f)), f.subset};
    };
    std::map<Key, Vec3> sums;
    for (const Piece& piece : pieces)
        if (piece.face->group != 0)
        {
            const Vec3 n = faceNormal(piece);
            for (int k = 0; k < piece.count; ++k)
            {
                Vec3& s = sums[keyOf(*piece.face, piece.corners[k])];
                s = s + n;
            }
        }

    CMeshBuilder mesh;
    for (size_t s = 0; s < m_subsets.size(); ++s)
    {
        mesh.BeginSubset(m_subsets[s].name, m_subsets[s].texture, m_subsets[s].effect);
        for (const Piece& piece : pieces)
        {
            if (piece.face->subset != static_cast<int>(s))
                continue;
            const Face& f = *piece.face;
            // Each triangle on its own corners: where a crumpled quad bends, each half keeps a
            // normal on its own side.
            const int tris[2][3] = {{piece.corners[0], piece.corners[1], piece.corners[2]}, {piece.corners[0], piece.corners[2], piece.corners[3]}};
            for (int t = 0; t < (piece.count == 4 ? 2 : 1); ++t)
            {
                const Vec3 a = placed(f, tris[t][0]), b = placed(f, tris[t][1]), c = placed(f, tris[t][2]);
                const Vec3 flat = Normalize(Cross(b - a, c - a));
                int32_t ids[3] = {};
                for (int k = 0; k < 3; ++k)
                {
                    const int corner = tris[t][k];
                    Vec3 n = flat;
                    if (f.group != 0)
                    {
                        const Vec3 smooth = Normalize(sums[keyOf(f, corner)]);
                        if (Dot(smooth, flat) > 0.2f)  // a fold sharper than that keeps its edge
                            n = smooth;
                    }
                    ids[k] = mesh.AddVertex(placed(f, corner), n, kWhite, f.c[corner].u, f.c[corner].v);
                }
                mesh.AddTriangle(ids[0], ids[1], ids[2]);
            }
        }
    }
    return mesh;
}

// ---------------------------------------------------------------------------------------------
// The body's shape.

class CBodyShape
{
public:
    CBodyShape(const CarSource& car, const Style& style) : m_car(car), m_s(style)
    {
        m_hw = car.width * 0.5f;
        const float inset = style.bumpers ? kBumperOut : 0.0f;  // the bumpers make up the length
        m_zRear = -car.length * 0.5f + inset;
        m_length = car.length - 2.0f * inset;
    }

    float Z(float t) const { return m_zRear + m_length * t; }
    float T(float z) const { return (z - m_zRear) / m_length; }
    float Top(float t) const { return Eval(m_s.top, t) * m_car.height; }
    float Belt(float t) const { return Lerp(m_s.beltRear, m_s.beltFront, t) * m_car.height; }
    float HalfWidth(float t) const
    {
        // Half the flare comes out of the sheet's width, so the hips stay close to it.
        float hw = (m_hw - 0.5f * m_s.flare) * Eval(m_s.plan, t);
        for (int w = 0; w < 4; w += 2)
        {
            const float ra = ArchRadius(w) * 1.5f;
            const float d = std::fabs(Z(t) - m_car.wheels[w].position.z) / ra;
            if (d < 1.0f)
                hw += m_s.flare * (0.5f + 0.5f * std::cos(kPi * d));
        }
        return hw;
    }
    float ArchRadius(int w) const { return m_car.wheels[w].radius + 0.045f; }
    // Height of the arch's edge over z (below the floor where there is no arch).
    float Arch(float z) const
    {
        float y = -1.0f;
        for (int w = 0; w < 4; w += 2)
        {
            const float ra = ArchRadius(w);
            const float dz = z - m_car.wheels[w].position.z;
            if (std::fabs(dz) <= ra)
                y = std::max(y, m_car.wheels[w].position.y + std::sqrt(std::max(0.0f, ra * ra - dz * dz)));
        }
        return y;
    }
    float WellX() const
    {
        return std::fabs(m_car.wheels[0].position.x) - m_s.tyreHalf - 0.05f;
    }
    bool Bed(float t) const { return m_s.bed && t < m_s.bedFront; }
    // Half-width factor of the greenhouse top at t.
    float Greenhouse(float t) const
    {
        const float edge = 0.9f;
        if (t <= m_s.rearGlass || t >= m_s.screenBase)
            return edge;
        if (t < m_s.roofRear)
            return Lerp(edge, m_s.tumble, Smooth((t - m_s.rearGlass) / (m_s.roofRear - m_s.rearGlass)));
        if (t > m_s.roofFront)
            return Lerp(m_s.tumble, edge, Smooth((t - m_s.roofFront) / (m_s.screenBase - m_s.roofFront)));
        return m_s.tumble;
    }

    // The left half of the cross-section at t, from the bottom centre up to the top centre.
    std::vector<Vec3> HalfRing(float t) const
    {
        const float z = Z(t);
        const float hw = HalfWidth(t);
        const float floor = m_s.floor;
        const float archTop = std::max(floor, Arch(z));
        const float top = Top(t);
        const float belt = std::min(Belt(t), top - 0.03f);
        std::vector<Vec3> p(kHalfRing);
        p[0] = {0.0f, floor, z};
        p[1] = {-WellX(), floor, z};
        p[2] = {-WellX(), archTop, z};
        p[3] = {-(hw - 0.015f), archTop, z};
        p[4] = {-hw, std::max(floor + 0.12f, archTop + 0.05f), z};
        p[5] = {-hw, Lerp(p[4].y, belt, 0.55f), z};
        p[6] = {-hw * 0.985f, belt, z};
        if (Bed(t))
        {
            const float rail = top;
            const float bedFloor = std::max(floor + 0.2f, m_car.wheels[2].position.y + ArchRadius(2) + 0.03f);
            p[7] = {-hw * 0.975f, rail, z};
            p[8] = {-(hw - 0.07f), rail, z};
            p[9] = {-(hw - 0.07f), bedFloor, z};
            p[10] = {-kStripeHalf, bedFloor, z};
            p[11] = {0.0f, bedFloor, z};
            for (int k = 4; k <= 8; ++k)
                p[k].y = std::max(p[k].y, p[k - 1].y);
            return p;
        }
        const float g = Greenhouse(t) * hw;
        const float edge = top - m_s.crown * 0.8f;
        p[7] = {-hw * 0.965f, belt + 0.03f, z};
        p[8] = {-g, edge, z};
        p[9] = {-g * 0.95f, edge + m_s.crown * 0.25f, z};
        p[10] = {-std::min(kStripeHalf, g * 0.5f), top - m_s.crown * 0.1f, z};
        p[11] = {0.0f, top, z};
        for (int k = 4; k < kHalfRing; ++k)
            p[k].y = std::max(p[k].y, p[k - 1].y);
        return p;
    }

    std::vector<Vec3> Ring(float t) const
    {
        std::vector<Vec3> half = HalfRing(t);
        std::vector<Vec3> ring(half);
        for (int k = kHalfRing - 2; k >= 1; --k)
            ring.push_back({-half[static_cast<size_t>(k)].x, half[static_cast<size_t>(k)].y, half[static_cast<size_t>(k)].z});
        return ring;
    }

    // Height of the top of the cross-section at |x| (the highest crossing of the ring).
    float TopAt(float t, float x) const
    {
        const std::vector<Vec3> p = HalfRing(t);
        x = -std::fabs(x);
        float best = -1.0f;
        for (int k = 3; k + 1 < kHalfRing; ++k)
        {
            const Vec3 a = p[static_cast<size_t>(k)], b = p[static_cast<size_t>(k + 1)];
            const float lo = std::min(a.x, b.x), hi = std::max(a.x, b.x);
            if (x < lo - 1e-5f || x > hi + 1e-5f)
                continue;
            const float y = hi - lo < 1e-5f ? std::max(a.y, b.y) : Lerp(a.y, b.y, (x - a.x) / (b.x - a.x));
            best = std::max(best, y);
        }
        // An open bed's sides and tailgate stand higher than its floor.
        for (int k = 3; k < kHalfRing; ++k)
            if (p[static_cast<size_t>(k)].x <= x)
                best = std::max(best, p[static_cast<size_t>(k)].y);
        return best;
    }
    // Where the body's surface is first met coming from the front (or rear) at (x, y).
    float SurfaceZ(float x, float y, bool front) const
    {
        for (int k = 0; k <= 500; ++k)
        {
            const float t = front ? 1.0f - 0.001f * static_cast<float>(k) : 0.001f * static_cast<float>(k);
            if (TopAt(t, x) >= y && HalfWidth(t) * 0.97f >= std::fabs(x))
                return Z(t);
        }
        return Z(0.5f);  // not met in the end half: the middle of the car
    }

    std::vector<float> Stations() const
    {
        std::vector<float> t;
        for (int k = 0; k <= 30; ++k)
            t.push_back(static_cast<float>(k) / 30.0f);
        for (const auto& key : m_s.top)
            t.push_back(key.first);
        for (float x : {m_s.rearGlass, m_s.roofRear, m_s.roofFront, m_s.screenBase, m_s.sideGlassRear})
            t.push_back(x);
        for (float x : m_s.pillars)
            for (float d : {-1.0f, 1.0f})
                t.push_back(x + d * PillarHalf());
        if (m_s.bed)
            for (float d : {-0.004f, 0.0f, 0.004f})
                t.push_back(m_s.bedFront + d);
        for (int w = 0; w < 4; w += 2)
        {
            const float ra = ArchRadius(w);
            const float zc = m_car.wheels[w].position.z;
            for (int k = 0; k <= 10; ++k)
                t.push_back(T(zc + ra * std::cos(kPi * static_cast<float>(k) / 10.0f)));
            t.push_back(T(zc - ra - 0.012f));
            t.push_back(T(zc + ra + 0.012f));
        }
        for (float& x : t)
            x = std::clamp(x, 0.0f, 1.0f);
        std::sort(t.begin(), t.end());
        std::vector<float> out;
        for (float x : t)
            if (out.empty() || x - out.back() > 0.0025f)
                out.push_back(x);
        out.back() = 1.0f;
        return out;
    }
    float PillarHalf() const { return 0.045f / m_length; }

    const Style& S() const { return m_s; }
    const CarSource& Car() const { return m_car; }

private:
    const CarSource& m_car;
    const Style&     m_s;
    float            m_hw = 0.0f;
    float            m_zRear = 0.0f;
    float            m_length = 0.0f;
};

// Subset indices of the body's parts.
struct Parts
{
    int body, glass, head, tail, interior, driver, mirrorL, mirrorR;
};

Mat CellMaterial(const CBodyShape& shape, int seg, float tm)
{
    const Style& s = shape.S();
    if (seg <= 2)  // underside and wheel wells
        return Mat::Black;
    if (shape.Bed(tm))
        return seg >= 9 ? Mat::BedLiner : Mat::Paint;
    if (seg == 7 && tm > s.sideGlassRear && tm < s.screenBase)
    {
        for (float p : s.pillars)
            if (std::fabs(tm - p) < shape.PillarHalf())
                return Mat::Paint;
        return Mat::Glass;
    }
    if (seg >= 9 && ((tm > s.roofFront && tm < s.screenBase) || (tm > s.rearGlass && tm < s.roofRear)))
        return Mat::Glass;
    return Mat::Paint;
}

int CellGroup(int seg)
{
    if (seg <= 2)
        return 1;
    if (seg <= 5)
        return 2;
    if (seg <= 7)
        return 3;
    return 4;
}

void AddBody(CCarModel& model, const CBodyShape& shape, const Parts& parts)
{
    const std::vector<float> stations = shape.Stations();
    std::vector<std::vector<Vec3>> rings;
    for (float t : stations)
        rings.push_back(shape.Ring(t));
    for (size_t i = 0; i + 1 < stations.size(); ++i)
    {
        const float tm = 0.5f * (stations[i] + stations[i + 1]);
        for (int j = 0; j < kRing; ++j)
        {
            const int jn = (j + 1) % kRing;
            const int seg = j < kHalfRing - 1 ? j : kRing - 1 - j;  // mirrored segment index
            const Mat m = CellMaterial(shape, seg, tm);
            const Vec3 a = rings[i][static_cast<size_t>(j)], b = rings[i][static_cast<size_t>(jn)];
            const Vec3 c = rings[i + 1][static_cast<size_t>(jn)], d = rings[i + 1][static_cast<size_t>(j)];
            float u0 = RingU(j), u1 = jn == 0 ? 0.5f : RingU(jn);
            const float v0 = stations[i], v1 = stations[i + 1];
            int subset = parts.body;
            int group = CellGroup(seg);
            if (m == Mat::Glass)
            {
                // Glass texture: light at the top of the car, dark low down.
                const float h = shape.Car().height;
                auto up = [&](Vec3 p) { return std::clamp((1.0f - p.y / h) * 2.2f - 0.05f, 0.0f, 1.0f); };
                model.Quad(parts.glass, 5, {a, 0.5f, up(a)}, {d, 0.5f, up(d)}, {c, 0.5f, up(c)}, {b, 0.5f, up(b)});
                continue;
            }
            else if (m == Mat::Black)
                u0 = u1 = kUBlack;
            else if (m == Mat::BedLiner)
                u0 = u1 = kUBedLiner;
            // Ring order runs up the left side and down the right, stations rear to front: the
            // outward normal is Cross(d - a, c - a).
            model.Quad(subset, group, {a, u0, v0}, {d, u0, v1}, {c, u1, v1}, {b, u1, v0});
        }
    }
    // Nose and tail: the cross-section closed by rungs across from left to right.
    for (int end = 0; end < 2; ++end)
    {
        const std::vector<Vec3>& ring = end == 0 ? rings.front() : rings.back();
        const Vec3 outward{0.0f, 0.0f, end == 0 ? -1.0f : 1.0f};
        const float u0 = end == 0 ? kURear0 : kUFront0, u1 = end == 0 ? kURear1 : kUFront1;
        const float hw = shape.Car().width * 0.5f + 0.1f;
        const float h = shape.Car().height;
        auto corner = [&](Vec3 p) {
            const float fx = 0.5f + p.x / (2.0f * hw) * (end == 0 ? -1.0f : 1.0f);  // u left to right as seen
            return Corner{p, Lerp(u0, u1, fx), std::clamp(1.0f - p.y / h, 0.0f, 1.0f)};
        };
        for (int k = 0; k + 1 < kHalfRing; ++k)
        {
            const Vec3 l0 = ring[static_cast<size_t>(k)], l1 = ring[static_cast<size_t>(k + 1)];
            const Vec3 r0{-l0.x, l0.y, l0.z}, r1{-l1.x, l1.y, l1.z};
            model.QuadFacing(parts.body, 0, corner(l0), corner(l1), corner(r1), corner(r0), outward);
        }
    }
}

// The inside of an open bed's tailgate, facing forward into the bed.
void AddTailgate(CCarModel& model, const CBodyShape& shape, const Parts& parts)
{
    if (!shape.Bed(0.0f))
        return;
    const std::vector<Vec3> ring = shape.HalfRing(0.0f);
    const float x = -ring[9].x, y0 = ring[9].y, y1 = ring[8].y;
    const float z = ring[9].z + 0.04f;
    model.QuadFacing(parts.body, 0, {{-x, y0, z}, kUBedLiner, 0.1f}, {{x, y0, z}, kUBedLiner, 0.1f}, {{x, y1, z}, kUBedLiner, 0.2f},
                     {{-x, y1, z}, kUBedLiner, 0.2f}, {0.0f, 0.0f, 1.0f});
    // Its top edge, so the gate reads as a panel and not a sheet.
    model.QuadFacing(parts.body, 0, {{-x, y1, z}, kUBedLiner, 0.1f}, {{x, y1, z}, kUBedLiner, 0.1f}, {{x, y1, ring[9].z}, kUBedLiner, 0.2f},
                     {{-x, y1, ring[9].z}, kUBedLiner, 0.2f}, {0.0f, 1.0f, 0.0f});
}

// A box with its own axes (unit vectors) and half sizes, all six faces outward, flat.
void AddBox(CCarModel& model, int subset, Vec3 c, Vec3 ax, Vec3 ay, Vec3 az, Vec3 half, float u, float v, float du = 0.0f,
            float dv = 0.0f)
{
    const Vec3 X = ax * half.x, Y = ay * half.y, Z = az * half.z;
    const Vec3 axes[3] = {X, Y, Z};
    for (int a = 0; a < 3; ++a)
        for (float side : {-1.0f, 1.0f})
        {
            const Vec3 n = axes[a] * side;
            const Vec3 e1 = axes[(a + 1) % 3], e2 = axes[(a + 2) % 3];
            const Vec3 m = c + n;
            model.QuadFacing(subset, 0, {m - e1 - e2, u, v}, {m + e1 - e2, u + du, v}, {m + e1 + e2, u + du, v + dv},
                             {m - e1 + e2, u, v + dv}, n);
        }
}

void AddAxisBox(CCarModel& model, int subset, Vec3 lo, Vec3 hi, float u, float v, float du = 0.0f, float dv = 0.0f)
{
    AddBox(model, subset, (lo + hi) * 0.5f, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, (hi - lo) * 0.5f, u, v, du, dv);
}

// A polygon pressed onto the nose or tail at the lamp's place, its texture a part of the lamp
// picture (u0 .. u1).
void AddLens(CCarModel& model, const CBodyShape& shape, int subset, Vec3 centre, Lens lens, bool front, float u0, float u1)
{
    std::vector<std::pair<float, float>> outline;  // -1 .. 1
    if (lens.sides > 4)
        for (int k = 0; k < lens.sides; ++k)
        {
            const float a = 2.0f * kPi * static_cast<float>(k) / static_cast<float>(lens.sides);
            outline.push_back({std::cos(a), std::sin(a)});
        }
    else
        for (int k = 0; k < 4; ++k)  // a rectangle with its corners cut
        {
            const float sx = (k == 0 || k == 3) ? 1.0f : -1.0f, sy = k < 2 ? 1.0f : -1.0f;
            outline.push_back({sx, sy * 0.7f});
            outline.push_back({sx * 0.85f, sy});
        }
    // Keep the outline's order rising in angle.
    std::sort(outline.begin(), outline.end(), [](auto a, auto b) { return std::atan2(a.second, a.first) < std::atan2(b.second, b.first); });
    const float proud = front ? 0.008f : -0.008f;
    auto place = [&](float ox, float oy) {
        const float x = centre.x + ox * lens.w * 0.5f, y = centre.y + oy * lens.h * 0.5f;
        const Vec3 p{x, y, shape.SurfaceZ(x, y, front) + proud};
        return Corner{p, Lerp(u0, u1, 0.5f + 0.5f * ox), 0.5f - 0.5f * oy};
    };
    const Corner mid = place(0.0f, 0.0f);
    const Vec3 outward{0.0f, 0.0f, front ? 1.0f : -1.0f};
    for (size_t k = 0; k < outline.size(); ++k)
    {
        const auto& a = outline[k];
        const auto& b = outline[(k + 1) % outline.size()];
        model.TriFacing(subset, 0, mid, place(a.first, a.second), place(b.first, b.second), outward);
    }
}

void AddLamps(CCarModel& model, const CBodyShape& shape, const Parts& parts)
{
    const CarSource& car = shape.Car();
    const Style& s = shape.S();
    std::vector<CarLampSource> lamps = car.lamps;
    if (lamps.empty())
    {
        const float x = car.width * 0.33f, y = s.floor + 0.34f;
        lamps = {{'H', {-x, y, 1}}, {'H', {x, y, 1}}, {'B', {-x, y, -1}}, {'B', {x, y, -1}}};
    }
    for (const CarLampSource& lamp : lamps)
    {
        const bool front = lamp.position.z > 0.0f;
        if (lamp.type == 'H')
            AddLens(model, shape, parts.head, lamp.position, s.head, front, 0.0f, 0.5f);
        else if (lamp.type == 'R')
            AddLens(model, shape, parts.tail, lamp.position, {0.09f, 0.065f, 4}, front, 0.76f, 1.0f);
        else
            AddLens(model, shape, parts.tail, lamp.position, s.tail, front, 0.5f, 0.75f);
    }
}

void AddBumpersAndWing(CCarModel& model, const CBodyShape& shape, const Parts& parts)
{
    const CarSource& car = shape.Car();
    const Style& s = shape.S();
    const float u = s.chrome ? kUChrome : kUBlack;
    if (s.bumpers)
        for (int end = 0; end < 2; ++end)
        {
            const float t = end == 0 ? 0.0f : 1.0f;
            const float z = shape.Z(t);
            const float hw = shape.HalfWidth(t) * 0.97f;
            const float y0 = s.floor + 0.05f, y1 = s.floor + (s.chrome ? 0.15f : 0.2f);
            const float out = (end == 0 ? -1.0f : 1.0f) * (kBumperOut - 0.03f);
            AddAxisBox(model, parts.body, {-hw, y0, std::min(z, z + out) - 0.03f}, {hw, y1, std::max(z, z + out) + 0.03f}, u, 0.5f);
            // Wrapping round the corners.
            for (float side : {-1.0f, 1.0f})
            {
                const float zs = z + (end == 0 ? 0.12f : -0.12f);
                const float x0 = side * shape.HalfWidth(std::clamp(shape.T(zs), 0.0f, 1.0f));
                AddAxisBox(model, parts.body, {std::min(x0, x0 - side * 0.05f) - 0.012f, y0, std::min(z, zs)},
                           {std::max(x0, x0 - side * 0.05f) + 0.012f, y1, std::max(z, zs)}, u, 0.5f);
            }
        }
    if (s.wing > 0.0f)
    {
        const float t0 = 0.015f, t1 = s.wing > 0.1f ? 0.1f : 0.06f;
        const float deck = shape.Top(0.5f * (t0 + t1));
        const float hw = car.width * 0.5f * (s.wing > 0.1f ? 0.9f : 0.8f);
        const float z0 = shape.Z(t0), z1 = shape.Z(t1);
        const float y = deck + s.wing;
        // The plane, tilted a little, then its end plates and stands.
        const Vec3 along = Normalize({0.0f, 0.08f, -(z1 - z0)});
        const Vec3 up = Normalize(Cross({1, 0, 0}, along) * -1.0f);
        AddBox(model, parts.body, {0.0f, y, 0.5f * (z0 + z1)}, {1, 0, 0}, up, along * -1.0f, {hw, 0.014f, 0.5f * (z1 - z0)}, 0.25f, 0.3f);
        if (s.wing > 0.1f)
            for (float side : {-1.0f, 1.0f})
            {
                AddAxisBox(model, parts.body, {side * hw - 0.01f, y - 0.06f, z0 - 0.01f}, {side * hw + 0.01f, y + 0.05f, z1 + 0.01f},
                           0.1f, 0.3f);
                const float xs = side * hw * 0.62f;
                AddAxisBox(model, parts.body, {xs - 0.015f, deck - 0.02f, 0.5f * (z0 + z1) - 0.05f},
                           {xs + 0.015f, y, 0.5f * (z0 + z1) + 0.05f}, kUBlack, 0.3f);
            }
    }
}

void AddMirrors(CCarModel& model, const CBodyShape& shape, const Parts& parts)
{
    const Style& s = shape.S();
    const float t = s.screenBase - 0.03f;
    const float z = shape.Z(t);
    const float hw = shape.HalfWidth(t);
    const float y = shape.Belt(t) + 0.1f;
    for (float side : {-1.0f, 1.0f})
    {
        const int subset = side < 0.0f ? parts.mirrorL : parts.mirrorR;
        const float x = side * (hw + 0.1f);
        AddAxisBox(model, subset, {x - 0.075f, y - 0.045f, z - 0.03f}, {x + 0.075f, y + 0.045f, z + 0.05f}, 0.25f, 0.4f);
        AddAxisBox(model, subset, {std::min(x, side * hw) - 0.01f, y - 0.06f, z - 0.01f}, {std::max(x, side * hw) + 0.01f, y - 0.03f, z + 0.03f},
                   0.25f, 0.4f);
        // The glass, facing back.
        model.QuadFacing(subset, 0, {{x - 0.065f, y - 0.036f, z - 0.034f}, kUChrome, 0.4f}, {{x + 0.065f, y - 0.036f, z - 0.034f}, kUChrome, 0.4f},
                         {{x + 0.065f, y + 0.036f, z - 0.034f}, kUChrome, 0.4f}, {{x - 0.065f, y + 0.036f, z - 0.034f}, kUChrome, 0.4f},
                         {0.0f, 0.0f, -1.0f});
    }
}

// Interior texture: u 0 .. 0.25 dashboard and wheel, 0.25 .. 0.5 seats, 0.5 .. 0.75 headlining,
// 0.75 .. 1 carpet.
void AddInterior(CCarModel& model, const CBodyShape& shape, const Parts& parts)
{
    const CarSource& car = shape.Car();
    const Style& s = shape.S();
    const int in = parts.interior;
    const Vec3 eye = car.driverEye;
    const float tScreen = s.screenBase;
    const float zScreen = shape.Z(tScreen);
    const float zDash = eye.z + 0.55f;
    const float beltF = shape.Belt(tScreen);
    const float hwIn = shape.HalfWidth(0.5f) - 0.07f;
    const float floor = s.floor + 0.04f;
    // The cabin stays between the wheel wells, which show through the arches.
    const float zFrontWell = car.wheels[0].position.z - shape.ArchRadius(0) - 0.02f;
    const float zRearWell = car.wheels[2].position.z + shape.ArchRadius(2) + 0.02f;
    const float zf = std::min(zScreen - 0.02f, zFrontWell);
    // Dashboard, its top just over the belt, and the instrument hood in front of the driver.
    AddAxisBox(model, in, {-hwIn, beltF - 0.28f, zDash}, {hwIn, beltF + 0.03f, std::max(zDash + 0.1f, zf)}, 0.05f, 0.2f, 0.15f, 0.0f);
    AddAxisBox(model, in, {eye.x - 0.2f, beltF + 0.03f, zDash + 0.02f}, {eye.x + 0.2f, beltF + 0.09f, zDash + 0.2f}, 0.05f, 0.6f);
    // Steering wheel: a ring of boxes facing the driver, on its column.
    const Vec3 hub{eye.x, eye.y - 0.34f, eye.z + 0.43f};
    const Vec3 wheelAxis = Normalize({0.0f, 0.5f, -1.0f});  // towards the driver, tilted up
    const Vec3 wx{1.0f, 0.0f, 0.0f};
    const Vec3 wy = Normalize(Cross(wheelAxis, wx));
    constexpr int kSpokes = 12;
    for (int k = 0; k < kSpokes; ++k)
    {
        const float a = 2.0f * kPi * (static_cast<float>(k) + 0.5f) / kSpokes;
        const Vec3 radial = wx * std::cos(a) + wy * std::sin(a);
        const Vec3 tangent = wx * -std::sin(a) + wy * std::cos(a);
        AddBox(model, in, hub + radial * 0.17f, radial, wheelAxis, tangent, {0.016f, 0.016f, 0.048f}, 0.02f, 0.9f);
    }
    AddBox(model, in, hub, wx, wy, wheelAxis, {0.05f, 0.05f, 0.03f}, 0.02f, 0.9f);
    AddBox(model, in, hub + wheelAxis * -0.15f, wx, wy, wheelAxis, {0.03f, 0.03f, 0.13f}, 0.02f, 0.9f);
    // Seats: cushion, back and head rest, for the driver and the passenger; a bench behind.
    const float seatY = std::max(floor + 0.12f, eye.y - 0.72f);
    for (float side : {-1.0f, 1.0f})
    {
        const float x = side * std::fabs(eye.x);
        AddAxisBox(model, in, {x - 0.24f, floor, eye.z - 0.2f}, {x + 0.24f, seatY, eye.z + 0.28f}, 0.3f, 0.2f, 0.15f, 0.0f);
        const Vec3 back = Normalize({0.0f, 1.0f, -0.28f});
        const Vec3 fwd = Normalize(Cross({1, 0, 0}, back));
        AddBox(model, in, Vec3{x, seatY + 0.3f, eye.z - 0.2f} + fwd * -0.05f, {1, 0, 0}, back, fwd, {0.23f, 0.3f, 0.06f}, 0.3f, 0.2f, 0.15f,
               0.6f);
        AddBox(model, in, Vec3{x, seatY + 0.68f, eye.z - 0.33f}, {1, 0, 0}, back, fwd, {0.12f, 0.08f, 0.05f}, 0.3f, 0.2f, 0.15f, 0.0f);
    }
    const float zCabinRear = std::max(shape.Z(std::max(s.sideGlassRear, s.rearGlass)), zRearWell);
    if (s.rearSeats)
    {
        const float zb = std::max(eye.z - 0.85f, zCabinRear + 0.38f);
        const float hwBench = std::min(hwIn, shape.WellX() - 0.02f);
        AddAxisBox(model, in, {-hwBench, floor, zb - 0.25f}, {hwBench, seatY - 0.02f, zb + 0.25f}, 0.3f, 0.2f, 0.15f, 0.0f);
        AddAxisBox(model, in, {-hwIn, seatY, zb - 0.38f}, {hwIn, seatY + 0.5f, zb - 0.25f}, 0.3f, 0.2f, 0.15f, 0.6f);
    }
    // Door cards, headlining, carpet and the rear bulkhead, facing into the cabin.
    const float zr = zCabinRear;
    const float roofY = shape.Top(0.5f * (s.roofRear + s.roofFront)) - 0.06f;
    const float roofHw = shape.HalfWidth(0.5f) * s.tumble * 0.95f;
    for (float side : {-1.0f, 1.0f})
    {
        const float x = side * hwIn;
        const float yb = floor, yt = shape.Belt(0.5f) + 0.02f;
        model.QuadFacing(in, 0, {{x, yb, zr}, 0.3f, 0.9f}, {{x, yb, zf}, 0.45f, 0.9f}, {{x, yt, zf}, 0.45f, 0.8f}, {{x, yt, zr}, 0.3f, 0.8f},
                         {-side, 0.0f, 0.0f});
    }
    const float zRoofR = shape.Z(s.roofRear), zRoofF = shape.Z(s.roofFront);
    model.QuadFacing(in, 0, {{-roofHw, roofY, zRoofR}, 0.55f, 0.1f}, {{roofHw, roofY, zRoofR}, 0.7f, 0.1f}, {{roofHw, roofY, zRoofF}, 0.7f, 0.9f},
                     {{-roofHw, roofY, zRoofF}, 0.55f, 0.9f}, {0.0f, -1.0f, 0.0f});
    model.QuadFacing(in, 0, {{-hwIn, floor, zr}, 0.8f, 0.1f}, {{hwIn, floor, zr}, 0.95f, 0.1f}, {{hwIn, floor, zf}, 0.95f, 0.9f},
                     {{-hwIn, floor, zf}, 0.8f, 0.9f}, {0.0f, 1.0f, 0.0f});
    const float yTop = shape.Belt(shape.T(zr)) + 0.03f;
    model.QuadFacing(in, 0, {{-hwIn, floor, zr}, 0.8f, 0.1f}, {{hwIn, floor, zr}, 0.95f, 0.1f}, {{hwIn, yTop, zr}, 0.95f, 0.9f},
                     {{-hwIn, yTop, zr}, 0.8f, 0.9f}, {0.0f, 0.0f, 1.0f});
}

// Driver texture: u 0 .. 0.5 the suit, 0.5 .. 0.75 gloves, 0.75 .. 1 the helmet (v down the
// helmet: shell, visor band, chin).
void AddDriver(CCarModel& model, const CBodyShape& shape, const Parts& parts)
{
    const CarSource& car = shape.Car();
    const int d = parts.driver;
    const Vec3 eye = car.driverEye;
    const float seatY = std::max(shape.S().floor + 0.16f, eye.y - 0.72f);
    const Vec3 back = Normalize({0.0f, 1.0f, -0.25f});
    const Vec3 fwd = Normalize(Cross({1, 0, 0}, back));
    // Torso, leaning back with the seat.
    const Vec3 chest = Vec3{eye.x, seatY + 0.3f, eye.z - 0.1f};
    AddBox(model, d, chest, {1, 0, 0}, back, fwd, {0.19f, 0.27f, 0.11f}, 0.1f, 0.3f, 0.3f, 0.4f);
    // Thighs under the wheel.
    AddAxisBox(model, d, {eye.x - 0.18f, seatY, eye.z - 0.05f}, {eye.x + 0.18f, seatY + 0.14f, eye.z + 0.42f}, 0.1f, 0.3f, 0.3f, 0.0f);
    // Helmet: a low sphere, the visor facing forward.
    const Vec3 head = eye + Vec3{0.0f, 0.03f, -0.05f};
    constexpr int kRings = 6, kSegs = 10;
    const float r = 0.13f;
    auto point = [&](int i, int j) {
        const float polar = kPi * static_cast<float>(i) / kRings;
        const float az = 2.0f * kPi * static_cast<float>(j) / kSegs;
        const Vec3 n{std::sin(polar) * std::sin(az), std::cos(polar), std::sin(polar) * std::cos(az)};
        return Corner{head + n * r, 0.75f + 0.25f * std::fabs(static_cast<float>(j) / kSegs - 0.5f) * 2.0f,
                      static_cast<float>(i) / kRings};
    };
    for (int i = 0; i < kRings; ++i)
        for (int j = 0; j < kSegs; ++j)
        {
            const Corner a = point(i, j), b = point(i, j + 1), c = point(i + 1, j + 1), e = point(i + 1, j);
            const Vec3 mid = (a.p + b.p + c.p + e.p) * 0.25f - head;
            model.QuadFacing(d, 6, a, b, c, e, mid);
        }
    // Neck, arms to the wheel, gloves on the rim.
    AddAxisBox(model, d, head + Vec3{-0.05f, -0.2f, -0.05f}, head + Vec3{0.05f, -0.1f, 0.05f}, 0.1f, 0.3f);
    const Vec3 hub{eye.x, eye.y - 0.34f, eye.z + 0.43f};
    for (float side : {-1.0f, 1.0f})
    {
        const Vec3 shoulder = chest + back * 0.2f + Vec3{side * 0.2f, 0.0f, 0.0f};
        const Vec3 hand = hub + Vec3{side * 0.15f, 0.07f, -0.03f};
        const Vec3 along = hand - shoulder;
        const Vec3 az = Normalize(along);
        const Vec3 ax = Normalize(Cross({0, 1, 0}, az));
        const Vec3 ay = Cross(az, ax);
        AddBox(model, d, shoulder + along * 0.5f, ax, ay, az, {0.045f, 0.045f, Length(along) * 0.5f}, 0.1f, 0.3f, 0.3f, 0.0f);
        AddBox(model, d, hand, ax, ay, az, {0.04f, 0.05f, 0.04f}, 0.6f, 0.5f);
    }
}

// Tyre, rims and brakes of one wheel. The tyre's texture: u around, v across the tread; its walls
// take the dark row v 0.95.
void AddWheel(CCarModel& model, const CBodyShape& shape, int w, int tyre, int rim, int blur, int brake)
{
    const CarWheelMount& wheel = shape.Car().wheels[w];
    const bool left = w % 2 == 0;
    const float out = left ? -1.0f : 1.0f;  // towards the outside of the car
    const float half = shape.S().tyreHalf;
    const float r = wheel.radius;
    const Vec3 c = wheel.position;
    constexpr int kSides = 20;  // a multiple of four: the top and bottom are corners, as tall as the wheel
    auto ringPoint = [&](float radius, float x, int k) {
        const float a = 2.0f * kPi * static_cast<float>(k) / kSides;
        return c + Vec3{x, std::sin(a) * radius, std::cos(a) * radius};
    };
    const float inner = r * 0.66f;
    const float shoulder = r - 0.025f;
    for (int k = 0; k < kSides; ++k)
    {
        const float u0 = static_cast<float>(k) / kSides, u1 = static_cast<float>(k + 1) / kSides;
        const float a = 2.0f * kPi * (static_cast<float>(k) + 0.5f) / kSides;
        const Vec3 radial{0.0f, std::sin(a), std::cos(a)};
        // Tread and its rounded shoulders.
        model.QuadFacing(tyre, 7, {ringPoint(r, -half + 0.02f, k), u0, 0.1f}, {ringPoint(r, -half + 0.02f, k + 1), u1, 0.1f},
                         {ringPoint(r, half - 0.02f, k + 1), u1, 0.9f}, {ringPoint(r, half - 0.02f, k), u0, 0.9f}, radial);
        for (float side : {-1.0f, 1.0f})
        {
            const Vec3 n = Normalize(radial + Vec3{side, 0.0f, 0.0f});
            model.QuadFacing(tyre, 7, {ringPoint(r, side * (half - 0.02f), k), u0, 0.95f}, {ringPoint(r, side * (half - 0.02f), k + 1), u1, 0.95f},
                             {ringPoint(shoulder, side * half, k + 1), u1, 0.95f}, {ringPoint(shoulder, side * half, k), u0, 0.95f}, n);
            // Side walls, a touch dished in towards the rim.
            const Vec3 wall{side, 0.0f, 0.0f};
            model.QuadFacing(tyre, 0, {ringPoint(shoulder, side * half, k), u0, 0.95f}, {ringPoint(shoulder, side * half, k + 1), u1, 0.95f},
                             {ringPoint(inner, side * (half - 0.012f), k + 1), u1, 0.95f}, {ringPoint(inner, side * (half - 0.012f), k), u0, 0.95f},
                             wall);
        }
        // The inside of the wheel closed by a dark disc; the rim's barrel inside the tyre.
        const Vec3 hub = c + Vec3{-out * (half - 0.012f), 0.0f, 0.0f};
        model.TriFacing(tyre, 0, {hub, 0.5f, 0.95f}, {ringPoint(inner, -out * (half - 0.012f), k), u0, 0.95f},
                        {ringPoint(inner, -out * (half - 0.012f), k + 1), u1, 0.95f}, {-out, 0.0f, 0.0f});
        model.QuadFacing(tyre, 0, {ringPoint(inner, out * (half - 0.012f), k), u0, 0.95f}, {ringPoint(inner, out * (half - 0.012f), k + 1), u1, 0.95f},
                         {ringPoint(inner, out * (half - 0.045f), k + 1), u1, 0.95f}, {ringPoint(inner, out * (half - 0.045f), k), u0, 0.95f},
                         -radial);
        // Solid rim and blurred rim: discs set into the outer wall, the picture of the wheel.
        for (int layer = 0; layer < 2; ++layer)
        {
            const float x = out * (half - (layer == 0 ? 0.04f : 0.036f));
            const float a0 = 2.0f * kPi * static_cast<float>(k) / kSides, a1 = 2.0f * kPi * static_cast<float>(k + 1) / kSides;
            auto uv = [&](float ang, float rr) {
                // Seen from outside the picture keeps its handedness on both sides of the car.
                return std::pair<float, float>{0.5f + 0.5f * rr * std::cos(ang) * -out, 0.5f - 0.5f * rr * std::sin(ang)};
            };
            const auto [cu, cv] = uv(0.0f, 0.0f);
            const auto [u0r, v0r] = uv(a0, 1.0f);
            const auto [u1r, v1r] = uv(a1, 1.0f);
            const Vec3 centre = c + Vec3{x + out * 0.012f, 0.0f, 0.0f};  // the hub stands out a little
            model.TriFacing(layer == 0 ? rim : blur, 0, {centre, cu, cv}, {ringPoint(inner * 1.03f, x, k), u0r, v0r},
                            {ringPoint(inner * 1.03f, x, k + 1), u1r, v1r}, {out, 0.0f, 0.0f});
        }
        // Brake disc inside the wheel, both faces.
        const float br = r * 0.58f;
        const float bx = -out * (half * 0.35f);
        for (float side : {-1.0f, 1.0f})
        {
            const Vec3 centre = c + Vec3{bx + side * 0.011f, 0.0f, 0.0f};
            const float a0 = 2.0f * kPi * static_cast<float>(k) / kSides, a1 = 2.0f * kPi * static_cast<float>(k + 1) / kSides;
            model.TriFacing(brake, 0, {centre, 0.25f, 0.5f}, {ringPoint(br, bx + side * 0.011f, k), 0.25f + 0.24f * std::cos(a0), 0.5f + 0.48f * std::sin(a0)},
                            {ringPoint(br, bx + side * 0.011f, k + 1), 0.25f + 0.24f * std::cos(a1), 0.5f + 0.48f * std::sin(a1)}, {side, 0.0f, 0.0f});
        }
    }
    // The caliper at the back of the disc: it does not turn with the wheel.
    const float br = r * 0.58f;
    const Vec3 cal = c + Vec3{-out * (half * 0.35f), br * 0.45f, -br * 0.72f};
    const Vec3 radial = Normalize({0.0f, 0.45f, -0.72f});
    AddBox(model, brake, cal, {1, 0, 0}, radial, Cross({1, 0, 0}, radial) * -1.0f, {0.032f, 0.05f, 0.07f}, 0.75f, 0.5f);
}

// Wheel markers of the medium detail: posed as wheels, never drawn.
void AddWheelMarker(CCarModel& model, const CarWheelMount& wheel, int subset)
{
    constexpr int kSides = 8;
    for (int k = 0; k < kSides; ++k)
    {
        const float a0 = 2.0f * kPi * static_cast<float>(k) / kSides, a1 = 2.0f * kPi * static_cast<float>(k + 1) / kSides;
        const Vec3 p0{0.0f, std::sin(a0) * wheel.radius, std::cos(a0) * wheel.radius};
        const Vec3 p1{0.0f, std::sin(a1) * wheel.radius, std::cos(a1) * wheel.radius};
        const Vec3 h{0.1f, 0.0f, 0.0f};
        model.QuadFacing(subset, 0, {wheel.position + p0 - h, 0.0f, 0.5f}, {wheel.position + p1 - h, 0.1f, 0.5f},
                         {wheel.position + p1 + h, 0.1f, 0.5f}, {wheel.position + p0 + h, 0.0f, 0.5f}, p0 + p1);
    }
}

// ---------------------------------------------------------------------------------------------
// The damage mesh's shape: a smooth field over the car, so that neighbouring corners move alike
// and no seam opens. The nose and tail are crushed back and buckled, the doors pushed in, the
// roof and panels creased.

float LatticeNoise(uint32_t seed, Vec3 p)
{
    const float fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy), iz = static_cast<int32_t>(fz);
    const float tx = Smooth(p.x - fx), ty = Smooth(p.y - fy), tz = Smooth(p.z - fz);
    auto at = [&](int dx, int dy, int dz) {
        return static_cast<float>(HashNoise(seed, ix + dx, (iy + dy) * 7919 + (iz + dz) * 104729) % 2001) / 1000.0f - 1.0f;
    };
    const float x00 = Lerp(at(0, 0, 0), at(1, 0, 0), tx), x10 = Lerp(at(0, 1, 0), at(1, 1, 0), tx);
    const float x01 = Lerp(at(0, 0, 1), at(1, 0, 1), tx), x11 = Lerp(at(0, 1, 1), at(1, 1, 1), tx);
    return Lerp(Lerp(x00, x10, ty), Lerp(x01, x11, ty), tz);
}

Vec3 Dent(const CarSource& car, const Style& s, uint32_t seed, Vec3 p, float amount)
{
    const float half = car.length * 0.5f;
    const float hw = car.width * 0.5f;
    const float wf = Smooth((p.z - (half - 0.95f)) / 0.95f);  // front crumple zone
    const float wr = Smooth(((-half + 0.8f) - p.z) / 0.8f);   // rear
    const float n1 = LatticeNoise(seed, p * 5.0f);
    const float n2 = LatticeNoise(seed + 17u, p * 6.0f);
    const float n3 = LatticeNoise(seed + 31u, p * 3.0f);
    const float high = Smooth((p.y - s.floor) / (car.height * 0.6f));
    Vec3 d{};
    // Ends pushed back, more at the corners; the bonnet and boot lid buckle up in folds across
    // the car, the wings ripple in.
    const float sx = p.x < 0.0f ? -1.0f : 1.0f;
    const float corner = std::fabs(p.x) / hw;
    // Along the floor the nose and tail close with one straight edge across the car: there the
    // push may not vary across, or a gap opens between that edge and the floor's.
    const float lift = Smooth((p.y - s.floor) / 0.15f);
    d.z -= wf * wf * (0.24f + (0.04f * n1 + 0.12f * corner) * lift);
    d.z += wr * wr * (0.18f + (0.03f * n1 + 0.09f * corner) * lift);
    const float foldF = 0.5f + 0.5f * std::sin(p.z * 11.0f + n3 * 2.0f);
    const float foldR = 0.5f + 0.5f * std::sin(p.z * 9.0f + n3 * 2.0f + 1.0f);
    d.y += (wf * (1.0f - wf) * 4.0f) * high * (0.05f + 0.07f * foldF);
    d.y += (wr * (1.0f - wr) * 4.0f) * high * (0.04f + 0.05f * foldR);
    d.x -= p.x * 0.06f * (wf * wf + wr * wr);
    d.x -= sx * Smooth((corner - 0.7f) / 0.3f) * (wf * 0.045f * foldF + wr * 0.035f * foldR);
    // One door dent each side, the left further forward; sill and wing creases.
    const float side = std::fabs(p.x) / hw;
    auto bump = [](float x) { return std::exp(-x * x); };
    const float yc = Lerp(s.floor, s.beltFront * car.height, 0.5f);  // the door's lower half
    // Broad and shallow enough over the height that the narrow ledges of the sill and the window
    // line are carried in with the door rather than folded over.
    const float dentL = bump((p.z - 0.35f) / 0.5f) * bump((p.y - yc) / 0.42f);
    const float dentR = bump((p.z + 0.45f) / 0.55f) * bump((p.y - yc) / 0.45f);
    const float push = (p.x < 0.0f ? dentL * 0.08f : dentR * 0.07f) * Smooth((side - 0.6f) / 0.35f);
    d.x += p.x < 0.0f ? push : -push;
    // The roof pressed in a little, everything creased.
    d.y -= 0.035f * Smooth((p.y - car.height * 0.8f) / (car.height * 0.2f)) * (0.7f + 0.3f * n3);
    const float crease = 0.004f + 0.01f * (wf + wr);
    d = d + Vec3{n2 * crease, n1 * crease * lift, n3 * crease * 0.5f * lift};
    return p + d * amount;
}

bool ReadWheels(const DataFileModel& model, CarSource& car, std::string& error)
{
    const char* sections[4] = {"Front Left Wheel", "Front Right Wheel", "Back Left Wheel", "Back Right Wheel"};
    for (int w = 0; w < 4; ++w)
    {
        int section = -1;
        for (size_t i = 0; i < model.sections.size(); ++i)
            if (model.sections[i] == sections[w])
                section = static_cast<int>(i);
        if (section < 0)
        {
            error = std::string("car.txt has no [") + sections[w] + "]";
            return false;
        }
        float* fields[4] = {&car.wheels[w].position.x, &car.wheels[w].position.y, &car.wheels[w].position.z, &car.wheels[w].radius};
        const char* keys[4] = {"x", "y", "z", "r"};
        for (const DataFileModel::Entry& entry : model.entries)
            for (int k = 0; k < 4; ++k)
                if (entry.section == section && entry.key == keys[k])
                    std::from_chars(entry.value.data(), entry.value.data() + entry.value.size(), *fields[k]);
        if (car.wheels[w].radius < 0.15f || car.wheels[w].radius > 0.6f)
        {
            error = std::string("[") + sections[w] + "] radius out of 0.15 .. 0.6 m";
            return false;
        }
    }
    return true;
}

// The lamps the car object lights and the driver's eye: the body puts lenses and the driver there.
void ReadLampsAndDriver(const DataFileModel& model, CarSource& car)
{
    auto value = [&](const std::string& section, const char* key, std::string& out) {
        for (size_t i = 0; i < model.sections.size(); ++i)
            if (model.sections[i] == section)
                for (const DataFileModel::Entry& entry : model.entries)
                    if (entry.section == static_cast<int>(i) && entry.key == key)
                    {
                        out = entry.value;
                        return true;
                    }
        return false;
    };
    auto number = [&](const std::string& section, const char* key, float& out) {
        std::string text;
        if (value(section, key, text))
            std::from_chars(text.data(), text.data() + text.size(), out);
    };
    number("CameraDriver", "x", car.driverEye.x);
    number("CameraDriver", "y", car.driverEye.y);
    number("CameraDriver", "z", car.driverEye.z);
    float count = 0.0f;
    number("Lights", "NumLights", count);
    for (int i = 0; i < static_cast<int>(count) && i < 16; ++i)
    {
        const std::string section = "Light " + std::to_string(i);
        CarLampSource lamp;
        std::string type;
        value(section, "Type", type);
        lamp.type = type.empty() ? 0 : type[0];
        number(section, "x", lamp.position.x);
        number(section, "y", lamp.position.y);
        number(section, "z", lamp.position.z);
        car.lamps.push_back(lamp);
    }
}

} // namespace

bool ReadCarMounts(const DataFileModel& model, CarSource& car, std::string& error)
{
    if (!ReadWheels(model, car, error))
        return false;
    ReadLampsAndDriver(model, car);
    return true;
}

bool ParseCarSource(const std::string& text, CarSource& out, std::string& error)
{
    out = CarSource{};
    return ForEachKeyLine(text, error, [&](const std::string& key, std::istringstream& in) {
        float v[3] = {};
        bool ok = true;
        if (key == "style")
        {
            ok = static_cast<bool>(in >> out.style);
            ok = ok && (out.style == "hatch" || out.style == "saloon" || out.style == "coupe" || out.style == "sports" ||
                        out.style == "super" || out.style == "pickup");
        }
        else if (key == "length")
            ok = ReadKeyFloats(in, &out.length, 1) && out.length > 2.0f && out.length < 7.0f;
        else if (key == "width")
            ok = ReadKeyFloats(in, &out.width, 1) && out.width > 1.0f && out.width < 3.0f;
        else if (key == "height")
            ok = ReadKeyFloats(in, &out.height, 1) && out.height > 0.8f && out.height < 3.0f;
        else if (key == "paint")
        {
            ok = ReadKeyFloats(in, v, 3);
            out.paint = ToRgba(v);
        }
        else if (key == "stripe")
        {
            ok = ReadKeyFloats(in, v, 3);
            out.stripe = ToRgba(v);
            out.hasStripe = true;
        }
        else if (key == "skin")
        {
            CarSkinSource skin;
            ok = static_cast<bool>(in >> skin.folder) && ReadKeyFloats(in, v, 3);
            skin.paint = ToRgba(v);
            out.skins.push_back(skin);
        }
        else
            ok = false;
        return ok;
    });
}

CMeshBuilder BuildCarMesh(const CarSource& car, bool damaged, uint32_t seed)
{
    const Style style = StyleOf(car.style);
    const CBodyShape shape(car, style);
    CCarModel model;
    Parts parts{};
    // Subset order: what the damage technique draws first, then the parts posed on their own.
    parts.body     = model.Begin("body", "body.dds", "carmetal", true);
    parts.glass    = model.Begin("glass", "glass.dds", "reflectivewindow", true);
    parts.head     = model.Begin("headlamp_lenz", "lights.dds", "carmetal", true);
    parts.tail     = model.Begin("taillamp_lenz", "lights.dds", "carmetal", true);
    parts.interior = model.Begin("interior", "interior.dds", "carmetal", true);
    parts.driver   = model.Begin("driver", "driver.dds", "carmetal", false);
    parts.mirrorL  = model.Begin(":OLM", "body.dds", "carmetal", false);
    parts.mirrorR  = model.Begin(":ORM", "body.dds", "carmetal", false);
    AddBody(model, shape, parts);
    AddTailgate(model, shape, parts);
    AddBumpersAndWing(model, shape, parts);
    AddLamps(model, shape, parts);
    AddInterior(model, shape, parts);
    AddDriver(model, shape, parts);
    AddMirrors(model, shape, parts);

    const char* tyres[4]  = {"tyre_fleft", "tyre_fright", "tyre_bleft", "tyre_bright"};
    const char* rims[4]   = {"MSH-FLAlloy", "MSH-FRAlloy", "MSH-BLAlloy", "MSH-BRAlloy"};
    const char* blurs[4]  = {"MSH-FL_BAlloy", "MSH-FR_BAlloy", "MSH-BL_BAlloy", "MSH-BR_BAlloy"};
    const char* brakes[4] = {"fl_brake", "fr_brake", "bl_brake", "br_brake"};
    const char* markers[4] = {":MLFW", ":MRFW", ":MLRW", ":MRRW"};
    for (int w = 0; w < 4; ++w)
    {
        const int tyre  = model.Begin(tyres[w], "tyre.dds", "carmetal", false);
        const int rim   = model.Begin(rims[w], "rim.dds", "carmetal", false);
        const int blur  = model.Begin(blurs[w], "rimblur.dds", "carmetal", false);
        const int brake = model.Begin(brakes[w], "brake.dds", "carmetal", false);
        AddWheel(model, shape, w, tyre, rim, blur, brake);
    }
    for (int w = 0; w < 4; ++w)
        AddWheelMarker(model, car.wheels[w], model.Begin(markers[w], "tyre.dds", "carmetal", false));
    return model.Emit(damaged, [&](Vec3 p, float amount) { return Dent(car, style, seed, p, amount); });
}

// ---------------------------------------------------------------------------------------------
// Textures.

namespace {

Rgba Scale(Rgba c, float s)
{
    auto ch = [&](uint8_t v) { return static_cast<uint8_t>(std::clamp(static_cast<float>(v) * s, 0.0f, 255.0f)); };
    return {ch(c.r), ch(c.g), ch(c.b), c.a};
}

CImage PaintTexture(const CarSource& car, Rgba paint)
{
    const Style s = StyleOf(car.style);
    constexpr int kSize = 256;
    CImage image(kSize, kSize, paint);
    const Rgba black{18, 18, 20, 255}, liner{40, 40, 42, 255}, chrome{205, 210, 215, 255}, seam = Scale(paint, 0.45f);
    const Rgba trim = s.chrome ? chrome : Rgba{30, 30, 32, 255};
    auto px = [](float u) { return static_cast<int>(std::lround(u * kSize)); };
    // Panels: a soft light from above, the lower sides darker.
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < px(0.5f); ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / kSize;
            const float up = 1.0f - std::fabs(u - 0.25f) / 0.25f;  // 1 at the top centre
            Rgba c = Scale(paint, 0.8f + 0.22f * up);
            const float middle = std::fabs(u - 0.25f);
            if (car.hasStripe && middle < 0.25f / (kHalfRing - 1) && middle > 0.004f)
                c = car.stripe;
            image.Set(x, y, c);
        }
    // Shut lines of the doors, bonnet and boot.
    const float sideLo = RingU(3), sideHi = RingU(8);
    for (float t : s.doorLines)
    {
        const int y = px(t);
        image.FillRect(px(sideLo), y, px(sideHi), y + 1, seam);
        image.FillRect(px(0.5f - sideHi), y, px(0.5f - sideLo), y + 1, seam);
    }
    image.FillRect(px(RingU(8)), px(s.screenBase + 0.015f), px(0.5f - RingU(8)), px(s.screenBase + 0.015f) + 1, seam);
    if (s.rearGlass > 0.08f && !s.bed)  // a boot lid; a hatch's shut line is on the tail
        image.FillRect(px(RingU(8)), px(s.rearGlass - 0.01f), px(0.5f - RingU(8)), px(s.rearGlass - 0.01f) + 1, seam);
    // The side intakes ahead of a mid-engined car's rear wheels.
    if (car.style == "super")
        for (int y = px(0.31f); y < px(0.4f); ++y)
        {
            // A scoop, deep at the rear wheel and running out towards the door.
            const float f = (static_cast<float>(y) / kSize - 0.31f) / 0.09f;
            const float lo = Lerp(RingU(4) + 0.012f, RingU(5) + 0.004f, f);
            image.FillRect(px(lo), y, px(RingU(6)), y + 1, black);
            image.FillRect(px(0.5f - RingU(6)), y, px(0.5f - lo), y + 1, black);
        }
    // Strips: black, bed liner, chrome.
    image.FillRect(px(0.5f), 0, px(kUBedLiner - 0.008f), kSize, black);
    image.FillRect(px(kUBedLiner - 0.008f), 0, px(kUChrome - 0.008f), kSize, liner);
    image.FillRect(px(kUChrome - 0.008f), 0, px(kUFront0), kSize, chrome);

    // Nose and tail: v 0 is the roof's height, 1 the ground.
    auto faceRow = [&](float y) { return px(1.0f - y / car.height); };
    const float hwFace = car.width * 0.5f + 0.1f;
    auto faceCol = [&](float u0, float u1, float x) { return px(Lerp(u0, u1, 0.5f + x / (2.0f * hwFace))); };
    for (int end = 0; end < 2; ++end)
    {
        const float u0 = end == 0 ? kURear0 : kUFront0, u1 = end == 0 ? kURear1 : kUFront1;
        image.FillRect(px(u0) - 1, 0, px(u1), kSize, Scale(paint, 0.92f));
        if (car.hasStripe)
            image.FillRect(faceCol(u0, u1, -kStripeHalf), 0, faceCol(u0, u1, kStripeHalf), faceRow(s.floor + 0.3f), car.stripe);
        // Bumper band and the lip under it.
        const float b0 = s.floor, b1 = s.floor + (s.bumpers ? 0.22f : 0.1f);
        image.FillRect(px(u0) - 1, faceRow(b1), px(u1), faceRow(b0) + 1, s.bumpers ? trim : Scale(paint, 0.7f));
        image.FillRect(px(u0) - 1, faceRow(b0 + 0.025f), px(u1), kSize, black);
        // Number plate.
        const float plateY = end == 0 ? s.floor + 0.27f : s.floor + 0.1f;
        image.FillRect(faceCol(u0, u1, -0.26f), faceRow(plateY + 0.055f), faceCol(u0, u1, 0.26f), faceRow(plateY - 0.055f),
                       end == 0 ? Rgba{235, 200, 40, 255} : Rgba{235, 235, 230, 255});
        image.FillRect(faceCol(u0, u1, -0.2f), faceRow(plateY + 0.02f), faceCol(u0, u1, 0.2f), faceRow(plateY - 0.02f), {40, 40, 40, 255});
        if (end == 1)
        {
            // Grille between the lamps, slats across; a lower intake on the low cars.
            const float g0 = s.floor + (s.bumpers ? 0.24f : 0.14f);
            const float g1 = g0 + (car.style == "super" || car.style == "sports" ? 0.06f : 0.16f);
            const float gw = car.style == "pickup" ? 0.55f : 0.32f;
            if (s.chrome)
                image.FillRect(faceCol(u0, u1, -gw - 0.02f), faceRow(g1 + 0.02f), faceCol(u0, u1, gw + 0.02f), faceRow(g0 - 0.02f), chrome);
            image.FillRect(faceCol(u0, u1, -gw), faceRow(g1), faceCol(u0, u1, gw), faceRow(g0), black);
            for (int k = faceRow(g1) + 2; k < faceRow(g0); k += 3)
                image.FillRect(faceCol(u0, u1, -gw), k, faceCol(u0, u1, gw), k + 1, {70, 70, 74, 255});
            if (!s.bumpers)
                image.FillRect(faceCol(u0, u1, -hwFace * 0.62f), faceRow(s.floor + 0.1f), faceCol(u0, u1, hwFace * 0.62f),
                               faceRow(s.floor + 0.03f), black);
        }
        else
        {
            // The boot lid's shut line and a panel between the tail lamps.
            const float lid = s.floor + 0.36f;
            image.FillRect(px(u0) + 6, faceRow(lid), px(u1) - 6, faceRow(lid) + 1, Scale(paint, 0.45f));
        }
    }
    image.AddNoise(3, 2);
    return image;
}

CImage GlassTexture()
{
    CImage glass(32, 32, {40, 55, 70, 190});
    glass.VerticalGradient({95, 115, 135, 170}, {25, 33, 42, 210});
    return glass;
}

CImage LightsTexture()
{
    CImage image(64, 64, {30, 30, 32, 255});
    // Head lamp: bright reflector with a lens pattern.
    image.FillRect(0, 0, 32, 64, {225, 228, 232, 255});
    for (int y = 2; y < 64; y += 6)
        image.FillRect(0, y, 32, y + 1, {190, 195, 205, 255});
    image.FillCircle(10.0f, 32.0f, 8.0f, {255, 255, 248, 255});
    image.FillCircle(23.0f, 32.0f, 6.0f, {250, 250, 240, 255});
    // Tail lamp: deep red, a brighter band in the middle, an amber edge outside.
    image.FillRect(32, 0, 48, 64, {150, 10, 14, 255});
    image.FillRect(33, 16, 47, 48, {215, 25, 25, 255});
    image.FillRect(32, 0, 35, 64, {220, 120, 20, 255});
    // Reverse lamp.
    image.FillRect(49, 0, 64, 64, {230, 232, 235, 255});
    image.FillRect(49, 0, 50, 64, {120, 120, 125, 255});
    return image;
}

CImage TyreTexture()
{
    CImage image(64, 64, {24, 24, 26, 255});
    // Tread blocks across the middle, the shoulders and walls plain.
    for (int x = 0; x < 64; ++x)
        for (int y = 10; y < 54; ++y)
            if (((x / 4) + (y / 11)) % 2 == 0 && y % 11 > 1)
                image.Set(x, y, {36, 36, 38, 255});
    image.FillRect(0, 58, 64, 64, {30, 30, 32, 255});
    return image;
}

CImage RimTexture(bool blurred, const std::string& style)
{
    constexpr int kSize = 64;
    CImage image(kSize, kSize, {160, 162, 168, 255});
    const int spokes = style == "super" ? 5 : style == "pickup" ? 6 : style == "coupe" ? 10 : style == "hatch" ? 4 : 7;
    if (blurred)
    {
        // Spokes smeared round: rings of the mean colour, darker where the gaps were.
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const float dx = (static_cast<float>(x) + 0.5f) / kSize - 0.5f, dy = (static_cast<float>(y) + 0.5f) / kSize - 0.5f;
                const float r = std::sqrt(dx * dx + dy * dy) * 2.0f;
                uint8_t v = r < 0.22f ? 150 : r < 0.85f ? static_cast<uint8_t>(120 - 25 * r) : 175;
                image.Set(x, y, {v, v, static_cast<uint8_t>(v + 4), 255});
            }
        image.AddNoise(5, 3);
        return image;
    }
    image.FillCircle(32.0f, 32.0f, 27.0f, {55, 56, 60, 255});
    for (int k = 0; k < spokes; ++k)
    {
        const float a = 2.0f * kPi * static_cast<float>(k) / static_cast<float>(spokes);
        image.DrawLine(32.0f, 32.0f, 32.0f + std::cos(a) * 28.0f, 32.0f + std::sin(a) * 28.0f, spokes > 7 ? 3.0f : 6.0f, {195, 198, 205, 255});
    }
    image.FillCircle(32.0f, 32.0f, 9.0f, {185, 188, 195, 255});
    image.FillCircle(32.0f, 32.0f, 4.0f, {70, 70, 76, 255});
    return image;
}

CImage BrakeTexture(uint32_t seed, const std::string& style)
{
    CImage image(64, 32, {120, 120, 124, 255});
    image.AddNoise(seed, 12);
    image.FillCircle(16.0f, 16.0f, 6.0f, {70, 70, 74, 255});
    const Rgba caliper = style == "super" || style == "sports" ? Rgba{200, 170, 20, 255} : style == "coupe" ? Rgba{180, 20, 20, 255}
                                                                                                             : Rgba{60, 60, 64, 255};
    image.FillRect(32, 0, 64, 32, caliper);
    return image;
}

CImage InteriorTexture(Rgba seat)
{
    CImage image(64, 64, {40, 40, 42, 255});
    image.FillRect(0, 0, 16, 64, {34, 34, 36, 255});
    image.FillRect(2, 36, 14, 44, {90, 100, 110, 255});  // instruments
    image.FillRect(16, 0, 32, 64, seat);
    for (int y = 4; y < 64; y += 8)
        image.FillRect(16, y, 32, y + 1, Scale(seat, 0.7f));
    image.FillRect(32, 0, 48, 64, {150, 148, 140, 255});
    image.FillRect(48, 0, 64, 64, {45, 42, 40, 255});
    image.AddNoise(9, 4);
    return image;
}

CImage DriverTexture(Rgba suit, Rgba helmet)
{
    CImage image(64, 64, suit);
    image.FillRect(0, 30, 32, 34, Scale(suit, 0.6f));
    image.FillRect(32, 0, 48, 64, {25, 25, 28, 255});  // gloves
    image.FillRect(48, 0, 64, 64, helmet);
    // Visor: the front of the helmet at eye height.
    image.FillRect(48, 20, 58, 34, {20, 22, 30, 255});
    image.FillRect(48, 40, 64, 44, Scale(helmet, 0.6f));
    return image;
}

} // namespace

std::vector<std::pair<std::string, CImage>> BuildCarTextures(const CarSource& car, uint32_t seed)
{
    const Style s = StyleOf(car.style);
    std::vector<std::pair<std::string, CImage>> out;
    out.push_back({"body.dds", PaintTexture(car, car.paint)});
    for (const CarSkinSource& skin : car.skins)
        out.push_back({skin.folder + "/body.dds", PaintTexture(car, skin.paint)});
    out.push_back({"glass.dds", GlassTexture()});
    out.push_back({"lights.dds", LightsTexture()});
    out.push_back({"tyre.dds", TyreTexture()});
    out.push_back({"rim.dds", RimTexture(false, car.style)});
    out.push_back({"rimblur.dds", RimTexture(true, car.style)});
    out.push_back({"brake.dds", BrakeTexture(seed, car.style)});
    out.push_back({"interior.dds", InteriorTexture(s.seat)});
    const Rgba helmets[4] = {{230, 230, 235, 255}, {220, 40, 30, 255}, {30, 70, 170, 255}, {240, 200, 20, 255}};
    out.push_back({"driver.dds", DriverTexture(Scale(car.paint, 0.5f), helmets[seed % 4])});
    return out;
}

CImage RenderCarView(const CarSource& car, bool damaged, uint32_t seed, const CarView& view, int* backFacePixels, int* carPixels)
{
    const CMeshBuilder mesh = BuildCarMesh(car, damaged, seed);
    const MeshSource source = mesh.Finish();
    const std::vector<std::pair<std::string, CImage>> textures = BuildCarTextures(car, seed);
    auto texture = [&](const std::string& name) -> const CImage* {
        for (const auto& [n, image] : textures)
            if (n == name)
                return &image;
        return nullptr;
    };
    const std::vector<Vec3>& p = mesh.Positions();
    const std::vector<uint16_t>& idx = mesh.Indices();
    // UVs from the vertex bytes: position 12, normal 12, colour 4, then u and v.
    auto uvOf = [&](uint16_t v, float& u, float& w) {
        std::memcpy(&u, source.vertices.data() + static_cast<size_t>(v) * kMeshStrideLit + 28, 4);
        std::memcpy(&w, source.vertices.data() + static_cast<size_t>(v) * kMeshStrideLit + 32, 4);
    };
    CImage image(view.width, view.height, {0, 0, 0, 0});
    if (view.backdrop)
        image.VerticalGradient({175, 190, 210, 255}, {120, 125, 130, 255});
    CRasterizer raster(image);
    raster.SetCamera(view.eye, view.target, view.verticalFov);
    raster.SetLight({-0.4f, 1.0f, 0.5f}, 0.5f);
    // The ground, a checker to read the car's size by (1 m squares).
    for (int gx = -6; gx < 6 && view.backdrop; ++gx)
        for (int gz = -6; gz < 6; ++gz)
        {
            const Rgba c = (gx + gz) % 2 == 0 ? Rgba{95, 98, 100, 255} : Rgba{110, 113, 115, 255};
            const Vec3 a{static_cast<float>(gx), 0.0f, static_cast<float>(gz)};
            raster.DrawTriangle(a, a + Vec3{0, 0, 1}, a + Vec3{1, 0, 1}, c);
            raster.DrawTriangle(a, a + Vec3{1, 0, 1}, a + Vec3{1, 0, 0}, c);
        }
    CImage ids(view.width, view.height, {0, 0, 0, 255});
    CRasterizer idRaster(ids);
    idRaster.SetCamera(view.eye, view.target, view.verticalFov);
    idRaster.SetLight({0.0f, 1.0f, 0.0f}, 1.0f);
    for (const MeshSubsetSource& subset : source.subsets)
    {
        if (subset.name.rfind(":M", 0) == 0 || subset.name.find("BAlloy") != std::string::npos)
            continue;  // never drawn; the blurred rim only at speed
        const CImage* tex = subset.textures.empty() || subset.textures[0] < 0
                                ? nullptr
                                : texture(source.textures[static_cast<size_t>(subset.textures[0])]);
        if (subset.name == "body" || subset.name == ":OLM" || subset.name == ":ORM")
            tex = texture("body.dds");
        for (int32_t t = 0; t < subset.primitiveCount; ++t)
        {
            const size_t i = static_cast<size_t>(subset.startIndex + 3 * t);
            // Stored order is the reverse of the front's clockwise order.
            const Vec3 a = p[idx[i]], b = p[idx[i + 2]], c = p[idx[i + 1]];
            const Vec3 n = Cross(b - a, c - a);
            const bool front = Dot(n, view.eye - (a + b + c) * (1.0f / 3.0f)) > 0.0f;
            idRaster.DrawTriangle(a, b, c, front ? Rgba{0, 0, 255, 255} : Rgba{255, 255, 255, 255});
            if (!front && view.showBackFaces)
                raster.DrawTriangle(a, b, c, {255, 0, 255, 255});
            if (!front)
                continue;  // culled, as the game draws it
            float ua, va, ub, vb, uc, vc;
            uvOf(idx[i], ua, va);
            uvOf(idx[i + 2], ub, vb);
            uvOf(idx[i + 1], uc, vc);
            // Split into small pieces so the texture's detail shows through the flat shading.
            constexpr int kSplit = 6;
            for (int s0 = 0; s0 < kSplit; ++s0)
                for (int s1 = 0; s0 + s1 < kSplit; ++s1)
                    for (int up = 0; up < 2; ++up)
                    {
                        if (up && s0 + s1 + 1 >= kSplit)
                            continue;
                        const float f = 1.0f / kSplit;
                        float w[3][2];
                        if (!up)
                        {
                            w[0][0] = s0 * f, w[0][1] = s1 * f;
                            w[1][0] = (s0 + 1) * f, w[1][1] = s1 * f;
                            w[2][0] = s0 * f, w[2][1] = (s1 + 1) * f;
                        }
                        else
                        {
                            w[0][0] = (s0 + 1) * f, w[0][1] = s1 * f;
                            w[1][0] = (s0 + 1) * f, w[1][1] = (s1 + 1) * f;
                            w[2][0] = s0 * f, w[2][1] = (s1 + 1) * f;
                        }
                        Vec3 q[3];
                        for (int k = 0; k < 3; ++k)
                            q[k] = a + (b - a) * w[k][0] + (c - a) * w[k][1];
                        const float cb = (w[0][0] + w[1][0] + w[2][0]) / 3.0f, cc = (w[0][1] + w[1][1] + w[2][1]) / 3.0f;
                        Rgba colour{200, 200, 200, 255};
                        if (tex)
                        {
                            const float u = ua + (ub - ua) * cb + (uc - ua) * cc, v = va + (vb - va) * cb + (vc - va) * cc;
                            colour = tex->Get(std::clamp(static_cast<int>(u * tex->Width()), 0, tex->Width() - 1),
                                              std::clamp(static_cast<int>(v * tex->Height()), 0, tex->Height() - 1));
                            colour.a = 255;
                        }
                        raster.DrawTriangle(q[0], q[1], q[2], colour);
                    }
        }
    }
    int back = 0, covered = 0;
    for (int y = 0; y < ids.Height(); ++y)
        for (int x = 0; x < ids.Width(); ++x)
        {
            back += ids.Get(x, y).r > 128 ? 1 : 0;
            covered += ids.Get(x, y).b > 128 ? 1 : 0;
        }
    if (backFacePixels)
        *backFacePixels = back;
    if (carPixels)
        *carPixels = covered;
    return image;
}

bool BuildCarFiles(const CarSource& car, uint32_t seed, std::vector<CarOutputFile>& out, std::string& error)
{
    out.clear();
    const CMeshBuilder whole   = BuildCarMesh(car, false, seed);
    const CMeshBuilder damaged = BuildCarMesh(car, true, seed);
    for (const auto& [name, builder] : {std::pair<const char*, const CMeshBuilder*>{"car.msh", &whole}, {"cardamage.msh", &damaged}})
    {
        MeshSource source = builder->Finish();
        source.inPhysicsList = false;
        source.inShadowList  = true;
        std::vector<uint8_t> bytes;
        if (!EncodeMesh(source, bytes, error))
            return false;
        out.push_back({name, std::move(bytes)});
    }
    for (const auto& [name, image] : BuildCarTextures(car, seed))
        out.push_back({name, EncodeDds(image)});

    // Icon: three-quarter view from the front left, on a clear background.
    CarView view;
    view.width = view.height = 128;
    const float d = car.length * 1.5f;
    view.eye = {-d * 0.7f, car.height * 1.6f, d * 0.75f};
    view.target = {0.0f, car.height * 0.4f, 0.0f};
    view.verticalFov = 0.62f;
    view.backdrop = false;  // the icon sits on the screen's own background
    CImage icon = RenderCarView(car, false, seed, view);
    out.push_back({"icon.dds", EncodeDds(icon, false)});
    return true;
}
