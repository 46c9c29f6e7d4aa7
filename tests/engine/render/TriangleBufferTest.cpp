/*
 * Checks how CTriangleBuffer collects triangles and draws them, using a recording device in place
 * of a real one. A frame runs Lock, BeginBatch, NextTriangle for each triangle, then Flush, which
 * unlocks and draws the batches in order. The recording device keeps a log of calls and a copy of
 * each draw's bytes, so the tests can compare exact call orders and see which triangles survived.
 * Its switches make creation or locking fail on demand.
 */
#include "engine/render/TriangleBuffer.h"

#include "engine/render/RecordingBatchDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// The buffer reaches the device through a static pointer, so it is released before that pointer is
// cleared.
class TriangleBufferTest : public ::testing::Test {
protected:
    void SetUp() override { CTriangleBuffer::SetDevice(&device); }
    void TearDown() override
    {
        buffer.Release();
        CTriangleBuffer::SetDevice(nullptr);
    }

    // One int per vertex: the triangle's number, so the draw shows which triangles survived.
    void WriteTriangles(int first, int count)
    {
        for (int i = 0; i < count; ++i) {
            // NextTriangle moves on by a whole triangle, so each result may be asked for only once
            // per triangle written.
            uint8_t* at = buffer.NextTriangle();
            ASSERT_NE(at, nullptr);
            const int32_t n = first + i;
            for (int v = 0; v < 3; ++v)
                std::memcpy(at + v * buffer.Stride(), &n, sizeof(n));
        }
    }
    static std::vector<int32_t> TriangleIds(const RecordedDraw& draw, uint32_t stride)
    {
        std::vector<int32_t> ids;
        // Reads the number from the first vertex of each triangle, since all three carry the same
        // one. With a stride of 16 a triangle takes 48 bytes.
        for (size_t at = 0; at + stride * 3 <= draw.bytes.size(); at += stride * 3) {
            int32_t n = 0;
            std::memcpy(&n, draw.bytes.data() + at, sizeof(n));
            ids.push_back(n);
        }
        return ids;
    }

    RecordingBatchDevice device;
    CTriangleBuffer      buffer;
};

}  // namespace

// Creating allocates the vertex buffer and a first block of batches. Creating again replaces the
// old buffer, and a failed attempt leaves none at all.
TEST_F(TriangleBufferTest, CreateSizesBufferAndBatches)
{
    ASSERT_TRUE(buffer.Create(0x142, 24, 10));
    EXPECT_TRUE(buffer.IsCreated());
    EXPECT_EQ(device.log.front(), "create 720");  // 10 x 3 x 24 bytes
    EXPECT_EQ(buffer.BatchCapacity(), CTriangleBuffer::kBatchBlock);

    // Created again: the first buffer goes.
    ASSERT_TRUE(buffer.Create(0x142, 24, 20));
    EXPECT_EQ(device.liveBuffers, 1);

    device.failCreate = true;
    EXPECT_FALSE(buffer.Create(0x142, 24, 20));
    EXPECT_FALSE(buffer.IsCreated());
    // Without a buffer, Lock has no effect, so writers and Flush can be called without checking
    // first.
    buffer.Lock();
    EXPECT_FALSE(buffer.IsLocked());
    buffer.Flush();  // nothing to do
    EXPECT_TRUE(device.draws.empty());
}

// When the buffer fills up, writing starts again at the front and everything before is dropped.
// The current batch carries on with the triangles written after that point.
TEST_F(TriangleBufferTest, OverflowRestartKeepsOnlyTheLastBatch)
{
    struct Case {
        const char*          name;
        // The triangle that would bring the count up to the room restarts the buffer. With room
        // for 10, triangles 0 to 8 fit, number 9 goes to the front, and 12 triangles leave 9, 10
        // and 11.
        int                  room;
        std::vector<int>     perBatch;
        std::vector<int32_t> drawn;  // triangle ids drawn, in order
    } cases[] = {
        {"12 in one batch with room for 10", 10, {12}, {9, 10, 11}},
        {"9 fit exactly", 10, {9}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"the restart drops earlier batches", 10, {5, 6}, {9, 10}},
        {"room for one triangle never overruns", 1, {3}, {2}},
        {"room for two", 2, {3}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.draws.clear();
        ASSERT_TRUE(buffer.Create(0, 16, c.room));
        buffer.Lock();
        int id = 0;
        for (int count : c.perBatch) {
            // The fake texture is numbered after the batch's first triangle plus one, so the check
            // at the end can work out which batch it belongs to.
            buffer.BeginBatch(RecordingBatchDevice::FakeTexture(uint32_t(id + 1)), nullptr);
            WriteTriangles(id, count);
            id += count;
        }
        // The count stays below the room, except with room for one, where a single triangle is
        // still held. The max allows for that case.
        EXPECT_LT(buffer.TrianglesWritten(), std::max(c.room, 2));
        buffer.Flush();
        std::vector<int32_t> drawn;
        for (const RecordedDraw& d : device.draws) {
            const auto ids = TriangleIds(d, 16);
            drawn.insert(drawn.end(), ids.begin(), ids.end());
        }
        EXPECT_EQ(drawn, c.drawn);
        ASSERT_FALSE(device.draws.empty());
        // Holds with and without a restart: the surviving batch has its start moved back to the
        // front of the buffer.
        EXPECT_EQ(device.draws.front().firstVertex, 0u);
        // The surviving batch keeps its own texture.
        EXPECT_EQ(device.draws.back().texture, RecordingBatchDevice::FakeTexture(uint32_t(id - c.perBatch.back() + 1)));
    }
}

// A batch that got no triangles is counted until Flush but causes no draw, and it takes no room
// from the batches after it.
TEST_F(TriangleBufferTest, EmptyBatchesAreSkippedAndBatchesDrawInOrder)
{
    ASSERT_TRUE(buffer.Create(0, 12, 100));
    buffer.Lock();
    buffer.BeginBatch(RecordingBatchDevice::FakeTexture(1), nullptr);
    WriteTriangles(0, 2);
    buffer.BeginBatch(RecordingBatchDevice::FakeTexture(2), nullptr);  // nothing written
    buffer.BeginBatch(RecordingBatchDevice::FakeTexture(3), nullptr);
    WriteTriangles(2, 3);
    EXPECT_EQ(buffer.BatchCount(), 3);
    // Two triangles of three vertices come before it; the empty batch in between adds none.
    EXPECT_EQ(buffer.Batch(2)->firstVertex, 6);
    buffer.Flush();
    ASSERT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.draws[0].texture, RecordingBatchDevice::FakeTexture(1));
    EXPECT_EQ(device.draws[0].firstVertex, 0u);
    EXPECT_EQ(device.draws[0].triangles, 2u);
    EXPECT_EQ(device.draws[1].texture, RecordingBatchDevice::FakeTexture(3));
    EXPECT_EQ(device.draws[1].firstVertex, 6u);
    EXPECT_EQ(device.draws[1].triangles, 3u);
    // Flush also ends the frame: the batches are gone, the buffer is unlocked and the mapped
    // pointer is cleared, so a new Lock is needed before more writing.
    EXPECT_EQ(buffer.BatchCount(), 0);
    EXPECT_FALSE(buffer.IsLocked());
    EXPECT_EQ(buffer.MappedVertices(), nullptr);

    // Not locked: writers get nothing and Flush does nothing.
    buffer.BeginBatch(nullptr, nullptr);
    EXPECT_EQ(buffer.NextTriangle(), nullptr);
    // Comparing the length of the log shows that Flush makes no device call at all, not merely no
    // draw.
    const size_t calls = device.log.size();
    buffer.Flush();
    EXPECT_EQ(device.log.size(), calls);
}

// Neighbouring batches with the same target share one begin and end. After the last target the
// scene is started again, so the caller finds it open.
TEST_F(TriangleBufferTest, RenderTargetsAreGroupedAndTheSceneRestored)
{
    CRenderToTexture* a = RecordingBatchDevice::FakeTarget(16);
    CRenderToTexture* b = RecordingBatchDevice::FakeTarget(32);
    struct Case {
        const char*                    name;
        std::vector<CRenderToTexture*> targets;
        // The number after a target is the one given to FakeTarget. A draw entry holds the first
        // vertex and the triangle count, so the second batch draws from vertex 3.
        Log                            expected;
    } cases[] = {
        {"same target twice begins it once", {a, a},
         {"stream 8", "end scene", "target 16", "draw 0 1", "draw 3 1", "end target 16", "scene"}},
        {"back to no target ends the target and restarts the scene", {a, nullptr},
         {"stream 8", "end scene", "target 16", "draw 0 1", "end target 16", "scene", "draw 3 1"}},
        {"from one target to another", {a, b},
         {"stream 8", "end scene", "target 16", "draw 0 1", "end target 16", "end scene", "target 32", "draw 3 1",
          "end target 32", "scene"}},
        {"no targets at all", {nullptr, nullptr}, {"stream 8", "draw 0 1", "draw 3 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(buffer.Create(0, 8, 50));
        buffer.Lock();
        for (CRenderToTexture* target : c.targets) {
            buffer.BeginBatch(nullptr, nullptr, nullptr, nullptr, nullptr, target, nullptr);
            WriteTriangles(0, 1);
        }
        // An empty batch with another target changes nothing.
        buffer.BeginBatch(nullptr, nullptr, nullptr, nullptr, nullptr, RecordingBatchDevice::FakeTarget(48), nullptr);
        // Cleared only now, so the entries from Create and Lock stay out of the comparison.
        device.log.clear();
        buffer.Flush();
        // Each case begins with the same unlock, because the buffer must be unmapped before it is
        // drawn from. It is added here to keep the table short.
        const Log expectedWithUnlock = [&] {
            Log l{"unlock"};
            l.insert(l.end(), c.expected.begin(), c.expected.end());
            return l;
        }();
        EXPECT_EQ(device.log, expectedWithUnlock);
    }
}

// The combined matrix is set once, before the first pass, and only if the batch has all three
// matrices and the effect has the parameter. Otherwise the effect still runs without it.
TEST_F(TriangleBufferTest, EffectsRunEveryPassAndMatricesOnlyWhenComplete)
{
    CShader*    withWvp    = RecordingBatchDevice::FakeShader(1);
    CShader*    withoutWvp = RecordingBatchDevice::FakeShader(2);
    gfx::Matrix world;
    gfx::Matrix view;
    gfx::Matrix projection;
    // The three matrices do not commute, so multiplying them in another order would give a
    // different result.
    gfx::MatrixTranslation(&world, 1, 2, 3);
    gfx::MatrixScaling(&view, 2, 2, 2);
    gfx::MatrixTranslation(&projection, 0, 0, 5);
    // Only the first fake shader is entered here; the second is the one that lacks the parameter.
    device.hasWvp[withWvp] = true;
    device.passes          = 2;

    struct Case {
        const char* name;
        CShader*    effect;
        bool        allMatrices;
        bool        someMatrices;
        int         expectedSets;
    } cases[] = {
        {"all three and the effect has the parameter", withWvp, true, false, 1},
        {"only two given", withWvp, false, true, 0},
        {"the effect lacks the parameter", withoutWvp, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.wvpSets = 0;
        ASSERT_TRUE(buffer.Create(0, 8, 50));
        buffer.Lock();
        if (c.allMatrices)
            buffer.BeginBatch(nullptr, c.effect, &world, &view, &projection);
        else
            buffer.BeginBatch(nullptr, c.effect, &world, &view, nullptr);
        WriteTriangles(0, 4);
        device.log.clear();
        buffer.Flush();
        EXPECT_EQ(device.wvpSets, c.expectedSets);
        if (c.expectedSets) {
            EXPECT_EQ(device.lastWvp, world * view * projection);
            // With two passes the same four triangles are drawn twice, once inside each pass.
            EXPECT_EQ(device.log, (Log{"unlock", "stream 8", "effect", "wvp", "pass 0", "draw 0 4", "pass 1", "draw 0 4",
                                       "end effect"}));
        } else {
            EXPECT_EQ(device.log,
                      (Log{"unlock", "stream 8", "effect", "pass 0", "draw 0 4", "pass 1", "draw 0 4", "end effect"}));
        }
    }
}

// Covers growth of the batch array, the clean start that Lock gives, and a lock that fails.
TEST_F(TriangleBufferTest, BatchArrayGrowsAndLockStartsAFreshFrame)
{
    ASSERT_TRUE(buffer.Create(0, 8, 100));
    buffer.Lock();
    for (int i = 0; i < CTriangleBuffer::kBatchBlock; ++i)
        buffer.BeginBatch(nullptr, nullptr);
    // The array doubles as soon as the last free entry is used, so it has already grown although
    // the count only equals one block.
    EXPECT_EQ(buffer.BatchCapacity(), 2 * CTriangleBuffer::kBatchBlock);
    EXPECT_EQ(buffer.BatchCount(), CTriangleBuffer::kBatchBlock);
    WriteTriangles(0, 1);
    buffer.Flush();
    // The triangle belongs to the batch begun last. The others are empty and are skipped, which
    // leaves one draw.
    ASSERT_EQ(device.draws.size(), 1u);

    buffer.Lock();
    // Lock sets both counts back to zero, so nothing from the frame before is drawn again.
    EXPECT_EQ(buffer.TrianglesWritten(), 0);
    EXPECT_EQ(buffer.BatchCount(), 0);
    buffer.Flush();

    // A failed lock leaves no mapped pointer: nothing can be written or drawn.
    device.failLock = true;
    device.draws.clear();
    buffer.Lock();
    buffer.BeginBatch(nullptr, nullptr);
    EXPECT_EQ(buffer.NextTriangle(), nullptr);
    buffer.Flush();
    EXPECT_TRUE(device.draws.empty());
}

// A loss in the middle of a frame must free the vertex buffer and also end the lock, or writers
// would keep a pointer into memory that is gone.
TEST_F(TriangleBufferTest, LostDeviceReleasesAndResetDoesNotRecreate)
{
    ASSERT_TRUE(buffer.Create(0, 8, 100));
    buffer.Lock();
    buffer.OnLostDevice();
    EXPECT_EQ(device.liveBuffers, 0);
    EXPECT_FALSE(buffer.IsCreated());
    EXPECT_FALSE(buffer.IsLocked());
    buffer.OnResetDevice();  // the application creates it again itself
    EXPECT_EQ(device.liveBuffers, 0);
    ASSERT_TRUE(buffer.Create(0, 8, 100));
    EXPECT_EQ(device.liveBuffers, 1);
    // The buffer still exists at this point, so it is replaced and not added to: the live count
    // stays at 1.
    buffer.OnResetDevice();  // still created: re-made in place
    EXPECT_EQ(device.liveBuffers, 1);
    EXPECT_TRUE(buffer.IsCreated());
}
