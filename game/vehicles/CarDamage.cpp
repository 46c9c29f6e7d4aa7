/*
 * Turns collision records into two kinds of car damage and keeps the per-vertex part on the
 * device. The two passes read the same records independently: one moves vertex weights near each
 * hit, the other adds to the damage values according to where the hit lies and which way its
 * normal points. Both skip a record that fails the shared usability test. The weight buffer holds
 * a memory copy that outlives the device buffer, and its writes go through lock, change, full copy
 * and unlock.
 */
#include "game/vehicles/CarDamage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gfx/Buffers.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/States.h"
#include "platform/gfx/Texture.h"
#include "platform/gfx/Types.h"

namespace {

Vec3 ToVec3(const CarVertex& v) { return {v.x, v.y, v.z}; }

bool Finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// L within r, nothing from outer, linear between.
float Falloff(float value, float dist, float r, float outer)
{
    // Outer must be greater than r, or the division below has no meaning; the caller passes r +
    // 0.2. With r 0.3 and outer 0.5, a distance of 0.4 yields half the value.
    if (dist <= r)
        return value;
    if (dist >= outer)
        return 0.0f;
    return value * (1.0f - (dist - r) / (outer - r));
}

// Accumulates into one slot, so repeated hits add up until the value saturates at 1.
void Add(float* damage, int32_t index, float v) { damage[index] = std::clamp(damage[index] + v, 0.0f, 1.0f); }

}  // namespace

bool IsUsableImpact(const ImpactRecord& r)
{
    if (!std::isfinite(r.glancing) || !std::isfinite(r.headOn) || !std::isfinite(r.speedKmh) || !Finite(r.point) ||
        !Finite(r.normal))
        return false;
    // A negative part is refused as well, since it would make the passes take damage back.
    return r.glancing >= 0.0f && r.headOn >= 0.0f && r.glancing <= kMaxImpactPart && r.headOn <= kMaxImpactPart;
}

void ApplyImpactDeformation(const ImpactRecord* records, int32_t count, const std::vector<CarVertex>& positions,
                            const std::vector<CarVertex>& normals, std::vector<DamageWeight>& weights)
{
    // The shortest of the three arrays sets the range, so a mismatch leaves the surplus vertices
    // alone and an empty array means no work.
    const size_t vertices = std::min({positions.size(), normals.size(), weights.size()});
    for (int32_t k = 0; k < count; ++k) {
        const ImpactRecord& rec = records[k];
        if (!IsUsableImpact(rec))
            continue;
        const float L = rec.glancing, S = rec.headOn;
        // Harder hits reach further, within limits. Glancing 0.05 and head-on 0.25 give full
        // effect up to 0.3 and none from 0.5.
        const float r = std::clamp(L + S, 0.2f, 0.4f);
        const float outer = r + 0.2f;
        const Vec3  c = rec.point, d = rec.normal;
        for (size_t i = 0; i < vertices; ++i) {
            const Vec3 p = ToVec3(positions[i]);
            const float d2 = LengthSquared(c - p);
            // Comparing squares spares the square root for the vertices out of reach.
            if (d2 >= outer * outer)
                continue;
            const float dist = std::sqrt(d2);
            const float wL = Falloff(L, dist, r, outer), wS = Falloff(S, dist, r, outer);
            // Contact with another car marks vertices whichever way they face; other contacts mark
            // those whose normal agrees with the impact normal.
            float facing = rec.carContact ? 1.0f : std::max(Dot(d, ToVec3(normals[i])), 0.0f);
            DamageWeight& w = weights[i];
            w.y = std::min(w.y + wS, 1.0f);
            // Recomputed from y after each hit so the two shape weights keep adding up to 1.
            w.x = 1.0f - w.y;
            // The larger part counts here, so a purely glancing hit scratches the paint without
            // bending the body, which takes the head-on part alone.
            w.z = std::min(w.z + facing * std::max(wL, wS), 1.0f);
        }
    }
}

void ApplyImpactDamageValues(const ImpactRecord* records, int32_t count, const Vec3 (&mounts)[4], float* damage)
{
    // Car and track contacts are counted apart, and each record is divided by the count of its own
    // kind. Four track contacts of head-on 0.4 thus count 0.1 each instead of adding up to 1.6.
    int32_t nCar = 0, nTrack = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (!IsUsableImpact(records[k]))
            continue;
        (records[k].carContact ? nCar : nTrack) += 1;
    }
    for (int32_t k = 0; k < count; ++k) {
        const ImpactRecord& rec = records[k];
        if (!IsUsableImpact(rec))
            continue;
        const bool  car = rec.carContact != 0;
        // At least 1, because this record passed the same test in the counting loop.
        const float share = static_cast<float>(car ? nCar : nTrack);
        const float L = rec.glancing / share, S = rec.headOn / share;
        // A slow track contact adds no damage, yet it was counted and still thins out the share of
        // the others.
        if (!(rec.speedKmh > 15.0f || car))
            continue;
        const Vec3 c = rec.point, d = rec.normal;
        for (int32_t wheel = 0; wheel < 4; ++wheel) {
            const float dw = Length(mounts[wheel] - c);
            // Even wheels are the left ones and take the leftward part of the normal, odd wheels
            // the rightward part.
            const float kw = wheel % 2 == 0 ? std::max(-d.x, 0.0f) : std::max(d.x, 0.0f);
            if (dw < 1.0f)
                Add(damage, DamageSuspensionFrontLeft + wheel, (1.0f - dw) * kw * S);
        }
        if ((car || rec.speedKmh > 30.0f) && c.z > 0.5f)
            Add(damage, DamageEngine, std::max(d.z, 0.0f) * S * 0.1f);
        // Strongest on the centre line and gone at 0.3 to either side: at x 0.15, a straight
        // frontal head-on share of 0.4 adds 0.5 * 0.4 * 0.5 = 0.1.
        if (c.z > 0.5f && std::fabs(c.x) < 0.3f)
            Add(damage, DamageRadiator, (1.0f - std::fabs(c.x) / 0.3f) * std::max(d.z, 0.0f) * S * 0.5f);
        // A zero normal gives no line to measure the car's origin against.
        if (LengthSquared(d) > 0.0f && ClosestPointOnLine(Vec3{}, c, c + d) < 1.0f)
            Add(damage, DamageTransmission, S * 0.1f);
        if (c.z > 0.5f) {
            const float kf = std::max(d.z, 0.0f);
            Add(damage, DamageBodyFront, S * kf * 0.2f + L * kf * 0.01f);
        }
        if (c.z < -0.5f) {
            const float kr = std::max(-d.z, 0.0f);
            Add(damage, DamageBodyRear, S * kr * 0.2f + L * kr * 0.01f);
        }
        if (c.x > 0.25f) {
            const float kx = std::max(d.x, 0.0f);
            Add(damage, DamageBodyRight, S * kx * 0.1f + L * kx * 0.005f);
        }
        if (c.x < -0.25f) {
            const float kx = std::max(-d.x, 0.0f);
            Add(damage, DamageBodyLeft, S * kx * 0.1f + L * kx * 0.005f);
        }
    }
}

CDamageWeightBuffer::~CDamageWeightBuffer() { Release(); }

bool CDamageWeightBuffer::Create(gfx::Device* device, int32_t count)
{
    Release();
    if (!device || count <= 0)
        return false;
    // The copy is reset when the count differs and otherwise left as it is, before the device is
    // asked for anything.
    if (m_weights.size() != static_cast<size_t>(count))
        m_weights.assign(static_cast<size_t>(count), DamageWeight());
    const uint32_t bytes = static_cast<uint32_t>(count) * sizeof(DamageWeight);
    if (device->CreateVertexBuffer(bytes, gfx::kUsageDynamic | gfx::kUsageWriteOnly, 0, gfx::Pool::Default, &m_buffer) <
        0) {
        m_buffer = nullptr;
        return false;
    }
    // An empty change still uploads the whole copy, which is how a new buffer gets its contents.
    return Write([](std::vector<DamageWeight>&) {});
}

void CDamageWeightBuffer::Release()
{
    if (m_buffer)
        m_buffer->Release();
    m_buffer = nullptr;
}

void* CDamageWeightBuffer::Lock()
{
    void* at = nullptr;
    // Discard drops the old contents of the buffer, so whoever locks it must fill it completely.
    if (!m_buffer || m_buffer->Lock(0, 0, &at, gfx::kLockBufferDiscard) < 0)
        return nullptr;
    return at;
}

void CDamageWeightBuffer::Unlock(void* at)
{
    // Copies the whole vector into a buffer sized for the count given to Create, so a change
    // passed to Write must not resize the weights.
    std::memcpy(at, m_weights.data(), m_weights.size() * sizeof(DamageWeight));
    m_buffer->Unlock();
}
