// The engine's textures on a real device: the manager's counting and exact keys, file textures
// keeping their file's size and format, default-pool textures made again after a device loss,
// cube textures, and drawing into a texture through its own depth buffer.

#include "engine/render/CubeTexture.h"
#include "engine/render/RenderToEnvMap.h"
#include "engine/render/RenderToTexture.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/system/Window.h"
#include "support/HeadlessDevice.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test its own headless device and temporary folder. The device pointers set in SetUp
// are static, shared by all objects of those four classes, so TearDown has to clear them before
// the device goes.
class EngineTextureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::CreateHeadlessDevice("engine texture test", m_api, m_window, m_device, m_params, 64, 48);
        ASSERT_NE(m_device, nullptr);
        CTexture::SetDevice(m_device);
        CCubeTexture::SetDevice(m_device);
        CRenderToTexture::SetDevice(m_device);
        CRenderToEnvMap::SetDevice(m_device);

        char pattern[] = "/tmp/velkaro-textures-XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array,
        // and it holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        std::filesystem::create_directories(m_folder + "/Textures");
        // These two names differ only in case and stay separate files only where the file system
        // tells case apart. The sizes differ as well, 13x7 against 4x4, so a mix-up would show in
        // the size checks.
        WritePng(m_folder + "/Textures/body.png", 13, 7, 0xFF204060);
        WritePng(m_folder + "/Textures/Body.png", 4, 4, 0xFF608040);
        WritePng(m_folder + "/plain.png", 5, 3, 0x80FF0000);
    }
    void TearDown() override
    {
        // The manager is a member and outlives TearDown, so its textures must be let go here. One
        // still alive would hold the device, and the count checked below would not be zero.
        m_manager.ReleaseAll();
        CTexture::SetDevice(nullptr);
        CCubeTexture::SetDevice(nullptr);
        CRenderToTexture::SetDevice(nullptr);
        CRenderToEnvMap::SetDevice(nullptr);
        EXPECT_EQ(testsupport::ReleaseHeadlessDevice(m_api, m_window, m_device), 0u) << "something still holds the device";
        // With an error_code, remove_all reports a failure there instead of throwing, so a failed
        // clean-up does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // Fills a whole PNG with one colour. PNG pixels go in as R, G, B, A bytes, so 0xFF204060 is
    // written as 20 40 60 FF. The ASSERT leaves only this helper; SetUp carries on after a failed
    // write.
    static void WritePng(const std::string& path, int w, int h, uint32_t argb)
    {
        std::vector<uint8_t> rgba;
        for (int i = 0; i < w * h; ++i) {
            rgba.push_back(static_cast<uint8_t>(argb >> 16));
            rgba.push_back(static_cast<uint8_t>(argb >> 8));
            rgba.push_back(static_cast<uint8_t>(argb));
            rgba.push_back(static_cast<uint8_t>(argb >> 24));
        }
        ASSERT_NE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4), 0);
    }

    gfx::Api*              m_api    = nullptr;
    sys::Window*           m_window = nullptr;
    gfx::Device*           m_device = nullptr;
    gfx::PresentParameters m_params{};
    CTextureManager        m_manager;
    std::string            m_folder;
};

// Follows one entry through its life: a second Load of the same path returns the same object with
// a count of 2, and the entry goes only when the last reference is released.
TEST_F(EngineTextureTest, ManagerCountsReferencesPerExactPath)
{
    const std::string body = m_folder + "/Textures/body.png";
    CTexture* first = m_manager.Load(body.c_str(), 0, false);
    ASSERT_NE(first, nullptr);
    CTexture* second = m_manager.Load(body.c_str(), 0, false);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetRefCount(), 2);
    EXPECT_EQ(m_manager.GetCount(), 1);

    // The key is case-sensitive, even where the file layer would find the same file.
    const std::string upper = m_folder + "/Textures/BODY.png";
    // SetUp writes body.png and Body.png but no BODY.png, so a non-null result means the file
    // layer matched another spelling. The manager still makes a second entry, because it compares
    // the paths as given.
    CTexture* other = m_manager.Load(upper.c_str(), 0, false);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    EXPECT_EQ(m_manager.GetCount(), 2);
    EXPECT_EQ(other->GetRefCount(), 1);

    m_manager.Release(first);
    // The count drops from 2 to 1 and the entry stays, so the pointer may still be read on the
    // next line.
    EXPECT_EQ(m_manager.GetCount(), 2);
    EXPECT_EQ(first->GetRefCount(), 1);
    // This takes the last reference, after which first must not be used again. The remaining
    // texture is then found at index 0.
    m_manager.Release(first);
    EXPECT_EQ(m_manager.GetCount(), 1);
    EXPECT_EQ(m_manager.GetAt(0), other);

    // One that is not the manager's is left alone.
    CTexture outsider;
    ASSERT_TRUE(outsider.Create("outsider", 4, 4, 1, 32, true, true));
    // Starting from 1 makes a wrong decrement visible as 0 in the check below.
    outsider.SetRefCount(1);
    m_manager.Release(&outsider);
    EXPECT_EQ(outsider.GetRefCount(), 1);
    m_manager.Release(nullptr);
    EXPECT_EQ(m_manager.GetCount(), 1);

    // A file that is not there gives null and adds nothing.
    EXPECT_EQ(m_manager.Load((m_folder + "/missing.png").c_str(), 0, false), nullptr);
    // A null path is refused in the same way as a missing file, with no entry added.
    EXPECT_EQ(m_manager.Load(nullptr, 0, false), nullptr);
    EXPECT_EQ(m_manager.GetCount(), 1);
    m_manager.ReleaseAll();
    EXPECT_EQ(m_manager.GetCount(), 0);
}

// Loads through a base folder, with and without the relative flag, and checks which path the
// texture ends up keyed by.
TEST_F(EngineTextureTest, BaseFolderJoinsWithABackslash)
{
    struct Case {
        // These pointers borrow from m_folder and absolute, which both outlive the table.
        const char* base;
        const char* name;
        bool        relative;
        std::string path;  // what the texture is keyed and loaded by
    };
    const std::string absolute = m_folder + "/plain.png";
    const Case cases[] = {
        {"", absolute.c_str(), true, absolute},  // no base: the name as given
        {m_folder.c_str(), "Textures\\body.png", true, m_folder + "\\Textures\\body.png"},
        {m_folder.c_str(), absolute.c_str(), false, absolute},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        m_manager.SetBasePath(c.base);
        EXPECT_STREQ(m_manager.GetBasePath(), c.base);
        CTexture* texture = m_manager.Load(c.name, 0, c.relative);
        ASSERT_NE(texture, nullptr);
        // The key keeps the joining backslash and the backslashes of the name. The file on disk
        // lies under forward slashes, so it is the file layer that accepts either kind.
        EXPECT_EQ(std::string(texture->GetPath()), c.path);
        // This is the only reference, so the manager is empty again before the next base folder is
        // set.
        m_manager.Release(texture);
        EXPECT_EQ(m_manager.GetCount(), 0);
    }
    m_manager.SetBasePath(m_folder.c_str());
    EXPECT_EQ(m_manager.Load("nothing\\here.png", 0, true), nullptr);
    // A joined path too long to keep is not cut down to some other name.
    const std::string longName = std::string(300 - m_folder.size(), 'x') + "\\plain.png";
    // The folder and the x characters make 300 together, the joining backslash adds 1 and the file
    // name with its own backslash adds 10, which gives 311 characters.
    EXPECT_EQ(m_manager.Load(longName.c_str(), 0, true), nullptr);
    EXPECT_EQ(m_manager.GetCount(), 0);
}

// Loads a file into a texture directly, without the manager, then tries a damaged file to see what
// a failed load leaves behind.
TEST_F(EngineTextureTest, FileTexturesKeepTheirSizeAndSurviveALoss)
{
    CTexture texture;
    ASSERT_TRUE(texture.Load((m_folder + "/Textures/body.png").c_str()));
    // Neither 13 nor 7 is a power of two, so any rounding of the size while loading would be
    // caught here.
    EXPECT_EQ(texture.GetWidth(), 13u);
    EXPECT_EQ(texture.GetHeight(), 7u);
    EXPECT_EQ(texture.GetDesc().format, gfx::Format::A8R8G8B8) << "the file has an alpha channel";
    EXPECT_EQ(texture.GetDesc().pool, gfx::Pool::Managed);
    EXPECT_FALSE(texture.IsDefaultPool());
    ASSERT_NE(texture.GetBaseTexture(), nullptr);
    // The texture owns this surface and hands out the same pointer on each call, so the test does
    // not release it.
    gfx::Surface* surface = texture.GetSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(texture.GetSurface(), surface) << "kept";
    std::vector<uint8_t> bgra;
    ASSERT_TRUE(surface->ReadBgra(bgra));
    // The file's colour 0xFF204060 is read back lowest byte first: blue 60, green 40, red 20.
    EXPECT_EQ(bgra[0], 0x60);
    EXPECT_EQ(bgra[1], 0x40);
    EXPECT_EQ(bgra[2], 0x20);

    // The device is not really lost here. The two calls only show that a managed texture keeps its
    // contents through them.
    texture.OnLostDevice();
    EXPECT_NE(texture.GetTexture(), nullptr) << "managed textures need nothing around a reset";
    EXPECT_TRUE(texture.OnResetDevice());

    CTexture broken;
    const std::string junk = m_folder + "/junk.dds";
    FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The text begins with the four characters that mark a DDS file, but its 14 bytes are far too
    // few for the header that should follow.
    std::fputs("DDS not really", f);
    std::fclose(f);
    EXPECT_FALSE(broken.Load(junk.c_str()));
    EXPECT_EQ(broken.GetBaseTexture(), nullptr);
    // A failed load leaves the size at zero along with the missing texture, so callers can't read
    // a stale size.
    EXPECT_EQ(broken.GetWidth(), 0u);
    EXPECT_STREQ(broken.GetPath(), junk.c_str()) << "the path is kept even so";
}

// Both kinds of slash end a folder name, a path without one is returned whole, and a path ending
// in a slash gives an empty name.
TEST_F(EngineTextureTest, FileNameIsThePathsLastPart)
{
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"data\\cars\\body.dds", "body.dds"},
        {"plain.png", "plain.png"},
        {"data/tracks/sky.tga", "sky.tga"},
        {"folder\\", ""},
    };
    for (const auto& c : cases) {
        CTexture texture;
        texture.Load(c.path);  // fails: only the path matters here
        // The buffer starts with text in it, so the empty name expected for the last case has to
        // be written by the call.
        char name[32] = "x";
        texture.GetFileName(name, sizeof(name));
        EXPECT_STREQ(name, c.name) << c.path;
    }
    CTexture texture;
    texture.Load("data\\a-long-file-name.dds");
    // Six bytes hold five characters and the terminator, so the long name is cut to a-lon and
    // still ends properly.
    char small[6] = {};
    texture.GetFileName(small, sizeof(small));
    EXPECT_STREQ(small, "a-lon");
}

// One row per way of making a default-pool texture. Only the fields its kind passes on count: a
// float row ignores levels and bitDepth, and a null row ignores the four flags.
struct DefaultKind {
    const char* name;
    int         kind;  // 0 plain, 1 float, 2 null
    uint32_t    width, height, levels, bitDepth;
    bool        hasAlpha, dynamic, twoChannels, depth;
    gfx::Format format;
};

// Makes one texture of each kind, takes the device through a loss and a reset, and expects each to
// return with the same name, size and format. A managed file texture goes through the same calls
// for comparison.
TEST_F(EngineTextureTest, DefaultPoolTexturesComeBackAfterADeviceLoss)
{
    const DefaultKind kinds[] = {
        {"target32a", 0, 96, 40, 1, 32, true, false, false, false, gfx::Format::A8R8G8B8},
        {"target32", 0, 33, 17, 1, 32, false, false, false, false, gfx::Format::X8R8G8B8},
        {"target16", 0, 64, 64, 1, 16, false, false, false, false, gfx::Format::R5G6B5},
        {"target24", 0, 8, 8, 1, 24, false, false, false, false, gfx::Format::R8G8B8},
        {"dynamic", 0, 30, 20, 1, 32, true, true, false, false, gfx::Format::A8R8G8B8},
        {"float1", 1, 128, 64, 1, 0, false, false, false, false, gfx::Format::R16F},
        {"float2", 1, 50, 60, 1, 0, false, false, true, false, gfx::Format::G32R32F},
        {"shadowdepth", 1, 256, 256, 1, 0, false, false, false, true, gfx::Format::D24S8},
        {"nulltarget", 2, 256, 256, 1, 32, false, false, false, false, gfx::kFormatNull},
    };
    // The textures sit behind pointers, so a growing vector moves the pointers and not the
    // CTexture objects.
    std::vector<std::unique_ptr<CTexture>> textures;
    for (const DefaultKind& k : kinds) {
        auto texture = std::make_unique<CTexture>();
        bool made = false;
        if (k.kind == 0)
            made = texture->Create(k.name, k.width, k.height, k.levels, k.bitDepth, k.hasAlpha, k.dynamic);
        else if (k.kind == 1)
            made = texture->CreateFloatTarget(k.name, k.width, k.height, k.twoChannels, k.depth);
        else
            made = texture->CreateNullTarget(k.name, k.width, k.height, k.levels, k.bitDepth);
        ASSERT_TRUE(made) << k.name;
        // The format follows from the arguments: 32 bits gives A8R8G8B8 or X8R8G8B8 depending on
        // alpha, and a float target becomes R16F, G32R32F with two channels, or D24S8 when depth
        // is asked for.
        EXPECT_EQ(texture->GetDesc().format, k.format) << k.name;
        textures.push_back(std::move(texture));
    }
    CTexture file;
    ASSERT_TRUE(file.Load((m_folder + "/plain.png").c_str()));

    m_device->SimulateLoss();
    // The answer changes from one call to the next, first lost and then ready for a reset, so the
    // order of these two checks matters.
    EXPECT_EQ(m_device->TestCooperativeLevel(), gfx::kDeviceLost);
    EXPECT_EQ(m_device->TestCooperativeLevel(), gfx::kDeviceNotReset);
    for (auto& texture : textures) {
        // The textures have to give up their device objects before Reset. The name and the
        // creation arguments must stay, since OnResetDevice is given nothing to rebuild from.
        texture->OnLostDevice();
        EXPECT_EQ(texture->GetTexture(), nullptr) << texture->GetPath();
        EXPECT_EQ(texture->GetBaseTexture(), nullptr) << texture->GetPath();
    }
    file.OnLostDevice();
    // Reset gets a copy, so m_params keeps the values the device was created with.
    gfx::PresentParameters params = m_params;
    ASSERT_EQ(m_device->Reset(params), gfx::kOk);
    // The textures were pushed in table order, so index i finds the matching row.
    for (size_t i = 0; i < textures.size(); ++i) {
        const DefaultKind& k = kinds[i];
        CTexture& texture = *textures[i];
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(texture.OnResetDevice());
        EXPECT_STREQ(texture.GetPath(), k.name);
        EXPECT_EQ(texture.GetWidth(), k.width);
        EXPECT_EQ(texture.GetHeight(), k.height);
        EXPECT_EQ(texture.GetDesc().format, k.format);
        EXPECT_TRUE(texture.IsDefaultPool());
        EXPECT_EQ(texture.IsNullTarget(), k.kind == 2);
        // The depth row counts as a float target too, because CreateFloatTarget made it.
        EXPECT_EQ(texture.IsFloatTarget(), k.kind == 1);
        // This holds for the null target as well: it has a surface to bind although it has no
        // texture to sample.
        EXPECT_NE(texture.GetSurface(), nullptr);
        EXPECT_EQ(texture.GetBaseTexture() == nullptr, k.kind == 2) << "a null target has no texture";
    }
    EXPECT_TRUE(file.OnResetDevice());
    EXPECT_EQ(file.GetWidth(), 5u);
}

// The flag picks the format: true gives 32 bits per texel, false gives 16. A second Create
// replaces the first cube.
TEST_F(EngineTextureTest, CubeTexturesInBothQualities)
{
    CCubeTexture cube;
    ASSERT_TRUE(cube.Create(32, true));
    ASSERT_NE(cube.GetCubeTexture(), nullptr);
    EXPECT_EQ(cube.GetCubeTexture()->GetFormat(), gfx::Format::X8B8G8R8);
    EXPECT_EQ(cube.GetCubeTexture()->GetLevelCount(), 1u);
    EXPECT_EQ(cube.GetCubeTexture()->GetUsage(), gfx::kUsageRenderTarget);
    EXPECT_EQ(cube.GetBaseTexture(), cube.GetCubeTexture());
    // The size getters stay at zero for a cube; its edge length is read from the level description
    // instead.
    EXPECT_EQ(cube.GetWidth(), 0u);
    EXPECT_EQ(cube.GetHeight(), 0u);
    ASSERT_TRUE(cube.Create(16, false));  // the first one goes
    EXPECT_EQ(cube.GetCubeTexture()->GetFormat(), gfx::Format::R5G6B5);
    gfx::SurfaceDesc desc;
    cube.GetCubeTexture()->GetLevelDesc(0, desc);
    EXPECT_EQ(desc.width, 16u);
    // A zero size fails and also drops the 16-texel cube made before, so nothing is left to use by
    // mistake.
    EXPECT_FALSE(cube.Create(0, true));
    EXPECT_EQ(cube.GetCubeTexture(), nullptr);

    CRenderToEnvMap env;
    EXPECT_TRUE(env.Create(16, true));
    EXPECT_NE(env.GetRenderToEnvMap(), nullptr);
    // No device is lost here, so this only runs the pair of calls. A reference left over from them
    // would show in TearDown.
    env.OnLostDevice();
    env.OnResetDevice();
}

// Covers the rules for Create and BeginScene first, then a clear into a texture, and last the same
// texture and depth buffer after a device reset.
TEST_F(EngineTextureTest, RenderToTextureDrawsIntoTheTextureAndPutsTheTargetBack)
{
    CRenderToTexture render;
    // Only 16, 24 and 32 bits are accepted below; these four depths must fail and leave no helper
    // surface.
    for (uint32_t bad : {0u, 8u, 15u, 64u}) {
        EXPECT_FALSE(render.Create(32, 16, bad)) << bad;
        EXPECT_EQ(render.GetRenderToSurface(), nullptr) << bad;
    }
    CTexture target;
    ASSERT_TRUE(target.Create("minimap", 32, 16, 1, 32, true, false));
    // The target itself is valid, so the refusal comes from the missing Create alone.
    EXPECT_FALSE(render.BeginScene(&target)) << "not created";
    // Each Create replaces the one before, so the rest of the test runs with the 32-bit depth
    // request.
    for (uint32_t depth : {16u, 24u, 32u})
        ASSERT_TRUE(render.Create(32, 16, depth)) << depth;
    EXPECT_EQ(render.GetViewport(), (gfx::Viewport{0, 0, 32, 16, 0.0f, 1.0f}));
    EXPECT_FALSE(render.BeginScene(nullptr));

    // This viewport differs from the full 32x16 one in position and size, so a viewport that was
    // not put back could not pass unnoticed.
    const gfx::Viewport before{2, 2, 10, 10, 0.0f, 1.0f};
    ASSERT_EQ(m_device->SetViewport(before), gfx::kOk);
    ASSERT_TRUE(render.BeginScene(&target));
    gfx::Viewport vp;
    m_device->GetViewport(vp);
    EXPECT_EQ(vp, render.GetViewport());
    ASSERT_EQ(m_device->Clear(gfx::kClearTarget | gfx::kClearZBuffer, 0xFF00FF00, 1.0f, 0), gfx::kOk);
    render.EndScene(gfx::kFilterNone);
    m_device->GetViewport(vp);
    EXPECT_EQ(vp, before);
    gfx::Surface* current = nullptr;
    ASSERT_EQ(m_device->GetRenderTarget(0, &current), gfx::kOk);
    EXPECT_EQ(current->GetKind(), gfx::Surface::Kind::BackBuffer);
    // GetRenderTarget hands out a reference of its own. Without this Release, the device check in
    // TearDown would fail.
    current->Release();
    std::vector<uint8_t> bgra;
    ASSERT_TRUE(target.GetSurface()->ReadBgra(bgra));
    // This is the green byte of the last pixel: (15 * 32 + 31) * 4 + 1 = 2045 of 2048 bytes.
    // Finding it set shows that the clear reached the far corner.
    EXPECT_EQ(bgra[(15 * 32 + 31) * 4 + 1], 0xFF);

    // Around a reset: the depth buffer goes with the lost device and comes back.
    render.OnLostDevice();
    // Both the depth buffer and the target texture are let go before Reset and brought back after
    // it, before BeginScene uses them again.
    target.OnLostDevice();
    gfx::PresentParameters params = m_params;
    ASSERT_EQ(m_device->Reset(params), gfx::kOk);
    render.OnResetDevice();
    ASSERT_TRUE(target.OnResetDevice());
    ASSERT_TRUE(render.BeginScene(&target));
    render.EndScene(gfx::kFilterNone);
}

}  // namespace
