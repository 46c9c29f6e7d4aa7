#pragma once
// Shared by the interface tests: input snapshots as the frame builds them, a manager reset to
// its start-up state with the real fonts' metrics (no device), and a hidden device that draws
// the interface the way the frame does and reads the image back.

#include "engine/render/Font.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TriangleBuffer.h"
#include "engine/render/TriangleBufferGfxDevice.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "tests/support/HeadlessDevice.h"
#include "ui/UserInterface.h"

#include <stb/stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

inline InputSnapshot Keys(std::initializer_list<int> down)
{
    InputSnapshot s;
    s.type = kSnapshotKeyboard;
    for (int k : down)
        s.keys[k] = 0x80;
    return s;
}

inline InputSnapshot Pad(uint16_t buttons, int16_t lx = 0, int16_t ly = 0)
{
    InputSnapshot s;
    s.type = kSnapshotXInput;
    s.deviceIndex = 2;
    s.padConnected = true;
    s.pad.Gamepad.wButtons = buttons;
    s.pad.Gamepad.sThumbLX = lx;
    s.pad.Gamepad.sThumbLY = ly;
    return s;
}

inline MouseEvent Mouse(int dx, int dy, std::initializer_list<int> held = {})
{
    MouseEvent e;
    e.dx = dx;
    e.dy = dy;
    for (int b : held)
        e.buttons[b] = 0x80;
    return e;
}

// The manager as start-up leaves it, data root "data", with the three fonts measured from their
// real metrics but no texture: enough for every test that draws nothing.
inline void ResetInterface()
{
    g_UserInterface.Restart();
    g_UserInterface.Init("data");  // no device: fails at the fonts, after setting the root
    for (const char* name : {"Impact12.tga", "Impact26.tga", "sansserif12.tga"}) {
        auto* font = new CBitmapFont(name);
        std::string metrics = std::string("data/ui/fonts/") + name;
        metrics.replace(metrics.size() - 3, 3, "dat");
        font->LoadMetrics(metrics.c_str(), 256, 256);
        g_UserInterface.AddFont(font);
    }
}

// A device of the back buffer's size drawing the interface as the frame does: sprites and text
// into the screen buffer through the fitted projection, flushed once.
class CUiDevice {
public:
    CUiDevice(uint32_t width, uint32_t height) : m_headless("ui test", width, height), m_width(width), m_height(height)
    {
        m_device = m_headless.Device();
        if (!m_device)
            return;
        CTexture::SetDevice(m_device);
        CShader::SetDevice(m_device);
        m_batches = std::make_unique<CTriangleBufferGfxDevice>(m_device);
        CTriangleBuffer::SetDevice(m_batches.get());
        g_ScreenTriangleBuffer.Create(gfx::kFvfXyzW | gfx::kFvfDiffuse | gfx::kFvfTex1, 28, 8000);
        m_sprite = std::make_unique<CShader>();
        m_font = std::make_unique<CShader>();
        m_ready = m_sprite->Load("data/shaders/sprite.fxo") == gfx::kOk && m_font->Load("data/shaders/font.fxo") == gfx::kOk;
        g_UserInterface.Restart();
        UISetUp setUp;
        setUp.device = m_device;
        setUp.width = width;
        setUp.height = height;
        setUp.sprite = m_sprite.get();
        setUp.font = m_font.get();
        setUp.spriteBatch = &g_ScreenTriangleBuffer;
        m_ready = m_ready && SetUpUserInterface(setUp, m_viewport);
    }
    ~CUiDevice()
    {
        g_UserInterface.Shutdown();
        g_UserInterface.SetDevice(nullptr);
        CBitmapFont::ForgetDevice();  // the batches it drew through go below
        g_ScreenTriangleBuffer.Release();
        g_UISpriteBatch = nullptr;
        g_UISpriteShader = nullptr;
        g_TextShader = nullptr;
        m_sprite.reset();
        m_font.reset();
        CTriangleBuffer::SetDevice(nullptr);
        CTexture::SetDevice(nullptr);
        CShader::SetDevice(nullptr);
        m_batches.reset();
    }
    CUiDevice(const CUiDevice&) = delete;
    CUiDevice& operator=(const CUiDevice&) = delete;

    bool          Ready() const { return m_device && m_ready; }
    gfx::Device*  Device() const { return m_device; }
    gfx::Viewport Viewport() const { return m_viewport; }

    // One frame's interface drawing, then the back buffer as BGRA rows from the top.
    bool Draw(std::vector<uint8_t>& bgra)
    {
        g_ScreenTriangleBuffer.Lock();
        m_device->BeginScene();
        m_device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFF000000, 1.0f, 0);
        RenderUserInterfaceFrame(*m_device, m_viewport);
        g_ScreenTriangleBuffer.Flush();
        m_device->EndScene();
        uint32_t w = 0, h = 0;
        return m_device->ReadBackBuffer(bgra, w, h) && w == m_width && h == m_height;
    }

    // Where a virtual point lands in the back buffer.
    void ToScreen(float vx, float vy, int& sx, int& sy) const
    {
        gfx::Vector3 out;
        gfx::Vec3TransformCoord(&out, gfx::Vector3(vx, vy, 0.5f), g_UISpriteProjection);
        sx = static_cast<int>(static_cast<float>(m_width) * (out.x + 1.0f) * 0.5f);
        sy = static_cast<int>((1.0f - out.y) * 0.5f * static_cast<float>(m_height));
    }

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }

private:
    testsupport::CHeadlessDevice              m_headless;
    uint32_t                                  m_width, m_height;
    gfx::Device*                              m_device = nullptr;
    std::unique_ptr<CTriangleBufferGfxDevice> m_batches;
    std::unique_ptr<CShader>                  m_sprite;
    std::unique_ptr<CShader>                  m_font;
    gfx::Viewport                             m_viewport{};
    bool                                      m_ready = false;
};

inline bool SavePng(const std::string& path, const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        rgb[i * 3 + 0] = bgra[i * 4 + 2];
        rgb[i * 3 + 1] = bgra[i * 4 + 1];
        rgb[i * 3 + 2] = bgra[i * 4 + 0];
    }
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    return stbi_write_png(path.c_str(), int(w), int(h), 3, rgb.data(), int(w) * 3) != 0;
}

}  // namespace uitest
