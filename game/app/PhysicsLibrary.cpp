/*
 * Opens and closes ODE behind one flag; a failed dInitODE2 leaves it closed.
 */
#include "game/app/PhysicsLibrary.h"

#include <ode/ode.h>

namespace {
bool s_open = false;
}

void InitPhysicsLibrary()
{
    if (!s_open)
        s_open = dInitODE2(0) != 0;
}

void ShutdownPhysicsLibrary()
{
    if (s_open)
        dCloseODE();
    s_open = false;
}

bool IsPhysicsLibraryOpen() { return s_open; }
