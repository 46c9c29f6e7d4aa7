// Layout files: a count, then one record per widget (type, the common record, a tail for pictures,
// scroll bars and tables), all little-endian. Every length is checked against its limit and
// against what the file still holds before anything is allocated or read, so a damaged file
// fails whole and never leaves a half-read widget behind.

#include "engine/core/FileSystem.h"
#include "engine/render/Font.h"
#include "platform/system/System.h"
#include "ui/BasicWidgets.h"
#include "ui/EditCtrl.h"
#include "ui/LayoutIO.h"
#include "ui/ListWidgets.h"
#include "ui/Widget.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {
constexpr uint32_t kFontNameSize   = 128;
constexpr uint32_t kTextLimit      = 1u << 16;  // bytes; no screen text comes near it
constexpr uint32_t kMinRecordBytes = 4 + 4 + 4 + 16 + 4 + 4 + 16;  // type, id, lengths, rect, tail of four
// Far past any screen, yet small enough that sizes and offsets made of the corners cannot overflow.
constexpr int32_t  kMaxCoordinate  = 1 << 20;
}  // namespace

namespace layoutio {

long BytesLeft(FILE* file)
{
    const long at = std::ftell(file);
    if (at < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return 0;
    const long end = std::ftell(file);
    std::fseek(file, at, SEEK_SET);
    return end > at ? end - at : 0;
}

bool ReadBytes(FILE* file, void* out, size_t size) { return size == 0 || std::fread(out, 1, size, file) == size; }

bool ReadU32(FILE* file, uint32_t& out)
{
    uint8_t b[4];
    if (!ReadBytes(file, b, 4))
        return false;
    out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool ReadI32(FILE* file, int32_t& out)
{
    uint32_t v = 0;
    if (!ReadU32(file, v))
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool ReadU8(FILE* file, uint8_t& out) { return ReadBytes(file, &out, 1); }

// A counted string of at most limit bytes (terminator included) into out, which holds limit.
bool ReadCounted(FILE* file, uint32_t limit, char* out, uint32_t& length)
{
    if (!ReadU32(file, length) || length > limit || static_cast<long>(length) > BytesLeft(file))
        return false;
    if (!ReadBytes(file, out, length))
        return false;
    if (length > 0)
        out[length - 1] = '\0';  // a name that forgot its terminator ends where it was stated to
    else
        out[0] = '\0';
    return true;
}

bool WriteBytes(FILE* file, const void* data, size_t size) { return size == 0 || std::fwrite(data, 1, size, file) == size; }

bool WriteU32(FILE* file, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return WriteBytes(file, b, 4);
}

bool WriteU8(FILE* file, uint8_t v) { return WriteBytes(file, &v, 1); }

bool WriteCounted(FILE* file, const char* text)
{
    if (!text)
        text = "";
    const size_t length = std::strlen(text) + 1;
    return WriteU32(file, static_cast<uint32_t>(length)) && WriteBytes(file, text, length);
}

}  // namespace layoutio

using namespace layoutio;

CWidget* CreateWidgetOfType(uint32_t type)
{
    switch (type) {
    case kWidgetPicture:     return new CPicture;
    case kWidgetLabel:       return new CLabel;
    case kWidgetBtn:         return new CBtn;
    case kWidgetScrollyBar:  return new CScrollyBar;
    case kWidgetProgressBar: return new CProgressBar;
    case kWidgetEditCtrl:    return new CEditCtrl;
    case kWidgetListControl: return new CListControl;
    case kWidgetTableCtrl:   return new CTableCtrl;
    default:                 return new CWidget;
    }
}

bool CWidget::ReadBaseRecord(FILE* file)
{
    uint32_t length = 0;
    char     name[kNameSize];
    int32_t  rect[4] = {};
    if (!ReadU32(file, m_id) || !ReadCounted(file, kNameSize, name, length))
        return false;
    for (int32_t& v : rect)
        if (!ReadI32(file, v) || v < -kMaxCoordinate || v > kMaxCoordinate)
            return false;

    uint32_t textLength = 0;
    if (!ReadU32(file, textLength) || textLength > kTextLimit || static_cast<long>(textLength) > BytesLeft(file))
        return false;
    m_textCapacity = std::max<int32_t>(m_textCapacity, static_cast<int32_t>(textLength));
    auto text = std::make_unique<char[]>(static_cast<size_t>(m_textCapacity));
    if (!ReadBytes(file, text.get(), textLength))
        return false;
    // A length of 0 is an empty text; a text without its terminator ends at its stated length.
    text[textLength > 0 ? textLength - 1 : 0] = '\0';

    char     fontName[kFontNameSize];
    uint32_t fontLength = 0;
    if (!ReadCounted(file, kFontNameSize, fontName, fontLength))
        return false;
    int32_t  hAlign = 0, vAlign = 0, userValue = 0;
    uint32_t colour = 0;
    if (!ReadI32(file, hAlign) || !ReadI32(file, vAlign) || !ReadI32(file, userValue) || !ReadU32(file, colour))
        return false;

    std::memcpy(m_name, name, sizeof(m_name));
    m_rect   = {rect[0], rect[1], rect[2], rect[3]};
    m_text   = std::move(text);
    m_hAlign = hAlign;
    m_vAlign = vAlign;
    m_userValue = userValue;
    m_colour = colour;
    if (fontLength != 0)
        SetFont(fontName);
    return true;
}

bool CWidget::WriteBaseRecord(FILE* file) const
{
    bool ok = WriteU32(file, static_cast<uint32_t>(GetType())) && WriteU32(file, m_id) && WriteCounted(file, m_name);
    for (int32_t v : {m_rect.left, m_rect.top, m_rect.right, m_rect.bottom})
        ok = ok && WriteU32(file, static_cast<uint32_t>(v));
    ok = ok && WriteCounted(file, m_text ? m_text.get() : "");
    ok = ok && WriteCounted(file, m_font ? m_font->Name().c_str() : "");
    for (int32_t v : {m_hAlign, m_vAlign, m_userValue})
        ok = ok && WriteU32(file, static_cast<uint32_t>(v));
    return ok && WriteU32(file, m_colour);
}

bool CWidget::Load(FILE* file) { return ReadBaseRecord(file); }

bool CWidget::Save(FILE* file) const { return WriteBaseRecord(file); }

bool CWidget::LoadLayout(const char* path)
{
    FILE* file = OpenFile(path, "rb");
    if (!file)
        return false;
    uint32_t count = 0;
    bool     ok    = ReadU32(file, count) && static_cast<uint64_t>(count) * kMinRecordBytes <=
                                            static_cast<uint64_t>(BytesLeft(file));
    std::vector<std::unique_ptr<CWidget>> widgets;
    for (uint32_t i = 0; ok && i < count; ++i) {
        uint32_t type = 0;
        ok = ReadU32(file, type);
        if (!ok)
            break;
        std::unique_ptr<CWidget> widget(CreateWidgetOfType(type));
        ok = widget->Load(file);
        if (ok)
            widgets.push_back(std::move(widget));
    }
    std::fclose(file);
    if (!ok) {
        sys::DebugOutput("UI: layout %s is damaged, none of it is used\n", path);
        return false;
    }
    for (std::unique_ptr<CWidget>& widget : widgets)
        AddChild(widget.release(), -1);
    return true;
}
