#pragma once
// Small helpers the front-end screens share: sort comparators over record pointers, and the dyno
// chart's geometry and peaks.

#include <cstdint>
#include <string>
#include <vector>

class CGraph;

// Records that start with two unsigned 32-bit keys: ascending by the first, then the second.
int CompareByTwoKeys(const void* a, const void* b);
// Records whose first field is a pointer: ascending by its address, so equal ones group together.
int CompareByPointer(const void* a, const void* b);

struct DynoVertex {
    float    x, y, z;
    uint32_t colour;  // A,R,G,B
    float    u, v;
};
static_assert(sizeof(DynoVertex) == 24, "the dyno chart's vertices are 24 bytes");

// The torque and power lines of a curve on the 512 x 512 chart, from 1000 rpm to the redline
// rounded down to 100 rpm, as bands two pixels wide: six vertices (two triangles) a segment,
// appended to out. Scales: 0 .. 10000 rpm across, 0 .. 1000 lb-ft and hp up.
void AppendDynoCurve(const CGraph& curve, uint32_t torqueColour, uint32_t powerColour, int32_t redline,
                     std::vector<DynoVertex>& out);
// The chart's grid: a line every 1000 rpm across and every 100 units up, six vertices a bar.
void AppendDynoGrid(std::vector<DynoVertex>& out);

struct PeakPowerTorque {
    float   power = 0.0f;   // hp
    int32_t powerRpm = 0;
    float   torque = 0.0f;  // lb-ft
    int32_t torqueRpm = 0;
};
// Sampled every 50 rpm from 0 to 9950; a tie moves a peak to the higher rpm.
PeakPowerTorque FindPeakPowerTorque(const CGraph& curve);

// value in digits with separator between groups of groupSize from the right; no grouping at 0.
std::string GroupThousands(int value, const char* separator, int groupSize);
