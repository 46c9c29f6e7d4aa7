#pragma once
// A save that fails is told to the player, not only to the debug output: the first failure of a
// file puts a message over the front end, naming the file; the game goes on with what it has in
// memory and saves again at the next change. A later save of the file that goes through makes its
// next failure worth a message again.

#include <string>

// Points the save layer's outcome hook here, with nothing yet to tell (the application's
// constructor).
void InstallSaveFailureNotice();
// The save layer's hook: path is the saved file's, saved its outcome.
void NoteSaveOutcome(const std::string& path, bool saved);
// Once a frame after the interface update: queues the message for the failures not yet told,
// only while the front end is up (not during a race or the loading screen that leads to one).
void ShowSaveFailureNotice(bool frontEnd);
// The message as the player reads it, for the files given by name; empty for none.
std::string SaveFailureText(const std::string& fileNames);
// Forgets every failure (tests).
void ResetSaveFailureNotice();
