#pragma once
// The race scene's lighting and post effects: the three shadow cascades, the road reflection, the
// cars' environment maps, the motion blur with its cut rule and the TV camera's depth of field.
// The passes are members of the application (RaceShadows.cpp, RaceEnvMaps.cpp,
// RacePostProcess.cpp); this holds what they keep between frames and the rules they decide by.

#include "engine/core/Geometry.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/Math.h"
#include "game/app/RacePassMeter.h"

#include <cstdint>
#include <memory>

class CRenderToEnvMap;
class CRenderToTexture;
class CShader;

// A track effect an environment map drew with its simple technique, and the one to give back.
struct EnvMapTechnique {
    CShader*          effect = nullptr;
    gfx::EffectHandle technique = nullptr;
};

// A camera that moved further than this (squared, per frame) cut to a new place: no blur.
constexpr float kCameraCutSquared = 40.0f;
constexpr float kDepthOfFieldScale = 4000.0f;
constexpr float kDefaultFocalLength = 6000.0f;
constexpr float kMaxCircleOfConfusion = 7.0f;  // at 720 lines
constexpr float kMotionBlurZBias = -0.1f;

inline bool IsCameraCut(float squaredMovement) { return squaredMovement > kCameraCutSquared; }

// The TV camera's focal length by its field of view (radians): 200 when zoomed in to 5 degrees
// or less, 6000 from 40 degrees, linear between.
float TVCameraFocalLength(float fieldOfView);

// The depth of field's twelve sample offsets for a back buffer, as (x, y, 0, 0).
void DepthOfFieldTaps(float width, float height, gfx::Vector4 (&out)[12]);

// Which environment map a drawn car gets.
enum class ECarEnvMap : int32_t {
    Live256,    // around the car, every frame
    Near128,    // around the car, every frame, at lower resolution
    Grid128,    // one for every small car, from the grid once per level
    Static,     // the profile has them off
};
ECarEnvMap ChooseCarEnvMap(bool liveMapsSwitch, bool envMapSetting, int32_t screenSizeMeasure);

// The five environment maps: cube maps of the device resources with these indices.
enum EEnvMapSlot : int32_t { EnvMapCar256 = 0, EnvMapCar128, EnvMapGrid128, EnvMapStatic, EnvMapSky, kEnvMapSlots };

struct CRaceEffects {
    CRaceEffects();
    ~CRaceEffects();
    CRaceEffects(const CRaceEffects&) = delete;
    CRaceEffects& operator=(const CRaceEffects&) = delete;

    // Render-to-environment-map objects by edge: 256 (high quality), 256, 128, 64, 32.
    static constexpr int kEnvRenderers = 5;
    std::unique_ptr<CRenderToEnvMap> envRenderers[kEnvRenderers];
    std::unique_ptr<CRenderToTexture> reflectionRenderer;  // 640 x 480
    bool gridEnvMapDrawn = false;  // the once-per-level maps; cleared by a level build and a reset
    bool skyEnvMapDrawn = false;
    bool liveEnvMaps = false;      // debug: every car gets the 256 map every frame

    // Render switches of the scene.
    bool projectedCarShadows = true;
    bool alphaTestedCasters = false;  // no alpha-tested caster effect is shipped

    // Post-processing, kept from frame to frame.
    Vec3  lastCameraPosition{0.0f, 0.0f, 0.0f};  // the first frame measures from the origin
    bool  lastFrameWasCut = false;
    float lastFocalLength = kDefaultFocalLength;
    bool  lastDepthOfField = false;
    int32_t postProcessFrames = 0;  // frames the motion blur ran
    gfx::Matrix lastViewProjection;  // the track's, for its velocity
    bool  haveLastViewProjection = false;

    CRacePassMeter passMeter;  // off unless a bench counts the frame's passes
};
