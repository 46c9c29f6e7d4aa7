#pragma once
// A fixed pool of particles, aged once per simulation step and drawn as camera-facing quads into
// the scene triangle buffer. Every per-step change is applied per step, so particles behave the
// same at any frame rate; drawing places each quad between its last two steps.

#include "engine/core/Array.h"
#include "platform/gfx/Math.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CTexture;
class CShader;

struct Particle {
    bool         alive;
    int32_t      age;          // steps lived
    int32_t      life;         // steps to live
    uint32_t     colour;       // ARGB, recomputed every step
    uint32_t     startColour;
    uint32_t     endColour;
    gfx::Vector3 position;
    gfx::Vector3 velocity;     // per step
    gfx::Vector3 acceleration; // added to the velocity every step
    float        damping;      // velocity factor per step
    float        size;         // half-width of the quad
    float        sizeStep;
    float        rotation;     // radians about the view axis
    float        rotationStep;
    float        frameRate;    // atlas frames per step
    int32_t      frameOffset;
    gfx::Vector3 streak;       // for RenderStreaks
};
static_assert(sizeof(Particle) == 100, "particle record");
static_assert(offsetof(Particle, position) == 24 && offsetof(Particle, damping) == 60 &&
              offsetof(Particle, frameOffset) == 84 && offsetof(Particle, streak) == 88, "particle layout");

struct ParticleFrame {
    float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;
};

// The scene buffer's vertex: position, colour, two texture-coordinate pairs.
struct ParticleVertex {
    float    x, y, z;
    uint32_t colour;  // ARGB
    float    u, v;
    float    u2, v2;
};
static_assert(sizeof(ParticleVertex) == 32, "scene vertex");

class CParticleSystem {
public:
    CParticleSystem() = default;
    virtual ~CParticleSystem() = default;
    CParticleSystem(const CParticleSystem&) = delete;
    CParticleSystem& operator=(const CParticleSystem&) = delete;

    virtual void Update();                                             // one simulation step
    virtual void Render(const gfx::Matrix& camera, float stepFraction);

    void      Create(int32_t count);
    // Frames laid out row by row; no texture or no frames gives one frame over the whole texture.
    void      SetTexture(CTexture* texture, int32_t frameCount, int32_t frameWidth, int32_t frameHeight, int32_t columns);
    void      SetEffect(CShader* effect) { m_effect = effect; }
    void      SetWorldMatrix(const gfx::Matrix& world) { m_world = world; }
    Particle* Spawn();  // null when the pool is full; the caller fills the rest (age 0)
    void      KillAll();
    void      RenderStreaks(const gfx::Matrix& camera);

    int32_t              PoolSize() const { return m_poolSize; }
    int32_t              LiveCount() const { return m_liveCount; }
    Particle*            Pool() { return m_particles.get(); }
    int32_t              FrameCount() const { return m_frames.GetSize(); }
    const ParticleFrame& Frame(int32_t index) const { return m_frames[index]; }
    int32_t              FrameIndex(const Particle& particle) const;  // -1 with no frames
    ParticleFrame        FrameOf(const Particle& particle) const;

private:
    // One batch; write(particle, right, up, frame) for each particle old enough to be drawn.
    template <class Write>
    void DrawEach(const gfx::Matrix& camera, Write&& write) const;

    std::unique_ptr<Particle[]> m_particles;
    int32_t                     m_poolSize  = 0;
    int32_t                     m_liveCount = 0;
    CTexture*                   m_texture   = nullptr;
    CArray<ParticleFrame>       m_frames;
    CShader*                    m_effect    = nullptr;
    gfx::Matrix                 m_world;
};
