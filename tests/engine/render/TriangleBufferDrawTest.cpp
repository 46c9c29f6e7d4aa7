// The frame's batches on a real device: particles drawn without an effect land where their
// quads are, and a batch with a render target draws into its texture while the next batch
// without one draws on the back buffer again.

#include "engine/render/ParticleSystem.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Texture.h"
#include "engine/render/TriangleBuffer.h"
#include "engine/render/TriangleBufferGfxDevice.h"
#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/States.h"
#include "platform/system/Window.h"
#include "support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Width and height of the back buffer and of the target texture. At and the pixel numbers in the
// tests rely on it.
constexpr uint32_t kSize = 32;

struct Bgra {
    uint8_t b = 0, g = 0, r = 0, a = 0;
};

// Draws through the global g_SceneTriangleBuffer, so each test creates it anew and releases it
// afterwards. CTriangleBufferGfxDevice stands between that buffer and the real device.
class TriangleBufferDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gfx::PresentParameters params{};
        testsupport::CreateHeadlessDevice("triangle buffer draw test", m_api, m_window, m_device, params, kSize, kSize);
        ASSERT_NE(m_device, nullptr);
        CTexture::SetDevice(m_device);
        CRenderToTexture::SetDevice(m_device);
        m_batchDevice = std::make_unique<CTriangleBufferGfxDevice>(m_device);
        CTriangleBuffer::SetDevice(m_batchDevice.get());
        // The stride of 32 bytes is three position floats, a 4-byte colour and two pairs of
        // texture coordinates: 12 + 4 + 16. It has to match ParticleVertex, which is copied in as
        // raw bytes.
        ASSERT_TRUE(g_SceneTriangleBuffer.Create(gfx::kFvfXyz | gfx::kFvfDiffuse | gfx::kFvfTex2, 32, 100));

        // x and y in -1..1 fill the target; no lighting, no culling, no depth.
        gfx::Matrix projection;
        gfx::MatrixOrthoLH(&projection, 2.0f, 2.0f, -1.0f, 1.0f);
        m_device->SetTransform(gfx::TransformState::Projection, projection);
        m_device->SetRenderState(gfx::RenderState::Lighting, 0);
        m_device->SetRenderState(gfx::RenderState::CullMode, static_cast<uint32_t>(gfx::Cull::None));
        m_device->SetRenderState(gfx::RenderState::ZEnable, 0);
    }

    void TearDown() override
    {
        // The order matters: the buffer is released while its batch device is still set, then the
        // static pointer is cleared, and only then is the batch device destroyed.
        g_SceneTriangleBuffer.Release();
        CTriangleBuffer::SetDevice(nullptr);
        m_batchDevice.reset();
        CTexture::SetDevice(nullptr);
        CRenderToTexture::SetDevice(nullptr);
        EXPECT_EQ(testsupport::ReleaseHeadlessDevice(m_api, m_window, m_device), 0u) << "something still holds the device";
    }

    static Bgra At(const std::vector<uint8_t>& bgra, uint32_t x, uint32_t y)
    {
        // Rows are kSize pixels wide without padding, and row 0 is the top. Pixel (23, 7) starts
        // at byte (7 * 32 + 23) * 4 = 988.
        const uint8_t* p = &bgra[(size_t(y) * kSize + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    std::vector<uint8_t> BackBuffer()
    {
        std::vector<uint8_t> bgra;
        uint32_t             w = 0, h = 0;
        // EXPECT is used because a function that returns a value can't contain ASSERT.
        EXPECT_TRUE(m_device->ReadBackBuffer(bgra, w, h));
        EXPECT_EQ(w, kSize);
        return bgra;
    }

    // A quad over the whole target in one colour, as two triangles of the last batch.
    void WriteFullQuad(uint32_t colour)
    {
        // Both triangles share the edge from the upper right to the lower left corner, and
        // together they cover -1..1 on both axes.
        const ParticleVertex v[6] = {
            {-1, 1, 0, colour, 0, 0, 0, 0},  {1, 1, 0, colour, 1, 0, 0, 0},   {-1, -1, 0, colour, 0, 1, 0, 0},
            {1, 1, 0, colour, 1, 0, 0, 0},   {1, -1, 0, colour, 1, 1, 0, 0},  {-1, -1, 0, colour, 0, 1, 0, 0},
        };
        for (int t = 0; t < 2; ++t) {
            // Each call gives room for three vertices, 96 bytes here. The buffer has to be locked
            // and a batch begun before this runs.
            uint8_t* at = g_SceneTriangleBuffer.NextTriangle();
            ASSERT_NE(at, nullptr);
            std::memcpy(at, &v[t * 3], sizeof(ParticleVertex) * 3);
        }
    }

    gfx::Api*                                 m_api    = nullptr;
    sys::Window*                              m_window = nullptr;
    gfx::Device*                              m_device = nullptr;
    std::unique_ptr<CTriangleBufferGfxDevice> m_batchDevice;
};

}  // namespace

// Render only adds the particle's triangles to the shared buffer. Flush draws them, so it has to
// come before EndScene and the read-back.
TEST_F(TriangleBufferDrawTest, ParticlesLandOnTheirQuads)
{
    CParticleSystem system;
    system.Create(2);
    Particle* p = system.Spawn();
    *p          = Particle{};
    p->alive    = true;
    p->age      = 2;
    p->life     = 10;
    p->colour   = 0xFFFF0000u;
    p->position = gfx::Vector3(0.5f, 0.5f, 0.0f);  // the upper right quarter's centre
    // Used as half the edge length: around a centre of 0.5 the quad runs from 0.25 to 0.75.
    p->size     = 0.25f;
    p->damping  = 1.0f;

    ASSERT_EQ(m_device->BeginScene(), gfx::kOk);
    ASSERT_EQ(m_device->Clear(gfx::kClearTarget, 0xFF000000u, 1.0f, 0), gfx::kOk);
    g_SceneTriangleBuffer.Lock();
    system.Render(gfx::Matrix{}, 1.0f);
    g_SceneTriangleBuffer.Flush();
    ASSERT_EQ(m_device->EndScene(), gfx::kOk);

    const auto image = BackBuffer();
    // Quad x 0.25..0.75, y 0.25..0.75: pixels 20..27 across, 4..11 down from the top.
    EXPECT_EQ(At(image, 23, 7).r, 0xFF);
    // A column is (x + 1) * 16, so 0.25 gives 20 and 0.75 gives 28, which is the first column
    // outside. Rows count downwards as (1 - y) * 16, giving 4 and 12.
    EXPECT_EQ(At(image, 23, 7).g, 0x00);
    EXPECT_EQ(At(image, 20, 4).r, 0xFF);
    EXPECT_EQ(At(image, 27, 11).r, 0xFF);
    // The next three pixels lie just outside the left, right and bottom edges, so a quad shifted
    // or grown by one pixel there would be caught.
    EXPECT_EQ(At(image, 19, 7).r, 0x00);
    EXPECT_EQ(At(image, 28, 7).r, 0x00);
    EXPECT_EQ(At(image, 23, 12).r, 0x00);
    EXPECT_EQ(At(image, 8, 24).r, 0x00);
}

// Red goes to the texture and green to the back buffer in the same Flush, so a batch that lands in
// the wrong place shows up in either image.
TEST_F(TriangleBufferDrawTest, TargetBatchesDrawIntoTheirTextureThenTheBackBufferAgain)
{
    CTexture         texture;
    CRenderToTexture target;
    ASSERT_TRUE(texture.Create("batch target", kSize, kSize, 1, 32, true, false));
    ASSERT_TRUE(target.Create(kSize, kSize, 32));

    ASSERT_EQ(m_device->BeginScene(), gfx::kOk);
    ASSERT_EQ(m_device->Clear(gfx::kClearTarget, 0xFF000000u, 1.0f, 0), gfx::kOk);
    g_SceneTriangleBuffer.Lock();
    // The last two arguments are the render target helper and the texture it draws into. The
    // helper was created with the same size as the texture.
    g_SceneTriangleBuffer.BeginBatch(nullptr, nullptr, nullptr, nullptr, nullptr, &target, &texture);
    WriteFullQuad(0xFFFF0000u);
    g_SceneTriangleBuffer.BeginBatch(nullptr, nullptr);
    WriteFullQuad(0xFF00FF00u);
    g_SceneTriangleBuffer.Flush();
    // Drawing into a target ends the device's scene for a while. Flush must leave it open again,
    // or the caller's own EndScene would fail.
    EXPECT_TRUE(m_device->IsInScene());
    ASSERT_EQ(m_device->EndScene(), gfx::kOk);

    std::vector<uint8_t> drawn;
    ASSERT_TRUE(texture.GetSurface()->ReadBgra(drawn));
    EXPECT_EQ(At(drawn, 16, 16).r, 0xFF);
    EXPECT_EQ(At(drawn, 16, 16).g, 0x00);
    const auto image = BackBuffer();
    // Green without red shows that the second batch went back to the back buffer and the first
    // never touched it.
    EXPECT_EQ(At(image, 16, 16).g, 0xFF);
    EXPECT_EQ(At(image, 16, 16).r, 0x00);
}
