// Named 3D path: a spline of dimension 3 with its arc length, read from ".pth" records (racing
// lines, the track's named paths, camera paths).
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/core/CurvedPath.h"
#include "engine/core/Geometry.h"

class C3DPath
{
public:
    C3DPath();
    virtual ~C3DPath() = default;

    // One record from an open file. False after reading only the version when it is not 1; false
    // with the path left empty when the record is cut short, its dimension is not 3 or its count
    // is negative. A name without a terminator is cut at 259 bytes.
    bool  Load(FILE* file);
    void  ComputeLength();
    float FindNearestParam(const Vec3& position) const;         // i + f on the key polyline; 0 with < 2 keys
    void  Resample(float density);                               // keys evenly spaced along the curve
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
