// Culling a track's worth of meshes through the octree, and a frame of the screen and scene
// triangle buffers: particles and text written, then the batches drawn on the real device.

#include "engine/render/Font.h"
#include "engine/render/Frustum.h"
#include "engine/render/Octree.h"
#include "engine/render/ParticleSystem.h"
#include "engine/render/TriangleBuffer.h"
#include "engine/render/TriangleBufferGfxDevice.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/States.h"
#include "tests/support/BoxCullItem.h"
#include "tests/support/HeadlessDevice.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

using gfx::Matrix;
using gfx::Vector3;

namespace {

using BoxItem = testsupport::CBoxCullItem;

// A 2 km oval of 2000 road and scenery pieces of 10 to 30 m.
struct Track {
    std::vector<std::unique_ptr<BoxItem>> items;
    // Holds plain pointers into items; declared after it, so the tree is destroyed before the
    // boxes it points to.
    CMeshOctree                           tree;

    Track()
    {
        for (int i = 0; i < 2000; ++i) {
            const float a    = static_cast<float>(i) * 2.0f * gfx::kPi / 2000.0f;
            // The radius runs from 300 to 359 in a scattered order: i = 1 gives 337, i = 2 gives
            // 314. The 1.6 on x below stretches the ring into an oval.
            const float r    = 300.0f + static_cast<float>((i * 37) % 60);
            // Reaches out to both sides of the centre: i = 1 gives 23, a footprint 46 m square
            // from 2 m below the centre to 23 m above.
            const float size = 10.0f + static_cast<float>((i * 13) % 20);
            const Vector3 c(r * std::cos(a) * 1.6f, 0.0f, r * std::sin(a));
            items.push_back(std::make_unique<BoxItem>(c - Vector3(size, 2, size), c + Vector3(size, size, size)));
        }
        tree.SetMeshCount(static_cast<int32_t>(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
            tree.SetMesh(static_cast<int32_t>(i), items[i].get());
        tree.Build(32, 5);
        tree.Transform(Matrix{});
    }
};

void BM_OctreeCull(benchmark::State& state)
{
    // Built once, outside the timed loop, and shared by the runs of all five arguments.
    static Track track;
    const auto   kind = static_cast<ECullTest>(state.range(0));
    Matrix       view;
    Matrix       projection;
    // The eye stands inside piece 0, centred at x = 300 * 1.6 = 480, and looks along +z, the
    // oval's direction there.
    gfx::MatrixLookAtLH(&view, Vector3(480, 5, 0), Vector3(480, 4, 100), Vector3(0, 1, 0));
    gfx::MatrixPerspectiveFovLH(&projection, 1.0f, 16.0f / 9.0f, 0.5f, 800.0f);
    Frustum frustums[1];
    BuildFrustum(frustums[0], view, projection);
    int visible = 0;
    for (auto _ : state) {
        // The tree's results and the items' flags both outlive a pass, so each is cleared before
        // the next cull. The clearing and the count below are part of the measured time.
        track.tree.ResetResults(0);
        for (auto& item : track.items)
            item->Reset();
        track.tree.Cull(frustums, kind);
        visible = 0;
        for (auto& item : track.items)
            visible += item->Visible();
        benchmark::DoNotOptimize(visible);
    }
    state.counters["visible"] = visible;
    // Counts all 2000 boxes per pass, however many the cull finds visible.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(track.items.size()));
}
BENCHMARK(BM_OctreeCull)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_FrustumTestBox(benchmark::State& state)
{
    Matrix view;
    Matrix projection;
    gfx::MatrixLookAtLH(&view, Vector3(0, 2, 0), Vector3(0, 2, 10), Vector3(0, 1, 0));
    gfx::MatrixPerspectiveFovLH(&projection, 1.0f, 1.5f, 0.5f, 500.0f);
    Frustum f;
    BuildFrustum(f, view, projection);
    // A bar across the view with no corner inside: the edge tests decide.
    Vector3    corners[8];
    gfx::Plane planes[6];
    // At z = 50 the view reaches about 41 m to each side (50 * tan(0.5) * 1.5), so the ends at x =
    // -400 and 400 lie far outside while the middle passes through.
    BoxCornersFromMinMax(corners, Vector3(-400, -1, 50), Vector3(400, 1, 52));
    BuildBoxPlanes(planes, corners);
    ECullResult result = ECullResult::Untested;
    for (auto _ : state) {
        result = FrustumTestBox(f, corners, planes);
        benchmark::DoNotOptimize(result);
    }
    // Any other answer means the timing was not of the crossing case, so the run is reported as an
    // error.
    if (result != ECullResult::Crossing)
        state.SkipWithError("the bar should cross the frustum");
}
BENCHMARK(BM_FrustumTestBox);

// --- A frame of the triangle buffers on the real device ---

struct GfxContext {
    // Members initialise in this order: device needs headless, and batches needs device. Without a
    // device batches stays null, which the benchmark tests before drawing.
    testsupport::CHeadlessDevice              headless{"render bench", 640, 480};
    gfx::Device*                              device = headless.Device();
    std::unique_ptr<CTriangleBufferGfxDevice> batches =
        device ? std::make_unique<CTriangleBufferGfxDevice>(device) : nullptr;
};

void BM_TriangleBufferFrame(benchmark::State& state)
{
    static GfxContext gfxContext;
    if (!gfxContext.batches) {
        state.SkipWithError("no graphics device");
        return;
    }
    CTriangleBuffer::SetDevice(gfxContext.batches.get());
    // The 32 bytes of a vertex are 12 of position, 4 of colour and 16 for two texture coordinate
    // pairs.
    g_SceneTriangleBuffer.Create(gfx::kFvfXyz | gfx::kFvfDiffuse | gfx::kFvfTex2, 32, 10000);

    // Three systems of smoke, dirt and sparks with the given number of live particles each.
    const int                        perSystem = static_cast<int>(state.range(0));
    std::vector<CParticleSystem>     systems(3);
    for (CParticleSystem& system : systems) {
        system.Create(perSystem);
        for (int i = 0; i < perSystem; ++i) {
            Particle* p     = system.Spawn();
            *p              = Particle{};
            p->alive        = true;
            // Ages cycle from 2 to 21, far below the life, and the loop only renders, so every
            // frame draws the same particles.
            p->age          = 2 + i % 20;
            p->life         = 1000000;
            p->colour       = 0x80FFFFFFu;
            // A grid 50 wide at one unit spacing: i = 120 lands at x = 20, z = 2.
            p->position     = Vector3(static_cast<float>(i % 50), 1.0f, static_cast<float>(i / 50));
            p->size         = 0.5f;
            p->damping      = 1.0f;
        }
    }
    Matrix camera;
    for (auto _ : state) {
        gfxContext.device->BeginScene();
        // All three systems write between one Lock and one Flush, and the Flush must come before
        // EndScene because it draws.
        g_SceneTriangleBuffer.Lock();
        for (CParticleSystem& system : systems)
            system.Render(camera, 0.5f);
        g_SceneTriangleBuffer.Flush();
        gfxContext.device->EndScene();
    }
    // Worked out, not measured: three systems of two triangles a particle, so 100 particles each
    // give 600.
    state.counters["triangles"] = 6.0 * perSystem;
    // Released while the device is still set; the static batches live on, and the next run sets
    // and creates both again.
    g_SceneTriangleBuffer.Release();
    CTriangleBuffer::SetDevice(nullptr);
}
BENCHMARK(BM_TriangleBufferFrame)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
