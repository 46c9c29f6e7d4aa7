#include "tools/content/TrackSource.h"

#include <charconv>
#include <sstream>

namespace {

bool ParseFloat(const std::string& token, float& out)
{
    const char* end = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), end, out);
    return ec == std::errc() && ptr == end;
}

bool ReadFloats(std::istringstream& in, float* out, int count)
{
    for (int i = 0; i < count; ++i)
    {
        std::string token;
        if (!(in >> token) || !ParseFloat(token, out[i]))
            return false;
    }
    std::string extra;
    return !(in >> extra);
}

std::string RestOfLine(std::istringstream& in)
{
    std::string rest;
    std::getline(in, rest);
    const size_t first = rest.find_first_not_of(" \t");
    const size_t last  = rest.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : rest.substr(first, last - first + 1);
}

} // namespace

bool ParseTrackSource(const std::string& text, TrackSource& out, std::string& error)
{
    out = TrackSource{};
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line))
    {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream in(line);
        std::string key;
        if (!(in >> key))
            continue;
        bool ok = true;
        float v[4] = {};
        if (key == "name")
            out.name = RestOfLine(in);
        else if (key == "info")
            out.info = RestOfLine(in);
        else if (key == "closed")
        {
            ok = ReadFloats(in, v, 1);
            out.closed = v[0] != 0.0f;
        }
        else if (key == "racetype")
        {
            const std::string type = RestOfLine(in);
            ok = type == "circuit" || type == "drag";
            out.drag = type == "drag";
        }
        else if (key == "width")
            ok = ReadFloats(in, &out.roadWidth, 1);
        else if (key == "kerb")
            ok = ReadFloats(in, &out.kerbWidth, 1);
        else if (key == "verge")
            ok = ReadFloats(in, &out.vergeWidth, 1);
        else if (key == "runoff")
            ok = ReadFloats(in, &out.runoffWidth, 1);
        else if (key == "wall")
            ok = ReadFloats(in, &out.wallHeight, 1);
        else if (key == "field")
            ok = ReadFloats(in, &out.fieldWidth, 1);
        else if (key == "start")
            ok = ReadFloats(in, &out.start, 1);
        else if (key == "cameras")
            ok = ReadFloats(in, &out.cameraSpacing, 1) && out.cameraSpacing > 10.0f;
        else if (key == "sun")
            ok = ReadFloats(in, out.sun, 3);
        else if (key == "suncolour")
            ok = ReadFloats(in, out.sunColour, 3);
        else if (key == "skycolour")
            ok = ReadFloats(in, out.skyColour, 3);
        else if (key == "groundcolour")
            ok = ReadFloats(in, out.groundColour, 3);
        else if (key == "domecolour")
            ok = ReadFloats(in, out.domeColour, 3);
        else if (key == "fog")
        {
            ok = ReadFloats(in, v, 4);
            out.fogColour[0] = v[0];
            out.fogColour[1] = v[1];
            out.fogColour[2] = v[2];
            out.fogEnd       = v[3];
        }
        else if (key == "seed")
        {
            ok = ReadFloats(in, v, 1) && v[0] >= 0.0f;
            out.seed = static_cast<unsigned>(v[0]);
        }
        else if (key == "point")
        {
            ok = ReadFloats(in, v, 4);
            out.points.push_back({v[0], v[1], v[2], v[3]});
        }
        else if (key == "cone" || key == "board")
        {
            ok = ReadFloats(in, v, 2);
            out.props.push_back({key == "cone" ? TrackProp::Cone : TrackProp::Board, v[0], v[1], 0.0f});
        }
        else if (key == "stand")
        {
            ok = ReadFloats(in, v, 3) && v[2] > 0.0f;
            out.props.push_back({TrackProp::Stand, v[0], v[1], v[2]});
        }
        else
            ok = false;
        if (!ok)
        {
            error = "line " + std::to_string(number) + ": cannot read '" + line + "'";
            return false;
        }
    }
    const size_t least = out.closed ? 4 : 2;
    if (out.points.size() < least)
    {
        error = "a " + std::string(out.closed ? "closed" : "open") + " centre line needs at least " +
                std::to_string(least) + " points";
        return false;
    }
    if (out.name.empty())
    {
        error = "the track has no name";
        return false;
    }
    if (out.roadWidth < 4.0f || out.kerbWidth < 0.0f || out.vergeWidth < 0.0f || out.runoffWidth < 0.0f)
    {
        error = "road width below 4 m or a negative band width";
        return false;
    }
    return true;
}
