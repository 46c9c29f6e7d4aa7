#pragma once
// Background music: the data folder's Ogg tracks played one after another from a random first
// one, each streamed through a 16-block ring that MusicStreamThread refills as blocks are played.
// The application's InitMusic, PlayNextMusicTrack, UpdateMusic and SetMusicVolume drive it.

#include "engine/core/Array.h"
#include "engine/core/Str.h"

#include <atomic>
#include <cstdint>
#include <thread>

class CStreamingSound;
namespace sys { class Event; }

extern CArray<VelkaroEngine::CStr> g_MusicPlaylist;   // full paths, in listing order
extern int32_t                     g_MusicNextTrack;  // index of the track PlayNextMusicTrack plays
// Owned. The streaming thread reads it; it is deleted only once that thread has been joined.
extern std::atomic<CStreamingSound*> g_MusicStream;
extern sys::Event*                 g_MusicEvent;      // every block's notification, and the wake-up to stop
extern std::thread                 g_MusicThread;     // joinable until joined by the window thread
// True while MusicStreamThread runs; the thread clears it as its last act.
extern std::atomic<bool>           g_MusicThreadRunning;

inline constexpr uint32_t kMusicBlocks = 16;

uint32_t MusicStreamThread(void* unused);

// 3/16 s of the format's sound, whole frames: 16 blocks hold 3 s.
uint32_t MusicBlockSize(uint32_t samplesPerSec, uint32_t blockAlign);
// Hundredths of a decibel for a volume percentage and fade factor: about -1296 at 100 %, -10000 at 0.
int32_t  MusicAttenuation(int32_t percent, float fadeFactor);
// A uniform pick of 0..count-1 from a 15-bit draw; 0 with no tracks.
int32_t  PickFirstMusicTrack(int32_t draw, int32_t count);
