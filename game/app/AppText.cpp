/*
 * Turns curves and numbers into what the screens show: dyno triangles, peak figures, class
 * letters, placings and grouped digits, with two sort comparisons and a force-feedback stop
 * besides. The chart functions append to the caller's vertex list in 512-pixel coordinates with y
 * running down, and draw nothing themselves. Curves take rpm / 10000 and give torque / 1000, a
 * scale the chart and the peak search share.
 */
#include "game/app/AppText.h"

#include "engine/core/Graph.h"
#include "game/app/DrivingGameApp.h"
#include "engine/input/InputManager.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string>

// The arguments point to array elements that are themselves pointers to records starting with two
// 32-bit keys. The keys are compared, not subtracted: an unsigned difference wraps, and 0 minus
// 0xFFFFFFFF would come out as 1.
int CompareByTwoKeys(const void* a, const void* b)
{
    const auto* ka = *static_cast<const uint32_t* const*>(a);
    const auto* kb = *static_cast<const uint32_t* const*>(b);
    if (ka[0] != kb[0])
        return ka[0] < kb[0] ? -1 : 1;
    if (ka[1] != kb[1])
        return ka[1] < kb[1] ? -1 : 1;
    return 0;
}

// Orders records by the address in their first field, which brings equal pointers together. The
// order itself may change from run to run.
int CompareByPointer(const void* a, const void* b)
{
    const auto pa = reinterpret_cast<uintptr_t>(**static_cast<void* const* const*>(a));
    const auto pb = reinterpret_cast<uintptr_t>(**static_cast<void* const* const*>(b));
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

namespace {

constexpr float kChart = 512.0f;

// A band two pixels wide along a segment; nothing for a segment of no length.
void AppendBand(float x0, float y0, float x1, float y1, uint32_t colour, std::vector<DynoVertex>& out)
{
    const float dx = x1 - x0, dy = y1 - y0;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length <= 0.0f)
        return;
    // The unit normal, taken to both sides, gives the two pixels of width. A level segment has
    // normal (0, -1), so its band reaches one pixel above and one below.
    const float nx = dy / length, ny = -dx / length;
    const DynoVertex s0{x0 - nx, y0 - ny, 1.0f, colour, 0.0f, 0.0f}, s1{x0 + nx, y0 + ny, 1.0f, colour, 0.0f, 0.0f};
    const DynoVertex e0{x1 - nx, y1 - ny, 1.0f, colour, 0.0f, 0.0f}, e1{x1 + nx, y1 + ny, 1.0f, colour, 0.0f, 0.0f};
    out.insert(out.end(), {s0, s1, e0, s1, e0, e1});
}

void AppendQuad(float left, float top, float right, float bottom, uint32_t colour, std::vector<DynoVertex>& out)
{
    const DynoVertex a{left, top, 1.0f, colour, 0.0f, 0.0f}, b{right, top, 1.0f, colour, 0.0f, 0.0f};
    const DynoVertex c{left, bottom, 1.0f, colour, 0.0f, 0.0f}, d{right, bottom, 1.0f, colour, 0.0f, 0.0f};
    out.insert(out.end(), {a, b, c, b, d, c});
}

}  // namespace

void AppendDynoCurve(const CGraph& curve, uint32_t torqueColour, uint32_t powerColour, int32_t redline,
                     std::vector<DynoVertex>& out)
{
    // Each step is 100 rpm, starting at 1000; a redline of 7050 gives 70, so the last band ends at
    // 7000. A redline under 1100 draws nothing.
    const int32_t last = redline / 100;
    auto power = [&](int32_t rpm) {
        const float x = static_cast<float>(rpm) / 10000.0f;
        // Power is rpm times torque over 5252, cut to a whole number: a curve value of 0.3 at 5000
        // rpm is torque 300 and power 285. The factor 0.512 below puts it on torque's scale, 1000
        // units to 512 pixels.
        return std::trunc(static_cast<float>(rpm) * curve.Evaluate(x) * 1000.0f / 5252.0f);
    };
    for (int32_t s = 10; s < last; ++s) {
        const float x0 = static_cast<float>(s) / 100.0f, x1 = static_cast<float>(s + 1) / 100.0f;
        AppendBand(x0 * kChart, kChart - curve.Evaluate(x0) * kChart, x1 * kChart, kChart - curve.Evaluate(x1) * kChart,
                   torqueColour, out);
    }
    for (int32_t s = 10; s < last; ++s) {
        const float x0 = static_cast<float>(s) / 100.0f, x1 = static_cast<float>(s + 1) / 100.0f;
        AppendBand(x0 * kChart, kChart - power(100 * s) * 0.512f, x1 * kChart, kChart - power(100 * (s + 1)) * 0.512f,
                   powerColour, out);
    }
}

void AppendDynoGrid(std::vector<DynoVertex>& out)
{
    constexpr uint32_t kGridColour = 0xFF3F95C8;
    for (int i = 0; i < 10; ++i) {
        // Rounded down to a whole pixel and widened by half a pixel each way, so a line fills one
        // column: i = 3 gives 153.6, then 153, and a quad from 152.5 to 153.5. Lines are 1000 rpm
        // apart.
        const float x = std::floor(static_cast<float>(i) * 51.2f);
        AppendQuad(x - 0.5f, 0.0f, x + 0.5f, kChart, kGridColour, out);
    }
    for (int i = 0; i < 10; ++i) {
        const float y = std::floor(static_cast<float>(i) * 51.2f);
        AppendQuad(0.0f, y - 0.5f, kChart, y + 0.5f, kGridColour, out);
    }
}

PeakPowerTorque FindPeakPowerTorque(const CGraph& curve)
{
    PeakPowerTorque peak;
    for (int32_t rpm = 0; rpm < 10000; rpm += 50) {
        const float torque = curve.Evaluate(static_cast<float>(rpm) / 10000.0f) * 1000.0f;
        // On a tie the later sample wins, so a flat top reports its highest rpm, to the nearest 50
        // below 10000.
        if (torque >= peak.torque) {
            peak.torque = torque;
            peak.torqueRpm = rpm;
        }
        const float power = static_cast<float>(rpm) * torque / 5252.0f;
        if (power >= peak.power) {
            peak.power = power;
            peak.powerRpm = rpm;
        }
    }
    return peak;
}

void CDrivingGameApp::GetPeakPowerTorque(const CGraph* curve, float& peakPower, int& powerRpm, float& peakTorque,
                                         int& torqueRpm)
{
    const PeakPowerTorque peak = curve ? FindPeakPowerTorque(*curve) : PeakPowerTorque{};
    peakPower = peak.power;
    powerRpm = peak.powerRpm;
    peakTorque = peak.torque;
    torqueRpm = peak.torqueRpm;
}

char CDrivingGameApp::GetClassLetter(int carClass)
{
    static constexpr char kLetters[] = {'S', 'A', 'B', 'C', 'D'};
    return carClass >= 0 && carClass < 5 ? kLetters[carClass] : 'Z';
}

void CDrivingGameApp::FormatPlacing(int index, char* out, int size)
{
    const int placing = index + 1;
    const char* suffix = "th";
    if (index < 10 || index > 12) {
        // The index is one less than the placing, so index 20 gives 0 and "21st", while 10 to 12
        // skip this and keep "th". Adding 10 keeps a negative index in range: -1 gives 9 and
        // "0th".
        switch (((index % 10) + 10) % 10) {
        case 0: suffix = "st"; break;
        case 1: suffix = "nd"; break;
        case 2: suffix = "rd"; break;
        default: break;
        }
    }
    std::snprintf(out, static_cast<size_t>(size), "%i%s", placing, suffix);
}

std::string GroupThousands(int value, const char* separator, int groupSize)
{
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%i", value);
    const bool negative = digits[0] == '-';
    const std::string number(digits + (negative ? 1 : 0));
    if (groupSize <= 0 || !separator || !separator[0])
        return digits;
    std::string grouped;
    const int length = static_cast<int>(number.size());
    for (int i = 0; i < length; ++i) {
        // Counts from the right: in 1234567 with groups of three, separators go before the digits
        // at 1 and 4, giving 1,234,567. The sign was taken off first so it cannot count as a
        // digit.
        if (i > 0 && (length - i) % groupSize == 0)
            grouped += separator;
        grouped += number[static_cast<size_t>(i)];
    }
    return negative ? "-" + grouped : grouped;
}

void CDrivingGameApp::FormatNumber(int value, char* out, int size)
{
    // The user's own locale, without touching the process-wide one the file formats rely on.
    const char* separator = ",";
    int groupSize = 3;
    std::string thousands;
    // A machine left at the C locale has chosen nothing: it reads as English.
    if (locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
        const char* grouping = nl_langinfo_l(GROUPING, user);
        const bool chosen = grouping && grouping[0] > 0 && grouping[0] != CHAR_MAX;
        if (chosen) {
            // Copied because the locale's strings are not valid after freelocale. The first
            // grouping size serves for the whole number.
            thousands = nl_langinfo_l(THOUSEP, user);
            separator = thousands.c_str();
            groupSize = grouping[0];
        }
        freelocale(user);
    }
    const std::string text = GroupThousands(value, separator, groupSize);
    std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

void CDrivingGameApp::StopForceFeedback()
{
    for (int i = 0; i < m_input.GetJoystickCount(); ++i)
        m_input.SetForce(i, 0, 0);
}
