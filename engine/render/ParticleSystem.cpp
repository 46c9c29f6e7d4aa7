/*
 * Runs a fixed pool of particles and writes them as triangles into the shared scene triangle
 * buffer. Create sizes the pool, SetTexture builds the table of image frames, and Spawn hands out
 * slots for the caller to fill. Update advances the live particles by one step, and Render or
 * RenderStreaks then draws them through DrawEach, which opens the batch and supplies each
 * particle's axes and frame. The alive flags and m_liveCount must agree, since Update stops its
 * walk by that count.
 */
#include "engine/render/ParticleSystem.h"

#include "engine/render/TriangleBuffer.h"
#include "engine/render/TriangleBufferDevice.h"

#include <cmath>
#include <cstring>

using gfx::Vector3;

namespace {

// Blends the four bytes separately and drops the fraction: from 0 to 255 at t = 0.5 gives 127. The
// clamp keeps a t outside 0 to 1 from spilling into the neighbouring byte.
uint32_t LerpColour(uint32_t start, uint32_t end, float t)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float s = static_cast<float>((start >> shift) & 0xFFu);
        const float e = static_cast<float>((end >> shift) & 0xFFu);
        float       c = std::trunc(s + (e - s) * t);
        c             = c < 0.0f ? 0.0f : (c > 255.0f ? 255.0f : c);
        out |= static_cast<uint32_t>(c) << shift;
    }
    return out;
}

void WriteVertex(uint8_t* at, const Vector3& p, uint32_t colour, float u, float v)
{
    const ParticleVertex vertex{p.x, p.y, p.z, colour, u, v, 0.0f, 0.0f};
    std::memcpy(at, &vertex, sizeof(vertex));
}

struct Corner {
    Vector3 p;
    float   u, v;
};

// The quad's half axes: x and y of the camera matrix, scaled by the particle's size and turned by
// its rotation (as points, so they carry the matrix's translation).
void BillboardAxes(const Particle& p, const gfx::Matrix& camera, Vector3& right, Vector3& up)
{
    gfx::Matrix scale;
    gfx::Matrix spin;
    // Size and spin are applied before the camera matrix, so the quad turns in its own plane and
    // then faces the way the camera matrix sets.
    gfx::MatrixScaling(&scale, p.size, p.size, p.size);
    gfx::MatrixRotationZ(&spin, p.rotation);
    const gfx::Matrix m = scale * spin * camera;
    gfx::Vec3TransformCoord(&right, Vector3(1.0f, 0.0f, 0.0f), m);
    gfx::Vec3TransformCoord(&up, Vector3(0.0f, 1.0f, 0.0f), m);
}

void WriteTriangle(const Corner& a, const Corner& b, const Corner& c, uint32_t colour)
{
    // When the buffer hands out no room, the triangle is left out.
    uint8_t* at = g_SceneTriangleBuffer.NextTriangle();
    if (!at)
        return;
    const uint32_t stride = g_SceneTriangleBuffer.Stride();
    if (stride < sizeof(ParticleVertex))
        return;  // a buffer of another layout: drawing nothing beats writing past its vertices
    WriteVertex(at, a.p, colour, a.u, a.v);
    // Steps by the buffer's stride, which may be larger than ParticleVertex; bytes beyond the
    // vertex are not written.
    WriteVertex(at + stride, b.p, colour, b.u, b.v);
    WriteVertex(at + 2 * stride, c.p, colour, c.u, c.v);
}

}  // namespace

void CParticleSystem::Create(int32_t count)
{
    m_poolSize  = count > 0 ? count : 0;
    m_particles = m_poolSize > 0 ? std::make_unique<Particle[]>(static_cast<size_t>(m_poolSize)) : nullptr;
    // Zeroed slots have alive false, so Spawn can hand out any of them.
    if (m_particles)
        std::memset(static_cast<void*>(m_particles.get()), 0, sizeof(Particle) * static_cast<size_t>(m_poolSize));
    m_liveCount = 0;
}

// The texture's size comes from the triangle buffer's device, so that device has to be set before
// this call. Without a size, or with no frames or columns, the table holds one frame covering the
// whole image.
void CParticleSystem::SetTexture(CTexture* texture, int32_t frameCount, int32_t frameWidth, int32_t frameHeight,
                                 int32_t columns)
{
    m_texture = texture;
    m_frames.SetSize(0);

    uint32_t               width  = 0;
    uint32_t               height = 0;
    ITriangleBufferDevice* device = CTriangleBuffer::GetDevice();
    const bool sized = texture && device && device->GetTextureSize(texture, width, height) && width > 0 && height > 0;
    if (!sized || frameCount <= 0 || columns <= 0) {
        m_frames.Add(ParticleFrame{0.0f, 0.0f, 1.0f, 1.0f});
        return;
    }
    const float tw = static_cast<float>(width);
    const float th = static_cast<float>(height);
    const float w  = static_cast<float>(frameWidth);
    const float h  = static_cast<float>(frameHeight);
    for (int32_t i = 0; i < frameCount; ++i) {
        // Frames run left to right, then down. In a 256 by 128 texture with 64 by 64 frames and 4
        // columns, frame 5 is column 1, row 1: u from 0.25 to 0.5 and v from 0.5 to 1.
        const float column = static_cast<float>(i % columns);
        const float row    = static_cast<float>(i / columns);
        m_frames.Add(ParticleFrame{w * column / tw, h * row / th, (w + w * column) / tw, (h + h * row) / th});
    }
}

// Only the alive flag is set; a reused slot keeps its former values, age included, so the caller
// must fill in the rest. Returns null when the pool is full.
Particle* CParticleSystem::Spawn()
{
    for (int32_t i = 0; i < m_poolSize; ++i) {
        Particle& p = m_particles[i];
        if (!p.alive) {
            p.alive = true;
            ++m_liveCount;
            return &p;
        }
    }
    return nullptr;
}

void CParticleSystem::KillAll()
{
    for (int32_t i = 0; i < m_poolSize; ++i)
        m_particles[i].alive = false;
    m_liveCount = 0;
}

void CParticleSystem::Update()
{
    // Spawn takes the lowest free slot, so the live particles sit at the front of a large pool:
    // the walk ends after the last one it counts.
    int32_t left = m_liveCount;
    for (int32_t i = 0; i < m_poolSize && left > 0; ++i) {
        Particle& p = m_particles[i];
        if (!p.alive)
            continue;
        // Counted before the age check, so a particle that dies in this step still counts as
        // visited.
        --left;
        ++p.age;
        // With life 3 and a start age of 0, a particle is moved at ages 1 and 2 and dies at 3. As
        // age stays below life, the blend stops short of the end colour: with life 4 the last t is
        // 0.75.
        if (p.age >= p.life) {
            p.alive = false;
            --m_liveCount;
            continue;
        }
        const float t = static_cast<float>(p.age) / static_cast<float>(p.life);
        p.colour      = LerpColour(p.startColour, p.endColour, t);
        p.size += p.sizeStep;
        // Acceleration comes first, then damping, then the move: velocity 10 with acceleration 2
        // and damping 0.5 moves the particle by 6. Render relies on the stored velocity being
        // exactly the last move.
        p.velocity += p.acceleration;
        p.velocity = Vector3(p.velocity.x * p.damping, p.velocity.y * p.damping, p.velocity.z * p.damping);
        p.position += p.velocity;
        p.rotation += p.rotationStep;
    }
}

int32_t CParticleSystem::FrameIndex(const Particle& particle) const
{
    const int32_t count = m_frames.GetSize();
    if (count <= 0)
        return -1;
    const double  advanced = std::trunc(static_cast<double>(particle.age) * static_cast<double>(particle.frameRate));
    // For age 7, rate 0.5 and offset -5 this is 3 - 5 = -2; with 4 frames the wrap below turns it
    // into 2.
    const int64_t frame    = static_cast<int64_t>(advanced) + particle.frameOffset;
    // Kept in range for negative offsets and rates too: the index reads the frame table.
    return static_cast<int32_t>(((frame % count) + count) % count);
}

ParticleFrame CParticleSystem::FrameOf(const Particle& particle) const
{
    const int32_t index = FrameIndex(particle);
    return index >= 0 ? m_frames[index] : ParticleFrame{};  // no texture set yet: the whole image
}

// Shared walk of both draw methods; write receives each drawn particle with its axes and frame. It
// covers the whole pool, as it keeps no count of live particles.
template <class Write>
void CParticleSystem::DrawEach(const gfx::Matrix& camera, Write&& write) const
{
    g_SceneTriangleBuffer.BeginBatch(m_texture, m_effect);
    for (int32_t i = 0; i < m_poolSize; ++i) {
        const Particle& p = m_particles[i];
        if (!p.alive || p.age <= 1)
            continue;  // drawn from its second step on
        Vector3 right;
        Vector3 up;
        BillboardAxes(p, camera, right, up);
        write(p, right, up, FrameOf(p));
    }
}

void CParticleSystem::Render(const gfx::Matrix& camera, float stepFraction)
{
    DrawEach(camera, [&](const Particle& p, const Vector3& right, const Vector3& up, const ParticleFrame& f) {
        Vector3 centre;
        // Goes back along the last move, so 0 gives the previous position and 1 the current one:
        // position 10, velocity 4 and fraction 0.25 give 7. Only the centre goes through m_world;
        // the axes come from the camera matrix.
        gfx::Vec3TransformCoord(&centre, p.position - p.velocity * (1.0f - stepFraction), m_world);
        const Corner topLeft{centre - right + up, f.u0, f.v0};
        const Corner topRight{centre + right + up, f.u1, f.v0};
        const Corner bottomLeft{centre - right - up, f.u0, f.v1};
        const Corner bottomRight{centre + right - up, f.u1, f.v1};
        WriteTriangle(topLeft, topRight, bottomLeft, p.colour);
        WriteTriangle(topRight, bottomRight, bottomLeft, p.colour);
    });
}

// Draws four triangles from the particle's position to a quad set back by its streak vector,
// forming an open pyramid. Positions are used as stored, with neither m_world nor a step fraction.
void CParticleSystem::RenderStreaks(const gfx::Matrix& camera)
{
    DrawEach(camera, [](const Particle& p, const Vector3& right, const Vector3& up, const ParticleFrame& f) {
        const Vector3 d = p.position - p.streak;
        const Corner  tip{p.position, f.u0, f.v0};
        WriteTriangle(tip, {d + right + up, f.u1, f.v0}, {d - right + up, f.u0, f.v0}, p.colour);
        WriteTriangle(tip, {d - right + up, f.u0, f.v0}, {d - right - up, f.u1, f.v0}, p.colour);
        WriteTriangle(tip, {d + right - up, f.u1, f.v0}, {d - right - up, f.u0, f.v0}, p.colour);
        WriteTriangle(tip, {d + right + up, f.u0, f.v0}, {d + right - up, f.u1, f.v0}, p.colour);
    });
}
