/*
 * Walks key lines with a callback and reads the values after a key, either as an exact count of
 * floats or as the remaining text.
 */
#include "tools/content/KeyLines.h"

#include <charconv>

bool ForEachKeyLine(const std::string& text, std::string& error,
                    const std::function<bool(const std::string& key, std::istringstream& in)>& fn)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line))
    {
        // Counted before blank lines are skipped, so the error gives the line's place in the
        // source.
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream in(line);
        std::string key;
        if (!(in >> key))
            continue;
        if (!fn(key, in))
        {
            error = "line " + std::to_string(number) + ": cannot read '" + line + "'";
            return false;
        }
    }
    return true;
}

bool ReadKeyFloats(std::istringstream& in, float* out, int count)
{
    for (int i = 0; i < count; ++i)
    {
        std::string token;
        if (!(in >> token))
            return false;
        const char* end = token.data() + token.size();
        // from_chars ignores the locale, and the ptr test refuses a token read in part, such as
        // "1.5x".
        auto [ptr, ec] = std::from_chars(token.data(), end, out[i]);
        if (ec != std::errc() || ptr != end)
            return false;
    }
    std::string extra;
    return !(in >> extra);
}

std::string RestOfKeyLine(std::istringstream& in)
{
    std::string rest;
    std::getline(in, rest);
    const size_t first = rest.find_first_not_of(" \t");
    // Dropping '\r' too lets sources with Windows line ends read the same.
    const size_t last  = rest.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : rest.substr(first, last - first + 1);
}
