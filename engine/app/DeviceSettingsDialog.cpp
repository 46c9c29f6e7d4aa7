/*
 * Shows the start-up settings dialog and keeps its lists consistent with the enumerator's tree
 * while the user edits a copy of the settings. A selection posts its control's id, and
 * ProcessNotifications passes pending ids to the handlers, which store the choice and refill the
 * lists that depend on it. The chain runs from adapter to device, windowed or full-screen step and
 * adapter format, then to resolution with refresh rate and to back-buffer format. The latter leads
 * to depth format, vertex processing and present interval, and depth format leads on to
 * multisample type and quality. Show fills the lists, drains the queue and then runs frames until
 * Play or Exit sets a result.
 */
#include "engine/app/DeviceSettingsDialog.h"

#include "engine/app/DeviceEnumerator.h"
#include "engine/app/DeviceText.h"
#include "platform/system/System.h"

#include <algorithm>
#include <cstdio>

using gfx::DialogControl;
using gfx::Format;
using Kind = gfx::DialogControl::Kind;

namespace {

constexpr const char* kTitle = "Velkaro Settings";
constexpr int kWidthUnits = 256;
// The visible controls end at 102 units (88 + 14) and the hidden ones start at 120, so showing one
// of those needs a taller window as well.
constexpr int kHeightUnits = 110;

// One row of the layout, copied into a DialogControl by the constructor. Rows with id 0 are never
// looked up; other ids must be unique, because FindControl stops at the first match.
struct ControlTemplate {
    Kind        kind;
    int         id;
    const char* label;
    int         x, y, width, height;
    bool        visible;
};

// The dialog's layout in dialog units. Hidden controls keep a place so they can be shown later.
const ControlTemplate kTemplate[] = {
    {Kind::Group, 0, "Graphics", 7, 4, 242, 76, true},
    {Kind::Label, 0, "Display Adapter:", 14, 16, 74, 12, true},
    {Kind::Combo, IdAdapter, "Display Adapter:", 96, 14, 146, 12, true},
    {Kind::Label, 0, "Resolution:", 14, 34, 74, 12, true},
    {Kind::Combo, IdResolution, "Resolution:", 96, 32, 146, 12, true},
    {Kind::Check, IdFullScreenBox, "Full screen", 96, 52, 100, 10, true},
    {Kind::Button, IdPlay, "Play", 140, 88, 50, 14, true},
    {Kind::Button, IdExit, "Exit", 196, 88, 50, 14, true},

    {Kind::Combo, IdDevice, "Render &Device:", 90, 120, 152, 12, false},
    {Kind::Radio, IdWindowed, "&Windowed", 14, 136, 60, 10, false},
    {Kind::Radio, IdFullScreenRadio, "&Fullscreen", 80, 136, 60, 10, false},
    {Kind::Combo, IdAdapterFormat, "Adapter F&ormat:", 90, 150, 152, 12, false},
    {Kind::Combo, IdRefreshRate, "R&efresh Rate:", 90, 166, 152, 12, false},
    {Kind::Combo, IdBackBufferFormat, "&Back Buffer Format:", 90, 182, 152, 12, false},
    {Kind::Combo, IdDepthStencilFormat, "De&pth/Stencil Buffer Format:", 90, 198, 152, 12, false},
    {Kind::Combo, IdMultisampleType, "&Multisample Type:", 90, 214, 152, 12, false},
    {Kind::Combo, IdMultisampleQuality, "Multisample &Quality:", 90, 230, 152, 12, false},
    {Kind::Combo, IdVertexProcessing, "&Vertex Processing:", 90, 246, 152, 12, false},
    {Kind::Combo, IdPresentInterval, "Present &Interval:", 90, 262, 152, 12, false},
    {Kind::Check, IdDeviceClip, "Clip to device when the window spans across multiple monitors", 14, 278, 230, 10, false},
};

// Puts a size into one entry value: 1024 x 768 becomes 0x04000300, and SizeWidth and SizeHeight
// take it apart again. The height must fit in 16 bits, and so must the width where uintptr_t has
// 32 bits.
uintptr_t PackSize(uint32_t width, uint32_t height) { return (static_cast<uintptr_t>(width) << 16) | (height & 0xFFFF); }
uint32_t  SizeWidth(uintptr_t value) { return static_cast<uint32_t>(value >> 16); }
uint32_t  SizeHeight(uintptr_t value) { return static_cast<uint32_t>(value & 0xFFFF); }

// The list knows only an element size, so T must be exactly the type the list was declared with.
// The reference points into the list, and the index must be in range.
template <typename T>
const T& At(const CValueList& list, int32_t index)
{
    return *static_cast<const T*>(list.GetPtr(index));
}

uintptr_t FormatValue(Format format) { return static_cast<uintptr_t>(format); }

}  // namespace

// Builds the controls but leaves their lists empty until OnInitDialog. The enumerator may be null,
// which gives an empty adapter list; otherwise its tree must outlive the dialog, since the
// settings and entry values point into it.
CDeviceSettingsDialog::CDeviceSettingsDialog(CDeviceEnumerator* enumerator, const DeviceSettings& settings)
    : m_enumerator(enumerator), m_settings(settings)
{
    for (const ControlTemplate& t : kTemplate) {
        DialogControl c;
        c.kind = t.kind;
        c.id = t.id;
        c.label = t.label;
        c.x = t.x;
        c.y = t.y;
        c.width = t.width;
        c.height = t.height;
        c.visible = t.visible;
        c.enabled = t.visible;  // the hidden controls are disabled too
        c.isDefault = t.id == IdPlay;
        m_controls.push_back(c);
    }
    // One value list per control, even for labels and buttons, so a control's position in
    // m_controls also finds its values. Adding or removing a control later would break that
    // pairing.
    m_values.resize(m_controls.size());
}

// Id 0 is refused because the group and the labels share it. An unknown id gives null, which
// callers check for.
gfx::DialogControl* CDeviceSettingsDialog::FindControl(int id)
{
    for (DialogControl& c : m_controls)
        if (c.id == id && id != 0)
            return &c;
    return nullptr;
}

const gfx::DialogControl* CDeviceSettingsDialog::Control(int id) const
{
    // The cast only reuses the search above; the result goes back out as const.
    return const_cast<CDeviceSettingsDialog*>(this)->FindControl(id);
}

// Gives 0 when the control is unknown, nothing is selected or the index has no value. Handlers
// that expect a pointer take 0 as null and stop, but for numbers 0 can also be a real choice, such
// as SoftwareVP or quality 0.
uintptr_t CDeviceSettingsDialog::SelectedValue(int id) const
{
    const DialogControl* c = Control(id);
    if (!c || c->selected < 0)
        return 0;
    const auto& values = m_values[static_cast<size_t>(c - m_controls.data())];
    return static_cast<size_t>(c->selected) < values.size() ? values[static_cast<size_t>(c->selected)] : 0;
}

// Clears texts, values and selection together so that they stay in step. Nothing is posted; the
// caller refills the list and then selects, which wakes the next handler.
void CDeviceSettingsDialog::ResetList(int id)
{
    if (DialogControl* c = FindControl(id)) {
        c->items.clear();
        c->selected = -1;
        m_values[static_cast<size_t>(c - m_controls.data())].clear();
    }
}

void CDeviceSettingsDialog::AddEntry(int id, const char* text, uintptr_t value)
{
    if (DialogControl* c = FindControl(id)) {
        c->items.emplace_back(text);
        m_values[static_cast<size_t>(c - m_controls.data())].push_back(value);
    }
}

// Posts even if the entry was selected before, because refilled lists need the next handler to run
// although the choice stays the same. With equal values the first wins; without a match the
// selection is left alone and nothing is posted.
bool CDeviceSettingsDialog::SelectByValue(int id, uintptr_t value)
{
    DialogControl* c = FindControl(id);
    if (!c)
        return false;
    const auto& values = m_values[static_cast<size_t>(c - m_controls.data())];
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == value) {
            c->selected = static_cast<int>(i);
            Post(id);
            return true;
        }
    return false;
}

// An empty list posts nothing, so the chain of dependent lists ends there.
void CDeviceSettingsDialog::SelectFirstIfNone(int id)
{
    DialogControl* c = FindControl(id);
    if (c && c->selected < 0 && !c->items.empty()) {
        c->selected = 0;
        Post(id);
    }
}

// Keeps the earlier choice where the refilled list still offers it and otherwise takes the first
// entry. If 1024 x 768 was set and the new format lacks it, the first size listed is chosen.
void CDeviceSettingsDialog::SelectValueOrFirst(int id, uintptr_t value)
{
    if (!SelectByValue(id, value))
        SelectFirstIfNone(id);
}

// Disabling stops only SelectEntry and Click. Selections made by the code still work and still
// post, which the windowed case depends on.
void CDeviceSettingsDialog::SetEnabled(int id, bool enabled)
{
    if (DialogControl* c = FindControl(id))
        c->enabled = enabled;
}

void CDeviceSettingsDialog::SetChecked(int id, bool checked)
{
    if (DialogControl* c = FindControl(id))
        c->checked = checked;
}

// Fills only the adapter list and posts its selection; the other lists follow when
// ProcessNotifications runs. Clearing the result and the queue lets the dialog be shown again.
void CDeviceSettingsDialog::OnInitDialog()
{
    m_result = 0;
    m_pending.clear();
    for (const ControlTemplate& t : kTemplate)
        if (t.kind == Kind::Combo)
            ResetList(t.id);

    if (m_enumerator)
        for (int32_t i = 0; i < m_enumerator->AdapterCount(); ++i) {
            AdapterInfo* adapter = m_enumerator->AdapterAt(i);
            char description[512];
            // A longer description is cut to 511 characters and still terminated.
            snprintf(description, sizeof description, "%s", adapter->identifier.description);
            AddEntry(IdAdapter, description, reinterpret_cast<uintptr_t>(adapter));
        }
    // The adapter is found by the ordinal in the current combination. Without a combination or a
    // match, current stays null, equals no entry, and the first adapter is selected.
    const DeviceCombo* combo = m_settings.Current().deviceCombo;
    AdapterInfo* current = nullptr;
    if (combo && m_enumerator)
        for (int32_t i = 0; i < m_enumerator->AdapterCount(); ++i)
            if (m_enumerator->AdapterAt(i)->adapterOrdinal == combo->adapterOrdinal)
                current = m_enumerator->AdapterAt(i);
    SelectValueOrFirst(IdAdapter, reinterpret_cast<uintptr_t>(current));

    // A hidden box is also disabled, so Click ignores it, and fullScreenChecked keeps the value it
    // came with.
    if (DialogControl* box = FindControl(IdFullScreenBox)) {
        box->visible = !m_hideFullScreenBox;
        box->enabled = !m_hideFullScreenBox;
        box->checked = !m_hideFullScreenBox && m_settings.fullScreenChecked;
    }
}

// Handlers post further ids while this runs, so the id is taken off the queue before its handler
// is called. The loop ends because a handler only posts controls further down the chain, never its
// own or an earlier one.
void CDeviceSettingsDialog::ProcessNotifications()
{
    while (!m_pending.empty()) {
        int id = m_pending.front();
        m_pending.pop_front();
        OnSelectionChanged(id);
    }
}

// The path for the user's choices. Unlike SelectByValue, it ignores a disabled control and an
// entry that is already selected, so picking the same item again rebuilds nothing.
void CDeviceSettingsDialog::SelectEntry(int id, int index)
{
    DialogControl* c = FindControl(id);
    if (!c || !c->enabled || index < 0 || index >= static_cast<int>(c->items.size()) || index == c->selected)
        return;
    c->selected = index;
    Post(id);
}

void CDeviceSettingsDialog::Click(int id)
{
    DialogControl* c = FindControl(id);
    if (!c || !c->enabled)
        return;
    switch (id) {
    case IdPlay: m_result = kPlay; break;
    case IdExit: m_result = kExit; break;
    // The box changes only fullScreenChecked; the switch between windowedMode and fullScreenMode
    // belongs to the two radio buttons.
    case IdFullScreenBox:
        c->checked = !c->checked;
        m_settings.fullScreenChecked = c->checked;
        break;
    case IdDeviceClip:
        c->checked = !c->checked;
        m_settings.deviceClip = c->checked;
        break;
    // The two radio buttons are kept exclusive by hand here. The step posts a selection, so the
    // queue has to be drained after Click, as Show does.
    case IdWindowed:
        SetChecked(IdWindowed, true);
        SetChecked(IdFullScreenRadio, false);
        WindowedStep();
        break;
    case IdFullScreenRadio:
        SetChecked(IdFullScreenRadio, true);
        SetChecked(IdWindowed, false);
        FullScreenStep();
        break;
    default: break;
    }
}

void CDeviceSettingsDialog::OnSelectionChanged(int id)
{
    // Bound before the handler runs, and a device change can switch the current case. Only the
    // cases that store a plain value use it, and they never switch.
    DeviceSettings::Mode& mode = m_settings.Current();
    switch (id) {
    case IdAdapter:            OnAdapterChanged(); break;
    case IdDevice:             OnDeviceChanged(); break;
    case IdAdapterFormat:      OnAdapterFormatChanged(); break;
    case IdResolution:         OnResolutionChanged(); break;
    case IdRefreshRate:        mode.displayMode.refreshRate = static_cast<uint32_t>(SelectedValue(id)); break;
    case IdBackBufferFormat:   OnBackBufferFormatChanged(); break;
    case IdDepthStencilFormat: OnDepthStencilFormatChanged(); break;
    case IdMultisampleType:    OnMultisampleTypeChanged(); break;
    case IdMultisampleQuality: mode.multisampleQuality = static_cast<uint32_t>(SelectedValue(id)); break;
    case IdVertexProcessing:   mode.vertexProcessingType = static_cast<int32_t>(SelectedValue(id)); break;
    case IdPresentInterval:    mode.presentInterval = static_cast<uint32_t>(SelectedValue(id)); break;
    default: break;
    }
}

void CDeviceSettingsDialog::OnAdapterChanged()
{
    auto* adapter = reinterpret_cast<AdapterInfo*>(SelectedValue(IdAdapter));
    if (!adapter)
        return;
    DeviceSettings::Mode& mode = m_settings.Current();
    mode.adapterInfo = adapter;
    ResetList(IdDevice);
    DeviceInfo* match = nullptr;
    for (int32_t i = 0; i < adapter->deviceInfos.GetCount(); ++i) {
        DeviceInfo* device = adapter->DeviceAt(i);
        AddEntry(IdDevice, DeviceTypeToString(device->deviceType), reinterpret_cast<uintptr_t>(device));
        if (mode.deviceInfo && device->deviceType == mode.deviceInfo->deviceType && !match)
            match = device;
    }
    SelectValueOrFirst(IdDevice, reinterpret_cast<uintptr_t>(match));
}

void CDeviceSettingsDialog::OnDeviceChanged()
{
    auto* device = reinterpret_cast<DeviceInfo*>(SelectedValue(IdDevice));
    if (!device)
        return;
    m_settings.Current().deviceInfo = device;
    bool hasWindowed = false, hasFullScreen = false;
    // The conditional picks one of the two flags as the target of the assignment, so one pass
    // finds out which cases the device supports.
    for (int32_t i = 0; i < device->deviceCombos.GetCount(); ++i)
        (device->ComboAt(i)->windowed ? hasWindowed : hasFullScreen) = true;
    SetEnabled(IdWindowed, hasWindowed);
    SetEnabled(IdFullScreenRadio, hasFullScreen);
    // The windowed case is kept only if this device has a windowed combination; otherwise the
    // dialog changes to full screen.
    if (m_settings.windowed && hasWindowed) {
        SetChecked(IdWindowed, true);
        SetChecked(IdFullScreenRadio, false);
        WindowedStep();
    } else {
        SetChecked(IdFullScreenRadio, true);
        SetChecked(IdWindowed, false);
        FullScreenStep();
    }
}

void CDeviceSettingsDialog::FullScreenStep()
{
    auto* adapter = reinterpret_cast<AdapterInfo*>(SelectedValue(IdAdapter));
    auto* device = reinterpret_cast<DeviceInfo*>(SelectedValue(IdDevice));
    if (!adapter || !device)
        return;
    // Set before the selection below, because the handlers it triggers use this flag to choose the
    // mode they write and the combinations they list.
    m_settings.windowed = false;
    // Each case has its own Mode, so switching back and forth brings back the format and size last
    // used there.
    DeviceSettings::Mode& mode = m_settings.fullScreenMode;
    mode.adapterInfo = adapter;
    mode.deviceInfo = device;
    SetEnabled(IdDeviceClip, false);

    ResetList(IdAdapterFormat);
    // An adapter format recurs in combinations that differ only in back-buffer format. Three such
    // combinations give one entry here.
    std::vector<Format> seen;
    for (int32_t i = 0; i < device->deviceCombos.GetCount(); ++i) {
        const DeviceCombo* combo = device->ComboAt(i);
        if (combo->windowed || std::find(seen.begin(), seen.end(), combo->adapterFormat) != seen.end())
            continue;
        seen.push_back(combo->adapterFormat);
        AddEntry(IdAdapterFormat, FormatToString(combo->adapterFormat), FormatValue(combo->adapterFormat));
    }
    SelectValueOrFirst(IdAdapterFormat, FormatValue(mode.displayMode.format));
    SetEnabled(IdAdapterFormat, true);
    SetEnabled(IdResolution, true);
    SetEnabled(IdRefreshRate, true);
}

void CDeviceSettingsDialog::WindowedStep()
{
    auto* adapter = reinterpret_cast<AdapterInfo*>(SelectedValue(IdAdapter));
    auto* device = reinterpret_cast<DeviceInfo*>(SelectedValue(IdDevice));
    if (!adapter || !device)
        return;
    // From here Current() means windowedMode, so the handlers that follow leave the full-screen
    // choices alone.
    m_settings.windowed = true;
    DeviceSettings::Mode& mode = m_settings.windowedMode;
    mode.adapterInfo = adapter;
    mode.deviceInfo = device;
    SetEnabled(IdDeviceClip, true);
    SetChecked(IdDeviceClip, m_settings.deviceClip);

    // A window shows the desktop's format at the desktop's size: no resolution or rate to pick.
    ResetList(IdAdapterFormat);
    std::vector<Format> seen;
    for (int32_t i = 0; i < device->deviceCombos.GetCount(); ++i) {
        const DeviceCombo* combo = device->ComboAt(i);
        if (!combo->windowed || std::find(seen.begin(), seen.end(), combo->adapterFormat) != seen.end())
            continue;
        seen.push_back(combo->adapterFormat);
        AddEntry(IdAdapterFormat, FormatToString(combo->adapterFormat), FormatValue(combo->adapterFormat));
    }
    SelectValueOrFirst(IdAdapterFormat, FormatValue(mode.displayMode.format));
    // Disabled for the user only: the selection just posted still runs OnAdapterFormatChanged,
    // which fills the back-buffer list.
    SetEnabled(IdAdapterFormat, false);
    SetEnabled(IdResolution, false);
    SetEnabled(IdRefreshRate, false);
}

void CDeviceSettingsDialog::OnAdapterFormatChanged()
{
    auto* adapter = reinterpret_cast<AdapterInfo*>(SelectedValue(IdAdapter));
    auto* device = reinterpret_cast<DeviceInfo*>(SelectedValue(IdDevice));
    if (!adapter || !device)
        return;
    const auto format = static_cast<Format>(SelectedValue(IdAdapterFormat));
    DeviceSettings::Mode& mode = m_settings.Current();
    // Only full screen takes over the format and rebuilds the sizes; a window leaves its
    // displayMode as it is.
    if (!m_settings.windowed) {
        mode.displayMode.format = format;
        ResetList(IdResolution);
        // Modes that differ only in refresh rate share a size: 1024 x 768 at 60 and at 75 Hz gives
        // one entry, and the rates are listed by OnResolutionChanged.
        std::vector<uintptr_t> sizes;
        for (int32_t i = 0; i < adapter->displayModes.GetCount(); ++i) {
            const gfx::DisplayMode& m = adapter->ModeAt(i);
            uintptr_t size = PackSize(m.width, m.height);
            if (m.format != format || std::find(sizes.begin(), sizes.end(), size) != sizes.end())
                continue;
            sizes.push_back(size);
            char text[64];
            snprintf(text, sizeof text, "%u x %u", m.width, m.height);
            AddEntry(IdResolution, text, size);
        }
        SelectValueOrFirst(IdResolution, PackSize(mode.displayMode.width, mode.displayMode.height));
    }

    ResetList(IdBackBufferFormat);
    std::vector<Format> seen;
    for (int32_t i = 0; i < device->deviceCombos.GetCount(); ++i) {
        const DeviceCombo* combo = device->ComboAt(i);
        if (combo->windowed != m_settings.windowed || combo->adapterFormat != format ||
            std::find(seen.begin(), seen.end(), combo->backBufferFormat) != seen.end())
            continue;
        seen.push_back(combo->backBufferFormat);
        AddEntry(IdBackBufferFormat, FormatToString(combo->backBufferFormat), FormatValue(combo->backBufferFormat));
    }
    // deviceCombo is still the earlier combination and may belong to another device. Only its
    // back-buffer format is used, as the preferred entry, until OnBackBufferFormatChanged replaces
    // it.
    SelectValueOrFirst(IdBackBufferFormat,
                       mode.deviceCombo ? FormatValue(mode.deviceCombo->backBufferFormat) : FormatValue(Format::Unknown));
}

void CDeviceSettingsDialog::OnResolutionChanged()
{
    auto* adapter = reinterpret_cast<AdapterInfo*>(SelectedValue(IdAdapter));
    if (!adapter)
        return;
    uintptr_t size = SelectedValue(IdResolution);
    DeviceSettings::Mode& mode = m_settings.Current();
    // Width and height are stored first because the loop below compares the modes with them.
    mode.displayMode.width = SizeWidth(size);
    mode.displayMode.height = SizeHeight(size);

    ResetList(IdRefreshRate);
    std::vector<uint32_t> rates;
    for (int32_t i = 0; i < adapter->displayModes.GetCount(); ++i) {
        const gfx::DisplayMode& m = adapter->ModeAt(i);
        if (m.format != mode.displayMode.format || m.width != mode.displayMode.width ||
            m.height != mode.displayMode.height ||
            std::find(rates.begin(), rates.end(), m.refreshRate) != rates.end())
            continue;
        rates.push_back(m.refreshRate);
        char text[32];
        // A rate of 0 stands for the default rate and gets a text of its own; 60 is shown as "60
        // Hz".
        if (m.refreshRate == 0)
            snprintf(text, sizeof text, "Default Rate");
        else
            snprintf(text, sizeof text, "%u Hz", m.refreshRate);
        AddEntry(IdRefreshRate, text, m.refreshRate);
    }
    SelectValueOrFirst(IdRefreshRate, mode.displayMode.refreshRate);
}

// Finds the combination by its three keys: windowed flag, adapter format and back-buffer format.
// The first match ends the loop.
void CDeviceSettingsDialog::OnBackBufferFormatChanged()
{
    auto* device = reinterpret_cast<DeviceInfo*>(SelectedValue(IdDevice));
    if (!device)
        return;
    const auto adapterFormat = static_cast<Format>(SelectedValue(IdAdapterFormat));
    const auto backBufferFormat = static_cast<Format>(SelectedValue(IdBackBufferFormat));
    DeviceSettings::Mode& mode = m_settings.Current();
    DeviceCombo* chosen = nullptr;
    for (int32_t i = 0; i < device->deviceCombos.GetCount() && !chosen; ++i) {
        DeviceCombo* combo = device->ComboAt(i);
        if (combo->windowed == m_settings.windowed && combo->adapterFormat == adapterFormat &&
            combo->backBufferFormat == backBufferFormat)
            chosen = combo;
    }
    // Stored before the lists are filled, since the depth and multisample handlers read the
    // combination from here. Without a match it becomes null and they return early.
    mode.deviceCombo = chosen;
    if (!chosen)
        return;

    ResetList(IdDepthStencilFormat);
    if (m_enumerator && m_enumerator->m_usesDepthBuffer) {
        for (int32_t i = 0; i < chosen->depthStencilFormats.GetCount(); ++i) {
            Format f = At<Format>(chosen->depthStencilFormats, i);
            AddEntry(IdDepthStencilFormat, FormatToString(f), FormatValue(f));
        }
        SelectValueOrFirst(IdDepthStencilFormat, FormatValue(mode.depthStencilFormat));
    } else {
        SetEnabled(IdDepthStencilFormat, false);
        // The placeholder is needed even without a depth buffer: selecting it posts the depth
        // control, whose handler stores Unknown and goes on to fill the multisample types.
        AddEntry(IdDepthStencilFormat, "(not used)", FormatValue(Format::Unknown));
        SelectFirstIfNone(IdDepthStencilFormat);
    }

    ResetList(IdVertexProcessing);
    for (int32_t i = 0; i < chosen->vertexProcessingTypes.GetCount(); ++i) {
        int32_t type = At<int32_t>(chosen->vertexProcessingTypes, i);
        // The list holds numbers rather than pointers; OnSelectionChanged casts the value back to
        // int32_t.
        AddEntry(IdVertexProcessing, VertexProcessingTypeToString(type), static_cast<uintptr_t>(type));
    }
    SelectValueOrFirst(IdVertexProcessing, static_cast<uintptr_t>(mode.vertexProcessingType));

    ResetList(IdPresentInterval);
    for (int32_t i = 0; i < chosen->presentIntervals.GetCount(); ++i) {
        uint32_t interval = At<uint32_t>(chosen->presentIntervals, i);
        AddEntry(IdPresentInterval, PresentIntervalToString(interval), interval);
    }
    SelectValueOrFirst(IdPresentInterval, mode.presentInterval);
}

// Lists the multisample types that work with the chosen depth format. A type in conflict with one
// format is left out only while that format is selected and returns with another.
void CDeviceSettingsDialog::OnDepthStencilFormatChanged()
{
    DeviceSettings::Mode& mode = m_settings.Current();
    const DeviceCombo* combo = mode.deviceCombo;
    if (!combo)
        return;
    const auto depth = static_cast<Format>(SelectedValue(IdDepthStencilFormat));
    mode.depthStencilFormat = depth;
    ResetList(IdMultisampleType);
    for (int32_t i = 0; i < combo->multiSampleTypes.GetCount(); ++i) {
        auto type = At<gfx::MultiSampleType>(combo->multiSampleTypes, i);
        bool conflict = false;
        for (int32_t c = 0; c < combo->conflicts.GetCount() && !conflict; ++c) {
            const auto& pair = At<DepthMultiSampleConflict>(combo->conflicts, c);
            conflict = pair.depthStencilFormat == depth && pair.multiSampleType == type;
        }
        if (!conflict)
            AddEntry(IdMultisampleType, MultisampleTypeToString(type), type);
    }
    // If the earlier type was just left out as a conflict, the first remaining type replaces it.
    SelectValueOrFirst(IdMultisampleType, mode.multisampleType);
}

void CDeviceSettingsDialog::OnMultisampleTypeChanged()
{
    DeviceSettings::Mode& mode = m_settings.Current();
    const DeviceCombo* combo = mode.deviceCombo;
    if (!combo)
        return;
    const auto type = static_cast<gfx::MultiSampleType>(SelectedValue(IdMultisampleType));
    mode.multisampleType = type;
    uint32_t qualities = 0;
    // The type is searched in the combination's own list, since positions in the dialog differ
    // once conflicting types are left out. With types A, B, C and B in conflict, C is dialog entry
    // 1 but its quality count is at index 2.
    for (int32_t i = 0; i < combo->multiSampleTypes.GetCount(); ++i)
        if (At<gfx::MultiSampleType>(combo->multiSampleTypes, i) == type)
            qualities = At<uint32_t>(combo->multiSampleQualities, i);
    ResetList(IdMultisampleQuality);
    // The number is a count, so 3 gives the entries 0, 1 and 2. An earlier quality of 3 is then no
    // longer found and falls back to 0.
    for (uint32_t q = 0; q < qualities; ++q) {
        char text[16];
        snprintf(text, sizeof text, "%u", q);
        AddEntry(IdMultisampleQuality, text, q);
    }
    SelectValueOrFirst(IdMultisampleQuality, mode.multisampleQuality);
}

// Blocks until the user decides. A window that cannot open counts as Exit, so the caller gets a
// valid result either way.
int CDeviceSettingsDialog::Show()
{
    gfx::DialogWindow window;
    if (!window.Open(kTitle, kWidthUnits, kHeightUnits)) {
        sys::DebugOutput("APP: the settings dialog could not open\n");
        return kExit;
    }
    OnInitDialog();
    // Drained before the first frame so that the dependent lists are already filled when the
    // dialog appears.
    ProcessNotifications();
    std::vector<gfx::DialogAction> actions;
    // A result of 0 means still open, so kPlay and kExit must both differ from 0.
    while (m_result == 0) {
        window.Frame(m_controls, actions);
        for (const gfx::DialogAction& action : actions) {
            if (action.kind == gfx::DialogAction::Kind::Close)
                m_result = kExit;
            else if (action.kind == gfx::DialogAction::Kind::Select)
                SelectEntry(action.id, action.index);
            else
                Click(action.id);
            // Drained after each action, not once per frame: a later action in the same batch then
            // meets rebuilt lists, and Play returns with the settings complete.
            ProcessNotifications();
            // The first result wins; actions left in the batch are dropped and cannot change it or
            // the settings.
            if (m_result != 0)
                break;
        }
    }
    window.Close();
    return m_result;
}
