#pragma once
// What collisions do to a car: per-vertex weights that blend the body towards its damage mesh
// and add the damage texture, and the eleven damage values the simulation feels.

#include <cstdint>
#include <vector>

#include "engine/core/Geometry.h"
#include "game/data/CarDefinition.h"
#include "game/vehicles/ImpactRecord.h"

namespace gfx {
class Device;
class VertexBuffer;
}  // namespace gfx

enum ECarDamage : int32_t {
    DamageEngine, DamageRadiator, DamageTransmission,
    DamageSuspensionFrontLeft, DamageSuspensionFrontRight, DamageSuspensionBackLeft, DamageSuspensionBackRight,
    DamageBodyFront, DamageBodyRear, DamageBodyLeft, DamageBodyRight,
    kCarDamageCount
};

// x: undamaged shape, y = 1 - x: damage mesh shape, z: damage texture, w: always 0.
struct DamageWeight {
    float x = 1.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};
static_assert(sizeof(DamageWeight) == 16);

// An impact with a part beyond this (m per step, some 1800 km/h) or a value that is not finite
// comes from a broken step, not a crash: it is ignored.
inline constexpr float kMaxImpactPart = 10.0f;
bool IsUsableImpact(const ImpactRecord& record);

// Pass 1: every usable record pushes the vertices near its point towards the damage shape.
void ApplyImpactDeformation(const ImpactRecord* records, int32_t count, const std::vector<CarVertex>& positions,
                            const std::vector<CarVertex>& normals, std::vector<DamageWeight>& weights);
// Pass 2: the damage values (kCarDamageCount, each kept within 0..1) from the records;
// mounts are the four wheel mounting positions in the car frame.
void ApplyImpactDamageValues(const ImpactRecord* records, int32_t count, const Vec3 (&mounts)[4], float* damage);

// The weights on the device in a dynamic buffer, with the copy every writer keeps in memory so
// nothing is read back. Writes go through a lock of the whole buffer: without a buffer, or when
// it cannot be locked, nothing changes.
class CDamageWeightBuffer {
public:
    CDamageWeightBuffer() = default;
    ~CDamageWeightBuffer();
    CDamageWeightBuffer(const CDamageWeightBuffer&) = delete;
    CDamageWeightBuffer& operator=(const CDamageWeightBuffer&) = delete;

    // First call: count weights of (1, 0, 0, 0). Later calls (after a device reset) fill the new
    // buffer from the kept copy, so a reset never loses the car's deformation.
    bool Create(gfx::Device* device, int32_t count);
    void Release();  // the device buffer only
    bool Exists() const { return m_buffer != nullptr; }

    // change(weights) edits the copy; it is then written to the buffer. False, nothing changed,
    // when the buffer is missing or will not lock.
    template <class Change>
    bool Write(Change&& change)
    {
        void* at = Lock();
        if (!at)
            return false;
        change(m_weights);
        Unlock(at);
        return true;
    }

    const std::vector<DamageWeight>& Weights() const { return m_weights; }
    gfx::VertexBuffer* GetBuffer() const { return m_buffer; }

private:
    void* Lock();
    void  Unlock(void* at);

    gfx::VertexBuffer*        m_buffer = nullptr;
    std::vector<DamageWeight> m_weights;
};
