// The engine's file layer. Content names are spelt as the program spells them: '\' separators and
// any letter case. Every loader opens through here so those names find the files on Linux.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// '\' becomes '/'; then, when the path does not exist as spelt, each missing component is matched
// ignoring ASCII case against its folder (first match in name order). Components that match
// nothing stay as spelt, so the result is also the right name for a file about to be created.
std::string ResolvePath(const char* path);

FILE* OpenFile(const char* path, const char* mode);              // fopen on ResolvePath; null on failure

// Whole file into memory. False when it cannot be opened or read; out is empty then.
bool ReadWholeFile(const char* path, std::vector<uint8_t>& out);
