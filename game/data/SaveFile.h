#pragma once
// Whole saved files. Read at once into memory; written to a temporary file in the same folder,
// flushed to the disk and renamed over the old file, so a save that fails or is cut off leaves the
// old file exactly as it was. The temporary file is named after the file, a dot and six letters or
// digits; such files that a killed save left behind are removed at the next read or write of that
// file (never one a live save still holds).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The file's path in the save folder (created when missing); empty when there is no folder.
std::string GetSaveFilePath(const char* fileName);

bool ReadSaveFile(const std::string& path, std::vector<uint8_t>& out);  // false: missing or unreadable
// Removes the temporary files that cut-off saves of path left; ReadSaveFile does it first. For
// saved files read by another reader.
void RemoveStaleSaveTemporaries(const std::string& path);
bool WriteSaveFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Writes the bytes of a file that could not be read to backupName in the file's folder.
bool KeepBackup(const std::string& path, const char* backupName, const std::vector<uint8_t>& bytes);

// Told of every save's outcome with the file's path, so the game can tell the player of a save
// that failed; none by default.
using SaveOutcomeHook = void (*)(const std::string& path, bool saved);
void SetSaveOutcomeHook(SaveOutcomeHook hook);

// Test hook: the next save fails at the given step (a write fails once afterBytes have been
// written). One shot: cleared when it fires.
enum class ESaveFault { None, Write, Flush, Rename };
void InjectSaveFault(ESaveFault fault, size_t afterBytes = 0);
