#pragma once
// The race's camera list, built with the level: chase, bonnet, cinema, the trackside TV cameras
// and the track's scripted paths, in that order. The active one is CRaceLevel::cameraIndex.

#include <cstdint>
#include <memory>
#include <vector>

class CCameraMode;
class CCameraFixed;
class CRaceLevel;
struct CarSoundListener;

extern std::vector<std::unique_ptr<CCameraMode>> g_Cameras;
extern CCameraFixed* g_BonnetCamera;  // in g_Cameras
extern CCameraFixed* g_CinemaCamera;  // in g_Cameras; replay only
extern int32_t       g_FollowedCar;   // race car the cameras follow

// Where the cars are heard from: the active camera (its look-back view while looking back),
// interpolated, with its motion per step; the origin when the level has no camera.
CarSoundListener ActiveSoundListener(const CRaceLevel& level);
