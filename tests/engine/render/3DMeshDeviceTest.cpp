// Meshes drawn on a real offscreen device: the built sphere and a loaded file land on the pixels
// they cover, and geometry edited after a draw reaches the device on the next one.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/render/3DMesh.h"
#include "engine/render/MeshDevice.h"
#include "engine/render/Renderer.h"
#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/States.h"
#include "platform/system/Window.h"
#include "tests/engine/render/MeshFileFixture.h"
#include "support/HeadlessDevice.h"

using namespace meshtest;

namespace {

class MeshDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::CreateHeadlessDevice("mesh test", m_api, m_window, m_device, m_params, 64, 48);
        ASSERT_NE(m_device, nullptr);
        // Pixels as units, y down; depth -100 .. 100.
        gfx::Matrix view, projection;
        gfx::MatrixIdentity(&view);
        gfx::MatrixOrthoOffCenterLH(&projection, -0.5f, 63.5f, 47.5f, -0.5f, -100.0f, 100.0f);
        m_device->SetTransform(gfx::TransformState::View, view);
        m_device->SetTransform(gfx::TransformState::Projection, projection);
        m_device->SetRenderState(gfx::RenderState::CullMode, 1);  // none: the test is not about winding
        m_device->SetRenderState(gfx::RenderState::Lighting, 0);
    }
    void TearDown() override
    {
        m_meshes.clear();  // their device buffers go before the device
        EXPECT_EQ(testsupport::ReleaseHeadlessDevice(m_api, m_window, m_device), 0u) << "something still holds the device";
    }
    C3DMesh& NewMesh()
    {
        m_meshes.push_back(std::make_unique<C3DMesh>());
        return *m_meshes.back();
    }
    void Frame(const C3DMesh& mesh, const gfx::Matrix& world)
    {
        ASSERT_EQ(m_device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFF000000, 1.0f, 0), gfx::kOk);
        m_device->SetTransform(gfx::TransformState::World, world);
        ASSERT_EQ(m_device->BeginScene(), gfx::kOk);
        CMeshDevice device(m_device);
        mesh.Draw(device);
        ASSERT_EQ(m_device->EndScene(), gfx::kOk);
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(m_device->ReadBackBuffer(m_pixels, w, h));
        ASSERT_EQ(w, 64u);
    }
    uint32_t Pixel(int x, int y) const  // 0xRRGGBB
    {
        const uint8_t* p = &m_pixels[static_cast<size_t>(y * 64 + x) * 4];
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }

    gfx::Api*                             m_api    = nullptr;
    sys::Window*                          m_window = nullptr;
    gfx::Device*                          m_device = nullptr;
    gfx::PresentParameters                m_params{};
    std::vector<std::unique_ptr<C3DMesh>> m_meshes;
    std::vector<uint8_t>                  m_pixels;
};

}  // namespace

TEST_F(MeshDeviceTest, SphereCoversItsDiscAndFollowsEdits)
{
    C3DMesh& sphere = NewMesh();
    sphere.CreateSphere(10.0f, 12, 1.0f, 1.0f, nullptr, true, 0xFF00FF00u, false);
    gfx::Matrix world;
    gfx::MatrixTranslation(&world, 32.0f, 24.0f, 0.0f);
    Frame(sphere, world);
    struct Probe {
        int      x, y;
        uint32_t rgb;
    };
    const Probe green[] = {{32, 24, 0x00FF00}, {25, 24, 0x00FF00}, {32, 16, 0x00FF00}, {38, 29, 0x00FF00},
                           {32, 36, 0x000000}, {19, 24, 0x000000}, {2, 2, 0x000000}, {60, 44, 0x000000}};
    for (const Probe& p : green)
        EXPECT_EQ(Pixel(p.x, p.y), p.rgb) << p.x << "," << p.y;

    // Recoloured after the first draw: the next draw sends the new bytes.
    sphere.SetVertexColour(nullptr, 0xFFFF0000u, nullptr);
    gfx::MatrixTranslation(&world, 12.0f, 12.0f, 0.0f);
    Frame(sphere, world);
    EXPECT_EQ(Pixel(12, 12), 0xFF0000u);
    EXPECT_EQ(Pixel(32, 24), 0x000000u);
}

TEST_F(MeshDeviceTest, LoadedQuadDrawsWhereItsVerticesAre)
{
    // Position and diffuse colour (0x042, 16 bytes), a 20 x 10 pixel rectangle from (10, 30).
    Bytes vertices;
    vertices.I32(0x042).I32(16).I32(4);
    const float corners[4][2] = {{10, 30}, {30, 30}, {30, 40}, {10, 40}};
    for (const auto& c : corners)
        vertices.F32(c[0]).F32(c[1]).F32(0).I32(static_cast<int32_t>(0xFF0000FFu));
    SubsetRecord subset;
    subset.vertexCount = 4;
    subset.primitiveCount = 2;
    subset.textures = {-1};
    Bytes file = Header(HeaderRecord{});
    file.Chunk(1, vertices);
    file.Chunk(2, IndexChunkBody(QuadIndices()));
    file.Chunk(3, SubsetChunkBody(9, {subset}));
    TempFolder folder;
    C3DMesh& mesh = NewMesh();
    ASSERT_TRUE(mesh.Load(folder.Write("rect.msh", file).c_str(), nullptr, nullptr));
    Frame(mesh, gfx::Matrix{});
    EXPECT_EQ(Pixel(11, 31), 0x0000FFu);
    EXPECT_EQ(Pixel(28, 38), 0x0000FFu);
    EXPECT_EQ(Pixel(20, 35), 0x0000FFu);
    EXPECT_EQ(Pixel(8, 35), 0x000000u);
    EXPECT_EQ(Pixel(20, 42), 0x000000u);
    EXPECT_EQ(Pixel(32, 35), 0x000000u);

    // Moved through a lock, then given a wider layout: each draw sends what the mesh now holds.
    auto* bytes = static_cast<uint8_t*>(mesh.LockVertices());
    ASSERT_TRUE(bytes);
    for (int v = 0; v < 4; ++v) {
        float x = 0.0f;
        std::memcpy(&x, bytes + v * 16, 4);
        x += 30.0f;
        std::memcpy(bytes + v * 16, &x, 4);
    }
    mesh.UnlockVertices();
    Frame(mesh, gfx::Matrix{});
    EXPECT_EQ(Pixel(20, 35), 0x000000u);
    EXPECT_EQ(Pixel(50, 35), 0x0000FFu);
    mesh.ConvertLayout(0x252);  // normal and two texture sets added: 44-byte vertices
    ASSERT_EQ(mesh.GetStride(), 44);
    Frame(mesh, gfx::Matrix{});
    EXPECT_EQ(Pixel(50, 35), 0x0000FFu);
    EXPECT_EQ(Pixel(20, 35), 0x000000u);
}

TEST_F(MeshDeviceTest, EmptyMeshDrawsNothing)
{
    C3DMesh& mesh = NewMesh();
    mesh.AddSubset("lonely", 0, 0, 3, 0, 1, nullptr);
    const uint64_t before = m_device->DrawCallCount();
    Frame(mesh, gfx::Matrix{});
    EXPECT_EQ(m_device->DrawCallCount(), before);
    EXPECT_EQ(Pixel(32, 24), 0x000000u);
}

// After the tangent conversion the mesh draws through the renderer's tangent declaration.
TEST_F(MeshDeviceTest, TangentSpaceMeshDrawsThroughTheDeclaration)
{
    CRenderer renderer;
    renderer.SetDevice(m_device);
    ASSERT_TRUE(g_TangentVertexDeclaration);
    {
        C3DMesh mesh;
        struct Coloured {
            float    p[3];
            uint32_t colour;
            float    uv[2];
        };
        const Coloured v[4] = {{{5, 5, 0}, 0xFFFFFF00u, {0, 0}}, {{25, 5, 0}, 0xFFFFFF00u, {1, 0}},
                               {{25, 20, 0}, 0xFFFFFF00u, {1, 1}}, {{5, 20, 0}, 0xFFFFFF00u, {0, 1}}};
        const uint16_t i[6] = {0, 1, 2, 0, 2, 3};
        ASSERT_TRUE(mesh.CreateFromMemory(0x142, v, 4, 24, i, 6));
        mesh.AddSubset("quad", 0, 0, 4, 0, 2, nullptr);
        mesh.ConvertToTangentSpace();
        ASSERT_TRUE(mesh.UsesTangentDeclaration());
        Frame(mesh, gfx::Matrix{});
        EXPECT_EQ(Pixel(15, 12), 0xFFFF00u);
        EXPECT_EQ(Pixel(30, 12), 0x000000u);
    }
    renderer.ReleaseSprite();
    renderer.SetDevice(nullptr);
}

// A mesh whose owner is done with its vertices keeps them on the device only, once drawn; reading
// or editing them later reads them back, and the next draw sends the edit and lets the copy go again.
TEST_F(MeshDeviceTest, DroppedVertexCopyIsReadBackForReadersAndEdits)
{
    C3DMesh& sphere = NewMesh();
    sphere.CreateSphere(10.0f, 12, 1.0f, 1.0f, nullptr, true, 0xFF00FF00u, false);
    const std::vector<uint8_t> sent(sphere.VertexBytes(), sphere.VertexBytes() + sphere.GetVertexCount() * sphere.GetStride());
    sphere.DropVertexCopyOnceDrawn();
    EXPECT_TRUE(sphere.HoldsVertexCopy());  // nothing is on the device yet
    gfx::Matrix world;
    gfx::MatrixTranslation(&world, 32.0f, 24.0f, 0.0f);
    Frame(sphere, world);
    EXPECT_EQ(Pixel(32, 24), 0x00FF00u);
    EXPECT_FALSE(sphere.HoldsVertexCopy());
    Frame(sphere, world);  // drawn again from the device's copy alone
    EXPECT_EQ(Pixel(32, 24), 0x00FF00u);

    ASSERT_NE(sphere.VertexBytes(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(sphere.VertexBytes(), sphere.VertexBytes() + sent.size()), sent);
    sphere.SetVertexColour(nullptr, 0xFFFF0000u, nullptr);
    Frame(sphere, world);
    EXPECT_EQ(Pixel(32, 24), 0xFF0000u);
    EXPECT_FALSE(sphere.HoldsVertexCopy());

    // Bounds worked out again come from the same vertices.
    const gfx::Vector3 before = sphere.GetLocalBox()[7];
    sphere.ComputeBounds();
    EXPECT_EQ(sphere.GetLocalBox()[7].x, before.x);
    EXPECT_EQ(sphere.GetLocalBox()[7].y, before.y);
}
