/*
 * Turns the state of the race and the player's car into what the HUD shows. The functions in
 * namespace hud convert raw values into text, colours and angles and keep no state; the screen
 * writes their results into its child controls. OnUpdate refreshes texts and lights, DrawOverlay
 * draws the needle, minimap and odometer on top, and OnTimer hides the timed messages. If the race
 * has no cars, OnUpdate and DrawOverlay stop once the finish banner has been centred.
 */
#include "game/app/hud/HudScreen.h"

#include "game/vehicles/CarObject.h"

#include "engine/core/Random.h"
#include "engine/render/Texture.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/TrackDefinition.h"
#include "game/vehicles/CarDamage.h"
#include "game/vehicles/CarPhysics.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

CHudScreen* g_HudScreen = nullptr;

namespace hud {

// Entry i belongs to the control kFirstDamageLight + i, so this order must match the layout: entry
// 4, the engine, colours control 27.
const int32_t kDamageLightValue[11] = {
    DamageBodyFront,           DamageRadiator,           DamageSuspensionBackLeft, DamageSuspensionBackRight,
    DamageEngine,              DamageSuspensionFrontLeft, DamageSuspensionFrontRight, DamageTransmission,
    DamageBodyLeft,            DamageBodyRear,           DamageBodyRight,
};

void FormatSteps(int32_t steps, char* out, size_t size)
{
    // Widened to 64 bits because steps * 100 would overflow 32 bits above about 21 million steps.
    // The division truncates: 3000 steps give 6122 hundredths, printed as "01:01.22".
    const int32_t hundredths = static_cast<int32_t>(static_cast<int64_t>(steps) * 100 / 49);
    std::snprintf(out, size, "%.2i:%.2i.%.2i", hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
}

void FormatPosition(int32_t position, char* out, size_t size)
{
    // The switch tests the 0-based position, so position 20 has last digit 0 and becomes "21st".
    // Positions 10 to 12 would match the same cases, which is why 11, 12 and 13 are held back for
    // "th".
    const int32_t n = position + 1;
    const char* suffix = "th";
    if (n != 11 && n != 12 && n != 13) {
        switch (position % 10) {
        case 0: suffix = "st"; break;
        case 1: suffix = "nd"; break;
        case 2: suffix = "rd"; break;
        default: break;
        }
    }
    std::snprintf(out, size, "%i%s", n, suffix);
}

void FormatGear(int32_t gearIndex, char* out, size_t size)
{
    // Reverse and neutral take the first two indices, so index 2 is first gear and prints "1".
    if (gearIndex == 0)
        std::snprintf(out, size, "R");
    else if (gearIndex == 1)
        std::snprintf(out, size, "N");
    else
        std::snprintf(out, size, "%i", gearIndex - 1);
}

int32_t ShownSpeed(float kmh, bool metric)
{
    // Both units start from the truncated figure: 100.9 km/h shows 100, or 100 / 1.609 + 0.5 =
    // 62.65, cut to 62 mph.
    const int32_t k = static_cast<int32_t>(kmh);
    return metric ? k : static_cast<int32_t>(static_cast<float>(k) / kKmhPerMph + 0.5f);
}

// The angle falls as the engine speeds up: 5000 rpm gives about 1.082 radians, or 62 degrees.
// Nothing is clamped here; DrawOverlay limits the speed beforehand.
float NeedleAngle(float rpm) { return 3.5255654f - rpm * 0.00048869225f; }

const char* TachoFaceForRedline(int32_t m)
{
    // The limits are inclusive and tested in rising order, so the first that holds decides: 6600
    // takes the 6500 face, 6601 the 6750 one.
    if (m <= 6000)
        return nullptr;
    if (m <= 6300) return "ui\\hud\\Tacho6250.dds";
    if (m <= 6600) return "ui\\hud\\Tacho6500.dds";
    if (m <= 6800) return "ui\\hud\\Tacho6750.dds";
    if (m <= 7100) return "ui\\hud\\Tacho7000.dds";
    if (m <= 7300) return "ui\\hud\\Tacho7250.dds";
    return "ui\\hud\\Tacho7500.dds";
}

uint32_t DamageColour(float d)
{
    // NaN falls to undamaged rather than into the cast.
    const float clamped = d > 0.0f ? std::min(d, 1.0f) : 0.0f;
    // Green and blue fade together while red and alpha stay full: damage 0.5 gives 127, so
    // 0xFFFF7F7F.
    const auto gb = static_cast<uint32_t>((1.0f - clamped) * 255.0f);
    return 0xFFFF0000u | (gb << 8) | gb;
}

}  // namespace hud

using namespace hud;

CHudScreen::CHudScreen(CRaceInfo* raceInfo) : m_raceInfo(raceInfo)
{
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    char path[512];
    std::snprintf(path, sizeof path, "%s\\ui\\hud\\hud.scr", g_UserInterface.GetRoot());
    // The layout has to be loaded before the calls below, which look up its controls by id and
    // skip those they don't find.
    m_layoutLoaded = LoadLayout(path);
    g_HudScreen = this;
    m_needle = g_UserInterface.LoadTexture("ui\\hud\\TachoNeedle.dds", true);

    SetControlText(kSpeed, "0");
    SetControlText(kSpeedUnit, IsMetric() ? "kmh" : "mph");
    SetControlText(kBestLap, "");
    SetControlText(kPenalty, "");
    // With no track or with race type 1, the captions and figures are all blanked. Otherwise the
    // captions keep their layout text and only the three figures start empty.
    const bool drag = Info().m_track && Info().m_track->m_raceType != 1;
    for (uint32_t id = kDragCaption1; id <= kDragFinishSpeed; ++id)
        if (!drag || id == kDragReaction || id == kDragSixtyFoot || id == kDragFinishSpeed)
            SetControlText(id, "");
    SetControlVisible(kCountdown, false);
    SetControlVisible(kMessage, false);
    SetControlVisible(kFinishBanner, false);
    SetControlColour(kLowGrip, kLowGripColour);
    SetControlVisible(kLowGrip, false);
    SetControlVisible(kWrongWay, false);
    SetControlText(kOdometerAnchor, "");

    CCarPhysics* car = PlayerCar();
    auto* face = dynamic_cast<CPicture*>(Control(kTachometer));
    if (car && face)
        if (const char* file = TachoFaceForRedline(static_cast<int32_t>(car->GetRedline()))) {
            // The new face keeps the old top left corner but takes its own image size. The
            // rectangle is changed only once the image has loaded, so a failed load doesn't resize
            // the control.
            const WidgetRect r = face->GetRect();
            if (face->SetImage(file, true))
                face->SetRect(r.left, r.top, face->GetImageWidth(), face->GetImageHeight());
        }
}

CHudScreen::~CHudScreen()
{
    if (m_needle)
        g_UserInterface.ReleaseTexture(m_needle);
    // A screen created later may already have taken over the global, and then it must stay set.
    if (g_HudScreen == this)
        g_HudScreen = nullptr;
}

// Only the pointer is held, so a race info passed to the constructor must outlive the screen.
CRaceInfo& CHudScreen::Info() const { return m_raceInfo ? *m_raceInfo : g_RaceInfo; }

CCarPhysics* CHudScreen::PlayerCar() const { return Info().GetRaceCars().empty() ? nullptr : Info().GetCar(0); }

bool CHudScreen::IsMetric() const
{
    // The hook takes precedence over the options; with neither present the display is metric.
    if (metricUnits)
        return metricUnits();
    return !g_CurrentOptions || g_CurrentOptions->m_units != 0;
}

void CHudScreen::SetControlText(uint32_t id, const char* text)
{
    if (CWidget* w = Control(id))
        w->SetText(text);
}

void CHudScreen::SetControlVisible(uint32_t id, bool visible)
{
    if (CWidget* w = Control(id))
        w->SetVisible(visible);
}

void CHudScreen::SetControlColour(uint32_t id, uint32_t colour)
{
    if (CWidget* w = Control(id))
        w->SetColour(colour);
}

void CHudScreen::SetOdometerTexture(CTexture* texture, int usedWidth, int usedHeight)
{
    m_odometer = texture;
    m_odometerWidth = usedWidth;
    m_odometerHeight = usedHeight;
}

// Centred on the virtual screen by the scaled size, so a growing countdown stays in the middle.
void CHudScreen::CentreOnScreen(CWidget* w)
{
    // Width and height here are the size as drawn, used only to find the corner: a 100 wide label
    // at scale 3 is placed as if 300 wide. SetRect still gets the unscaled size, since the scale
    // is applied separately.
    const int width = static_cast<int>(static_cast<float>(w->GetWidth()) * w->GetScaleX());
    const int height = static_cast<int>(static_cast<float>(w->GetHeight()) * w->GetScaleY());
    const int x = (g_UserInterface.GetVirtualWidth() - width) / 2;
    const int y = (g_UserInterface.GetVirtualHeight() - height) / 2;
    w->SetRect(x, y, w->GetWidth(), w->GetHeight());
}

void CHudScreen::OnTimer(int id)
{
    // Timer 1 belongs to ShowText and timer 2 to the "GO" of SetCountdown. Each is killed when it
    // fires, so it acts once.
    if (id == 1) {
        SetControlVisible(kMessage, false);
        KillTimer(1);
    } else if (id == 2) {
        SetControlVisible(kCountdown, false);
        KillTimer(2);
    }
}

void CHudScreen::SetCountdown(int32_t n)
{
    // Every value from 0 down is the one "GO": shown once.
    n = std::max(n, 0);
    // The caller may pass the same number repeatedly; the animation restarts only when it changes.
    // The initial -1 can't equal a clamped value, so the first call always gets through.
    if (n == m_lastCountdown)
        return;
    CWidget* label = Control(kCountdown);
    m_lastCountdown = n;
    if (!label)
        return;
    if (n > 0) {
        label->SetVisible(true);
        // A "GO" timer left from an earlier countdown would otherwise hide the new number.
        KillTimer(2);
        label->SetTextFormat("%i", n);
    } else {
        label->SetText("GO");
        SetTimer(2, 2.0f);
    }
    // The label must be sized to its new text before CentreOnScreen reads its width and height.
    label->SizeToText();
    label->SetScale(0.2f, 0.2f);
    label->ScaleTo(3.0f, 3.0f, 1.0f, EaseOut);
    // The previous number faded to alpha 0, so the colour is made opaque again before the next
    // fade starts.
    label->SetColour(0xFFFFFFFF);
    label->FadeColour(0x00FFFFFF, 1.0f, EaseIn);
    CentreOnScreen(label);
}

void CHudScreen::ShowText(const char* text, float seconds)
{
    if (!text)
        return;
    if (CWidget* label = Control(kMessage)) {
        label->SetText(text);
        label->SetVisible(true);
    }
    SetTimer(1, seconds);
}

void CHudScreen::ShowNewLapRecord() { ShowText("New Lap Record", 3.0f); }

void CHudScreen::ShowCentreMessage(bool show)
{
    CWidget* banner = Control(kFinishBanner);
    if (!banner)
        return;
    if (!show) {
        banner->SetVisible(false);
        return;
    }
    banner->SetScale(0.2f, 0.2f);
    banner->ScaleTo(1.0f, 1.0f, 1.0f, EaseOut);
    banner->SetVisible(true);
    CentreMessage();
}

// Centres horizontally only and keeps the top from the layout. The width follows the current
// scale, so this has to be repeated while the banner grows.
void CHudScreen::CentreMessage()
{
    if (CWidget* banner = Control(kFinishBanner)) {
        const int width = static_cast<int>(static_cast<float>(banner->GetWidth()) * banner->GetScaleX());
        banner->SetRect((g_UserInterface.GetVirtualWidth() - width) / 2, banner->GetTop(), banner->GetWidth(),
                        banner->GetHeight());
    }
}

void CHudScreen::ResetMessages()
{
    // Forgetting the last number lets the next countdown start with the same one and still be
    // shown.
    m_lastCountdown = -1;
    SetControlVisible(kMessage, false);
    SetControlVisible(kFinishBanner, false);
}

void CHudScreen::UpdateDragRows(const RaceDriverRecord& r)
{
    const CTrackDefinition* track = Info().m_track;
    if (!track || track->m_raceType == 1) {
        for (uint32_t id = kDragCaption1; id <= kDragFinishSpeed; ++id)
            SetControlText(id, "");
        return;
    }
    char text[64] = "";
    if (r.reactionTaken)
        FormatSteps(r.reactionTime, text, sizeof text);
    // The buffer is shared by the three rows and may still hold the row before, so an untaken
    // figure passes an empty string instead.
    SetControlText(kDragReaction, r.reactionTaken ? text : "");
    if (r.sixtyFootTaken)
        FormatSteps(r.sixtyFootTime, text, sizeof text);
    SetControlText(kDragSixtyFoot, r.sixtyFootTaken ? text : "");
    // The stored speed is in km/h: 160.9 prints as "160.90 kmh / 100.00 mph".
    if (r.finishSpeedTaken)
        std::snprintf(text, sizeof text, "%.2f kmh / %.2f mph", static_cast<double>(r.finishSpeed),
                      static_cast<double>(r.finishSpeed / kKmhPerMph));
    SetControlText(kDragFinishSpeed, r.finishSpeedTaken ? text : "");
}

void CHudScreen::OnUpdate(float dt)
{
    CWidget::OnUpdate(dt);
    // Also before drawing, so a banner that grew since the last frame is drawn centred.
    if (CWidget* banner = Control(kFinishBanner); banner && banner->IsVisible())
        CentreMessage();
    CCarPhysics* car = PlayerCar();
    if (!car)
        return;
    const CRaceInfo&        info = Info();
    const RaceDriverRecord& r = info.m_drivers[0];

    bool lowGrip = false;
    // One wheel at or below the level is enough to light the warning.
    for (int32_t w = 0; w < 4; ++w)
        lowGrip = lowGrip || car->GetWheel(w).surfaceGrip <= kLowGripLevel;
    // The cached flag starts false, matching the control hidden in the constructor, so visibility
    // is touched only on a change.
    if (lowGrip != m_lowGripShown) {
        SetControlVisible(kLowGrip, lowGrip);
        m_lowGripShown = lowGrip;
    }
    SetControlVisible(kWrongWay, r.wrongWayDistance > kWrongWayMetres);
    UpdateDragRows(r);

    char text[64];
    FormatSteps(static_cast<int32_t>(UnmaskLapTime(r.currentLapTime)), text, sizeof text);
    SetControlText(kLapTime, text);
    std::snprintf(text, sizeof text, "%i", std::max(r.lapIndex + 1, 1));  // 1 on the grid, before the line
    SetControlText(kLap, text);
    std::snprintf(text, sizeof text, "%i", info.m_raceLaps);
    SetControlText(kRaceLaps, text);
    std::snprintf(text, sizeof text, "%i", info.m_driverCount);
    SetControlText(kDrivers, text);
    FormatPosition(r.position, text, sizeof text);
    SetControlText(kPosition, text);

    // Lap times are stored masked, so the value has to be unmasked before it is compared with
    // kNoBestLap or formatted.
    const uint32_t best = UnmaskLapTime(r.bestLap);
    if (best == kNoBestLap)
        text[0] = '\0';
    else
        FormatSteps(static_cast<int32_t>(best), text, sizeof text);
    SetControlText(kBestLap, text);
    // A negative penalty means there is none to show; 0 is still printed as a time.
    if (r.penalty < 0)
        text[0] = '\0';
    else
        FormatSteps(r.penalty, text, sizeof text);
    SetControlText(kPenalty, text);

    // The countdown changes scale while it is visible, so it needs centring again on every update.
    if (CWidget* countdown = Control(kCountdown); countdown && countdown->IsVisible())
        CentreOnScreen(countdown);

    FormatGear(car->GetTargetGear(), text, sizeof text);
    SetControlText(kGear, text);
    std::snprintf(text, sizeof text, "%i", ShownSpeed(car->GetSpeedKmh(), IsMetric()));
    SetControlText(kSpeed, text);

    for (int32_t i = 0; i < 11; ++i)
        SetControlColour(kFirstDamageLight + static_cast<uint32_t>(i), DamageColour(car->GetDamage(kDamageLightValue[i])));
    SetControlColour(kAntiLockLight, car->IsAntiLockActive() ? kAidActiveColour : kAidIdleColour);
    SetControlColour(kTractionCutLight, car->IsTractionCutActive() ? kAidActiveColour : kAidIdleColour);
}

void CHudScreen::DrawOverlay(int x, int y)
{
    CWidget::DrawOverlay(x, y);
    if (CWidget* banner = Control(kFinishBanner); banner && banner->IsVisible())
        CentreMessage();
    CCarPhysics* car = PlayerCar();
    if (!car)
        return;

    // The car's own rpm is the fallback, used when no hook is set and the car isn't a CCarObject.
    float v = car->GetRpm();
    if (needleRpm)
        v = needleRpm(*car);
    else if (const auto* object = dynamic_cast<const CCarObject*>(car))
        v = object->GetSounds().Engine().m_smoothRpm;  // the needle moves with what is heard
    // Below a wavering idle speed the needle trembles instead of resting. A random value of 16384
    // adds 10, giving 910 rpm; the speed shown is drawn anew, so it can differ from the threshold.
    const float idle = 900.0f + static_cast<float>(VelkaroEngine::Rand() * 20 / 32768);
    if (idle >= v)
        v = 900.0f + static_cast<float>(VelkaroEngine::Rand() * 20 / 32768);
    v = std::min(v, kMaxNeedleRpm);
    m_lastNeedleAngle = NeedleAngle(v);

    CWidget* face = Control(kTachometer);
    const int ox = x + GetLeft(), oy = y + GetTop();
    if (face && m_needle) {
        // The needle turns about the point (128, 16) of its sprite. Subtracting that point from
        // the middle of the face puts the pivot exactly there at every angle.
        const float cx = static_cast<float>(ox + (face->GetLeft() + face->GetRight()) / 2);
        const float cy = static_cast<float>(oy + (face->GetTop() + face->GetBottom()) / 2);
        const UIVector2 centre{128.0f, 16.0f};
        g_UserInterface.DrawSprite(m_needle, nullptr, nullptr, &centre, m_lastNeedleAngle,
                                   {cx - 128.0f, cy - 16.0f}, 0xFFFFFFFF);
    }
    const UIVector2 scale{GetScaleX(), GetScaleY()};
    // The minimap sits at the HUD's left edge, level with the top of the tachometer, or at the
    // HUD's top if there is no tachometer.
    if (m_minimap)
        g_UserInterface.DrawSprite(m_minimap, nullptr, &scale, nullptr, 0.0f,
                                   {static_cast<float>(ox), static_cast<float>(oy + (face ? face->GetTop() : 0))},
                                   0xFFFFFFFF);
    if (CWidget* anchor = Control(kOdometerAnchor); anchor && m_odometer && m_odometerWidth > 0) {
        const WidgetRect source{0, 0, m_odometerWidth, m_odometerHeight};
        g_UserInterface.DrawSprite(m_odometer, &source, nullptr, nullptr, 0.0f,
                                   {static_cast<float>(ox + anchor->GetLeft()), static_cast<float>(oy + anchor->GetTop())},
                                   0xFFFFFFFF);
    }
}
