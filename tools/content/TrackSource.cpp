/*
 * Turns the text of a track description into a TrackSource, one key line at a time. Each key
 * either sets a single field or appends to one of three lists: centre line points, props and
 * placements. Range checks that concern one line are made as that line is read. Checks that need
 * the whole track, such as the number of points, wait until the text has been read.
 */
#include "tools/content/TrackSource.h"

#include "tools/content/KeyLines.h"

#include <sstream>

// Returns true only when each line was accepted and the finished track passes the checks at the
// end. On false, out may hold a partly filled track, so callers should use it only after true.
bool ParseTrackSource(const std::string& text, TrackSource& out, std::string& error)
{
    // Starting from a fresh TrackSource drops anything left from an earlier parse and gives keys
    // the text omits their default values.
    out = TrackSource{};
    // The callback's result says whether the line was good. It writes no message itself; error is
    // handed to ForEachKeyLine, and the messages further down cover only the whole-track checks.
    const bool read = ForEachKeyLine(text, error, [&](const std::string& key, std::istringstream& in) {
        bool ok = true;
        float v[4] = {};
        if (key == "name")
            out.name = RestOfKeyLine(in);
        else if (key == "info")
            out.info = RestOfKeyLine(in);
        else if (key == "closed")
        {
            ok = ReadKeyFloats(in, v, 1);
            // Any non-zero number means closed, so "closed 2" has the same effect as "closed 1".
            out.closed = v[0] != 0.0f;
        }
        else if (key == "racetype")
        {
            const std::string type = RestOfKeyLine(in);
            // An unknown word also leaves drag false, as "circuit" does, so it is ok that tells
            // the two apart and rejects the line.
            ok = type == "circuit" || type == "drag";
            out.drag = type == "drag";
        }
        else if (key == "width")
            ok = ReadKeyFloats(in, &out.roadWidth, 1);
        else if (key == "kerb")
            ok = ReadKeyFloats(in, &out.kerbWidth, 1);
        else if (key == "verge")
            ok = ReadKeyFloats(in, &out.vergeWidth, 1);
        else if (key == "runoff")
            ok = ReadKeyFloats(in, &out.runoffWidth, 1);
        else if (key == "wall")
            ok = ReadKeyFloats(in, &out.wallHeight, 1);
        else if (key == "field")
            ok = ReadKeyFloats(in, &out.fieldWidth, 1);
        else if (key == "start")
            ok = ReadKeyFloats(in, &out.start, 1);
        else if (key == "cameras")
            ok = ReadKeyFloats(in, &out.cameraSpacing, 1) && out.cameraSpacing > 10.0f;
        else if (key == "sun")
            ok = ReadKeyFloats(in, out.sun, 3);
        else if (key == "suncolour")
            ok = ReadKeyFloats(in, out.sunColour, 3);
        else if (key == "skycolour")
            ok = ReadKeyFloats(in, out.skyColour, 3);
        else if (key == "groundcolour")
            ok = ReadKeyFloats(in, out.groundColour, 3);
        else if (key == "domecolour")
            ok = ReadKeyFloats(in, out.domeColour, 3);
        else if (key == "fog")
        {
            // Four numbers in one line: the first three are the colour, the fourth is the fog's
            // end.
            ok = ReadKeyFloats(in, v, 4);
            out.fogColour[0] = v[0];
            out.fogColour[1] = v[1];
            out.fogColour[2] = v[2];
            out.fogEnd       = v[3];
        }
        else if (key == "seed")
        {
            ok = ReadKeyFloats(in, v, 1) && v[0] >= 0.0f;
            // The fraction is dropped: 7.9 gives seed 7.
            out.seed = static_cast<unsigned>(v[0]);
        }
        else if (key == "point")
        {
            ok = ReadKeyFloats(in, v, 4);
            // Points are kept in the order the lines are read.
            out.points.push_back({v[0], v[1], v[2], v[3]});
        }
        else if (key == "cone" || key == "board")
        {
            ok = ReadKeyFloats(in, v, 2);
            out.props.push_back({key == "cone" ? TrackProp::Cone : TrackProp::Board, v[0], v[1], 0.0f});
        }
        else if (key == "stand")
        {
            ok = ReadKeyFloats(in, v, 3) && v[2] > 0.0f;
            out.props.push_back({TrackProp::Stand, v[0], v[1], v[2]});
        }
        else if (key == "scenery")
        {
            const std::string kind = RestOfKeyLine(in);
            ok = kind == "parkland" || kind == "docks" || kind == "saltflat";
            out.scenery = kind == "docks" ? TrackScenery::Docks : kind == "saltflat" ? TrackScenery::Saltflat : TrackScenery::Parkland;
        }
        else if (key == "pits" || key == "tyres")
        {
            ok = ReadKeyFloats(in, v, 3) && v[2] > 0.0f;
            out.props.push_back({key == "pits" ? TrackProp::Pits : TrackProp::Tyres, v[0], v[1], v[2]});
        }
        else if (key == "warehouse")
        {
            // The shared v holds four floats and a warehouse needs five, hence its own array.
            float w[5] = {};
            ok = ReadKeyFloats(in, w, 5) && w[2] > 0.0f && w[3] > 0.0f && w[4] > 0.0f;
            out.props.push_back({TrackProp::Warehouse, w[0], w[1], w[2], w[3], w[4]});
        }
        else if (key == "billboard" || key == "marshal")
        {
            ok = ReadKeyFloats(in, v, 2);
            out.props.push_back({key == "billboard" ? TrackProp::Billboard : TrackProp::Marshal, v[0], v[1]});
        }
        else if (key == "screen")
        {
            ok = ReadKeyFloats(in, v, 2);
            out.props.push_back({TrackProp::Screen, v[0], v[1]});
        }
        else if (key == "bridge")
        {
            ok = ReadKeyFloats(in, v, 1);
            out.props.push_back({TrackProp::Bridge, v[0], 0.0f});
        }
        else if (key == "crane" || key == "containers" || key == "wood" || key == "water" || key == "ship")
        {
            TrackPlacement place;
            place.kind = key == "crane" ? TrackPlacement::Crane : key == "containers" ? TrackPlacement::Containers
                       : key == "wood" ? TrackPlacement::Wood : key == "ship" ? TrackPlacement::Ship : TrackPlacement::Water;
            // How many numbers the line must supply: three for a crane or ship, five for
            // containers, four for wood or water.
            const int count = key == "crane" || key == "ship" ? 3 : key == "containers" ? 5 : 4;
            ok = ReadKeyFloats(in, place.v, count);
            if (ok && place.kind == TrackPlacement::Containers)
                ok = place.v[2] > 0.0f && place.v[3] > 0.0f;
            // Both ends of the range are allowed: a fourth number of 1 or 2000 passes, 0.5 does
            // not.
            if (ok && place.kind == TrackPlacement::Wood)
                ok = place.v[2] > 0.0f && place.v[3] >= 1.0f && place.v[3] <= 2000.0f;
            // The second pair must exceed the first in both numbers: "10 20 50 60" passes, "50 20
            // 10 60" is refused.
            if (ok && place.kind == TrackPlacement::Water)
                ok = place.v[2] > place.v[0] && place.v[3] > place.v[1];
            out.placements.push_back(place);
        }
        else
            ok = false;
        return ok;
    });
    if (!read)
        return false;
    // Tested only after all lines are read, so "closed" may stand before or after the points.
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
    // Checking the final values covers defaults as well as widths given in the text. A road of
    // exactly 4 passes, and a kerb, verge or runoff of 0 is allowed.
    if (out.roadWidth < 4.0f || out.kerbWidth < 0.0f || out.vergeWidth < 0.0f || out.runoffWidth < 0.0f)
    {
        error = "road width below 4 m or a negative band width";
        return false;
    }
    return true;
}
