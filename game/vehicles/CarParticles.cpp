/*
 * Turns the state of a car's wheels and exhausts into particles and skid marks, one step at a
 * time. UpdateParticles reads slip, ground contact and surface and spawns into two kinds of
 * system: the car's own exhaust systems, which it also steps, and the shared smoke and dirt
 * systems, which CarParticleSystems::Update steps separately. Spawning goes through SpawnInto, so
 * a full pool or a null system costs only the particle. UpdateSkidmarks holds one strip per wheel
 * while g_Skidmarks keeps the strips themselves, so EndSkidmarks has to let go of them before the
 * car's effects are destroyed.
 */
#include "game/vehicles/CarParticles.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Random.h"
#include "engine/render/PhysicsMesh.h"
#include "engine/render/TextureManager.h"
#include "game/data/CarDefinition.h"
#include "game/vehicles/CarPhysics.h"
#include "game/vehicles/Skidmarks.h"

using VelkaroEngine::Rand;

CarParticleSystems g_CarParticleSystems;

namespace {

constexpr int32_t kSharedPoolSize = 3000;
bool g_emissionToggles[4] = {};

// Stays below 1 as long as Rand stays below 32768. The integer helpers below multiply before they
// divide, which gives whole numbers from 0 to n - 1; n has to stay under about 65,000 or the
// product leaves 32 bits.
float Rand01() { return static_cast<float>(Rand()) / 32768.0f; }
// n x rand / 32768, whole.
int32_t RandomInt(int32_t n) { return n * Rand() / 32768; }
// (-1, 1)
float RandomSigned() { return Rand01() - Rand01(); }
// (rand x n / 32768) as the integer the formulas divide afterwards.
float RandScaled(int32_t n) { return static_cast<float>(n * Rand() / 32768); }

gfx::Vector3 ToG(Vec3 v) { return {v.x, v.y, v.z}; }

float Rotation() { return RandScaled(100) / 100.0f * 2.0f * 3.1415927f; }
// Runs from -0.05 to 0.049, so particles turn either way.
float RotationStep() { return RandScaled(100) / 1000.0f - 0.05f; }

// Returns null when there is no system or Spawn has no particle to give, and callers must test for
// it. The slot is reset to defaults first, so a caller sets only the fields it needs and nothing
// of the slot's previous particle remains.
Particle* SpawnInto(CParticleSystem* system)
{
    if (!system)
        return nullptr;
    Particle* p = system->Spawn();
    if (!p)
        return nullptr;
    *p = Particle{};
    // Must follow the reset, which overwrites the whole slot including this flag.
    p->alive = true;
    p->rotation = Rotation();
    p->rotationStep = RotationStep();
    return p;
}

// The current colour starts equal to the start colour; passing the same value twice gives a
// particle whose colour has nowhere to fade to.
void SetColours(Particle& p, uint32_t start, uint32_t end)
{
    p.colour = p.startColour = start;
    p.endColour = end;
}

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// Moves a spawn point by at most 0.05 along each axis, so particles of one wheel do not all start
// from the same spot.
Vec3 Jitter()
{
    const float x = RandScaled(100) / 1000.0f - 0.05f;
    const float y = RandScaled(100) / 1000.0f - 0.05f;
    const float z = RandScaled(100) / 1000.0f - 0.05f;
    return {x, y, z};
}

// Grass and sand leave their own earth tones, every other surface leaves black. All are fully
// opaque; the strength of a mark travels separately as its intensity.
uint32_t MarkColour(int32_t surface)
{
    switch (surface) {
    case Grass: return 0xFF804216;
    case Sand:  return 0xFF805C40;
    default:    return 0xFF000000;
    }
}

}  // namespace

void CarParticleSystems::Create()
{
    // A repeated call keeps the existing pools and whatever is alive in them.
    if (created)
        return;
    smoke.Create(kSharedPoolSize);
    dirt.Create(kSharedPoolSize);
    sparks.Create(kSharedPoolSize);
    created = true;
}

void CarParticleSystems::Update()
{
    smoke.Update();
    dirt.Update();
    sparks.Update();
}

void CarParticleSystems::KillAll()
{
    smoke.KillAll();
    dirt.KillAll();
    sparks.KillAll();
}

// Without a system there is never room, so a caller that asks first can skip building the spark.
bool CSparkSystemSink::HasRoom() const { return m_system && m_system->LiveCount() < m_system->PoolSize(); }

// A spark that finds no free particle is dropped silently. Rotation and its step keep the random
// values from SpawnInto; the rest of the look and motion comes from the spark.
void CSparkSystemSink::AddSpark(const CarSpark& spark)
{
    Particle* p = SpawnInto(m_system);
    if (!p)
        return;
    p->life = spark.lifeSteps;
    SetColours(*p, spark.colour, spark.endColour);
    p->position = ToG(spark.position);
    p->velocity = ToG(spark.velocity);
    p->acceleration = ToG(spark.acceleration);
    p->damping = spark.damping;
    p->size = spark.size;
    p->streak = ToG(spark.streak);
}

// True on every second call for a wheel index, which halves the emission rate. The flip counts
// attempts, not particles: it happens even if the spawn that follows fails, and cars sliding at
// the same time take turns on the same flag. The index must be 0 to 3.
bool FlipEmissionToggle(int32_t wheel)
{
    const bool wasClear = !g_emissionToggles[wheel];
    g_emissionToggles[wheel] = !g_emissionToggles[wheel];
    return wasClear;
}

// After this the next attempt on each wheel index emits.
void ResetEmissionToggles()
{
    for (bool& t : g_emissionToggles)
        t = false;
}

int32_t SmokeLifeSteps(int32_t roll, int32_t particleDetail)
{
    float w = 80.0f, v = 1.5f;
    switch (particleDetail) {
    case 0: w = 150.0f; v = 0.1f; break;
    case 1: w = 50.0f; break;
    case 2: w = 20.0f; break;
    default: break;
    }
    // The fraction is cut off. At detail 2 a roll of 0 gives 73 steps and a roll of 50 gives 49 x
    // (2.5 + 1.5) = 196; at detail 0 the same rolls give 4 and 21.
    return static_cast<int32_t>(49.0f * (static_cast<float>(roll) / w + v));
}

CCarEffects::~CCarEffects()
{
    EndSkidmarks();
    if (m_texture)
        g_TextureManager.Release(m_texture);
}

void CCarEffects::CreateParticleSystems(const CCarDefinition& definition, CTexture* texture, int32_t frames,
                                        int32_t frameWidth, int32_t frameHeight, int32_t columns, CShader* effect)
{
    // The old systems go first because they were given the pointer of the texture that may be
    // released next. Passing the texture already held does not release it.
    m_exhausts.clear();
    if (m_texture && m_texture != texture)
        g_TextureManager.Release(m_texture);
    m_texture = texture;
    for (int32_t i = 0; i < definition.m_exhausts.GetSize(); ++i) {
        const CarExhaust& e = definition.m_exhausts[i];
        ExhaustSystem ex;
        ex.system = std::make_unique<CParticleSystem>();
        ex.system->Create(kExhaustPoolSize);
        ex.system->SetTexture(texture, frames, frameWidth, frameHeight, columns);
        ex.system->SetEffect(effect);
        ex.position = {e.position[0], e.position[1], e.position[2]};
        ex.direction = {e.direction[0], e.direction[1], e.direction[2]};
        m_exhausts.push_back(std::move(ex));
    }
}

void CCarEffects::UpdateParticles(const CCarPhysics& car)
{
    // The exhaust systems live in the car frame: their world matrix is the car's render frame.
    for (ExhaustSystem& e : m_exhausts) {
        const Vec3* ax = car.GetRenderAxes();
        const Vec3  at = car.GetRenderPosition();
        e.system->SetWorldMatrix(gfx::Matrix(ax[0].x, ax[0].y, ax[0].z, 0, ax[1].x, ax[1].y, ax[1].z, 0, ax[2].x,
                                             ax[2].y, ax[2].z, 0, at.x, at.y, at.z, 1));
        // Each step of backfire adds a pair per exhaust: an orange puff and a white core of half
        // its size starting close to it. Positions and velocities are in the car's frame, so the
        // flame travels with the car.
        if (m_backfire) {
            const float u = RandScaled(10000) / 10000.0f * 0.1f + 0.2f;
            if (Particle* puff = SpawnInto(e.system.get())) {
                // With u from 0.2 to just under 0.3 the puff lasts 9 to 14 steps; the core uses
                // the same u times 0.6 and dies first, after 5 to 8.
                puff->life = static_cast<int32_t>(49.0f * u);
                SetColours(*puff, 0xE0FFFF80, 0x10FF8000);
                puff->position = e.position + gfx::Vector3{0.02f * RandomSigned(), 0.02f * RandomSigned(),
                                                           0.02f * RandomSigned()};
                puff->velocity = e.direction * 0.17f;
                puff->damping = 0.6f;
                puff->size = 0.15f;
                puff->sizeStep = 0.01f;
                const gfx::Vector3 from = puff->position;
                if (Particle* core = SpawnInto(e.system.get())) {
                    core->life = static_cast<int32_t>(49.0f * u * 0.6f);
                    SetColours(*core, 0xE0FFFFFF, 0x10FFFFFF);
                    core->position = from + gfx::Vector3{0.02f * RandomSigned(), 0.02f * RandomSigned(),
                                                         0.02f * RandomSigned()};
                    core->velocity = e.direction * 0.17f;
                    core->damping = 0.6f;
                    core->size = 0.075f;
                    core->sizeStep = 0.01f;
                }
            }
        }
        // Runs without backfire too, so that puffs already in the air finish.
        e.system->Update();
    }

    const Vec3* axes = car.GetCapturedAxes();
    const Vec3  right = axes[0], up = axes[1], forward = axes[2];
    for (int32_t i = 0; i < 4; ++i) {
        const CCarPhysics::Wheel& w = car.GetWheel(i);
        const float r = car.GetMount(i).radius;
        const float s = w.slip;
        const float m = std::fabs(s * 20.0f);
        const bool  rightWheel = i % 2 == 1;
        // The charge that delays tyre smoke. Strong slip adds at most 1 a step and, with the 0.97
        // decay below, tops out near 32; starting from 0 it passes the smoke threshold of 20 on
        // the 31st step. Slip with m under 2 subtracts, so after clean rolling the smoke takes
        // longer to appear.
        if (w.onGround && (!w.slowContact || s > 0.0f))
            m_smokeAccumulator[i] += std::min(m - 2.0f, 1.0f);
        // Equals a slip beyond 0.125 in either direction. Grass and sand react at once; hard
        // surfaces need the charge as well.
        if (w.onGround && m > 2.5f) {
            const Vec3 p = w.position;
            if (w.surface == Grass) {
                for (int k = 0; k < 3; ++k) {
                    Particle* d = SpawnInto(m_dirt);
                    if (!d)
                        break;
                    const Vec3  at = p - up * r + Jitter();
                    const float sideAmount = RandScaled(25) / 1000.0f;
                    // Dirt is thrown outwards: to the right from right wheels, to the left from
                    // left ones.
                    const Vec3  side = right * (rightWheel ? sideAmount : -sideAmount);
                    const float h = std::clamp(s, -0.01f, 0.01f);
                    const Vec3  base = -forward * h + side;
                    d->position = ToG(at);
                    // The upward part grows with slip and stops growing at a slip of one third; at
                    // 0.2 it is scaled by 0.6.
                    d->velocity = {base.x + RandScaled(100) / 10000.0f - 0.005f,
                                   base.y + RandScaled(1000) / 10000.0f * std::min(std::fabs(s) * 3.0f, 1.0f),
                                   base.z + RandScaled(100) / 10000.0f - 0.005f};
                    d->acceleration = {0.0f, -0.005f, 0.0f};
                    d->damping = 0.99f;
                    d->life = 98;
                    const uint32_t c = Argb(0xFF, 60 + RandomInt(15), 30 + RandomInt(50), 20 + RandomInt(10));
                    SetColours(*d, c, c);
                    d->size = RandScaled(100) / 400.0f + 0.05f;
                    d->rotationStep *= 0.3f;
                }
            } else if (w.surface == Sand) {
                if (FlipEmissionToggle(i)) {
                    if (Particle* d = SpawnInto(m_smoke)) {
                        const Vec3  at = p - up * r + Jitter();
                        const float sideAmount = static_cast<float>(RandomInt(25)) / 1000.0f;
                        const Vec3  side = right * (rightWheel ? sideAmount : -sideAmount);
                        const float h = std::clamp(s, -0.01f, 0.01f);
                        const Vec3  base = -forward * h + side;
                        d->position = ToG(at);
                        d->velocity = {base.x + RandScaled(100) / 10000.0f - 0.005f,
                                       base.y + RandScaled(1000) / 10000.0f * std::min(std::fabs(s) * 3.0f, 1.0f),
                                       base.z + RandScaled(100) / 10000.0f - 0.005f};
                        d->acceleration = {0.0f, -0.0035f, 0.0f};
                        d->damping = 0.98f;
                        d->life = 73;
                        const uint32_t c = Argb(0x50, 200 + RandomInt(10), 185 + RandomInt(10), 160 + RandomInt(10));
                        SetColours(*d, c, c);
                        d->size = RandScaled(100) / 400.0f + 0.5f;
                        d->sizeStep = 0.025f;
                    }
                }
            } else if (m_smokeAccumulator[i] > 20.0f) {  // asphalt, rumble strips, concrete
                if (FlipEmissionToggle(i)) {
                    if (Particle* d = SpawnInto(m_smoke)) {
                        const Vec3  at = p - up * (r * 0.5f) + Jitter();
                        const float sideAmount = static_cast<float>(RandomInt(50)) / 1000.0f;
                        // The signs are the reverse of those for dirt and dust, so smoke drifts in
                        // under the car, and it keeps 30% of the wheel's own movement.
                        const Vec3  side = right * (rightWheel ? -sideAmount : sideAmount);
                        const Vec3  base = w.stepDisplacement * 0.3f + side;
                        d->position = ToG(at);
                        d->velocity = {base.x + RandScaled(100) / 10000.0f - 0.005f,
                                       base.y + RandScaled(100) / 10000.0f + 0.01f,
                                       base.z + RandScaled(100) / 10000.0f - 0.005f};
                        d->damping = 0.98f;
                        d->life = SmokeLifeSteps(RandomInt(100), m_particleDetail);
                        SetColours(*d, 0x30D2D2FF, 0x10CDCDEB);
                        d->size = RandScaled(100) / 400.0f + 0.5f;
                        d->sizeStep = 0.025f;
                    }
                }
            }
        }
        // Decays for airborne wheels as well, so a long jump uses up the charge.
        m_smokeAccumulator[i] *= 0.97f;
    }
}

void CCarEffects::UpdateSkidmarks(const CCarPhysics& car)
{
    const Vec3* axes = car.GetCapturedAxes();
    const Vec3  right = axes[0], up = axes[1];
    const float f = car.GetTrackWidening();
    for (int32_t i = 0; i < 4; ++i) {
        const CCarPhysics::Wheel& w = car.GetWheel(i);
        const float m = std::fabs(w.slip * 20.0f);
        const float a = std::fabs(w.slipAngle);
        // The stronger of two causes sets the mark: m = 6 gives 0.5 and m = 11 or more gives 1,
        // while a slip angle of 1.2 also gives 0.5.
        const float intensity = std::max({0.0f, std::min((m - 1.0f) * 0.1f, 1.0f), a - 0.7f});
        const uint32_t colour = MarkColour(w.surface);
        Vec3 q = w.position - up * car.GetMount(i).radius;
        // The wheel bodies sit outwards of their mounts by the track widening; this takes it off
        // again, so the mark runs under the mount's own track.
        q = i % 2 == 0 ? q + right * f : q - right * f;
        // The ground normal faces up out of the road; the wheel keeps the one into it.
        const Vec3 n = -w.contactNormal;
        if (CSkidmark* strip = m_strips[i]) {
            ++strip->stepCount;
            // Lower limits than for starting a strip, so slip hovering around the start limit does
            // not chop one slide into many strips: m = 0.8 continues a mark but does not begin
            // one.
            if (w.onGround && (m > 0.6f || a > 0.7f)) {
                // Only every fifth step adds a point; the steps between drag the head along, which
                // keeps the strip short in points yet attached to the wheel.
                if (strip->stepCount % 5 != 0) {
                    strip->MoveHead(q, n, intensity, colour);
                } else {
                    strip->AddPoint(q, n, intensity, colour);
                    strip->MoveHead(q, n, intensity, colour);
                }
            } else {
                // The strip stays in the list as a finished mark; the wheel only forgets it, and
                // its next slide starts a new one.
                strip->active = false;
                m_strips[i] = nullptr;
            }
        } else if (w.onGround && (m > 1.0f || a > 0.8f)) {
            auto* mark = new CSkidmark();
            g_Skidmarks.Add(mark);
            m_strips[i] = mark;
            mark->Begin(q, n, intensity, colour);
        }
    }
}

// The held pointer is compared, not followed, until it turns up in the list. Calling this again
// does nothing, as the pointers are null by then.
void CCarEffects::EndSkidmarks()
{
    for (CSkidmark*& strip : m_strips) {
        // The list may have been emptied already (level unload); only a listed strip is touched.
        if (strip)
            for (CSkidmark* listed : g_Skidmarks)
                if (listed == strip)
                    strip->active = false;
        strip = nullptr;
    }
}

// Draws the car's own exhausts only; smoke, dust and dirt sit in the shared systems and need a
// draw of their own.
void CCarEffects::DrawParticles(const gfx::Matrix& camera, float alpha)
{
    for (ExhaustSystem& e : m_exhausts)
        e.system->Render(camera, alpha);
}
