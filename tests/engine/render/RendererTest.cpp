// The renderer's services on a real device: the device handed out, cube-face views, quad texture
// coordinates, full-screen passes that copy texel for pixel and put the target and transforms
// back, and the debug line strips broken into runs.

#include "engine/render/3DMesh.h"
#include "engine/render/CubeTexture.h"
#include "engine/render/RenderToEnvMap.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/TriangleBuffer.h"
#include "engine/render/TriangleBufferGfxDevice.h"
#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/TextureSprite.h"
#include "platform/gfx/VertexDecl.h"
#include "platform/system/Window.h"
#include "support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs CRenderer and the texture, shader and batch classes it feeds on a small headless device,
// mostly by drawing known patterns and comparing the pixels read back. SetUp makes the device, and
// Renderer() builds the renderer on first use and hands it that device, which also fills the
// class-wide device slots that textures, effects and triangle batches read. A test that called
// Renderer() must empty those slots again before it ends, through Release() or by the same two
// calls. TearDown then destroys the renderer and expects a reference count of zero, so a surface
// or texture left unreleased in a test body shows up there.
class RendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::CreateHeadlessDevice("renderer test", m_api, m_window, m_device, m_params, 64, 48);
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use
        // m_device without checking it. TearDown still runs.
        ASSERT_NE(m_device, nullptr);
    }
    void TearDown() override
    {
        // The renderer has to go before the device, because whatever it still held would count as
        // a leftover reference in the next check.
        m_renderer.reset();
        EXPECT_EQ(testsupport::ReleaseHeadlessDevice(m_api, m_window, m_device), 0u) << "something still holds the device";
    }
    CRenderer& Renderer()
    {
        // Later calls return the same object without calling SetDevice again, so a test can call
        // this for its side effect alone, as the environment map and texture coordinate tests do.
        if (!m_renderer) {
            m_renderer = std::make_unique<CRenderer>();
            m_renderer->SetDevice(m_device);
        }
        return *m_renderer;
    }
    void Release()
    {
        // Does nothing when no renderer was made. The sprite is released while the renderer still
        // has its device, then the null device empties the class-wide slots. The renderer object
        // itself lives on until TearDown.
        if (m_renderer) {
            m_renderer->ReleaseSprite();
            m_renderer->SetDevice(nullptr);
        }
    }

    gfx::Api*                  m_api    = nullptr;
    sys::Window*               m_window = nullptr;
    gfx::Device*               m_device = nullptr;
    // Filled by the device creation and kept because the full-screen pass test needs the same
    // parameters again for a Reset.
    gfx::PresentParameters     m_params{};
    std::unique_ptr<CRenderer> m_renderer;
};

TEST_F(RendererTest, SetDeviceHandsTheDeviceOutAndMakesItsObjectsOnce)
{
    CRenderer& renderer = Renderer();
    EXPECT_EQ(renderer.GetDevice(), m_device);
    // These getters are called without an object, so what they return outlives a single renderer.
    // The same slots are checked for null at the end of the test.
    EXPECT_EQ(CTexture::GetDevice(), m_device);
    EXPECT_EQ(CCubeTexture::GetDevice(), m_device);
    EXPECT_EQ(CRenderToTexture::GetDevice(), m_device);
    EXPECT_EQ(CRenderToEnvMap::GetDevice(), m_device);
    gfx::Sprite* sprite = renderer.GetSprite();
    ASSERT_NE(sprite, nullptr);
    ASSERT_NE(g_TangentVertexDeclaration, nullptr);
    // The pointer is kept so that the second SetDevice below can be shown to reuse the declaration
    // instead of making another.
    gfx::VertexDeclaration* declaration = g_TangentVertexDeclaration;
    // The second number is the byte offset and follows from the sizes before it: position 0,
    // normal 12, colour 24, then 4 bytes of colour give 28, two texture coordinates of 8 bytes
    // give 36 and 44, and the tangent's 12 bytes put the binormal at 56. The end marker is part of
    // the comparison.
    const std::vector<gfx::VertexElement> expected = {
        {0, 0, gfx::DeclType::Float3, 0, gfx::DeclUsage::Position, 0},
        {0, 12, gfx::DeclType::Float3, 0, gfx::DeclUsage::Normal, 0},
        {0, 24, gfx::DeclType::PackedColor, 0, gfx::DeclUsage::VertexColor, 0},
        {0, 28, gfx::DeclType::Float2, 0, gfx::DeclUsage::TexCoord, 0},
        {0, 36, gfx::DeclType::Float2, 0, gfx::DeclUsage::TexCoord, 1},
        {0, 44, gfx::DeclType::Float3, 0, gfx::DeclUsage::Tangent, 0},
        {0, 56, gfx::DeclType::Float3, 0, gfx::DeclUsage::Binormal, 0},
        gfx::kDeclEnd,
    };
    EXPECT_EQ(declaration->Elements(), expected);

    EXPECT_EQ(CShader::GetDevice(), m_device);
    // The batch has a device interface of its own rather than the graphics device itself. The cast
    // reaches the concrete adapter so that the device inside it can be compared.
    auto* batch = static_cast<CTriangleBufferGfxDevice*>(CTriangleBuffer::GetDevice());
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->GetGfxDevice(), m_device);

    // Handing over the same device twice must leave sprite, declaration and batch adapter as they
    // were. Equal pointers prove that nothing was rebuilt.
    renderer.SetDevice(m_device);
    EXPECT_EQ(renderer.GetSprite(), sprite) << "made once";
    EXPECT_EQ(g_TangentVertexDeclaration, declaration);
    EXPECT_EQ(CTriangleBuffer::GetDevice(), batch);

    // The debug spheres: once, each in its colour.
    EXPECT_EQ(renderer.GetDebugSphere(0), nullptr);
    renderer.CreateDebugMeshes();
    // Index 0 gave null before the creation. This pointer must survive the second
    // CreateDebugMeshes call, which shows that the call does not build the spheres again.
    const C3DMesh* first = renderer.GetDebugSphere(0);
    renderer.CreateDebugMeshes();
    EXPECT_TRUE(renderer.HasDebugMeshes());
    EXPECT_EQ(renderer.GetDebugSphere(0), first);
    // There are four spheres, so index 4 is one past the last and must give null instead of
    // reading beyond them.
    EXPECT_EQ(renderer.GetDebugSphere(4), nullptr);
    // Alpha, red, green and blue from the high byte down, so the spheres are white, green, red and
    // blue in index order.
    const uint32_t colours[4] = {0xFFFFFFFF, 0xFF00FF00, 0xFFFF0000, 0xFF0000FF};
    for (int i = 0; i < 4; ++i) {
        const C3DMesh* sphere = renderer.GetDebugSphere(i);
        ASSERT_NE(sphere, nullptr);
        ASSERT_GT(sphere->GetVertexCount(), 0);
        // The offset is asked of the mesh, so the test does not depend on the vertex layout. It
        // must be checked before it is added to the vertex pointer, since a negative one would
        // read in front of the buffer.
        const int32_t diffuse = sphere->GetComponentOffset(MeshDiffuse);
        ASSERT_GE(diffuse, 0);
        uint32_t colour = 0;
        std::memcpy(&colour, sphere->VertexBytes() + diffuse, 4);
        EXPECT_EQ(colour, colours[i]) << i;
        // Radius 1 about the origin.
        float position[3];
        // The first vertex stands for the whole sphere: the root of x² + y² + z² is its distance
        // from the origin. The tolerance allows for rounding in the sines and cosines of a
        // generated sphere.
        std::memcpy(position, sphere->VertexBytes() + sphere->GetComponentOffset(MeshPosition), sizeof(position));
        EXPECT_NEAR(std::sqrt(position[0] * position[0] + position[1] * position[1] + position[2] * position[2]), 1.0f,
                    1e-4f);
    }

    // Cleanup: the sprite goes, then the device slots empty.
    renderer.ReleaseSprite();
    EXPECT_EQ(renderer.GetSprite(), nullptr);
    renderer.SetDevice(nullptr);
    EXPECT_EQ(CTexture::GetDevice(), nullptr);
    EXPECT_EQ(CShader::GetDevice(), nullptr);
    EXPECT_EQ(CTriangleBuffer::GetDevice(), nullptr);
    EXPECT_EQ(CRenderToEnvMap::GetDevice(), nullptr);
    EXPECT_EQ(g_TangentVertexDeclaration, nullptr);
}

// GetCubeFaceView is static, so no renderer is made here. Three points are sent through each view:
// the eye must land on the origin, a point one unit along the face's direction at z = 1, and a
// point one unit along its up at y = 1. Together they fix position, direction and roll.
TEST_F(RendererTest, CubeFaceViewsLookAlongTheirAxis)
{
    // Faces run +X, -X, +Y, -Y, +Z, -Z. The two Y faces need an up along Z, because an up parallel
    // to the look direction would leave the roll undefined.
    const struct {
        gfx::Vector3 look, up;
    } faces[6] = {
        {{1, 0, 0}, {0, 1, 0}}, {{-1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, -1}},
        {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}},
    };
    // Away from the origin and different on each axis, so that a missing or swapped translation
    // shows. For face 0 the point ahead is (2, 2, -3), which must come out at x = 0 and z = 1.
    const gfx::Vector3 position{1.0f, 2.0f, -3.0f};
    for (uint32_t face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        gfx::Matrix view;
        CRenderer::GetCubeFaceView(view, face, position);
        gfx::Vector3 eye, ahead, above;
        gfx::Vec3TransformCoord(&eye, position, view);
        gfx::Vec3TransformCoord(&ahead, position + faces[face].look, view);
        gfx::Vec3TransformCoord(&above, position + faces[face].up, view);
        EXPECT_NEAR(eye.x, 0.0f, 1e-5f);
        EXPECT_NEAR(eye.y, 0.0f, 1e-5f);
        EXPECT_NEAR(eye.z, 0.0f, 1e-5f);
        EXPECT_NEAR(ahead.z, 1.0f, 1e-5f) << "the face's direction is straight ahead";
        EXPECT_NEAR(ahead.x, 0.0f, 1e-5f);
        EXPECT_NEAR(above.y, 1.0f, 1e-5f) << "the face's up is up";
        EXPECT_NEAR(above.x, 0.0f, 1e-5f);
    }
}

// A room of six walls, each split in four by the axes its cube face runs along, drawn into an
// environment map through the face views: every face shows its own wall, with the quarter that
// belongs at its top-left there. The sampling side of the same convention is tested with the
// platform's cube textures.
TEST_F(RendererTest, EnvironmentMapFacesSeeTheirWallTheRightWayUp)
{
    Renderer();  // hands the device to the cube and environment-map classes
    struct FaceAxes {
        gfx::Vector3 major, s, t;  // s grows to the right of the face, t downwards
    };
    // Here t is the opposite of the up vector used in the face view test: face 2 has up -Z there
    // and t = +Z here. The two tables have to change together.
    const FaceAxes axes[6] = {
        {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},    {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
    };
    // Red tells the face and green the quarter, so a wrong pixel names the wall it came from. Face
    // 2, quarter 3 gives red 2 * 40 + 20 = 100 and green 3 * 80 + 10 = 250, or 0xFF64FA33. The
    // largest values, 220 and 250, still fit a byte, and the fixed blue keeps wall colours apart
    // from the black clear.
    auto colourOf = [](uint32_t face, uint32_t quarter) {
        return 0xFF000000u | ((face * 40u + 20u) << 16) | ((quarter * 80u + 10u) << 8) | 0x33u;
    };
    std::vector<CRenderer::DebugVertex> room;
    for (uint32_t face = 0; face < 6; ++face) {
        for (uint32_t quarter = 0; quarter < 4; ++quarter) {
            // Bit 0 of the quarter picks the right half and bit 1 the lower half. Quarter 2
            // therefore starts at s = -1, t = 0, the lower left.
            const float s0 = (quarter & 1) ? 0.0f : -1.0f, t0 = (quarter & 2) ? 0.0f : -1.0f;
            // Walks from the wall's centre along the face's own axes. Face 0 at a = -1, b = -1
            // gives (1, 0, 0) + (0, 0, 1) + (0, 1, 0) = (1, 1, 1), the top-left corner as seen
            // from inside.
            auto corner = [&](float a, float b) {
                const gfx::Vector3 p = axes[face].major + axes[face].s * a + axes[face].t * b;
                return CRenderer::DebugVertex{p.x, p.y, p.z, colourOf(face, quarter)};
            };
            const CRenderer::DebugVertex a = corner(s0, t0), b = corner(s0 + 1, t0), c = corner(s0, t0 + 1),
                                         d = corner(s0 + 1, t0 + 1);
            // Two triangles that share the diagonal from b to c. Six faces of four quarters make
            // 24 quads, so the room holds 144 vertices or 48 triangles.
            for (const auto& v : {a, b, c, c, b, d})
                room.push_back(v);
        }
    }

    CRenderToEnvMap env;
    ASSERT_TRUE(env.Create(16, true));
    CCubeTexture cube;
    ASSERT_TRUE(cube.Create(16, true));
    gfx::Matrix world, projection;
    gfx::MatrixIdentity(&world);
    // A quarter turn of view with a square aspect sees exactly from -1 to 1 at distance 1, so each
    // wall fills its face and the quarters split at the middle pixel. The walls lie well between
    // the near and far planes.
    gfx::MatrixPerspectiveFovLH(&projection, 3.14159265f / 2.0f, 1.0f, 0.1f, 10.0f);
    m_device->SetTransform(gfx::TransformState::World, world);
    m_device->SetTransform(gfx::TransformState::Projection, projection);
    // With culling off, the winding of the walls does not matter, neither within the table of axes
    // nor as seen from inside the room.
    m_device->SetRenderState(gfx::RenderState::CullMode, static_cast<uint32_t>(gfx::Cull::None));
    // One BeginCube, then a Face call in front of the drawing for that face, then one End. What is
    // drawn goes to the face named last, and the results are read after End.
    ASSERT_EQ(env.GetRenderToEnvMap()->BeginCube(cube.GetCubeTexture()), gfx::kOk);
    for (uint32_t face = 0; face < 6; ++face) {
        ASSERT_EQ(env.GetRenderToEnvMap()->Face(static_cast<gfx::CubeFace>(face), gfx::kFilterNone), gfx::kOk);
        gfx::Matrix view;
        // The eye sits at the room's centre, so all six walls are equally far away.
        CRenderer::GetCubeFaceView(view, face, gfx::Vector3{0.0f, 0.0f, 0.0f});
        m_device->SetTransform(gfx::TransformState::View, view);
        // Depth is cleared along with colour for each face, since the depths left by the face
        // before would otherwise reject parts of this one.
        m_device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFF000000, 1.0f, 0);
        m_device->SetFVF(CRenderer::kDebugVertexFvf);
        // The whole room is drawn for each face, not just the matching wall, so a view that looks
        // the wrong way shows another wall's colour instead of black.
        m_device->DrawPrimitiveUP(gfx::PrimitiveType::TriangleList, static_cast<uint32_t>(room.size() / 3), room.data(),
                                  sizeof(CRenderer::DebugVertex));
    }
    ASSERT_EQ(env.GetRenderToEnvMap()->End(gfx::kFilterNone), gfx::kOk);

    for (uint32_t face = 0; face < 6; ++face) {
        gfx::Surface* surface = nullptr;
        // The surface comes back with a reference that the caller must give up. It can go as soon
        // as the pixels are copied out.
        ASSERT_EQ(cube.GetCubeTexture()->GetCubeMapSurface(static_cast<gfx::CubeFace>(face), 0, &surface), gfx::kOk);
        std::vector<uint8_t> bgra;
        ASSERT_TRUE(surface->ReadBgra(bgra));
        surface->Release();
        // One pixel at the middle of each 8 by 8 quarter, in the same order as the quarter bits:
        // left to right, then down. Staying away from the seams keeps edge rasterisation out of
        // the result.
        const uint32_t probes[4][2] = {{4, 4}, {12, 4}, {4, 12}, {12, 12}};
        for (uint32_t quarter = 0; quarter < 4; ++quarter) {
            uint32_t pixel = 0;
            // Rows are packed without padding, so probe (12, 4) starts at byte (4 * 16 + 12) * 4 =
            // 304. Four BGRA bytes read on a little-endian machine give the same 0xAARRGGBB form
            // that colourOf builds.
            std::memcpy(&pixel, &bgra[(probes[quarter][1] * 16 + probes[quarter][0]) * 4], 4);
            EXPECT_EQ(pixel, colourOf(face, quarter)) << "face " << face << " quarter " << quarter;
        }
    }
    // The slots are emptied while env and cube still exist. They are destroyed when the body ends,
    // which is before TearDown counts references.
    Release();
}

TEST_F(RendererTest, QuadTexCoordsFollowTheRectangles)
{
    // Called for its side effect: CTexture takes its device from the class-wide slot when it
    // creates a texture.
    Renderer();
    CTexture source, destination;
    ASSERT_TRUE(source.Create("source", 64, 32, 1, 32, true, false));
    ASSERT_TRUE(destination.Create("destination", 100, 50, 1, 32, true, false));
    // Left, top, right, bottom. On the 64 by 32 source this is 16/64 = 0.25 to 48/64 = 0.75
    // across, and 8/32 to 24/32 gives the same range down.
    const gfx::Rect srcRect{16, 8, 48, 24};
    // On the 100 by 50 destination this leaves a margin of a tenth on each side. The expected
    // coordinates move outwards by that tenth: 0 - 0.1 = -0.1 and 1 + 0.1 = 1.1. With both
    // rectangles the margin is added unscaled to the source range, 0.25 - 0.1 = 0.15 and 0.75 +
    // 0.1 = 0.85.
    const gfx::Rect dstRect{10, 5, 90, 45};
    const struct {
        const char*      name;
        const gfx::Rect* source;
        const gfx::Rect* dest;
        float            u0, v0, u1, v1;
    } cases[] = {
        {"whole", nullptr, nullptr, 0.0f, 0.0f, 1.0f, 1.0f},
        {"source rectangle", &srcRect, nullptr, 0.25f, 0.25f, 0.75f, 0.75f},
        {"destination rectangle", nullptr, &dstRect, -0.1f, -0.1f, 1.1f, 1.1f},
        {"both", &srcRect, &dstRect, 0.15f, 0.15f, 0.85f, 0.85f},
    };
    for (const auto& c : cases) {
        // Starting at 9, which no case expects, an output that the function leaves unwritten fails
        // the comparison.
        float u0 = 9, v0 = 9, u1 = 9, v1 = 9;
        ASSERT_EQ(CRenderer::ComputeQuadTexCoords(&source, c.source, &destination, c.dest, &u0, &v0, &u1, &v1),
                  gfx::kOk)
            << c.name;
        // Without rectangles the result must be exactly 0 and 1, not merely close, so the
        // tolerance used for the other cases is not enough here.
        if (!c.source && !c.dest) {
            EXPECT_EQ(u0, 0.0f);
            EXPECT_EQ(v0, 0.0f);
            EXPECT_EQ(u1, 1.0f);
            EXPECT_EQ(v1, 1.0f);
        }
        EXPECT_NEAR(u0, c.u0, 1e-6f) << c.name;
        EXPECT_NEAR(v0, c.v0, 1e-6f) << c.name;
        EXPECT_NEAR(u1, c.u1, 1e-6f) << c.name;
        EXPECT_NEAR(v1, c.v1, 1e-6f) << c.name;
    }
    // These calls must be refused, for a missing source, a missing destination and a missing
    // output pointer in turn. The values are not read afterwards, so they need no start value.
    float u0, v0, u1, v1;
    EXPECT_EQ(CRenderer::ComputeQuadTexCoords(nullptr, nullptr, &destination, nullptr, &u0, &v0, &u1, &v1),
              gfx::kInvalidArg);
    EXPECT_EQ(CRenderer::ComputeQuadTexCoords(&source, nullptr, nullptr, nullptr, &u0, &v0, &u1, &v1), gfx::kInvalidArg);
    EXPECT_EQ(CRenderer::ComputeQuadTexCoords(&source, nullptr, &destination, nullptr, nullptr, &v0, &u1, &v1),
              gfx::kInvalidArg);
    Release();
}

// An effect of the test's own: records what is set, draws with the fixed function.
class RecordingEffect : public IScreenEffect {
public:
    // The flags decide which setters report success and passes is what Begin returns. A test can
    // so steer the renderer into its fallback paths without an effect file.
    explicit RecordingEffect(bool hasTextureParam, bool hasFloatParams, uint32_t passes)
        : m_hasTexture(hasTextureParam), m_hasFloats(hasFloatParams), m_passes(passes)
    {
    }
    bool SetTextureParameter(const char* name, gfx::BaseTexture* texture) override
    {
        // False means that the effect has no such parameter. The renderer is then expected to bind
        // the source to stage 0 instead, and nothing is recorded here.
        if (!m_hasTexture)
            return false;
        textures[name] = texture;
        return true;
    }
    bool SetMatrixParameter(const char* name, const gfx::Matrix& value) override
    {
        matrices[name] = value;
        return true;
    }
    bool SetFloatParameter(const char* name, float value) override
    {
        // A refused float leaves no entry, so an empty map means that no value was accepted,
        // whether the renderer tried to set one or not.
        if (!m_hasFloats)
            return false;
        floats[name] = value;
        return true;
    }
    // The renderer is expected to draw once for each pass returned here. The test compares this
    // number with the device's draw count.
    uint32_t Begin() override
    {
        ++begun;
        return m_passes;
    }
    void BeginPass(uint32_t pass) override { passesBegun.push_back(pass); }
    void EndPass() override { ++passesEnded; }
    void End() override { ++ended; }

    // Keys are copied into strings, so the caller's name need not outlive the call. The texture
    // pointers are plain observers and hold no reference.
    std::map<std::string, gfx::BaseTexture*> textures;
    std::map<std::string, gfx::Matrix>       matrices;
    std::map<std::string, float>             floats;
    std::vector<uint32_t>                    passesBegun;
    int                                      passesEnded = 0, begun = 0, ended = 0;

private:
    bool     m_hasTexture;
    bool     m_hasFloats;
    uint32_t m_passes;
};

bool SameMatrix(const gfx::Matrix& a, const gfx::Matrix& b)
{
    // Compares bit for bit with no tolerance. That suits a matrix that was saved and put back,
    // where no arithmetic should have touched the values.
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Through a pass with the source on stage 0, every destination pixel gets its own texel: the
// half-pixel shift lines them up exactly.
TEST_F(RendererTest, FullScreenPassCopiesTexelForPixelAndPutsThingsBack)
{
    CRenderer& renderer = Renderer();
    CTexture source, destination;
    ASSERT_TRUE(source.Create("source", 16, 8, 1, 32, true, true));
    ASSERT_TRUE(destination.Create("destination", 16, 8, 1, 32, true, false));
    gfx::LockedRect locked;
    // Rows are addressed through the pitch the lock returns, which may be larger than 16 pixels of
    // 4 bytes.
    ASSERT_EQ(source.GetTexture()->LockRect(0, locked, nullptr, gfx::kLockDiscard), gfx::kOk);
    // Red carries x, green carries y, and blue is a checkerboard. Pixel (3, 2) is red 48, green
    // 64, blue 255, or 0xFF3040FF. Positions are unique, so a shifted copy is caught, and the
    // alternating blue would turn grey if a half-pixel error let the filter mix neighbours.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + y * locked.pitch)[x] =
                0xFF000000u | (x * 16u) << 16 | (y * 32u) << 8 | ((x + y) & 1u) * 0xFFu;
    ASSERT_EQ(source.GetTexture()->UnlockRect(0), gfx::kOk);

    // Three different matrices, none of them the identity, so that a transform left at identity or
    // put back in the wrong slot is noticed.
    gfx::Matrix world, view, projection;
    gfx::MatrixTranslation(&world, 1.0f, 2.0f, 3.0f);
    gfx::MatrixScaling(&view, 2.0f, 2.0f, 2.0f);
    gfx::MatrixRotationY(&projection, 0.5f);
    m_device->SetTransform(gfx::TransformState::World, world);
    m_device->SetTransform(gfx::TransformState::View, view);
    m_device->SetTransform(gfx::TransformState::Projection, projection);

    struct Case {
        const char* name;
        int         variant;  // 0 texel size, 1 given, 2 none
        bool        hasFloats;
        uint32_t    passes;
    };
    // The two-pass case shows that the quad is drawn again for each pass. The last case has the
    // renderer offer the texel size to an effect that refuses it, and the copy must still work.
    const Case cases[] = {
        {"texel size", 0, true, 1},
        {"given values", 1, true, 2},
        {"no parameters", 2, true, 1},
        {"effect without fparams", 0, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The destination is wiped before each case. Otherwise the correct copy left by the case
        // before would hide a pass that draws nothing.
        ASSERT_EQ(m_device->SetRenderTarget(0, destination.GetSurface()), gfx::kOk);
        ASSERT_EQ(m_device->SetDepthStencilSurface(nullptr), gfx::kOk);
        ASSERT_EQ(m_device->Clear(gfx::kClearTarget, 0, 1.0f, 0), gfx::kOk);
        gfx::Surface* back = nullptr;
        m_device->GetBackBuffer(0, 0, &back);
        m_device->SetRenderTarget(0, back);
        back->Release();
        // A copy goes into Reset, so the fixture's own parameters stay as SetUp filled them for
        // the next case.
        gfx::PresentParameters params = m_params;
        ASSERT_EQ(m_device->Reset(params), gfx::kOk);  // the automatic depth back
        // Set again after the Reset, so that the matrices compared at the end are known to be
        // those in place just before the pass.
        m_device->SetTransform(gfx::TransformState::World, world);
        m_device->SetTransform(gfx::TransformState::View, view);
        m_device->SetTransform(gfx::TransformState::Projection, projection);

        // As the post effects' own states do: no depth test on a full-screen pass.
        m_device->SetRenderState(gfx::RenderState::ZEnable, 0);
        // Without a texture parameter the source has to arrive on stage 0, which is where the
        // fixed-function drawing reads it.
        RecordingEffect effect(false, c.hasFloats, c.passes);
        const uint64_t drawsBefore = m_device->DrawCallCount();
        ASSERT_EQ(m_device->BeginScene(), gfx::kOk);
        if (c.variant == 0)
            renderer.ApplyEffectToTexture(&destination, &source, &effect);
        else if (c.variant == 1)
            renderer.ApplyEffectToTextureWithParams(&destination, &source, 0.25f, 4.0f, &effect);
        else
            renderer.ApplyEffectToTextureNoParams(&destination, &source, &effect);
        ASSERT_EQ(m_device->EndScene(), gfx::kOk);
        EXPECT_EQ(m_device->DrawCallCount() - drawsBefore, c.passes);
        EXPECT_EQ(effect.begun, 1);
        EXPECT_EQ(effect.ended, 1);
        EXPECT_EQ(effect.passesEnded, static_cast<int>(c.passes));
        EXPECT_EQ(m_device->GetTexture(0), source.GetBaseTexture()) << "no g_Texture0: stage 0";
        EXPECT_EQ(effect.matrices.count("WorldViewProjection"), 1u);
        // The default call passes one over the source's width and height, here 1/16 and 1/8. Both
        // are powers of two and exact as floats, so a plain equality check works.
        if (c.hasFloats && c.variant == 0) {
            EXPECT_EQ(effect.floats["fparam0"], 1.0f / 16.0f);
            EXPECT_EQ(effect.floats["fparam1"], 1.0f / 8.0f);
        } else if (c.hasFloats && c.variant == 1) {
            EXPECT_EQ(effect.floats["fparam0"], 0.25f);
            EXPECT_EQ(effect.floats["fparam1"], 4.0f);
        } else {
            EXPECT_TRUE(effect.floats.empty());
        }

        std::vector<uint8_t> got;
        ASSERT_TRUE(destination.GetSurface()->ReadBgra(got));
        int wrong = 0;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 16; ++x) {
                const uint32_t expected = 0xFF000000u | (x * 16u) << 16 | (y * 32u) << 8 | ((x + y) & 1u) * 0xFFu;
                uint32_t pixel = 0;
                std::memcpy(&pixel, &got[(y * 16 + x) * 4], 4);
                // The counter rises for each mismatch, but only the first three are written out,
                // which keeps a wholly wrong image from flooding the log.
                if (pixel != expected && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << pixel << " for " << expected;
            }
        EXPECT_EQ(wrong, 0);

        gfx::Surface* target = nullptr;
        // Getting the target takes a reference, hence the Release once its kind is known. The pass
        // switched to the destination, so finding the back buffer here proves that the old target
        // was put back.
        ASSERT_EQ(m_device->GetRenderTarget(0, &target), gfx::kOk);
        EXPECT_EQ(target->GetKind(), gfx::Surface::Kind::BackBuffer);
        target->Release();
        gfx::Matrix now;
        m_device->GetTransform(gfx::TransformState::World, now);
        EXPECT_TRUE(SameMatrix(now, world));
        m_device->GetTransform(gfx::TransformState::View, now);
        EXPECT_TRUE(SameMatrix(now, view));
        m_device->GetTransform(gfx::TransformState::Projection, now);
        EXPECT_TRUE(SameMatrix(now, projection));
    }

    // With a texture parameter the source goes there, not to the stage.
    m_device->SetTexture(0, nullptr);
    // Stage 0 was emptied just before. If it is still empty after the pass, the source went
    // through the parameter alone.
    RecordingEffect withTexture(true, true, 1);
    renderer.ApplyEffectToTexture(&destination, &source, &withTexture);
    EXPECT_EQ(withTexture.textures["g_Texture0"], source.GetBaseTexture());
    EXPECT_EQ(m_device->GetTexture(0), nullptr);
    m_device->SetTexture(0, nullptr);
    Release();
}

// A real effect that reads its source one texel to the right: fparam0 must be one texel, and
// the quad must meet the pixels under the effect's own transform.
TEST_F(RendererTest, EngineEffectPassSeesTheTexelSize)
{
    CRenderer& renderer = Renderer();
    // An array and not a string literal pointer, because mkdtemp writes the unique name over the X
    // characters in place.
    char pattern[] = "/tmp/velkaro-renderer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string path = folder + "/shift.fxo";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The fragment shader samples at its own coordinate plus fparam0 in x. Point filtering makes a
    // shift of one texel land on a single neighbour, and clamping makes the last column read
    // itself. The vertex shader depends on WorldViewProjection, so a wrong matrix would move the
    // quad off its pixels.
    std::fputs("fxo 1\n"
               "parameter float4x4 WorldViewProjection\n"
               "parameter float fparam0\n"
               "parameter texture g_Texture0\n"
               "sampler s_Source\n    stage 0\n    texture g_Texture0\n    MinFilter Point\n    MagFilter Point\n"
               "    AddressU Clamp\n    AddressV Clamp\nend\n"
               "glsl vertex VS\nin vec4 vs_Position;\nin vec4 vs_TexCoord0;\nuniform mat4 WorldViewProjection;\n"
               "out vec2 v_uv;\nvoid main() { gl_Position = WorldViewProjection * vec4(vs_Position.xyz, 1.0);"
               " v_uv = vs_TexCoord0.xy; }\nendglsl\n"
               "glsl fragment FS\nuniform sampler2D s_Source;\nuniform float fparam0;\nin vec2 v_uv;\n"
               "out vec4 o_Color;\nvoid main() { o_Color = texture(s_Source, v_uv + vec2(fparam0, 0.0)); }\nendglsl\n"
               "technique Shift\n    valid always\n    pass P0\n        vertex VS\n        fragment FS\n"
               "        ZEnable false\n        CullMode None\n    end\nend\n",
               f);
    // Closing flushes the text to disk, which must happen before Load opens the same path.
    std::fclose(f);
    CShader shader;
    ASSERT_EQ(shader.Load(path.c_str()), gfx::kOk);

    CTexture source, destination;
    ASSERT_TRUE(source.Create("source", 16, 4, 1, 32, true, true));
    ASSERT_TRUE(destination.Create("destination", 16, 4, 1, 32, true, false));
    gfx::LockedRect locked;
    ASSERT_EQ(source.GetTexture()->LockRect(0, locked, nullptr, gfx::kLockDiscard), gfx::kOk);
    // Red steps by 16 with x and blue by 64 with y, so both the column and the row a pixel was
    // read from can be told from its value.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + y * locked.pitch)[x] =
                0xFF000000u | (x * 16u) << 16 | (y * 64u);
    ASSERT_EQ(source.GetTexture()->UnlockRect(0), gfx::kOk);

    ASSERT_EQ(m_device->BeginScene(), gfx::kOk);
    renderer.ApplyEffectToTexture(&destination, &source, &shader);
    ASSERT_EQ(m_device->EndScene(), gfx::kOk);
    std::vector<uint8_t> got;
    ASSERT_TRUE(destination.GetSurface()->ReadBgra(got));
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            // Column 3 must show texel 4, so red is 64. Column 15 has no right neighbour and stays
            // 15 through the clamp. A zero fparam0 would leave column 3 at red 48.
            const uint32_t from = std::min(x + 1, 15u);
            const uint32_t expected = 0xFF000000u | (from * 16u) << 16 | (y * 64u);
            uint32_t pixel = 0;
            std::memcpy(&pixel, &got[(y * 16 + x) * 4], 4);
            EXPECT_EQ(pixel, expected) << x << "," << y;
        }
    gfx::Surface* target = nullptr;
    ASSERT_EQ(m_device->GetRenderTarget(0, &target), gfx::kOk);
    EXPECT_EQ(target->GetKind(), gfx::Surface::Kind::BackBuffer);
    target->Release();
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::filesystem::remove_all(folder, ignored);
    Release();
}

TEST_F(RendererTest, LineStripsBreakIntoRunsOf256Points)
{
    CRenderer& renderer = Renderer();
    // Pixels as units, y down, so points can be placed on pixel centres.
    gfx::Matrix view, projection;
    gfx::MatrixIdentity(&view);
    // Maps the 64 by 48 back buffer one unit to a pixel, with the bottom value larger than the top
    // so that y grows downwards. The half-unit shift puts whole coordinates on pixel centres.
    gfx::MatrixOrthoOffCenterLH(&projection, -0.5f, 63.5f, 47.5f, -0.5f, 0.0f, 1.0f);
    m_device->SetTransform(gfx::TransformState::View, view);
    m_device->SetTransform(gfx::TransformState::Projection, projection);
    ASSERT_EQ(m_device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFF000000, 1.0f, 0), gfx::kOk);

    // The first run along row 10, the second along row 30: the jump between them is no line.
    std::vector<gfx::Vector3> points;
    // 256 points from x = 2 to x = 20, exactly one full run. The next 44 go from x = 40 to x = 60,
    // so point 257 opens the second run, far from where the first ended.
    for (int i = 0; i < 256; ++i)
        points.push_back({2.0f + 18.0f * static_cast<float>(i) / 255.0f, 10.0f, 0.5f});
    for (int i = 0; i < 44; ++i)
        points.push_back({40.0f + 20.0f * static_cast<float>(i) / 43.0f, 30.0f, 0.5f});
    const uint64_t before = m_device->DrawCallCount();
    ASSERT_EQ(m_device->BeginScene(), gfx::kOk);
    renderer.DrawLineStrip(points.data(), static_cast<uint32_t>(points.size()), 0xFFFFFFFF);
    ASSERT_EQ(m_device->EndScene(), gfx::kOk);
    // One draw call for each run. The runs share no point, so 300 points give 255 + 43 = 298
    // segments where an unbroken strip would have 299.
    EXPECT_EQ(m_device->DrawCallCount() - before, 2u) << "255 segments, then 43";

    std::vector<uint8_t> bgra;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(m_device->ReadBackBuffer(bgra, w, h));
    // Lines through pixel centres may land on either side of them: look around each probe.
    auto lit = [&](uint32_t x, uint32_t y) {
        // Looks at the green byte of the nine pixels around the probe, which is enough for white
        // on black. The coordinates are unsigned and not clamped, so probes must stay at least one
        // pixel inside the image.
        for (uint32_t yy = y - 1; yy <= y + 1; ++yy)
            for (uint32_t xx = x - 1; xx <= x + 1; ++xx)
                if (bgra[(yy * w + xx) * 4 + 1] > 128)
                    return true;
        return false;
    };
    EXPECT_TRUE(lit(10, 10));
    EXPECT_TRUE(lit(50, 30));
    // A line joining the runs would go from (20, 10) to (40, 30) and pass through (30, 20), (25,
    // 15) and (35, 25), so these three probes would catch it.
    EXPECT_FALSE(lit(30, 20)) << "the 256th to 257th point is not drawn";
    EXPECT_FALSE(lit(25, 15));
    EXPECT_FALSE(lit(35, 25));
    // Row 30 is lit from x = 40 on. A lit pixel here would mean that the second run started too
    // far left.
    EXPECT_FALSE(lit(10, 30));

    // Fewer than two points draw nothing.
    renderer.DrawLineStrip(points.data(), 1, 0xFFFFFFFF);
    // A null pointer must be turned away even with a count that would be enough for a line. The
    // draw count stays at the 2 of the strip.
    renderer.DrawLineStrip(nullptr, 5, 0xFFFFFFFF);
    EXPECT_EQ(m_device->DrawCallCount() - before, 2u);

    // The debug box: twelve blended triangles, then two closed ends and four edges.
    const gfx::Vector3 corners[8] = {{10, 10, 0.5f}, {20, 10, 0.5f}, {10, 20, 0.5f}, {20, 20, 0.5f},
                                     {10, 10, 0.6f}, {20, 10, 0.6f}, {10, 20, 0.6f}, {20, 20, 0.6f}};
    // Corner numbers work as bits: 1 moves along x, 2 along y and 4 along z. Corner 5 is therefore
    // (20, 10, 0.6).
    ASSERT_EQ(m_device->BeginScene(), gfx::kOk);
    renderer.DrawDebugBox(corners);
    ASSERT_EQ(m_device->EndScene(), gfx::kOk);
    // The strip's 2 calls, then 1 for the triangles, 2 for the ends and 4 for the edges, 9 in all.
    EXPECT_EQ(m_device->DrawCallCount() - before, 2u + 1u + 2u + 4u);
    Release();
}

}  // namespace
