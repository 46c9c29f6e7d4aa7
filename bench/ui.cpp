// A menu screen of 200 widgets (buttons, labels, sliders, pictures, edit boxes, lists, tables)
// through the interface's frame: input and update alone, and with the drawing into the screen
// buffer flushed on the real device.

#include "tests/ui/UiTestSupport.h"
#include "ui/ListWidgets.h"
#include "ui/Screens.h"

#include <benchmark/benchmark.h>

namespace {

// Lays the widgets out in a grid of eight columns, 155 apart, with rows 28 apart. Widget 9 lands
// at x = 175, y = 48, and the 25th and last row starts at y = 692, inside the 800-high screen.
CBaseScreen* BuildScreen()
{
    auto* screen = new CBaseScreen;
    screen->SetRect(0, 0, 1280, 800);
    CBitmapFont* font = g_UserInterface.GetFont(0);
    int made = 0;
    for (int i = 0; made < 200; ++i) {
        const int x = 20 + (i % 8) * 155, y = 20 + (i / 8) * 28;
        CWidget*  w = nullptr;
        // Ten widgets make one cycle: four buttons, three labels, a scroll bar, an edit box and a
        // list. Over 200 that is 80, 60, 20, 20 and 20.
        switch (i % 10) {
        case 0: case 1: case 2: case 3: w = new CBtn; break;
        case 4: case 5: case 6:         w = new CLabel; break;
        case 7:                         w = new CScrollyBar; break;
        case 8:                         w = new CEditCtrl; break;
        default: {
            auto* list = new CListControl;
            list->AddColumn("a", 60);
            list->AddColumn("b", 60);
            list->AddRow("row", 0);
            w = list;
        }
        }
        w->SetRect(x, y, 145, 24);
        w->SetFontObject(font);
        w->SetText("Menu entry");
        screen->AddChild(w);
        ++made;
    }
    screen->ShowAcceptBack();
    screen->FocusFirst();
    return screen;
}

// The device member is built before the constructor body runs, so Ready can be asked there.
// Without a device no screen is added, and the benchmarks must check Ready before they touch the
// interface.
struct Fixture {
    uitest::CUiDevice ui{1280, 800};
    Fixture()
    {
        if (!ui.Ready())
            return;
        g_UserInterface.AddScreen(BuildScreen(), nullptr);
        // One update with no time passing, so that whatever the first update has to do stays out
        // of the timed loop.
        g_UserInterface.Update(0.0f);
    }
};

void BM_UiScreenUpdate(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles on an
    // iteration count; the device and the screen are then built only once.
    static Fixture f;
    if (!f.ui.Ready()) {
        state.SkipWithError("no graphics device");
        return;
    }
    const InputSnapshot idle = uitest::Keys({});
    for (auto _ : state) {
        g_UserInterface.HandleInput(idle);
        g_UserInterface.HandleMouse(nullptr, 0);
        g_UserInterface.Update(1.0f / 60.0f);
    }
    state.counters["widgets"] = double(g_UserInterface.GetTopScreen()->GetChildCount());
}
BENCHMARK(BM_UiScreenUpdate)->Unit(benchmark::kMicrosecond);

void BM_UiScreenUpdateAndDraw(benchmark::State& state)
{
    static Fixture f;
    if (!f.ui.Ready()) {
        state.SkipWithError("no graphics device");
        return;
    }
    const InputSnapshot idle = uitest::Keys({});
    gfx::Device* device = f.ui.Device();
    int batches = 0;
    for (auto _ : state) {
        g_UserInterface.HandleInput(idle);
        g_UserInterface.HandleMouse(nullptr, 0);
        g_UserInterface.Update(1.0f / 60.0f);
        // The buffer is locked before the interface draws into it and flushed before the scene
        // ends. The batch count is read between the two, and the counter reports that of the last
        // pass.
        g_ScreenTriangleBuffer.Lock();
        device->BeginScene();
        device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFF000000, 1.0f, 0);
        RenderUserInterfaceFrame(*device, f.ui.Viewport());
        batches = g_ScreenTriangleBuffer.BatchCount();
        g_ScreenTriangleBuffer.Flush();
        device->EndScene();
    }
    state.counters["batches"] = batches;
}
BENCHMARK(BM_UiScreenUpdateAndDraw)->Unit(benchmark::kMillisecond);

}  // namespace
