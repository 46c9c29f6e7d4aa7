#pragma once
// A video played into the texture "movietexture": frames decoded strictly in order from wherever
// the player stands up to the time asked for, and only the newest of them copied into the
// texture, so delta-coded streams stay right. Loops for ever once playing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Timing.h"

class CTexture;
namespace vid {
class AviFile;
class Decoder;
}  // namespace vid

class CVideoPlayer {
public:
    CVideoPlayer();
    virtual ~CVideoPlayer();
    CVideoPlayer(const CVideoPlayer&) = delete;
    CVideoPlayer& operator=(const CVideoPlayer&) = delete;

    // False, with everything released, for a missing file, one without a video stream, a codec
    // no decoder reads, a texture that cannot be made or a first frame that does not decode. On
    // success the texture already shows the first frame.
    bool Open(const char* path);
    void Play();
    // Seconds of -1 takes the time from the player's own clock; otherwise the seconds are added
    // to the time played so far. False without a file, when not playing, or on a read or decode
    // error (the player stays where it was).
    bool Update(bool forced, float seconds);
    void Close();

    void OnLostDevice();
    void OnResetDevice();  // the texture made again, holding the last frame shown

    CTexture* GetTexture() const { return m_texture.get(); }
    int32_t   GetWidth() const { return m_width; }
    int32_t   GetHeight() const { return m_height; }
    int32_t   GetCurrentFrame() const { return m_currentFrame; }
    bool      IsPlaying() const { return m_playing; }
    int32_t   FramesDecoded() const { return m_framesDecoded; }  // since Open
    int32_t   FramesUploaded() const { return m_framesUploaded; }
    const std::vector<uint32_t>& FrameBuffer() const { return m_frameBuffer; }  // B, G, R, X, top-down

private:
    bool DecodeCurrent();  // the current frame read and decoded into the frame buffer
    bool Upload();       // the frame buffer becomes the frame on show
    bool UploadShown();  // the frame on show into the texture

    std::unique_ptr<vid::AviFile> m_file;
    std::unique_ptr<vid::Decoder> m_decoder;
    std::vector<uint8_t>          m_readBuffer;
    std::vector<uint32_t>         m_frameBuffer;
    std::vector<uint32_t>         m_shownFrame;  // what the texture holds, for a device reset
    std::unique_ptr<CTexture>     m_texture;
    int32_t  m_width = 0, m_height = 0;
    int32_t  m_startFrame = 0, m_currentFrame = 0, m_lastFrame = 0;
    bool     m_playing = false;
    bool     m_loop = true;
    bool     m_uploaded = false;  // the texture holds a frame
    CTiming  m_timer;
    float    m_startTime = 0.0f;
    float    m_addedSeconds = 0.0f;
    float    m_rate = 1.0f;
    int32_t  m_framesDecoded = 0;
    int32_t  m_framesUploaded = 0;
};
