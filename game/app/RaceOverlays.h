#pragma once
// What the race scene draws over its track and cars: the shared smoke, dirt and spark systems,
// the racing-line overlay, the ghost car, the name tags of a session, the HUD's minimap and
// odometer targets and the track's video screen. The application keeps one of these for the run.

#include <cstdint>
#include <memory>

#include "engine/render/VideoPlayer.h"

class CCarObject;
class CRenderToTexture;
class CTexture;

inline constexpr int32_t kOdometerDigits      = 7;
inline constexpr int32_t kOdometerDigitWidth  = 16;  // pixels of the 256 x 32 target
inline constexpr float   kMinimapViewSize     = 400.0f;
inline constexpr float   kMinimapMarkerScale  = 15.0f;
inline constexpr int32_t kRacingLineSpanUnits = 300;
inline constexpr float   kRacingLineStep      = 4.0f;

// The ghost fades in from 5 to 9 units away from the player's car, to 0.6 at most.
float GhostCarAlpha(float distance);
// And its projected shadow with it: 0 at 5 units, full from 9.
float GhostShadowStrength(float distance);

// Where each drum of the odometer stands for a distance in metres: drum 0 is the leftmost of
// kOdometerDigits, a value of 9.5 shows 9 half rolled up with 0 coming in below. The rightmost
// drum counts hundreds of metres (or tenths of a mile) and rolls continuously; a drum to its left
// rolls with it only while every drum to its right shows 9.
void OdometerDrums(float metres, bool imperial, float (&drums)[kOdometerDigits]);

// The racing line's colour where the car is d km/h (truncated) faster than the line's speed:
// clear up to 6 km/h too fast, then from yellow-green to red. ARGB.
uint32_t RacingLineColour(int32_t d);

// The textures, targets and objects of these passes.
struct RaceOverlayResources {
    RaceOverlayResources();
    ~RaceOverlayResources();
    RaceOverlayResources(const RaceOverlayResources&) = delete;
    RaceOverlayResources& operator=(const RaceOverlayResources&) = delete;

    void ReleaseTextures();  // the texture manager's references given back

    // References of the texture manager's, loaded by start-up in its order.
    CTexture* sparkle        = nullptr;
    CTexture* blankShadowMap = nullptr;
    CTexture* skid           = nullptr;
    CTexture* minimapCar     = nullptr;
    CTexture* minimapRect    = nullptr;
    CTexture* odometerWheel  = nullptr;
    CTexture* smokeAtlas     = nullptr;
    CTexture* dirtClump      = nullptr;
    CTexture* white          = nullptr;
    CTexture* carScratches   = nullptr;

    std::unique_ptr<CRenderToTexture> minimapTarget;   // 128 x 128
    std::unique_ptr<CRenderToTexture> odometerTarget;  // 256 x 32
    std::unique_ptr<CCarObject>       ghostCar;        // the player's car again, drawn at the ghost's pose
    CVideoPlayer                      video;           // "movietexture"
    bool                              videoLoaded = false;
    // The name of the session player driving a car (null for none). Hook: the session client.
    const char* (*sessionNameOfCar)(int32_t carIndex) = nullptr;
};
