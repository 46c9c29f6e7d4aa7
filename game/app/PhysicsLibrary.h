#pragma once
// The physics library is opened once at start-up and closed at shutdown.

void InitPhysicsLibrary();
void ShutdownPhysicsLibrary();  // safe to call when it was never opened
