/*
 * Drives a four-slot particle pool by hand and checks both the particle fields and the vertices
 * that reach a recording device. A test spawns a particle, overwrites its fields, then calls
 * Update or one of the render methods; Drawn flushes the shared scene buffer and decodes the
 * recorded bytes. That buffer is a global which SetUp locks and Drawn flushes. A test that draws a
 * second time therefore locks it again and clears the recorded draws first.
 */
#include "engine/render/ParticleSystem.h"

#include "engine/render/RecordingBatchDevice.h"
#include "engine/render/TriangleBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using gfx::Vector3;

namespace {

class ParticleSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The device is a member of the fixture while the buffer keeps a static pointer to it, so
        // the pointer is set before the buffer is created and cleared again in TearDown, before
        // the member dies.
        CTriangleBuffer::SetDevice(&device);
        ASSERT_TRUE(g_SceneTriangleBuffer.Create(0x142, 32, 1000));
        g_SceneTriangleBuffer.Lock();
        system.Create(4);
    }
    void TearDown() override
    {
        g_SceneTriangleBuffer.Release();
        CTriangleBuffer::SetDevice(nullptr);
    }

    // Gives a particle that stands still and keeps its size: no velocity or acceleration, damping
    // 1, all steps 0. A test then changes just the fields it is about. Returns null when the pool
    // is full.
    Particle* SpawnPlain(int32_t life)
    {
        Particle* p = system.Spawn();
        if (!p)
            return nullptr;
        p->age          = 0;
        p->life         = life;
        // Colours are ARGB. The four channels run over different ranges, so two swapped channels
        // would show in the blended value.
        p->startColour  = 0xFF000000u;
        p->endColour    = 0x00FF6030u;
        p->colour       = p->startColour;
        p->position     = Vector3(0, 0, 0);
        p->velocity     = Vector3(0, 0, 0);
        p->acceleration = Vector3(0, 0, 0);
        p->damping      = 1.0f;
        p->size         = 1.0f;
        p->sizeStep     = 0.0f;
        p->rotation     = 0.0f;
        p->rotationStep = 0.0f;
        p->frameRate    = 0.0f;
        p->frameOffset  = 0;
        p->streak       = Vector3(0, 0, 0);
        return p;
    }

    // Decodes everything recorded so far, not just the last draw. Bytes at the end of a draw that
    // don't fill a whole vertex are skipped.
    std::vector<ParticleVertex> Drawn()
    {
        g_SceneTriangleBuffer.Flush();
        std::vector<ParticleVertex> out;
        for (const RecordedDraw& d : device.draws)
            for (size_t at = 0; at + sizeof(ParticleVertex) <= d.bytes.size(); at += sizeof(ParticleVertex)) {
                ParticleVertex v;
                std::memcpy(&v, d.bytes.data() + at, sizeof(v));
                out.push_back(v);
            }
        return out;
    }

    RecordingBatchDevice device;
    CParticleSystem      system;
};

}  // namespace

TEST_F(ParticleSystemTest, LifeAndColours)
{
    Particle* brief = SpawnPlain(1);
    Particle* three = SpawnPlain(3);
    ASSERT_TRUE(brief && three);
    EXPECT_EQ(system.LiveCount(), 2);

    system.Update();
    EXPECT_FALSE(brief->alive);  // life 1: gone at its first update
    EXPECT_EQ(system.LiveCount(), 1);
    system.Render(gfx::Matrix{}, 1.0f);
    EXPECT_TRUE(Drawn().empty());  // age 1: not drawn yet

    // Drawn has flushed the buffer, so it needs a new lock before the next Render. The old draws
    // go too, or they would be counted again.
    g_SceneTriangleBuffer.Lock();
    device.draws.clear();
    system.Update();
    ASSERT_TRUE(three->alive);
    // t = 2/3 byte by byte, truncated: A ff->00, R 00->ff, G 00->60, B 00->30.
    EXPECT_EQ(three->colour, 0x55AA4020u);
    system.Render(gfx::Matrix{}, 1.0f);
    const auto vertices = Drawn();
    // One quad is sent as two separate triangles, hence six vertices and not four.
    ASSERT_EQ(vertices.size(), 6u);
    for (const ParticleVertex& v : vertices)
        EXPECT_EQ(v.colour, 0x55AA4020u);

    // The third update brings the age to 3, equal to the life, and the particle dies there without
    // a further step.
    system.Update();
    EXPECT_FALSE(three->alive);
    EXPECT_EQ(system.LiveCount(), 0);
}

TEST_F(ParticleSystemTest, FullPoolAndKillAll)
{
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(SpawnPlain(10), nullptr);
    // A full pool refuses the fifth particle; no live one is pushed out to make room.
    EXPECT_EQ(system.Spawn(), nullptr);
    EXPECT_EQ(system.LiveCount(), 4);
    system.Pool()[2].alive = false;  // a freed slot is found again
    EXPECT_EQ(system.Spawn(), &system.Pool()[2]);
    system.KillAll();
    EXPECT_EQ(system.LiveCount(), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(system.Pool()[i].alive);
    // The previous spawn took slot 2, so getting slot 0 shows that the search starts from the
    // front after KillAll.
    EXPECT_EQ(system.Spawn(), &system.Pool()[0]);
}

// The expected values fix the order of a step: acceleration is added, the sum is damped, and the
// new velocity moves the particle. For "half", x is (1 + 0.5) x 0.5 = 0.75 and the position goes
// from 1 to 1.75; damping before adding would give a velocity of 1.
TEST_F(ParticleSystemTest, MotionPerStep)
{
    struct Case {
        const char* name;
        float       damping;
        Vector3     expectedVelocity;
        Vector3     expectedPosition;
    } cases[] = {
        {"damping 1 keeps the velocity", 1.0f, {1.5f, 0.0f, -1.0f}, {2.5f, 2.0f, 2.0f}},
        {"damping 0 stops it before it moves", 0.0f, {0, 0, 0}, {1, 2, 3}},
        {"half", 0.5f, {0.75f, 0.0f, -0.5f}, {1.75f, 2.0f, 2.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system.KillAll();
        Particle* p     = SpawnPlain(100);
        p->position     = Vector3(1, 2, 3);
        p->velocity     = Vector3(1, 0.5f, -1);
        p->acceleration = Vector3(0.5f, -0.5f, 0);
        p->damping      = c.damping;
        p->sizeStep     = 0.25f;
        p->rotationStep = 0.1f;
        system.Update();
        EXPECT_EQ(p->velocity, c.expectedVelocity);
        EXPECT_EQ(p->position, c.expectedPosition);
        EXPECT_FLOAT_EQ(p->size, 1.25f);
        EXPECT_FLOAT_EQ(p->rotation, 0.1f);
        EXPECT_EQ(p->age, 1);
    }
}

TEST_F(ParticleSystemTest, AtlasFrames)
{
    // A 6 x 5 atlas of 30 frames on a 192 x 160 texture.
    device.textureWidth  = 192;
    device.textureHeight = 160;
    system.SetTexture(RecordingBatchDevice::FakeTexture(1), 30, 32, 32, 6);
    ASSERT_EQ(system.FrameCount(), 30);
    const ParticleFrame& f7 = system.Frame(7);  // column 1, row 1
    EXPECT_FLOAT_EQ(f7.u0, 32.0f / 192.0f);
    EXPECT_FLOAT_EQ(f7.v0, 32.0f / 160.0f);
    EXPECT_FLOAT_EQ(f7.u1, 64.0f / 192.0f);
    EXPECT_FLOAT_EQ(f7.v1, 64.0f / 160.0f);
    // The last frame is column 5, row 4, so its far edges are 192/192 and 160/160.
    EXPECT_FLOAT_EQ(system.Frame(29).u1, 1.0f);
    EXPECT_FLOAT_EQ(system.Frame(29).v1, 1.0f);

    // A missing texture, a zero frame count or zero columns all fall back to a single frame over
    // the whole 0..1 range, which also avoids a division by zero columns.
    struct Fallback {
        const char* name;
        CTexture*   texture;
        int32_t     count, columns;
    } fallbacks[] = {
        {"no texture", nullptr, 30, 6},
        {"no frames", RecordingBatchDevice::FakeTexture(1), 0, 6},
        {"no columns", RecordingBatchDevice::FakeTexture(1), 30, 0},
    };
    for (const Fallback& f : fallbacks) {
        SCOPED_TRACE(f.name);
        system.SetTexture(f.texture, f.count, 32, 32, f.columns);
        ASSERT_EQ(system.FrameCount(), 1);
        EXPECT_EQ(system.Frame(0).u0, 0.0f);
        EXPECT_EQ(system.Frame(0).v1, 1.0f);
    }

    // Frame choice: (trunc(age x rate) + offset) mod count.
    device.textureWidth = 256;
    device.textureHeight = 32;
    system.SetTexture(RecordingBatchDevice::FakeTexture(1), 8, 32, 32, 8);
    // Age 12 gives 6 + 3 = 9, which wraps to 1; age 7 gives 3.5, cut to 3, so frame 6. The last
    // pick is 2 - 5 = -3 and must wrap to 5, where a plain C++ remainder would stay at -3.
    struct Pick {
        int32_t age;
        float   rate;
        int32_t offset;
        int32_t frame;
    } picks[] = {{6, 0.5f, 3, 6}, {12, 0.5f, 3, 1}, {7, 0.5f, 3, 6}, {0, 0.0f, 0, 0}, {2, 1.0f, -5, 5}};
    for (const Pick& p : picks) {
        Particle particle{};
        particle.age         = p.age;
        particle.frameRate   = p.rate;
        particle.frameOffset = p.offset;
        EXPECT_EQ(system.FrameIndex(particle), p.frame) << p.age << " " << p.offset;
    }
}

TEST_F(ParticleSystemTest, QuadsSitBetweenTheLastTwoSteps)
{
    device.textureWidth  = 256;
    device.textureHeight = 32;
    system.SetTexture(RecordingBatchDevice::FakeTexture(1), 8, 32, 32, 8);
    Particle* p    = SpawnPlain(100);
    ASSERT_NE(p, nullptr);
    p->position    = Vector3(10, 0, 0);
    p->velocity    = Vector3(2, 0, 0);
    p->size        = 0.5f;
    // A particle of age 1 is not drawn, so the age is set to 2 by hand in place of running
    // updates.
    p->age         = 2;
    p->frameOffset = 1;
    p->colour      = 0x80112233u;
    gfx::Matrix world;
    gfx::MatrixTranslation(&world, 0, 0, 5);
    system.SetWorldMatrix(world);
    system.Render(gfx::Matrix{}, 0.25f);
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // Centre = position - velocity x 0.75 moved by the world matrix; right (0.5, 0, 0), up (0, 0.5, 0).
    const float cx = 8.5f;
    // The order is top left, top right, bottom left, then top right, bottom right, bottom left.
    // Frame 1 of 8 covers u from 32/256 = 0.125 to 0.25, with v 0 at the top.
    const float expected[6][4] = {{cx - 0.5f, 0.5f, 0.125f, 0.0f}, {cx + 0.5f, 0.5f, 0.25f, 0.0f},
                                  {cx - 0.5f, -0.5f, 0.125f, 1.0f}, {cx + 0.5f, 0.5f, 0.25f, 0.0f},
                                  {cx + 0.5f, -0.5f, 0.25f, 1.0f}, {cx - 0.5f, -0.5f, 0.125f, 1.0f}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(v[size_t(i)].x, expected[i][0]);
        EXPECT_FLOAT_EQ(v[size_t(i)].y, expected[i][1]);
        EXPECT_FLOAT_EQ(v[size_t(i)].z, 5.0f);
        EXPECT_FLOAT_EQ(v[size_t(i)].u, expected[i][2]);
        EXPECT_FLOAT_EQ(v[size_t(i)].v, expected[i][3]);
        EXPECT_EQ(v[size_t(i)].colour, 0x80112233u);
    }
    EXPECT_EQ(device.draws.front().texture, RecordingBatchDevice::FakeTexture(1));
}

// A streak is four triangles that share the particle's position as first corner. The far corners
// lie around position - streak, here x = 4 - 2 = 2, one size away on each side: x is 1 or 3. The
// large velocity would throw these numbers off if it were used.
TEST_F(ParticleSystemTest, StreaksFanFromThePosition)
{
    Particle* p = SpawnPlain(100);
    ASSERT_NE(p, nullptr);
    p->position = Vector3(4, 0, 0);
    p->velocity = Vector3(100, 0, 0);  // not interpolated
    p->streak   = Vector3(2, 0, 0);
    p->size     = 1.0f;
    p->age      = 5;
    system.RenderStreaks(gfx::Matrix{});
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(v[size_t(t * 3)].x, 4.0f);  // every triangle starts at the position
        EXPECT_EQ(v[size_t(t * 3)].u, 0.0f);
        for (int k = 1; k < 3; ++k) {
            EXPECT_EQ(std::fabs(v[size_t(t * 3 + k)].x - 2.0f), 1.0f);  // around D = position - streak
            EXPECT_EQ(std::fabs(v[size_t(t * 3 + k)].y), 1.0f);
            EXPECT_EQ(v[size_t(t * 3 + k)].v, 0.0f);
        }
    }
    // (P, D + r + u, D - r + u) with u1 then u0.
    EXPECT_EQ(v[1].x, 3.0f);
    EXPECT_EQ(v[1].u, 1.0f);
    EXPECT_EQ(v[2].x, 1.0f);
    EXPECT_EQ(v[2].u, 0.0f);
}
