#pragma once
// The visible traces of a car's tyres and exhausts: exhaust puffs while the car backfires, dirt
// on grass, dust on sand, tyre smoke on hard surfaces, and the skid-mark strips its wheels lay.
// Each car owns one particle system per exhaust; smoke, dust, dirt and sparks go into the
// race's shared systems.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/render/ParticleSystem.h"
#include "game/vehicles/CarSpark.h"

class CCarPhysics;
class CCarDefinition;
class CSkidmark;
class CTexture;
class CShader;

inline constexpr int32_t kExhaustPoolSize = 500;

// The race's shared systems, made once for the run and emptied between races. Their textures
// and effects are the application's start-up's to give (SetTexture, SetEffect).
struct CarParticleSystems {
    CParticleSystem smoke;  // tyre smoke and sand dust
    CParticleSystem dirt;
    CParticleSystem sparks;
    bool            created = false;

    void Create();  // pools, once
    void Update();  // one race step
    void KillAll();
};
extern CarParticleSystems g_CarParticleSystems;

// The spark sink a car scrapes into: the shared spark system.
class CSparkSystemSink : public ICarSparkSink {
public:
    explicit CSparkSystemSink(CParticleSystem* system) : m_system(system) {}
    bool HasRoom() const override;
    void AddSpark(const CarSpark& spark) override;

private:
    CParticleSystem* m_system = nullptr;
};

// The shared emission toggles, one per wheel index across every car: each attempt flips it and
// emits only when it was clear.
bool FlipEmissionToggle(int32_t wheel);
void ResetEmissionToggles();

// Life in steps of a tyre-smoke particle for a roll r of 0..99 and the particle-detail setting.
int32_t SmokeLifeSteps(int32_t roll, int32_t particleDetail);

class CCarEffects {
public:
    CCarEffects() = default;
    ~CCarEffects();
    CCarEffects(const CCarEffects&) = delete;
    CCarEffects& operator=(const CCarEffects&) = delete;

    void SetSharedSystems(CParticleSystem* smoke, CParticleSystem* dirt) { m_smoke = smoke; m_dirt = dirt; }
    // texture: a reference of the texture manager's that the effects take over (null: none).
    void CreateParticleSystems(const CCarDefinition& definition, CTexture* texture, int32_t frames,
                               int32_t frameWidth, int32_t frameHeight, int32_t columns, CShader* effect);
    void SetParticleDetail(int32_t detail) { m_particleDetail = detail; }
    void SetBackfire(bool on) { m_backfire = on; }  // by the car sounds
    bool IsBackfiring() const { return m_backfire; }

    void UpdateParticles(const CCarPhysics& car);  // after the car's force step
    void UpdateSkidmarks(const CCarPhysics& car);  // after the world step
    void EndSkidmarks();                           // the wheels let go of their strips
    void DrawParticles(const gfx::Matrix& camera, float alpha);

    int32_t          ExhaustCount() const { return static_cast<int32_t>(m_exhausts.size()); }
    CParticleSystem* Exhaust(int32_t i) { return m_exhausts[static_cast<size_t>(i)].system.get(); }
    float            SmokeAccumulator(int32_t wheel) const { return m_smokeAccumulator[wheel]; }
    const CSkidmark* WheelStrip(int32_t wheel) const { return m_strips[wheel]; }

private:
    struct ExhaustSystem {
        std::unique_ptr<CParticleSystem> system;
        gfx::Vector3 position, direction;
    };
    std::vector<ExhaustSystem> m_exhausts;
    CParticleSystem*     m_smoke = nullptr;
    CParticleSystem*     m_dirt = nullptr;
    CTexture*            m_texture = nullptr;  // the exhausts' atlas, a reference of the texture manager's
    bool                 m_backfire = false;
    int32_t              m_particleDetail = 2;
    float                m_smokeAccumulator[4] = {};
    CSkidmark*           m_strips[4] = {};  // held, owned by the skid-mark list
};
