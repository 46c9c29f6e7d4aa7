#pragma once
// The physics library is opened once at start-up and closed at shutdown. Every world, space and
// geometry must be destroyed while it is open.

void InitPhysicsLibrary();
void ShutdownPhysicsLibrary();  // safe to call when it was never opened
bool IsPhysicsLibraryOpen();    // opened by InitPhysicsLibrary and not closed since
