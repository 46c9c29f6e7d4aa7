// Racing lines, their target speeds, lap tracking, the start grid and the trackside cameras.
#include <algorithm>
#include <cmath>

#include "tools/content/TrackBuilder.h"

namespace {

// Signed curvature (1/m) of the horizontal circle through three points; positive turns right.
float Curvature(Vec3 a, Vec3 b, Vec3 c)
{
    const float abx = b.x - a.x, abz = b.z - a.z;
    const float bcx = c.x - b.x, bcz = c.z - b.z;
    const float acx = c.x - a.x, acz = c.z - a.z;
    const float cross = abz * bcx - abx * bcz;  // > 0 when turning towards +right
    const float lengths = std::sqrt((abx * abx + abz * abz) * (bcx * bcx + bcz * bcz) * (acx * acx + acz * acz));
    return lengths > 1e-6f ? 2.0f * cross / lengths : 0.0f;
}

} // namespace

float TrackLineCurvature(Vec3 a, Vec3 b, Vec3 c) { return Curvature(a, b, c); }

void CTrackBuilder::BuildRacingLine(float margin, float speedFactor, std::vector<TrackLineNode>& out) const
{
    const TrackSource& src = m_in.source;
    const bool closed = src.closed;
    constexpr float kNodeSpacing = 5.0f;
    // Nodes from the start line on, so that the first node is where the race begins.
    float first = closed ? src.start : 0.0f;
    float last  = closed ? src.start + m_length : m_samples.back().s;
    const int n = std::max(3, static_cast<int>(std::lround((last - first) / kNodeSpacing)) + (closed ? 0 : 1));
    const float step = (last - first) / static_cast<float>(closed ? n : n - 1);
    std::vector<TrackSample> frame(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        frame[static_cast<size_t>(i)] = SampleAt(first + step * static_cast<float>(i));

    const float half = src.roadWidth * 0.5f;
    const float usable = std::max(0.0f, half - margin);
    std::vector<float> d(static_cast<size_t>(n), 0.0f);
    auto idx = [&](int i) { return closed ? static_cast<size_t>(((i % n) + n) % n) : static_cast<size_t>(std::clamp(i, 0, n - 1)); };
    auto pos = [&](int i) {
        const TrackSample& f = frame[idx(i)];
        return f.centre + f.right * d[idx(i)];
    };
    // Relax the line inside the usable width: first towards the shortest way, then towards the
    // smallest change of direction, which widens the corners the way a driver takes them.
    for (int pass = 0; pass < 1400; ++pass)
    {
        const bool smooth = pass >= 300;
        for (int i = 0; i < n; ++i)
        {
            if (!closed && (i < 2 || i > n - 3))
                continue;
            Vec3 target;
            if (smooth)
                target = (pos(i - 1) * 4.0f + pos(i + 1) * 4.0f - pos(i - 2) - pos(i + 2)) * (1.0f / 6.0f);
            else
                target = (pos(i - 1) + pos(i + 1)) * 0.5f;
            const TrackSample& f = frame[static_cast<size_t>(i)];
            const float want = Dot(target - f.centre, f.right);
            float& di = d[static_cast<size_t>(i)];
            di = std::clamp(di + (want - di) * 0.8f, -usable, usable);
        }
    }

    out.assign(static_cast<size_t>(n), {});
    for (int i = 0; i < n; ++i)
    {
        const TrackSample& f = frame[static_cast<size_t>(i)];
        TrackLineNode& node = out[static_cast<size_t>(i)];
        node.position   = SurfacePoint(f, d[static_cast<size_t>(i)]);
        node.leftWidth  = half + d[static_cast<size_t>(i)];
        node.rightWidth = half - d[static_cast<size_t>(i)];
    }

    AssignLineSpeeds(TargetLateralAcceleration(m_in.tyreGrip) * speedFactor, out);
}

void CTrackBuilder::BuildLaneLine(int slot, std::vector<TrackLineNode>& out) const
{
    // A drag lane: straight down the strip at the grid slot's own offset, from the start of the
    // strip to its end, so that the car on that slot keeps its lane to the finish and beyond.
    const TrackSource& src = m_in.source;
    constexpr float kNodeSpacing = 5.0f;
    const float last = m_samples.back().s;
    const int   n = std::max(3, static_cast<int>(std::lround(last / kNodeSpacing)) + 1);
    const float step = last / static_cast<float>(n - 1);
    const float half = src.roadWidth * 0.5f;
    const float offset = m_slotOffset[slot];
    out.assign(static_cast<size_t>(n), {});
    for (int i = 0; i < n; ++i)
    {
        TrackLineNode& node = out[static_cast<size_t>(i)];
        node.position   = SurfacePoint(SampleAt(step * static_cast<float>(i)), offset);
        node.leftWidth  = half + offset;
        node.rightWidth = half - offset;
    }
    AssignLineSpeeds(TargetLateralAcceleration(m_in.tyreGrip), out);
}

void CTrackBuilder::AssignLineSpeeds(float lateral, std::vector<TrackLineNode>& out) const
{
    const bool closed = m_in.source.closed;
    const int  n = static_cast<int>(out.size());
    auto idx = [&](int i) { return closed ? static_cast<size_t>(((i % n) + n) % n) : static_cast<size_t>(std::clamp(i, 0, n - 1)); };
    // Target speeds: the corner speed the grip allows, then what acceleration and braking can
    // reach from the neighbours. Curvature is taken as the worst of each node and its neighbours
    // so that the spline the drivers follow never asks more than the nodes promise.
    const float top = kTopTargetSpeed / 3.6f;
    std::vector<float> curve(static_cast<size_t>(n), 0.0f), v(static_cast<size_t>(n), top);
    for (int i = 0; i < n; ++i)
        if (closed || (i > 0 && i < n - 1))
            curve[static_cast<size_t>(i)] = std::fabs(Curvature(out[idx(i - 1)].position, out[idx(i)].position, out[idx(i + 1)].position));
    for (int i = 0; i < n; ++i)
    {
        float c = 0.0f;
        for (int k = -2; k <= 2; ++k)
            c = std::max(c, curve[idx(i + k)]);
        if (c > 1e-6f)
            v[static_cast<size_t>(i)] = std::min(top, std::sqrt(lateral / c));
    }
    if (!closed)
        v.back() = 0.0f;  // stop before the end of the strip
    auto gap = [&](int i) { return ::Length(out[idx(i + 1)].position - out[idx(i)].position); };
    constexpr float kBraking = 7.5f;   // m/s^2: what the weakest brakes hold from the top speeds down
    const int laps = closed ? 3 : 1;
    for (int lap = 0; lap < laps; ++lap)
    {
        for (int k = 0; k < n; ++k)  // forward: what the engine can add
        {
            const int i = closed ? k : std::min(k, n - 2);
            if (!closed && k >= n - 1)
                break;
            const float vi = v[idx(i)];
            const float accel = std::max(0.6f, 7.0f * (1.0f - vi / (top * 1.1f)));  // the quickest car
            v[idx(i + 1)] = std::min(v[idx(i + 1)], std::sqrt(vi * vi + 2.0f * accel * gap(i)));
        }
        for (int k = n - 1; k >= 0; --k)  // backward: where braking must begin
        {
            if (!closed && k == n - 1)
                continue;
            const float next = v[idx(k + 1)];
            v[idx(k)] = std::min(v[idx(k)], std::sqrt(next * next + 2.0f * kBraking * gap(k)));
        }
    }
    for (int i = 0; i < n; ++i)
        out[static_cast<size_t>(i)].speed = v[static_cast<size_t>(i)] * 3.6f;
}

void CTrackBuilder::BuildLapTracking(std::vector<TrackLineNode>& out) const
{
    const TrackSource& src = m_in.source;
    constexpr float kSpacing = 10.0f;
    constexpr float kAhead   = 1.0f;   // the first node sits just past the line, ahead of the grid
    const float first = src.start + kAhead;
    std::vector<float> at;
    if (src.closed)
    {
        const int n = std::max(2, static_cast<int>(std::lround(m_length / kSpacing)));
        for (int i = 0; i < n; ++i)
            at.push_back(first + m_length * static_cast<float>(i) / static_cast<float>(n));
    }
    else
    {
        // An open line finishes only as four nodes with the third on the finish line (the
        // quarter mile): the race crosses it by staying on the last segment, past the line.
        constexpr float kQuarterMile = 402.336f;
        const float end    = m_samples.back().s;
        const float finish = std::min(src.start + kQuarterMile, end - 2.0f * kSpacing);
        at = {first, 0.5f * (first + finish), finish, std::min(end, finish + 20.0f * kSpacing)};
    }
    const int n = static_cast<int>(at.size());
    out.assign(static_cast<size_t>(n), {});
    for (int i = 0; i < n; ++i)
    {
        const TrackSample f = SampleAt(at[static_cast<size_t>(i)]);
        TrackLineNode& node = out[static_cast<size_t>(i)];
        node.position   = f.centre;
        node.speed      = 100.0f;
        node.leftWidth  = src.roadWidth * 0.5f;
        node.rightWidth = src.roadWidth * 0.5f;
    }
}

void CTrackBuilder::BuildGrid()
{
    const TrackSource& src = m_in.source;
    const float quarter = src.roadWidth * 0.25f;
    for (int k = 0; k < kGridSlots; ++k)
    {
        float behind;
        float offset;
        if (src.drag)
        {
            behind = 3.0f + 8.0f * static_cast<float>(k / 2);  // side by side in pairs
            offset = (k % 2 == 0) ? -quarter : quarter;
        }
        else
        {
            behind = 5.0f + 7.0f * static_cast<float>(k);  // staggered, pole on the left
            offset = (k % 2 == 0) ? -quarter : quarter;
        }
        m_slotS[k]      = src.start - behind;
        m_slotOffset[k] = offset;
        m_grid[k]       = SurfacePoint(SampleAt(m_slotS[k]), offset);
    }
    const TrackSample pole = SampleAt(src.start);
    m_gridForward = pole.forward;
    m_gridRight   = pole.right;
    m_gridUp      = {0.0f, 1.0f, 0.0f};
}

void CTrackBuilder::BuildCameras()
{
    const TrackSource& src = m_in.source;
    const float back = src.roadWidth * 0.5f + src.kerbWidth + src.vergeWidth + src.runoffWidth + 3.0f;
    const float usable = src.closed ? m_length : m_samples.back().s;
    const int count = std::max(2, static_cast<int>(usable / src.cameraSpacing));
    m_cameras.clear();
    for (int i = 0; i < count; ++i)
    {
        const float s = src.start + usable * (static_cast<float>(i) + 0.5f) / static_cast<float>(count);
        const TrackSample f = SampleAt(s);
        // Outside of the corner when there is one, alternating sides on straights.
        float side = (i % 2 == 0) ? 1.0f : -1.0f;
        if (std::fabs(f.curvature) > 1.0f / 400.0f)
            side = f.curvature > 0.0f ? -1.0f : 1.0f;
        TrackCamera camera;
        camera.position = SurfacePoint(f, side * back);
        camera.position.y += 5.0f;
        camera.direction = Normalize(f.centre - camera.position);
        m_cameras.push_back(camera);
    }
}
