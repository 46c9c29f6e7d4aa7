#pragma once
// Bitmap fonts: every glyph on one texture, with a metrics side file giving, for up to 260 glyphs,
// the rectangle drawn and the advance. Text goes into the screen triangle buffer with the "font"
// effect, or at once through a vertex buffer that all fonts share. Coordinates are target pixels.

#include "engine/render/FontMetrics.h"
#include "platform/gfx/Types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CTexture;
class CShader;
class ITriangleBufferDevice;

// The screen vertex: pixels x, y, z, w 1, colour, one texture pair.
struct FontVertex {
    float    x, y, z, w;
    uint32_t colour;  // ARGB
    float    u, v;
};
static_assert(sizeof(FontVertex) == 28, "screen vertex");

class CBitmapFont {
public:
    static constexpr uint32_t kSharedVertices    = 1200;
    static constexpr uint32_t kSharedBufferBytes = kSharedVertices * sizeof(FontVertex);  // 33600
    static constexpr uint32_t kFlushAbove        = 1194;  // vertices: 200 glyphs fill the buffer

    explicit CBitmapFont(const char* name);
    virtual ~CBitmapFont();
    CBitmapFont(const CBitmapFont&) = delete;
    CBitmapFont& operator=(const CBitmapFont&) = delete;

    // Loads the texture and the metrics beside it (the texture's name ending in "dat" for its last
    // three characters); the caller's path is left as given. False when the metrics cannot be read
    // (the texture stays).
    bool        Load(ITriangleBufferDevice* device, const std::string& path);
    // The metrics alone, for a texture of the given size (measuring needs nothing else).
    bool        LoadMetrics(const char* metricsPath, uint32_t textureWidth, uint32_t textureHeight);
    void        SetMetrics(const FontMetrics& metrics, uint32_t textureWidth, uint32_t textureHeight);

    gfx::Result GetTextExtent(const char* text, int32_t* width, int32_t* height, int32_t extraAdvance = 0,
                              int32_t extraLineGap = 0, bool lastGlyphDrawnWidth = false) const;
    gfx::Result DrawText(float x, float y, uint32_t colour, const char* text, const float* scale = nullptr,
                         const float* secondScale = nullptr, int32_t extraAdvance = 0, int32_t extraLineGap = 0);
    gfx::Result DrawTextImmediate(CShader* effect, float x, float y, uint32_t colour, const char* text,
                                  const float* scale = nullptr, const float* secondScale = nullptr,
                                  int32_t extraAdvance = 0, int32_t extraLineGap = 0);
    void        Release();

    static bool CreateSharedBuffer();
    static void ReleaseSharedBuffer();
    static bool RestoreSharedBuffer();
    static void ForgetDevice();  // the shared buffer released and the device the fonts drew with let go

    const std::string& Name() const { return m_name; }
    float              LineHeight() const;  // of glyph 0, pixels
    int32_t            GlyphFor(unsigned char c) const { return m_characterMap[c]; }
    uint32_t           TextureWidth() const { return m_textureWidth; }
    uint32_t           TextureHeight() const { return m_textureHeight; }
    const FontMetrics& Metrics() const { return m_metrics; }
    CTexture*          Texture() const { return m_texture; }
    float              GetScale() const { return m_scale; }  // 1 after loading; drawing ignores it
    void               SetScale(float scale) { m_scale = scale; }

private:
    void  BuildCharacterMap();
    float CellAdvance(int32_t glyph) const;
    // Lays the text out for drawing: emit gets the six vertices of each glyph and returns false to
    // stop (then so does this). With newlineGlyphs a newline's own glyph follows at the start of the
    // new line, as the immediate path draws it.
    template <class Emit>
    bool  LayOut(float x, float y, uint32_t colour, const char* text, const float* scale, const float* secondScale,
                 int32_t extraAdvance, int32_t extraLineGap, bool newlineGlyphs, Emit&& emit) const;
    float DrawnWidth(int32_t glyph) const;

    std::string m_name;
    float       m_scale = 1.0f;
    FontMetrics m_metrics{};
    int32_t     m_characterMap[256] = {};
    uint32_t    m_textureWidth      = 0;
    uint32_t    m_textureHeight     = 0;
    CTexture*   m_texture           = nullptr;
    ITriangleBufferDevice* m_textureDevice = nullptr;  // the one that made m_texture
};

extern CShader* g_TextShader;  // the "font" effect, set by the application
