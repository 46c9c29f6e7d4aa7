// A track's readable description (content/tracks/<track>[/<layout>]/*.track): the centre line as
// control points and the cross-section and trackside settings the builder turns into a track.
//
//   name  TEXT            info  TEXT            closed 0|1        racetype circuit|drag
//   width W  kerb K  verge G  runoff R  wall H  field F           (metres)
//   start S               distance of the start line along the centre line from the first point
//   sun X Y Z  suncolour R G B  skycolour R G B  groundcolour R G B  domecolour R G B
//   fog R G B END         seed N                cameras SPACING
//   point X Z ELEVATION BANK_DEGREES            (positive bank raises the left side)
//   cone S OFFSET         board S OFFSET        (S along the centre line, OFFSET right of it)
//   stand S OFFSET LENGTH                       grandstand behind the wall
// Blank lines and text after '#' are ignored; numbers are C-locale decimals.
#pragma once

#include <string>
#include <vector>

struct TrackControlPoint
{
    float x         = 0.0f;
    float z         = 0.0f;
    float elevation = 0.0f;
    float bank      = 0.0f;  // degrees
};

struct TrackProp
{
    enum Kind
    {
        Cone,
        Board,
        Stand,
    };
    Kind  kind   = Cone;
    float s      = 0.0f;
    float offset = 0.0f;
    float length = 0.0f;   // stands only
};

struct TrackSource
{
    std::string name;
    std::string info;
    bool        closed      = true;
    bool        drag        = false;
    float       roadWidth   = 12.0f;
    float       kerbWidth   = 1.2f;
    float       vergeWidth  = 5.0f;
    float       runoffWidth = 8.0f;
    float       wallHeight  = 1.0f;
    float       fieldWidth  = 30.0f;
    float       start       = 0.0f;
    float       sun[3]          = {0.35f, -1.0f, -0.6f};
    float       sunColour[3]    = {1.0f, 0.93f, 0.8f};
    float       skyColour[3]    = {0.35f, 0.42f, 0.55f};
    float       groundColour[3] = {0.2f, 0.22f, 0.15f};
    float       domeColour[3]   = {1.0f, 0.95f, 0.9f};
    float       fogColour[3]    = {0.75f, 0.8f, 0.88f};
    float       fogEnd          = 3000.0f;
    unsigned    seed            = 1;
    float       cameraSpacing   = 250.0f;
    std::vector<TrackControlPoint> points;
    std::vector<TrackProp>         props;
};

bool ParseTrackSource(const std::string& text, TrackSource& out, std::string& error);
