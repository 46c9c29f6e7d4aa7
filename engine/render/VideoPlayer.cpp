#include "engine/render/VideoPlayer.h"

#include "engine/core/FileSystem.h"
#include "engine/render/Texture.h"
#include "platform/gfx/Texture.h"
#include "platform/video/AviFile.h"

#include <cmath>
#include <cstring>

namespace {

uint32_t PowerOfTwoAtLeast(int32_t n)
{
    uint32_t p = 1;
    while (p < static_cast<uint32_t>(n))
        p <<= 1;
    return p;
}

}  // namespace

CVideoPlayer::CVideoPlayer() = default;

CVideoPlayer::~CVideoPlayer() { Close(); }

bool CVideoPlayer::Open(const char* path)
{
    Close();
    if (!path)
        return false;
    auto file = std::make_unique<vid::AviFile>();
    if (!file->Open(ResolvePath(path)))
        return false;
    const vid::StreamInfo& info = file->Info();
    const vid::BitmapFormat& format = file->Format();
    m_width = format.width;
    m_height = std::abs(format.height);
    auto texture = std::make_unique<CTexture>();
    if (!texture->Create("movietexture", PowerOfTwoAtLeast(m_width), PowerOfTwoAtLeast(m_height), 1, 32, false, true)) {
        Close();
        return false;
    }
    m_decoder = vid::LocateDecoder(info.handler, format);
    if (!m_decoder) {
        Close();
        return false;
    }
    m_texture = std::move(texture);
    m_file = std::move(file);
    const size_t pixels = static_cast<size_t>(m_width) * static_cast<size_t>(m_height);
    m_readBuffer.reserve(std::max<size_t>(info.suggestedBufferSize, pixels * std::max<uint16_t>(format.bitCount, 8) / 8));
    m_frameBuffer.assign(pixels, 0xFF000000u);
    m_startFrame = info.start;
    m_currentFrame = m_startFrame;
    m_lastFrame = info.start + info.length - 1;
    m_framesDecoded = m_framesUploaded = 0;
    m_uploaded = false;
    // The texture goes onto the track's screen before playback starts and is drawn from the first
    // race frame on, while playing would upload a frame only once the second one is due: it holds
    // the opening picture from here, so it never shows whatever the new texture held.
    if (!DecodeCurrent() || !Upload()) {
        Close();
        return false;
    }
    return true;
}

void CVideoPlayer::Play()
{
    if (!m_file)
        return;
    m_playing = true;
    m_currentFrame = m_startFrame;
    m_lastFrame = m_startFrame + m_file->Info().length - 1;
    m_timer.Start();
    m_startTime = m_timer.GetCurrent();
    m_addedSeconds = 0.0f;
    Update(true, -1.0f);
}

bool CVideoPlayer::Update(bool forced, float seconds)
{
    if (!m_file || !m_playing)
        return false;
    float t = 0.0f;
    if (seconds == -1.0f) {
        m_timer.Update();
        t = (m_timer.GetCurrent() - m_startTime) * m_rate;
    } else {
        m_addedSeconds += seconds;
        t = m_addedSeconds;
    }
    // One or two frames: the restart would come straight after the start frame's decode, which
    // restarts again, for ever. The opening picture, on the texture since Open, stays.
    if (m_lastFrame - m_startFrame < 2)
        return true;
    const int32_t target = m_file->TimeToSample(static_cast<int64_t>(static_cast<double>(t) * 1000.0));
    bool force = forced;
    for (;;) {
        if (m_currentFrame >= target && !force)
            return true;
        force = false;
        if (!DecodeCurrent())
            return false;
        if (m_currentFrame == target - 1 && !Upload())
            return false;
        ++m_currentFrame;
        if (m_currentFrame >= m_lastFrame) {
            if (m_loop)
                Play();
            else
                m_playing = false;
            return true;
        }
    }
}

bool CVideoPlayer::DecodeCurrent()
{
    if (!m_file->ReadFrame(m_currentFrame, m_readBuffer))
        return false;
    if (!m_decoder->Decode(m_readBuffer.data(), m_readBuffer.size(), m_frameBuffer.data()))
        return false;
    ++m_framesDecoded;
    return true;
}

bool CVideoPlayer::Upload()
{
    m_shownFrame = m_frameBuffer;
    return UploadShown();
}

bool CVideoPlayer::UploadShown()
{
    gfx::Texture* texture = m_texture ? m_texture->GetTexture() : nullptr;
    if (!texture)
        return false;
    const gfx::Rect rect{0, 0, m_width, m_height};
    gfx::LockedRect locked;
    if (gfx::Failed(texture->LockRect(0, locked, &rect, 0)) || !locked.bits)
        return false;
    for (int32_t y = 0; y < m_height; ++y)
        std::memcpy(static_cast<uint8_t*>(locked.bits) + static_cast<size_t>(y) * static_cast<size_t>(locked.pitch),
                    m_shownFrame.data() + static_cast<size_t>(y) * static_cast<size_t>(m_width),
                    static_cast<size_t>(m_width) * 4);
    texture->UnlockRect(0);
    m_uploaded = true;
    ++m_framesUploaded;
    return true;
}

void CVideoPlayer::Close()
{
    m_readBuffer.clear();
    m_frameBuffer.clear();
    m_shownFrame.clear();
    m_texture.reset();
    m_decoder.reset();
    m_file.reset();
    m_playing = false;
    m_uploaded = false;
    m_width = m_height = 0;
}

void CVideoPlayer::OnLostDevice()
{
    if (m_texture)
        m_texture->OnLostDevice();
}

void CVideoPlayer::OnResetDevice()
{
    if (!m_texture || !m_texture->OnResetDevice())
        return;
    // The decoder may have moved on past the frame on show (a restart decodes the first frame).
    if (m_uploaded)
        UploadShown();
}
