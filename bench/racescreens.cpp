// The track choice over the shipped catalogue on the real device: stepping to the next track
// (its previews and labels replaced) and drawing the frame, the hitch a player sees on each
// press; and the screen opened from nothing, as the car choice or a race's end opens it.

#include "game/app/frontend/TrackSelectScreen.h"
#include "game/data/Catalogue.h"
#include "tests/ui/UiTestSupport.h"

#include <benchmark/benchmark.h>

namespace {

struct Fixture {
    uitest::CUiDevice ui{1280, 800};
    bool              ready = false;
    Fixture()
    {
        ready = ui.Ready() && ScanTracks("data") && g_TrackDefinitions.GetSize() > 1;
    }
    void Draw()
    {
        g_ScreenTriangleBuffer.Lock();
        ui.Device()->BeginScene();
        ui.Device()->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFF000000, 1.0f, 0);
        RenderUserInterfaceFrame(*ui.Device(), ui.Viewport());
        g_ScreenTriangleBuffer.Flush();
        ui.Device()->EndScene();
    }
};

Fixture& Shared()
{
    static Fixture f;
    return f;
}

void BM_TrackChoiceNextTrackAndDraw(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no graphics device or no tracks");
        return;
    }
    auto* screen = new CTrackSelectScreen(false, nullptr);
    g_UserInterface.AddScreen(screen, nullptr);
    g_UserInterface.Update(0.0f);
    int value = 0;
    for (auto _ : state) {
        value = (value + 1) % g_TrackDefinitions.GetSize();
        screen->OnValueChanged(3, value, value);
        g_UserInterface.Update(1.0f / 60.0f);
        f.Draw();
    }
    state.counters["tracks"] = g_TrackDefinitions.GetSize();
    screen->Close(0);
    g_UserInterface.Update(0.0f);
}
BENCHMARK(BM_TrackChoiceNextTrackAndDraw)->Unit(benchmark::kMillisecond);

void BM_TrackChoiceOpen(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no graphics device or no tracks");
        return;
    }
    for (auto _ : state) {
        auto* screen = new CTrackSelectScreen(false, nullptr);
        g_UserInterface.AddScreen(screen, nullptr);
        g_UserInterface.Update(0.0f);
        screen->Close(0);
        g_UserInterface.Update(0.0f);
    }
}
BENCHMARK(BM_TrackChoiceOpen)->Unit(benchmark::kMillisecond);

}  // namespace
