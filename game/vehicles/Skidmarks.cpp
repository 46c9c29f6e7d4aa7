/*
 * Lays skid-mark strips as lists of lifted points and deletes them some time after they end. Begin
 * fixes the first point, AddPoint fixes further ones, and MoveHead moves the loose end between
 * them, one call behind the wheel. The strips stay in g_Skidmarks, which owns them.
 */
#include "game/vehicles/Skidmarks.h"

CArray<CSkidmark*> g_Skidmarks;

namespace {

SkidmarkPoint MakePoint(Vec3 position, Vec3 normal, float intensity, uint32_t colour)
{
    SkidmarkPoint p;
    p.position = {position.x, position.y + kSkidmarkLift, position.z};
    p.normal = normal;
    p.intensity = intensity;
    p.colour = colour;
    return p;
}

}  // namespace

void CSkidmark::AddPoint(Vec3 position, Vec3 normal, float intensity, uint32_t colour)
{
    const SkidmarkPoint p = MakePoint(position, normal, intensity, colour);
    const int32_t n = points.GetSize();
    if (n > 0) {
        // A point's direction and side need its successor, so they are filled in one call late;
        // the newest point keeps zeros.
        SkidmarkPoint& before = points[n - 1];
        before.direction = Normalize(p.position - before.position);
        before.side = Normalize(Cross(before.direction, p.normal)) * kSkidmarkHalfWidth;
    }
    points.Add(p);
}

void CSkidmark::Begin(Vec3 position, Vec3 normal, float intensity, uint32_t colour)
{
    AddPoint(position, normal, intensity, colour);
    head = pending = points[points.GetSize() - 1];
    age = 0;
    stepCount = 0;
}

void CSkidmark::MoveHead(Vec3 position, Vec3 normal, float intensity, uint32_t colour)
{
    head = pending;
    pending = MakePoint(position, normal, intensity, colour);
}

void AgeSkidmarks()
{
    int32_t kept = 0;
    for (int32_t i = 0; i < g_Skidmarks.GetSize(); ++i) {
        CSkidmark* mark = g_Skidmarks[i];
        // The && keeps age from counting while a strip is active. Survivors slide down over
        // deleted entries, so their order holds.
        if (!mark->active && ++mark->age >= kSkidmarkLifeSteps) {
            delete mark;
            continue;
        }
        g_Skidmarks[kept++] = mark;
    }
    if (kept < g_Skidmarks.GetSize())
        g_Skidmarks.RemoveAt(kept, g_Skidmarks.GetSize() - kept);
}

void ClearSkidmarks()
{
    for (int32_t i = 0; i < g_Skidmarks.GetSize(); ++i)
        delete g_Skidmarks[i];
    g_Skidmarks.SetSize(0);
}
