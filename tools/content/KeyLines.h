#pragma once
// The line format of the car and track sources: one "key values..." per line, '#' to the end of a
// line is a comment, blank lines are skipped.

#include <functional>
#include <sstream>
#include <string>

// Calls fn with each line's key and the rest of the line. A false from fn stops the walk with
// "line N: cannot read '<line>'" in error (the line without its comment).
bool ForEachKeyLine(const std::string& text, std::string& error,
                    const std::function<bool(const std::string& key, std::istringstream& in)>& fn);

// Exactly count C-locale numbers and nothing after them.
bool ReadKeyFloats(std::istringstream& in, float* out, int count);

// The rest of the line without its surrounding blanks.
std::string RestOfKeyLine(std::istringstream& in);
