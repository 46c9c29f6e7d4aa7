#pragma once
// Skid-mark strips: the points a sliding wheel lays on the ground, and the race's list of them.
// A wheel begins, extends and ends its strip (CarParticles.cpp); the race step ages the ended
// strips and deletes them 20 s after they end; the level's unload empties the list.

#include <cstdint>

#include "engine/core/Array.h"
#include "engine/core/Geometry.h"

inline constexpr float   kSkidmarkLift      = 0.05f;   // m above the contact, against z-fighting
inline constexpr float   kSkidmarkHalfWidth = 0.125f;  // m
inline constexpr int32_t kSkidmarkLifeSteps = 20 * 49; // steps an ended strip stays

struct SkidmarkPoint {
    Vec3     position;
    Vec3     normal;          // ground normal under the wheel
    float    intensity = 0.0f;
    uint32_t colour = 0;      // ARGB
    Vec3     side;            // unit(direction x normal) x half width; zero until the next point
    Vec3     direction;       // unit vector to the next point; zero until it exists
};
static_assert(sizeof(SkidmarkPoint) == 56);

class CSkidmark {
public:
    CSkidmark() = default;
    virtual ~CSkidmark() = default;
    CSkidmark(const CSkidmark&) = delete;
    CSkidmark& operator=(const CSkidmark&) = delete;

    void AddPoint(Vec3 position, Vec3 normal, float intensity, uint32_t colour);
    void Begin(Vec3 position, Vec3 normal, float intensity, uint32_t colour);
    void MoveHead(Vec3 position, Vec3 normal, float intensity, uint32_t colour);

    CArray<SkidmarkPoint> points;  // oldest first
    SkidmarkPoint head;            // the drawn moving end, interpolated towards pending
    SkidmarkPoint pending;         // the wheel's newest position
    bool    active = true;         // cleared by the wheel when the strip ends
    int32_t age = 0;               // steps since it ended
    int32_t stepCount = 0;         // steps since it began
};

extern CArray<CSkidmark*> g_Skidmarks;  // owned

// One race step: every ended strip gets a step older; those past their life are deleted.
void AgeSkidmarks();
void ClearSkidmarks();  // deletes every strip
