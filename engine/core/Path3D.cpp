#include "engine/core/Path3D.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

// Records are little-endian and read field by field straight into host integers and floats.
static_assert(std::endian::native == std::endian::little, "path records are read as little-endian");

namespace {

const float kSampleStep = 0.001f; // parameter step of length and resampling walks

// t of walk step k, capped at the last key as the walks require.
float SampleParam(int64_t k, int32_t count)
{
    const double t = static_cast<double>(k) * static_cast<double>(kSampleStep);
    const double last = static_cast<double>(count - 1);
    return static_cast<float>(t < last ? t : last);
}

float Distance(const Vec3& a, const Vec3& b) { return Length(a - b); }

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
    Vec3 previous;
    bool havePrevious = false;
    for (int64_t k = 0;; ++k)
    {
        const float t = SampleParam(k, count);
        if (!(t < static_cast<float>(count - 1)))
            break;
        Vec3 p;
        if (!Evaluate(p, t))
            continue;
        if (havePrevious)
            m_length += Distance(p, previous);
        previous = p;
        havePrevious = true;
    }
    if (havePrevious)
        m_length += Distance(GetKeyPosition(count - 1), previous);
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

void C3DPath::Resample(float density)
{
    const int32_t count = m_curve.GetCount();
    // A spacing from a non-positive density would be infinite or negative: nothing sensible to do.
    if (count < 3 || !(density > 0.0f) || !std::isfinite(density))
        return;

    m_rebuilt = 0;
    ComputeLength();
    const float spacing = (m_length / static_cast<float>(count)) / density;

    std::vector<Vec3> kept;
    Vec3 previous;
    bool havePrevious = false;
    float running = 0.0f;
    for (int64_t k = 0;; ++k)
    {
        const float t = SampleParam(k, count);
        if (!(t < static_cast<float>(count - 1)))
            break;
        Vec3 p;
        if (!Evaluate(p, t))
            continue;
        if (havePrevious)
            running += Distance(p, previous);
        if (static_cast<float>(kept.size()) * spacing <= running)
            kept.push_back(havePrevious ? previous : p);
        previous = p;
        havePrevious = true;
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
    ComputeLength();
}
