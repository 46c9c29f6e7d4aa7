#pragma once

#include <cstdint>

class CDrivingGameApp;

constexpr uint32_t kMinimumGraphicsVersion = 0x90000;

// The process entry: the named mutex, the graphics version check, then the application's run.
int VelkaroMain(CDrivingGameApp& app);
