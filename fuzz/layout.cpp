// Layout files (".scr"): the records of every widget type, read under a root widget as a screen
// reads its layout.
#include <cstdint>
#include <string>

#include "engine/render/Font.h"
#include "fuzz/FuzzSupport.h"
#include "ui/UserInterface.h"
#include "ui/Widget.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // No device: the interface stops at its fonts, after making its root; the layouts name fonts
    // that are then not found, as on a machine where a font failed.
    g_UserInterface.Init(fuzz::WorkFolder().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteFile("screen.scr", data, size);
    {
        CWidget root;
        if (root.LoadLayout(path.c_str()))
            (void)root.GetChildrenBounds(false);
    }
    return 0;
}
