// Screen layouts: a readable text of one widget a line compiled to the game's binary ".scr".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// False with a message naming the line when a line fits no widget or a value is out of its range.
bool CompileLayout(const std::string& text, std::vector<uint8_t>& out, std::string& error);
