#include "game/app/DrivingGameApp.h"
#include "game/app/Entry.h"

int main()
{
    // The one application object, published by its base constructor. Made here rather than as a
    // global of this file: its constructor fills hooks that are globals of other files, and those
    // files' own initialisation, running after it, would empty them again. Being made last, it is
    // also destroyed first, before the globals it uses.
    static CDrivingGameApp app;
    return VelkaroMain(app);
}
