#pragma once
// Geometry the race scene writes into the scene buffer each frame: the skid-mark ribbons.

#include <cstdint>
#include <vector>

class CSkidmark;

// The scene buffer's vertices: position, ARGB colour, two texture sets.
struct SceneVertex {
    float    x, y, z;
    uint32_t colour;
    float    u0, v0, u1, v1;
};
static_assert(sizeof(SceneVertex) == 32, "the scene buffer's vertices are 32 bytes");

// 160 of 255 while the strip is laid and for 15 s after it ends, then down to 0 over 5 s.
int32_t SkidmarkStripAlpha(const CSkidmark& strip);
// Two triangles across each segment of a strip with at least 2 points, the growing end moved
// towards the wheel's newest position by alpha; each vertex the point's colour with its alpha
// scaled by the point's strength and the strip's alpha.
void AppendSkidmarkRibbon(const CSkidmark& strip, float alpha, std::vector<SceneVertex>& out);
