#pragma once
// Number parsing for content and settings text, the same under every locale. Each reads the number
// at the start of the text the way the C runtime's atoi/atof do: leading blanks skipped, an
// optional sign, then as many digits as form a number; whatever follows is ignored. With no digits
// the result is 0 and the call returns false. Out-of-range integers saturate at the type's limits;
// out-of-range reals become +-infinity (too large) or 0 (too small).

#include <cstdint>
#include <string_view>

bool ParseInt(std::string_view text, int32_t& out);
bool ParseInt64(std::string_view text, int64_t& out);
bool ParseDouble(std::string_view text, double& out);  // digits, fraction, exponent; no hex, inf or nan
bool ParseFloat(std::string_view text, float& out);    // ParseDouble narrowed to float

// Shorthands that give 0 for text without a number.
int32_t ToInt(std::string_view text);
int64_t ToInt64(std::string_view text);
double  ToDouble(std::string_view text);
float   ToFloat(std::string_view text);
