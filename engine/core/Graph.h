// Piecewise-linear curve y(x) read from a ".gph" file: torque curves, sound volume curves, the
// dyno graph.
#pragma once

#include <cstdint>

#include "engine/core/Array.h"

struct GraphPoint
{
    float x = 0.0f;
    float y = 0.0f;
};

struct GraphRawPoint // hundredths, as versions 0 and 1 store them
{
    int32_t x = 0;
    int32_t y = 0;
};

class CGraph
{
public:
    CGraph() = default;
    CGraph(const CGraph& other) { CopyFrom(other); }
    CGraph& operator=(const CGraph& other);
    virtual ~CGraph() = default;

    // False, with the graph unchanged, when the file cannot be opened, holds no version or its
    // version is not 0..2. A file cut short keeps what was read; a checksum mismatch only sets
    // the modified flag.
    bool  Load(const char* path);
    float Evaluate(float x) const;                               // 0 with fewer than 2 points

    void ScaleX(float f);
    void ScaleY(float f);
    void AddGraph(const CGraph& other);                          // y += other.Evaluate(x) at each point
    void CopyFrom(const CGraph& other);                          // both arrays; not the modified flag
    void AddPoint(float x, float y);                             // for curves built in code
    void Clear();

    bool                 IsModified() const { return m_modified; }
    int32_t              GetPointCount() const { return m_points.GetSize(); }
    const GraphPoint&    GetPoint(int32_t index) const { return m_points[index]; }
    int32_t              GetRawPointCount() const { return m_rawPoints.GetSize(); }
    const GraphRawPoint& GetRawPoint(int32_t index) const { return m_rawPoints[index]; }

private:
    CArray<GraphRawPoint> m_rawPoints;                           // versions 0 and 1 only
    CArray<GraphPoint>    m_points;                              // the curve, in file order
    bool                  m_modified = false;
};
