/*
 * Turns a track's control points into evenly spaced centre-line samples, then sweeps the road, its
 * side bands, walls and surrounding land along them as textured meshes. SampleCentreLine has to
 * succeed first, since it fills the samples, spacing and length that the other methods read.
 * SampleAt interpolates between samples for things placed at any distance, and SurfacePoint turns
 * a sample and a sideways offset into a banked 3D point. BuildSurfaces ties these together and
 * also expects the grid slots, ground level and rolling flag to be set before it runs.
 */
#include "tools/content/TrackBuilder.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/render/PhysicsMesh.h"

namespace {

constexpr float kWallDepth  = 0.6f;
// Curvatures are in radians per metre, so the limits are radii of 220 m and 400 m. A bend of
// radius 333 m (0.003) gets gravel but no kerb; one of 200 m (0.005) gets both.
constexpr float kKerbCurve  = 1.0f / 220.0f;   // corners tighter than this get kerbs
constexpr float kSandCurve  = 1.0f / 400.0f;   // and, on their outside, gravel traps
constexpr uint32_t kWhite   = 0xFFFFFFFFu;

struct Catmull
{
    // Passes through p1 at t = 0 and p2 at t = 1, with p0 and p3 only shaping the slopes. For 0,
    // 10, 20, 40 at t = 0.5 it gives 14.375.
    static float Eval(float p0, float p1, float p2, float p3, float t)
    {
        const float t2 = t * t;
        const float t3 = t2 * t;
        return 0.5f * ((2.0f * p1) + (-p0 + p2) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                       (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * t3);
    }
};

// Brings an angle difference into -pi to pi. Headings of 3.1 and -3.1 differ by -6.2 as numbers
// but by only about 0.083 as a turn, which is what this returns.
float WrapAngle(float a)
{
    while (a > kPi)
        a -= 2.0f * kPi;
    while (a < -kPi)
        a += 2.0f * kPi;
    return a;
}

} // namespace

const char* VergeTexture(TrackScenery scenery)
{
    return scenery == TrackScenery::Docks ? "runoff.dds" : scenery == TrackScenery::Saltflat ? "salt.dds" : "grass.dds";
}

const char* LandTexture(TrackScenery scenery)
{
    return scenery == TrackScenery::Docks ? "yard.dds" : scenery == TrackScenery::Saltflat ? "salt.dds" : "field.dds";
}

// Positive offsets lie to the right of the direction of travel. A positive bank, in radians,
// lowers the right side and raises the left; the cosine keeps the distance measured along the
// tilted surface.
Vec3 CTrackBuilder::SurfacePoint(const TrackSample& sample, float offset)
{
    Vec3 p = sample.centre + sample.right * (offset * std::cos(sample.bank));
    p.y -= offset * std::sin(sample.bank);
    return p;
}

// Interpolates the track at distance s. On a closed track any s is valid, negative or past the
// lap's end; on an open one it is held to the ends. Without samples it returns a default sample.
TrackSample CTrackBuilder::SampleAt(float s) const
{
    const int n = static_cast<int>(m_samples.size());
    if (n == 0)
        return {};
    if (m_in.source.closed)
    {
        // fmod keeps the sign of its input, so a negative distance needs one more length: -5 on a
        // 1000 m lap becomes 995.
        s = std::fmod(s, m_length);
        if (s < 0.0f)
            s += m_length;
    }
    else
        s = std::clamp(s, 0.0f, m_samples.back().s);
    const float f  = s / m_spacing;
    int         i0 = static_cast<int>(std::floor(f));
    const float t  = f - static_cast<float>(i0);
    int i1 = i0 + 1;
    if (m_in.source.closed)
    {
        // Between the last sample and the first, i1 equals n and wraps to 0. i0 can also reach n
        // when rounding puts s at the full length.
        i0 = ((i0 % n) + n) % n;
        i1 = ((i1 % n) + n) % n;
    }
    else
    {
        i0 = std::clamp(i0, 0, n - 1);
        i1 = std::clamp(i1, 0, n - 1);
    }
    const TrackSample& a = m_samples[static_cast<size_t>(i0)];
    const TrackSample& b = m_samples[static_cast<size_t>(i1)];
    TrackSample out;
    out.centre    = a.centre + (b.centre - a.centre) * t;
    out.forward   = Normalize(a.forward + (b.forward - a.forward) * t);
    // Rebuilt from the blended forward instead of blended itself, so it stays level, of unit
    // length and square to it.
    out.right     = {out.forward.z, 0.0f, -out.forward.x};
    out.s         = s;
    out.bank      = a.bank + (b.bank - a.bank) * t;
    out.curvature = a.curvature + (b.curvature - a.curvature) * t;
    return out;
}

// Fills m_samples, m_spacing and m_length from the control points. A line that is too short fails
// before these are touched; a corner that is too tight fails after they are filled, so their
// presence does not mean success.
bool CTrackBuilder::SampleCentreLine(std::string& error)
{
    const TrackSource& src = m_in.source;
    const int  count  = static_cast<int>(src.points.size());
    const bool closed = src.closed;
    // Lets the spline ask for neighbours beyond either end: a closed track wraps round, an open
    // one repeats its end point. The extra + count handles i = -1, whose remainder is negative.
    auto point = [&](int i) -> const TrackControlPoint& {
        if (closed)
            return src.points[static_cast<size_t>(((i % count) + count) % count)];
        return src.points[static_cast<size_t>(std::clamp(i, 0, count - 1))];
    };
    // Dense polyline through the Catmull-Rom spline, then even spacing along its length.
    constexpr int kSteps = 64;
    std::vector<Vec3>  dense;
    std::vector<float> denseBank;
    const int segments = closed ? count : count - 1;
    // Each segment stops short of t = 1, because that point is the next segment's t = 0. The final
    // end point is therefore added after the loop: four control points give 257 dense points
    // closed, 193 open.
    for (int seg = 0; seg < segments; ++seg)
        for (int k = 0; k < kSteps; ++k)
        {
            const float t = static_cast<float>(k) / kSteps;
            const TrackControlPoint& p0 = point(seg - 1);
            const TrackControlPoint& p1 = point(seg);
            const TrackControlPoint& p2 = point(seg + 1);
            const TrackControlPoint& p3 = point(seg + 2);
            dense.push_back({Catmull::Eval(p0.x, p1.x, p2.x, p3.x, t), Catmull::Eval(p0.elevation, p1.elevation, p2.elevation, p3.elevation, t),
                             Catmull::Eval(p0.z, p1.z, p2.z, p3.z, t)});
            // Control points give bank in degrees; everything from here on uses radians.
            denseBank.push_back(Catmull::Eval(p0.bank, p1.bank, p2.bank, p3.bank, t) * kPi / 180.0f);
        }
    if (closed)
    {
        dense.push_back(dense.front());
        denseBank.push_back(denseBank.front());
    }
    else
    {
        const TrackControlPoint& last = point(count - 1);
        dense.push_back({last.x, last.elevation, last.z});
        denseBank.push_back(last.bank * kPi / 180.0f);
    }
    std::vector<float> along(dense.size(), 0.0f);
    for (size_t i = 1; i < dense.size(); ++i)
    {
        Vec3 d = dense[i] - dense[i - 1];
        // Only the horizontal distance counts, so s is length on the map and a steep climb does
        // not squeeze the samples together in plan.
        along[i] = along[i - 1] + std::sqrt(d.x * d.x + d.z * d.z);
    }
    const float total = along.empty() ? 0.0f : along[along.size() - 1];
    if (total < 100.0f)
    {
        error = "centre line shorter than 100 m";
        return false;
    }
    // Rounds to a whole number of intervals and then stretches the spacing to fit, so a lap closes
    // without a short last step. With a nominal 4 m, a 1003 m line would get 251 intervals of
    // about 3.996 m. Use m_spacing, not the nominal constant, when converting distance to index.
    const int n = std::max(8, static_cast<int>(std::lround(total / kTrackSampleSpacing)));
    m_spacing = total / static_cast<float>(n);
    m_length  = total;
    m_samples.clear();
    // A closed track has n samples, since sample n would repeat sample 0; an open one has n + 1 so
    // that both ends are present.
    const int last = closed ? n - 1 : n;
    size_t j = 0;
    for (int i = 0; i <= last; ++i)
    {
        const float s = std::min(static_cast<float>(i) * m_spacing, total);
        // j only moves forward because s only grows, which makes the whole walk linear. The first
        // condition keeps j + 1 a valid index when rounding leaves s at the very end.
        while (j + 2 < along.size() && along[j + 1] < s)
            ++j;
        const float span = along[j + 1] - along[j];
        // Coinciding control points can produce a zero-length step; t = 0 avoids dividing by it.
        const float t = span > 0.0f ? std::clamp((s - along[j]) / span, 0.0f, 1.0f) : 0.0f;
        TrackSample sample;
        sample.centre = dense[j] + (dense[j + 1] - dense[j]) * t;
        sample.bank   = denseBank[j] + (denseBank[j + 1] - denseBank[j]) * t;
        sample.s      = s;
        m_samples.push_back(sample);
    }
    const int m = static_cast<int>(m_samples.size());
    auto at = [&](int i) -> TrackSample& {
        if (closed)
            return m_samples[static_cast<size_t>(((i % m) + m) % m)];
        return m_samples[static_cast<size_t>(std::clamp(i, 0, m - 1))];
    };
    // Needs all centres in place, hence a separate pass. The direction comes from the samples on
    // both sides, or from one side at the ends of an open track. Dropping y keeps forward and
    // right level, so slopes do not affect headings.
    for (int i = 0; i < m; ++i)
    {
        Vec3 d = at(i + 1).centre - at(i - 1).centre;
        d.y = 0.0f;
        at(i).forward = Normalize(d);
        at(i).right   = {at(i).forward.z, 0.0f, -at(i).forward.x};
    }
    std::vector<float> raw(static_cast<size_t>(m), 0.0f);
    for (int i = 0; i < m; ++i)
    {
        // The ends of an open track lack a neighbour on one side, so their raw curvature stays 0.
        if (!closed && (i == 0 || i == m - 1))
            continue;
        const float h0 = std::atan2(at(i - 1).forward.x, at(i - 1).forward.z);
        const float h1 = std::atan2(at(i + 1).forward.x, at(i + 1).forward.z);
        // Change of heading across two intervals, divided by their length. Heading grows from +z
        // towards +x, which makes right-hand bends positive.
        raw[static_cast<size_t>(i)] = WrapAngle(h1 - h0) / (2.0f * m_spacing);
    }
    constexpr int kSmooth = 4;
    // Averages up to nine neighbouring values to calm the noise of the differences. It reads raw
    // and writes to the samples, so smoothed values never feed back into the sum. Near the ends of
    // an open track fewer values are used, and used is at least 1 because k = 0 always counts.
    for (int i = 0; i < m; ++i)
    {
        float sum = 0.0f;
        int   used = 0;
        for (int k = -kSmooth; k <= kSmooth; ++k)
        {
            const int idx = closed ? ((i + k) % m + m) % m : i + k;
            if (idx < 0 || idx >= m)
                continue;
            sum += raw[static_cast<size_t>(idx)];
            ++used;
        }
        at(i).curvature = sum / static_cast<float>(used);
    }
    // At an offset equal to the bend's radius the inner edge shrinks to a point, and beyond that
    // it runs backwards. The limit of 0.9 leaves a margin: a 12 m road with 1 m kerbs has its edge
    // at 7 m and needs a radius of about 7.8 m or more.
    const float roadEdge = src.roadWidth * 0.5f + src.kerbWidth;
    for (const TrackSample& sample : m_samples)
        if (std::fabs(sample.curvature) * roadEdge > 0.9f)
        {
            error = "a corner near " + std::to_string(static_cast<int>(sample.s)) + " m is too tight for the road width";
            return false;
        }
    return true;
}

// With no samples the bounds come back inverted, minimum above maximum.
void CTrackBuilder::CentreLineBounds(float& minX, float& maxX, float& minZ, float& maxZ) const
{
    minX = 1e9f;
    maxX = -1e9f;
    minZ = 1e9f;
    maxZ = -1e9f;
    for (const TrackSample& sm : m_samples)
    {
        minX = std::min(minX, sm.centre.x);
        maxX = std::max(maxX, sm.centre.x);
        minZ = std::min(minZ, sm.centre.z);
        maxZ = std::max(maxZ, sm.centre.z);
    }
}

// Builds each mesh in one pass over the samples. Side is -1 for left and +1 for right throughout,
// and offsets are measured from the centre line.
void CTrackBuilder::BuildSurfaces()
{
    const TrackSource& src = m_in.source;
    const int  m      = static_cast<int>(m_samples.size());
    const bool closed = src.closed;
    // A closed track has one more quad, joining the last sample to the first; the modulo on i + 1
    // below matters only there.
    const int  quads  = closed ? m : m - 1;
    const float halfRoad = src.roadWidth * 0.5f;

    // Per sample and side: kerb and gravel flags, dilated along the line so corners are covered.
    auto flagged = [&](float limit, int reach, int sideSign, bool outside) {
        std::vector<char> raw(static_cast<size_t>(m), 0), out(static_cast<size_t>(m), 0);
        for (int i = 0; i < m; ++i)
        {
            const float c = m_samples[static_cast<size_t>(i)].curvature;
            if (std::fabs(c) < limit)
                continue;
            const int turnSide = c > 0.0f ? 1 : -1;  // inside of the corner
            // When outside is false, both sides are flagged and sideSign plays no part. Otherwise
            // only the side away from the turn is: a right-hand bend flags the left.
            raw[static_cast<size_t>(i)] = outside ? (sideSign == -turnSide) : 1;
        }
        // Spreads from raw into a second array; spreading in place would let each newly set flag
        // spread again and run along the whole track.
        for (int i = 0; i < m; ++i)
            if (raw[static_cast<size_t>(i)])
                for (int k = -reach; k <= reach; ++k)
                {
                    int idx = i + k;
                    if (closed)
                        idx = (idx % m + m) % m;
                    if (idx >= 0 && idx < m)
                        out[static_cast<size_t>(idx)] = 1;
                }
        return out;
    };

    // What lies beside the road: grass and gravel in the country, concrete in the docks, salt on
    // the flats. The docks have no gravel: their run-off is the same paved apron as the verge.
    const bool docks = src.scenery == TrackScenery::Docks;
    const char* verge = VergeTexture(src.scenery);
    const char* land  = LandTexture(src.scenery);
    m_road.BeginSubset("road", "asphalt.dds", "trackspecular");
    m_kerb.BeginSubset("kerb", "kerb.dds", "prelit");
    m_grass.BeginSubset("grass", verge, "prelit");
    m_sand.BeginSubset("gravel", "sand.dds", "prelit");
    m_wall.BeginSubset("wall", "concrete.dds", "prelit");
    m_field.BeginSubset("field", land, "prelit");

    // The road: one strip, shared vertices so it shades smoothly.
    for (int i = 0; i < m; ++i)
    {
        const TrackSample& sm = m_samples[static_cast<size_t>(i)];
        // Forward is level, so this normal leans with the bank but not with the gradient.
        const Vec3 up = Normalize(Cross(sm.forward, SurfacePoint(sm, 1.0f) - SurfacePoint(sm, -1.0f)));
        const float v = sm.s / 20.0f;
        m_road.AddVertex(SurfacePoint(sm, -halfRoad), up, kWhite, 0.0f, v);
        m_road.AddVertex(SurfacePoint(sm, halfRoad), up, kWhite, 1.0f, v);
    }
    for (int i = 0; i < quads; ++i)
    {
        const int a = i * 2;
        const int b = ((i + 1) % m) * 2;
        m_road.AddQuad(a, b, b + 1, a + 1);
    }

    // A quad of corners c0..c3 whose two triangles each face the way n says. Inside a tight bend
    // a band folds over itself, and a single winding would turn one triangle away from its normal.
    auto addFacing = [](CMeshBuilder& mesh, const int (&q)[4], const Vec3 (&c)[4], Vec3 n) {
        // Tests each triangle separately and swaps its last two corners if it faces away from n.
        // The corners must be listed in order around the quad, with q and c matching.
        for (const std::array<int, 3>& t : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}})
        {
            const Vec3 facing = Cross(c[t[1]] - c[t[0]], c[t[2]] - c[t[0]]);
            if (Dot(facing, n) >= 0.0f)
                mesh.AddTriangle(q[t[0]], q[t[1]], q[t[2]]);
            else
                mesh.AddTriangle(q[t[0]], q[t[2]], q[t[1]]);
        }
    };

    const float vergeEnd  = halfRoad + src.kerbWidth + src.vergeWidth;
    const float runoffEnd = vergeEnd + src.runoffWidth;
    for (int side = -1; side <= 1; side += 2)
    {
        // Reaches are counted in samples, so kerbs extend 8 samples and gravel 14 beyond each end
        // of a corner.
        const std::vector<char> kerb = flagged(kKerbCurve, 8, side, false);
        std::vector<char> sand = flagged(kSandCurve, 14, side, true);
        if (docks)
            sand.assign(sand.size(), 0);
        // Stored after the docks have been cleared, so the flags agree with the gravel actually
        // drawn. Index 0 is the left side, 1 the right.
        m_gravel[side > 0 ? 1 : 0] = sand;
        for (int i = 0; i < quads; ++i)
        {
            const int ni = (i + 1) % m;
            const TrackSample& a = m_samples[static_cast<size_t>(i)];
            const TrackSample& b = m_samples[static_cast<size_t>(ni)];
            // On the inside of a corner the outer bands would fold over: keep them within the radius.
            auto limit = [&](const TrackSample& sm) {
                const bool inside = (sm.curvature > 0.0f) == (side > 0);
                const float c = std::fabs(sm.curvature);
                // Keeps bands within 85 percent of the radius: a 50 m bend limits its inner side
                // to 42.5 m. The small threshold covers straights, where zero curvature would
                // count as inside on the left and divide by zero.
                return inside && c > 1e-5f ? 0.85f / c : 1e9f;
            };
            const float la = limit(a);
            const float lb = limit(b);
            auto strip = [&](CMeshBuilder& mesh, float inner, float outer, float uScale) {
                // Both edges are cut to the limit, but never to less than the road's own edge.
                // With a limit of 42.5 m, a band from 40 to 50 m is drawn only 2.5 m wide. One
                // from 45 to 50 m has no width left and is skipped when the other end has none
                // either.
                const float ia = std::min(inner, std::max(la, halfRoad)), oa = std::min(outer, std::max(la, halfRoad));
                const float ib = std::min(inner, std::max(lb, halfRoad)), ob = std::min(outer, std::max(lb, halfRoad));
                if (oa - ia < 0.01f && ob - ib < 0.01f)
                    return;
                const Vec3 p0 = SurfacePoint(a, side * ia), p1 = SurfacePoint(b, side * ib);
                const Vec3 p2 = SurfacePoint(b, side * ob), p3 = SurfacePoint(a, side * oa);
                Vec3 n = Normalize(Cross(p1 - p0, p3 - p0));
                // The cross product points down on the left side, where outward runs the other
                // way, so it is turned up before being used for lighting and winding.
                if (n.y < 0.0f)
                    n = -n;
                const float va = a.s / 10.0f;
                // Adds the spacing instead of reading b.s, which is 0 on the quad closing a lap
                // and would run the texture backwards over the entire track.
                const float vb = va + m_spacing / 10.0f;
                // Each quad gets its own four vertices, so bands are shaded flat and neighbours
                // can switch texture without sharing coordinates.
                const int q0 = mesh.AddVertex(p0, n, kWhite, ia / uScale, va);
                const int q1 = mesh.AddVertex(p1, n, kWhite, ib / uScale, vb);
                const int q2 = mesh.AddVertex(p2, n, kWhite, ob / uScale, vb);
                const int q3 = mesh.AddVertex(p3, n, kWhite, oa / uScale, va);
                addFacing(mesh, {q0, q1, q2, q3}, {p0, p1, p2, p3}, n);
            };
            const bool hasKerb = kerb[static_cast<size_t>(i)] != 0;
            // This band is always filled, with grass where there is no kerb, so no gap opens
            // beside the road. Dividing by the kerb's width makes its texture span the kerb
            // exactly once; grass repeats every 8 m.
            strip(hasKerb ? m_kerb : m_grass, halfRoad, halfRoad + src.kerbWidth, hasKerb ? src.kerbWidth : 8.0f);
            strip(m_grass, halfRoad + src.kerbWidth, vergeEnd, 8.0f);
            strip(sand[static_cast<size_t>(i)] ? m_sand : m_grass, vergeEnd, runoffEnd, 8.0f);

            if (src.wallHeight > 0.0f)
            {
                // Inside a tight bend the wall moves in with the cut bands, but stays at least 1 m
                // from the road's edge.
                const float wa = std::min(runoffEnd, std::max(la, halfRoad + 1.0f));
                const float wb = std::min(runoffEnd, std::max(lb, halfRoad + 1.0f));
                const float h = src.wallHeight;
                // Face towards the road, top, back.
                const Vec3 f0 = SurfacePoint(a, side * wa), f1 = SurfacePoint(b, side * wb);
                const Vec3 up{0.0f, h, 0.0f};
                // The thickness is laid out level, not along the bank, so the top stays flat
                // across.
                const Vec3 back0 = f0 + a.right * (side * kWallDepth), back1 = f1 + b.right * (side * kWallDepth);
                struct Face
                {
                    Vec3 a0, a1, b1, b0;  // two rows: a at sample i, b at sample i + 1
                    Vec3 normal;
                    float u0, u1;
                };
                // The three faces share one texture across: its first half on the road side, the
                // next tenth on top, the rest on the back. There is no underside.
                const Face faces[3] = {
                    {f0, f0 + up, f1 + up, f1, a.right * static_cast<float>(-side), 0.0f, 0.5f},
                    {f0 + up, back0 + up, back1 + up, f1 + up, {0.0f, 1.0f, 0.0f}, 0.5f, 0.6f},
                    {back0 + up, back0, back1, back1 + up, a.right * static_cast<float>(side), 0.6f, 1.0f},
                };
                for (const Face& face : faces)
                {
                    const float va = a.s / 6.0f;
                    const float vb = va + m_spacing / 6.0f;
                    const int q0 = m_wall.AddVertex(face.a0, face.normal, kWhite, face.u0, va);
                    const int q1 = m_wall.AddVertex(face.a1, face.normal, kWhite, face.u1, va);
                    const int q2 = m_wall.AddVertex(face.b1, face.normal, kWhite, face.u1, vb);
                    const int q3 = m_wall.AddVertex(face.b0, face.normal, kWhite, face.u0, vb);
                    addFacing(m_wall, {q0, q1, q2, q3}, {face.a0, face.a1, face.b1, face.b0}, face.normal);
                }
            }
            // Beyond the wall the land falls away to the plain the circuit sits on.
            const float fa0 = std::min(runoffEnd + kWallDepth, std::max(la, halfRoad + 1.0f));
            const float fb0 = std::min(runoffEnd + kWallDepth, std::max(lb, halfRoad + 1.0f));
            const float fa1 = std::min(runoffEnd + kWallDepth + src.fieldWidth, std::max(la, halfRoad + 1.0f));
            const float fb1 = std::min(runoffEnd + kWallDepth + src.fieldWidth, std::max(lb, halfRoad + 1.0f));
            if (fa1 - fa0 > 0.5f || fb1 - fb0 > 0.5f)
            {
                Vec3 p0 = SurfacePoint(a, side * fa0), p1 = SurfacePoint(b, side * fb0);
                Vec3 p2 = SurfacePoint(b, side * fb1), p3 = SurfacePoint(a, side * fa1);
                // Only the outer corners drop to the land's height; the inner ones stay on the
                // track's banked surface, so the slope takes up the difference.
                p2.y = LandHeight(p2.x, p2.z);
                p3.y = LandHeight(p3.x, p3.z);
                Vec3 n = Normalize(Cross(p1 - p0, p3 - p0));
                if (n.y < 0.0f)
                    n = -n;
                const float va = a.s / 20.0f, vb = va + m_spacing / 20.0f;
                const int q0 = m_field.AddVertex(p0, n, kWhite, 0.0f, va);
                const int q1 = m_field.AddVertex(p1, n, kWhite, 0.0f, vb);
                const int q2 = m_field.AddVertex(p2, n, kWhite, src.fieldWidth / 20.0f, vb);
                const int q3 = m_field.AddVertex(p3, n, kWhite, src.fieldWidth / 20.0f, va);
                addFacing(m_field, {q0, q1, q2, q3}, {p0, p1, p2, p3}, n);
            }
        }
    }

    // The plain under everything, reaching past the horizon's fog.
    float minX = 0.0f, maxX = 0.0f, minZ = 0.0f, maxZ = 0.0f;
    CentreLineBounds(minX, maxX, minZ, maxZ);
    const float pad = 2000.0f;
    m_ground.BeginSubset("ground", land, "prelit");
    const Vec3 up{0.0f, 1.0f, 0.0f};
    // Cut into cells along the edges of every basin, so that the water shows through its holes.
    std::vector<float> xs = {minX - pad, maxX + pad}, zs = {minZ - pad, maxZ + pad};
    for (const TrackPlacement& place : src.placements)
        if (place.kind == TrackPlacement::Water)
        {
            // Basin edges beyond the plain are pulled back to its border, so a far-off basin
            // cannot enlarge it.
            xs.push_back(std::clamp(place.v[0], minX - pad, maxX + pad));
            xs.push_back(std::clamp(place.v[2], minX - pad, maxX + pad));
            zs.push_back(std::clamp(place.v[1], minZ - pad, maxZ + pad));
            zs.push_back(std::clamp(place.v[3], minZ - pad, maxZ + pad));
        }
    std::sort(xs.begin(), xs.end());
    std::sort(zs.begin(), zs.end());
    // Basins that share an edge would otherwise leave cells of no width. unique removes only
    // neighbouring repeats, so the sort has to come first.
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
    const float groundY = m_groundLevel - 0.05f;
    // The salt's plates are large: a tile that repeats every 20 m would print a pattern on the flat.
    const float kGroundTile = src.scenery == TrackScenery::Saltflat ? 55.0f : 20.0f;
    if (m_rolling)
    {
        // Rolling land near the circuit on a grid, sunk a little so that it stays under the
        // field's slopes between its corners; the flat plain beyond it.
        constexpr float kCell = 40.0f, kMargin = 400.0f, kSink = 0.5f;
        const float x0 = minX - kMargin, z0 = minZ - kMargin;
        // Rounded up to whole cells, so the grid may overshoot on the high side: 1010 m of track
        // plus margins is 1810 m, giving 46 cells and 1840 m. The surrounding plain must therefore
        // start at gx1 and gz1, not at the bounds plus margin.
        const int nx = static_cast<int>(std::ceil((maxX - minX + 2.0f * kMargin) / kCell));
        const int nz = static_cast<int>(std::ceil((maxZ - minZ + 2.0f * kMargin) / kCell));
        std::vector<float> heights(static_cast<size_t>((nx + 1) * (nz + 1)));
        for (int j = 0; j <= nz; ++j)
            for (int i = 0; i <= nx; ++i)
            {
                // The rim is forced to the height of the flat plain around it so that the two meet
                // without a step.
                const bool edge = i == 0 || j == 0 || i == nx || j == nz;
                heights[static_cast<size_t>(j * (nx + 1) + i)] =
                    edge ? groundY - kSink : LandHeight(x0 + kCell * static_cast<float>(i), z0 + kCell * static_cast<float>(j)) - kSink;
            }
        auto height = [&](int i, int j) { return heights[static_cast<size_t>(std::clamp(j, 0, nz) * (nx + 1) + std::clamp(i, 0, nx))]; };
        // Indices are relative to the whole mesh, so the grid's own numbering is offset by what is
        // already there.
        const int first = m_ground.VertexCount();
        for (int j = 0; j <= nz; ++j)
            for (int i = 0; i <= nx; ++i)
            {
                const float x = x0 + kCell * static_cast<float>(i), z = z0 + kCell * static_cast<float>(j);
                // The normal from the slopes, so the land is lit as it lies.
                const Vec3 n = Normalize({height(i - 1, j) - height(i + 1, j), 2.0f * kCell, height(i, j - 1) - height(i, j + 1)});
                m_ground.AddVertex({x, height(i, j), z}, n, kWhite, x / kGroundTile, z / kGroundTile);
            }
        for (int j = 0; j < nz; ++j)
            for (int i = 0; i < nx; ++i)
            {
                const int a = first + j * (nx + 1) + i;
                m_ground.AddQuad(a, a + nx + 1, a + nx + 2, a + 1);
            }
        const float gx1 = x0 + kCell * static_cast<float>(nx), gz1 = z0 + kCell * static_cast<float>(nz);
        // Three by three cells with the grid in the middle, leaving eight flat quads around it.
        xs = {minX - pad, x0, gx1, maxX + pad};
        zs = {minZ - pad, z0, gz1, maxZ + pad};
        for (size_t ix = 0; ix + 1 < xs.size(); ++ix)
            for (size_t iz = 0; iz + 1 < zs.size(); ++iz)
            {
                if (ix == 1 && iz == 1)
                    continue;  // the grid
                const float ax = xs[ix], bx = xs[ix + 1], az = zs[iz], bz = zs[iz + 1];
                const float y = groundY - kSink;
                const int g0 = m_ground.AddVertex({ax, y, az}, up, kWhite, ax / kGroundTile, az / kGroundTile);
                const int g1 = m_ground.AddVertex({ax, y, bz}, up, kWhite, ax / kGroundTile, bz / kGroundTile);
                const int g2 = m_ground.AddVertex({bx, y, bz}, up, kWhite, bx / kGroundTile, bz / kGroundTile);
                const int g3 = m_ground.AddVertex({bx, y, az}, up, kWhite, bx / kGroundTile, az / kGroundTile);
                m_ground.AddQuad(g0, g1, g2, g3);
            }
        // Emptied so that the flat plain's loops below run zero times; otherwise a second surface
        // would be laid over this one.
        xs.clear();
        zs.clear();
    }
    for (size_t ix = 0; ix + 1 < xs.size(); ++ix)
        for (size_t iz = 0; iz + 1 < zs.size(); ++iz)
        {
            // Testing the centre is enough, because basin edges are also cell edges and no cell is
            // partly wet. The first two values of a basin must be its lower x and z, or nothing
            // matches and no hole is cut.
            const float cx = (xs[ix] + xs[ix + 1]) * 0.5f, cz = (zs[iz] + zs[iz + 1]) * 0.5f;
            bool wet = false;
            for (const TrackPlacement& place : src.placements)
                wet = wet || (place.kind == TrackPlacement::Water && cx > place.v[0] && cx < place.v[2] &&
                              cz > place.v[1] && cz < place.v[3]);
            if (wet)
                continue;
            const float x0 = xs[ix], x1 = xs[ix + 1], z0 = zs[iz], z1 = zs[iz + 1];
            const int g0 = m_ground.AddVertex({x0, groundY, z0}, up, kWhite, x0 / kGroundTile, z0 / kGroundTile);
            const int g1 = m_ground.AddVertex({x0, groundY, z1}, up, kWhite, x0 / kGroundTile, z1 / kGroundTile);
            const int g2 = m_ground.AddVertex({x1, groundY, z1}, up, kWhite, x1 / kGroundTile, z1 / kGroundTile);
            const int g3 = m_ground.AddVertex({x1, groundY, z0}, up, kWhite, x1 / kGroundTile, z0 / kGroundTile);
            m_ground.AddQuad(g0, g1, g2, g3);
        }

    // Start line and grid boxes, painted just above the asphalt.
    m_startLine.BeginSubset("startline", "startline.dds", "prelit");
    {
        // The line is 1.5 m long, centred on the start. SampleAt handles a start closer than that
        // to the lap's seam.
        const TrackSample a = SampleAt(src.start - 0.75f);
        const TrackSample b = SampleAt(src.start + 0.75f);
        const Vec3 lift{0.0f, 0.015f, 0.0f};
        const int q0 = m_startLine.AddVertex(SurfacePoint(a, -halfRoad) + lift, up, kWhite, 0.0f, 0.0f);
        const int q1 = m_startLine.AddVertex(SurfacePoint(b, -halfRoad) + lift, up, kWhite, 0.0f, 1.0f);
        // One texture repeat per 1.5 m of width keeps the tiles square: a 12 m road shows eight.
        const int q2 = m_startLine.AddVertex(SurfacePoint(b, halfRoad) + lift, up, kWhite, src.roadWidth / 1.5f, 1.0f);
        const int q3 = m_startLine.AddVertex(SurfacePoint(a, halfRoad) + lift, up, kWhite, src.roadWidth / 1.5f, 0.0f);
        m_startLine.AddQuad(q0, q1, q2, q3);
    }
    m_gridMarks.BeginSubset("gridbox", "gridbox.dds", "prelitalpha");
    for (const Vec3& slot : m_grid)
    {
        // The slot is the car's centre; the box is drawn around it, nose to the front edge.
        const float sSlot = m_slotS[&slot - m_grid];
        const float off   = m_slotOffset[&slot - m_grid];
        const TrackSample a = SampleAt(sSlot - 2.6f);
        const TrackSample b = SampleAt(sSlot + 2.6f);
        const Vec3 lift{0.0f, 0.015f, 0.0f};
        // The texture's v runs from 1 at the rear to 0 at the nose. The box is 5.2 m long and 2.6
        // m wide.
        const int q0 = m_gridMarks.AddVertex(SurfacePoint(a, off - 1.3f) + lift, up, kWhite, 0.0f, 1.0f);
        const int q1 = m_gridMarks.AddVertex(SurfacePoint(b, off - 1.3f) + lift, up, kWhite, 0.0f, 0.0f);
        const int q2 = m_gridMarks.AddVertex(SurfacePoint(b, off + 1.3f) + lift, up, kWhite, 1.0f, 0.0f);
        const int q3 = m_gridMarks.AddVertex(SurfacePoint(a, off + 1.3f) + lift, up, kWhite, 1.0f, 1.0f);
        m_gridMarks.AddQuad(q0, q1, q2, q3);
    }

    // Pairs the meshes that take part in physics with their surface kinds. They are held by
    // address, so the builder's meshes must stay where they are while the list is in use. Fields,
    // ground and painted marks are not in it.
    m_physicsParts = {{&m_road, Asphalt}, {&m_kerb, Rumble}, {&m_grass, docks ? Concrete : Grass}, {&m_sand, Sand}, {&m_wall, Concrete}};
}
