// The car selection with the shipped cars on the hidden device: one step to the next car (its
// meshes loaded, the previous ones let go, the sheet and carousels rebuilt), and one frame of the
// screen drawn with the turning car, its reflection, shadow and floor.

#include "engine/render/RenderToTexture.h"
#include "engine/render/Shader.h"
#include "game/app/frontend/CarSelectScreen.h"
#include "game/app/frontend/PreviewWidgets.h"
#include "game/data/Catalogue.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "tests/ui/UiTestSupport.h"

#include <benchmark/benchmark.h>

namespace {

struct Fixture {
    uitest::CUiDevice ui{1280, 800};
    CCarSelectScreen* screen = nullptr;
    Fixture()
    {
        if (!ui.Ready() || !ScanCars("data"))
            return;
        g_ShaderManager.LoadFolder("data\\shaders");
        CRenderToTexture::SetDevice(ui.Device());
        g_Profiles.Add(new CUserProfile);
        SelectProfile(0);
        screen = new CCarSelectScreen(nullptr, false, false);
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        g_UserInterface.Update(1.0f);
    }
};

Fixture& TheFixture()
{
    static Fixture f;
    return f;
}

void BM_CarSelectNextCar(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.screen) {
        state.SkipWithError("no graphics device or no cars");
        return;
    }
    for (auto _ : state) {
        const int at = f.screen->GetSelected();
        f.screen->OnValueChanged(CCarSelectScreen::CarScrollId, at + 1, at);
    }
    state.counters["cars"] = f.screen->GetEntryCount();
}
BENCHMARK(BM_CarSelectNextCar)->Unit(benchmark::kMillisecond);

void BM_CarSelectFrame(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.screen) {
        state.SkipWithError("no graphics device or no cars");
        return;
    }
    std::vector<uint8_t> bgra;
    gfx::Device* device = f.ui.Device();
    for (auto _ : state) {
        g_UserInterface.Update(1.0f / 60.0f);
        g_ScreenTriangleBuffer.Lock();
        device->BeginScene();
        device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFF000000, 1.0f, 0);
        RenderUserInterfaceFrame(*device, f.ui.Viewport());
        g_ScreenTriangleBuffer.Flush();
        device->EndScene();
        device->Present();
    }
    state.counters["drawn"] = static_cast<double>(f.screen->GetPreview()->DrawnFrames());
}
BENCHMARK(BM_CarSelectFrame)->Unit(benchmark::kMillisecond);

}  // namespace
