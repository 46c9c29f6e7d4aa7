/*
 * Loads a curve from a little-endian binary file and evaluates it by straight lines between
 * neighbouring points. Load accepts a version, a point count, the points and a checksum, turning
 * the integer hundredths of older versions into floats while keeping the raw values too. Evaluate,
 * scaling and adding work on the float points alone, so the raw points still show what was read.
 */
#include "engine/core/Graph.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/Checksum.h"
#include "engine/core/FileSystem.h"

namespace {

const size_t kPointBytes = 8; // two 4-byte fields in every version

struct ByteReader
{
    const uint8_t* data;
    size_t         size;
    size_t         pos = 0;

    bool Read(void* out)
    {
        // Moving pos to the end makes every later read fail too, so stray bytes are never taken
        // for a field.
        if (size - pos < 4)
        {
            pos = size;
            return false;
        }
        uint32_t u = static_cast<uint32_t>(data[pos]) | static_cast<uint32_t>(data[pos + 1]) << 8 |
                     static_cast<uint32_t>(data[pos + 2]) << 16 | static_cast<uint32_t>(data[pos + 3]) << 24;
        // Copies the bit pattern, so one function serves both integer and float fields.
        std::memcpy(out, &u, 4);
        pos += 4;
        return true;
    }
};

} // namespace

CGraph& CGraph::operator=(const CGraph& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

bool CGraph::Load(const char* path)
{
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return false;
    ByteReader in{bytes.data(), bytes.size()};
    int32_t version = 0;
    if (!in.Read(&version) || version < 0 || version > 2)
        return false;

    // Clearing waits until the version is accepted, which keeps the old curve when a load is
    // refused.
    Clear();
    int32_t count = 0;
    in.Read(&count);
    // Room for the points the file can hold, however many its count claims.
    const size_t fit = (in.size - in.pos) / kPointBytes;
    // A 28-byte file has 20 bytes left here, so at most 2 points are reserved even if count says a
    // million.
    const int32_t expected = static_cast<int32_t>(std::min<size_t>(std::max(count, 0), fit));
    if (version != 2)
        m_rawPoints.Reserve(expected);
    m_points.Reserve(expected);
    for (int32_t i = 0; i < count && in.pos < in.size; ++i)
    {
        if (version == 2)
        {
            GraphPoint p;
            if (!in.Read(&p.x) || !in.Read(&p.y))
                break;
            m_points.Add(p);
        }
        else
        {
            GraphRawPoint raw;
            // A point with only its x present is dropped.
            if (!in.Read(&raw.x) || !in.Read(&raw.y))
                break;
            m_rawPoints.Add(raw);
            m_points.Add({static_cast<float>(raw.x) / 100.0f, static_cast<float>(raw.y) / 100.0f});
        }
    }
    // A file cut short before its checksum is modified even when the bytes it has sum to 0.
    uint32_t stored = 0;
    const bool haveStored = in.Read(&stored);
    m_modified = !haveStored || !FileChecksumMatches(bytes.data(), bytes.size(), stored);
    return true;
}

float CGraph::Evaluate(float x) const
{
    const int32_t n = m_points.GetSize();
    if (n < 2)
        return 0.0f;
    for (int32_t i = 0; i + 1 < n; ++i)
    {
        const GraphPoint& a = m_points[i];
        const GraphPoint& b = m_points[i + 1];
        if (a.x <= x && x <= b.x)
        {
            // Two points at one x (a step) would divide by zero: the earlier point's y holds there.
            const float dx = b.x - a.x;
            const float f = dx > 0.0f ? (x - a.x) / dx : 0.0f;
            return (1.0f - f) * a.y + f * b.y;
        }
    }
    if (x < m_points[0].x)
        return m_points[0].y;
    if (x > m_points[n - 1].x)
        return m_points[n - 1].y;
    // A NaN x fails every comparison and ends here.
    return 0.0f;
}

// f should not be negative: that would reverse the order of the points, and Evaluate interpolates
// only where x does not fall from one point to the next.
void CGraph::ScaleX(float f)
{
    for (GraphPoint& p : m_points)
        p.x *= f;
}

void CGraph::ScaleY(float f)
{
    for (GraphPoint& p : m_points)
        p.y *= f;
}

// Keeps this curve's own x positions, so bends of other between them are lost. An other with fewer
// than 2 points adds 0.
void CGraph::AddGraph(const CGraph& other)
{
    if (&other == this)
    {
        // Evaluating the curve while its y values change would mix old and new ones; the copy
        // keeps the source fixed.
        const CGraph copy(other);
        AddGraph(copy);
        return;
    }
    for (GraphPoint& p : m_points)
        p.y += other.Evaluate(p.x);
}

void CGraph::CopyFrom(const CGraph& other)
{
    if (&other == this)
        return;
    m_rawPoints.Copy(other.m_rawPoints);
    m_points.Copy(other.m_points);
}

void CGraph::AddPoint(float x, float y) { m_points.Add({x, y}); }

// The modified flag stays as it was; Load sets it afresh at its end.
void CGraph::Clear()
{
    m_rawPoints.SetSize(0);
    m_points.SetSize(0);
}
