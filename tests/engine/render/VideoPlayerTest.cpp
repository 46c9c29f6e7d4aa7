// The video texture on a real device: the texture's size, frames decoded in order with only the
// newest uploaded, the loop, a device reset and files that cannot play.

#include "engine/render/VideoPlayer.h"

#include "engine/render/Texture.h"
#include "platform/gfx/Api.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Texture.h"
#include "platform/system/Window.h"
#include "platform/video/AviFile.h"
#include "support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Frame f is a flat colour whose red channel is 20 x f + 10: which frame is on the texture reads
// straight off it.
uint32_t FrameColour(int f) { return 0xFF000000u | static_cast<uint32_t>(20 * f + 10) << 16 | 0x4060u; }

class VideoPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::CreateHeadlessDevice("video test", m_api, m_window, m_device, m_params, 64, 48);
        ASSERT_NE(m_device, nullptr);
        CTexture::SetDevice(m_device);
        char pattern[] = "/tmp/velkaro-video-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        m_player.reset();
        CTexture::SetDevice(nullptr);
        EXPECT_EQ(testsupport::ReleaseHeadlessDevice(m_api, m_window, m_device), 0u) << "something still holds the device";
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    std::string WriteVideo(int32_t w, int32_t h, int frameCount, uint32_t fps = 10)
    {
        std::vector<std::vector<uint32_t>> frames;
        for (int f = 0; f < frameCount; ++f)
            frames.emplace_back(static_cast<size_t>(w) * h, FrameColour(f));
        const std::vector<uint8_t> bytes = vid::EncodeMjpegAvi(w, h, fps, frames, 95);
        const std::string path = m_folder + "/jumbo.avi";
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
        return path;
    }
    // The red channel of one texel of the texture.
    int TextureRed(uint32_t x, uint32_t y)
    {
        std::vector<uint8_t> bgra;
        CTexture* texture = m_player->GetTexture();
        if (!texture || !texture->GetSurface() || !texture->GetSurface()->ReadBgra(bgra))
            return -1;
        return bgra[(static_cast<size_t>(y) * texture->GetWidth() + x) * 4 + 2];
    }
    // Which frame the red channel shows; -1 for a black texel, which no frame is.
    int ShownFrame(uint32_t x = 4, uint32_t y = 4)
    {
        const int red = TextureRed(x, y);
        return red < 5 ? -1 : red / 20;
    }

    gfx::Api*               m_api = nullptr;
    sys::Window*            m_window = nullptr;
    gfx::Device*            m_device = nullptr;
    gfx::PresentParameters  m_params{};
    std::string             m_folder;
    std::unique_ptr<CVideoPlayer> m_player = std::make_unique<CVideoPlayer>();
};

TEST_F(VideoPlayerTest, TextureIsThePowerOfTwoAroundTheVideoAndOnlyItsAreaIsWritten)
{
    ASSERT_TRUE(m_player->Open(WriteVideo(320, 240, 4).c_str()));
    CTexture* texture = m_player->GetTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetWidth(), 512u);
    EXPECT_EQ(texture->GetHeight(), 256u);
    EXPECT_STREQ(texture->GetPath(), "movietexture");
    EXPECT_EQ(texture->GetDesc().format, gfx::Format::X8R8G8B8);

    // Clear the texture first, so what the player writes shows against it.
    {
        gfx::LockedRect locked;
        ASSERT_EQ(texture->GetTexture()->LockRect(0, locked, nullptr, 0), gfx::kOk);
        for (uint32_t y = 0; y < 256; ++y)
            std::memset(static_cast<uint8_t*>(locked.bits) + y * static_cast<uint32_t>(locked.pitch), 0, 512 * 4);
        texture->GetTexture()->UnlockRect(0);
    }
    m_player->Play();
    ASSERT_TRUE(m_player->Update(false, 0.25f));  // target frame 2: frame 1 goes up
    EXPECT_EQ(ShownFrame(4, 4), 1);
    EXPECT_EQ(ShownFrame(319, 239), 1);
    EXPECT_EQ(TextureRed(320, 10), 0) << "right of the video";
    EXPECT_EQ(TextureRed(10, 240), 0) << "below the video";
}

TEST_F(VideoPlayerTest, DecodesEveryFrameUpToTheTargetButUploadsOne)
{
    ASSERT_TRUE(m_player->Open(WriteVideo(32, 16, 20).c_str()));
    EXPECT_EQ(m_player->FramesDecoded(), 1) << "the opening picture";
    EXPECT_EQ(m_player->FramesUploaded(), 1);
    m_player->Play();
    // The forced first call decodes the start frame again and uploads nothing: the target is
    // frame 0, whose picture is up already.
    EXPECT_EQ(m_player->FramesDecoded(), 2);
    EXPECT_EQ(m_player->FramesUploaded(), 1);
    EXPECT_EQ(m_player->GetCurrentFrame(), 1);

    ASSERT_TRUE(m_player->Update(false, 0.65f));  // target 6: frames 1 to 5 decoded, 5 goes up
    EXPECT_EQ(m_player->FramesDecoded(), 7);
    EXPECT_EQ(m_player->FramesUploaded(), 2);
    EXPECT_EQ(m_player->GetCurrentFrame(), 6);
    EXPECT_EQ(ShownFrame(), 5);

    ASSERT_TRUE(m_player->Update(false, 0.0f));  // the same time again
    EXPECT_EQ(m_player->FramesDecoded(), 7) << "nothing decoded a second time";
    EXPECT_EQ(m_player->FramesUploaded(), 2);

    ASSERT_TRUE(m_player->Update(false, 0.1f));  // one frame on
    EXPECT_EQ(m_player->FramesDecoded(), 8);
    EXPECT_EQ(ShownFrame(), 6);
}

// The track's screen is drawn from the first race frame, long before playing uploads anything of
// its own (the second frame's time): it shows the video's first picture all along.
TEST_F(VideoPlayerTest, TheFirstPictureIsOnTheTextureFromOpenUntilPlayingMovesOn)
{
    ASSERT_TRUE(m_player->Open(WriteVideo(32, 16, 20).c_str()));
    EXPECT_EQ(ShownFrame(), 0) << "opened, not yet playing";
    m_player->Play();
    for (float dt : {0.0f, 0.05f, 0.04f}) {  // still within frame 0, then frame 1 due
        ASSERT_TRUE(m_player->Update(false, dt));
        EXPECT_EQ(ShownFrame(), 0) << dt;
    }
    ASSERT_TRUE(m_player->Update(false, 0.11f));  // 0.2 s: frame 2 due, frame 1 goes up
    EXPECT_EQ(ShownFrame(), 1);

    m_player->OnLostDevice();
    m_player->OnResetDevice();
    EXPECT_EQ(ShownFrame(), 1);
}

// A video of one or two frames would restart straight after the start frame, and restart again,
// for ever: it stays on its first picture instead.
TEST_F(VideoPlayerTest, AVideoTooShortToLoopStaysOnItsFirstPicture)
{
    for (int frames : {1, 2}) {
        SCOPED_TRACE(frames);
        ASSERT_TRUE(m_player->Open(WriteVideo(32, 16, frames).c_str()));
        m_player->Play();
        EXPECT_TRUE(m_player->IsPlaying());
        for (float dt : {0.05f, 0.3f, 2.0f})
            EXPECT_TRUE(m_player->Update(false, dt));
        EXPECT_EQ(ShownFrame(), 0);
        EXPECT_EQ(m_player->FramesDecoded(), 1) << "nothing after the opening picture";
    }
}

TEST_F(VideoPlayerTest, LoopsAtTheLastFrameAndKeepsItsPictureOverADeviceReset)
{
    ASSERT_TRUE(m_player->Open(WriteVideo(32, 16, 5).c_str()));
    m_player->Play();
    ASSERT_TRUE(m_player->Update(false, 0.4f));  // target 4: the last index, never decoded before the restart
    EXPECT_TRUE(m_player->IsPlaying());
    EXPECT_EQ(m_player->GetCurrentFrame(), 1) << "started over, its first frame decoded";
    EXPECT_EQ(ShownFrame(), 3);

    m_player->OnLostDevice();
    const int uploads = m_player->FramesUploaded();
    m_player->OnResetDevice();
    EXPECT_EQ(m_player->FramesUploaded(), uploads + 1);
    EXPECT_NE(m_player->GetTexture()->GetTexture(), nullptr);
    EXPECT_EQ(ShownFrame(), 3) << "the last frame shown is put back";
    ASSERT_TRUE(m_player->Update(false, 0.2f));
    EXPECT_EQ(ShownFrame(), 1);
}

TEST_F(VideoPlayerTest, FilesThatCannotPlayLeaveNothingOpen)
{
    EXPECT_FALSE(m_player->Open((m_folder + "/missing.avi").c_str()));
    EXPECT_EQ(m_player->GetTexture(), nullptr);
    const std::string notVideo = m_folder + "/notes.avi";
    FILE* f = std::fopen(notVideo.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("RIFF....AVI not really", f);
    std::fclose(f);
    EXPECT_FALSE(m_player->Open(notVideo.c_str()));
    EXPECT_EQ(m_player->GetTexture(), nullptr);
    // A well-formed file whose first frame is no picture: nothing could ever be shown.
    const std::string video = WriteVideo(32, 16, 3);
    std::vector<uint8_t> bytes;
    {
        FILE* in = std::fopen(video.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        for (int c; (c = std::fgetc(in)) != EOF;)
            bytes.push_back(static_cast<uint8_t>(c));
        std::fclose(in);
    }
    const uint8_t soi[] = {0xFF, 0xD8};
    auto first = std::search(bytes.begin(), bytes.end(), std::begin(soi), std::end(soi));
    ASSERT_NE(first, bytes.end());
    first[0] = first[1] = 0;  // its JPEG start marker
    FILE* out = std::fopen(video.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    EXPECT_FALSE(m_player->Open(video.c_str()));
    EXPECT_EQ(m_player->GetTexture(), nullptr);
    EXPECT_FALSE(m_player->Update(false, 0.1f)) << "nothing to play";
    m_player->Play();
    EXPECT_FALSE(m_player->IsPlaying());
}

}  // namespace
