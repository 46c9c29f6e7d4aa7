// Named 3D path: a spline of dimension 3 with its arc length, read from ".pth" records (racing
// lines, the track's named paths, camera paths).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/core/CurvedPath.h"
#include "engine/core/Geometry.h"

class C3DPath
{
public:
    // Most keys a path record may hold. Measuring the length walks a thousand samples per key,
    // about 10 ms per thousand keys, so a record of millions would hold a load up for minutes;
    // this is far above any course (a key every metre of 60 km) and loads in well under a second.
    static constexpr int32_t kMaxKeys = 65536;

    C3DPath();
    virtual ~C3DPath() = default;

    // One record from an open file. False after reading only the version when it is not 1; false
    // with the path left empty when the record is cut short, its dimension is not 3 or its count
    // is negative or above kMaxKeys. A name without a terminator is cut at 259 bytes.
    bool  Load(FILE* file);
    void  ComputeLength();
    float FindNearestParam(const Vec3& position) const;         // i + f on the key polyline; 0 with < 2 keys
    // FindNearestParam of count positions (stride bytes apart) into out, the polyline bounded once.
    void  FindNearestParams(const Vec3* positions, int32_t count, size_t stride, float* out) const;
    // Keys evenly spaced along the curve; measure false leaves the length unset (0) for a caller
    // that moves the keys and measures them itself.
    void  Resample(float density, bool measure = true);
    void  Clear();

    bool Evaluate(Vec3& out, float t) const;

    CCurvedPath&       GetCurve() { return m_curve; }
    const CCurvedPath& GetCurve() const { return m_curve; }
    const char*        GetName() const { return m_name; }
    void               SetName(const char* name);                // cut at 259 bytes
    float              GetLength() const { return m_length; }
    int32_t            GetRebuiltFlag() const { return m_rebuilt; } // 0 only while Resample rebuilds
    Vec3               GetKeyPosition(int32_t index) const;

private:
    CCurvedPath m_curve;
    char        m_name[260];
    float       m_length  = 0.0f;
    int32_t     m_rebuilt = 1;
};

// Bounding spheres of the segments of a closed polyline (segment i joins point i to point
// (i + 1) mod count) and of runs of consecutive segments, for nearest-segment searches that must
// give exactly the answer of the plain scan: a run or a segment whose sphere lies beyond the best
// distance found so far cannot hold the winner and is passed over. The tests carry a margin for
// float rounding, so a caller's own distance measure (any that rounds no worse than
// ClosestPointOnSegment) is never undercut.
class CSegmentRuns
{
public:
    static constexpr int32_t kRunLength = 16;
    static constexpr int32_t kRunsPerGroup = 8;  // a group bounds this many runs

    // stride: bytes from one point to the next (points may sit inside larger records).
    void    Build(const Vec3* points, int32_t count, size_t stride = sizeof(Vec3));
    void    Clear();
    int32_t GetPointCount() const { return m_pointCount; }

    // Over segments 0 .. segments - 1 of a polyline of pointCount points: the lowest index among
    // the smallest distance(i) below start, as a scan that replaces only on a strictly smaller
    // value finds it; -1 when none is below start. bestDistance receives the winner's distance.
    // A polyline of another point count than the one built (or more segments than points) gets
    // the plain scan. hint, a segment likely to be near (the last answer for a moving point),
    // only saves work: any hint gives the same answer.
    template <class Distance>
    int32_t FindNearest(const Vec3& position, int32_t pointCount, int32_t segments, float start,
                        Distance&& distance, float* bestDistance = nullptr, int32_t hint = -1) const;

private:
    struct Sphere
    {
        Vec3  centre;
        float radius = 0.0f; // NaN when a point is not finite: such a sphere never passes anything over
    };
    struct Run
    {
        Sphere bounds;
        float  scale = 0.0f; // largest coordinate magnitude and radius of the run, for the margin
    };
    // Whether nothing inside the sphere can be nearer than best (nor as near: a tie may win).
    static bool Beyond(const Sphere& sphere, const Vec3& position, float best, float margin)
    {
        const Vec3  d = position - sphere.centre;
        const float reach = best + sphere.radius + margin;
        return d.x * d.x + d.y * d.y + d.z * d.z > reach * reach;
    }

    // Bounds of points first .. last (wrapping), with the scale its margin needs.
    template <class Point>
    static Run Bound(const Point& point, int32_t first, int32_t last);

    std::vector<Run>    m_groups;  // kRunsPerGroup runs each: a far group skips its runs' tests
    std::vector<Run>    m_runs;
    std::vector<Sphere> m_segments;
    int32_t             m_pointCount = 0;
};

template <class Distance>
int32_t CSegmentRuns::FindNearest(const Vec3& position, int32_t pointCount, int32_t segments, float start,
                                  Distance&& distance, float* bestDistance, int32_t hint) const
{
    int32_t best = -1;
    float   bestValue = start;
    auto visit = [&](int32_t i) {
        const float d = distance(i);
        if (d < bestValue || (d == bestValue && best >= 0 && i < best))
        {
            bestValue = d;
            best = i;
        }
    };

    if (pointCount != m_pointCount || segments > m_pointCount || m_runs.empty())
    {
        // No bounds for this polyline: the plain scan.
        for (int32_t i = 0; i < segments; ++i)
            visit(i);
    }
    else
    {
        const float positionScale =
            std::fmax(std::fabs(position.x), std::fmax(std::fabs(position.y), std::fabs(position.z)));
        // Rounding in the caller's distance and in these tests stays far inside this margin.
        auto margin = [&](const Run& run) { return 1e-5f * (positionScale + run.scale + bestValue) + 1e-6f; };
        auto visitRun = [&](int32_t r) {
            // The margin as the run is entered: the best only shrinks, so it stays wide enough.
            const float   runMargin = margin(m_runs[static_cast<size_t>(r)]);
            const int32_t end = std::min(segments, (r + 1) * kRunLength);
            for (int32_t i = r * kRunLength; i < end; ++i)
                if (!Beyond(m_segments[static_cast<size_t>(i)], position, bestValue, runMargin))
                    visit(i);
        };
        const int32_t runs = std::min(static_cast<int32_t>(m_runs.size()), (segments + kRunLength - 1) / kRunLength);
        // A near segment first gives a tight bound: the hint, or else the segment with the
        // nearest middle in the run with the nearest centre. Then every run in order that might
        // still hold a smaller distance, or an equal one with a lower index.
        if (hint >= 0 && hint < segments)
        {
            visit(hint);
        }
        else if (runs > 0)
        {
            int32_t first = 0;
            float   firstSq = 0.0f;
            for (int32_t r = 0; r < runs; ++r)
            {
                const Vec3  d = position - m_runs[static_cast<size_t>(r)].bounds.centre;
                const float sq = d.x * d.x + d.y * d.y + d.z * d.z;
                if (r == 0 || sq < firstSq)
                {
                    first = r;
                    firstSq = sq;
                }
            }
            const int32_t end = std::min(segments, (first + 1) * kRunLength);
            int32_t       nearest = first * kRunLength;
            float         nearestSq = 0.0f;
            for (int32_t i = nearest; i < end; ++i)
            {
                const Vec3  d = position - m_segments[static_cast<size_t>(i)].centre;
                const float sq = d.x * d.x + d.y * d.y + d.z * d.z;
                if (i == first * kRunLength || sq < nearestSq)
                {
                    nearest = i;
                    nearestSq = sq;
                }
            }
            if (nearest < end)
                visit(nearest);
        }
        const int32_t groups = std::min(static_cast<int32_t>(m_groups.size()), (runs + kRunsPerGroup - 1) / kRunsPerGroup);
        for (int32_t g = 0; g < groups; ++g)
        {
            const Run& group = m_groups[static_cast<size_t>(g)];
            if (Beyond(group.bounds, position, bestValue, margin(group)))
                continue;
            const int32_t end = std::min(runs, (g + 1) * kRunsPerGroup);
            for (int32_t r = g * kRunsPerGroup; r < end; ++r)
            {
                const Run& run = m_runs[static_cast<size_t>(r)];
                if (!Beyond(run.bounds, position, bestValue, margin(run)))
                    visitRun(r);
            }
        }
    }
    if (bestDistance)
        *bestDistance = bestValue;
    return best;
}
