// Drawing on a real context, read back pixel by pixel: transforms, winding, alpha test,
// blending, depth range, fog, pre-transformed vertices, buffers and vertex declarations.

#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/system/Window.h"
#include "support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace gfx;

// Blue first, as the bytes are read back. There is no equality operator, because drawn colours are
// compared through Near, which allows for rounding.
struct Pixel {
    int b = 0, g = 0, r = 0, a = 0;
};

std::ostream& operator<<(std::ostream& os, const Pixel& p)
{
    return os << "bgra(" << p.b << "," << p.g << "," << p.r << "," << p.a << ")";
}

// Within one step of rounding, channel by channel.
::testing::AssertionResult Near(const Pixel& expected, const Pixel& actual, int tolerance = 2)
{
    // Alpha takes no part in the comparison. The alpha in expected pixels shows up in the failure
    // text and nowhere else.
    if (std::abs(expected.b - actual.b) <= tolerance && std::abs(expected.g - actual.g) <= tolerance &&
        std::abs(expected.r - actual.r) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << ", got " << actual;
}

// These are written blue, green, red, alpha, while the colours given to draws and clears are
// 0xAARRGGBB. A draw with 0xFFFF0000 therefore reads back as kRedPixel.
constexpr Pixel kBlack{0, 0, 0, 255};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kRedPixel{0, 0, 255, 255};
constexpr Pixel kBluePixel{255, 0, 0, 255};

// The fields must follow the order the format flags imply, with no gaps, because the device reads
// the struct as raw bytes and sizeof serves as the stride. These positions go through the world,
// view and projection transforms.
struct LitVertex {  // kFvfXyz | kFvfDiffuse
    float    x, y, z;
    uint32_t colour;
};
constexpr uint32_t kLitFvf = kFvfXyz | kFvfDiffuse;

// Positions here are already in target pixels with y down, and skip the transforms. The extra rhw
// makes the struct 20 bytes instead of 16, so the flags and the struct have to be switched
// together.
struct ScreenVertex {  // kFvfXyzRhw | kFvfDiffuse
    float    x, y, z, rhw;
    uint32_t colour;
};
constexpr uint32_t kScreenFvf = kFvfXyzRhw | kFvfDiffuse;

// Gives each test its own device with a 64 x 64 target, cleared to black and to depth 1. Render
// states start at their defaults except for lighting, so a state changed in one test does not leak
// into another.
class DrawTest : public ::testing::Test {
protected:
    static constexpr uint32_t kSize = 64;

    void SetUp() override
    {
        PresentParameters p{};
        testsupport::CreateHeadlessDevice("draw test", m_api, m_window, m_device, p, kSize, kSize);
        ASSERT_NE(m_device, nullptr);
        ASSERT_EQ(m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0), kOk);
        // Lighting is on by default and these vertices have no normals. With it off, the vertex
        // colour is what gets drawn.
        m_device->SetRenderState(RenderState::Lighting, 0);
    }
    void TearDown() override
    {
        testsupport::ReleaseHeadlessDevice(m_api, m_window, m_device);
    }

    // A 64 x 64 orthographic view: world x, y in pixels from the centre (y up), z 0..10 -> depth 0..1.
    void OrthoCamera()
    {
        Matrix view, proj;
        // The eye is at z -1, so view z is world z + 1.
        MatrixLookAtLH(&view, {0, 0, -1}, {0, 0, 0}, {0, 1, 0});
        // Depth is (view z - 1) / 10: a point at world z 5 has view z 6 and depth 0.5. The world
        // transform is not touched here, so a test that changed it must set it back.
        MatrixOrthoLH(&proj, kSize, kSize, 1.0f, 11.0f);
        m_device->SetTransform(TransformState::View, view);
        m_device->SetTransform(TransformState::Projection, proj);
    }

    // Rectangle in screen pixels, edges on pixel edges (the -0.5 of integer centres).
    void ScreenRect(float x1, float y1, float x2, float y2, float z, uint32_t colour)
    {
        // Strip order: top left, top right, bottom left, bottom right. The first triangle runs
        // clockwise on the target, so the rectangle is drawn under the default culling.
        const ScreenVertex v[4] = {
            {x1 - 0.5f, y1 - 0.5f, z, 1.0f, colour},
            {x2 - 0.5f, y1 - 0.5f, z, 1.0f, colour},
            {x1 - 0.5f, y2 - 0.5f, z, 1.0f, colour},
            {x2 - 0.5f, y2 - 0.5f, z, 1.0f, colour},
        };
        // The vertex format stays set after the call. A test that goes on with LitVertex has to
        // set kLitFvf again.
        ASSERT_EQ(m_device->SetFVF(kScreenFvf), kOk);
        ASSERT_EQ(m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(ScreenVertex)), kOk);
    }

    // A failed read gives zeros, which Near would take for black, so the EXPECT here is what makes
    // the failure visible. Call it after the draws it is meant to check.
    Pixel At(uint32_t x, uint32_t y)
    {
        uint8_t p[4] = {};
        EXPECT_TRUE(testsupport::ReadBackPixel(*m_device, x, y, p)) << x << ", " << y;
        return {p[0], p[1], p[2], p[3]};
    }

    Api*         m_api    = nullptr;
    sys::Window* m_window = nullptr;
    Device*      m_device = nullptr;
};

TEST_F(DrawTest, RowVectorLeftHandedTransformsPutPointsAtTheirPixels)
{
    struct Case {
        const char* name;
        Vector3     point;
        Matrix      world;
        int         px, py;  // expected pixel
    };
    Matrix moved, turned, scaled;
    MatrixTranslation(&moved, 10, 5, 0);  // row 3 of a row-vector matrix
    MatrixRotationZ(&turned, kPi / 2);    // +x turns to +y
    MatrixScaling(&scaled, 2, 3, 1);
    // The pixel is (32 + x, 32 - y), as y points up in the world: (10, 5) lands on (42, 27). In
    // the last row (3, 4) is scaled to (6, 12) and moved to (16, 17), giving (48, 15). With the
    // product the other way round it would be moved first and land on (58, 5).
    const Case cases[] = {
        {"centre", {0, 0, 5}, Matrix(), 32, 32},
        {"right and up", {10, 5, 5}, Matrix(), 42, 27},
        {"translated by the world", {0, 0, 5}, moved, 42, 27},
        {"rotated by the world", {10, 0, 5}, turned, 32, 22},
        {"scale then translate", {3, 4, 5}, scaled * moved, 48, 15},
    };
    OrthoCamera();
    m_device->SetFVF(kLitFvf);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
        m_device->SetTransform(TransformState::World, c.world);
        LitVertex v{c.point.x, c.point.y, c.point.z, 0xFFFFFFFF};
        ASSERT_EQ(m_device->DrawPrimitiveUP(PrimitiveType::PointList, 1, &v, sizeof v), kOk);
        EXPECT_TRUE(Near(kWhite, At(c.px, c.py)));
        // The neighbours to the right and below must stay black, so a larger point or one that
        // spills over a pixel edge is caught.
        EXPECT_TRUE(Near(kBlack, At(c.px + 1, c.py)));
        EXPECT_TRUE(Near(kBlack, At(c.px, c.py + 1)));
    }

    // Perspective: a point 10 ahead and 5 to the right of a camera looking down +x lands
    // right of centre, by 5/10 of the half width at a 90 degree field of view.
    Matrix view, proj;
    MatrixLookAtLH(&view, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    MatrixPerspectiveFovLH(&proj, kPi / 2, 1.0f, 1.0f, 100.0f);
    // The loop leaves its last world matrix set, so it goes back to identity before the camera is
    // changed.
    m_device->SetTransform(TransformState::World, Matrix());
    m_device->SetTransform(TransformState::View, view);
    m_device->SetTransform(TransformState::Projection, proj);
    m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
    LitVertex v{10, 0, -5, 0xFFFFFFFF};  // -z is to the right when looking down +x (left-handed)
    ASSERT_EQ(m_device->DrawPrimitiveUP(PrimitiveType::PointList, 1, &v, sizeof v), kOk);
    // The offset of 5 at distance 10 is half of the half width: 32 + 0.5 * 32 = 48.
    EXPECT_TRUE(Near(kWhite, At(48, 32)));
}

TEST_F(DrawTest, ClockwiseTrianglesAreFrontFaces)
{
    // Screen space, y down: (10,10) (50,10) (10,50) runs clockwise on the target.
    const ScreenVertex cw[3] = {{10, 10, 0.5f, 1, 0xFFFFFFFF}, {50, 10, 0.5f, 1, 0xFFFFFFFF}, {10, 50, 0.5f, 1, 0xFFFFFFFF}};
    // Swapping the last two corners turns the winding round and covers the same area, so one test
    // pixel serves both.
    const ScreenVertex ccw[3] = {cw[0], cw[2], cw[1]};
    struct Case {
        Cull cull;
        bool clockwiseDrawn, counterDrawn;
    };
    // The culling mode names the winding that is thrown away, so Cull::Ccw keeps the clockwise
    // triangle.
    const Case cases[] = {{Cull::Ccw, true, false}, {Cull::Cw, false, true}, {Cull::None, true, true}};
    m_device->SetFVF(kScreenFvf);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cull));
        m_device->SetRenderState(RenderState::CullMode, static_cast<uint32_t>(c.cull));
        for (int winding = 0; winding < 2; ++winding) {
            m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0);
            m_device->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, winding == 0 ? cw : ccw, sizeof(ScreenVertex));
            bool expected = winding == 0 ? c.clockwiseDrawn : c.counterDrawn;
            // (20, 20) lies well inside: the slanted edge is the line x + y = 60.
            EXPECT_TRUE(Near(expected ? kWhite : kBlack, At(20, 20))) << "winding " << winding;
        }
    }

    // The same through the world transform: clockwise as seen by a left-handed camera.
    OrthoCamera();
    // The loop ends with Cull::None, under which either winding would pass, so culling is switched
    // on again.
    m_device->SetRenderState(RenderState::CullMode, static_cast<uint32_t>(Cull::Ccw));
    m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0);
    // Through the camera these become (12, 12), (52, 12) and (12, 52) on the target, which is
    // clockwise again.
    const LitVertex world[3] = {{-20, 20, 5, 0xFFFF0000}, {20, 20, 5, 0xFFFF0000}, {-20, -20, 5, 0xFFFF0000}};
    m_device->SetFVF(kLitFvf);
    m_device->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, world, sizeof(LitVertex));
    EXPECT_TRUE(Near(kRedPixel, At(20, 20)));
}

TEST_F(DrawTest, AlphaTestComparesVertexAlphaWithTheReference)
{
    struct Case {
        Cmp      func;
        uint32_t ref;
        bool     drawn;
    };
    // The vertex alpha is 0x80 throughout. A reference of 0x80 tests the equal case, where Greater
    // fails and GreaterEqual passes; the last row lowers the reference by one, to 0x7F, and
    // Greater passes.
    const Case cases[] = {
        {Cmp::Greater, 0x80, false}, {Cmp::GreaterEqual, 0x80, true}, {Cmp::Less, 0x80, false},
        {Cmp::LessEqual, 0x80, true}, {Cmp::Equal, 0x80, true},       {Cmp::NotEqual, 0x80, false},
        {Cmp::Never, 0x00, false},   {Cmp::Always, 0xFF, true},       {Cmp::Greater, 0x7F, true},
    };
    m_device->SetRenderState(RenderState::AlphaTestEnable, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "func " << static_cast<int>(c.func) << " ref " << c.ref);
        m_device->SetRenderState(RenderState::AlphaFunc, static_cast<uint32_t>(c.func));
        m_device->SetRenderState(RenderState::AlphaRef, c.ref);
        m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0);
        // Blending is off by default, so a pixel that passes the test is written as full white in
        // spite of its half alpha.
        ScreenRect(0, 0, 32, 32, 0.5f, 0x80FFFFFF);
        EXPECT_TRUE(Near(c.drawn ? kWhite : kBlack, At(10, 10)));
    }
    // Off, nothing is tested.
    m_device->SetRenderState(RenderState::AlphaTestEnable, 0);
    m_device->SetRenderState(RenderState::AlphaFunc, static_cast<uint32_t>(Cmp::Never));
    ScreenRect(0, 0, 32, 32, 0.5f, 0x00FFFFFF);
    EXPECT_TRUE(Near(kWhite, At(10, 10)));
}

TEST_F(DrawTest, BlendingMixesWithTheTarget)
{
    struct Case {
        const char* name;
        Blend       src, dst;
        BlendOp     op;
        Pixel       expected;  // red at alpha 0x80 over (b 255, g 64)
    };
    // Alpha 0x80 is 128 / 255, about 0.502. Source alpha gives red 255 * 0.502 = 128, blue 255 *
    // 0.498 = 127 and green 64 * 0.498 = 32. Modulate multiplies red by a target without red, and
    // the other way round, so all is 0. Reverse subtract is target minus source, and red stops at
    // 0.
    const Case cases[] = {
        {"source alpha", Blend::SrcAlpha, Blend::InvSrcAlpha, BlendOp::Add, {127, 32, 128, 255}},
        {"additive", Blend::One, Blend::One, BlendOp::Add, {255, 64, 255, 255}},
        {"both source alpha", Blend::BothSrcAlpha, Blend::Zero, BlendOp::Add, {127, 32, 128, 255}},
        {"modulate", Blend::DestColor, Blend::Zero, BlendOp::Add, {0, 0, 0, 255}},
        {"reverse subtract", Blend::One, Blend::One, BlendOp::RevSubtract, {255, 64, 0, 255}},
    };
    m_device->SetRenderState(RenderState::AlphaBlendEnable, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_device->SetRenderState(RenderState::SrcBlend, static_cast<uint32_t>(c.src));
        // For BothSrcAlpha the table passes Zero here and still expects the source alpha result:
        // that mode sets both factors and overrides this one.
        m_device->SetRenderState(RenderState::DestBlend, static_cast<uint32_t>(c.dst));
        m_device->SetRenderState(RenderState::BlendOp, static_cast<uint32_t>(c.op));
        // Each case starts again from the same target, since the blended result depends on what is
        // already there.
        m_device->Clear(kClearTarget, 0xFF0040FF, 1.0f, 0);
        ScreenRect(0, 0, 32, 32, 0.5f, 0x80FF0000);
        EXPECT_TRUE(Near(c.expected, At(5, 5)));
        EXPECT_TRUE(Near({255, 64, 0, 255}, At(40, 40)));  // outside the quad
    }
    // Blending off writes the colour as it is.
    m_device->SetRenderState(RenderState::AlphaBlendEnable, 0);
    ScreenRect(0, 0, 32, 32, 0.5f, 0x80FF0000);
    EXPECT_TRUE(Near(kRedPixel, At(5, 5)));
}

TEST_F(DrawTest, DepthRunsFromZeroToOne)
{
    struct Case {
        float z;
        Cmp   func;
        bool  drawn;
    };
    // Depth cleared to 0.5 before each.
    const Case cases[] = {
        {0.4f, Cmp::LessEqual, true}, {0.6f, Cmp::LessEqual, false}, {0.6f, Cmp::Greater, true},
        {0.0f, Cmp::LessEqual, true},      // the near plane is inside
        {-0.05f, Cmp::Always, false},      // in front of it is clipped away, as 0..1 says
        {1.0f, Cmp::Always, true},         // the far plane is inside
        {1.05f, Cmp::Always, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        // The two clipped depths use Always, so the depth comparison cannot be what stops them.
        // The bounds 0 and 1 themselves must be drawn.
        m_device->SetRenderState(RenderState::ZFunc, static_cast<uint32_t>(c.func));
        m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 0.5f, 0);
        ScreenRect(0, 0, 64, 64, c.z, 0xFFFFFFFF);
        EXPECT_TRUE(Near(c.drawn ? kWhite : kBlack, At(30, 30)));
    }

    // Depth through a projection: near plane at 0, far at 1; what is in front hides the rest.
    OrthoCamera();  // z 1..11 in view space: depth (z - 1) / 10
    // The loop leaves Always as the comparison and ScreenRect leaves its own vertex format, so
    // both are set before the camera quads.
    m_device->SetRenderState(RenderState::ZFunc, static_cast<uint32_t>(Cmp::LessEqual));
    m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
    m_device->SetFVF(kLitFvf);
    // Covers the whole target at one world z. With this camera depth is z / 10, so quad(3.0f)
    // writes 0.3.
    auto quad = [&](float z, uint32_t colour) {
        const LitVertex v[4] = {{-32, 32, z, colour}, {32, 32, z, colour}, {-32, -32, z, colour}, {32, -32, z, colour}};
        m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(LitVertex));
    };
    quad(3.0f, 0xFFFF0000);  // view z 4: depth 0.3
    quad(8.0f, 0xFF0000FF);  // behind
    EXPECT_TRUE(Near(kRedPixel, At(32, 32)));
    // Clears depth alone and leaves the red picture, so the next checks show which of the blue
    // quads gets through: 0.32 fails against 0.31, and 0.28 passes.
    m_device->Clear(kClearZBuffer, 0, 0.31f, 0);
    quad(3.2f, 0xFF0000FF);  // depth 0.32: behind the cleared depth
    EXPECT_TRUE(Near(kRedPixel, At(32, 32)));
    quad(2.8f, 0xFF0000FF);  // depth 0.28
    EXPECT_TRUE(Near(kBluePixel, At(32, 32)));

    // Without depth writes the next draw still passes.
    m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
    // The nearer quad is drawn but leaves depth at 1.0, so the farther one at 0.8 passes and
    // covers it.
    m_device->SetRenderState(RenderState::ZWriteEnable, 0);
    quad(3.0f, 0xFFFF0000);
    quad(8.0f, 0xFF0000FF);
    EXPECT_TRUE(Near(kBluePixel, At(32, 32)));
}

TEST_F(DrawTest, LinearVertexFogBlendsByViewDepth)
{
    OrthoCamera();
    // Replaces both camera matrices just set, because fog needs more depth than the helper's range
    // of 10.
    Matrix view;
    MatrixLookAtLH(&view, {0, 0, -10}, {0, 0, 0}, {0, 1, 0});  // view z = world z + 10
    m_device->SetTransform(TransformState::View, view);
    Matrix proj;
    // The last case lies at view z 50, so the far plane is moved out to 100. At the helper's far
    // plane of 11 it would be clipped away before fog could show.
    MatrixOrthoLH(&proj, kSize, kSize, 1.0f, 100.0f);
    m_device->SetTransform(TransformState::Projection, proj);
    m_device->SetRenderState(RenderState::FogEnable, 1);
    m_device->SetRenderState(RenderState::FogVertexMode, static_cast<uint32_t>(FogMode::Linear));
    m_device->SetRenderState(RenderState::FogColor, 0xFF00FF00);
    // Render states are 32-bit integers. A float state takes the float's bits, not its value
    // converted to an integer.
    m_device->SetRenderState(RenderState::FogStart, FloatBits(10.0f));
    m_device->SetRenderState(RenderState::FogEnd, FloatBits(30.0f));
    m_device->SetFVF(kLitFvf);
    struct Case {
        float worldZ;
        Pixel expected;  // white fogged green
    };
    // The share of the vertex colour is (30 - view z) / 20, held to 0..1. View z 20 gives 0.5, so
    // white fades to 127 in red and blue; view z 25 gives 0.25, hence 64. Green stays at 255
    // because white and the fog colour both have it in full.
    const Case cases[] = {
        {-5.0f, kWhite},                  // view z 5: before the start
        {10.0f, {127, 255, 127, 255}},    // view z 20: half way
        {15.0f, {64, 255, 64, 255}},      // three quarters
        {40.0f, {0, 255, 0, 255}},        // past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.worldZ);
        m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
        const LitVertex v[4] = {{-32, 32, c.worldZ, 0xFFFFFFFF}, {32, 32, c.worldZ, 0xFFFFFFFF},
                                {-32, -32, c.worldZ, 0xFFFFFFFF}, {32, -32, c.worldZ, 0xFFFFFFFF}};
        ASSERT_EQ(m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(LitVertex)), kOk);
        EXPECT_TRUE(Near(c.expected, At(32, 32)));
    }
    // Fog off leaves the colour.
    m_device->SetRenderState(RenderState::FogEnable, 0);
    // The same depth as the last fogged quad, which the default LessEqual comparison lets through.
    // White over its green shows that fog is off.
    const LitVertex v[4] = {{-32, 32, 40, 0xFFFFFFFF}, {32, 32, 40, 0xFFFFFFFF}, {-32, -32, 40, 0xFFFFFFFF},
                            {32, -32, 40, 0xFFFFFFFF}};
    m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(LitVertex));
    EXPECT_TRUE(Near(kWhite, At(32, 32)));
}

TEST_F(DrawTest, PixelCentresAreIntegers)
{
    // Pre-transformed: edges at -0.5 cover exactly the pixels named.
    ScreenRect(10, 20, 20, 30, 0.5f, 0xFFFFFFFF);
    // ScreenRect puts the edges at 9.5 and 19.5 across and at 19.5 and 29.5 down. Centres 10 to 19
    // and 20 to 29 lie inside, so column 20 and row 30 stay black.
    EXPECT_TRUE(Near(kWhite, At(10, 20)));
    EXPECT_TRUE(Near(kWhite, At(19, 29)));
    EXPECT_TRUE(Near(kBlack, At(9, 20)));
    EXPECT_TRUE(Near(kBlack, At(20, 29)));
    EXPECT_TRUE(Near(kBlack, At(10, 19)));
    EXPECT_TRUE(Near(kBlack, At(10, 30)));

    // Through an orthographic projection of the target's size, a quad shifted by half a pixel
    // covers the target exactly, as the screen passes draw it.
    m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0);
    OrthoCamera();
    // The quad runs from -32.5 to 31.5 across and from 32.5 down to -31.5. On the target that is
    // -0.5 to 63.5 both ways, with all 64 pixel centres inside.
    const float h = kSize / 2.0f;
    const LitVertex v[4] = {{-h - 0.5f, h + 0.5f, 5, 0xFFFF0000}, {h - 0.5f, h + 0.5f, 5, 0xFFFF0000},
                            {-h - 0.5f, 0.5f - h, 5, 0xFFFF0000}, {h - 0.5f, 0.5f - h, 5, 0xFFFF0000}};
    m_device->SetFVF(kLitFvf);
    m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(LitVertex));
    // The four corner pixels are enough: a shift of a whole pixel in any direction would leave at
    // least one of them black.
    for (auto [x, y] : {std::pair{0u, 0u}, {63u, 0u}, {0u, 63u}, {63u, 63u}})
        EXPECT_TRUE(Near(kRedPixel, At(x, y))) << x << "," << y;

    // Edges through pixel centres: those on the top and left edges are inside, those on the
    // bottom and right edges outside.
    struct Edge {
        bool      transformed;
        const char* name;
    };
    // Both paths must follow the same edge rule although they reach the target differently, one
    // with pixel positions and one through the transforms.
    for (const Edge& e : {Edge{false, "pre-transformed"}, Edge{true, "clip space"}}) {
        SCOPED_TRACE(e.name);
        m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0);
        if (e.transformed) {
            // The whole of clip space: every pixel, the top row and left column too.
            Matrix identity;
            // With all three matrices at identity the vertex positions are clip-space positions
            // already.
            m_device->SetTransform(TransformState::World, identity);
            m_device->SetTransform(TransformState::View, identity);
            m_device->SetTransform(TransformState::Projection, identity);
            // With integer centres, x = -1 falls on the centre of column 0 and y = 1 on the centre
            // of row 0. Those are left and top edges and count as inside. The right and bottom
            // edges fall on 64, past the last pixel.
            const LitVertex c[4] = {{-1, 1, 0.5f, 0xFFFFFFFF}, {1, 1, 0.5f, 0xFFFFFFFF}, {-1, -1, 0.5f, 0xFFFFFFFF},
                                    {1, -1, 0.5f, 0xFFFFFFFF}};
            m_device->SetFVF(kLitFvf);
            m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, c, sizeof(LitVertex));
            for (auto [x, y] : {std::pair{0u, 0u}, {63u, 0u}, {0u, 63u}, {63u, 63u}, {31u, 0u}, {0u, 31u}})
                EXPECT_TRUE(Near(kWhite, At(x, y))) << x << "," << y;
        } else {
            // No half pixel is taken off here, unlike in ScreenRect, so the edges at 4 and 8 run
            // through pixel centres. Pixels 4 to 7 are covered and 8 is not.
            const ScreenVertex q[4] = {{4, 4, 0.5f, 1, 0xFFFFFFFF}, {8, 4, 0.5f, 1, 0xFFFFFFFF},
                                       {4, 8, 0.5f, 1, 0xFFFFFFFF}, {8, 8, 0.5f, 1, 0xFFFFFFFF}};
            m_device->SetFVF(kScreenFvf);
            m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, q, sizeof(ScreenVertex));
            EXPECT_TRUE(Near(kWhite, At(4, 4)));
            EXPECT_TRUE(Near(kWhite, At(7, 7)));
            EXPECT_TRUE(Near(kBlack, At(8, 5)));
            EXPECT_TRUE(Near(kBlack, At(5, 8)));
            EXPECT_TRUE(Near(kBlack, At(3, 5)));
            EXPECT_TRUE(Near(kBlack, At(5, 3)));
        }
    }

    // A viewport moves where transformed vertices land, not pre-transformed ones.
    m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0);
    // The rectangle drawn next lies within the viewport, so it is not cut off. It must still start
    // at pixel 40, without the viewport's 32 added.
    ASSERT_EQ(m_device->SetViewport(Viewport{32, 32, 32, 32, 0.0f, 1.0f}), kOk);
    ScreenRect(40, 40, 44, 44, 0.5f, 0xFFFFFFFF);
    EXPECT_TRUE(Near(kWhite, At(40, 40)));
    EXPECT_TRUE(Near(kBlack, At(39, 40)));
}

TEST_F(DrawTest, FillModeAndDepthBias)
{
    m_device->SetRenderState(RenderState::FillMode, static_cast<uint32_t>(FillMode::Wireframe));
    ScreenRect(10, 10, 50, 50, 0.5f, 0xFFFFFFFF);
    // The centre of the rectangle would not do: the edge shared by its two triangles runs from
    // (50, 10) to (10, 50), through (30, 30), and is drawn in wireframe.
    EXPECT_TRUE(Near(kBlack, At(30, 20)));  // inside is left empty
    m_device->SetRenderState(RenderState::FillMode, static_cast<uint32_t>(FillMode::Solid));
    ScreenRect(10, 10, 50, 50, 0.5f, 0xFFFFFFFF);
    EXPECT_TRUE(Near(kWhite, At(30, 20)));

    // A bias pulls a coplanar second draw in front (or pushes it behind).
    struct Case {
        // Added to the depth: 0.5 - 0.01 = 0.49 lies in front of the first draw, 0.51 behind it.
        float bias;
        bool  drawn;
    };
    for (const Case& c : {Case{-0.01f, true}, Case{0.01f, false}}) {
        m_device->Clear(kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
        // Under Less an equal depth fails, so the second draw shows just when the bias really
        // moves it forward. The default LessEqual would let it through with no bias at all.
        m_device->SetRenderState(RenderState::ZFunc, static_cast<uint32_t>(Cmp::Less));
        // The bias of the previous round is still set and would shift the first draw as well.
        m_device->SetRenderState(RenderState::DepthBias, FloatBits(0.0f));
        ScreenRect(0, 0, 64, 64, 0.5f, 0xFFFF0000);
        m_device->SetRenderState(RenderState::DepthBias, FloatBits(c.bias));
        ScreenRect(0, 0, 64, 64, 0.5f, 0xFF0000FF);
        EXPECT_TRUE(Near(c.drawn ? kBluePixel : kRedPixel, At(30, 30))) << c.bias;
    }
}

TEST_F(DrawTest, BuffersIndexedDrawsWithBaseVertexAndStrips)
{
    // Two quads in one vertex buffer; one index list drawn with base vertex 0 and 4.
    const ScreenVertex quads[8] = {
        {-0.5f, -0.5f, 0.5f, 1, 0xFFFF0000}, {15.5f, -0.5f, 0.5f, 1, 0xFFFF0000},
        {-0.5f, 15.5f, 0.5f, 1, 0xFFFF0000}, {15.5f, 15.5f, 0.5f, 1, 0xFFFF0000},
        {31.5f, 31.5f, 0.5f, 1, 0xFF0000FF}, {47.5f, 31.5f, 0.5f, 1, 0xFF0000FF},
        {31.5f, 47.5f, 0.5f, 1, 0xFF0000FF}, {47.5f, 47.5f, 0.5f, 1, 0xFF0000FF},
    };
    // Two triangles over corners 0 to 3, sharing the edge from 1 to 2. The base vertex is added to
    // each index, so base 4 turns 0..3 into 4..7, the blue quad.
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    VertexBuffer* vb = nullptr;
    IndexBuffer* ib = nullptr;
    ASSERT_EQ(m_device->CreateVertexBuffer(sizeof quads, kUsageWriteOnly, kScreenFvf, Pool::Managed, &vb), kOk);
    ASSERT_EQ(m_device->CreateIndexBuffer(sizeof indices, kUsageWriteOnly, Format::Index16, Pool::Managed, &ib), kOk);
    void* data = nullptr;
    // Offset 0 and size 0 lock the whole buffer. The bytes are in place for drawing once Unlock
    // has returned.
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), kOk);
    memcpy(data, quads, sizeof quads);
    ASSERT_EQ(vb->Unlock(), kOk);
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), kOk);
    memcpy(data, indices, sizeof indices);
    ASSERT_EQ(ib->Unlock(), kOk);

    m_device->SetFVF(kScreenFvf);
    m_device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    m_device->SetIndices(ib);
    // After the type come the base vertex, the lowest index, the number of vertices, the first
    // index and the number of triangles.
    ASSERT_EQ(m_device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2), kOk);
    ASSERT_EQ(m_device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 4, 0, 4, 0, 2), kOk);
    EXPECT_TRUE(Near(kRedPixel, At(8, 8)));
    EXPECT_TRUE(Near(kBluePixel, At(40, 40)));
    // Lies in the gap between the two quads and would be coloured if the base vertex mixed corners
    // of both.
    EXPECT_TRUE(Near(kBlack, At(24, 24)));

    // A strip of the second quad from its vertices alone, through a stream offset.
    m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0);
    // The offset of four vertices, 80 bytes, makes the fifth vertex number 0 for the draw. Without
    // indices the four corners are read in order as a strip.
    m_device->SetStreamSource(0, vb, 4 * sizeof(ScreenVertex), sizeof(ScreenVertex));
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), kOk);
    EXPECT_TRUE(Near(kBluePixel, At(40, 40)));
    EXPECT_TRUE(Near(kBlack, At(8, 8)));

    // Draws past the end of a buffer are refused.
    EXPECT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleStrip, 2, 2), kInvalidCall);
    // Two triangles from index 3 need indices 3 to 8, and the buffer has six.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 3, 2), kInvalidCall);
    EXPECT_EQ(m_device->DrawPrimitive(static_cast<PrimitiveType>(9), 0, 1), kInvalidCall);
    // So are indices that, with the base vertex, leave the vertices (a bad mesh file).
    m_device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    // Base 5 plus the highest index 3 is vertex 8, one past the last.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 5, 0, 4, 0, 2), kInvalidCall);
    // Base -1 plus index 0 is vertex -1, so the low end has to be checked as well.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(PrimitiveType::TriangleList, -1, 0, 4, 0, 2), kInvalidCall);
    uint16_t* written = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&written), 0), kOk);
    // Spoils the last corner of the second triangle. The check has to look at the indices a draw
    // uses: both triangles are refused, while the first one alone still draws.
    written[5] = 60000;
    ASSERT_EQ(ib->Unlock(), kOk);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2), kInvalidCall);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 1), kOk);  // range before it
    ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&written), 0), kOk);
    written[5] = 3;
    ASSERT_EQ(ib->Unlock(), kOk);
    // Back to the second quad, which the strip below expects to find at vertex 0.
    m_device->SetStreamSource(0, vb, 4 * sizeof(ScreenVertex), sizeof(ScreenVertex));

    // The bindings hold references: the buffers outlive the caller's release.
    EXPECT_EQ(vb->Release(), 1u);
    EXPECT_EQ(ib->Release(), 1u);
    m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), kOk);
    EXPECT_TRUE(Near(kBluePixel, At(40, 40)));
    // Unbinding drops the last references, so neither pointer may be used after this.
    m_device->SetStreamSource(0, nullptr, 0, 0);
    m_device->SetIndices(nullptr);
}

// A static buffer lets its copy go once sent and reads it back for the next lock: a partial write
// keeps the rest, and the index checks still see every index. A dynamic one keeps its copy.
TEST_F(DrawTest, StaticBuffersReadTheirBytesBackForALock)
{
    const ScreenVertex quad[4] = {
        {-0.5f, -0.5f, 0.5f, 1, 0xFFFF0000}, {15.5f, -0.5f, 0.5f, 1, 0xFFFF0000},
        {-0.5f, 15.5f, 0.5f, 1, 0xFFFF0000}, {15.5f, 15.5f, 0.5f, 1, 0xFFFF0000},
    };
    const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    VertexBuffer* vb = nullptr;
    VertexBuffer* dynamic = nullptr;
    IndexBuffer*  ib = nullptr;
    ASSERT_EQ(m_device->CreateVertexBuffer(sizeof quad, kUsageWriteOnly, kScreenFvf, Pool::Managed, &vb), kOk);
    // The usage flag is what makes this one dynamic. It goes in the default pool, while the two
    // static buffers are managed.
    ASSERT_EQ(m_device->CreateVertexBuffer(sizeof quad, kUsageDynamic | kUsageWriteOnly, kScreenFvf, Pool::Default,
                                           &dynamic), kOk);
    ASSERT_EQ(m_device->CreateIndexBuffer(sizeof indices, kUsageWriteOnly, Format::Index16, Pool::Managed, &ib), kOk);
    // Vertex and index buffers share this base, so one loop fills all three with the same lock,
    // copy and unlock.
    for (GpuBuffer* b : std::initializer_list<GpuBuffer*>{vb, dynamic, ib}) {
        void* data = nullptr;
        ASSERT_EQ(b->Lock(0, 0, &data, 0), kOk);
        // The cast gives both branches a common pointer type. Each buffer was created at the size
        // of its source array, so GetSize is the right number of bytes to copy.
        memcpy(data, b == ib ? static_cast<const void*>(indices) : quad, b->GetSize());
        ASSERT_EQ(b->Unlock(), kOk);
    }
    EXPECT_FALSE(vb->HoldsCopy());
    EXPECT_FALSE(ib->HoldsCopy());
    EXPECT_TRUE(dynamic->HoldsCopy());
    EXPECT_EQ(vb->GetSize(), sizeof quad);
    // The highest index is still known after the copy has gone, so a draw can be checked without
    // reading the buffer back.
    EXPECT_EQ(ib->MaxIndex(), 3u);

    // The last vertex only: the other three come back from the driver.
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(3 * sizeof(ScreenVertex), sizeof(ScreenVertex), &data, 0), kOk);
    // Steps back from the locked vertex to the start of the buffer. This works because the lock
    // points into a copy of the whole buffer, with the first three vertices in front of the locked
    // one.
    EXPECT_EQ(memcmp(static_cast<uint8_t*>(data) - 3 * sizeof(ScreenVertex), quad, 3 * sizeof(ScreenVertex)), 0);
    ScreenVertex moved = quad[3];
    // Pulls the bottom right corner from 15.5 out to 31.5. The second triangle's slanted edge now
    // runs from (15.5, -0.5) to (31.5, 15.5), so at column 24 the shape starts at row 8: (24, 12)
    // is inside and (24, 2) is not.
    moved.x = 31.5f;
    memcpy(data, &moved, sizeof moved);
    ASSERT_EQ(vb->Unlock(), kOk);
    m_device->SetFVF(kScreenFvf);
    m_device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    m_device->SetIndices(ib);
    ASSERT_EQ(m_device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2), kOk);
    EXPECT_TRUE(Near(kRedPixel, At(4, 4)));
    EXPECT_TRUE(Near(kRedPixel, At(24, 12)));  // reached only through the moved corner
    EXPECT_TRUE(Near(kBlack, At(24, 2)));

    // An index past the vertices, written into the read-back copy, is still refused.
    uint16_t* written = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&written), 0), kOk);
    // The copy was let go after the first unlock, so this value must have come back from the
    // driver.
    EXPECT_EQ(written[5], 3);
    written[5] = 60000;
    ASSERT_EQ(ib->Unlock(), kOk);
    // The highest index has to be worked out anew after each unlock; the 3 from the first write
    // would let this draw through.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 2), kInvalidCall);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, 4, 0, 1), kOk);
    // The device's references go first, then the test's own, so the buffers end here and not with
    // the device.
    m_device->SetStreamSource(0, nullptr, 0, 0);
    m_device->SetIndices(nullptr);
    vb->Release();
    dynamic->Release();
    ib->Release();
}

TEST_F(DrawTest, LineStripsAndMemoryIndexedDraws)
{
    // Three points make two joined segments, along row 10 and down column 50. The vertices sit on
    // pixel centres, so the lines cover those pixels exactly.
    const ScreenVertex line[3] = {{5, 10, 0.5f, 1, 0xFFFFFFFF}, {50, 10, 0.5f, 1, 0xFFFFFFFF}, {50, 50, 0.5f, 1, 0xFFFFFFFF}};
    m_device->SetFVF(kScreenFvf);
    ASSERT_EQ(m_device->DrawPrimitiveUP(PrimitiveType::LineStrip, 2, line, sizeof(ScreenVertex)), kOk);
    EXPECT_TRUE(Near(kWhite, At(30, 10)));
    EXPECT_TRUE(Near(kWhite, At(50, 30)));
    EXPECT_TRUE(Near(kBlack, At(30, 30)));

    m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0);
    const ScreenVertex quad[4] = {{19.5f, 19.5f, 0.5f, 1, 0xFF0000FF}, {29.5f, 19.5f, 0.5f, 1, 0xFF0000FF},
                                  {19.5f, 29.5f, 0.5f, 1, 0xFF0000FF}, {29.5f, 29.5f, 0.5f, 1, 0xFF0000FF}};
    const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
    // Zero is the lowest index, 4 the number of vertices and 2 the number of triangles. Vertices
    // and indices are both read from the caller's memory, so nothing has to be bound.
    ASSERT_EQ(m_device->DrawIndexedPrimitiveUP(PrimitiveType::TriangleList, 0, 4, 2, indices, Format::Index32, quad,
                                               sizeof(ScreenVertex)),
              kOk);
    EXPECT_TRUE(Near(kBluePixel, At(25, 25)));
    // An index outside the vertices given is refused rather than read past them.
    const uint32_t bad[3] = {0, 1, 7};
    EXPECT_EQ(m_device->DrawIndexedPrimitiveUP(PrimitiveType::TriangleList, 0, 4, 1, bad, Format::Index32, quad,
                                               sizeof(ScreenVertex)),
              kInvalidCall);
    EXPECT_EQ(m_device->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, nullptr, sizeof(ScreenVertex)), kInvalidCall);
}

TEST_F(DrawTest, DynamicBuffersDiscardAndNoOverwrite)
{
    VertexBuffer* vb = nullptr;
    // Room for two quads, so that one can be added behind another without touching it.
    ASSERT_EQ(m_device->CreateVertexBuffer(8 * sizeof(ScreenVertex), kUsageDynamic | kUsageWriteOnly, kScreenFvf,
                                           Pool::Default, &vb),
              kOk);
    // Writes an 8 x 8 pixel square at column x into four vertices from the given one on. A failed
    // assertion leaves just the lambda, and the test carries on.
    auto write = [&](uint32_t first, uint32_t flags, float x, uint32_t colour) {
        void* data = nullptr;
        ASSERT_EQ(vb->Lock(first * sizeof(ScreenVertex), 4 * sizeof(ScreenVertex), &data, flags), kOk);
        auto* v = static_cast<ScreenVertex*>(data);
        v[0] = {x - 0.5f, -0.5f, 0.5f, 1, colour};
        v[1] = {x + 7.5f, -0.5f, 0.5f, 1, colour};
        v[2] = {x - 0.5f, 7.5f, 0.5f, 1, colour};
        v[3] = {x + 7.5f, 7.5f, 0.5f, 1, colour};
        ASSERT_EQ(vb->Unlock(), kOk);
    };
    m_device->SetFVF(kScreenFvf);
    m_device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    write(0, kLockBufferDiscard, 0, 0xFFFF0000);
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), kOk);
    write(4, kLockBufferNoOverwrite, 16, 0xFF0000FF);  // appended behind the first draw
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleStrip, 4, 2), kOk);
    // Discard gives the buffer fresh storage, so this may write over vertices 0 to 3 although the
    // red draw may not have run yet. All three squares are read after the last draw, so one that
    // lost its vertices would be missing.
    write(0, kLockBufferDiscard, 32, 0xFFFFFFFF);
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), kOk);
    EXPECT_TRUE(Near(kRedPixel, At(4, 4)));
    EXPECT_TRUE(Near(kBluePixel, At(20, 4)));
    EXPECT_TRUE(Near(kWhite, At(36, 4)));

    // Lock misuse.
    void* data = nullptr;
    // One vertex more than the buffer holds. The output pointer must be null after a refusal, so a
    // caller cannot write through an old one.
    EXPECT_EQ(vb->Lock(0, 9 * sizeof(ScreenVertex), &data, 0), kInvalidCall);
    EXPECT_EQ(data, nullptr);
    // Size 0 means up to the end, but the start itself lies past the end here.
    EXPECT_EQ(vb->Lock(9 * sizeof(ScreenVertex), 0, &data, 0), kInvalidCall);
    // Shows that the two refused locks did not leave the buffer locked.
    EXPECT_EQ(vb->Unlock(), kInvalidCall);
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), kOk);
    // Locks do not nest, and the refused second one must leave the first in force, as the next two
    // checks show.
    EXPECT_EQ(vb->Lock(0, 0, &data, 0), kInvalidCall);
    EXPECT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), kInvalidCall);  // still locked
    EXPECT_EQ(vb->Unlock(), kOk);
    m_device->SetStreamSource(0, nullptr, 0, 0);
    // Zero references are left, so unbinding the stream did give up the device's one.
    EXPECT_EQ(vb->Release(), 0u);
}

TEST_F(DrawTest, DeclarationsReadThreeStreams)
{
    // Each element names its stream, then the byte offset within that stream's vertex. The texture
    // coordinate starts at byte 4, so an offset that gets ignored could be noticed.
    const VertexElement elements[] = {
        {0, 0, DeclType::Float4, 0, DeclUsage::PositionT, 0},
        {1, 0, DeclType::PackedColor, 0, DeclUsage::VertexColor, 0},
        {2, 4, DeclType::Float2, 0, DeclUsage::TexCoord, 0},
        kDeclEnd,
    };
    VertexDeclaration* decl = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &decl), kOk);
    // Three elements and the end marker, which is kept in the list.
    EXPECT_EQ(decl->Elements().size(), 4u);
    EXPECT_TRUE(decl->HasPositionT());

    const float positions[4][4] = {{-0.5f, -0.5f, 0.5f, 1}, {31.5f, -0.5f, 0.5f, 1}, {-0.5f, 31.5f, 0.5f, 1}, {31.5f, 31.5f, 0.5f, 1}};
    const uint32_t colours[4] = {0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00};
    const float texcoords[4][3] = {};
    VertexBuffer* streams[3] = {};
    const void* sources[3] = {positions, colours, texcoords};
    const uint32_t sizes[3] = {sizeof positions, sizeof colours, sizeof texcoords};
    // Bytes per vertex in each stream: four floats, one packed colour and three floats. The first
    // of those three floats is skipped by the offset of 4.
    const uint32_t strides[3] = {16, 4, 12};
    for (int i = 0; i < 3; ++i) {
        // The vertex format argument is 0, because the layout comes from the declaration and not
        // from the buffer.
        ASSERT_EQ(m_device->CreateVertexBuffer(sizes[i], 0, 0, Pool::Managed, &streams[i]), kOk);
        void* data = nullptr;
        ASSERT_EQ(streams[i]->Lock(0, 0, &data, 0), kOk);
        memcpy(data, sources[i], sizes[i]);
        streams[i]->Unlock();
        m_device->SetStreamSource(static_cast<uint32_t>(i), streams[i], 0, strides[i]);
    }
    ASSERT_EQ(m_device->SetVertexDeclaration(decl), kOk);
    // A declaration and a vertex format replace each other, so setting one clears the other.
    EXPECT_EQ(m_device->GetFVF(), 0u);
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), kOk);
    EXPECT_TRUE(Near({0, 255, 0, 255}, At(16, 16)));
    EXPECT_TRUE(Near(kBlack, At(40, 40)));

    // Stream 1 unset: the colour reads opaque white.
    m_device->SetStreamSource(1, nullptr, 0, 0);
    ASSERT_EQ(m_device->DrawPrimitive(PrimitiveType::TriangleStrip, 0, 2), kOk);
    EXPECT_TRUE(Near(kWhite, At(16, 16)));

    for (int i = 0; i < 3; ++i) {
        // The stream is unbound before the release, and the declaration below likewise, so that no
        // binding outlives this test's use of them.
        m_device->SetStreamSource(static_cast<uint32_t>(i), nullptr, 0, 0);
        streams[i]->Release();
    }
    m_device->SetVertexDeclaration(nullptr);
    decl->Release();

    // Stream 5 is more than the device accepts. The creation fails and must leave the output
    // pointer null.
    const VertexElement badStream[] = {{5, 0, DeclType::Float3, 0, DeclUsage::Position, 0}, kDeclEnd};
    VertexDeclaration* none = nullptr;
    EXPECT_EQ(m_device->CreateVertexDeclaration(badStream, &none), kInvalidCall);
    EXPECT_EQ(none, nullptr);
}

// These functions work on the format flags alone, so the test does without the fixture and needs
// no device.
TEST(VertexFormats, FvfSizesAndElements)
{
    struct Case {
        uint32_t fvf;
        uint32_t size;
        size_t   elements;
    };
    // A position takes 12 bytes, or 16 with rhw; a normal 12; a colour 4; a coordinate set 8, or
    // 12 with three components. The fourth row adds up to 12 + 12 + 4 + 2 * 8 = 44. The last has
    // two blend weights of 4 bytes: 12 + 8 + 12 = 32.
    const Case cases[] = {
        {kFvfXyz | kFvfDiffuse | kFvfTex1, 24, 3},     // the screen quad
        {kFvfXyz | kFvfDiffuse, 16, 2},                // debug shapes
        {kFvfXyzRhw | kFvfDiffuse | kFvfTex1, 28, 3},
        {kFvfXyz | kFvfNormal | kFvfDiffuse | kFvfTex2, 44, 5},
        {kFvfXyz | kFvfTex1 | FvfTexCoordSize3(0), 24, 2},
        {kFvfXyzB2 | kFvfNormal, 32, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fvf);
        EXPECT_EQ(FvfVertexSize(c.fvf), c.size);
        std::vector<VertexElement> e;
        ASSERT_TRUE(FvfToElements(c.fvf, e));
        // The count has no end marker in it, unlike the element list of a created declaration.
        EXPECT_EQ(e.size(), c.elements);
    }
    std::vector<VertexElement> e;
    ASSERT_TRUE(FvfToElements(kFvfXyz | kFvfDiffuse | kFvfTex1, e));
    // Elements are packed in order: the colour follows 12 bytes of position, and the coordinates
    // follow its 4 bytes, at 16.
    EXPECT_EQ(e[1], (VertexElement{0, 12, DeclType::PackedColor, 0, DeclUsage::VertexColor, 0}));
    EXPECT_EQ(e[2], (VertexElement{0, 16, DeclType::Float2, 0, DeclUsage::TexCoord, 0}));
    EXPECT_FALSE(FvfToElements(0x0F00 | kFvfXyz, e));  // fifteen coordinate sets
}

TEST_F(DrawTest, StatesDefaultsRoundTripAndComeBackAfterReset)
{
    struct Case {
        RenderState state;
        uint32_t    defaultValue;
    };
    const Case cases[] = {
        {RenderState::ZEnable, 1},        {RenderState::ZWriteEnable, 1},  {RenderState::CullMode, 3},
        {RenderState::ZFunc, 4},          {RenderState::SrcBlend, 2},      {RenderState::DestBlend, 1},
        {RenderState::AlphaFunc, 8},      {RenderState::FogEnd, FloatBits(1.0f)}, {RenderState::ColorWriteEnable, 0xF},
        {RenderState::AlphaBlendEnable, 0},
    };
    // Lighting was turned off by the fixture; everything else is at its default.
    for (const Case& c : cases) {
        // Differs from all the defaults in the table, so a call that does not write v fails the
        // comparison.
        uint32_t v = 12345;
        ASSERT_EQ(m_device->GetRenderState(c.state, v), kOk);
        EXPECT_EQ(v, c.defaultValue) << static_cast<int>(c.state);
    }
    uint32_t v = 0;
    // Asks a later stage on purpose: the defaults must be in place for each sampler, not just the
    // first.
    m_device->GetSamplerState(3, SamplerState::AddressU, v);
    EXPECT_EQ(v, static_cast<uint32_t>(TextureAddress::Wrap));
    m_device->GetTextureStageState(0, TextureStageState::ColorOp, v);
    EXPECT_EQ(v, static_cast<uint32_t>(TextureOp::Modulate));
    // One past the last state here and one past the last stage below: the first values that must
    // be refused.
    EXPECT_EQ(m_device->SetRenderState(static_cast<RenderState>(kRenderStateCount), 1), kInvalidCall);
    EXPECT_EQ(m_device->SetSamplerState(kMaxStages, SamplerState::MinFilter, 1), kInvalidCall);

    Matrix t;
    MatrixTranslation(&t, 1, 2, 3);
    m_device->SetTransform(TransformState::World, t);
    // Not the default, so that the reset has something to undo. The world matrix set above serves
    // the same purpose.
    m_device->SetRenderState(RenderState::CullMode, 1);
    Matrix back;
    m_device->GetTransform(TransformState::World, back);
    EXPECT_EQ(back, t);

    // Resets with the parameters already in use, so the states coming back to their defaults are
    // due to the reset itself.
    PresentParameters p = m_device->GetPresentParameters();
    ASSERT_EQ(m_device->Reset(p), kOk);
    m_device->GetRenderState(RenderState::CullMode, v);
    EXPECT_EQ(v, 3u);
    m_device->GetTransform(TransformState::World, back);
    EXPECT_EQ(back, Matrix());
    // The reset also undoes the fixture's change: lighting is on again, and a test that draws
    // after a reset has to turn it off itself.
    m_device->GetRenderState(RenderState::Lighting, v);
    EXPECT_EQ(v, 1u);
}

TEST_F(DrawTest, StageTextureTimesDiffuse)
{
    Texture* texture = nullptr;
    ASSERT_EQ(m_device->CreateTexture(2, 1, 1, 0, Format::A8R8G8B8, Pool::Managed, &texture), kOk);
    LockedRect locked;
    ASSERT_EQ(texture->LockRect(0, locked, nullptr, 0), kOk);
    const uint32_t texels[2] = {0xFFFF8000, 0x80FFFFFF};  // orange; half-transparent white
    // The texture is one row high, so the copy need not step by the row pitch. A taller one would
    // have to be copied row by row.
    memcpy(locked.bits, texels, sizeof texels);
    ASSERT_EQ(texture->UnlockRect(0), kOk);
    ASSERT_EQ(m_device->SetTexture(0, texture), kOk);

    // Position, colour and coordinates, 28 bytes in the order of the format flags set below.
    struct TexturedVertex {
        float    x, y, z, rhw;
        uint32_t colour;
        float    u, v;
    };
    // The quad fills the target and u runs from 0 to 1 across it, so the orange texel covers
    // columns 0 to 31 and the white one the rest. The grey vertex colour is about one half, which
    // makes multiplying by it visible.
    const TexturedVertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFF808080, 0, 0}, {63.5f, -0.5f, 0.5f, 1, 0xFF808080, 1, 0},
                                    {-0.5f, 63.5f, 0.5f, 1, 0xFF808080, 0, 1}, {63.5f, 63.5f, 0.5f, 1, 0xFF808080, 1, 1}};
    m_device->SetFVF(kFvfXyzRhw | kFvfDiffuse | kFvfTex1);
    struct Case {
        const char* name;
        TextureOp   colourOp;
        uint32_t    arg1;
        Pixel       left;  // over the orange texel
    };
    // Modulate multiplies orange (255, 128, 0) by about one half: red 128, green 64, blue 0. The
    // 2x form doubles that to 255 and 128, with red held at the top. The second argument is not
    // set, so it must be the vertex colour by default.
    const Case cases[] = {
        {"modulate", TextureOp::Modulate, kTaTexture, {0, 64, 128, 255}},
        {"texture only", TextureOp::SelectArg1, kTaTexture, {0, 128, 255, 255}},
        {"diffuse only", TextureOp::SelectArg1, kTaDiffuse, {128, 128, 128, 255}},
        {"modulate 2x", TextureOp::Modulate2x, kTaTexture, {0, 128, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_device->SetTextureStageState(0, TextureStageState::ColorOp, static_cast<uint32_t>(c.colourOp));
        m_device->SetTextureStageState(0, TextureStageState::ColorArg1, c.arg1);
        m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(TexturedVertex));
        EXPECT_TRUE(Near(c.left, At(10, 30)));
    }

    // The texture's alpha is the default alpha: blending shows the half-transparent texel.
    m_device->SetTextureStageState(0, TextureStageState::ColorOp, static_cast<uint32_t>(TextureOp::Modulate));
    m_device->SetTextureStageState(0, TextureStageState::ColorArg1, kTaTexture);
    m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0);
    m_device->SetRenderState(RenderState::AlphaBlendEnable, 1);
    m_device->SetRenderState(RenderState::SrcBlend, static_cast<uint32_t>(Blend::SrcAlpha));
    m_device->SetRenderState(RenderState::DestBlend, static_cast<uint32_t>(Blend::InvSrcAlpha));
    m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(TexturedVertex));
    // White times grey is 128, and alpha 0x80 over black halves it to 64. If the vertex alpha of
    // 255 were used, this would read 128.
    EXPECT_TRUE(Near({64, 64, 64, 255}, At(50, 30)));
    // Unbound first, so that the release below gives up the last use of the texture.
    m_device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(DrawTest, StretchRectScalesWithLinearFiltering)
{
    // Left half red, right half blue on the back buffer.
    Rect right{32, 0, 64, 64};
    m_device->Clear(kClearTarget, 0xFFFF0000, 1.0f, 0);
    m_device->Clear(1, &right, kClearTarget, 0xFF0000FF, 1.0f, 0);
    Surface* back = nullptr;
    Surface* small = nullptr;
    // The caller gets a reference of its own to the back buffer and has to release it, as the end
    // of the test does.
    ASSERT_EQ(m_device->GetBackBuffer(0, 0, &back), kOk);
    // Four columns from 64 put the seam between the second and third, so each half keeps two
    // columns of its own colour.
    ASSERT_EQ(m_device->CreateRenderTarget(4, 4, Format::X8R8G8B8, kMultiSampleNone, 0, false, &small), kOk);
    ASSERT_EQ(m_device->StretchRect(back, nullptr, small, nullptr, TextureFilter::Linear), kOk);
    std::vector<uint8_t> bgra;
    ASSERT_TRUE(small->ReadBgra(bgra));
    ASSERT_EQ(bgra.size(), 4u * 4u * 4u);
    // Byte 2 is the red of the first pixel. Byte 12 is the blue of the fourth, at 3 * 4.
    EXPECT_EQ(bgra[2], 255);   // first pixel red
    EXPECT_EQ(bgra[12], 255);  // last of the row blue

    // Back up, scaled into the top-left quarter: the seam between the halves is filtered.
    Rect quarter{0, 0, 32, 32};
    m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(m_device->StretchRect(small, nullptr, back, &quarter, TextureFilter::Linear), kOk);
    EXPECT_TRUE(Near(kRedPixel, At(1, 1)));
    EXPECT_TRUE(Near(kBluePixel, At(30, 30)));
    // Each of the four columns is 8 pixels wide in the quarter, so the colours meet at column 16.
    // The test asks for some of both and not for exact values.
    Pixel seam = At(16, 10);
    EXPECT_GT(seam.r, 40);
    EXPECT_GT(seam.b, 40);  // both halves mixed at the seam
    EXPECT_TRUE(Near(kBlack, At(40, 40)));  // outside the rectangle untouched
    // Point filtering keeps hard edges.
    ASSERT_EQ(m_device->StretchRect(small, nullptr, back, &quarter, TextureFilter::Point), kOk);
    // Column 15 is next to the seam, where linear filtering would mix. With point filtering one of
    // the two colours must be there in full.
    Pixel hard = At(15, 10);
    EXPECT_TRUE(hard.r == 255 || hard.b == 255);

    // One column wider than the 64 pixel source. It is refused, not cut down to fit.
    Rect outside{0, 0, 65, 64};
    EXPECT_EQ(m_device->StretchRect(back, &outside, small, nullptr, TextureFilter::Linear), kInvalidCall);
    // A surface cannot be copied onto itself, even with the same area on both sides.
    EXPECT_EQ(m_device->StretchRect(back, nullptr, back, nullptr, TextureFilter::Linear), kInvalidCall);
    EXPECT_EQ(m_device->StretchRect(nullptr, nullptr, small, nullptr, TextureFilter::Linear), kInvalidCall);
    small->Release();
    back->Release();
}

TEST_F(DrawTest, LostDeviceDrawsNothing)
{
    m_device->SimulateLoss();
    const uint64_t before = m_device->DrawCallCount();
    m_device->SetFVF(kScreenFvf);
    const ScreenVertex v[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF}, {60, 0, 0.5f, 1, 0xFFFFFFFF}, {0, 60, 0.5f, 1, 0xFFFFFFFF}};
    // The draw reports success although nothing is drawn, so a game's drawing code need not handle
    // the loss. It learns of it from Present or TestCooperativeLevel.
    EXPECT_EQ(m_device->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(ScreenVertex)), kOk);
    // The count covers draws that were really sent, which is how the test tells a skipped draw
    // from a done one.
    EXPECT_EQ(m_device->DrawCallCount(), before);
}

}  // namespace
