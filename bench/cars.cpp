// Drawing the race's cars on the real (hidden) device: eight sample cars' main passes, with their
// damage blend, and their shadow casters (body with the damage streams, then the other parts),
// one frame per iteration, presented so the frame's work is done before the next begins.

#include <benchmark/benchmark.h>

#include <ode/ode.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/render/RenderToTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "game/data/CarDefinition.h"
#include "game/vehicles/CarObject.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "tests/support/HeadlessDevice.h"

namespace {

// Folder names under data/cars, one for each of the eight cars CarScene builds. Corsair and
// Kestrel come twice, and each entry loads a definition of its own, so no two cars share one.
constexpr const char* kCars[] = {"Corsair", "Kestrel", "Mule", "Runabout", "Sparrow", "Vortex", "Corsair", "Kestrel"};

// Owns the device, the world and the cars for the whole run. The order of the members matters:
// headless comes before device, whose initializer reads it, and is therefore destroyed after
// everything else here.
struct CarScene {
    testsupport::CHeadlessDevice headless{"car bench", 1280, 800};
    gfx::Device*                 device = headless.Device();
    dWorldID                     world = nullptr;
    std::vector<std::unique_ptr<CCarDefinition>> definitions;
    std::vector<std::unique_ptr<CCarObject>>     cars;
    CShader*                     caster = nullptr;
    bool                         ready = false;

    // Any failure returns early and leaves ready false, which is the only sign of it; the
    // benchmark checks that flag before it touches a car.
    CarScene()
    {
        if (!device || !dInitODE2(0))
            return;
        // The three classes get the device before the shader folder and the cars are loaded, since
        // that loading depends on it.
        CShader::SetDevice(device);
        CTexture::SetDevice(device);
        CRenderToTexture::SetDevice(device);
        g_ShaderManager.LoadFolder("data\\shaders");
        caster = g_ShaderManager.Find("shadowmap");
        world = dWorldCreate();
        // Car i takes column i % 4 and row i / 4. Car 5, for example, stands at x = 1 * 5 - 7.5 =
        // -2.5 and z = 1 * 7 + 8 = 15.
        for (int i = 0; i < 8; ++i) {
            auto definition = std::make_unique<CCarDefinition>();
            if (!definition->Load((std::string("data/cars/") + kCars[i]).c_str()))
                return;
            auto car = std::make_unique<CCarObject>();
            car->Init(definition.get(), 0, i == 0);
            car->SetParams(definition->m_params);
            // Two rows of four, 5 m apart, in front of the camera.
            car->Create(world, {static_cast<float>(i % 4) * 5.0f - 7.5f, 0.7f, static_cast<float>(i / 4) * 7.0f + 8.0f},
                        {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
            // No simulation step follows, so this one captured state, taken at its full weight of
            // 1, is what every iteration draws.
            car->CaptureState();
            car->Interpolate(1.0f);
            // The blend rises from 0 for the first car to 0.7 for the last, so the cars are drawn
            // at eight different amounts of damage.
            car->SetDamageBlend(0.1f * static_cast<float>(i));
            definitions.push_back(std::move(definition));
            cars.push_back(std::move(car));
        }
        // The size test comes before cars[0] is read, so a short list ends the expression without
        // indexing it.
        ready = caster && cars.size() == 8 && cars[0]->GetMesh();
    }
    // Cars go first because each was given a raw pointer to its definition and was created in the
    // world. The shared shaders and textures follow while the device still exists, and the world
    // is destroyed last, if it was created at all.
    ~CarScene()
    {
        cars.clear();
        definitions.clear();
        g_ShaderManager.RemoveAll();
        g_TextureManager.ReleaseAll();
        if (world)
            dWorldDestroy(world);
    }
};

void BM_EightCarsMainAndShadowCasterPasses(benchmark::State& state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count; the cars are loaded once, outside the timed loop.
    static CarScene scene;
    if (!scene.ready) {
        state.SkipWithError("no device or sample cars: build the data target and run from the build folder");
        return;
    }
    gfx::Device* device = scene.device;
    gfx::Matrix  view, projection, lightView;
    gfx::MatrixLookAtLH(&view, {0, 4, -6}, {0, 0.5f, 12}, {0, 1, 0});
    gfx::MatrixPerspectiveFovLH(&projection, 0.8f, 1280.0f / 800.0f, 0.1f, 300.0f);
    gfx::MatrixLookAtLH(&lightView, {30, 40, -20}, {0, 0, 12}, {0, 1, 0});
    device->SetTransform(gfx::TransformState::View, view);
    device->SetTransform(gfx::TransformState::Projection, projection);
    gfx::Effect* caster = scene.caster->GetEffect();
    int64_t parts = 0;
    // The device and its counter outlive a single call, so the draws of this call are taken as a
    // difference.
    const uint64_t drawsBefore = device->DrawCallCount();
    for (auto _ : state) {
        device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFF8CA8C8, 1.0f, 0);
        device->BeginScene();
        uint32_t passes = 0;
        // Begin fills in passes, which both caster calls below need, and those calls must stay
        // between Begin and End.
        caster->Begin(&passes, 0);
        for (auto& car : scene.cars) {
            car->RenderShadowCasterPass(scene.caster, lightView, passes, true);
            car->RenderShadowCasterPass(scene.caster, lightView, passes, false);
        }
        caster->End();
        for (auto& car : scene.cars) {
            car->UpdateBoundingPlanes();
            car->Render(device, {0.6f, 0.75f, 0.35f}, false, 0.0f);
            parts += static_cast<int64_t>(car->PlanShadowCasterPass(true).size());
        }
        device->EndScene();
        device->Present();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The division uses at least 1, so a run with no iterations cannot divide by zero.
    state.counters["draws/frame"] =
        static_cast<double>(device->DrawCallCount() - drawsBefore) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    benchmark::DoNotOptimize(parts);
}
// Wall time is used because waiting for the device to finish a frame would not show up as CPU
// time.
BENCHMARK(BM_EightCarsMainAndShadowCasterPasses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
