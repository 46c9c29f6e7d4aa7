/*
 * Runs the interface around a stack of screens: it loads fonts and shared textures, passes input
 * to the screens, updates and draws them, and deletes them once closed. New screens wait in a
 * pending list until Update moves them onto the stack. Keyboard, pad and mouse repeat share one
 * clock that Update advances, and a captured widget takes the mouse and shuts out the keyboard and
 * pad. Drawing goes through DrawSprite into one shared batch, whose projection SetUpUserInterface
 * provides, so setup has to come before the first frame.
 */
#include "ui/UserInterface.h"

#include "engine/core/FileSystem.h"
#include "engine/render/Font.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TriangleBuffer.h"
#include "engine/sound/Sound.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/States.h"
#include "platform/system/System.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

UIVector2        g_UIScale{1.0f, 1.0f};
CTriangleBuffer* g_UISpriteBatch  = nullptr;
CShader*         g_UISpriteShader = nullptr;
// Has to stay above g_UserInterface: objects in one source file are initialised in order, and that
// object's constructor writes this matrix.
gfx::Matrix      g_UISpriteProjection;
CUserInterface   g_UserInterface;

namespace {
// The order has to match the indices, such as White and Center, by which the drawing methods pick
// a piece.
constexpr const char* kFrameTextureNames[CUserInterface::kFrameTextures] = {
    "ui\\common\\topleft.bmp", "ui\\common\\topright.bmp", "ui\\common\\bottomleft.bmp",
    "ui\\common\\bottomright.bmp", "ui\\common\\top.bmp", "ui\\common\\bottom.bmp",
    "ui\\common\\left.bmp", "ui\\common\\right.bmp", "ui\\common\\center.bmp", "ui\\common\\white.bmp",
};
constexpr const char* kCursorImage    = "ui\\common\\mouse.dds";
constexpr int         kFrameEdge      = 4;  // pixels of a frame's edge pieces
constexpr uint32_t    kPressedDarken  = 0xFFC0C0C0;
constexpr float       kSpriteDepth    = 0.9f;
// These are XInput's d-pad masks, tested against wButtons.
constexpr uint16_t    kPadLeftBit = 0x0004, kPadRightBit = 0x0008, kPadUpBit = 0x0001, kPadDownBit = 0x0002;

enum EMouseCall { kMouseDownCall, kMouseUpCall, kMouseMoveCall };

// The quad's corners go through the sprite's own transform here, so that consecutive sprites of
// one texture share a batch (and a draw) whatever their transforms.
void WriteQuad(CTriangleBuffer& batch, const gfx::Matrix& world, float w, float h, float u0, float v0, float u1,
               float v1, uint32_t colour)
{
    // The half unit shift is the Direct3D 9 way to line texels up with pixel centres. A sprite 10
    // wide spans -0.5 to 9.5 before its transform.
    const float x0 = -0.5f, y0 = -0.5f, x1 = w - 0.5f, y1 = h - 0.5f;
    const float px[4] = {x0, x1, x1, x0}, py[4] = {y0, y0, y1, y1};
    const float tu[4] = {u0, u1, u1, u0}, tv[4] = {v0, v0, v1, v1};
    FontVertex corners[4];
    for (int i = 0; i < 4; ++i) {
        gfx::Vector3 at;
        gfx::Vec3TransformCoord(&at, gfx::Vector3(px[i], py[i], kSpriteDepth), world);
        corners[i] = {at.x, at.y, at.z, 1.0f, colour, tu[i], tv[i]};
    }
    // The corners run round the quad from the top left, and both triangles share the diagonal from
    // 0 to 2.
    const int order[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& tri : order) {
        uint8_t* out = batch.NextTriangle();
        // With no slot for a triangle, the rest of the quad is dropped.
        if (!out)
            return;
        for (int i = 0; i < 3; ++i)
            std::memcpy(out + static_cast<size_t>(i) * sizeof(FontVertex), &corners[tri[i]], sizeof(FontVertex));
    }
}

// Compares bytes, so 0.0 and -0.0 count as different. That costs an extra batch at worst.
bool SameMatrix(const gfx::Matrix& a, const gfx::Matrix& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

}  // namespace

// Fits the 1280 by 800 virtual screen into the back buffer without distortion. The projection
// covers the whole back buffer, margins included, and the viewport marks the part that the virtual
// screen fills.
UIFitting FitUserInterface(uint32_t backBufferWidth, uint32_t backBufferHeight)
{
    UIFitting   fit;
    // The lower bound of 1 keeps a zero height from dividing by zero.
    const float a = static_cast<float>(backBufferWidth) / static_cast<float>(std::max(backBufferHeight, 1u));
    const float v = 1280.0f / 800.0f;
    // Narrower than 16:10, so the margins go above and below. At 1280 by 1024 the aspect is 1.25,
    // h is 1024 and top is -112; the viewport then starts at y 112 and is 800 high.
    if (v > a) {
        const int h   = static_cast<int>(1280.0f / a);
        const int top = -((h - 800) / 2);
        gfx::MatrixOrthoOffCenterLH(&fit.projection, 0.0f, 1280.0f, static_cast<float>(top + h),
                                    static_cast<float>(top), 0.0f, 1.0f);
    } else {
        // As wide or wider, so the margins go left and right. At 1920 by 1080 w is 1422 and left
        // is -71, which gives a viewport at x 95, 1729 wide.
        const int w    = static_cast<int>(a * 800.0f);
        const int left = -((w - 1280) / 2);
        gfx::MatrixOrthoOffCenterLH(&fit.projection, static_cast<float>(left), static_cast<float>(left + w), 800.0f,
                                    0.0f, 0.0f, 1.0f);
    }
    // Runs a virtual point through the projection and maps -1..1 to back buffer pixels, turning y
    // over because clip space points up.
    auto toScreen = [&](float vx, float vy, float& sx, float& sy) {
        gfx::Vector3 out;
        gfx::Vec3TransformCoord(&out, gfx::Vector3(vx, vy, 1.0f), fit.projection);
        sx = static_cast<float>(backBufferWidth) * (out.x + 1.0f) * 0.5f;
        sy = (1.0f - out.y) * 0.5f * static_cast<float>(backBufferHeight);
    };
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    toScreen(0.0f, 0.0f, x0, y0);
    toScreen(1280.0f, 800.0f, x1, y1);
    // Clamped before the cast, since converting a negative float to an unsigned type is undefined.
    fit.viewport.x      = static_cast<uint32_t>(std::max(x0, 0.0f));
    fit.viewport.y      = static_cast<uint32_t>(std::max(y0, 0.0f));
    fit.viewport.width  = static_cast<uint32_t>(std::max(x1 - static_cast<float>(fit.viewport.x), 0.0f));
    fit.viewport.height = static_cast<uint32_t>(std::max(y1 - static_cast<float>(fit.viewport.y), 0.0f));
    fit.viewport.minZ   = 0.0f;
    fit.viewport.maxZ   = 1.0f;
    return fit;
}

bool SetUpUserInterface(const UISetUp& setUp, gfx::Viewport& viewport)
{
    g_UserInterface.SetDevice(setUp.device);
    // On failure the viewport and the sprite globals below are left as they were.
    if (!g_UserInterface.Init(setUp.dataFolder))
        return false;
    g_UserInterface.SetScale(1.0f, 1.0f);
    g_UserInterface.SetVirtualSize(1280, 800);
    for (int i = 0; i < kUISoundCount; ++i)
        g_UserInterface.SetUISound(setUp.sounds[i], i);

    const UIFitting fit = FitUserInterface(setUp.width, setUp.height);
    // Text and sprites get the same projection, so both land in the same virtual coordinates.
    viewport = fit.viewport;
    if (gfx::Effect* e = setUp.font ? setUp.font->GetEffect() : nullptr)
        e->SetMatrix(e->GetParameterByName("FontWorldViewProjection"), fit.projection);
    g_UISpriteShader = setUp.sprite;
    g_UISpriteProjection = fit.projection;
    g_UISpriteBatch = setUp.spriteBatch;
    g_TextShader = setUp.font;
    return true;
}

namespace {
// While a frame's screens draw inside the fitted viewport: the one the screen buffer is flushed under.
bool          s_fittedFrame = false;
gfx::Viewport s_quadViewport;
}  // namespace

void RenderUserInterfaceFrame(gfx::Device& device, const gfx::Viewport& viewport)
{
    // The interface only fills the screen buffer here; the viewport frames it for whatever the
    // screens draw on the device at once.
    gfx::Viewport kept;
    // With an empty viewport, or when the current one cannot be read, the screens draw unframed
    // and nothing needs restoring.
    const bool    fitted = viewport.width > 0 && gfx::Succeeded(device.GetViewport(kept));
    if (fitted) {
        device.SetViewport(viewport);
        s_quadViewport = kept;
        s_fittedFrame = true;
    }
    g_UserInterface.Render();
    if (fitted) {
        device.SetViewport(kept);
        s_fittedFrame = false;
    }
    // Drawn after the full viewport is back, so the cursor is not tied to the frame of the
    // screens.
    g_UserInterface.DrawCursor();
}

void FlushInterfaceQuads(gfx::Device& device)
{
    // No batch, or one that is not open, means there are no quads to send.
    if (!g_UISpriteBatch || !g_UISpriteBatch->IsLocked())
        return;
    gfx::Viewport current;
    // The quads' projection spans the whole back buffer. Flushed under the fitted viewport they
    // would be squeezed into it, so the kept viewport is put back for the flush.
    const bool swap = s_fittedFrame && gfx::Succeeded(device.GetViewport(current));
    if (swap)
        device.SetViewport(s_quadViewport);
    g_UISpriteBatch->Flush();
    g_UISpriteBatch->Lock();  // open again for the quads drawn after
    if (swap)
        device.SetViewport(current);
}

// Gives the projection a defined value until SetUpUserInterface stores the fitted one.
CUserInterface::CUserInterface() { gfx::MatrixIdentity(&g_UISpriteProjection); }

CUserInterface::~CUserInterface() { Shutdown(); }

void CUserInterface::SetScale(float x, float y) { g_UIScale = {x, y}; }

UIVector2 CUserInterface::GetScale() const { return g_UIScale; }

void CUserInterface::SetVirtualSize(int width, int height)
{
    m_virtualWidth = width;
    m_virtualHeight = height;
}

// The sounds are borrowed: Shutdown does not delete them, and Restart only clears the pointers. A
// slot out of range is ignored.
void CUserInterface::SetUISound(CSound* sound, int slot)
{
    if (slot >= 0 && slot < kUISoundCount)
        m_uiSounds[slot] = sound;
}

// The list holds font file names separated by white space. The first font that fails ends the
// loading with m_errorText set; fonts already added stay in m_fonts until Shutdown.
bool CUserInterface::LoadFonts()
{
    const std::string listPath = std::string(m_dataRoot) + "\\ui\\fonts\\fonts.dat";
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(listPath.c_str(), bytes)) {
        std::snprintf(m_errorText, sizeof(m_errorText), "Unable to open fonts file %s", listPath.c_str());
        return false;
    }
    std::string word;
    auto takeWord = [&]() {
        // Two separators in a row leave an empty word, which counts as success.
        if (word.empty())
            return true;
        const std::string path = std::string(m_dataRoot) + "\\ui\\fonts\\" + word;
        // The font is created with the bare name and loaded from the full path.
        auto* font = new CBitmapFont(word.c_str());
        word.clear();
        if (!font->Load(CTriangleBuffer::GetDevice(), path)) {
            // Not in m_fonts yet, so nothing else would free it.
            delete font;
            std::snprintf(m_errorText, sizeof(m_errorText), "Failed to load font %s", path.c_str());
            return false;
        }
        m_fonts.Add(font);
        return true;
    };
    // Unsigned bytes matter here: isspace is undefined for negative values other than EOF.
    for (uint8_t c : bytes) {
        if (std::isspace(c)) {
            if (!takeWord())
                return false;
        } else {
            word.push_back(static_cast<char>(c));
        }
    }
    // The last name may end at the end of the file with no separator after it.
    return takeWord();
}

bool CUserInterface::Init(const char* root)
{
    // A null root becomes an empty one, and a root too long for the buffer is cut but still
    // terminated.
    std::snprintf(m_dataRoot, sizeof(m_dataRoot), "%s", root ? root : "");
    m_textureCache.SetBasePath(m_dataRoot);
    if (!LoadFonts())
        return false;
    if (!m_cursorPicture.Create(kCursorImage, 0, 0, nullptr, 0)) {
        std::snprintf(m_errorText, sizeof(m_errorText), "unable to create mouse cursor from ui\\common\\mouse.dds");
        return false;
    }
    // A missing frame texture is no failure, as the drawing methods skip null pieces. Slots
    // already filled are kept, so a repeated call does not load them twice.
    for (int i = 0; i < kFrameTextures; ++i)
        if (!m_frameTextures[i])
            m_frameTextures[i] = m_textureCache.Load(kFrameTextureNames[i], 0, true);
    return true;
}

void CUserInterface::Shutdown()
{
    // Screens may release capture and textures as they go; every list is emptied before the next.
    for (ScreenStackEntry* entry : m_stack) {
        delete entry->screen;
        delete entry;
    }
    m_stack.SetSize(0);
    for (ScreenStackEntry* entry : m_pending) {
        delete entry->screen;
        delete entry;
    }
    m_pending.SetSize(0);
    // Whatever held the capture belonged to the screens just deleted.
    m_captureWidget = nullptr;
    for (CBitmapFont* font : m_fonts)
        delete font;
    m_fonts.SetSize(0);
    // By reference, so that the array's own slot is cleared and a second Shutdown releases nothing
    // twice.
    for (CTexture*& texture : m_frameTextures) {
        if (texture)
            m_textureCache.Release(texture);
        texture = nullptr;
    }
    m_cursorPicture.ReleaseImage();
    m_textureCache.ReleaseAll();
}

void CUserInterface::Restart()
{
    // Frees everything held, then puts the fields back to their starting values. The device and
    // root are gone too, so setup has to run again before use. The sprite batch, shader and
    // projection globals keep their values.
    Shutdown();
    m_errorText[0] = '\0';
    m_cursorShown = m_mouseEnabled = 1;
    m_cursorPicture.SetRect(0, 0, 0, 0);
    for (CSound*& sound : m_uiSounds)
        sound = nullptr;
    m_device = nullptr;
    m_dataRoot[0] = '\0';
    // With an empty history, a key still held counts as newly pressed on the next input.
    for (InputSnapshot& s : m_previousInput)
        s = InputSnapshot{};
    m_cursorX = 320.0f;
    m_cursorY = 240.0f;
    m_mouseExponent = 1.2f;
    for (bool& held : m_mouseButtonHeld)
        held = false;
    m_virtualWidth = 1280;
    m_virtualHeight = 800;
    m_clock = 0.0f;
    for (float& t : m_keyRepeatTime)
        t = 0.0f;
    m_mouseRepeatTime = m_padRepeatLeft = m_padRepeatRight = m_padRepeatUp = m_padRepeatDown = 0.0f;
    g_UIScale = {1.0f, 1.0f};
}

// Takes ownership of the screen but only queues it, so a screen may call this while the stack is
// being walked. It joins the stack in Update. The owner is not owned; it may be null and hears of
// the closing through OnChildClosed.
void CUserInterface::AddScreen(CWidget* screen, CWidget* owner)
{
    if (!screen)
        return;
    m_pending.Add(new ScreenStackEntry{screen, owner});
}

CWidget* CUserInterface::GetBottomScreen() const { return m_stack.IsEmpty() ? nullptr : m_stack[0]->screen; }

CWidget* CUserInterface::GetTopScreen() const
{
    return m_stack.IsEmpty() ? nullptr : m_stack[m_stack.GetSize() - 1]->screen;
}

CWidget* CUserInterface::GetScreen(int index) const
{
    return index >= 0 && index < m_stack.GetSize() ? m_stack[index]->screen : nullptr;
}

// Works in a fixed order: tell owners, delete closed screens, admit pending ones, then update what
// is on the stack. A screen that closes during its own update stays on the stack until the next
// call.
void CUserInterface::Update(float dt)
{
    // Every owner hears of its closed screens before any screen goes.
    for (int i = 0; i < m_stack.GetSize(); ++i)
        if (m_stack[i]->screen->IsClosed() && m_stack[i]->owner)
            m_stack[i]->owner->OnChildClosed(static_cast<int>(m_stack[i]->screen->GetCloseResult()));
    // The index advances only past a kept screen, because a removal moves the next entry into the
    // same slot.
    for (int i = 0; i < m_stack.GetSize();) {
        ScreenStackEntry* entry = m_stack[i];
        if (!entry->screen->IsClosed()) {
            ++i;
            continue;
        }
        m_stack.RemoveAt(i);
        // A screen still beneath that this one was to report to loses nothing: its entry is gone.
        for (ScreenStackEntry* other : m_stack)
            if (other->owner == entry->screen)
                other->owner = nullptr;
        // Queued screens can name the deleted one as owner as well; left alone, that pointer would
        // dangle and be called later.
        for (ScreenStackEntry* other : m_pending)
            if (other->owner == entry->screen)
                other->owner = nullptr;
        delete entry->screen;
        delete entry;
    }
    // By index: OnOpened may queue further screens, which land in this same pass.
    for (int i = 0; i < m_pending.GetSize(); ++i) {
        ScreenStackEntry* entry = m_pending[i];
        m_stack.Add(entry);
        entry->screen->OnOpened();
    }
    // Only the list is emptied. The entries themselves now belong to m_stack.
    m_pending.SetSize(0);
    // Screens admitted just above get their first update in this same call.
    for (int i = 0; i < m_stack.GetSize(); ++i)
        m_stack[i]->screen->Update(dt);
    // The repeat timers are measured against this sum of frame times.
    m_clock += dt;
}

void CUserInterface::Render()
{
    if (m_device) {
        // Clears depth but not colour, so what was drawn earlier stays visible behind the
        // interface.
        m_device->Clear(gfx::kClearZBuffer, 0, 1.0f, 0);
        gfx::Matrix identity;
        gfx::MatrixIdentity(&identity);
        m_device->SetTransform(gfx::TransformState::World, identity);
        m_device->SetTransform(gfx::TransformState::View, identity);
        m_device->SetTransform(gfx::TransformState::Projection, identity);
        SetRenderStates();
    }
    // Bottom to top, so that later screens cover earlier ones.
    for (int i = 0; i < m_stack.GetSize(); ++i)
        m_stack[i]->screen->Render(0, 0);
}

void CUserInterface::SetRenderStates()
{
    if (!m_device)
        return;
    using gfx::RenderState;
    gfx::Device& d = *m_device;
    d.SetRenderState(RenderState::AlphaBlendEnable, 1);
    d.SetRenderState(RenderState::SrcBlend, static_cast<uint32_t>(gfx::Blend::SrcAlpha));
    d.SetRenderState(RenderState::DestBlend, static_cast<uint32_t>(gfx::Blend::InvSrcAlpha));
    d.SetRenderState(RenderState::CullMode, static_cast<uint32_t>(gfx::Cull::None));
    // With depth testing off, drawing order alone decides what covers what.
    d.SetRenderState(RenderState::ZEnable, 0);
    d.SetRenderState(RenderState::FogEnable, 0);
    d.SetRenderState(RenderState::Lighting, 0);
    d.SetRenderState(RenderState::SpecularEnable, 0);
    // Texture times vertex colour, for colour and alpha alike. This is what lets a sprite's colour
    // argument tint and fade it.
    d.SetTextureStageState(0, gfx::TextureStageState::ColorOp, static_cast<uint32_t>(gfx::TextureOp::Modulate));
    d.SetTextureStageState(0, gfx::TextureStageState::ColorArg1, gfx::kTaTexture);
    d.SetTextureStageState(0, gfx::TextureStageState::ColorArg2, gfx::kTaDiffuse);
    d.SetTextureStageState(0, gfx::TextureStageState::AlphaOp, static_cast<uint32_t>(gfx::TextureOp::Modulate));
    d.SetTextureStageState(0, gfx::TextureStageState::AlphaArg1, gfx::kTaTexture);
    d.SetTextureStageState(0, gfx::TextureStageState::AlphaArg2, gfx::kTaDiffuse);
    // Pixels with an alpha below 8 of 255 are thrown away before blending.
    d.SetRenderState(RenderState::AlphaTestEnable, 1);
    d.SetRenderState(RenderState::AlphaRef, 8);
    d.SetRenderState(RenderState::AlphaFunc, static_cast<uint32_t>(gfx::Cmp::GreaterEqual));
    d.SetSamplerState(0, gfx::SamplerState::MagFilter, static_cast<uint32_t>(gfx::TextureFilter::Linear));
    d.SetSamplerState(0, gfx::SamplerState::MinFilter, static_cast<uint32_t>(gfx::TextureFilter::Linear));
    d.SetSamplerState(0, gfx::SamplerState::MipFilter, static_cast<uint32_t>(gfx::TextureFilter::None));
    // Clamping keeps linear filtering from pulling in texels from the opposite edge of a picture.
    d.SetSamplerState(0, gfx::SamplerState::AddressU, static_cast<uint32_t>(gfx::TextureAddress::Clamp));
    d.SetSamplerState(0, gfx::SamplerState::AddressV, static_cast<uint32_t>(gfx::TextureAddress::Clamp));
}

void CUserInterface::DrawCursor()
{
    if (!m_cursorShown)
        return;
    m_cursorPicture.SetPosition(static_cast<int>(m_cursorX), static_cast<int>(m_cursorY));
    m_cursorPicture.Render(0, 0);
}

// Edits the previous snapshot so that a held direction looks freshly pressed at intervals. The
// stick and the d-pad are merged into one value for each axis.
void CUserInterface::RepeatPad(const InputSnapshot& snapshot, InputSnapshot& prev)
{
    const uint16_t buttons = snapshot.pad.Gamepad.wButtons;
    const uint16_t before  = prev.pad.Gamepad.wButtons;
    // The d-pad counts as a full push of the stick. A resting stick with left held gives -1, and a
    // stick fully right with left held cancels to 0.
    auto axisValue = [](int16_t stick, uint16_t held, uint16_t minus, uint16_t plus) {
        float v = static_cast<float>(stick) / 32767.0f;
        if (held & minus)
            v -= 1.0f;
        if (held & plus)
            v += 1.0f;
        return v;
    };
    // A held direction past its delay makes prev look released, so downstream edges fire again.
    auto repeat = [&](float now, float then, bool negative, float& repeatTime, int16_t& prevStick, uint16_t bit) {
        // A direction counts as held beyond half of the stick's travel.
        const bool heldBefore = negative ? then < -0.5f : then > 0.5f;
        if (!(negative ? now < -0.5f : now > 0.5f))
            return false;
        if (heldBefore) {
            if (repeatTime + kRepeatDelay < m_clock) {
                prevStick = 0;
                prev.pad.Gamepad.wButtons = static_cast<uint16_t>(prev.pad.Gamepad.wButtons & ~bit);
                // Backdating the timer makes later repeats come sooner than the first. If the
                // delay were 0.5 s and the restart 0.4 s, the first repeat would take 0.5 s and
                // the next ones 0.1 s each.
                repeatTime = m_clock - kRepeatRestart;
            }
        } else {
            // A fresh press starts the wait for its first repeat.
            repeatTime = m_clock;
        }
        return true;
    };
    const float h  = axisValue(snapshot.pad.Gamepad.sThumbLX, buttons, kPadLeftBit, kPadRightBit);
    const float hp = axisValue(prev.pad.Gamepad.sThumbLX, before, kPadLeftBit, kPadRightBit);
    // The positive side is tried only when the negative one is not held, since one axis value
    // cannot be both.
    if (!repeat(h, hp, true, m_padRepeatLeft, prev.pad.Gamepad.sThumbLX, kPadLeftBit))
        repeat(h, hp, false, m_padRepeatRight, prev.pad.Gamepad.sThumbLX, kPadRightBit);
    // Up on the stick is positive, the d-pad's up counts against it as on the horizontal axis.
    const float v  = axisValue(snapshot.pad.Gamepad.sThumbLY, buttons, kPadUpBit, kPadDownBit);
    const float vp = axisValue(prev.pad.Gamepad.sThumbLY, before, kPadUpBit, kPadDownBit);
    if (!repeat(v, vp, true, m_padRepeatUp, prev.pad.Gamepad.sThumbLY, kPadUpBit))
        repeat(v, vp, false, m_padRepeatDown, prev.pad.Gamepad.sThumbLY, kPadDownBit);
}

void CUserInterface::HandleInput(const InputSnapshot& snapshot)
{
    // The snapshot is not stored either, so a key pressed during a capture and still held
    // afterwards looks newly pressed.
    if (m_captureWidget)
        return;
    // An index out of range is moved to the nearest slot, so it cannot reach outside
    // m_previousInput.
    const int device = std::clamp(snapshot.deviceIndex, 0, kInputDevices - 1);
    InputSnapshot& prev = m_previousInput[device];
    if (snapshot.IsKeyboard()) {
        for (int k = 0; k < 255; ++k) {
            // Escape and Return never repeat; held down, they would otherwise accept or leave one
            // screen after another.
            if (k == uikey::kEscape || k == uikey::kReturn || !KeyDown(snapshot, k))
                continue;
            if (!KeyDown(prev, k)) {
                m_keyRepeatTime[k] = m_clock;
            } else if (m_keyRepeatTime[k] + kRepeatDelay < m_clock) {
                // Same trick as in RepeatPad: the key looks released before, so the screens see
                // another press.
                prev.keys[k] = 0;
                m_keyRepeatTime[k] = m_clock - kRepeatRestart;
            }
        }
    } else if (snapshot.IsXInput()) {
        RepeatPad(snapshot, prev);
    }
    // Screens may open, close or delete others while they take input: walk a copy.
    CArray<CWidget*> screens;
    for (ScreenStackEntry* entry : m_stack)
        screens.Add(entry->screen);
    // A copy, so that the screens in this call compare against the same earlier state even if one
    // of them changes the stored one.
    const InputSnapshot before = prev;
    // Covered screens take part only when they ask to. The top screen gets the input without
    // asking, and last.
    for (int i = 0; i + 1 < screens.GetSize(); ++i)
        if (screens[i]->GetsInputWhileCovered())
            screens[i]->HandleInput(snapshot, before);
    if (!screens.IsEmpty())
        screens[screens.GetSize() - 1]->HandleInput(snapshot, before);
    // Stores the real snapshot, not the edited one, so a faked release lasts for one call.
    m_previousInput[device] = snapshot;
}

void CUserInterface::DeliverMouse(int kind, int button, int x, int y)
{
    auto call = [&](CWidget* w, int cx, int cy) {
        switch (kind) {
        case kMouseDownCall: w->MouseDown(button, cx, cy); break;
        case kMouseUpCall:   w->MouseUp(button, cx, cy); break;
        default:             w->MouseMove(cx, cy); break;
        }
    };
    // The captured widget is called directly and no screen hears of the event. It gets coordinates
    // less its absolute offset: with an offset of (100, 50), a cursor at (130, 70) arrives as (30,
    // 20).
    if (m_captureWidget) {
        int ox = 0, oy = 0;
        m_captureWidget->GetAbsoluteOffset(ox, oy);
        call(m_captureWidget, x - ox, y - oy);
        return;
    }
    CArray<CWidget*> screens;
    for (ScreenStackEntry* entry : m_stack)
        screens.Add(entry->screen);
    // The same rule for covered screens as in HandleInput.
    for (int i = 0; i + 1 < screens.GetSize(); ++i)
        if (screens[i]->GetsInputWhileCovered())
            call(screens[i], x, y);
    if (!screens.IsEmpty())
        call(screens[screens.GetSize() - 1], x, y);
}

void CUserInterface::HandleMouse(const MouseEvent* events, int count)
{
    const float oldX = m_cursorX, oldY = m_cursorY;
    // A call without events still matters: with the first button held over a captured widget, it
    // repeats the press there.
    if (count == 0) {
        if (m_mouseButtonHeld[0]) {
            if (m_mouseRepeatTime + kMouseDelay < m_clock) {
                m_mouseRepeatTime = m_clock - kMouseRestart;
                if (m_captureWidget)
                    DeliverMouse(kMouseDownCall, 0, static_cast<int>(m_cursorX), static_cast<int>(m_cursorY));
            }
        } else {
            // Follows the clock while the button is up, so the delay is counted from about the
            // moment of the press.
            m_mouseRepeatTime = m_clock;
        }
    }
    for (int e = 0; e < count && events; ++e) {
        const MouseEvent& event = events[e];
        if (m_mouseEnabled) {
            // Raises the distance to a power so that fast moves carry further. With the exponent
            // at 1.2 a step of 1 stays 1 while a step of 10 becomes about 15.8. The sign is put
            // back afterwards because a fractional power of a negative number is not a number.
            auto accelerate = [this](int32_t d) {
                const float m = std::pow(static_cast<float>(d > 0 ? d : -d), m_mouseExponent);
                return d > 0 ? m : -m;
            };
            m_cursorX += accelerate(event.dx);
            m_cursorY += accelerate(event.dy);
        }
        const int x = static_cast<int>(m_cursorX), y = static_cast<int>(m_cursorY);
        for (int i = 0; i < CWidget::kMouseButtons; ++i) {
            // The high bit marks a pressed button, as in DirectInput's mouse state.
            if (event.buttons[i] & 0x80) {
                if (i == 0 && m_captureWidget) {
                    if (m_mouseButtonHeld[0]) {
                        if (m_mouseRepeatTime + kMouseDelay < m_clock) {
                            // Forgetting that the button is held makes the test below deliver
                            // another press, so repeats also go on while the mouse moves.
                            m_mouseButtonHeld[0] = false;
                            m_mouseRepeatTime = m_clock - kMouseRestart;
                        }
                    } else {
                        m_mouseRepeatTime = m_clock;
                    }
                }
                if (!m_mouseButtonHeld[i])
                    DeliverMouse(kMouseDownCall, i, x, y);
                m_mouseButtonHeld[i] = true;
            } else if (m_mouseButtonHeld[i]) {
                // Sent before the capture is dropped, so the widget that took the press also gets
                // the release.
                DeliverMouse(kMouseUpCall, i, x, y);
                m_mouseButtonHeld[i] = false;
                // The capture goes with the last held button, whichever took it: a capture taken by
                // another button than the first would otherwise lock the keyboard for good.
                bool anyHeld = false;
                for (bool held : m_mouseButtonHeld)
                    anyHeld = anyHeld || held;
                if (i == 0 || !anyHeld)
                    m_captureWidget = nullptr;
            }
        }
    }
    // Clamped once after all events, so the single move below reports the final place. A push
    // against the edge that leaves the cursor where it was sends no move.
    m_cursorX = std::clamp(m_cursorX, 0.0f, static_cast<float>(m_virtualWidth));
    m_cursorY = std::clamp(m_cursorY, 0.0f, static_cast<float>(m_virtualHeight));
    if (m_cursorX != oldX || m_cursorY != oldY)
        DeliverMouse(kMouseMoveCall, 0, static_cast<int>(m_cursorX), static_cast<int>(m_cursorY));
}

// For a widget that is going away: a capture left on it would send later mouse events to a dead
// pointer. Another widget's capture is left alone.
void CUserInterface::ReleaseIfCapture(const CWidget* widget)
{
    if (m_captureWidget == widget)
        m_captureWidget = nullptr;
}

CBitmapFont* CUserInterface::FindFont(const char* name) const
{
    if (!name)
        return nullptr;
    // Where two fonts share a name, the one added first is found.
    for (CBitmapFont* font : m_fonts)
        if (font->Name() == name)
            return font;
    return nullptr;
}

CBitmapFont* CUserInterface::GetFont(int index) const
{
    return index >= 0 && index < m_fonts.GetSize() ? m_fonts[index] : nullptr;
}

// Hands the font over: Shutdown deletes it with the loaded ones.
void CUserInterface::AddFont(CBitmapFont* font)
{
    if (font)
        m_fonts.Add(font);
}

CTexture* CUserInterface::LoadTexture(const char* file, bool relativeToDataRoot)
{
    // No name or no device gives null, which DrawSprite accepts and skips.
    if (!file || !file[0] || !CTexture::GetDevice())
        return nullptr;
    return m_textureCache.Load(file, 0, relativeToDataRoot);
}

void CUserInterface::ReleaseTexture(CTexture* texture) { m_textureCache.Release(texture); }

void CUserInterface::PlayUISound(int slot)
{
    // A slot out of range or without a sound is silent, so screens can call this without checking.
    if (slot >= 0 && slot < kUISoundCount && m_uiSounds[slot])
        m_uiSounds[slot]->Play(0, 0, 0, -1, 0);
}

void CUserInterface::OnDeviceLost()
{
    // Direct3D 9 cannot reset a device while resources in its default pool remain. Pending screens
    // are told too, since their constructors may already have loaded things.
    CBitmapFont::ReleaseSharedBuffer();
    for (ScreenStackEntry* entry : m_stack)
        entry->screen->BroadcastDeviceLost();
    for (ScreenStackEntry* entry : m_pending)
        entry->screen->BroadcastDeviceLost();
}

void CUserInterface::OnDeviceReset()
{
    // The shared text buffer comes back before any screen is told to restore itself.
    CBitmapFont::RestoreSharedBuffer();
    for (ScreenStackEntry* entry : m_stack)
        entry->screen->BroadcastDeviceReset();
    for (ScreenStackEntry* entry : m_pending)
        entry->screen->BroadcastDeviceReset();
}

// Queues one textured quad. The source is in texture pixels, null for the whole texture, and the
// size is the source's size times the scale. Nothing is drawn before setup has supplied a batch.
void CUserInterface::DrawSprite(CTexture* texture, const WidgetRect* source, const UIVector2* scale,
                                const UIVector2* centre, float angle, const UIVector2& position, uint32_t colour)
{
    if (!texture || !g_UISpriteBatch)
        return;
    const auto tw = static_cast<float>(texture->GetWidth()), th = static_cast<float>(texture->GetHeight());
    if (tw <= 0.0f || th <= 0.0f)
        return;
    float w = source ? static_cast<float>(source->right - source->left) : tw;
    float h = source ? static_cast<float>(source->bottom - source->top) : th;
    if (scale) {
        w *= scale->x;
        h *= scale->y;
    }
    float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;
    // Pixels become fractions of the texture: a source from 32 to 64 in a texture 128 wide gives u
    // from 0.25 to 0.5.
    if (source) {
        u0 = static_cast<float>(source->left) / tw;
        v0 = static_cast<float>(source->top) / th;
        u1 = static_cast<float>(source->right) / tw;
        v1 = static_cast<float>(source->bottom) / th;
    }
    gfx::Matrix world, step;
    gfx::MatrixIdentity(&world);
    // Turns about the centre by moving it to the origin, rotating and moving back. The quad
    // already has its scaled size, so the centre is measured in scaled units from the sprite's
    // corner.
    if (angle != 0.0f) {
        if (centre) {
            gfx::MatrixTranslation(&step, -centre->x, -centre->y, 0.0f);
            gfx::MatrixMultiply(&world, world, step);
        }
        // With y pointing down, the minus makes a positive angle turn the sprite anticlockwise on
        // screen.
        gfx::MatrixRotationZ(&step, -angle);
        gfx::MatrixMultiply(&world, world, step);
        if (centre) {
            gfx::MatrixTranslation(&step, centre->x, centre->y, 0.0f);
            gfx::MatrixMultiply(&world, world, step);
        }
    }
    gfx::MatrixTranslation(&step, position.x, position.y, 0.0f);
    gfx::MatrixMultiply(&world, world, step);
    // Applied last, so the interface scale stretches positions as well as sizes. At scale 2 a
    // sprite at 100 lands at 200.
    gfx::MatrixScaling(&step, g_UIScale.x, g_UIScale.y, 1.0f);
    gfx::MatrixMultiply(&world, world, step);
    gfx::Matrix identity;
    gfx::MatrixIdentity(&identity);
    // Only the last batch can be continued, which keeps the drawing order. Three sprites with
    // textures A, A, B need two batches, while A, B, A need three. Any difference in shader,
    // matrices or target also starts a new one.
    const TriangleBatch* last = g_UISpriteBatch->LastBatch();
    const bool continues = last && last->texture == texture && last->effect == g_UISpriteShader && last->hasMatrices &&
                           !last->renderTarget && SameMatrix(last->world, identity) &&
                           SameMatrix(last->view, identity) && SameMatrix(last->projection, g_UISpriteProjection);
    if (!continues)
        g_UISpriteBatch->BeginBatch(texture, g_UISpriteShader, &identity, &identity, &g_UISpriteProjection);
    WriteQuad(*g_UISpriteBatch, world, w, h, u0, v0, u1, v1, colour);
}

void CUserInterface::DrawRect(const WidgetRect& rect, const UIVector2& scale, uint32_t colour)
{
    CTexture* white = m_frameTextures[White];
    if (!white)
        return;
    // One texel of the white texture is stretched to the size, so the colour comes out unchanged.
    // The scale works from the top left corner: 10 to 110 at scale 2 starts at 10 and is 200 wide.
    const WidgetRect texel{0, 0, 1, 1};
    const UIVector2  size{static_cast<float>(rect.right - rect.left) * scale.x,
                         static_cast<float>(rect.bottom - rect.top) * scale.y};
    DrawSprite(white, &texel, &size, nullptr, 0.0f,
               {static_cast<float>(rect.left), static_cast<float>(rect.top)}, colour);
}

void CUserInterface::DrawBorder(const WidgetRect& rect, const UIVector2& scale, int t, uint32_t colour)
{
    // The strips overlap in the corners, so a translucent colour comes out denser there.
    DrawRect({rect.left, rect.top, rect.right, rect.top + t}, scale, colour);
    DrawRect({rect.left, rect.bottom - t, rect.right, rect.bottom}, scale, colour);
    DrawRect({rect.left, rect.top, rect.left + t, rect.bottom}, scale, colour);
    DrawRect({rect.right - t, rect.top, rect.right, rect.bottom}, scale, colour);
}

void CUserInterface::DrawFrame(const WidgetRect& rect, const UIVector2& scale, bool pressed, uint32_t colour)
{
    const auto w = static_cast<float>(rect.right - rect.left), h = static_cast<float>(rect.bottom - rect.top);
    const auto left = static_cast<float>(rect.left), top = static_cast<float>(rect.top);
    if (CTexture* centre = m_frameTextures[Center]) {
        // Stretches the whole centre picture over the frame: a frame 200 wide and a picture 50
        // wide give a factor of 4.
        const UIVector2 s{w / static_cast<float>(centre->GetWidth()) * scale.x,
                          h / static_cast<float>(centre->GetHeight()) * scale.y};
        DrawSprite(centre, nullptr, &s, nullptr, 0.0f, {left, top}, colour);
    }
    // Done after the centre is drawn, so a pressed frame darkens only at its edges and corners.
    if (pressed)
        colour = ModulateColour(kPressedDarken, colour);
    // Where the far edge pieces start. A frame 100 wide at scale 2 puts the right one (100 - 4) *
    // 2 = 192 from the left.
    const float edgeX = (w - kFrameEdge) * scale.x, edgeY = (h - kFrameEdge) * scale.y;
    // Each side is a strip one texel long, stretched along the frame.
    const WidgetRect horizontal{0, 0, 1, kFrameEdge}, vertical{0, 0, kFrameEdge, 1};
    const UIVector2  across{w * scale.x, scale.y}, down{scale.x, h * scale.y};
    auto piece = [&](int which, const WidgetRect* source, const UIVector2& s, float x, float y) {
        if (m_frameTextures[which])
            DrawSprite(m_frameTextures[which], source, &s, nullptr, 0.0f, {x, y}, colour);
    };
    piece(Top, &horizontal, across, left, top);
    piece(Bottom, &horizontal, across, left, top + edgeY);
    piece(Left, &vertical, down, left, top);
    piece(Right, &vertical, down, left + edgeX, top);
    // The corners come last because the side strips run the full length and would otherwise cover
    // them.
    piece(TopLeft, nullptr, scale, left, top);
    piece(TopRight, nullptr, scale, left + edgeX, top);
    piece(BottomLeft, nullptr, scale, left, top + edgeY);
    piece(BottomRight, nullptr, scale, left + edgeX, top + edgeY);
}
