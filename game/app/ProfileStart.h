#pragma once
// The name entry's accept callback that creates a profile: at the first start and on the
// profiles screen.

// True when a profile of this name was made current and saved; false keeps the entry open
// (no name, or one already taken: a message says so).
bool CreateProfileCallback(const char* name);
