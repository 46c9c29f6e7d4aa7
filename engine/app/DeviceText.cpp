/*
 * Turns the numeric values of the device enumeration into fixed display texts. The functions share
 * no state and don't call one another: each looks its argument up in a switch or a table. The
 * result points at a string literal, so a caller may keep it for the whole run and must not free
 * it. It is not null either, since a value without a text of its own gets one that begins with
 * "Unknown".
 */
#include "engine/app/DeviceText.h"

using gfx::Format;

// The default case covers numbers cast to the enum that match none of the three types.
const char* DeviceTypeToString(gfx::DeviceType type)
{
    switch (type) {
    case gfx::DeviceType::Hal:      return "D3DDEVTYPE_HAL";
    case gfx::DeviceType::Ref:      return "D3DDEVTYPE_REF";
    case gfx::DeviceType::Software: return "D3DDEVTYPE_SW";
    default:                        return "Unknown devType";
    }
}

// Here the type's number is the table index: 0 gives the NONE text, 1 gives NONMASKABLE, and from
// 2 to 16 the number is also the sample count in the text.
const char* MultisampleTypeToString(gfx::MultiSampleType type)
{
    // The order of the entries is the mapping itself. An entry added or removed in the middle
    // would shift the texts of all types after it.
    static const char* const kNames[] = {
        "D3DMULTISAMPLE_NONE",       "D3DMULTISAMPLE_NONMASKABLE", "D3DMULTISAMPLE_2_SAMPLES",
        "D3DMULTISAMPLE_3_SAMPLES",  "D3DMULTISAMPLE_4_SAMPLES",   "D3DMULTISAMPLE_5_SAMPLES",
        "D3DMULTISAMPLE_6_SAMPLES",  "D3DMULTISAMPLE_7_SAMPLES",   "D3DMULTISAMPLE_8_SAMPLES",
        "D3DMULTISAMPLE_9_SAMPLES",  "D3DMULTISAMPLE_10_SAMPLES",  "D3DMULTISAMPLE_11_SAMPLES",
        "D3DMULTISAMPLE_12_SAMPLES", "D3DMULTISAMPLE_13_SAMPLES",  "D3DMULTISAMPLE_14_SAMPLES",
        "D3DMULTISAMPLE_15_SAMPLES", "D3DMULTISAMPLE_16_SAMPLES",
    };
    // The bound comes from the table, so it follows when entries are added at the end. With 17
    // entries, type 16 reads the last one and type 17 gets the unknown text instead of reading
    // past the end.
    return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "Unknown Multisample Type";
}

// The argument is a plain integer and the cases are bare numbers, so the compiler can't tie them
// to an enum. If the numbering of the processing types changes, these cases must be changed by
// hand.
const char* VertexProcessingTypeToString(int32_t type)
{
    switch (type) {
    case 0:  return "SOFTWARE_VP";
    case 1:  return "MIXED_VP";
    case 2:  return "HARDWARE_VP";
    case 3:  return "PURE_HARDWARE_VP";
    default: return "Unknown VertexProcessingType";
    }
}

// The interval is compared as a whole value, not tested bit by bit, so a number that merely
// contains one of these constants gets the unknown text.
const char* PresentIntervalToString(uint32_t interval)
{
    switch (interval) {
    case gfx::kPresentIntervalDefault:   return "D3DPRESENT_INTERVAL_DEFAULT";
    case gfx::kPresentIntervalOne:       return "D3DPRESENT_INTERVAL_ONE";
    case gfx::kPresentIntervalTwo:       return "D3DPRESENT_INTERVAL_TWO";
    case gfx::kPresentIntervalThree:     return "D3DPRESENT_INTERVAL_THREE";
    case gfx::kPresentIntervalFour:      return "D3DPRESENT_INTERVAL_FOUR";
    case gfx::kPresentIntervalImmediate: return "D3DPRESENT_INTERVAL_IMMEDIATE";
    default:                             return "Unknown PresentInterval";
    }
}

const char* FormatToString(Format format)
{
    // There is no default case, which lets a compiler that checks enum switches report a Format
    // that has no text yet.
    switch (format) {
    // Format::Unknown is a listed value with its own text, different from the "Unknown format"
    // given for numbers that have no case.
    case Format::Unknown:       return "D3DFMT_UNKNOWN";
    case Format::R8G8B8:        return "D3DFMT_R8G8B8";
    case Format::A8R8G8B8:      return "D3DFMT_A8R8G8B8";
    case Format::X8R8G8B8:      return "D3DFMT_X8R8G8B8";
    case Format::R5G6B5:        return "D3DFMT_R5G6B5";
    case Format::X1R5G5B5:      return "D3DFMT_X1R5G5B5";
    case Format::A1R5G5B5:      return "D3DFMT_A1R5G5B5";
    case Format::A4R4G4B4:      return "D3DFMT_A4R4G4B4";
    case Format::R3G3B2:        return "D3DFMT_R3G3B2";
    case Format::A8:            return "D3DFMT_A8";
    case Format::A8R3G3B2:      return "D3DFMT_A8R3G3B2";
    case Format::X4R4G4B4:      return "D3DFMT_X4R4G4B4";
    case Format::A2B10G10R10:   return "D3DFMT_A2B10G10R10";
    case Format::A8B8G8R8:      return "D3DFMT_A8B8G8R8";
    case Format::X8B8G8R8:      return "D3DFMT_X8B8G8R8";
    case Format::G16R16:        return "D3DFMT_G16R16";
    case Format::A2R10G10B10:   return "D3DFMT_A2R10G10B10";
    case Format::A16B16G16R16:  return "D3DFMT_A16B16G16R16";
    case Format::A8P8:          return "D3DFMT_A8P8";
    case Format::P8:            return "D3DFMT_P8";
    case Format::L8:            return "D3DFMT_L8";
    case Format::A8L8:          return "D3DFMT_A8L8";
    case Format::A4L4:          return "D3DFMT_A4L4";
    case Format::V8U8:          return "D3DFMT_V8U8";
    case Format::L6V5U5:        return "D3DFMT_L6V5U5";
    case Format::X8L8V8U8:      return "D3DFMT_X8L8V8U8";
    case Format::Q8W8V8U8:      return "D3DFMT_Q8W8V8U8";
    case Format::V16U16:        return "D3DFMT_V16U16";
    case Format::A2W10V10U10:   return "D3DFMT_A2W10V10U10";
    // Texts can't be built from the enumerator names: this one and D32FLockable gain an underscore
    // and change case.
    case Format::D16Lockable:   return "D3DFMT_D16_LOCKABLE";
    case Format::D32:           return "D3DFMT_D32";
    case Format::D15S1:         return "D3DFMT_D15S1";
    case Format::D24S8:         return "D3DFMT_D24S8";
    case Format::D24X8:         return "D3DFMT_D24X8";
    case Format::D24X4S4:       return "D3DFMT_D24X4S4";
    case Format::D16:           return "D3DFMT_D16";
    case Format::L16:           return "D3DFMT_L16";
    case Format::D32FLockable:  return "D3DFMT_D32F_LOCKABLE";
    case Format::D24FS8:        return "D3DFMT_D24FS8";
    case Format::VertexData:    return "D3DFMT_VERTEXDATA";
    case Format::Index16:       return "D3DFMT_INDEX16";
    case Format::Index32:       return "D3DFMT_INDEX32";
    case Format::Q16W16V16U16:  return "D3DFMT_Q16W16V16U16";
    case Format::R16F:          return "D3DFMT_R16F";
    case Format::G16R16F:       return "D3DFMT_G16R16F";
    case Format::A16B16G16R16F: return "D3DFMT_A16B16G16R16F";
    case Format::R32F:          return "D3DFMT_R32F";
    case Format::G32R32F:       return "D3DFMT_G32R32F";
    case Format::A32B32G32R32F: return "D3DFMT_A32B32G32R32F";
    case Format::CxV8U8:        return "D3DFMT_CxV8U8";
    case Format::DXT1:          return "D3DFMT_DXT1";
    case Format::DXT2:          return "D3DFMT_DXT2";
    case Format::DXT3:          return "D3DFMT_DXT3";
    case Format::DXT4:          return "D3DFMT_DXT4";
    case Format::DXT5:          return "D3DFMT_DXT5";
    }
    // Reached only by a value that matched no case above.
    return "Unknown format";
}
