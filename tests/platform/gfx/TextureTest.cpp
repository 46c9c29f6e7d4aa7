// Textures, surfaces and render targets on a real context: what is written is what is read,
// targets keep their top row first, depth textures and the null format, bindings follow releases.

#include "TextureFixture.h"

#include "platform/gfx/Effect.h"
#include "platform/gfx/SurfaceRendering.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace {

using namespace gfx;
using gfxtest::PixelAt;

// Adds the drawing helper shared by the tests that run an effect. An ASSERT that fails inside it
// ends only the helper, and the calling test goes on. Opening and closing the scene is left to the
// caller.
class TextureTest : public gfxtest::TextureFixture {
protected:
    // The effect's one pass over a quad past the edges of clip space, so no edge runs through
    // pixel centres.
    void DrawCoveringQuad(Effect* effect)
    {
        // Clip space ends at 1, so corners at 1.5 cover the whole viewport. The corners run upper
        // left, upper right, lower left, lower right, the order a strip needs to form a rectangle
        // from two triangles.
        const float quad[4][3] = {{-1.5f, 1.5f, 0.5f}, {1.5f, 1.5f, 0.5f}, {-1.5f, -1.5f, 0.5f}, {1.5f, -1.5f, 0.5f}};
        uint32_t passes = 0;
        ASSERT_EQ(effect->Begin(&passes, 0), kOk);
        // Only pass 0 is drawn, so an effect with more passes has to be refused here.
        ASSERT_EQ(passes, 1u);
        ASSERT_EQ(effect->BeginPass(0), kOk);
        ASSERT_EQ(m_device->SetFVF(kFvfXyz), kOk);
        // Two strip triangles use four vertices. The stride is three floats, 12 bytes, which
        // matches the position-only vertex format set above.
        ASSERT_EQ(m_device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(quad[0])), kOk);
        effect->EndPass();
        effect->End();
    }
};

// One format with the exact size of its 4x4 level. The row size times the row count is the number
// of bytes written and read back.
struct LockCase {
    const char* name;
    Format      format;
    uint32_t    usage;
    Pool        pool;
    uint32_t    bytesPerRow4;  // bytes of a 4-pixel (or one-block) wide level row
    uint32_t    rows4;         // rows of a 4-high level (blocks count one)
};

// What Lock writes comes back unchanged from a fresh lock, in every format the loader hands out
// and every target format, sizes not powers of two included.
TEST_F(TextureTest, LockedBytesComeBackInEveryFormat)
{
    // Rows carry no padding: four R8G8B8 pixels take 12 bytes. A compressed 4x4 level is a single
    // block, so it has one row of 8 bytes for DXT1 and 16 for DXT3 and DXT5.
    const LockCase cases[] = {
        {"X8R8G8B8", Format::X8R8G8B8, 0, Pool::Managed, 16, 4},
        {"A8R8G8B8", Format::A8R8G8B8, 0, Pool::Managed, 16, 4},
        {"R8G8B8", Format::R8G8B8, 0, Pool::Managed, 12, 4},
        {"R5G6B5", Format::R5G6B5, 0, Pool::Managed, 8, 4},
        {"A1R5G5B5", Format::A1R5G5B5, 0, Pool::Managed, 8, 4},
        {"A4R4G4B4", Format::A4R4G4B4, 0, Pool::Managed, 8, 4},
        {"L8", Format::L8, 0, Pool::Managed, 4, 4},
        {"A8L8", Format::A8L8, 0, Pool::Managed, 8, 4},
        {"A8B8G8R8", Format::A8B8G8R8, 0, Pool::Managed, 16, 4},
        {"R16F", Format::R16F, kUsageRenderTarget, Pool::Default, 8, 4},
        {"G32R32F", Format::G32R32F, kUsageRenderTarget, Pool::Default, 32, 4},
        {"A16B16G16R16F", Format::A16B16G16R16F, kUsageRenderTarget, Pool::Default, 32, 4},
        {"dynamic", Format::A8R8G8B8, kUsageDynamic, Pool::Default, 16, 4},
        {"DXT1", Format::DXT1, 0, Pool::Managed, 8, 1},
        {"DXT3", Format::DXT3, 0, Pool::Managed, 16, 1},
        {"DXT5", Format::DXT5, 0, Pool::Managed, 16, 1},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.name);
        Texture* texture = nullptr;
        ASSERT_EQ(m_device->CreateTexture(4, 4, 1, c.usage, c.format, c.pool, &texture), kOk);
        LockedRect locked;
        ASSERT_EQ(texture->LockRect(0, locked, nullptr, 0), kOk);
        // The copy below moves the whole level in one piece, which is right only while the pitch
        // equals the row size.
        ASSERT_EQ(locked.pitch, static_cast<int32_t>(c.bytesPerRow4));
        std::vector<uint8_t> written(static_cast<size_t>(c.bytesPerRow4) * c.rows4);
        // Since 37 is odd, the pattern runs through 256 different byte values before it repeats:
        // 11, 48, 85 and so on. A shifted or swapped byte therefore shows.
        for (size_t i = 0; i < written.size(); ++i)
            written[i] = static_cast<uint8_t>(i * 37 + 11);
        // Arbitrary bytes could form a NaN, whose bits need not survive a conversion, so the float
        // formats get chosen values instead.
        if (c.format == Format::R16F || c.format == Format::A16B16G16R16F) {
            // Half floats that survive exactly: 1.0, 0.5, 2.0, -1.0 in turn.
            const uint16_t halves[] = {0x3C00, 0x3800, 0x4000, 0xBC00};
            for (size_t i = 0; i < written.size() / 2; ++i)
                std::memcpy(&written[i * 2], &halves[i % 4], 2);
        } else if (c.format == Format::G32R32F) {
            for (size_t i = 0; i < written.size() / 4; ++i) {
                // Steps of a quarter from -1.0 up to 6.75 for the 32 floats of this level, each of
                // which a float holds exactly.
                float f = static_cast<float>(i) * 0.25f - 1.0f;
                std::memcpy(&written[i * 4], &f, 4);
            }
        }
        std::memcpy(locked.bits, written.data(), written.size());
        ASSERT_EQ(texture->UnlockRect(0), kOk);

        // A second, read-only lock, so that the bytes come from the texture and not from the
        // pointer just written through.
        ASSERT_EQ(texture->LockRect(0, locked, nullptr, kLockReadOnly), kOk);
        // Copied out before the unlock, because the pointer may be used only while the level is
        // locked.
        std::vector<uint8_t> read(static_cast<const uint8_t*>(locked.bits),
                                  static_cast<const uint8_t*>(locked.bits) + written.size());
        ASSERT_EQ(texture->UnlockRect(0), kOk);
        EXPECT_EQ(read, written);
        // A count of 0 shows that neither the locks nor the device kept a reference.
        EXPECT_EQ(texture->Release(), 0u);
    }
}

TEST_F(TextureTest, LevelsKeepExactSizesAndRectanglesLandWhereAsked)
{
    Texture* texture = nullptr;
    // A level count of 0 asks for the full chain. Each size is halved and rounded down but never
    // below 1, so 13x6 gives four levels.
    ASSERT_EQ(m_device->CreateTexture(13, 6, 0, 0, Format::A8R8G8B8, Pool::Managed, &texture), kOk);
    ASSERT_EQ(texture->GetLevelCount(), 4u);  // 13x6, 6x3, 3x1, 1x1
    const uint32_t sizes[][2] = {{13, 6}, {6, 3}, {3, 1}, {1, 1}};
    for (uint32_t level = 0; level < 4; ++level) {
        SurfaceDesc desc;
        ASSERT_EQ(texture->GetLevelDesc(level, desc), kOk);
        EXPECT_EQ(desc.width, sizes[level][0]);
        EXPECT_EQ(desc.height, sizes[level][1]);
        EXPECT_EQ(desc.format, Format::A8R8G8B8);
        EXPECT_EQ(desc.pool, Pool::Managed);
    }
    SurfaceDesc none;
    // Levels count from 0, so 4 is the first index past the end.
    EXPECT_EQ(texture->GetLevelDesc(4, none), kInvalidCall);

    LockedRect locked;
    // Zeroes the whole level, so that the texels next to the rectangle written later have a known
    // value.
    ASSERT_EQ(texture->LockRect(0, locked, nullptr, kLockDiscard), kOk);
    std::memset(locked.bits, 0, static_cast<size_t>(locked.pitch) * 6);
    // The refused second lock must leave the first one in force, since the unlock that follows is
    // expected to succeed.
    EXPECT_EQ(texture->LockRect(0, locked, nullptr, 0), kInvalidCall) << "locked twice";
    ASSERT_EQ(texture->UnlockRect(0), kOk);
    EXPECT_EQ(texture->UnlockRect(0), kInvalidCall) << "unlocked twice";

    // The right and bottom edges are not included: this covers columns 5 and 6 of rows 2 and 3.
    Rect rect{5, 2, 7, 4};
    ASSERT_EQ(texture->LockRect(0, locked, &rect, 0), kOk);
    // For a partial lock the pointer starts at the rectangle's own corner, so row[0] is texel (5,
    // 2) and row[1] is (6, 2).
    auto* row = static_cast<uint32_t*>(locked.bits);
    row[0] = 0xFF112233;
    row[1] = 0xFF445566;
    // The pitch remains that of the locked memory, so adding it in bytes leads to row 3. Only
    // row[1] is written there, which leaves (5, 3) at zero.
    row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + locked.pitch);
    row[1] = 0x80778899;
    ASSERT_EQ(texture->UnlockRect(0), kOk);

    Surface* surface = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), kOk);
    std::vector<uint8_t> bgra;
    ASSERT_TRUE(surface->ReadBgra(bgra));
    EXPECT_EQ(PixelAt(bgra, 13, 5, 2), 0xFF112233u);
    EXPECT_EQ(PixelAt(bgra, 13, 6, 2), 0xFF445566u);
    EXPECT_EQ(PixelAt(bgra, 13, 6, 3), 0x80778899u);
    // One texel inside the rectangle that was not written, and below it one just outside. Both
    // must still hold the zero from the first lock.
    EXPECT_EQ(PixelAt(bgra, 13, 5, 3), 0u);
    EXPECT_EQ(PixelAt(bgra, 13, 4, 2), 0u);

    // In turn: a negative left edge, a right edge past 13, a bottom edge past 6, a rectangle of no
    // width, and one whose right edge lies left of its left edge.
    const Rect bad[] = {{-1, 0, 2, 2}, {0, 0, 14, 2}, {0, 0, 2, 7}, {3, 3, 3, 4}, {4, 1, 2, 3}};
    for (const Rect& r : bad)
        EXPECT_EQ(texture->LockRect(0, locked, &r, 0), kInvalidCall) << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2;
    EXPECT_EQ(texture->LockRect(4, locked, nullptr, 0), kInvalidCall);

    // The level surface is the texture's: its references are the texture's, and it is the same
    // object each time.
    Surface* again = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &again), kOk);
    EXPECT_EQ(again, surface);
    EXPECT_EQ(again->GetContainer(), texture);
    again->Release();
    // The texture has held three references, one from its creation and one from each
    // GetSurfaceLevel. Both surface references must go before the last Release can return 0.
    surface->Release();
    EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(TextureTest, RefusesRequestsNoTextureCanMeet)
{
    struct Bad {
        const char* name;
        uint32_t    width, height, usage;
        Format      format;
        Pool        pool;
    };
    // Apart from the mistake in its name each request is meant to be ordinary, so that the refusal
    // comes from that one value.
    const Bad cases[] = {
        {"zero width", 0, 4, 0, Format::A8R8G8B8, Pool::Managed},
        {"zero height", 4, 0, 0, Format::A8R8G8B8, Pool::Managed},
        {"too big", 20000, 4, 0, Format::A8R8G8B8, Pool::Managed},
        {"target in the managed pool", 4, 4, kUsageRenderTarget, Format::A8R8G8B8, Pool::Managed},
        {"dynamic in the managed pool", 4, 4, kUsageDynamic, Format::A8R8G8B8, Pool::Managed},
        {"compressed target", 4, 4, kUsageRenderTarget, Format::DXT1, Pool::Default},
        {"depth format as colour", 4, 4, 0, Format::D24S8, Pool::Default},
        {"colour format as depth", 4, 4, kUsageDepthStencil, Format::A8R8G8B8, Pool::Default},
        {"null format texture", 4, 4, kUsageRenderTarget, kFormatNull, Pool::Default},
        {"unknown format", 4, 4, 0, Format::Unknown, Pool::Managed},
    };
    for (const Bad& c : cases) {
        // Starts as a non-null pointer that is never followed, so the null check below proves that
        // a failed call clears its output.
        Texture* texture = reinterpret_cast<Texture*>(this);
        EXPECT_EQ(m_device->CreateTexture(c.width, c.height, 1, c.usage, c.format, c.pool, &texture), kInvalidCall)
            << c.name;
        EXPECT_EQ(texture, nullptr) << c.name;
    }
    Surface* surface = reinterpret_cast<Surface*>(this);
    EXPECT_EQ(m_device->CreateDepthStencilSurface(8, 8, Format::A8R8G8B8, kMultiSampleNone, 0, true, &surface),
              kInvalidCall);
    EXPECT_EQ(surface, nullptr);
    // The same rule as for textures: neither a depth format nor a compressed one can be a colour
    // target.
    EXPECT_EQ(m_device->CreateRenderTarget(8, 8, Format::D16, kMultiSampleNone, 0, false, &surface), kInvalidCall);
    EXPECT_EQ(m_device->CreateRenderTarget(8, 8, Format::DXT5, kMultiSampleNone, 0, false, &surface), kInvalidCall);
    CubeTexture* cube = nullptr;
    EXPECT_EQ(m_device->CreateCubeTexture(0, 1, kUsageRenderTarget, Format::X8R8G8B8, Pool::Default, &cube),
              kInvalidCall);
    // With nowhere to put the result the call must be refused rather than write through null.
    EXPECT_EQ(m_device->CreateTexture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, nullptr), kInvalidCall);
}

// A channel count of 0 selects the byte read-back. Otherwise the target is read as that many
// floats for each pixel.
struct TargetCase {
    const char* name;
    Format      format;
    uint32_t    channels;  // read back as floats when non-zero
};

// Clearing the top rows of a target shows in the first rows read back, in every target format;
// target 0 set brings the viewport to the whole target, and a viewport the back buffer could
// not hold is fine on a larger target.
TEST_F(TextureTest, RenderTargetsKeepTheirTopRowFirst)
{
    const TargetCase cases[] = {
        {"X8R8G8B8", Format::X8R8G8B8, 0},   {"A8R8G8B8", Format::A8R8G8B8, 0},
        {"R5G6B5", Format::R5G6B5, 0},       {"R16F", Format::R16F, 1},
        {"G32R32F", Format::G32R32F, 2},     {"A16B16G16R16F", Format::A16B16G16R16F, 4},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        Texture* texture = nullptr;
        // Larger than the 64x48 back buffer in both directions, so a viewport or limit still taken
        // from the back buffer would show.
        ASSERT_EQ(m_device->CreateTexture(96, 80, 1, kUsageRenderTarget, c.format, Pool::Default, &texture), kOk);
        Surface* surface = nullptr;
        ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), kOk);
        ASSERT_EQ(m_device->SetRenderTarget(0, surface), kOk);
        Viewport vp;
        m_device->GetViewport(vp);
        EXPECT_EQ(vp, (Viewport{0, 0, 96, 80, 0.0f, 1.0f}));

        // The back buffer's depth is smaller than this target: draw without depth.
        ASSERT_EQ(m_device->SetDepthStencilSurface(nullptr), kOk);
        // Clearing depth with no depth surface set is an error and is not silently ignored.
        EXPECT_EQ(m_device->Clear(kClearZBuffer, 0, 1.0f, 0), kInvalidCall);
        ASSERT_EQ(m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0), kOk);
        // Wider than the back buffer: the target is what bounds it now.
        ASSERT_EQ(m_device->SetViewport(Viewport{0, 0, 96, 3, 0.0f, 1.0f}), kOk);
        // A clear touches only the viewport, so just rows 0 to 2 turn white and the rest stays
        // black.
        ASSERT_EQ(m_device->Clear(kClearTarget, 0xFFFFFFFF, 1.0f, 0), kOk);

        if (c.channels == 0) {
            std::vector<uint8_t> bgra;
            ASSERT_TRUE(surface->ReadBgra(bgra));
            // Row 2 is the last white row and row 3 the first black one, so an image stored upside
            // down or off by one row fails.
            EXPECT_EQ(PixelAt(bgra, 96, 0, 0), 0xFFFFFFFFu);
            EXPECT_EQ(PixelAt(bgra, 96, 95, 2), 0xFFFFFFFFu);
            // Alpha is masked away because X8R8G8B8 and R5G6B5 store none.
            EXPECT_EQ(PixelAt(bgra, 96, 0, 3) & 0x00FFFFFFu, 0u);
            EXPECT_EQ(PixelAt(bgra, 96, 95, 79) & 0x00FFFFFFu, 0u);
        } else {
            std::vector<float> values;
            ASSERT_TRUE(surface->ReadFloats(values, c.channels));
            EXPECT_EQ(values[0], 1.0f);
            // The index is (row * width + column) * channels. With four channels the last pixel of
            // row 2 starts at (2*96 + 95) * 4 = 1148.
            EXPECT_EQ(values[(2 * 96 + 95) * c.channels], 1.0f);
            EXPECT_EQ(values[(3 * 96) * c.channels], 0.0f);
            EXPECT_EQ(values[(79 * 96 + 95) * c.channels], 0.0f);
        }
        // The back buffer was not touched.
        Surface* back = nullptr;
        ASSERT_EQ(m_device->GetBackBuffer(0, 0, &back), kOk);
        ASSERT_EQ(m_device->SetRenderTarget(0, back), kOk);
        back->Release();
        // Reset gets a copy, so m_params stays as SetUp left it for the next round.
        PresentParameters params = m_params;
        ASSERT_EQ(m_device->Reset(params), kOk);  // the automatic depth buffer again
        m_device->GetViewport(vp);
        EXPECT_EQ(vp, (Viewport{0, 0, 64, 48, 0.0f, 1.0f}));
        // The same viewport was accepted on the 96 wide target. Now the 64 wide back buffer is the
        // limit again.
        EXPECT_EQ(m_device->SetViewport(Viewport{0, 0, 96, 3, 0.0f, 1.0f}), kInvalidCall);
        surface->Release();
        EXPECT_EQ(texture->Release(), 0u);
    }
}

// A shadow pass: no colour memory, a depth texture that keeps what was cleared into it, and
// compare sampling set on it.
TEST_F(TextureTest, NullColourTargetWithDepthTexture)
{
    // One format with stencil bits and one without, because the clear flags have to follow the
    // format.
    for (Format depthFormat : {Format::D24S8, Format::D16}) {
        SCOPED_TRACE(static_cast<uint32_t>(depthFormat));
        Surface* null = nullptr;
        // This target has a size but no pixels. It fills the colour slot, which may not be empty,
        // while only depth is of interest.
        ASSERT_EQ(m_device->CreateRenderTarget(32, 32, kFormatNull, kMultiSampleNone, 0, false, &null), kOk);
        std::vector<uint8_t> nothing;
        // With no colour memory there is nothing to return, so the read reports failure.
        EXPECT_FALSE(null->ReadBgra(nothing));
        Texture* depth = nullptr;
        ASSERT_EQ(m_device->CreateTexture(32, 32, 1, kUsageDepthStencil, depthFormat, Pool::Default, &depth), kOk);
        Surface* depthSurface = nullptr;
        ASSERT_EQ(depth->GetSurfaceLevel(0, &depthSurface), kOk);
        EXPECT_EQ(m_device->SetRenderTarget(0, depthSurface), kInvalidCall) << "depth is no colour target";
        ASSERT_EQ(m_device->SetRenderTarget(0, null), kOk);
        ASSERT_EQ(m_device->SetDepthStencilSurface(depthSurface), kOk);
        // The stencil flag is added only for D24S8. A stencil clear on D16 is refused, as checked
        // just below. The colour flag is accepted even though the target has no memory.
        const uint32_t flags = kClearTarget | kClearZBuffer | (depthFormat == Format::D24S8 ? kClearStencil : 0);
        ASSERT_EQ(m_device->Clear(flags, 0xFFFFFFFF, 0.25f, 0), kOk);
        if (depthFormat == Format::D16) {
            EXPECT_EQ(m_device->Clear(kClearStencil, 0, 1.0f, 0), kInvalidCall);
        }
        // Covers columns 0 to 7 and rows 0 to 3. The checks below take (7, 3) as the last texel
        // inside and (8, 3) and (0, 4) as the first outside.
        Rect corner{0, 0, 8, 4};
        // This overload takes a rectangle count and the rectangles first. Depth outside them keeps
        // the 0.25 of the full clear.
        ASSERT_EQ(m_device->Clear(1, &corner, kClearZBuffer, 0, 0.75f, 0), kOk);

        std::vector<float> z;
        ASSERT_TRUE(depthSurface->ReadFloats(z, 1));
        // The tolerance leaves room for rounding: a 16-bit depth moves in steps of about 0.000015.
        EXPECT_NEAR(z[0], 0.75f, 1e-3f);
        EXPECT_NEAR(z[3 * 32 + 7], 0.75f, 1e-3f);
        EXPECT_NEAR(z[3 * 32 + 8], 0.25f, 1e-3f);
        EXPECT_NEAR(z[4 * 32], 0.25f, 1e-3f);
        EXPECT_NEAR(z[31 * 32 + 31], 0.25f, 1e-3f);

        // Releasing what is bound leaves the back buffer and no depth, not a dangling binding.
        depthSurface->Release();
        // The texture is still bound as depth, yet the count reaches 0: a binding holds no
        // reference and is dropped when the object goes.
        EXPECT_EQ(depth->Release(), 0u);
        Surface* current = nullptr;
        EXPECT_EQ(m_device->GetDepthStencilSurface(&current), kNotAvailable);
        // Target 0 can never be empty, so losing the bound target brings the back buffer in, as
        // the kind check shows.
        EXPECT_EQ(null->Release(), 0u);
        ASSERT_EQ(m_device->GetRenderTarget(0, &current), kOk);
        EXPECT_EQ(current->GetKind(), Surface::Kind::BackBuffer);
        current->Release();
        Surface* autoDepth = nullptr;
        // Put the automatic one back for the next round.
        m_device->SetDepthStencilSurface(nullptr);
        // Dropping the depth surface does not bring the automatic one back. Only the Reset below
        // does that.
        EXPECT_EQ(m_device->Clear(kClearZBuffer, 0, 1.0f, 0), kInvalidCall);
        PresentParameters params = m_params;
        ASSERT_EQ(m_device->Reset(params), kOk);
        ASSERT_EQ(m_device->GetDepthStencilSurface(&autoDepth), kOk);
        EXPECT_EQ(autoDepth->GetKind(), Surface::Kind::AutoDepth);
        autoDepth->Release();
    }
}

// A depth texture read through a shadow sampler compares instead of returning depth: a
// reference of 0.5 passes where 0.75 was written and fails where 0.25 was.
TEST_F(TextureTest, DepthTexturesCompareWhenSampled)
{
    Texture* depth = nullptr;
    ASSERT_EQ(m_device->CreateTexture(8, 8, 1, kUsageDepthStencil, Format::D24S8, Pool::Default, &depth), kOk);
    Surface* depthSurface = nullptr;
    depth->GetSurfaceLevel(0, &depthSurface);
    Surface* null = nullptr;
    ASSERT_EQ(m_device->CreateRenderTarget(8, 8, kFormatNull, kMultiSampleNone, 0, false, &null), kOk);
    ASSERT_EQ(m_device->SetRenderTarget(0, null), kOk);
    ASSERT_EQ(m_device->SetDepthStencilSurface(depthSurface), kOk);
    ASSERT_EQ(m_device->Clear(kClearZBuffer, 0, 0.75f, 0), kOk);
    // Columns 0 to 3 become 0.25 while columns 4 to 7 keep 0.75, one half for each outcome of the
    // comparison.
    Rect left{0, 0, 4, 8};
    ASSERT_EQ(m_device->Clear(1, &left, kClearZBuffer, 0, 0.25f, 0), kOk);

    Texture* result = nullptr;
    ASSERT_EQ(m_device->CreateTexture(8, 8, 1, kUsageRenderTarget, Format::A8R8G8B8, Pool::Default, &result), kOk);
    Surface* resultSurface = nullptr;
    result->GetSurfaceLevel(0, &resultSurface);
    ASSERT_EQ(m_device->SetRenderTarget(0, resultSurface), kOk);
    // The depth texture must leave the depth slot before it is sampled, because reading a texture
    // that is also attached for drawing is undefined in OpenGL.
    ASSERT_EQ(m_device->SetDepthStencilSurface(nullptr), kOk);
    // Blue is neither of the two possible results, so a pixel the quad missed cannot pass for a
    // black or white one.
    ASSERT_EQ(m_device->Clear(kClearTarget, 0xFF0000FF, 1.0f, 0), kOk);

    // The third coordinate of a sampler2DShadow lookup is the reference, here 0.5. Dividing
    // gl_FragCoord by 8 hits texel centres: pixel 1 reads at 1.5/8. Point filtering keeps the two
    // halves from blending along their border.
    const std::string text =
        "fxo 1\n"
        "parameter texture g_Shadow\n"
        "sampler s_Shadow\n    stage 0\n    texture g_Shadow\n    MinFilter Point\n    MagFilter Point\nend\n"
        "glsl vertex VS\nin vec4 vs_Position;\n"
        "void main() { gl_Position = vec4(vs_Position.xyz, 1.0); }\n"
        "endglsl\n"
        "glsl fragment FS\nuniform sampler2DShadow s_Shadow;\nout vec4 o_Color;\n"
        "void main() { o_Color = vec4(vec3(texture(s_Shadow, vec3(gl_FragCoord.xy / 8.0, 0.5))), 1.0); }\n"
        "endglsl\n"
        "technique Shadow\n    valid always\n    pass P0\n        vertex VS\n        fragment FS\n"
        "        ZEnable false\n        CullMode None\n    end\nend\n";
    Effect* effect = nullptr;
    std::string errors;
    ASSERT_EQ(Effect::CreateFromText(m_device, text, &effect, &errors), kOk) << errors;
    // The parameter carries the texture, and the sampler declared with it puts it on stage 0 for
    // the pass.
    ASSERT_EQ(effect->SetTexture(effect->GetParameterByName("g_Shadow"), depth), kOk);
    ASSERT_EQ(m_device->BeginScene(), kOk);
    DrawCoveringQuad(effect);
    ASSERT_EQ(m_device->EndScene(), kOk);

    std::vector<uint8_t> bgra;
    ASSERT_TRUE(resultSurface->ReadBgra(bgra));
    // The first and the last row, since the split runs from left to right and must look the same
    // at both ends.
    for (uint32_t y : {0u, 7u}) {
        EXPECT_EQ(PixelAt(bgra, 8, 1, y), 0xFF000000u) << "0.5 is not nearer than 0.25";
        EXPECT_EQ(PixelAt(bgra, 8, 6, y), 0xFFFFFFFFu) << "0.5 is nearer than 0.75";
    }
    effect->Release();

    // The back buffer becomes target 0 again first, so the surfaces released below are no longer
    // in use as targets.
    Surface* back = nullptr;
    m_device->GetBackBuffer(0, 0, &back);
    m_device->SetRenderTarget(0, back);
    back->Release();
    resultSurface->Release();
    result->Release();
    null->Release();
    depthSurface->Release();
    EXPECT_EQ(depth->Release(), 0u);
}

// Two targets at once: one pass writes each its own colour; target 1 unset leaves target 0 alone.
TEST_F(TextureTest, TwoRenderTargetsTakeOneOutputEach)
{
    Texture* textures[2] = {};
    Surface* surfaces[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(m_device->CreateTexture(8, 8, 1, kUsageRenderTarget, Format::A8R8G8B8, Pool::Default, &textures[i]),
                  kOk);
        textures[i]->GetSurfaceLevel(0, &surfaces[i]);
    }
    // Both targets have the same size and format and are set before the draw, so a single pass
    // fills the two of them.
    ASSERT_EQ(m_device->SetRenderTarget(0, surfaces[0]), kOk);
    ASSERT_EQ(m_device->SetRenderTarget(1, surfaces[1]), kOk);
    ASSERT_EQ(m_device->SetDepthStencilSurface(nullptr), kOk);
    ASSERT_EQ(m_device->Clear(kClearTarget, 0xFF000000, 1.0f, 0), kOk);
    // Each output's location is the number of the target it goes to: red to target 0 and green to
    // target 1.
    const std::string text =
        "fxo 1\n"
        "glsl vertex VS\nin vec4 vs_Position;\nvoid main() { gl_Position = vec4(vs_Position.xyz, 1.0); }\nendglsl\n"
        "glsl fragment FS\nlayout(location = 0) out vec4 o_First;\nlayout(location = 1) out vec4 o_Second;\n"
        "void main() { o_First = vec4(1.0, 0.0, 0.0, 1.0); o_Second = vec4(0.0, 1.0, 0.0, 1.0); }\nendglsl\n"
        "technique Both\n    valid always\n    pass P0\n        vertex VS\n        fragment FS\n"
        "        ZEnable false\n        CullMode None\n    end\nend\n";
    Effect* effect = nullptr;
    std::string errors;
    ASSERT_EQ(Effect::CreateFromText(m_device, text, &effect, &errors), kOk) << errors;
    // An ASSERT that fails inside the lambda returns from the lambda only. The pixel checks after
    // each call are what catch a missing draw.
    auto draw = [&] {
        ASSERT_EQ(m_device->BeginScene(), kOk);
        DrawCoveringQuad(effect);
        ASSERT_EQ(m_device->EndScene(), kOk);
    };
    draw();
    std::vector<uint8_t> first, second;
    ASSERT_TRUE(surfaces[0]->ReadBgra(first));
    ASSERT_TRUE(surfaces[1]->ReadBgra(second));
    EXPECT_EQ(PixelAt(first, 8, 3, 3), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(second, 8, 3, 3), 0xFF00FF00u);

    // Target 1 unset: the second output goes nowhere.
    ASSERT_EQ(m_device->SetRenderTarget(1, nullptr), kOk);
    Rect all{0, 0, 8, 8};
    // Surface 1 becomes target 0 just long enough to be cleared to blue. That wipes the green of
    // the first draw, so a second output that still arrived there would be noticed.
    ASSERT_EQ(m_device->SetRenderTarget(0, surfaces[1]), kOk);
    ASSERT_EQ(m_device->Clear(1, &all, kClearTarget, 0xFF0000FF, 1.0f, 0), kOk);
    ASSERT_EQ(m_device->SetRenderTarget(0, surfaces[0]), kOk);
    draw();
    ASSERT_TRUE(surfaces[1]->ReadBgra(second));
    // Still blue, so the second draw wrote to surface 0 alone although the shader has two outputs.
    EXPECT_EQ(PixelAt(second, 8, 3, 3), 0xFF0000FFu);

    effect->Release();
    Surface* back = nullptr;
    m_device->GetBackBuffer(0, 0, &back);
    m_device->SetRenderTarget(0, back);
    back->Release();
    for (int i = 0; i < 2; ++i) {
        surfaces[i]->Release();
        EXPECT_EQ(textures[i]->Release(), 0u);
    }
}

// The targets' framebuffer keeps its attachments between draws: a draw after a change of target,
// and into a texture made after the last target went (which may get its name), lands in the new one.
TEST_F(TextureTest, DrawsLandInTheTargetSetLast)
{
    // The colour is a parameter, so one effect can mark each draw and the pixel tells which draw
    // reached which target.
    const std::string text =
        "fxo 1\nparameter float4 g_Colour\n"
        "glsl vertex VS\nin vec4 vs_Position;\nvoid main() { gl_Position = vec4(vs_Position.xyz, 1.0); }\nendglsl\n"
        "glsl fragment FS\nuniform vec4 g_Colour;\nout vec4 o_Colour;\nvoid main() { o_Colour = g_Colour; }\nendglsl\n"
        "technique Fill\n    valid always\n    pass P0\n        vertex VS\n        fragment FS\n"
        "        ZEnable false\n        CullMode None\n    end\nend\n";
    Effect* effect = nullptr;
    std::string errors;
    ASSERT_EQ(Effect::CreateFromText(m_device, text, &effect, &errors), kOk) << errors;
    // Nothing is cleared here, so the colour found later can come only from the draw. The
    // parameter is set before Begin, ahead of the pass that uses it.
    auto fill = [&](Surface* target, float r, float g, float b) {
        ASSERT_EQ(m_device->SetRenderTarget(0, target), kOk);
        effect->SetVector(effect->GetParameterByName("g_Colour"), Vector4(r, g, b, 1.0f));
        DrawCoveringQuad(effect);
    };
    auto make = [&](Texture*& texture, Surface*& surface) {
        ASSERT_EQ(m_device->CreateTexture(8, 8, 1, kUsageRenderTarget, Format::A8R8G8B8, Pool::Default, &texture), kOk);
        ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), kOk);
    };
    // A failed read returns 0, which matches none of the expected colours, so it fails the
    // comparison.
    auto centre = [](Surface* surface) {
        std::vector<uint8_t> bgra;
        return surface->ReadBgra(bgra) ? PixelAt(bgra, 8, 4, 4) : 0u;
    };
    Surface* back = nullptr;
    ASSERT_EQ(m_device->GetBackBuffer(0, 0, &back), kOk);
    ASSERT_EQ(m_device->SetDepthStencilSurface(nullptr), kOk);
    // A single scene spans all that follows, so targets are created, read and released between
    // draws while it is open.
    ASSERT_EQ(m_device->BeginScene(), kOk);
    Texture *first = nullptr, *second = nullptr, *third = nullptr;
    Surface *firstSurface = nullptr, *secondSurface = nullptr, *thirdSurface = nullptr;
    make(first, firstSurface);
    make(second, secondSurface);
    fill(firstSurface, 1.0f, 0.0f, 0.0f);
    fill(secondSurface, 0.0f, 1.0f, 0.0f);
    // Going back to the first target is the telling step. If the second were still attached, its
    // green would be overwritten with magenta and the first would stay red.
    fill(firstSurface, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(centre(firstSurface), 0xFFFF00FFu);
    EXPECT_EQ(centre(secondSurface), 0xFF00FF00u);

    // The second target goes while the targets' framebuffer still holds it; a new one takes its place.
    ASSERT_EQ(m_device->SetRenderTarget(0, back), kOk);
    secondSurface->Release();
    EXPECT_EQ(second->Release(), 0u);
    make(third, thirdSurface);
    // Blue has not been used before, so finding it in the third target proves a fresh attachment.
    // The check on the first one shows that the draw did not stray there.
    fill(thirdSurface, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(centre(thirdSurface), 0xFF0000FFu);
    EXPECT_EQ(centre(firstSurface), 0xFFFF00FFu);
    ASSERT_EQ(m_device->EndScene(), kOk);

    m_device->SetRenderTarget(0, back);
    back->Release();
    effect->Release();
    // The second pair is missing here because it was released halfway through.
    for (auto [texture, surface] : {std::pair{first, firstSurface}, std::pair{third, thirdSurface}}) {
        surface->Release();
        EXPECT_EQ(texture->Release(), 0u);
    }
}

TEST_F(TextureTest, StagesHoldTexturesUntilTheyGo)
{
    Texture* flat = nullptr;
    CubeTexture* cube = nullptr;
    ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, &flat), kOk);
    ASSERT_EQ(m_device->CreateCubeTexture(8, 1, kUsageRenderTarget, Format::X8R8G8B8, Pool::Default, &cube), kOk);
    ASSERT_EQ(m_device->SetTexture(0, flat), kOk);
    ASSERT_EQ(m_device->SetTexture(15, cube), kOk);
    // Stages run from 0 to 15. Number 16 is refused on setting and reads as null.
    EXPECT_EQ(m_device->SetTexture(16, flat), kInvalidCall);
    EXPECT_EQ(m_device->GetTexture(0), flat);
    EXPECT_EQ(m_device->GetTexture(15), cube);
    EXPECT_EQ(m_device->GetTexture(16), nullptr);
    // A stage holds one texture of either kind, so the cube replaces the flat one instead of
    // standing beside it.
    ASSERT_EQ(m_device->SetTexture(0, cube), kOk);  // a cube where a 2D one was
    EXPECT_EQ(m_device->GetTexture(0), cube);
    ASSERT_EQ(m_device->SetTexture(1, flat), kOk);
    // Stage 1 still had the texture, yet the count reaches 0. Stages keep no reference and are
    // emptied when their texture goes.
    EXPECT_EQ(flat->Release(), 0u);
    EXPECT_EQ(m_device->GetTexture(1), nullptr);
    // The cube sits on stages 0 and 15 at the same time, and its release has to empty both of
    // them.
    EXPECT_EQ(cube->Release(), 0u);
    EXPECT_EQ(m_device->GetTexture(0), nullptr);
    EXPECT_EQ(m_device->GetTexture(15), nullptr);
}

TEST_F(TextureTest, ResetPutsTheBackBufferBackAsTarget)
{
    Texture* texture = nullptr;
    ASSERT_EQ(m_device->CreateTexture(16, 16, 1, kUsageRenderTarget, Format::A8R8G8B8, Pool::Default, &texture), kOk);
    Surface* surface = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), kOk);
    ASSERT_EQ(m_device->SetRenderTarget(0, surface), kOk);
    ASSERT_EQ(m_device->SetRenderTarget(1, surface), kOk);
    EXPECT_EQ(m_device->SetRenderTarget(4, surface), kInvalidCall);
    // Target 0 may not be unset, unlike target 1, which another test clears with null.
    EXPECT_EQ(m_device->SetRenderTarget(0, nullptr), kInvalidCall);
    // The texture is now on a stage and in two target slots, so the reset has three bindings to
    // undo.
    ASSERT_EQ(m_device->SetTexture(3, texture), kOk);
    PresentParameters params = m_params;
    // The reset succeeds while a default pool texture is still alive. The texture itself survives
    // and is released normally further down.
    ASSERT_EQ(m_device->Reset(params), kOk);
    EXPECT_EQ(m_device->GetTexture(3), nullptr) << "stages empty after a reset";
    Surface* current = nullptr;
    ASSERT_EQ(m_device->GetRenderTarget(0, &current), kOk);
    EXPECT_EQ(current->GetKind(), Surface::Kind::BackBuffer);
    current->Release();
    // Only target 0 falls back to the back buffer. The other slot becomes empty and reports that
    // there is nothing to return.
    EXPECT_EQ(m_device->GetRenderTarget(1, &current), kNotAvailable);
    // The back buffer clears and reads as before.
    ASSERT_EQ(m_device->Clear(kClearTarget, 0xFF102030, 1.0f, 0), kOk);
    std::vector<uint8_t> bgra;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(m_device->ReadBackBuffer(bgra, w, h));
    EXPECT_EQ(PixelAt(bgra, w, 5, 5), 0xFF102030u);
    surface->Release();
    EXPECT_EQ(texture->Release(), 0u);

    // A target larger than the back buffer goes away while bound: the viewport shrinks with it.
    ASSERT_EQ(m_device->CreateTexture(96, 80, 1, kUsageRenderTarget, Format::A8R8G8B8, Pool::Default, &texture), kOk);
    texture->GetSurfaceLevel(0, &surface);
    ASSERT_EQ(m_device->SetRenderTarget(0, surface), kOk);
    surface->Release();
    // Released while it is still target 0, this time without a reset to tidy up.
    EXPECT_EQ(texture->Release(), 0u);
    Viewport vp;
    m_device->GetViewport(vp);
    EXPECT_EQ(vp, (Viewport{0, 0, 64, 48, 0.0f, 1.0f}));
    ASSERT_EQ(m_device->Clear(kClearTarget, 0xFF405060, 1.0f, 0), kOk);
    ASSERT_TRUE(m_device->ReadBackBuffer(bgra, w, h));
    // The last pixel of the 64x48 back buffer, which shows that the clear reached the whole of it
    // through the restored viewport.
    EXPECT_EQ(PixelAt(bgra, w, 63, 47), 0xFF405060u);
}

// Copy of a target into a lockable texture, as tests and screenshots read targets.
TEST_F(TextureTest, RenderTargetDataCopiesIntoALockableTexture)
{
    Surface* target = nullptr;
    ASSERT_EQ(m_device->CreateRenderTarget(8, 8, Format::A8R8G8B8, kMultiSampleNone, 0, false, &target), kOk);
    ASSERT_EQ(m_device->SetRenderTarget(0, target), kOk);
    ASSERT_EQ(m_device->SetDepthStencilSurface(nullptr), kOk);
    // Half alpha is used so that the copy has to carry the alpha byte as well as the colour.
    ASSERT_EQ(m_device->Clear(kClearTarget, 0x80FF0000, 1.0f, 0), kOk);
    // One row in another colour shows whether the copy keeps the top row first.
    Rect top{0, 0, 8, 1};
    ASSERT_EQ(m_device->Clear(1, &top, kClearTarget, 0xFF00FF00, 1.0f, 0), kOk);
    Texture* copy = nullptr;
    ASSERT_EQ(m_device->CreateTexture(8, 8, 1, kUsageDynamic, Format::A8R8G8B8, Pool::Default, &copy), kOk);
    Surface* copySurface = nullptr;
    ASSERT_EQ(copy->GetSurfaceLevel(0, &copySurface), kOk);
    ASSERT_EQ(m_device->GetRenderTargetData(target, copySurface), kOk);
    LockedRect locked;
    ASSERT_EQ(copy->LockRect(0, locked, nullptr, kLockReadOnly), kOk);
    // Texels are indexed with the width of 8, which relies on rows without padding, as the lock
    // test checks for this format.
    const auto* texels = static_cast<const uint32_t*>(locked.bits);
    EXPECT_EQ(texels[0], 0xFF00FF00u);
    EXPECT_EQ(texels[8 * 7 + 7], 0x80FF0000u);
    copy->UnlockRect(0);
    Texture* wrong = nullptr;
    // The same format but half the width: the copy does not scale, so sizes that differ are
    // refused.
    ASSERT_EQ(m_device->CreateTexture(4, 8, 1, kUsageDynamic, Format::A8R8G8B8, Pool::Default, &wrong), kOk);
    Surface* wrongSurface = nullptr;
    wrong->GetSurfaceLevel(0, &wrongSurface);
    EXPECT_EQ(m_device->GetRenderTargetData(target, wrongSurface), kInvalidCall);
    wrongSurface->Release();
    wrong->Release();
    // A multisampled target cannot be copied as it is: a failure, not a copy of nothing.
    Surface* multisampled = nullptr;
    // Four samples may not be available on the machine at hand, in which case this check is left
    // out rather than failed.
    if (Succeeded(m_device->CreateRenderTarget(8, 8, Format::A8R8G8B8, 4, 0, false, &multisampled))) {
        EXPECT_EQ(m_device->GetRenderTargetData(multisampled, copySurface), kInvalidCall);
        multisampled->Release();
    }
    copySurface->Release();
    copy->Release();
    // The target is still bound at this point, and its count reaches 0 all the same.
    EXPECT_EQ(target->Release(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Drawing into a surface or a cube through the helpers.

class SurfaceRenderingTest : public gfxtest::TextureFixture {};

TEST_F(SurfaceRenderingTest, RenderToSurfaceRestoresTargetDepthAndViewport)
{
    // Two starting points: the back buffer with its depth and a small viewport, and another
    // texture target with its own depth buffer.
    Texture* outer = nullptr;
    ASSERT_EQ(m_device->CreateTexture(40, 30, 1, kUsageRenderTarget, Format::X8R8G8B8, Pool::Default, &outer), kOk);
    Surface* outerSurface = nullptr;
    outer->GetSurfaceLevel(0, &outerSurface);
    Surface* outerDepth = nullptr;
    ASSERT_EQ(m_device->CreateDepthStencilSurface(40, 30, Format::D24S8, kMultiSampleNone, 0, true, &outerDepth), kOk);

    // The back buffer comes first because it relies on the state of a new device. The second round
    // sets its own target and depth.
    for (bool fromTexture : {false, true}) {
        SCOPED_TRACE(fromTexture ? "from a texture target" : "from the back buffer");
        if (fromTexture) {
            ASSERT_EQ(m_device->SetRenderTarget(0, outerSurface), kOk);
            ASSERT_EQ(m_device->SetDepthStencilSurface(outerDepth), kOk);
        }
        // Chosen to differ from the values a change of target would set, in the offset and the
        // depth range too, so only a real restore can bring it back. It fits both the 64x48 and
        // the 40x30 target.
        const Viewport before{3, 4, 20, 10, 0.25f, 0.75f};
        ASSERT_EQ(m_device->SetViewport(before), kOk);
        ASSERT_EQ(m_device->Clear(kClearTarget | kClearZBuffer, 0xFF0000FF, 1.0f, 0), kOk);

        RenderToSurface* render = nullptr;
        // The helper makes its own D16 depth buffer of 16x8, which is what BeginScene binds later.
        ASSERT_EQ(RenderToSurface::Create(m_device, 16, 8, Format::A8R8G8B8, true, Format::D16, &render), kOk);
        Texture* texture = nullptr;
        ASSERT_EQ(m_device->CreateTexture(16, 8, 1, kUsageRenderTarget, Format::A8R8G8B8, Pool::Default, &texture), kOk);
        Surface* surface = nullptr;
        texture->GetSurfaceLevel(0, &surface);
        Texture* tooBig = nullptr;
        ASSERT_EQ(m_device->CreateTexture(32, 8, 1, kUsageRenderTarget, Format::A8R8G8B8, Pool::Default, &tooBig), kOk);
        Surface* tooBigSurface = nullptr;
        tooBig->GetSurfaceLevel(0, &tooBigSurface);
        // The surface must match the helper's size exactly. The refusal leaves the helper usable,
        // since the next BeginScene is expected to work.
        EXPECT_EQ(render->BeginScene(tooBigSurface, nullptr), kInvalidCall);

        const Viewport inside{0, 0, 16, 8, 0.0f, 1.0f};
        ASSERT_EQ(render->BeginScene(surface, &inside), kOk);
        // Scenes of one helper do not nest: a second begin is refused, and the first stays open.
        EXPECT_EQ(render->BeginScene(surface, &inside), kInvalidCall);
        // No scene was open before, so the helper opened the device's scene itself and has to
        // close it in EndScene.
        EXPECT_TRUE(m_device->IsInScene());
        Viewport vp;
        m_device->GetViewport(vp);
        EXPECT_EQ(vp, inside);
        Surface* depth = nullptr;
        ASSERT_EQ(m_device->GetDepthStencilSurface(&depth), kOk);
        EXPECT_EQ(depth, render->GetDepthSurface());
        // GetDepthStencilSurface handed out a reference, which has to go back or the depth buffer
        // would outlive the helper.
        depth->Release();
        // Red against the blue outside: were the helper's target not bound, this clear would spoil
        // the outer one, which is read further down.
        ASSERT_EQ(m_device->Clear(kClearTarget | kClearZBuffer, 0xFFFF0000, 0.5f, 0), kOk);
        ASSERT_EQ(render->EndScene(kFilterNone), kOk);
        EXPECT_FALSE(m_device->IsInScene());

        m_device->GetViewport(vp);
        EXPECT_EQ(vp, before);
        Surface* target = nullptr;
        ASSERT_EQ(m_device->GetRenderTarget(0, &target), kOk);
        // The back buffer is recognised by its kind, the texture target also by its very pointer.
        EXPECT_EQ(target->GetKind(), fromTexture ? Surface::Kind::TextureLevel : Surface::Kind::BackBuffer);
        if (fromTexture) {
            EXPECT_EQ(target, outerSurface);
        }
        target->Release();
        ASSERT_EQ(m_device->GetDepthStencilSurface(&depth), kOk);
        if (fromTexture) {
            EXPECT_EQ(depth, outerDepth);
        } else {
            EXPECT_EQ(depth->GetKind(), Surface::Kind::AutoDepth);
        }
        depth->Release();

        std::vector<uint8_t> bgra;
        ASSERT_TRUE(surface->ReadBgra(bgra));
        EXPECT_EQ(PixelAt(bgra, 16, 15, 7), 0xFFFF0000u);
        std::vector<uint8_t> outside;
        if (fromTexture) {
            ASSERT_TRUE(outerSurface->ReadBgra(outside));
            // (3, 4) is the upper left pixel of the outer viewport and so lay within the blue
            // clear.
            EXPECT_EQ(PixelAt(outside, 40, 3, 4), 0xFF0000FFu);
        } else {
            uint32_t w = 0, h = 0;
            ASSERT_TRUE(m_device->ReadBackBuffer(outside, w, h));
            EXPECT_EQ(PixelAt(outside, w, 3, 4), 0xFF0000FFu);
        }

        // Inside a scene the caller opened, the scene stays open after the end.
        ASSERT_EQ(m_device->BeginScene(), kOk);
        // The viewport is optional, and null is accepted.
        ASSERT_EQ(render->BeginScene(surface, nullptr), kOk);
        ASSERT_EQ(render->EndScene(kFilterNone), kOk);
        EXPECT_TRUE(m_device->IsInScene());
        ASSERT_EQ(m_device->EndScene(), kOk);

        // Lost and reset: the depth buffer goes and comes back.
        ASSERT_EQ(render->OnLostDevice(), kOk);
        // The depth buffer is given up while the device is lost, so a begin has to be refused
        // until OnResetDevice has made a new one.
        EXPECT_EQ(render->GetDepthSurface(), nullptr);
        EXPECT_EQ(render->BeginScene(surface, nullptr), kInvalidCall);
        ASSERT_EQ(render->OnResetDevice(), kOk);
        EXPECT_NE(render->GetDepthSurface(), nullptr);

        tooBigSurface->Release();
        tooBig->Release();
        surface->Release();
        texture->Release();
        // A count of 0 in each round shows that the begin and end pairs left no reference on the
        // helper.
        EXPECT_EQ(render->Release(), 0u);
    }
    Surface* back = nullptr;
    // Target 0 leaves the outer texture before that texture is released.
    m_device->GetBackBuffer(0, 0, &back);
    m_device->SetRenderTarget(0, back);
    back->Release();
    outerDepth->Release();
    outerSurface->Release();
    outer->Release();
}

TEST_F(SurfaceRenderingTest, EnvironmentMapFacesGetTheirOwnDrawing)
{
    // Six different colours, so a face drawn to the wrong place or drawn twice is noticed.
    const Color colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    RenderToEnvMap* render = nullptr;
    ASSERT_EQ(RenderToEnvMap::Create(m_device, 16, 1, Format::X8B8G8R8, true, Format::D16, &render), kOk);
    CubeTexture* cube = nullptr;
    ASSERT_EQ(m_device->CreateCubeTexture(16, 1, kUsageRenderTarget, Format::X8B8G8R8, Pool::Default, &cube), kOk);
    const Viewport before{1, 2, 30, 20, 0.0f, 1.0f};
    ASSERT_EQ(m_device->SetViewport(before), kOk);
    // BeginCube has to come first, because it names the cube whose faces are selected.
    EXPECT_EQ(render->Face(CubeFace::PositiveX, kFilterNone), kInvalidCall) << "before the cube begins";
    ASSERT_EQ(render->BeginCube(cube), kOk);
    for (uint32_t face = 0; face < 6; ++face) {
        // Faces follow one another without an end between them. A single End closes the last one
        // and restores the state.
        ASSERT_EQ(render->Face(static_cast<CubeFace>(face), kFilterNone), kOk);
        Viewport vp;
        m_device->GetViewport(vp);
        // Selecting a face resets the viewport to all of its 16x16 pixels, whatever the caller had
        // set.
        EXPECT_EQ(vp, (Viewport{0, 0, 16, 16, 0.0f, 1.0f}));
        ASSERT_EQ(m_device->Clear(kClearTarget | kClearZBuffer, colours[face], 1.0f, 0), kOk);
        // A white band over rows 0 and 1 marks the top of the face. Row 1 must later read white
        // and row 8 in the face's colour.
        Rect top{0, 0, 16, 2};
        ASSERT_EQ(m_device->Clear(1, &top, kClearTarget, 0xFFFFFFFF, 1.0f, 0), kOk);
    }
    ASSERT_EQ(render->End(kFilterNone), kOk);
    Viewport vp;
    m_device->GetViewport(vp);
    EXPECT_EQ(vp, before);
    for (uint32_t face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        Surface* surface = nullptr;
        ASSERT_EQ(cube->GetCubeMapSurface(static_cast<CubeFace>(face), 0, &surface), kOk);
        std::vector<uint8_t> bgra;
        ASSERT_TRUE(surface->ReadBgra(bgra));
        // The cube stores red and blue the other way round, but the read-back puts the bytes into
        // B, G, R, A order, so the clear colour can be compared directly.
        EXPECT_EQ(PixelAt(bgra, 16, 8, 8), colours[face]);
        EXPECT_EQ(PixelAt(bgra, 16, 8, 1), 0xFFFFFFFFu) << "top rows first";
        surface->Release();
    }
    CubeTexture* small = nullptr;
    ASSERT_EQ(m_device->CreateCubeTexture(8, 1, kUsageRenderTarget, Format::X8B8G8R8, Pool::Default, &small), kOk);
    // An 8 wide cube does not fit a helper made for 16, so it is refused before any face is drawn.
    EXPECT_EQ(render->BeginCube(small), kInvalidCall);
    small->Release();
    cube->Release();
    EXPECT_EQ(render->Release(), 0u);
}

}  // namespace
