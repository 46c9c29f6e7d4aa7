/*
 * Derives a car part's type and detail range from the name of its mesh subset, and builds the quad
 * for a light's glow. Classification starts from a body part drawn at every detail level and makes
 * three passes: general rules, wheel words for each corner, then exact names. A match overwrites
 * earlier ones instead of ending the search, so the order of the passes, and of the rows within a
 * table, decides the result.
 */
#include "game/data/CarDefinition.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Marks a limit that a rule leaves alone. It must differ from real limits, and -1 and 101 are
// already in use as such.
constexpr int32_t kUnchanged = -1000;

struct PartRule {
    // Rows with fewer names get null in the remaining places, which ends the search early.
    const char* names[4];  // up to four alternatives; null ends the list
    bool        whole;     // whole name ignoring case, else substring of the lower-case name
    ECarPartType type;
    int32_t     minDetail;  // kUnchanged keeps the value
    int32_t     maxDetail;
};

// Names in rows that match substrings must be lower case, because they are looked up in the
// lower-case copy of the subset name. Later rows win: a name holding both "unused" and "glass"
// ends as Glass.
constexpr PartRule kRules[] = {
    {{"unused"}, false, ECarPartType::Ignored, 0, kUnchanged},
    {{"brake_fright", "fr_brake", "frbrake"}, false, ECarPartType::BrakeFrontRight, 50, 101},
    {{"brake_fleft", "fl_brake", "flbrake"}, false, ECarPartType::BrakeFrontLeft, 50, 101},
    {{"brake_bright", "br_brake", "brbrake"}, false, ECarPartType::BrakeBackRight, 50, 101},
    {{"brake_bleft", "bl_brake", "blbrake"}, false, ECarPartType::BrakeBackLeft, 50, 101},
    {{"driver"}, false, ECarPartType::Driver, 5, 101},
    {{"interior"}, false, ECarPartType::Interior, 20, 101},
    {{"glass", "lenz"}, false, ECarPartType::Glass, kUnchanged, 101},
    {{":HB"}, true, ECarPartType::Body, kUnchanged, 101},
};

// The wheel words, with "fl"/"fleft" standing for the corner.
constexpr const char* kWheelWords[] = {"%rim",   "%alloy",   "%_balloy",   "@",          "%tyre",      "%_tyre",
                                       "%disc",  "%_disc",   "alloy_@",    "disc_@",     "tyre_@",     "hub_@"};

struct Corner {
    const char*  shortName;  // replaces %
    const char*  longName;   // replaces @
    ECarPartType type;
};
// The short and long names must be lower case too, as the expanded words are sought in the
// lower-case name.
constexpr Corner kCorners[] = {
    {"fl", "fleft", ECarPartType::WheelFrontLeft},
    {"fr", "fright", ECarPartType::WheelFrontRight},
    {"bl", "bleft", ECarPartType::WheelBackLeft},
    {"br", "bright", ECarPartType::WheelBackRight},
};

struct WholeRule {
    const char*  name;
    ECarPartType type;
    int32_t      minDetail;
    int32_t      maxDetail;
};

// Compared as whole names, since some are the start of others: ":OL" must not catch ":OLB" or
// ":OLM". A maxDetail of -1 hides the part: ":MB" ends with the range 0 to -1, which no detail
// level from 0 to 100 meets.
constexpr WholeRule kWholeRules[] = {
    {"MSH-FLAlloy", ECarPartType::RimFrontLeft, 5, 101},
    {"MSH-FL_Alloy", ECarPartType::RimFrontLeft, 5, 101},
    {"MSH-FRAlloy", ECarPartType::RimFrontRight, 5, 101},
    {"MSH-FR_Alloy", ECarPartType::RimFrontRight, 5, 101},
    {"MSH-BLAlloy", ECarPartType::RimBackLeft, 5, 101},
    {"MSH-BL_Alloy", ECarPartType::RimBackLeft, 5, 101},
    {"MSH-BRAlloy", ECarPartType::RimBackRight, 5, 101},
    {"MSH-BR_Alloy", ECarPartType::RimBackRight, 5, 101},
    {"MSH-FL_BAlloy", ECarPartType::BlurRimFrontLeft, 5, 101},
    {"MSH-FR_BAlloy", ECarPartType::BlurRimFrontRight, 5, 101},
    {"MSH-BL_BAlloy", ECarPartType::BlurRimBackLeft, 5, 101},
    {"MSH-BR_BAlloy", ECarPartType::BlurRimBackRight, 5, 101},
    {":HLMW", ECarPartType::WheelFrontLeft, 5, 101},
    {":HRMW", ECarPartType::WheelFrontRight, 5, 101},
    {":MB", ECarPartType::Body, kUnchanged, -1},
    {":MLFW", ECarPartType::WheelFrontLeft, kUnchanged, -1},
    {":MRFW", ECarPartType::WheelFrontRight, kUnchanged, -1},
    {":MLMW", ECarPartType::WheelFrontLeft, kUnchanged, -1},
    {":MRMW", ECarPartType::WheelFrontRight, kUnchanged, -1},
    {":MLRW", ECarPartType::WheelBackLeft, kUnchanged, -1},
    {":MRRW", ECarPartType::WheelBackRight, kUnchanged, -1},
    {":LB", ECarPartType::Body, kUnchanged, -1},
    {":TB", ECarPartType::Body, kUnchanged, -1},
    {":OC", ECarPartType::Interior, 20, 101},
    {":OND", ECarPartType::Interior, 20, 101},
    {":OD", ECarPartType::Driver, 20, 101},
    {":OH", ECarPartType::Driver, 20, 101},
    {":ODL", ECarPartType::Driver, 20, 101},
    {":OLM", ECarPartType::MirrorLeft, 20, 101},
    {":ORM", ECarPartType::MirrorRight, 20, 101},
    {":OLB", ECarPartType::BrakeFrontLeft, 50, 101},
    {":ORB", ECarPartType::BrakeFrontRight, 50, 101},
    {":OL", ECarPartType::PartOL, 20, 101},
    {":OT", ECarPartType::PartOT, 0, 101},
};

// The type is replaced on each call, a limit only when the rule gives one. "interior_glass" first
// becomes Interior with 20 to 101, then Glass, which keeps the minimum of 20.
void Apply(CarMeshPart& part, ECarPartType type, int32_t minDetail, int32_t maxDetail)
{
    part.partType = static_cast<int32_t>(type);
    if (minDetail != kUnchanged)
        part.minDetail = minDetail;
    if (maxDetail != kUnchanged)
        part.maxDetail = maxDetail;
}

// For the front left corner "%_disc" becomes "fl_disc" and "hub_@" becomes "hub_fleft".
std::string ExpandWheelWord(const char* pattern, const Corner& corner)
{
    std::string word;
    for (const char* p = pattern; *p; ++p) {
        if (*p == '%')
            word += corner.shortName;
        else if (*p == '@')
            word += corner.longName;
        else
            word += *p;
    }
    return word;
}

}  // namespace

CarMeshPart ClassifyCarPart(const char* subsetName)
{
    // A null name is treated as empty. No rule matches that, so the default Body part with 0 to
    // 101 comes back.
    const char* name = subsetName ? subsetName : "";
    std::string lower = name;
    // The substring search is case-sensitive, hence the lower-case copy. Only A to Z are changed,
    // whatever the locale.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    CarMeshPart part;
    // Every rule that matches overwrites what it names; the last match wins.
    for (const PartRule& rule : kRules) {
        for (const char* candidate : rule.names) {
            if (!candidate)
                break;
            bool match = rule.whole ? strcasecmp(name, candidate) == 0 : lower.find(candidate) != std::string::npos;
            if (match) {
                Apply(part, rule.type, rule.minDetail, rule.maxDetail);
                // Leaves only this rule's alternatives; the following rules are still tried.
                break;
            }
        }
    }
    for (const Corner& corner : kCorners) {
        for (const char* pattern : kWheelWords) {
            if (lower.find(ExpandWheelWord(pattern, corner)) != std::string::npos) {
                Apply(part, corner.type, 5, 101);
                // One word is enough for this corner, but the remaining corners are still tried,
                // so a name that fits two corners takes the later one.
                break;
            }
        }
    }
    // Runs last so that exact names can refine the wheel words: "MSH-FLAlloy" contains "flalloy"
    // and is a front left wheel until its row here makes it RimFrontLeft.
    for (const WholeRule& rule : kWholeRules) {
        if (strcasecmp(name, rule.name) == 0)
            Apply(part, rule.type, rule.minDetail, rule.maxDetail);
    }
    return part;
}

void BuildGlowQuad(uint32_t colour, GlowVertex (&out)[4])
{
    // Each row is x, y, z, u, v. The corners go round from top left through top right and bottom
    // right to bottom left, the order kGlowQuadIndices needs for its triangles 0 1 2 and 2 3 0.
    // The quad is 2 by 2 around the origin; the light's position plays no part here.
    static constexpr float kQuad[4][5] = {
        {-1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
        {1.0f, 1.0f, 0.0f, 1.0f, 0.0f},
        {1.0f, -1.0f, 0.0f, 1.0f, 1.0f},
        {-1.0f, -1.0f, 0.0f, 0.0f, 1.0f},
    };
    for (int i = 0; i < 4; ++i) {
        out[i].position[0] = kQuad[i][0];
        out[i].position[1] = kQuad[i][1];
        out[i].position[2] = kQuad[i][2];
        out[i].diffuse = colour;
        out[i].uv[0] = kQuad[i][3];
        out[i].uv[1] = kQuad[i][4];
    }
}
