/*
 * Describes the usable display configurations and declares the enumerator that collects them. A
 * caller hands over the graphics object, sets the requirement fields and perhaps a callback, and
 * then calls Enumerate. After that it walks down by index through AdapterAt, DeviceAt and ComboAt.
 * The tree owns its nodes, so a pointer taken from it, such as those kept in DeviceSettings, is
 * good only until the next Clear or Enumerate.
 */
#pragma once
// What every display adapter can do, as a tree: adapters with their display modes and devices,
// devices with their combinations of adapter and back-buffer format. Built once before the
// window exists; the settings dialog and the best-mode choice read it.

#include "engine/core/ValueList.h"
#include "platform/gfx/Caps.h"
#include "platform/gfx/Types.h"

#include <cstdint>

namespace gfx {
class Api;
}

// The values are stored as int32_t in the combinations and pass through the dialog as entry
// values. SoftwareVP is 0, the same number the dialog reads when nothing is selected.
enum EVertexProcessingType : int32_t {
    SoftwareVP     = 0,
    MixedVP        = 1,
    HardwareVP     = 2,
    PureHardwareVP = 3,
};

// A depth format and a multisample type that cannot be used together. The dialog leaves a type out
// only when both fields match the same pair.
struct DepthMultiSampleConflict {
    gfx::Format          depthStencilFormat = gfx::Format::Unknown;
    gfx::MultiSampleType multiSampleType    = gfx::kMultiSampleNone;
};

// Lists are value lists of the named element type unless said otherwise.
struct DeviceCombo {
    int32_t         adapterOrdinal   = 0;
    gfx::DeviceType deviceType       = gfx::DeviceType::Hal;
    gfx::Format     adapterFormat    = gfx::Format::Unknown;
    gfx::Format     backBufferFormat = gfx::Format::Unknown;
    // Windowed and full-screen combinations share one list, so a search by formats must compare
    // this flag as well.
    bool            windowed         = false;
    CValueList      depthStencilFormats{ValueListValues, sizeof(gfx::Format)};
    CValueList      multiSampleTypes{ValueListValues, sizeof(gfx::MultiSampleType)};
    // Runs parallel to multiSampleTypes: entry i counts the quality levels of type i, so a count
    // of 4 offers qualities 0 to 3. Both lists must keep the same order and length.
    CValueList      multiSampleQualities{ValueListValues, sizeof(uint32_t)};  // one per type
    CValueList      conflicts{ValueListValues, sizeof(DepthMultiSampleConflict)};
    CValueList      vertexProcessingTypes{ValueListValues, sizeof(int32_t)};
    CValueList      presentIntervals{ValueListValues, sizeof(uint32_t)};
};

struct DeviceInfo {
    int32_t         adapterOrdinal = 0;
    gfx::DeviceType deviceType     = gfx::DeviceType::Hal;
    gfx::Caps       caps{};
    CValueList      deviceCombos{ValueListReferences, sizeof(void*)};  // DeviceCombo*, owned

    DeviceInfo() = default;
    // A copy would be a second owner of the same combinations.
    DeviceInfo(const DeviceInfo&) = delete;
    DeviceInfo& operator=(const DeviceInfo&) = delete;
    ~DeviceInfo();
    // In a reference list GetPtr yields the stored pointer itself, so the cast is enough; ModeAt
    // reads a value list and has to dereference.
    DeviceCombo* ComboAt(int32_t index) const { return static_cast<DeviceCombo*>(deviceCombos.GetPtr(index)); }
};

struct AdapterInfo {
    int32_t                adapterOrdinal = 0;
    gfx::AdapterIdentifier identifier{};
    CValueList             displayModes{ValueListValues, sizeof(gfx::DisplayMode)};  // sorted
    CValueList             deviceInfos{ValueListReferences, sizeof(void*)};  // DeviceInfo*, owned

    AdapterInfo() = default;
    AdapterInfo(const AdapterInfo&) = delete;
    AdapterInfo& operator=(const AdapterInfo&) = delete;
    ~AdapterInfo();
    DeviceInfo*             DeviceAt(int32_t index) const { return static_cast<DeviceInfo*>(deviceInfos.GetPtr(index)); }
    // Refers to the element inside the list. The result is dereferenced unchecked, so the index
    // must be below displayModes.GetCount().
    const gfx::DisplayMode& ModeAt(int32_t index) const { return *static_cast<const gfx::DisplayMode*>(displayModes.GetPtr(index)); }
};

// Asked for every vertex-processing type of a combination; false refuses that type.
using ConfirmDeviceCallback = bool (*)(const gfx::Caps& caps, int32_t vertexProcessingType, gfx::Format adapterFormat,
                                       gfx::Format backBufferFormat);

class CDeviceEnumerator {
public:
    CDeviceEnumerator();
    ~CDeviceEnumerator();
    CDeviceEnumerator(const CDeviceEnumerator&) = delete;
    CDeviceEnumerator& operator=(const CDeviceEnumerator&) = delete;

    void         SetApi(gfx::Api* api) { m_api = api; }  // not owned
    void         SetConfirmDeviceCallback(ConfirmDeviceCallback callback) { m_confirmDevice = callback; }

    // E_FAIL without a graphics object, E_OUTOFMEMORY when a list cannot grow. Rebuilds the tree.
    HRESULT      Enumerate();
    void         Clear();  // frees the tree

    int32_t      AdapterCount() const { return m_adapterInfos.GetCount(); }
    // The index is a position in the list, not an adapterOrdinal; to find an adapter by ordinal,
    // compare the field as the dialog does.
    AdapterInfo* AdapterAt(int32_t index) const { return static_cast<AdapterInfo*>(m_adapterInfos.GetPtr(index)); }
    const CValueList& AllowedAdapterFormats() const { return m_allowedAdapterFormats; }

    // Requirements, with their defaults.
    uint32_t     m_minFullScreenWidth       = 640;
    uint32_t     m_minFullScreenHeight      = 480;
    uint32_t     m_minColorChannelBits      = 8;
    uint32_t     m_minAlphaChannelBits      = 0;
    uint32_t     m_minDepthBits             = 15;
    uint32_t     m_minStencilBits           = 0;
    // Read by the settings dialog too: when false, its depth list holds one disabled "(not used)"
    // entry.
    bool         m_usesDepthBuffer          = true;
    bool         m_usesMixedVertexProcessing = false;
    bool         m_requiresWindowed         = false;
    bool         m_requiresFullScreen       = false;

    static uint32_t ColorChannelBits(gfx::Format format);
    static uint32_t AlphaChannelBits(gfx::Format format);
    static uint32_t DepthBits(gfx::Format format);
    static uint32_t StencilBits(gfx::Format format);

private:
    HRESULT      EnumerateDevices(AdapterInfo* adapter, const CValueList& adapterFormats);
    HRESULT      EnumerateDeviceCombos(DeviceInfo* device, const CValueList& adapterFormats);
    HRESULT      BuildDepthStencilFormatList(DeviceCombo* combo);
    HRESULT      BuildMultiSampleTypeList(DeviceCombo* combo);
    HRESULT      BuildConflictList(DeviceCombo* combo);
    HRESULT      BuildVertexProcessingTypeList(const DeviceInfo* device, DeviceCombo* combo);
    HRESULT      BuildPresentIntervalList(const DeviceInfo* device, DeviceCombo* combo);

    gfx::Api*             m_api           = nullptr;
    ConfirmDeviceCallback m_confirmDevice = nullptr;
    CValueList            m_adapterInfos{ValueListReferences, sizeof(void*)};  // AdapterInfo*, owned
    CValueList            m_allowedAdapterFormats{ValueListValues, sizeof(gfx::Format)};
};
