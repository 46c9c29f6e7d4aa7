/*
 * Plays the tracks of the music folder in turn, each as a looping stream buffer that a separate
 * thread refills. Setup builds the playlist and the event and starts a track; the update then
 * fades it, or moves on once both stream and thread have stopped. The two threads share the stream
 * pointer, the running flag and the event, and a stream is deleted only after its thread has been
 * joined.
 */
#include "game/app/Music.h"

#include "engine/core/Random.h"
#include "engine/sound/OggFile.h"
#include "engine/sound/SoundSystem.h"
#include "engine/sound/StreamingSound.h"
#include "engine/sound/WavFile.h"
#include "game/app/DrivingGameApp.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "platform/system/Event.h"
#include "platform/system/FileSearch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <cstring>
#include <string>
#include <strings.h>

CArray<VelkaroEngine::CStr>   g_MusicPlaylist;
int32_t                       g_MusicNextTrack = 0;
std::atomic<CStreamingSound*> g_MusicStream{nullptr};
sys::Event*                   g_MusicEvent = nullptr;
std::thread                   g_MusicThread;
std::atomic<bool>             g_MusicThreadRunning{false};

namespace {

bool HasOggExtension(const char* path)
{
    // The length test keeps the pointer from landing before the start of a short name.
    const size_t length = std::strlen(path);
    return length >= 4 && strcasecmp(path + length - 4, ".ogg") == 0;
}

// The format of a track, read from a reader that is closed again; false when it cannot be played.
bool ReadTrackFormat(const char* path, snd::WaveFormat& format)
{
    if (HasOggExtension(path)) {
        COggFile ogg;
        if (!ogg.Open(path) || !ogg.GetFormat())
            return false;
        format = *ogg.GetFormat();
        return true;
    }
    CWavFile wav;
    if (Failed(wav.Open(path, CWavFile::kRead)) || !wav.GetFormat() || wav.GetSize() == 0)
        return false;
    format = *wav.GetFormat();
    return true;
}

// Stops the stream, wakes the thread so it sees the stop, and waits for it to end. After this the
// stream may be deleted.
void StopMusicThread()
{
    if (CStreamingSound* stream = g_MusicStream.load())
        stream->Stop();
    // A thread that ended by itself is still joinable and must be joined too: assigning a new
    // std::thread over a joinable one terminates the program.
    if (!g_MusicThread.joinable())
        return;
    g_MusicEvent->Set();
    g_MusicThread.join();
    g_MusicEvent->Reset();  // the wake-up must not end the next track's thread
}

void DeleteMusicStream()
{
    // Joined first because the thread works through a raw pointer to the stream. With no stream
    // this deletes null, which does nothing.
    StopMusicThread();
    delete g_MusicStream.exchange(nullptr);
}

}  // namespace

uint32_t MusicBlockSize(uint32_t samplesPerSec, uint32_t blockAlign)
{
    if (blockAlign == 0)
        return 0;
    // Three sixteenths of a second of sound, cut to whole sample frames: 44100 Hz at 4 bytes gives
    // 33075, then 33072.
    uint32_t size = (samplesPerSec * blockAlign * 3u) / 16u;
    return size - size % blockAlign;
}

int32_t MusicAttenuation(int32_t percent, float fadeFactor)
{
    // The fourth power bends the volume curve. With no fade, 100 percent gives -1296, 50 gives
    // -4096 and 0 gives -10000; a half-done fade at 100 percent equals 50 percent.
    const float g = static_cast<float>(percent) / 100.0f * fadeFactor * 0.4f;
    const float v = 1.0f - g;
    const float q = v * v * v * v;
    const float a = 1.0f - q;
    return -10000 - static_cast<int32_t>(std::trunc(a * -10000.0f));
}

int32_t PickFirstMusicTrack(int32_t draw, int32_t count)
{
    if (count <= 0)
        return 0;
    // Scales a draw of 0 to 32767 onto the playlist, so the index stays below count: 16384 of 10
    // tracks gives 5. The 64-bit product cannot overflow.
    return static_cast<int32_t>((static_cast<int64_t>(draw) * count) / 32768);
}

uint32_t MusicStreamThread(void*)
{
    for (;;) {
        if (!g_MusicEvent->Wait(sys::Event::kInfinite))
            continue;
        CStreamingSound* stream = g_MusicStream.load();
        if (!stream)
            continue;
        // Checked after each wake-up, since StopMusicThread and the end of a fade stop the stream
        // first and then set the event.
        if (!stream->IsPlaying())
            break;
        bool stopped = false;
        if (Failed(stream->OnStreamNotify(&stopped)) || stopped)
            break;
    }
    // Lets UpdateMusic start the next track; the stream itself is left for the main thread to
    // delete.
    g_MusicThreadRunning.store(false);
    return 0;
}

void CDrivingGameApp::InitMusic(const char* dataFolder)
{
    char pattern[512];
    std::snprintf(pattern, sizeof(pattern), "%s\\music\\*.ogg", dataFolder);
    for (const std::string& name : sys::FindFiles(pattern, sys::FindKind::Files)) {
        char path[512];
        std::snprintf(path, sizeof(path), "%s\\music\\%s", dataFolder, name.c_str());
        g_MusicPlaylist.Add(VelkaroEngine::CStr(path));
    }
    g_MusicNextTrack = PickFirstMusicTrack(VelkaroEngine::Rand(), g_MusicPlaylist.GetSize());
    // Made before the first track, as PlayNextMusicTrack returns at once without it.
    if (!g_MusicEvent)
        g_MusicEvent = new sys::Event(false, false);
    PlayNextMusicTrack();
    // Repeated for the case where no track started, so that m_musicVolume is still filled in.
    SetMusicVolume(g_CurrentOptions->m_musicVolume);
}

void CDrivingGameApp::PlayNextMusicTrack()
{
    if (!m_musicEnabled || !g_MusicEvent || !g_SoundSystem)
        return;
    const int32_t count = g_MusicPlaylist.GetSize();
    if (count == 0) {
        m_musicEnabled = false;
        return;
    }
    // Reset before the volume is set below, or the new track would start at the old one's faded
    // level.
    m_musicFading = false;
    m_musicFadeFactor = 1.0f;
    // The previous track's thread may still run when a race is left during its fade.
    DeleteMusicStream();

    const char* path = g_MusicPlaylist[g_MusicNextTrack].GetText();
    snd::WaveFormat format{};
    if (!ReadTrackFormat(path, format))
        return;  // silence; the same track is tried again at the next race end
    const uint32_t blockSize = MusicBlockSize(format.samplesPerSec, format.blockAlign);

    CStreamingSound* stream = nullptr;
    HRESULT hr = g_SoundSystem->CreateStreaming(&stream, path, snd::kCapsCtrlPositionNotify | snd::kCapsGetCurrentPosition2,
                                                snd::Algorithm3D::Default, kMusicBlocks, blockSize, g_MusicEvent);
    if (Succeeded(hr) && stream) {
        g_MusicStream.store(stream);
        // The first block is filled before playback begins, so the sound does not open on an empty
        // buffer.
        if (Succeeded(hr = stream->Reset()) && Succeeded(hr = stream->FillBuffer(stream->BufferAt(0))))
            hr = stream->Play(0, snd::kPlayLooping, 0, -1, 0);
    }
    if (Failed(hr) || !stream) {
        // Unlike an unreadable format, a failed start turns music off, and later calls return at
        // the top.
        m_musicEnabled = false;
        DeleteMusicStream();
        return;
    }
    // Started once the stream plays, so the thread never finds it stopped before it began.
    g_MusicThreadRunning.store(true);
    g_MusicThread = std::thread(MusicStreamThread, nullptr);
    SetMusicVolume(g_CurrentOptions->m_musicVolume);
    g_MusicNextTrack = (g_MusicNextTrack + 1) % count;
}

void CDrivingGameApp::UpdateMusic(float frameTime)
{
    CStreamingSound* stream = g_MusicStream.load();
    if (!stream)
        return;
    if (m_musicFading) {
        if (!stream->IsPlaying())
            return;  // silent until the race ends
        // A full fade takes four seconds. The cap limits a long frame to a step of 0.025, so a
        // hitch cannot cut the music off.
        m_musicFadeFactor -= std::min(frameTime, 0.1f) * 0.25f;
        if (m_musicFadeFactor < 0.0f) {
            m_musicFadeFactor = 0.0f;
            stream->Stop();
            g_MusicEvent->Set();
        } else {
            SetMusicVolume(m_musicVolume);
        }
        return;
    }
    // m_musicFading stays set after a fade, so this is reached only when a track ended without
    // one.
    if (!stream->IsPlaying() && !g_MusicThreadRunning.load())
        PlayNextMusicTrack();
}

void CDrivingGameApp::SetMusicVolume(int32_t percent)
{
    g_CurrentOptions->m_musicVolume = percent;
    m_musicVolume = percent;
    if (CStreamingSound* stream = g_MusicStream.load())
        stream->SetVolume(MusicAttenuation(percent, m_musicFadeFactor));
}

void CDrivingGameApp::ShutdownMusic()
{
    g_MusicPlaylist.RemoveAll();
    // Before the event is deleted, because the thread waits on it until joined.
    DeleteMusicStream();
    delete g_MusicEvent;
    g_MusicEvent = nullptr;
}
