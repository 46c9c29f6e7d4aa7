#pragma once
// The race's camera list, built with the level: chase, bonnet, cinema, the trackside TV cameras
// and the track's scripted paths, in that order. The active one is CRaceLevel::cameraIndex.

#include <cstdint>
#include <memory>
#include <vector>

class CCameraMode;
class CCameraFixed;

extern std::vector<std::unique_ptr<CCameraMode>> g_Cameras;
extern CCameraFixed* g_BonnetCamera;  // in g_Cameras
extern CCameraFixed* g_CinemaCamera;  // in g_Cameras; replay only
extern int32_t       g_FollowedCar;   // race car the cameras follow
