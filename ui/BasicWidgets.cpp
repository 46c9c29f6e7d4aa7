/*
 * Draws the basic widgets through g_UserInterface and handles the button's input. Label and button
 * share one route for text: measure it, place it by the widget's alignment, then draw it with the
 * widget's font. Picture and button hold a texture from the UI's loader and hand it back before
 * taking another and on destruction. A button does not act itself; keyboard, pad and mouse all end
 * in OnCommand on its parent with the button's id.
 */
#include "ui/BasicWidgets.h"

#include "engine/render/Font.h"
#include "engine/render/Texture.h"
#include "ui/LayoutIO.h"
#include "ui/UserInterface.h"

#include <cstring>

namespace {
constexpr uint32_t kShadowColour   = 0xC8000000;  // black at 200/256 of the colour's alpha
constexpr uint32_t kDisabledColour = 0xFF606060;
constexpr int      kShadowOffset   = 2;  // pixels right and down
constexpr int      kPressedShift   = 2;  // pixels right and down while pressed

void CopyName(char (&out)[CPicture::kImageNameSize], const char* name)
{
    // snprintf cuts a long name to 259 characters and always ends it with a zero; a null name
    // becomes an empty one.
    std::snprintf(out, sizeof(out), "%s", name ? name : "");
}
}  // namespace

// px and py are the parent's offset, added to the widget's own rectangle. Alignment 1 means right
// or bottom, 2 centred, and any other value left or top. Centred, a text 50 wide in a widget 200
// wide at scale 1 starts 75 from the left edge; one 260 wide starts at -30 and sticks out equally
// on both sides.
void PlaceText(const CWidget& widget, int px, int py, int w, int h, float& x, float& y)
{
    const WidgetRect r = widget.GetRect();
    switch (widget.GetHAlign()) {
    case 1:  x = static_cast<float>(px + r.right - w); break;
    case 2:  x = static_cast<float>(px + r.left) + static_cast<float>(widget.GetWidth() - w) * 0.5f * widget.GetScaleX(); break;
    default: x = static_cast<float>(px + r.left); break;
    }
    switch (widget.GetVAlign()) {
    case 1:  y = static_cast<float>(py + r.bottom - h); break;
    case 2:  y = static_cast<float>(py + r.top) + static_cast<float>(widget.GetHeight() - h) * 0.5f; break;
    default: y = static_cast<float>(py + r.top); break;
    }
}

void DrawWidgetText(const CWidget& widget, float x, float y, uint32_t colour, const char* text)
{
    CBitmapFont* font = widget.GetFont();
    if (!font || !text)
        return;
    const float scale[2] = {widget.GetScaleX(), widget.GetScaleY()};
    const UIVector2 ui = g_UserInterface.GetScale();
    const float uiScale[2] = {ui.x, ui.y};
    font->DrawText(x, y, colour, text, scale, uiScale);
}

// The extent stays 0 by 0 without a font or a text, so the result can be used without a further
// test.
static void TextExtent(const CWidget& widget, const char* text, int& w, int& h)
{
    int32_t tw = 0, th = 0;
    if (widget.GetFont() && text)
        widget.GetFont()->GetTextExtent(text, &tw, &th);
    w = tw;
    h = th;
}

void CLabel::DrawSelf(int px, int py)
{
    if (!m_font || !m_text)
        return;
    int w = 0, h = 0;
    TextExtent(*this, m_text.get(), w, h);
    float x = 0.0f, y = 0.0f;
    PlaceText(*this, px, py, w, h, x, y);
    // The shadow is drawn first so that the text covers it. It is modulated by m_colour, so a
    // label that fades out takes its shadow with it.
    DrawWidgetText(*this, x + kShadowOffset, y + kShadowOffset, ModulateColour(m_colour, kShadowColour), m_text.get());
    DrawWidgetText(*this, x, y, ModulateColour(m_tint, m_colour), m_text.get());
}

CPicture::~CPicture() { ReleaseImage(); }

// Only a texture obtained from LoadTexture is given back; one set by SetTexture is merely
// forgotten. Both fields are cleared, so a second call has nothing to release. The image name and
// size stay as they were.
void CPicture::ReleaseImage()
{
    if (m_texture && m_ownsReference)
        g_UserInterface.ReleaseTexture(m_texture);
    m_texture = nullptr;
    m_ownsReference = false;
}

// Stores the parent pointer but does not enter the picture in the parent. A 64 by 32 image at (10,
// 20) gets the rectangle 10, 20, 74, 52; if loading fails, the rectangle is empty at (x, y).
bool CPicture::Create(const char* file, int x, int y, CWidget* parent, uint32_t id)
{
    m_id = id;
    m_parent = parent;
    ReleaseImage();
    CopyName(m_imageName, file);
    m_texture = g_UserInterface.LoadTexture(file, true);
    m_ownsReference = m_texture != nullptr;
    if (!m_texture) {
        m_rect = {x, y, x, y};
        return false;
    }
    m_imageWidth = static_cast<int32_t>(m_texture->GetWidth());
    m_imageHeight = static_cast<int32_t>(m_texture->GetHeight());
    m_rect = {x, y, x + m_imageWidth, y + m_imageHeight};
    return true;
}

// The old texture is gone even when the new one cannot be loaded, but the widget then keeps its
// size. The name is stored before loading, so Save still writes the name of an image that was not
// found.
bool CPicture::SetImage(const char* file, bool relativeToDataRoot)
{
    ReleaseImage();
    CopyName(m_imageName, file);
    m_texture = g_UserInterface.LoadTexture(file, relativeToDataRoot);
    m_ownsReference = m_texture != nullptr;
    if (!m_texture)
        return false;
    m_imageWidth = static_cast<int32_t>(m_texture->GetWidth());
    m_imageHeight = static_cast<int32_t>(m_texture->GetHeight());
    SetSize(m_imageWidth, m_imageHeight);
    return true;
}

// ReleaseImage has cleared m_ownsReference and it stays false here, so the caller must keep the
// texture alive while the picture uses it. Null gives an empty picture of size 0.
void CPicture::SetTexture(CTexture* texture)
{
    ReleaseImage();
    m_texture = texture;
    m_imageWidth = texture ? static_cast<int32_t>(texture->GetWidth()) : 0;
    m_imageHeight = texture ? static_cast<int32_t>(texture->GetHeight()) : 0;
    SetSize(m_imageWidth, m_imageHeight);
}

// Reads in the order Save writes: the base record, then the counted image name. A length of 0
// means no image was named, which is not an error.
bool CPicture::Load(FILE* file)
{
    if (!ReadBaseRecord(file))
        return false;
    char     name[kImageNameSize];
    uint32_t length = 0;
    if (!layoutio::ReadCounted(file, kImageNameSize, name, length))
        return false;
    if (length != 0)
        SetImage(name, true);  // a missing image keeps the rectangle of the file
    return true;
}

bool CPicture::Save(FILE* file) const { return WriteBaseRecord(file) && layoutio::WriteCounted(file, m_imageName); }

void CPicture::DrawSelf(int px, int py)
{
    if (!m_texture)
        return;
    // The source is the whole image and only the left and top of m_rect are used, so the drawn
    // size follows from the scale and not from the widget's rectangle.
    const WidgetRect source{0, 0, m_imageWidth, m_imageHeight};
    const UIVector2  scale{m_scaleX, m_scaleY};
    g_UserInterface.DrawSprite(m_texture, &source, &scale, nullptr, 0.0f,
                               {static_cast<float>(px + m_rect.left), static_cast<float>(py + m_rect.top)}, m_colour);
}

CBtn::CBtn() { m_selectable = 1; }

CBtn::~CBtn() { ReleaseImage(); }

// There is no ownership flag as in CPicture, because SetImage is the only source of m_image and it
// always loads through the UI.
void CBtn::ReleaseImage()
{
    if (m_image)
        g_UserInterface.ReleaseTexture(m_image);
    m_image = nullptr;
}

bool CBtn::SetImage(const char* file, bool relativeToDataRoot)
{
    ReleaseImage();
    CopyName(m_imageName, file);
    m_image = g_UserInterface.LoadTexture(file, relativeToDataRoot);
    if (!m_image)
        return false;
    m_imageWidth = static_cast<int32_t>(m_image->GetWidth());
    m_imageHeight = static_cast<int32_t>(m_image->GetHeight());
    SetSize(m_imageWidth, m_imageHeight);
    return true;
}

// Works on edges between two snapshots, so holding the key or pad button down does not repeat the
// command. Only the focused button reacts.
void CBtn::OnInput(const InputSnapshot& current, const InputSnapshot& previous)
{
    if (!m_parent || !m_focused)
        return;
    const bool pressed = (current.IsKeyboard() && KeyEdge(current, previous, uikey::kReturn)) ||
                         (current.IsXInput() && PadEdge(current, previous, uikey::kPadA));
    if (pressed)
        m_parent->OnCommand(static_cast<int>(m_id));
}

// A press can arrive without a MouseMove before it. Setting the flag here lets the button show as
// pressed and lets OnMouseUp accept the click.
void CBtn::OnMouseDown(int, int, int) { m_hover = 1; }

void CBtn::MouseMove(int x, int y)
{
    m_hover = m_rect.Contains(x, y);
    CWidget::MouseMove(x, y);
}

// A click counts only if the pointer is still over the button, so dragging off before letting go
// cancels it. m_buttonPressed[0] is read here, so it must not be cleared until after this call.
void CBtn::OnMouseUp(int button, int, int)
{
    if (m_parent && button == 0 && m_buttonPressed[0] && m_hover)
        m_parent->OnCommand(static_cast<int>(m_id));
}

void CBtn::DrawSelf(int px, int py)
{
    const bool      pressed = m_buttonPressed[0] && m_hover;
    const UIVector2 scale{m_scaleX, m_scaleY};
    if (m_frameShown)
        g_UserInterface.DrawFrame({px + m_rect.left, py + m_rect.top, px + m_rect.right, py + m_rect.bottom}, scale,
                                  pressed, m_colour);
    // Image and text move together by the same shift, while the frame stays in place and is told
    // about the press through its own argument.
    const int shift = pressed ? kPressedShift : 0;
    if (m_image) {
        const WidgetRect source{0, 0, m_imageWidth, m_imageHeight};
        g_UserInterface.DrawSprite(m_image, &source, &scale, nullptr, 0.0f,
                                   {static_cast<float>(px + m_rect.left + shift),
                                    static_cast<float>(py + m_rect.top + shift)},
                                   m_colour);
    }
    if (m_font && m_text) {
        int w = 0, h = 0;
        TextExtent(*this, m_text.get(), w, h);
        float x = 0.0f, y = 0.0f;
        PlaceText(*this, px, py, w, h, x, y);
        // The grey replaces both tint and colour, so a button that is not selectable looks the
        // same whatever its colours are.
        const uint32_t colour = m_selectable ? ModulateColour(m_tint, m_colour) : kDisabledColour;
        DrawWidgetText(*this, x + static_cast<float>(shift), y + static_cast<float>(shift), colour, m_text.get());
    }
}

void CSolidColorWidget::DrawSelf(int, int)
{
    g_UserInterface.DrawRect(m_rect, {m_scaleX, m_scaleY}, m_colour);
}

// Keeps m_value within the range, which DrawSelf relies on to hold the fill inside the bar.
// SetRange calls it again, so a narrower range pulls the old value in: 25 becomes 10 when the
// range changes to 0..10.
void CProgressBar::SetValue(int value) { m_value = value < m_min ? m_min : (value > m_max ? m_max : value); }

void CProgressBar::DrawSelf(int, int)
{
    const UIVector2 one{1.0f, 1.0f};
    // Three rectangles are painted over each other, and the 2-pixel inset of the second leaves the
    // first visible as a border.
    g_UserInterface.DrawRect(m_rect, one, m_frameColour);
    const WidgetRect inner{m_rect.left + 2, m_rect.top + 2, m_rect.right - 2, m_rect.bottom - 2};
    g_UserInterface.DrawRect(inner, one, m_backColour);
    if (m_max == m_min)
        return;  // no range, nothing to show in proportion
    WidgetRect fill = inner;
    // Multiplies before dividing, as 25 / 100 alone would be 0 in integers, and in 64 bits so that
    // a wide range cannot overflow. For a bar from 0 to 204 the inner part runs from 2 to 202; the
    // value 25 of 0..100 gives 200 * 25 / 100 = 50, so the fill ends at 52.
    fill.right = inner.left + static_cast<int>(static_cast<int64_t>(inner.right - inner.left) * (m_value - m_min) /
                                               (m_max - m_min));
    g_UserInterface.DrawRect(fill, one, m_fillColour);
}
