#pragma once
// The head-up display over the race view: tachometer and needle, gear, speed, laps, positions,
// lap times, drag-race figures, damage and driving-aid lights, the countdown and short messages.
// Its children come from the HUD layout and are bound by control id; every UI update reads the
// player's car (race car 0) and driver record 0.

#include "ui/BasicWidgets.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class CCarPhysics;
class CRaceInfo;
class CTexture;
struct RaceDriverRecord;

namespace hud {

// Control ids of the HUD layout.
enum EHudControl : uint32_t {
    kGear = 2, kCountdown = 3, kLapTime = 4, kLap = 5, kPosition = 6, kRaceLaps = 7, kDrivers = 8,
    kBestLap = 9, kSpeed = 10, kSpeedUnit = 11, kDragCaption1 = 12, kDragReaction = 13,
    kDragCaption2 = 14, kDragSixtyFoot = 15, kDragCaption3 = 16, kDragFinishSpeed = 17,
    kMessage = 18, kFinishBanner = 22, kFirstDamageLight = 23, kLastDamageLight = 33,
    kLowGrip = 34, kAntiLockLight = 35, kTractionCutLight = 36, kWrongWay = 37, kTachometer = 38,
    kOdometerAnchor = 39, kPenalty = 40,
};

inline constexpr uint32_t kLowGripColour   = 0xFFFFC000;
inline constexpr uint32_t kAidActiveColour = 0xFFFFFF00;
inline constexpr uint32_t kAidIdleColour   = 0x80FFFFFF;
inline constexpr float    kKmhPerMph       = 1.609f;
inline constexpr float    kWrongWayMetres  = 30.0f;
inline constexpr float    kLowGripLevel    = 0.99f;
inline constexpr float    kMaxNeedleRpm    = 10000.0f;

// Race steps as "mm:ss.hh" at 49 steps a second.
void FormatSteps(int32_t steps, char* out, size_t size);
// "1st", "2nd", "3rd", "4th" .. "11th", "12th", "13th", "21st" from a 0-based position.
void FormatPosition(int32_t position, char* out, size_t size);
// "R" for gear index 0, "N" for 1, else the forward gear number.
void FormatGear(int32_t gearIndex, char* out, size_t size);
// The figure the speed shows: truncated km/h, or miles an hour rounded from the truncated km/h.
int32_t ShownSpeed(float kmh, bool metric);
// Needle rotation in radians at an engine speed: 202 degrees at 0 rpm, 280 degrees for 10000.
float NeedleAngle(float rpm);
// The tachometer face for a redline in whole rpm; null keeps the layout's face (6000 and below).
const char* TachoFaceForRedline(int32_t redlineRpm);
// White undamaged to red destroyed; d is clamped to 0..1.
uint32_t DamageColour(float d);
// The damage value (ECarDamage) each damage light shows, lights 23 to 33 in order.
extern const int32_t kDamageLightValue[11];

}  // namespace hud

class CHudScreen : public CWidget {
public:
    // The layout is "<UI data root>\ui\hud\hud.scr". The race info gives car 0 and driver 0.
    explicit CHudScreen(CRaceInfo* raceInfo = nullptr);
    ~CHudScreen() override;

    void OnUpdate(float dt) override;
    void DrawOverlay(int x, int y) override;
    void OnTimer(int id) override;

    void SetCountdown(int32_t n);
    void ShowText(const char* text, float seconds);
    void ShowNewLapRecord();
    void ShowCentreMessage(bool show);
    void ResetMessages();
    void CentreMessage();

    // The render targets drawn over the HUD; null draws nothing. The odometer draws only the part
    // its renderer used.
    void SetMinimapTexture(CTexture* texture) { m_minimap = texture; }
    void SetOdometerTexture(CTexture* texture, int usedWidth, int usedHeight);

    // The engine speed the needle follows; empty reads the car sound's smoothed rpm (the
    // simulation's for a car without sounds).
    std::function<float(const CCarPhysics& car)> needleRpm;
    // The metric units option; empty reads the current profile's options.
    std::function<bool()> metricUnits;

    bool     LoadedLayout() const { return m_layoutLoaded; }
    float    LastNeedleAngle() const { return m_lastNeedleAngle; }
    int32_t  LastCountdown() const { return m_lastCountdown; }
    CWidget* Control(uint32_t id) const { return GetChildById(id); }

private:
    CRaceInfo&   Info() const;
    CCarPhysics* PlayerCar() const;
    bool         IsMetric() const;
    void         SetControlText(uint32_t id, const char* text);
    void         SetControlVisible(uint32_t id, bool visible);
    void         SetControlColour(uint32_t id, uint32_t colour);
    void         CentreOnScreen(CWidget* widget);
    void         UpdateDragRows(const RaceDriverRecord& r);

    CRaceInfo* m_raceInfo = nullptr;
    bool       m_layoutLoaded = false;
    CTexture*  m_needle = nullptr;  // from the UI texture cache
    CTexture*  m_minimap = nullptr;
    CTexture*  m_odometer = nullptr;
    int        m_odometerWidth = 0, m_odometerHeight = 0;
    int32_t    m_lastCountdown = -1;
    bool       m_lowGripShown = false;
    float      m_lastNeedleAngle = 0.0f;
};

extern CHudScreen* g_HudScreen;
