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
//   scenery parkland|docks|saltflat             the land around the track: its surfaces and fill
//   pits S OFFSET LENGTH                        pit building, its road face OFFSET right of the line
//   warehouse S OFFSET LENGTH DEPTH HEIGHT      shed along the line, near face OFFSET right of it
//   billboard S OFFSET  marshal S OFFSET        hoarding on legs, marshal post
//   screen S OFFSET                            the big screen on legs that shows the track's video
//   tyres S OFFSET LENGTH                       tyre wall along the line
//   bridge S                                    footbridge spanning the track
//   crane X Z HEADING   containers X Z WIDTH DEPTH HEADING   wood X Z RADIUS COUNT
//   water X0 Z0 X1 Z1                           basin below a quay edge (ground plane coordinates)
//   ship X Z HEADING                            a container ship moored in a basin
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
        Pits,
        Warehouse,
        Billboard,
        Marshal,
        Tyres,
        Bridge,
        Screen,  // the big screen that shows the track's video
    };
    Kind  kind   = Cone;
    float s      = 0.0f;
    float offset = 0.0f;
    float length = 0.0f;   // stands, pits, warehouses, tyre walls
    float depth  = 0.0f;   // warehouses
    float height = 0.0f;   // warehouses
};

// Scenery placed on the ground plane rather than along the line.
struct TrackPlacement
{
    enum Kind
    {
        Crane,
        Containers,
        Wood,
        Water,
        Ship,
    };
    Kind  kind = Crane;
    float v[5] = {};  // crane: x z heading; containers: x z width depth heading; wood: x z radius count;
                      // water: x0 z0 x1 z1; ship: x z heading
};

enum class TrackScenery
{
    Parkland,
    Docks,
    Saltflat,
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
    TrackScenery   scenery = TrackScenery::Parkland;
    std::vector<TrackProp>         props;
    std::vector<TrackPlacement>    placements;
};

bool ParseTrackSource(const std::string& text, TrackSource& out, std::string& error);
