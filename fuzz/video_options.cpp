// "videooptions.ini" in the save folder, read by the application as it does before it opens
// its window.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "game/app/DrivingGameApp.h"

namespace {
std::unique_ptr<CDrivingGameApp> g_App;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)fuzz::WorkFolder();  // the save folder first
    g_App = std::make_unique<CDrivingGameApp>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::WriteFile("home/videooptions.ini", data, size);
    int width = 1280;
    int height = 800;
    bool fullScreen = true;
    g_App->ReadVideoOptions(width, height, fullScreen);
    return 0;
}
