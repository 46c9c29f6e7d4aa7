/*
 * Reads a number from the start of a text in the lenient way of the C library: leading blanks and
 * one sign are skipped, and whatever follows the number is ignored. The Parse functions report
 * whether any digits were found and set out to 0 when none were. The To functions wrap them and
 * drop that report. Results do not depend on the locale.
 */
#include "engine/core/Parse.h"

#include <charconv>
#include <limits>
#include <string>

namespace {

// The blanks the C runtime's isspace accepts in the "C" locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipBlanks(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    return i;
}

// "  -12abc" gives -12. "+-5" fails, because only one sign is skipped and a digit must follow.
template <class Int>
bool ParseInteger(std::string_view text, Int& out)
{
    out = 0;
    size_t i = SkipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    size_t digitsStart = i;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    if (i == digitsStart)
        return false;
    // Parsed with the sign attached so the most negative value is reachable.
    std::string number;
    number.reserve(i - digitsStart + 1);
    // from_chars accepts a leading '-' but not a '+', so a plus is left out.
    if (negative)
        number.push_back('-');
    number.append(text.substr(digitsStart, i - digitsStart));
    Int value = 0;
    auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // Out-of-range numbers stick at the nearest limit: as 32 bits, "3000000000" gives 2147483647.
    // This still counts as success.
    if (result.ec == std::errc::result_out_of_range)
        value = negative ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
    out = value;
    return true;
}

}  // namespace

bool ParseInt(std::string_view text, int32_t& out) { return ParseInteger(text, out); }
bool ParseInt64(std::string_view text, int64_t& out) { return ParseInteger(text, out); }

// Finds the extent of the number by hand, then lets from_chars convert just that range. The sign
// is kept apart and applied last, so "-0" gives negative zero.
bool ParseDouble(std::string_view text, double& out)
{
    out = 0.0;
    size_t i = SkipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    size_t start = i;
    size_t mantissaDigits = 0;
    bool nonZero = false;
    // Decimal magnitude of the first non-zero digit (1 for "5", 3 for "500", -1 for "0.05"): enough to
    // tell an overflow from an underflow when the parse is out of range.
    int64_t leadingPosition = 0;
    while (i < text.size() && IsDigit(text[i])) {
        nonZero = nonZero || text[i] != '0';
        if (nonZero)
            ++leadingPosition;
        ++mantissaDigits;
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        int64_t fractionPosition = 0;
        while (i < text.size() && IsDigit(text[i])) {
            --fractionPosition;
            // In "0.05" the 5 is at fraction position -2, which gives a leading position of -1.
            if (text[i] != '0' && !nonZero) {
                nonZero = true;
                leadingPosition = fractionPosition + 1;
            }
            ++mantissaDigits;
            ++i;
        }
    }
    // "5." and ".5" pass, while "." or a lone sign fails. Words such as "inf" and "nan" fail too,
    // having no digits.
    if (mantissaDigits == 0)
        return false;
    size_t end = i;
    int64_t exponent = 0;
    // An exponent counts only when digits follow it, as strtod reads it.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        bool negativeExponent = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            negativeExponent = text[j] == '-';
            ++j;
        }
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j])) {
                // Stops growing once it reaches 100000, so a long run of digits cannot overflow;
                // that is already far beyond the range of a double.
                if (exponent < 100000)
                    exponent = exponent * 10 + (text[j] - '0');
                ++j;
            }
            if (negativeExponent)
                exponent = -exponent;
            // Only now does the exponent join the number: "2e" and "2e+" both read as 2.
            end = j;
        }
    }
    double value = 0.0;
    auto result = std::from_chars(text.data() + start, text.data() + end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars reports too large and too small with the same error. "1e400" gives 1 + 400 >
        // 0, so infinity; "1e-400" gives 1 - 400, so 0.
        bool tooLarge = nonZero && leadingPosition + exponent > 0;
        value = tooLarge ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    out = negative ? -value : value;
    return true;
}

// Converted through double and then narrowed, so the value is rounded twice.
bool ParseFloat(std::string_view text, float& out)
{
    double value = 0.0;
    bool found = ParseDouble(text, value);
    out = static_cast<float>(value);
    return found;
}

// Returns 0 both for "0" and for text without a number; callers that must tell these apart need
// ParseInt. The three functions below behave alike.
int32_t ToInt(std::string_view text)
{
    int32_t value = 0;
    ParseInt(text, value);
    return value;
}

int64_t ToInt64(std::string_view text)
{
    int64_t value = 0;
    ParseInt64(text, value);
    return value;
}

double ToDouble(std::string_view text)
{
    double value = 0.0;
    ParseDouble(text, value);
    return value;
}

float ToFloat(std::string_view text)
{
    float value = 0.0f;
    ParseFloat(text, value);
    return value;
}
