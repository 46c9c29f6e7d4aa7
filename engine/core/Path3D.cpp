#include "engine/core/Path3D.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/system/System.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Records are little-endian and read field by field straight into host integers and floats.
static_assert(std::endian::native == std::endian::little, "path records are read as little-endian");

namespace {

const float kSampleStep = 0.001f; // parameter step of length and resampling walks
// Samples a resampling walk notes down (8 bytes each) rather than walking the curve twice.
const int64_t kMaxNotedSamples = int64_t{1} << 20;

// t of walk step k, capped at the last key as the walks require.
float SampleParam(int64_t k, int32_t count)
{
    const double t = static_cast<double>(k) * static_cast<double>(kSampleStep);
    const double last = static_cast<double>(count - 1);
    return static_cast<float>(t < last ? t : last);
}

float Distance(const Vec3& a, const Vec3& b) { return Length(a - b); }

// One segment as the walk evaluates it: the keys, the tangents and the times Locate reads.
struct WalkSegment
{
    float p0[3] = {}, p1[3] = {}, outgoing[3] = {}, incoming[3] = {};
    float time0 = 0.0f, span = 1.0f;
    bool  linear = false;
};

// Samples of one segment, evaluated in one go: their points and each one's distance from the
// point before it (for the first, from the given last point). Every operation is the one of
// CCurvedPath::Evaluate and Length, lane by lane, so the floats are the same.
constexpr int kChunk = 256;
struct WalkChunk
{
    float t[kChunk] = {}, s[kChunk + 3] = {};
    float x[kChunk + 3] = {}, y[kChunk + 3] = {}, z[kChunk + 3] = {}, step[kChunk + 3] = {};
    int   count = 0;

    void Evaluate(const WalkSegment& g, Vec3 last)
    {
#if defined(__SSE2__)
        // The point before each lane: the last one, then the lanes below it.
        auto before = [](__m128 v, float first) {
            return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), _mm_set_ss(first));
        };
        auto top = [](__m128 v) { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))); };
        for (int j = 0; j < count; j += 4)
        {
            const __m128 sv = _mm_loadu_ps(s + j);
            __m128 xv, yv, zv;
            if (g.linear)
            {
                xv = _mm_add_ps(_mm_set1_ps(g.p0[0]), _mm_mul_ps(sv, _mm_set1_ps(g.p1[0] - g.p0[0])));
                yv = _mm_add_ps(_mm_set1_ps(g.p0[1]), _mm_mul_ps(sv, _mm_set1_ps(g.p1[1] - g.p0[1])));
                zv = _mm_add_ps(_mm_set1_ps(g.p0[2]), _mm_mul_ps(sv, _mm_set1_ps(g.p1[2] - g.p0[2])));
            }
            else
            {
                const __m128 s2 = _mm_mul_ps(sv, sv);
                const __m128 s3 = _mm_mul_ps(s2, sv);
                const __m128 h1 = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(3.0f), s2), _mm_mul_ps(_mm_set1_ps(2.0f), s3));
                const __m128 h0 = _mm_sub_ps(_mm_set1_ps(1.0f), h1);
                const __m128 h2 = _mm_add_ps(_mm_sub_ps(s3, _mm_mul_ps(_mm_set1_ps(2.0f), s2)), sv);
                const __m128 h3 = _mm_sub_ps(s3, s2);
                auto blend = [&](int c) {
                    __m128 v = _mm_add_ps(_mm_mul_ps(h0, _mm_set1_ps(g.p0[c])), _mm_mul_ps(h1, _mm_set1_ps(g.p1[c])));
                    v = _mm_add_ps(v, _mm_mul_ps(h2, _mm_set1_ps(g.outgoing[c])));
                    return _mm_add_ps(v, _mm_mul_ps(h3, _mm_set1_ps(g.incoming[c])));
                };
                xv = blend(0);
                yv = blend(1);
                zv = blend(2);
            }
            const __m128 dx = _mm_sub_ps(xv, before(xv, last.x));
            const __m128 dy = _mm_sub_ps(yv, before(yv, last.y));
            const __m128 dz = _mm_sub_ps(zv, before(zv, last.z));
            const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
            _mm_storeu_ps(x + j, xv);
            _mm_storeu_ps(y + j, yv);
            _mm_storeu_ps(z + j, zv);
            _mm_storeu_ps(step + j, _mm_sqrt_ps(d2));
            last = {top(xv), top(yv), top(zv)};
        }
#else
        for (int j = 0; j < count; ++j)
        {
            Vec3 p;
            if (g.linear)
            {
                p = {CCurvedPath::Straight(s[j], g.p0[0], g.p1[0]), CCurvedPath::Straight(s[j], g.p0[1], g.p1[1]),
                     CCurvedPath::Straight(s[j], g.p0[2], g.p1[2])};
            }
            else
            {
                float h[4];
                CCurvedPath::HermiteBasis(s[j], h);
                p = {CCurvedPath::Blend(h, g.p0[0], g.p1[0], g.outgoing[0], g.incoming[0]),
                     CCurvedPath::Blend(h, g.p0[1], g.p1[1], g.outgoing[1], g.incoming[1]),
                     CCurvedPath::Blend(h, g.p0[2], g.p1[2], g.outgoing[2], g.incoming[2])};
            }
            x[j] = p.x;
            y[j] = p.y;
            z[j] = p.z;
            step[j] = Distance(p, last);
            last = p;
        }
#endif
    }
};

// Every sample of the walk that evaluates, in order: t = 0, 0.001, ... while below the last key,
// as visit(point, t, distance from the previous point; meaningless for the first). The same
// points as C3DPath::Evaluate: each segment's tangents are worked out once on entering it and its
// samples are evaluated together. A curve of another dimension than 3 has no points.
template <class Visit>
void WalkSamples(const CCurvedPath& curve, Visit&& visit)
{
    const int32_t count = curve.GetCount();
    if (curve.GetDimension() != 3)
        return;
    int32_t     segment = -1;
    WalkSegment g;
    auto        chunk = std::make_unique<WalkChunk>();
    Vec3        last;
    int64_t     k = 0;
    bool        done = false;
    while (!done)
    {
        // The next samples of one segment.
        chunk->count = 0;
        while (chunk->count < kChunk)
        {
            const float t = SampleParam(k, count);
            if (!(t < static_cast<float>(count - 1)))
            {
                done = true;
                break;
            }
            float s = 0.0f;
            // Within the segment of the last sample: Locate's own arithmetic on the kept times
            // (the walk's t is never negative, so truncation is the segment test). x / 1 is x.
            if (segment >= 0 && static_cast<int32_t>(t) == segment)
            {
                s = g.span == 1.0f ? t - g.time0 : (t - g.time0) / g.span;
            }
            else
            {
                if (chunk->count > 0)
                    break; // a new segment starts the next chunk
                int32_t i = 0;
                if (!curve.Locate(t, i, s))
                {
                    ++k;
                    continue;
                }
                segment = i;
                const float* p0 = curve.GetKey(i).values.get();
                const float* p1 = curve.GetKey(i + 1).values.get();
                for (int32_t c = 0; c < 3; ++c)
                {
                    g.p0[c] = p0[c];
                    g.p1[c] = p1[c];
                    curve.SegmentTangents(i, c, g.outgoing[c], g.incoming[c]);
                }
                g.linear = curve.GetKey(i + 1).linear;
                g.time0 = curve.GetKey(i).time;
                g.span = curve.GetKey(i + 1).time - g.time0;
            }
            chunk->t[chunk->count] = t;
            chunk->s[chunk->count] = s;
            ++chunk->count;
            ++k;
        }
        if (chunk->count == 0)
            continue;
        chunk->Evaluate(g, last);
        for (int j = 0; j < chunk->count; ++j)
            visit(Vec3{chunk->x[j], chunk->y[j], chunk->z[j]}, chunk->t[j], chunk->step[j]);
        const int n = chunk->count - 1;
        last = {chunk->x[n], chunk->y[n], chunk->z[n]};
    }
}

} // namespace

C3DPath::C3DPath() : m_curve(3) { m_name[0] = '\0'; }

void C3DPath::Clear()
{
    m_curve.SetDimension(3);
    m_name[0] = '\0';
    m_length = 0.0f;
}

void C3DPath::SetName(const char* name)
{
    std::strncpy(m_name, name ? name : "", sizeof(m_name) - 1);
    m_name[sizeof(m_name) - 1] = '\0';
}

bool C3DPath::Load(FILE* file)
{
    if (!file)
        return false;
    int32_t version = 0;
    if (std::fread(&version, sizeof(version), 1, file) != 1 || version != 1)
        return false;

    char name[260];
    int32_t dimension = 0;
    int32_t count = 0;
    if (std::fread(name, 1, sizeof(name), file) != sizeof(name) || std::fread(&dimension, 4, 1, file) != 1 ||
        std::fread(&count, 4, 1, file) != 1 || dimension != 3 || count < 0)
    {
        // Everything downstream treats keys as 3D points: another dimension is a damaged record.
        Clear();
        return false;
    }
    name[sizeof(name) - 1] = '\0';
    if (count > kMaxKeys)
    {
        sys::DebugOutput("PATH: %s holds %d keys, more than the %d a path may have\n", name, count, kMaxKeys);
        Clear();
        return false;
    }
    std::memcpy(m_name, name, sizeof(m_name));
    m_curve.SetDimension(dimension);
    for (int32_t i = 0; i < count; ++i)
    {
        float key[3];
        if (std::fread(key, sizeof(float), 3, file) != 3)
        {
            Clear();
            return false;
        }
        m_curve.AddKey(key);
    }
    ComputeLength();
    return true;
}

bool C3DPath::Evaluate(Vec3& out, float t) const
{
    if (m_curve.GetDimension() != 3)
        return false; // out holds three floats, no more and no fewer
    float v[3];
    if (!m_curve.Evaluate(v, t))
        return false;
    out = {v[0], v[1], v[2]};
    return true;
}

Vec3 C3DPath::GetKeyPosition(int32_t index) const
{
    const float* v = m_curve.GetKey(index).values.get();
    return {v[0], v[1], v[2]};
}

void C3DPath::ComputeLength()
{
    m_length = 0.0f;
    const int32_t count = m_curve.GetCount();
    if (count == 0)
        return;
    // Summed in a local: the walk's one serial chain stays in a register.
    float length = 0.0f;
    Vec3  previous;
    bool  havePrevious = false;
    WalkSamples(m_curve, [&](const Vec3& p, float, float step) {
        if (havePrevious)
            length += step;
        previous = p;
        havePrevious = true;
    });
    if (havePrevious)
        length += Distance(GetKeyPosition(count - 1), previous);
    m_length = length;
}

float C3DPath::FindNearestParam(const Vec3& position) const
{
    const int32_t count = m_curve.GetCount();
    float best = 0.0f;
    float bestDistance = 0.0f;
    for (int32_t i = 0; i + 1 < count; ++i)
    {
        float f = 0.0f;
        const float d = ClosestPointOnSegment(position, GetKeyPosition(i), GetKeyPosition(i + 1), nullptr, &f);
        if (i == 0 || d < bestDistance)
        {
            bestDistance = d;
            best = static_cast<float>(i) + f;
        }
    }
    return best;
}

void C3DPath::FindNearestParams(const Vec3* positions, int32_t count, size_t stride, float* out) const
{
    const int32_t keyCount = m_curve.GetCount();
    std::vector<Vec3> keys(static_cast<size_t>(keyCount));
    for (int32_t i = 0; i < keyCount; ++i)
        keys[static_cast<size_t>(i)] = GetKeyPosition(i);
    CSegmentRuns runs;
    runs.Build(keys.data(), keyCount);
    const char* at = reinterpret_cast<const char*>(positions);
    for (int32_t n = 0; n < count; ++n, at += stride)
    {
        const Vec3 position = *reinterpret_cast<const Vec3*>(at);
        float&     result = out[n];
        result = 0.0f;
        if (keyCount < 2)
            continue;
        // As the plain scan: the first segment sets the mark whatever its distance (a NaN one
        // stays), and only a strictly nearer segment replaces it.
        float f0 = 0.0f;
        const float d0 = ClosestPointOnSegment(position, keys[0], keys[1], nullptr, &f0);
        result = f0;
        if (std::isnan(d0))
            continue;
        float f = 0.0f;
        const int32_t best = runs.FindNearest(position, keyCount, keyCount - 1, d0, [&](int32_t i) {
            return ClosestPointOnSegment(position, keys[static_cast<size_t>(i)], keys[static_cast<size_t>(i) + 1], nullptr, &f);
        });
        if (best > 0)
        {
            ClosestPointOnSegment(position, keys[static_cast<size_t>(best)], keys[static_cast<size_t>(best) + 1], nullptr, &f);
            result = static_cast<float>(best) + f;
        }
    }
}

void C3DPath::Resample(float density, bool measure)
{
    const int32_t count = m_curve.GetCount();
    // A spacing from a non-positive density would be infinite or negative: nothing sensible to do.
    if (count < 3 || !(density > 0.0f) || !std::isfinite(density) || m_curve.GetDimension() != 3)
        return;

    m_rebuilt = 0;
    std::vector<Vec3> kept;
    // A point is kept where the distance walked reaches the next multiple of the spacing, and the
    // spacing needs the whole length first. One walk measures and notes each sample's parameter
    // and distance so far; the points are then picked from the notes. A curve too long to note
    // is walked twice.
    const int64_t samples = static_cast<int64_t>(count - 1) * 1000 + 1;
    if (samples <= kMaxNotedSamples)
    {
        std::vector<float> params, running;
        params.reserve(static_cast<size_t>(samples));
        running.reserve(static_cast<size_t>(samples));
        float length = 0.0f;
        Vec3  previous;
        bool  havePrevious = false;
        WalkSamples(m_curve, [&](const Vec3& p, float t, float step) {
            if (havePrevious)
                length += step;
            previous = p;
            havePrevious = true;
            params.push_back(t);
            running.push_back(length);
        });
        if (havePrevious)
            length += Distance(GetKeyPosition(count - 1), previous);
        m_length = length;
        const float spacing = (m_length / static_cast<float>(count)) / density;
        for (size_t n = 0; n < running.size(); ++n)
        {
            if (static_cast<float>(kept.size()) * spacing <= running[n])
            {
                // The sample before this one (the first sample itself at the start).
                Vec3 p;
                Evaluate(p, params[n > 0 ? n - 1 : 0]);
                kept.push_back(p);
            }
        }
    }
    else
    {
        ComputeLength();
        const float spacing = (m_length / static_cast<float>(count)) / density;
        Vec3  previous;
        bool  havePrevious = false;
        float running = 0.0f;
        WalkSamples(m_curve, [&](const Vec3& p, float, float step) {
            if (havePrevious)
                running += step;
            if (static_cast<float>(kept.size()) * spacing <= running)
                kept.push_back(havePrevious ? previous : p);
            previous = p;
            havePrevious = true;
        });
    }
    if (kept.size() < static_cast<size_t>(count))
        kept.push_back(GetKeyPosition(count - 1));

    m_curve.Clear();
    for (const Vec3& p : kept)
    {
        const float v[3] = {p.x, p.y, p.z};
        m_curve.AddKey(v);
    }
    m_rebuilt = 1;
    if (measure)
        ComputeLength();
    else
        m_length = 0.0f;
}

void CSegmentRuns::Clear()
{
    m_groups.clear();
    m_runs.clear();
    m_segments.clear();
    m_pointCount = 0;
}

template <class Point>
CSegmentRuns::Run CSegmentRuns::Bound(const Point& point, int32_t first, int32_t last)
{
    auto  finite = [](const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); };
    Vec3  lo = point(first), hi = lo;
    float scale = 0.0f;
    bool  allFinite = true;
    for (int32_t i = first; i <= last; ++i)
    {
        const Vec3 p = point(i);
        allFinite = allFinite && finite(p);
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
        scale = std::fmax(scale, std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))));
    }
    Run run;
    run.bounds.centre = (lo + hi) * 0.5f;
    float radius = 0.0f;
    for (int32_t i = first; i <= last; ++i)
        radius = std::fmax(radius, Length(point(i) - run.bounds.centre));
    run.bounds.radius = allFinite ? radius : NAN;
    run.scale = scale + radius;
    return run;
}

void CSegmentRuns::Build(const Vec3* points, int32_t count, size_t stride)
{
    Clear();
    if (!points || count < 2)
        return;
    auto point = [&](int32_t i) {
        return *reinterpret_cast<const Vec3*>(reinterpret_cast<const char*>(points) + stride * static_cast<size_t>(i % count));
    };
    auto finite = [](const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); };
    m_segments.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
    {
        const Vec3 a = point(i);
        const Vec3 b = point(i + 1);
        Sphere& segment = m_segments[static_cast<size_t>(i)];
        segment.centre = (a + b) * 0.5f;
        segment.radius = finite(a) && finite(b) ? Length(b - a) * 0.5f : NAN;
    }
    const int32_t runs = (count + kRunLength - 1) / kRunLength;
    m_runs.resize(static_cast<size_t>(runs));
    for (int32_t r = 0; r < runs; ++r)
    {
        // Points r * kRunLength .. (r + 1) * kRunLength, the last one wrapping to the start.
        const int32_t first = r * kRunLength;
        m_runs[static_cast<size_t>(r)] = Bound(point, first, std::min(first + kRunLength, count));
    }
    constexpr int32_t kGroupLength = kRunLength * kRunsPerGroup;
    const int32_t     groups = (count + kGroupLength - 1) / kGroupLength;
    m_groups.resize(static_cast<size_t>(groups));
    for (int32_t g = 0; g < groups; ++g)
    {
        const int32_t first = g * kGroupLength;
        m_groups[static_cast<size_t>(g)] = Bound(point, first, std::min(first + kGroupLength, count));
    }
    m_pointCount = count;
}
