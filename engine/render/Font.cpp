/*
 * Turns strings into textured quads, using per-glyph rectangles and a map from character code to
 * glyph. Load brings in texture and metrics, and SetMetrics rebuilds the map. Both drawing paths
 * share LayOut for positions: DrawText hands its triangles to the screen batch, while
 * DrawTextImmediate fills a locked vertex buffer and draws it on the spot. The device and that
 * buffer are static, so loading or releasing one font affects the others. Measuring needs only the
 * metrics and the texture size.
 */
#include "engine/render/Font.h"

#include "engine/core/FileSystem.h"
#include "engine/render/TriangleBuffer.h"
#include "engine/render/TriangleBufferDevice.h"
#include "platform/gfx/States.h"

#include <cmath>
#include <cstdio>
#include <cstring>

CShader* g_TextShader = nullptr;

namespace {

constexpr uint32_t kFontFormat = gfx::kFvfXyzW | gfx::kFvfDiffuse | gfx::kFvfTex1;

ITriangleBufferDevice* s_device       = nullptr;  // stored by the first Load
void*                  s_sharedBuffer = nullptr;

struct Scales {
    float sx = 1.0f, sy = 1.0f, x = 0.0f, y = 0.0f;
};

// The first scale changes glyph size only, while the second changes size and start position alike.
// With x 10, scale 2 and second scale 1.5, sx becomes 3 and x becomes 15.
Scales ApplyScales(float x, float y, const float* scale, const float* secondScale)
{
    Scales s;
    s.x = x;
    s.y = y;
    if (scale) {
        s.sx = scale[0];
        s.sy = scale[1];
    }
    if (secondScale) {
        s.sx *= secondScale[0];
        s.x *= secondScale[0];
        s.sy *= secondScale[1];
        s.y *= secondScale[1];
    }
    return s;
}

// Six vertices of one glyph quad; the second triangle sits at depth 0.9.
void GlyphVertices(FontVertex (&v)[6], float left, float top, float right, float bottom, const FontRect& g,
                   uint32_t colour)
{
    // Both triangles run clockwise on a screen whose y points down, so a cull mode treats the two
    // halves alike.
    v[0] = FontVertex{left, bottom, 0.0f, 1.0f, colour, g.u0, g.v1};
    v[1] = FontVertex{left, top, 0.0f, 1.0f, colour, g.u0, g.v0};
    v[2] = FontVertex{right, bottom, 0.0f, 1.0f, colour, g.u1, g.v1};
    v[3] = FontVertex{right, top, 0.9f, 1.0f, colour, g.u1, g.v0};
    v[4] = FontVertex{right, bottom, 0.9f, 1.0f, colour, g.u1, g.v1};
    v[5] = FontVertex{left, top, 0.9f, 1.0f, colour, g.u0, g.v0};
}

void WriteTriangle(CTriangleBuffer& buffer, const FontVertex* v)
{
    uint8_t* at = buffer.NextTriangle();
    // Without a slot, or with a stride too small for a FontVertex, the triangle is dropped and the
    // caller is not told. A larger stride leaves the extra bytes of each vertex untouched.
    if (!at || buffer.Stride() < sizeof(FontVertex))
        return;
    for (int i = 0; i < 3; ++i)
        std::memcpy(at + i * buffer.Stride(), &v[i], sizeof(FontVertex));
}

void DrawShared(ITriangleBufferDevice& device, CShader* effect, CTexture* texture, uint32_t vertices)
{
    // The unlock comes before the count check, so a lock is closed even when there is nothing to
    // draw, as with empty text.
    device.Unlock(s_sharedBuffer);
    if (vertices < 3)
        return;
    device.SetStream(s_sharedBuffer, kFontFormat, sizeof(FontVertex));
    device.SetTexture(texture);
    const uint32_t passes = device.BeginEffect(effect);
    for (uint32_t pass = 0; pass < passes; ++pass) {
        device.BeginPass(effect, pass);
        device.DrawTriangles(0, vertices / 3);
        device.EndPass(effect);
    }
    device.EndEffect(effect);
}

}  // namespace

CBitmapFont::CBitmapFont(const char* name) : m_name(name ? name : "")
{
    BuildCharacterMap();
}

// The shared buffer is left alone here because other fonts may still draw with it; Release is the
// call that drops it.
CBitmapFont::~CBitmapFont()
{
    if (m_texture && m_textureDevice)
        m_textureDevice->ReleaseTexture(m_texture);
    m_texture = nullptr;
}

void CBitmapFont::BuildCharacterMap()
{
    // Inverts the glyph-to-character table. The lowest glyph index wins when a code appears twice,
    // and a code that is not found maps to glyph 0. If characters[5] and characters[9] are both
    // 65, 'A' draws glyph 5.
    for (int j = 0; j < 256; ++j) {
        m_characterMap[j] = 0;
        for (int k = 0; k < 256; ++k)
            if (m_metrics.characters[k] == j) {
                m_characterMap[j] = k;
                break;
            }
    }
}

void CBitmapFont::SetMetrics(const FontMetrics& metrics, uint32_t textureWidth, uint32_t textureHeight)
{
    m_metrics       = metrics;
    m_textureWidth  = textureWidth;
    m_textureHeight = textureHeight;
    m_scale         = 1.0f;
    // The map is derived from the metrics, so it has to be rebuilt whenever they change.
    BuildCharacterMap();
}

bool CBitmapFont::LoadMetrics(const char* metricsPath, uint32_t textureWidth, uint32_t textureHeight)
{
    if (!metricsPath)
        return false;
    std::FILE* file = OpenFile(metricsPath, "rb");  // names come with backslashes and any case
    if (!file)
        return false;
    // The spare byte exposes files that are too long: they read as 8589 bytes and fail the exact
    // size check.
    std::vector<uint8_t> bytes(FontMetricsLayout::kSize + 1);
    const size_t         got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    // Parsing goes into a local record, so a bad file leaves the current metrics and map as they
    // were.
    FontMetrics metrics{};
    if (!ParseFontMetrics(bytes.data(), got, metrics))
        return false;  // short or long: not a metrics file
    SetMetrics(metrics, textureWidth, textureHeight);
    return true;
}

bool CBitmapFont::Load(ITriangleBufferDevice* device, const std::string& path)
{
    // Each call replaces the device for all fonts, and a null one is stored before the failure is
    // returned, after which the drawing calls refuse to run.
    s_device = device;
    if (!device)
        return false;
    // The old texture goes back to the device that made it, which may not be the one passed in
    // now.
    if (m_texture && m_textureDevice)
        m_textureDevice->ReleaseTexture(m_texture);
    m_texture        = nullptr;
    uint32_t width   = 0;
    uint32_t height  = 0;
    m_texture        = device->LoadTexture(path.c_str(), width, height);
    m_textureDevice  = m_texture ? device : nullptr;
    m_textureWidth   = width;
    m_textureHeight  = height;

    // A path of "fonts/a.tga" gives "fonts/a.dat". The extension is assumed to have three
    // characters; no dot is looked for.
    std::string metricsPath = path;
    if (metricsPath.size() >= 3)
        metricsPath.replace(metricsPath.size() - 3, 3, "dat");
    else
        metricsPath = "dat";
    if (!LoadMetrics(metricsPath.c_str(), width, height))
        return false;
    // A failure here does not fail the load, since DrawTextImmediate tries again when it finds no
    // buffer.
    if (!s_sharedBuffer)
        CreateSharedBuffer();
    return true;
}

void CBitmapFont::Release()
{
    if (m_texture && m_textureDevice)
        m_textureDevice->ReleaseTexture(m_texture);
    m_texture       = nullptr;
    m_textureDevice = nullptr;
    // This takes the buffer from every font; the next immediate draw creates it again.
    ReleaseSharedBuffer();
}

bool CBitmapFont::CreateSharedBuffer()
{
    if (s_sharedBuffer)
        return true;
    if (!s_device)
        return false;
    s_sharedBuffer = s_device->CreateVertexBuffer(kFontFormat, kSharedBufferBytes);
    return s_sharedBuffer != nullptr;
}

void CBitmapFont::ReleaseSharedBuffer()
{
    if (s_sharedBuffer && s_device)
        s_device->ReleaseVertexBuffer(s_sharedBuffer);
    s_sharedBuffer = nullptr;
}

void CBitmapFont::ForgetDevice()
{
    // The buffer must go first, because releasing it needs s_device.
    ReleaseSharedBuffer();
    s_device = nullptr;
}

bool CBitmapFont::RestoreSharedBuffer()
{
    return CreateSharedBuffer();
}

float CBitmapFont::LineHeight() const
{
    // Rectangles are fractions of the texture: a v span of 0.125 on a texture 256 high is 32
    // pixels.
    const FontRect& g = m_metrics.glyphRects[0];
    return (g.v1 - g.v0) * static_cast<float>(m_textureHeight);
}

float CBitmapFont::CellAdvance(int32_t glyph) const
{
    const FontRect& c = m_metrics.cellRects[glyph];
    return (c.u1 - c.u0) * static_cast<float>(m_textureWidth);
}

float CBitmapFont::DrawnWidth(int32_t glyph) const
{
    const FontRect& g = m_metrics.glyphRects[glyph];
    return (g.u1 - g.u0) * static_cast<float>(m_textureWidth);
}

// Measures unscaled text. Empty text is 0 wide and one line high. With a line height of 16 and a
// total gap of 2, "a\nb" is 34 high. Fractions are cut off, not rounded.
gfx::Result CBitmapFont::GetTextExtent(const char* text, int32_t* width, int32_t* height, int32_t extraAdvance,
                                       int32_t extraLineGap, bool lastGlyphDrawnWidth) const
{
    if (!text || !width || !height)
        return gfx::kInvalidArg;
    const float H       = LineHeight();
    const float advance = static_cast<float>(extraAdvance + m_metrics.extraAdvance);
    float       line    = 0.0f;
    float       widest  = 0.0f;
    float       total   = H;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // There is no skip after a newline, so its own glyph adds to the new line's width,
        // matching what DrawTextImmediate draws.
        if (c == '\n') {
            line = 0.0f;
            total += H + static_cast<float>(m_metrics.extraLineGap + extraLineGap);
        }
        const int32_t g    = m_characterMap[c];
        const bool    last = p[1] == '\0';
        // The last glyph can count by its drawn width instead of its cell, but the extra advance
        // is still added after it.
        line += (lastGlyphDrawnWidth && last ? DrawnWidth(g) : CellAdvance(g)) + advance;
        if (line > widest)
            widest = line;
    }
    *width  = static_cast<int32_t>(widest);
    *height = static_cast<int32_t>(total);
    return gfx::kOk;
}

template <class Emit>
bool CBitmapFont::LayOut(float x, float y, uint32_t colour, const char* text, const float* scale,
                         const float* secondScale, int32_t extraAdvance, int32_t extraLineGap, bool newlineGlyphs,
                         Emit&& emit) const
{
    const Scales s   = ApplyScales(x, y, scale, secondScale);
    float        pen = s.x;
    float        top = s.y;
    const float  tw  = static_cast<float>(m_textureWidth);
    const float  th  = static_cast<float>(m_textureHeight);
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            pen = s.x;
            top += s.sy * (LineHeight() + static_cast<float>(extraLineGap + m_metrics.extraLineGap));
            if (!newlineGlyphs)
                continue;
        }
        const int32_t   glyph = m_characterMap[c];
        const FontRect& g     = m_metrics.glyphRects[glyph];
        const float     w     = s.sx * (g.u1 - g.u0) * tw;
        const float     h     = s.sy * (g.v1 - g.v0) * th;
        FontVertex      v[6];
        // The half pixel shift lines texels up with pixels on a rasteriser whose pixel centres lie
        // at whole coordinates.
        GlyphVertices(v, pen - 0.5f, top - 0.5f, pen + w - 0.5f, top + h - 0.5f, g, colour);
        // The pen moves by the cell width, not the drawn width, and the extra advance is scaled
        // too. A cell of 10 with 1 extra at sx 2 moves it 22 pixels.
        pen += s.sx * (CellAdvance(glyph) + static_cast<float>(extraAdvance + m_metrics.extraAdvance));
        if (!emit(v))
            return false;
    }
    return true;
}

gfx::Result CBitmapFont::DrawText(float x, float y, uint32_t colour, const char* text, const float* scale,
                                  const float* secondScale, int32_t extraAdvance, int32_t extraLineGap)
{
    if (!s_device || !text)
        return gfx::kInvalidCall;
    g_ScreenTriangleBuffer.BeginBatch(m_texture, g_TextShader);
    // The callback never stops the layout, so the result is not checked.
    LayOut(x, y, colour, text, scale, secondScale, extraAdvance, extraLineGap, false, [](const FontVertex(&v)[6]) {
        WriteTriangle(g_ScreenTriangleBuffer, v);
        WriteTriangle(g_ScreenTriangleBuffer, v + 3);
        return true;
    });
    return gfx::kOk;
}

gfx::Result CBitmapFont::DrawTextImmediate(CShader* effect, float x, float y, uint32_t colour, const char* text,
                                           const float* scale, const float* secondScale, int32_t extraAdvance,
                                           int32_t extraLineGap)
{
    if (!s_device || !text || !effect)
        return gfx::kInvalidCall;
    if (!s_sharedBuffer && !CreateSharedBuffer())
        return gfx::kFail;
    ITriangleBufferDevice& device = *s_device;
    // The lock comes after the argument checks, because from here on DrawShared has to close it.
    auto* mapped = static_cast<FontVertex*>(device.LockDiscard(s_sharedBuffer));
    if (!mapped)
        return gfx::kFail;

    uint32_t   used = 0;
    const bool laid = LayOut(x, y, colour, text, scale, secondScale, extraAdvance, extraLineGap, true,
                             [&](const FontVertex(&v)[6]) {
                                 std::memcpy(mapped + used, v, sizeof(v));
                                 used += 6;
                                 // After 199 glyphs used is 1194 and filling goes on; the 200th
                                 // makes it 1200, which is exactly full, so the buffer is drawn
                                 // and locked afresh before another glyph is written.
                                 if (used > kFlushAbove) {
                                     DrawShared(device, effect, m_texture, used);
                                     used   = 0;
                                     mapped = static_cast<FontVertex*>(device.LockDiscard(s_sharedBuffer));
                                 }
                                 return mapped != nullptr;
                             });
    // Layout stops early only when locking again failed, so no lock is open here. Batches already
    // flushed stay drawn.
    if (!laid)
        return gfx::kFail;
    DrawShared(device, effect, m_texture, used);
    return gfx::kOk;
}
