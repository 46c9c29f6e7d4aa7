#pragma once

#include <cstdint>

class CDrivingGameApp;

constexpr uint32_t kMinimumGraphicsVersion = 0x90000;
constexpr int      kNoDisplayExitCode      = 1;  // video could not start; every other failure ends with 0

// The process entry: the named mutex, the graphics version check, then the application's run.
int VelkaroMain(CDrivingGameApp& app);
