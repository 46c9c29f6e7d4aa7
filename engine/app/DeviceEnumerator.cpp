/*
 * Builds a tree of what the machine's graphics adapters can do: adapters own devices, and devices
 * own combos of adapter format, back buffer format and windowed or full screen. Enumerate starts
 * the walk, EnumerateDevices and EnumerateDeviceCombos fill the lower levels, and the Build
 * functions give one combo its lists of options. Branches with nothing usable are left out, while
 * a failed list insertion ends the run with its error. The minimums, flags and confirm callback
 * are read during the walk, so they must be set before Enumerate is called.
 */
#include "engine/app/DeviceEnumerator.h"

#include "engine/app/DeviceSettings.h"
#include "platform/gfx/Api.h"

#include <algorithm>
#include <tuple>
#include <vector>

using gfx::Format;

namespace {

// The list is untyped and the cast unchecked, so T must be the type the list was filled with and
// index must be below GetCount.
template <typename T>
const T& At(const CValueList& list, int32_t index)
{
    return *static_cast<const T*>(list.GetPtr(index));
}

// Candidates are tried in this order, which becomes the order of the combos within one adapter
// format.
const Format kBackBufferFormats[] = {
    Format::A8R8G8B8, Format::X8R8G8B8, Format::A2R10G10B10, Format::R5G6B5, Format::A1R5G5B5, Format::X1R5G5B5,
};

// The order carries over to each combo's depth list: 16-bit formats come before 24-bit ones, so
// the first entry is not the deepest.
const Format kDepthStencilFormats[] = {
    Format::D16, Format::D15S1, Format::D24X8, Format::D24S8, Format::D24X4S4, Format::D32,
};

// Orders by width, then height, format and refresh rate, so 640 x 480 at 75 Hz comes before 800 x
// 600 at 60 Hz. Comparing tuples gives the strict ordering std::sort requires.
bool ModeLess(const gfx::DisplayMode& a, const gfx::DisplayMode& b)
{
    return std::make_tuple(a.width, a.height, static_cast<uint32_t>(a.format), a.refreshRate) <
           std::make_tuple(b.width, b.height, static_cast<uint32_t>(b.format), b.refreshRate);
}

}  // namespace

// Falls back to adapter 0 while no combo is chosen.
int32_t DeviceSettings::AdapterOrdinal() const
{
    const DeviceCombo* combo = Current().deviceCombo;
    return combo ? combo->adapterOrdinal : 0;
}

// The list holds plain pointers to combos this object owns, so they are deleted one by one here.
DeviceInfo::~DeviceInfo()
{
    for (int32_t i = 0; i < deviceCombos.GetCount(); ++i)
        delete ComboAt(i);
}

// Deleting a device runs its destructor, which in turn frees its combos.
AdapterInfo::~AdapterInfo()
{
    for (int32_t i = 0; i < deviceInfos.GetCount(); ++i)
        delete DeviceAt(i);
}

CDeviceEnumerator::CDeviceEnumerator() = default;

CDeviceEnumerator::~CDeviceEnumerator() { Clear(); }

// The adapters are deleted before the list is emptied, as their pointers would be lost otherwise.
// Any pointer into the tree kept from an earlier Enumerate is dangling after this.
void CDeviceEnumerator::Clear()
{
    for (int32_t i = 0; i < m_adapterInfos.GetCount(); ++i)
        delete AdapterAt(i);
    m_adapterInfos.Clear();
}

// Bits per colour channel, taking the narrowest where they differ: R5G6B5 counts as 5 and R3G3B2
// as 2. A format not listed gives 0 and so fails any minimum above zero.
uint32_t CDeviceEnumerator::ColorChannelBits(Format format)
{
    switch (format) {
    case Format::R8G8B8:
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:    return 8;
    case Format::R5G6B5:
    case Format::X1R5G5B5:
    case Format::A1R5G5B5:    return 5;
    case Format::A4R4G4B4:
    case Format::X4R4G4B4:    return 4;
    case Format::R3G3B2:
    case Format::A8R3G3B2:    return 2;
    case Format::A2B10G10R10:
    case Format::A2R10G10B10: return 10;
    default:                  return 0;
    }
}

// Unused X bits are not alpha: X8R8G8B8 gives 0, so a minimum of 1 rules it out while A1R5G5B5
// passes.
uint32_t CDeviceEnumerator::AlphaChannelBits(Format format)
{
    switch (format) {
    case Format::A8R8G8B8:
    case Format::A8R3G3B2:    return 8;
    case Format::A1R5G5B5:    return 1;
    case Format::A4R4G4B4:    return 4;
    case Format::A2B10G10R10:
    case Format::A2R10G10B10: return 2;
    default:                  return 0;
    }
}

// Counts depth alone, without stencil or padding. D15S1 gives 15, so a minimum of 16 rejects it
// although it fills 16 bits.
uint32_t CDeviceEnumerator::DepthBits(Format format)
{
    switch (format) {
    case Format::D32:     return 32;
    case Format::D15S1:   return 15;
    case Format::D24S8:
    case Format::D24X8:
    case Format::D24X4S4: return 24;
    case Format::D16:     return 16;
    default:              return 0;
    }
}

// Padding does not count: D24X8 gives 0 where D24S8 gives 8.
uint32_t CDeviceEnumerator::StencilBits(Format format)
{
    switch (format) {
    case Format::D15S1:   return 1;
    case Format::D24S8:   return 8;
    case Format::D24X4S4: return 4;
    default:              return 0;
    }
}

// Rebuilds the tree from nothing on every call. S_OK can come with an empty tree, when no adapter
// had anything usable; after an error, the adapters finished before it remain in the list.
HRESULT CDeviceEnumerator::Enumerate()
{
    if (!m_api)
        return E_FAIL;
    Clear();
    m_allowedAdapterFormats.Clear();
    for (Format f : {Format::X8R8G8B8, Format::X1R5G5B5, Format::R5G6B5, Format::A2R10G10B10})
        if (HRESULT hr = m_allowedAdapterFormats.Add(&f); Failed(hr))
            return hr;

    const uint32_t adapterCount = m_api->GetAdapterCount();
    for (uint32_t ordinal = 0; ordinal < adapterCount; ++ordinal) {
        auto* adapter = new AdapterInfo;
        adapter->adapterOrdinal = static_cast<int32_t>(ordinal);
        m_api->GetAdapterIdentifier(ordinal, 0, adapter->identifier);

        // Modes are collected first so they can be sorted before they go into the list.
        std::vector<gfx::DisplayMode> modes;
        // Gathers the formats for which at least one mode passed the limits. EnumerateDevices gets
        // only these, so no combo is built on a format without a usable mode.
        CValueList adapterFormats(ValueListValues, sizeof(Format));
        HRESULT hr = S_OK;
        for (int32_t f = 0; f < m_allowedAdapterFormats.GetCount() && Succeeded(hr); ++f) {
            const Format format = At<Format>(m_allowedAdapterFormats, f);
            const uint32_t modeCount = m_api->GetAdapterModeCount(ordinal, format);
            for (uint32_t m = 0; m < modeCount; ++m) {
                gfx::DisplayMode mode{};
                // A mode that can't be read is passed over and does not fail the adapter.
                if (gfx::Failed(m_api->EnumAdapterModes(ordinal, format, m, mode)))
                    continue;
                // With a minimum of 8 bits per channel, an R5G6B5 mode (5) is dropped and an
                // A2R10G10B10 mode (10) is kept.
                if (mode.width < m_minFullScreenWidth || mode.height < m_minFullScreenHeight ||
                    ColorChannelBits(mode.format) < m_minColorChannelBits)
                    continue;
                modes.push_back(mode);
                // Contains keeps each format in the list once, however many modes share it. The
                // break leaves only the mode loop; the failed hr then stops the format loop and
                // the steps below.
                if (!adapterFormats.Contains(&mode.format) && Failed(hr = adapterFormats.Add(&mode.format)))
                    break;
            }
        }
        std::sort(modes.begin(), modes.end(), ModeLess);
        for (size_t m = 0; m < modes.size() && Succeeded(hr); ++m)
            hr = adapter->displayModes.Add(&modes[m]);
        if (Succeeded(hr))
            hr = EnumerateDevices(adapter, adapterFormats);
        // The adapter is not in m_adapterInfos yet, so nothing else would free it. Its destructor
        // takes along the devices already attached.
        if (Failed(hr)) {
            delete adapter;
            return hr;
        }
        // No usable device is not an error: the adapter is left out and the next one is tried.
        if (adapter->deviceInfos.GetCount() == 0) {
            delete adapter;
            continue;
        }
        // From a successful Add on, the list owns the adapter and Clear will delete it.
        if (Failed(hr = m_adapterInfos.Add(adapter))) {
            delete adapter;
            return hr;
        }
    }
    return S_OK;
}

// Attaches the device types that have at least one usable combo, hardware before software, so a
// hardware device comes first when both qualify.
HRESULT CDeviceEnumerator::EnumerateDevices(AdapterInfo* adapter, const CValueList& adapterFormats)
{
    for (gfx::DeviceType type : {gfx::DeviceType::Hal, gfx::DeviceType::Software}) {
        auto* device = new DeviceInfo;
        device->adapterOrdinal = adapter->adapterOrdinal;
        device->deviceType = type;
        // Failing caps mean this type is not available on the adapter; the other type is still
        // tried.
        if (gfx::Failed(m_api->GetDeviceCaps(static_cast<uint32_t>(adapter->adapterOrdinal), type, device->caps))) {
            delete device;
            continue;
        }
        HRESULT hr = EnumerateDeviceCombos(device, adapterFormats);
        if (Failed(hr)) {
            delete device;
            return hr;
        }
        if (device->deviceCombos.GetCount() == 0) {
            delete device;
            continue;
        }
        if (Failed(hr = adapter->deviceInfos.Add(device))) {
            delete device;
            return hr;
        }
    }
    return S_OK;
}

// Tries six back buffer formats, each full screen and windowed, so an adapter format can give up
// to 12 combos. Full screen comes first in each pair.
HRESULT CDeviceEnumerator::EnumerateDeviceCombos(DeviceInfo* device, const CValueList& adapterFormats)
{
    const auto ordinal = static_cast<uint32_t>(device->adapterOrdinal);
    for (int32_t a = 0; a < adapterFormats.GetCount(); ++a) {
        const Format adapterFormat = At<Format>(adapterFormats, a);
        for (Format backBufferFormat : kBackBufferFormats) {
            if (AlphaChannelBits(backBufferFormat) < m_minAlphaChannelBits)
                continue;
            for (bool windowed : {false, true}) {
                // Each flag rules out one of the two modes; with both set no combo is left, and
                // the device is then dropped by EnumerateDevices.
                if ((!windowed && m_requiresWindowed) || (windowed && m_requiresFullScreen))
                    continue;
                if (gfx::Failed(m_api->CheckDeviceType(ordinal, device->deviceType, adapterFormat, backBufferFormat,
                                                       windowed)))
                    continue;
                auto* combo = new DeviceCombo;
                combo->adapterOrdinal = device->adapterOrdinal;
                combo->deviceType = device->deviceType;
                combo->adapterFormat = adapterFormat;
                combo->backBufferFormat = backBufferFormat;
                combo->windowed = windowed;

                // Two results are tracked: hr for a failed insertion, which ends the enumeration,
                // and usable for a required list that came out empty, which costs only this combo.
                // Each step runs only while both are good.
                HRESULT hr = S_OK;
                bool usable = true;
                // Without a depth buffer the depth list stays empty and is not required, and the
                // conflict list below is then empty as well.
                if (m_usesDepthBuffer) {
                    hr = BuildDepthStencilFormatList(combo);
                    usable = combo->depthStencilFormats.GetCount() > 0;
                }
                if (Succeeded(hr) && usable) {
                    hr = BuildMultiSampleTypeList(combo);
                    usable = combo->multiSampleTypes.GetCount() > 0;
                }
                // Must follow the depth and multisample lists, whose pairs it goes through. Having
                // no conflicts is a good result, so usable is not touched.
                if (Succeeded(hr) && usable)
                    hr = BuildConflictList(combo);
                if (Succeeded(hr) && usable) {
                    hr = BuildVertexProcessingTypeList(device, combo);
                    usable = combo->vertexProcessingTypes.GetCount() > 0;
                }
                if (Succeeded(hr) && usable) {
                    hr = BuildPresentIntervalList(device, combo);
                    usable = combo->presentIntervals.GetCount() > 0;
                }
                if (Succeeded(hr) && usable)
                    hr = device->deviceCombos.Add(combo);
                else
                    usable = false;
                if (!usable)
                    delete combo;
                if (Failed(hr))
                    return hr;
            }
        }
    }
    return S_OK;
}

// A depth format has to meet the bit minimums, be supported as a depth surface under this adapter
// format, and work together with the back buffer format. Failing any of these only skips the
// format.
HRESULT CDeviceEnumerator::BuildDepthStencilFormatList(DeviceCombo* combo)
{
    const auto ordinal = static_cast<uint32_t>(combo->adapterOrdinal);
    for (Format format : kDepthStencilFormats) {
        if (DepthBits(format) < m_minDepthBits || StencilBits(format) < m_minStencilBits)
            continue;
        if (gfx::Failed(m_api->CheckDeviceFormat(ordinal, combo->deviceType, combo->adapterFormat,
                                                 gfx::kUsageDepthStencil, gfx::ResourceType::Surface, format)))
            continue;
        if (gfx::Failed(m_api->CheckDepthStencilMatch(ordinal, combo->deviceType, combo->adapterFormat,
                                                      combo->backBufferFormat, format)))
            continue;
        if (HRESULT hr = combo->depthStencilFormats.Add(&format); Failed(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CDeviceEnumerator::BuildMultiSampleTypeList(DeviceCombo* combo)
{
    const auto ordinal = static_cast<uint32_t>(combo->adapterOrdinal);
    for (gfx::MultiSampleType type = 0; type <= 16; ++type) {
        uint32_t quality = 0;
        if (gfx::Failed(m_api->CheckDeviceMultiSampleType(ordinal, combo->deviceType, combo->backBufferFormat,
                                                          combo->windowed, type, &quality)))
            continue;
        // Types and qualities are parallel lists: entry n of one belongs to entry n of the other.
        // Both are added in the same pass, after the check has filled in quality.
        if (HRESULT hr = combo->multiSampleTypes.Add(&type); Failed(hr))
            return hr;
        if (HRESULT hr = combo->multiSampleQualities.Add(&quality); Failed(hr))
            return hr;
    }
    return S_OK;
}

// The types were tested against the back buffer only, so here each is tested against each depth
// format. A refused pair is recorded and both entries stay in their lists, since a type refused
// with D24S8 may still work with D16.
HRESULT CDeviceEnumerator::BuildConflictList(DeviceCombo* combo)
{
    const auto ordinal = static_cast<uint32_t>(combo->adapterOrdinal);
    for (int32_t d = 0; d < combo->depthStencilFormats.GetCount(); ++d) {
        const Format depth = At<Format>(combo->depthStencilFormats, d);
        for (int32_t m = 0; m < combo->multiSampleTypes.GetCount(); ++m) {
            const auto type = At<gfx::MultiSampleType>(combo->multiSampleTypes, m);
            // Null for the quality, as only the yes or no matters here.
            if (gfx::Succeeded(m_api->CheckDeviceMultiSampleType(ordinal, combo->deviceType, depth, combo->windowed,
                                                                 type, nullptr)))
                continue;
            DepthMultiSampleConflict conflict{depth, type};
            if (HRESULT hr = combo->conflicts.Add(&conflict); Failed(hr))
                return hr;
        }
    }
    return S_OK;
}

// Lists the kinds from pure hardware down to software, so the first entry is the most
// hardware-driven one accepted. Software needs no capability bit and is offered on every device.
HRESULT CDeviceEnumerator::BuildVertexProcessingTypeList(const DeviceInfo* device, DeviceCombo* combo)
{
    // Without a callback everything is accepted. With one, each kind can be refused, software
    // included, and if none is left the caller drops the combo.
    auto confirm = [&](int32_t type) {
        return !m_confirmDevice || m_confirmDevice(device->caps, type, combo->adapterFormat, combo->backBufferFormat);
    };
    auto add = [&](int32_t type) { return combo->vertexProcessingTypes.Add(&type); };
    HRESULT hr = S_OK;
    if (device->caps.devCaps & gfx::kDevCapsHwTransformAndLight) {
        // Pure hardware needs its own bit besides transform and light. The order of the tests
        // matters: the callback is asked only if the bit is set, and add runs only if it agrees.
        if ((device->caps.devCaps & gfx::kDevCapsPureDevice) && confirm(PureHardwareVP) && Failed(hr = add(PureHardwareVP)))
            return hr;
        if (confirm(HardwareVP) && Failed(hr = add(HardwareVP)))
            return hr;
        if (m_usesMixedVertexProcessing && confirm(MixedVP) && Failed(hr = add(MixedVP)))
            return hr;
    }
    if (confirm(SoftwareVP) && Failed(hr = add(SoftwareVP)))
        return hr;
    return S_OK;
}

// With caps offering One and Two, a windowed combo gets Immediate, Default and One, and a
// full-screen one gets Two as well.
HRESULT CDeviceEnumerator::BuildPresentIntervalList(const DeviceInfo* device, DeviceCombo* combo)
{
    const uint32_t candidates[] = {
        gfx::kPresentIntervalImmediate, gfx::kPresentIntervalDefault, gfx::kPresentIntervalOne,
        gfx::kPresentIntervalTwo,       gfx::kPresentIntervalThree,   gfx::kPresentIntervalFour,
    };
    for (uint32_t interval : candidates) {
        // These two are added without asking the caps, so on success the list is never empty.
        bool always = interval == gfx::kPresentIntervalImmediate || interval == gfx::kPresentIntervalDefault;
        if (!always) {
            if (combo->windowed && interval != gfx::kPresentIntervalOne)
                continue;
            // The caps hold the supported intervals as bits, so each candidate is tested as a
            // mask.
            if (!(device->caps.presentationIntervals & interval))
                continue;
        }
        if (HRESULT hr = combo->presentIntervals.Add(&interval); Failed(hr))
            return hr;
    }
    return S_OK;
}
