#pragma once
// The one UI manager: the screen stack and the screens queued for it, input routing with key,
// stick and mouse-button auto-repeat, the cursor and the mouse capture, the fonts of "fonts.dat",
// the three interface sounds, a texture cache of its own with the ten frame textures, and the 2D
// primitives every widget draws with into the UI's triangle batch. All coordinates are virtual.

#include "engine/core/Array.h"
#include "engine/input/InputManager.h"
#include "engine/render/TextureManager.h"
#include "platform/gfx/Math.h"
#include "platform/gfx/Types.h"
#include "ui/BasicWidgets.h"
#include "ui/Widget.h"

#include <cstdint>

class CBitmapFont;
class CShader;
class CSound;
class CTexture;
class CTriangleBuffer;
namespace gfx { class Device; }

enum EUISound : int32_t { Accept = 0, Back = 1, Click = 2 };
constexpr int kUISoundCount = 3;

struct ScreenStackEntry {
    CWidget* screen = nullptr;  // owned by the manager
    CWidget* owner  = nullptr;  // told OnChildClosed; not owned
};

struct UIVector2 {
    float x = 0.0f, y = 0.0f;
};

// The virtual space fitted into a back buffer: the virtual width fills a screen narrower than
// 16:10 with bands above and below, the virtual height fills a wider one with bands beside.
struct UIFitting {
    gfx::Matrix   projection;
    gfx::Viewport viewport;
};
UIFitting FitUserInterface(uint32_t backBufferWidth, uint32_t backBufferHeight);

// What the application hands the interface at start-up.
struct UISetUp {
    gfx::Device*     device = nullptr;
    const char*      dataFolder = "data";
    uint32_t         width = 0, height = 0;     // the back buffer
    CShader*         sprite = nullptr;          // the "sprite" effect
    CShader*         font = nullptr;            // the "font" effect
    CTriangleBuffer* spriteBatch = nullptr;     // the screen's triangle batch
    CSound*          sounds[kUISoundCount] = {};
};
// The manager on its device with its fonts, cursor and frame textures, at scale 1 in the virtual
// 1280 x 800 fitted into the back buffer, with the effects and sounds; viewport gets the fitted
// area. False with the manager's error text when it cannot start.
bool SetUpUserInterface(const UISetUp& setUp, gfx::Viewport& viewport);
// One frame's interface: the screens inside the fitted viewport, then the cursor over everything.
void RenderUserInterfaceFrame(gfx::Device& device, const gfx::Viewport& viewport);
// For a widget about to draw on the device during that frame: the quads queued so far go out
// first, under the viewport their places were computed for (the whole target, not the fitted one).
void FlushInterfaceQuads(gfx::Device& device);

extern UIVector2        g_UIScale;           // applied to every sprite after its own transform
extern CTriangleBuffer* g_UISpriteBatch;     // where DrawSprite writes; set by the application
extern CShader*         g_UISpriteShader;    // the "sprite" effect
extern gfx::Matrix      g_UISpriteProjection;  // virtual space to the back buffer

class CUserInterface {
public:
    static constexpr int   kInputDevices   = 32;
    static constexpr int   kFrameTextures  = 10;
    static constexpr float kRepeatDelay    = 0.6f;   // s before a held key or stick repeats
    static constexpr float kRepeatRestart  = 0.5f;   // so repeats follow every 0.1 s
    static constexpr float kMouseDelay     = 0.4f;   // s before a held button repeats
    static constexpr float kMouseRestart   = 0.35f;  // so repeats follow every 0.05 s
    enum EFrameTexture { TopLeft, TopRight, BottomLeft, BottomRight, Top, Bottom, Left, Right, Center, White };

    CUserInterface();
    virtual ~CUserInterface();
    CUserInterface(const CUserInterface&) = delete;
    CUserInterface& operator=(const CUserInterface&) = delete;

    void        SetDevice(gfx::Device* device) { m_device = device; }
    bool        Init(const char* root);  // false with GetErrorText set
    const char* GetErrorText() const { return m_errorText; }
    void        SetScale(float x, float y);
    UIVector2   GetScale() const;
    void        SetVirtualSize(int width, int height);
    int         GetVirtualWidth() const { return m_virtualWidth; }
    int         GetVirtualHeight() const { return m_virtualHeight; }
    void        SetUISound(CSound* sound, int slot);
    void        Shutdown();
    void        Restart();  // Shutdown, then every other field back to its start-up value

    void     AddScreen(CWidget* screen, CWidget* owner);
    CWidget* GetBottomScreen() const;
    CWidget* GetTopScreen() const;
    int      GetScreenCount() const { return m_stack.GetSize(); }
    int      GetPendingCount() const { return m_pending.GetSize(); }
    CWidget* GetScreen(int index) const;
    void     Update(float dt);
    void     Render();
    void     DrawCursor();

    void     HandleInput(const InputSnapshot& snapshot);
    void     HandleMouse(const MouseEvent* events, int count);
    void     SetCapture(CWidget* widget) { m_captureWidget = widget; }
    CWidget* GetCapture() const { return m_captureWidget; }
    void     ReleaseIfCapture(const CWidget* widget);
    void     ShowCursor(bool shown) { m_cursorShown = shown; }
    void     SetMouseEnabled(bool enabled) { m_mouseEnabled = enabled; }
    float    GetCursorX() const { return m_cursorX; }
    float    GetCursorY() const { return m_cursorY; }
    void     SetCursorPosition(float x, float y) { m_cursorX = x; m_cursorY = y; }
    float    GetClock() const { return m_clock; }

    CBitmapFont* FindFont(const char* name) const;
    CBitmapFont* GetFont(int index) const;  // null when there is no such font
    int          GetFontCount() const { return m_fonts.GetSize(); }
    void         AddFont(CBitmapFont* font);  // owned from now on
    const char*  GetRoot() const { return m_dataRoot; }
    CTexture*    LoadTexture(const char* file, bool relativeToDataRoot);
    void         ReleaseTexture(CTexture* texture);
    void         PlayUISound(int slot);
    CTexture*    GetFrameTexture(int which) const { return m_frameTextures[which]; }

    void OnDeviceLost();
    void OnDeviceReset();

    void DrawSprite(CTexture* texture, const WidgetRect* source, const UIVector2* scale, const UIVector2* centre,
                    float angle, const UIVector2& position, uint32_t colour);
    void DrawRect(const WidgetRect& rect, const UIVector2& scale, uint32_t colour);
    void DrawBorder(const WidgetRect& rect, const UIVector2& scale, int thickness, uint32_t colour);
    void DrawFrame(const WidgetRect& rect, const UIVector2& scale, bool pressed, uint32_t colour);
    void SetRenderStates();

private:
    bool LoadFonts();
    void DeliverMouse(int kind, int button, int x, int y);  // to the capture or to the screens
    void RepeatPad(const InputSnapshot& snapshot, InputSnapshot& prev);

    char                    m_errorText[512] = {};
    int32_t                 m_cursorShown    = 1;
    int32_t                 m_mouseEnabled   = 1;
    CPicture                m_cursorPicture;
    CSound*                 m_uiSounds[kUISoundCount] = {};  // not owned
    gfx::Device*            m_device = nullptr;               // not owned
    char                    m_dataRoot[260] = {};
    CArray<ScreenStackEntry*> m_stack;
    CArray<ScreenStackEntry*> m_pending;
    CTextureManager         m_textureCache;
    CArray<CBitmapFont*>    m_fonts;
    InputSnapshot           m_previousInput[kInputDevices];
    float                   m_cursorX        = 320.0f;
    float                   m_cursorY        = 240.0f;
    float                   m_mouseExponent  = 1.2f;
    bool                    m_mouseButtonHeld[CWidget::kMouseButtons] = {};
    int32_t                 m_virtualWidth   = 1280;
    int32_t                 m_virtualHeight  = 800;
    float                   m_clock          = 0.0f;  // s, the sum of every Update's dt
    float                   m_keyRepeatTime[256] = {};
    float                   m_mouseRepeatTime = 0.0f;
    float                   m_padRepeatLeft = 0.0f, m_padRepeatRight = 0.0f, m_padRepeatUp = 0.0f, m_padRepeatDown = 0.0f;
    CWidget*                m_captureWidget = nullptr;  // not owned
    CTexture*               m_frameTextures[kFrameTextures] = {};
};

extern CUserInterface g_UserInterface;
