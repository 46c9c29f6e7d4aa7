/*
 * Feeds made-up graphics adapters to the device enumerator and checks which display modes, back
 * buffers, depth formats, sample counts and vertex processing kinds it keeps, and in what order. A
 * test describes its adapters as plain data, wraps them with an enumerator in one fixture struct,
 * sets requirements if it has any, calls Enumerate and then walks down from adapter to device to
 * combination. Requirements must be in place before Enumerate, since the lists are built there.
 * The last two tests need no adapter: they check the bit counts of formats and the text tables
 * used for naming device settings.
 */
#include "engine/app/DeviceEnumerator.h"

#include "FakeApi.h"
#include "engine/app/DeviceText.h"
#include "engine/app/GameApplication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gfx::DisplayMode;
using gfx::Format;

// Copies an untyped value list into a vector so that a whole list, its order included, can be
// compared in one expectation. The cast is unchecked: T must be the very type the list was filled
// with, such as int32_t for vertex processing kinds but uint32_t for sample types and present
// intervals.
template <typename T>
std::vector<T> Values(const CValueList& list)
{
    std::vector<T> out;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        out.push_back(*static_cast<const T*>(list.GetPtr(i)));
    return out;
}

// A fake graphics object and an enumerator wired to it. The api is declared first, so it is built
// before the enumerator and destroyed after it; the enumerator is handed its address, so keep this
// order and do not copy or move the struct.
struct Enumerated {
    fake::Api         api;
    CDeviceEnumerator enumerator;

    explicit Enumerated(std::vector<fake::Adapter> adapters) : api(std::move(adapters))
    {
        enumerator.SetApi(&api);
        // The game's own device check is installed here instead of a stub, so the lists the tests
        // expect are those that also hold with its answers.
        enumerator.SetConfirmDeviceCallback(&CGameApplication::CheckDeviceCallback);
    }
};

// Returns the first combination matching both formats and the window mode, or nullptr when there
// is none, so callers assert on the result before reading it. Searching by content keeps a test
// independent of where the combination stands in the list.
const DeviceCombo* FindCombo(const DeviceInfo* device, Format adapter, Format backBuffer, bool windowed)
{
    for (int32_t i = 0; i < device->deviceCombos.GetCount(); ++i) {
        const DeviceCombo* c = device->ComboAt(i);
        if (c->adapterFormat == adapter && c->backBufferFormat == backBuffer && c->windowed == windowed)
            return c;
    }
    return nullptr;
}

// The order expected is by width, then height, then refresh rate: 800 x 600 at 60 Hz comes before
// the same size at 75 Hz.
TEST(DeviceEnumerator, ModesAreFilteredAndSorted)
{
    fake::Adapter adapter;
    adapter.modes = fake::StandardModes();
    Enumerated e({adapter});
    ASSERT_EQ(e.enumerator.Enumerate(), S_OK);
    ASSERT_EQ(e.enumerator.AdapterCount(), 1);
    const AdapterInfo* info = e.enumerator.AdapterAt(0);
    EXPECT_STREQ(info->identifier.description, "Fake Adapter");
    // 16-bit modes (5 bits a channel) and sizes below 640 x 480 are dropped.
    std::vector<DisplayMode> expected = {
        {640, 480, 60, Format::X8R8G8B8},  {800, 600, 60, Format::X8R8G8B8},   {800, 600, 75, Format::X8R8G8B8},
        {1024, 768, 60, Format::X8R8G8B8}, {1280, 1024, 60, Format::X8R8G8B8},
    };
    EXPECT_EQ(Values<DisplayMode>(info->displayModes), expected);
}

// Four adapters each lack one thing and the fifth lacks nothing, so a wrongly kept adapter shows
// up in the count.
TEST(DeviceEnumerator, AdaptersWithoutUsableCombinationsAreDropped)
{
    fake::Adapter sixteenBit;
    sixteenBit.description = "16-bit only";
    // Both sizes are above the 640 x 480 minimum, so it is the format alone that rules these modes
    // out. The desktop is 16-bit too, which leaves no 32-bit display format for a windowed
    // combination either.
    sixteenBit.modes = {{800, 600, 60, Format::R5G6B5}, {1024, 768, 60, Format::X1R5G5B5}};
    sixteenBit.desktop = {1024, 768, 60, Format::R5G6B5};
    fake::Adapter noCube;
    noCube.description = "no cube maps";
    noCube.modes = fake::StandardModes();
    noCube.cubeMaps = false;
    fake::Adapter noDepth;
    noDepth.description = "no depth format";
    noDepth.modes = fake::StandardModes();
    // An empty list is enough to lose the adapter because a depth buffer is required by default;
    // the requirements table below has the case with that switched off.
    noDepth.depthFormats.clear();
    fake::Adapter noCaps;
    noCaps.description = "caps unreadable";
    noCaps.modes = fake::StandardModes();
    noCaps.hal = false;
    fake::Adapter good;
    good.description = "good";
    good.modes = fake::StandardModes();

    Enumerated e({sixteenBit, noCube, noDepth, noCaps, good});
    ASSERT_EQ(e.enumerator.Enumerate(), S_OK);
    ASSERT_EQ(e.enumerator.AdapterCount(), 1);
    EXPECT_STREQ(e.enumerator.AdapterAt(0)->identifier.description, "good");
    // The ordinal is the adapter's index as the graphics object counts it, not its place in the
    // filtered list: the adapter at place 0 here is still number 4.
    EXPECT_EQ(e.enumerator.AdapterAt(0)->adapterOrdinal, 4);

    // Finding no usable adapter is not a failure of Enumerate: it returns S_OK with an empty list,
    // so a caller has to look at the count as well.
    Enumerated none({sixteenBit, noCube});
    ASSERT_EQ(none.enumerator.Enumerate(), S_OK);
    EXPECT_EQ(none.enumerator.AdapterCount(), 0);
}

TEST(DeviceEnumerator, CombinationListsFollowTheAnswers)
{
    fake::Adapter adapter;
    adapter.modes = fake::StandardModes();
    // Given out of order on purpose: the expected list below starts with D16 and ends with D32, so
    // the order comes from the enumerator and not from the adapter.
    adapter.depthFormats = {Format::D32, Format::D24S8, Format::D16, Format::D15S1, Format::D24X4S4};
    adapter.depthMismatches = {{Format::A8R8G8B8, Format::D16}};
    adapter.sampleCounts = {2, 4};
    // A conflict differs from a mismatch. D16 with 4 samples is recorded as a forbidden pair while
    // D16 and 4 both stay in their own lists, since each still works with other partners; a
    // mismatch removes the depth format from that back buffer's combination.
    adapter.depthSampleConflicts = {{Format::D16, 4}};
    Enumerated e({adapter});
    ASSERT_EQ(e.enumerator.Enumerate(), S_OK);
    const DeviceInfo* hal = e.enumerator.AdapterAt(0)->DeviceAt(0);
    EXPECT_EQ(hal->deviceType, gfx::DeviceType::Hal);
    // Only the 32-bit display format is left; its back buffers, full screen then windowed.
    ASSERT_EQ(hal->deviceCombos.GetCount(), 4);
    // Two back buffers times two window modes give the four entries. The window mode changes
    // fastest, so index 2 is where the second back buffer begins.
    EXPECT_EQ(hal->ComboAt(0)->backBufferFormat, Format::A8R8G8B8);
    EXPECT_FALSE(hal->ComboAt(0)->windowed);
    EXPECT_TRUE(hal->ComboAt(1)->windowed);
    EXPECT_EQ(hal->ComboAt(2)->backBufferFormat, Format::X8R8G8B8);

    const DeviceCombo* full = FindCombo(hal, Format::X8R8G8B8, Format::X8R8G8B8, false);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(Values<Format>(full->depthStencilFormats),
              (std::vector<Format>{Format::D16, Format::D15S1, Format::D24S8, Format::D24X4S4, Format::D32}));
    // Type 0, no multisampling, is expected besides the adapter's 2 and 4. The qualities run
    // parallel to the types: index 0 pairs type 0 with 1, index 1 pairs type 2 with 3.
    EXPECT_EQ(Values<uint32_t>(full->multiSampleTypes), (std::vector<uint32_t>{0, 2, 4}));
    EXPECT_EQ(Values<uint32_t>(full->multiSampleQualities), (std::vector<uint32_t>{1, 3, 3}));
    ASSERT_EQ(full->conflicts.GetCount(), 1);
    auto conflict = Values<DepthMultiSampleConflict>(full->conflicts)[0];
    EXPECT_EQ(conflict.depthStencilFormat, Format::D16);
    EXPECT_EQ(conflict.multiSampleType, 4u);
    EXPECT_EQ(Values<int32_t>(full->vertexProcessingTypes), (std::vector<int32_t>{PureHardwareVP, HardwareVP, SoftwareVP}));
    EXPECT_EQ(Values<uint32_t>(full->presentIntervals),
              (std::vector<uint32_t>{gfx::kPresentIntervalImmediate, gfx::kPresentIntervalDefault,
                                     gfx::kPresentIntervalOne, gfx::kPresentIntervalTwo}));

    // The same formats in a window lose the two-refresh interval, which is offered full screen
    // only.
    const DeviceCombo* windowed = FindCombo(hal, Format::X8R8G8B8, Format::X8R8G8B8, true);
    ASSERT_NE(windowed, nullptr);
    EXPECT_EQ(Values<uint32_t>(windowed->presentIntervals),
              (std::vector<uint32_t>{gfx::kPresentIntervalImmediate, gfx::kPresentIntervalDefault,
                                     gfx::kPresentIntervalOne}));
    // The mismatch keeps D16 away from the alpha back buffer only.
    const DeviceCombo* alpha = FindCombo(hal, Format::X8R8G8B8, Format::A8R8G8B8, false);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(Values<Format>(alpha->depthStencilFormats).front(), Format::D15S1);
}

// One row of the requirements table: a change to the enumerator's settings and the lists it should
// lead to.
struct RequirementCase {
    const char*                    name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. It runs
    // before Enumerate.
    void                           (*apply)(CDeviceEnumerator&);
    std::vector<std::pair<Format, bool>> combos;  // back buffer, windowed, in order
    std::vector<Format>            depth;          // of the first combination
    std::vector<int32_t>           vertexProcessing;
};

// Rows differ from "defaults" only where their requirement bites. Asking for 8 alpha bits drops
// X8R8G8B8, which has none; 24 depth bits drop D16 but keep D32; 8 stencil bits leave D24S8 alone.
// Mixed processing goes in between hardware and software. Without a depth buffer the depth list is
// empty and the combinations stay.
TEST(DeviceEnumerator, RequirementsTable)
{
    const std::vector<RequirementCase> cases = {
        {"defaults", [](CDeviceEnumerator&) {},
         {{Format::A8R8G8B8, false}, {Format::A8R8G8B8, true}, {Format::X8R8G8B8, false}, {Format::X8R8G8B8, true}},
         {Format::D16, Format::D24X8, Format::D24S8, Format::D32},
         {PureHardwareVP, HardwareVP, SoftwareVP}},
        {"windowed required", [](CDeviceEnumerator& e) { e.m_requiresWindowed = true; },
         {{Format::A8R8G8B8, true}, {Format::X8R8G8B8, true}},
         {Format::D16, Format::D24X8, Format::D24S8, Format::D32},
         {PureHardwareVP, HardwareVP, SoftwareVP}},
        {"full screen required", [](CDeviceEnumerator& e) { e.m_requiresFullScreen = true; },
         {{Format::A8R8G8B8, false}, {Format::X8R8G8B8, false}},
         {Format::D16, Format::D24X8, Format::D24S8, Format::D32},
         {PureHardwareVP, HardwareVP, SoftwareVP}},
        {"8 alpha bits", [](CDeviceEnumerator& e) { e.m_minAlphaChannelBits = 8; },
         {{Format::A8R8G8B8, false}, {Format::A8R8G8B8, true}},
         {Format::D16, Format::D24X8, Format::D24S8, Format::D32},
         {PureHardwareVP, HardwareVP, SoftwareVP}},
        {"8 stencil bits", [](CDeviceEnumerator& e) { e.m_minStencilBits = 8; },
         {{Format::A8R8G8B8, false}, {Format::A8R8G8B8, true}, {Format::X8R8G8B8, false}, {Format::X8R8G8B8, true}},
         {Format::D24S8},
         {PureHardwareVP, HardwareVP, SoftwareVP}},
        {"24 depth bits", [](CDeviceEnumerator& e) { e.m_minDepthBits = 24; },
         {{Format::A8R8G8B8, false}, {Format::A8R8G8B8, true}, {Format::X8R8G8B8, false}, {Format::X8R8G8B8, true}},
         {Format::D24X8, Format::D24S8, Format::D32},
         {PureHardwareVP, HardwareVP, SoftwareVP}},
        {"mixed processing", [](CDeviceEnumerator& e) { e.m_usesMixedVertexProcessing = true; },
         {{Format::A8R8G8B8, false}, {Format::A8R8G8B8, true}, {Format::X8R8G8B8, false}, {Format::X8R8G8B8, true}},
         {Format::D16, Format::D24X8, Format::D24S8, Format::D32},
         {PureHardwareVP, HardwareVP, MixedVP, SoftwareVP}},
        {"no depth buffer", [](CDeviceEnumerator& e) { e.m_usesDepthBuffer = false; },
         {{Format::A8R8G8B8, false}, {Format::A8R8G8B8, true}, {Format::X8R8G8B8, false}, {Format::X8R8G8B8, true}},
         {},
         {PureHardwareVP, HardwareVP, SoftwareVP}},
        {"800 x 600 minimum keeps the adapter", [](CDeviceEnumerator& e) { e.m_minFullScreenWidth = 800; },
         {{Format::A8R8G8B8, false}, {Format::A8R8G8B8, true}, {Format::X8R8G8B8, false}, {Format::X8R8G8B8, true}},
         {Format::D16, Format::D24X8, Format::D24S8, Format::D32},
         {PureHardwareVP, HardwareVP, SoftwareVP}},
    };
    for (const RequirementCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Adapter adapter;
        adapter.modes = fake::StandardModes();
        // A fresh enumerator for each row, so that no requirement carries over into the next.
        Enumerated e({adapter});
        c.apply(e.enumerator);
        ASSERT_EQ(e.enumerator.Enumerate(), S_OK);
        ASSERT_EQ(e.enumerator.AdapterCount(), 1);
        const DeviceInfo* hal = e.enumerator.AdapterAt(0)->DeviceAt(0);
        std::vector<std::pair<Format, bool>> combos;
        for (int32_t i = 0; i < hal->deviceCombos.GetCount(); ++i)
            combos.push_back({hal->ComboAt(i)->backBufferFormat, hal->ComboAt(i)->windowed});
        // Comparing the whole vector checks number, content and order at once. The depth and
        // processing lists are read from the first combination only.
        EXPECT_EQ(combos, c.combos);
        EXPECT_EQ(Values<Format>(hal->ComboAt(0)->depthStencilFormats), c.depth);
        EXPECT_EQ(Values<int32_t>(hal->ComboAt(0)->vertexProcessingTypes), c.vertexProcessing);
    }
}

// The software device is listed after the hardware one, so code that takes device 0 still gets the
// hardware device. It offers software vertex processing alone, without the hardware kinds.
TEST(DeviceEnumerator, SoftwareDeviceFollowsHalWithSoftwareProcessingOnly)
{
    fake::Adapter adapter;
    adapter.modes = fake::StandardModes();
    adapter.software = true;
    Enumerated e({adapter});
    ASSERT_EQ(e.enumerator.Enumerate(), S_OK);
    const AdapterInfo* info = e.enumerator.AdapterAt(0);
    ASSERT_EQ(info->deviceInfos.GetCount(), 2);
    EXPECT_EQ(info->DeviceAt(1)->deviceType, gfx::DeviceType::Software);
    EXPECT_EQ(Values<int32_t>(info->DeviceAt(1)->ComboAt(0)->vertexProcessingTypes), std::vector<int32_t>{SoftwareVP});
}

// An enumerator that was never given a graphics object answers E_FAIL. A second run has to replace
// the first one's results: two adapters remain two, where appending would give four.
TEST(DeviceEnumerator, FailsWithoutGraphicsObjectAndRebuildsOnRepeat)
{
    CDeviceEnumerator bare;
    EXPECT_EQ(bare.Enumerate(), E_FAIL);

    fake::Adapter adapter;
    adapter.modes = fake::StandardModes();
    // The same description twice counts as two adapters; equal ones are not merged.
    Enumerated e({adapter, adapter});
    ASSERT_EQ(e.enumerator.Enumerate(), S_OK);
    ASSERT_EQ(e.enumerator.Enumerate(), S_OK);
    EXPECT_EQ(e.enumerator.AdapterCount(), 2);
    EXPECT_EQ(e.enumerator.AllowedAdapterFormats().GetCount(), 4);
}

// Colour bits are per channel, and the smallest channel counts: R5G6B5 gives 5 and A8R3G3B2 gives
// 2. Unused X bits count for nothing, so D24X4S4 has 24 depth and 4 stencil bits. A format unknown
// to these functions, such as the compressed DXT1, gives 0, which fails any minimum above zero.
TEST(DeviceEnumerator, FormatBits)
{
    struct Bits {
        Format   format;
        uint32_t colour, alpha, depth, stencil;
    };
    const Bits table[] = {
        {Format::X8R8G8B8, 8, 0, 0, 0},    {Format::A8R8G8B8, 8, 8, 0, 0},    {Format::R5G6B5, 5, 0, 0, 0},
        {Format::A1R5G5B5, 5, 1, 0, 0},    {Format::A4R4G4B4, 4, 4, 0, 0},    {Format::A8R3G3B2, 2, 8, 0, 0},
        {Format::A2R10G10B10, 10, 2, 0, 0}, {Format::D32, 0, 0, 32, 0},       {Format::D15S1, 0, 0, 15, 1},
        {Format::D24S8, 0, 0, 24, 8},      {Format::D24X4S4, 0, 0, 24, 4},    {Format::D16, 0, 0, 16, 0},
        {Format::DXT1, 0, 0, 0, 0},
    };
    for (const Bits& b : table) {
        SCOPED_TRACE(FormatToString(b.format));
        EXPECT_EQ(CDeviceEnumerator::ColorChannelBits(b.format), b.colour);
        EXPECT_EQ(CDeviceEnumerator::AlphaChannelBits(b.format), b.alpha);
        EXPECT_EQ(CDeviceEnumerator::DepthBits(b.format), b.depth);
        EXPECT_EQ(CDeviceEnumerator::StencilBits(b.format), b.stencil);
    }
}

// The texts are fixed names, and a value outside a table gets that table's own "unknown" text, so
// the result can be printed in any case. The edges are tested on purpose: 16 samples is the last
// named type and 17 the first without a name.
TEST(DeviceText, Tables)
{
    EXPECT_STREQ(DeviceTypeToString(gfx::DeviceType::Hal), "D3DDEVTYPE_HAL");
    EXPECT_STREQ(DeviceTypeToString(gfx::DeviceType::Ref), "D3DDEVTYPE_REF");
    EXPECT_STREQ(DeviceTypeToString(gfx::DeviceType::Software), "D3DDEVTYPE_SW");
    EXPECT_STREQ(DeviceTypeToString(gfx::DeviceType::NullRef), "Unknown devType");
    EXPECT_STREQ(MultisampleTypeToString(0), "D3DMULTISAMPLE_NONE");
    EXPECT_STREQ(MultisampleTypeToString(1), "D3DMULTISAMPLE_NONMASKABLE");
    EXPECT_STREQ(MultisampleTypeToString(2), "D3DMULTISAMPLE_2_SAMPLES");
    EXPECT_STREQ(MultisampleTypeToString(16), "D3DMULTISAMPLE_16_SAMPLES");
    EXPECT_STREQ(MultisampleTypeToString(17), "Unknown Multisample Type");
    EXPECT_STREQ(VertexProcessingTypeToString(0), "SOFTWARE_VP");
    EXPECT_STREQ(VertexProcessingTypeToString(1), "MIXED_VP");
    EXPECT_STREQ(VertexProcessingTypeToString(2), "HARDWARE_VP");
    EXPECT_STREQ(VertexProcessingTypeToString(3), "PURE_HARDWARE_VP");
    EXPECT_STREQ(VertexProcessingTypeToString(4), "Unknown VertexProcessingType");
    EXPECT_STREQ(PresentIntervalToString(0), "D3DPRESENT_INTERVAL_DEFAULT");
    EXPECT_STREQ(PresentIntervalToString(1), "D3DPRESENT_INTERVAL_ONE");
    EXPECT_STREQ(PresentIntervalToString(2), "D3DPRESENT_INTERVAL_TWO");
    EXPECT_STREQ(PresentIntervalToString(4), "D3DPRESENT_INTERVAL_THREE");
    EXPECT_STREQ(PresentIntervalToString(8), "D3DPRESENT_INTERVAL_FOUR");
    EXPECT_STREQ(PresentIntervalToString(0x80000000u), "D3DPRESENT_INTERVAL_IMMEDIATE");
    // Intervals are single bits, and the lookup takes one at a time: 3 is one and two combined,
    // and gets no name.
    EXPECT_STREQ(PresentIntervalToString(3), "Unknown PresentInterval");
    EXPECT_STREQ(FormatToString(Format::X8R8G8B8), "D3DFMT_X8R8G8B8");
    EXPECT_STREQ(FormatToString(Format::D24S8), "D3DFMT_D24S8");
    EXPECT_STREQ(FormatToString(Format::D16Lockable), "D3DFMT_D16_LOCKABLE");
    EXPECT_STREQ(FormatToString(Format::DXT5), "D3DFMT_DXT5");
    EXPECT_STREQ(FormatToString(static_cast<Format>(12345)), "Unknown format");
}

}  // namespace
