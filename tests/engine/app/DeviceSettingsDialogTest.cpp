// The dialog's cascade over made-up adapters, without a window.

#include "engine/app/DeviceSettingsDialog.h"

#include "FakeApi.h"
#include "engine/app/DeviceEnumerator.h"
#include "engine/app/GameApplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using gfx::DisplayMode;
using gfx::Format;
using Strings = std::vector<std::string>;

// Runs enumeration and the best-mode choice in its constructor, so the dialog can be opened on
// filled-in settings. m_ok is true only when both steps succeeded; otherwise the settings hold no
// usable combination.
class FakeSetup : public CGameApplication {
public:
    explicit FakeSetup(std::vector<fake::Adapter> adapters, bool usesDepth = true)
    {
        UseApi(new fake::Api(std::move(adapters)));
        // The depth flag, the graphics object and the confirm callback all have to be in place
        // before Enumerate, which builds its lists from them. The && keeps ChooseDisplayMode from
        // running on a failed enumeration.
        m_enumerator.m_usesDepthBuffer = usesDepth;
        m_enumerator.SetApi(m_d3d);
        m_enumerator.SetConfirmDeviceCallback(&CGameApplication::CheckDeviceCallback);
        m_ok = Succeeded(m_enumerator.Enumerate()) && ChooseDisplayMode(true, false, 0, 0, true, m_settings);
    }
    ~FakeSetup() override { Cleanup(); }
    DeviceSettings& Settings() { return m_settings; }
    bool m_ok = false;
};

// Each adapter built here refuses four samples together with D16 but allows them with D24S8. The
// multisample list therefore depends on the depth format: none and 2 with D16, none, 2 and 4 with
// D24S8.
fake::Adapter Named(const char* name, std::vector<DisplayMode> modes)
{
    fake::Adapter adapter;
    adapter.description = name;
    adapter.modes = std::move(modes);
    adapter.depthFormats = {Format::D16, Format::D24S8};
    adapter.sampleCounts = {2, 4};
    adapter.depthSampleConflicts = {{Format::D16, 4}};
    return adapter;
}

const Format X = Format::X8R8G8B8;

// 800 x 600 appears twice, at 60 and 75 Hz, so five modes make four entries in the resolution list
// and only that size offers a choice of rates.
std::vector<DisplayMode> FirstModes()
{
    return {{640, 480, 60, X}, {800, 600, 60, X}, {800, 600, 75, X}, {1024, 768, 60, X}, {1280, 1024, 60, X}};
}

// The rate is 0 in both modes, which the dialog shows as text instead of a number of hertz.
std::vector<DisplayMode> SecondModes() { return {{640, 480, 0, X}, {1024, 768, 0, X}}; }

// Opens the dialog and runs the cascade once. The order of the members matters: the dialog is
// given a pointer to the enumerator inside setup, so setup must be built first and, since members
// are destroyed in reverse, outlive the dialog.
struct Opened {
    FakeSetup                 setup;
    CDeviceSettingsDialog dialog;

    explicit Opened(std::vector<fake::Adapter> adapters, bool hideBox = false, bool usesDepth = true)
        : setup(std::move(adapters), usesDepth), dialog(&setup.GetEnumerator(), setup.Settings())
    {
        dialog.SetHideFullScreenBox(hideBox);
        dialog.OnInitDialog();
        // The selections made while the dialog is being initialised take effect through
        // notifications, so the lists are inspected only after this call.
        dialog.ProcessNotifications();
    }
    // The pointer is dereferenced unchecked, so id has to be one of the dialog's controls.
    const gfx::DialogControl& C(int id) const { return *dialog.Control(id); }
    std::string Selected(int id) const
    {
        // A negative index means that nothing is selected and gives an empty string, which keeps
        // items from being indexed with it.
        const gfx::DialogControl& c = C(id);
        return c.selected >= 0 ? c.items[static_cast<size_t>(c.selected)] : std::string();
    }
    // Selects by text, as a user would, and then runs the cascade. The position is worked out
    // before SelectEntry, because the notifications may refill lists. A failed ASSERT_NE leaves
    // only this helper; the calling test goes on.
    void Pick(int id, const std::string& text)
    {
        const auto& items = C(id).items;
        auto it = std::find(items.begin(), items.end(), text);
        ASSERT_NE(it, items.end()) << text;
        dialog.SelectEntry(id, static_cast<int>(it - items.begin()));
        dialog.ProcessNotifications();
    }
};

TEST(DeviceSettingsDialog, OpeningFillsEveryListFromTheSettings)
{
    Opened o({Named("First", FirstModes()), Named("Second", SecondModes())});
    ASSERT_TRUE(o.setup.m_ok);
    EXPECT_EQ(o.C(IdAdapter).items, (Strings{"First", "Second"}));
    EXPECT_EQ(o.Selected(IdAdapter), "First");
    EXPECT_EQ(o.C(IdResolution).items, (Strings{"640 x 480", "800 x 600", "1024 x 768", "1280 x 1024"}));
    // The setup asked for 0 x 0, which takes the desktop size, and the fake desktop is 1024 x 768
    // at 60 Hz.
    EXPECT_EQ(o.Selected(IdResolution), "1024 x 768");

    // The hidden lists are filled all the same.
    struct Hidden {
        int         id;
        Strings     items;
        std::string selected;
    };
    // The expected lists follow from the fake's answers. An X8R8G8B8 display accepts a back buffer
    // with or without alpha; D16 rules out four samples; no multisampling has one quality level,
    // hence the single "0"; and the HAL caps offer both hardware and pure-device processing. The
    // default interval is listed although the adapter's interval bits do not include it.
    const Hidden hidden[] = {
        {IdDevice, {"D3DDEVTYPE_HAL"}, "D3DDEVTYPE_HAL"},
        {IdAdapterFormat, {"D3DFMT_X8R8G8B8"}, "D3DFMT_X8R8G8B8"},
        {IdRefreshRate, {"60 Hz"}, "60 Hz"},
        {IdBackBufferFormat, {"D3DFMT_A8R8G8B8", "D3DFMT_X8R8G8B8"}, "D3DFMT_X8R8G8B8"},
        {IdDepthStencilFormat, {"D3DFMT_D16", "D3DFMT_D24S8"}, "D3DFMT_D16"},
        {IdMultisampleType, {"D3DMULTISAMPLE_NONE", "D3DMULTISAMPLE_2_SAMPLES"}, "D3DMULTISAMPLE_NONE"},
        {IdMultisampleQuality, {"0"}, "0"},
        {IdVertexProcessing, {"PURE_HARDWARE_VP", "HARDWARE_VP", "SOFTWARE_VP"}, "PURE_HARDWARE_VP"},
        {IdPresentInterval,
         {"D3DPRESENT_INTERVAL_IMMEDIATE", "D3DPRESENT_INTERVAL_DEFAULT", "D3DPRESENT_INTERVAL_ONE",
          "D3DPRESENT_INTERVAL_TWO"},
         "D3DPRESENT_INTERVAL_DEFAULT"},
    };
    for (const Hidden& h : hidden) {
        SCOPED_TRACE(h.id);
        EXPECT_FALSE(o.C(h.id).visible);
        EXPECT_EQ(o.C(h.id).items, h.items);
        EXPECT_EQ(o.Selected(h.id), h.selected);
    }
    EXPECT_FALSE(o.C(IdDevice).enabled);
    EXPECT_FALSE(o.C(IdDeviceClip).enabled);
    EXPECT_TRUE(o.C(IdFullScreenRadio).checked);
    EXPECT_FALSE(o.C(IdWindowed).checked);
    EXPECT_TRUE(o.C(IdResolution).enabled);
    EXPECT_TRUE(o.C(IdFullScreenBox).visible);
    EXPECT_TRUE(o.C(IdFullScreenBox).checked);

    // What the cascade settled on is a whole configuration.
    const DeviceSettings& s = o.dialog.GetSettings();
    EXPECT_FALSE(s.windowed);
    // A null combination has to stop the test here, since the next line reads through it.
    ASSERT_NE(s.fullScreenMode.deviceCombo, nullptr);
    EXPECT_EQ(s.fullScreenMode.deviceCombo->backBufferFormat, X);
    EXPECT_EQ(s.fullScreenMode.displayMode, (DisplayMode{1024, 768, 60, X}));
    EXPECT_EQ(s.fullScreenMode.presentInterval, gfx::kPresentIntervalDefault);
}

TEST(DeviceSettingsDialog, SizesAppearOnceAndRatesFollowTheSize)
{
    Opened o({Named("First", FirstModes())});
    o.Pick(IdResolution, "800 x 600");
    EXPECT_EQ(o.C(IdRefreshRate).items, (Strings{"60 Hz", "75 Hz"}));
    EXPECT_EQ(o.Selected(IdRefreshRate), "60 Hz");  // the settings' rate where the size has it
    EXPECT_EQ(o.dialog.GetSettings().fullScreenMode.displayMode, (DisplayMode{800, 600, 60, X}));
    EXPECT_TRUE(o.C(IdRefreshRate).enabled);  // the full-screen step enables it, hidden as it is
    o.Pick(IdRefreshRate, "75 Hz");
    EXPECT_EQ(o.dialog.GetSettings().fullScreenMode.displayMode, (DisplayMode{800, 600, 75, X}));

    // The rate in force is now 75 Hz, which 1280 x 1024 lacks, so the selection drops back to 60
    // Hz and the stored mode follows.
    o.Pick(IdResolution, "1280 x 1024");
    EXPECT_EQ(o.C(IdRefreshRate).items, (Strings{"60 Hz"}));
    EXPECT_EQ(o.dialog.GetSettings().fullScreenMode.displayMode, (DisplayMode{1280, 1024, 60, X}));
}

TEST(DeviceSettingsDialog, RateMissingAtTheNewSizeFallsToTheFirst)
{
    // The dialog opens at 1024 x 768 and 60 Hz. 800 x 600 has no 60 Hz mode, so its first rate,
    // 75, is taken and not its highest, 85. ChooseDisplayMode differs here: it takes the highest.
    std::vector<DisplayMode> modes = {{800, 600, 75, X}, {800, 600, 85, X}, {1024, 768, 60, X}};
    Opened o({Named("First", modes)});
    o.Pick(IdResolution, "800 x 600");
    EXPECT_EQ(o.Selected(IdRefreshRate), "75 Hz");
    EXPECT_EQ(o.dialog.GetSettings().fullScreenMode.displayMode.refreshRate, 75u);
}

TEST(DeviceSettingsDialog, ZeroRateReadsDefaultRate)
{
    Opened o({Named("Second", SecondModes())});
    EXPECT_EQ(o.C(IdRefreshRate).items, (Strings{"Default Rate"}));
}

TEST(DeviceSettingsDialog, AnotherAdapterRefillsTheCascade)
{
    Opened o({Named("First", FirstModes()), Named("Second", SecondModes())});
    o.Pick(IdAdapter, "Second");
    EXPECT_EQ(o.C(IdResolution).items, (Strings{"640 x 480", "1024 x 768"}));
    // The size survives the change of adapter because the second one lists it too; the rate
    // changes from 60 to 0, the only one that adapter has.
    EXPECT_EQ(o.Selected(IdResolution), "1024 x 768");
    EXPECT_EQ(o.C(IdRefreshRate).items, (Strings{"Default Rate"}));
    const DeviceSettings& s = o.dialog.GetSettings();
    EXPECT_EQ(s.AdapterOrdinal(), 1);
    // Compares pointers: the settings refer to the enumerator's own entries, so the enumerator
    // must outlive any settings taken from it.
    EXPECT_EQ(s.fullScreenMode.adapterInfo, o.setup.GetEnumerator().AdapterAt(1));
    EXPECT_EQ(s.fullScreenMode.displayMode, (DisplayMode{1024, 768, 0, X}));

    o.Pick(IdAdapter, "First");
    EXPECT_EQ(o.dialog.GetSettings().AdapterOrdinal(), 0);
    EXPECT_EQ(o.C(IdResolution).items.size(), 4u);
}

TEST(DeviceSettingsDialog, SettingsOnTheSecondAdapterSelectIt)
{
    FakeSetup setup({Named("First", FirstModes()), Named("Second", SecondModes())});
    DeviceSettings settings = setup.Settings();
    // Adapter, device and combination are replaced together so that all three come from the same
    // adapter; the display mode must be one that this adapter lists.
    AdapterInfo* second = setup.GetEnumerator().AdapterAt(1);
    settings.fullScreenMode.adapterInfo = second;
    settings.fullScreenMode.deviceInfo = second->DeviceAt(0);
    settings.fullScreenMode.deviceCombo = second->DeviceAt(0)->ComboAt(0);
    settings.fullScreenMode.displayMode = {640, 480, 0, X};
    CDeviceSettingsDialog dialog(&setup.GetEnumerator(), settings);
    dialog.OnInitDialog();
    dialog.ProcessNotifications();
    EXPECT_EQ(dialog.Control(IdAdapter)->selected, 1);
    EXPECT_EQ(dialog.Control(IdResolution)->selected, 0);
    EXPECT_EQ(dialog.GetSettings().fullScreenMode.displayMode, (DisplayMode{640, 480, 0, X}));
    // The combination follows the back-buffer list: A8R8G8B8 was the settings' one.
    EXPECT_EQ(dialog.GetSettings().fullScreenMode.deviceCombo->backBufferFormat, Format::A8R8G8B8);
}

TEST(DeviceSettingsDialog, DepthConflictsNarrowTheMultisampleList)
{
    Opened o({Named("First", FirstModes())});
    // Hidden lists are driven as the cascade drives them: through a selection notification.
    o.dialog.SelectEntry(IdDepthStencilFormat, 1);  // disabled: ignored
    o.dialog.ProcessNotifications();
    EXPECT_EQ(o.Selected(IdDepthStencilFormat), "D3DFMT_D16");
    EXPECT_EQ(o.C(IdMultisampleType).items, (Strings{"D3DMULTISAMPLE_NONE", "D3DMULTISAMPLE_2_SAMPLES"}));

    FakeSetup setup({Named("First", FirstModes())});
    DeviceSettings settings = setup.Settings();
    // Since the list takes no selection while disabled, D24S8 is put into the settings before the
    // dialog is made. The fake reports three quality levels for two samples, so the qualities run
    // from 0 to 2 and the requested 2 is the last valid one.
    settings.fullScreenMode.depthStencilFormat = Format::D24S8;
    settings.fullScreenMode.multisampleType = 2;
    settings.fullScreenMode.multisampleQuality = 2;
    CDeviceSettingsDialog dialog(&setup.GetEnumerator(), settings);
    dialog.OnInitDialog();
    dialog.ProcessNotifications();
    const gfx::DialogControl* types = dialog.Control(IdMultisampleType);
    EXPECT_EQ(types->items, (Strings{"D3DMULTISAMPLE_NONE", "D3DMULTISAMPLE_2_SAMPLES", "D3DMULTISAMPLE_4_SAMPLES"}));
    EXPECT_EQ(types->selected, 1);
    EXPECT_EQ(dialog.Control(IdMultisampleQuality)->items, (Strings{"0", "1", "2"}));
    EXPECT_EQ(dialog.Control(IdMultisampleQuality)->selected, 2);
    EXPECT_EQ(dialog.GetSettings().fullScreenMode.multisampleQuality, 2u);
}

TEST(DeviceSettingsDialog, WithoutDepthBuffersTheDepthListSaysNotUsed)
{
    Opened o({Named("First", FirstModes())}, false, false);
    EXPECT_EQ(o.C(IdDepthStencilFormat).items, (Strings{"(not used)"}));
    EXPECT_FALSE(o.C(IdDepthStencilFormat).enabled);
    // With no depth format in play, the D16 conflict cannot apply, which leaves none, 2 and 4
    // samples.
    EXPECT_EQ(o.C(IdMultisampleType).items.size(), 3u);
}

TEST(DeviceSettingsDialog, FullScreenBoxAndButtons)
{
    Opened shown({Named("First", FirstModes())});
    shown.dialog.Click(IdFullScreenBox);
    EXPECT_FALSE(shown.C(IdFullScreenBox).checked);
    EXPECT_FALSE(shown.dialog.GetSettings().fullScreenChecked);
    // A result of 0 means the dialog has not been answered yet: the check box changes the settings
    // without ending it, while Play and Exit each set a result.
    EXPECT_EQ(shown.dialog.Result(), 0);
    shown.dialog.Click(IdPlay);
    EXPECT_EQ(shown.dialog.Result(), CDeviceSettingsDialog::kPlay);

    Opened hidden({Named("First", FirstModes())}, true);
    EXPECT_FALSE(hidden.C(IdFullScreenBox).visible);
    hidden.dialog.Click(IdFullScreenBox);  // hidden: no click reaches it
    EXPECT_TRUE(hidden.dialog.GetSettings().fullScreenChecked);
    hidden.dialog.Click(IdExit);
    EXPECT_EQ(hidden.dialog.Result(), CDeviceSettingsDialog::kExit);
}

TEST(DeviceSettingsDialog, UserSelectionsOutOfRangeAreIgnored)
{
    Opened o({Named("First", FirstModes())});
    // Taken as a copy, not a reference, so that it still holds the old mode if the calls below
    // change the dialog's settings.
    const DeviceSettings before = o.dialog.GetSettings();
    // The list has four entries, so 99 is past the end and -1 before the start; 4242 belongs to no
    // control. Each must be dropped without disturbing the selection.
    o.dialog.SelectEntry(IdResolution, 99);
    o.dialog.SelectEntry(IdResolution, -1);
    o.dialog.SelectEntry(4242, 0);
    o.dialog.ProcessNotifications();
    EXPECT_EQ(o.Selected(IdResolution), "1024 x 768");
    EXPECT_EQ(o.dialog.GetSettings().fullScreenMode.displayMode, before.fullScreenMode.displayMode);
}

TEST(DeviceSettingsDialog, EmptyEnumerationOpensWithEmptyLists)
{
    // This enumerator has no graphics object and has not enumerated, so the cascade has no adapter
    // to start from. The lists stay empty and SelectedValue answers 0 when there is no entry to
    // read.
    CDeviceEnumerator empty;
    DeviceSettings settings{};
    CDeviceSettingsDialog dialog(&empty, settings);
    dialog.OnInitDialog();
    dialog.ProcessNotifications();
    EXPECT_TRUE(dialog.Control(IdAdapter)->items.empty());
    EXPECT_TRUE(dialog.Control(IdResolution)->items.empty());
    EXPECT_EQ(dialog.SelectedValue(IdAdapter), 0u);
}

}  // namespace
