/*
 * Shows the state of the current career and turns its buttons into the next screen. The
 * constructor loads the layout, slips the car preview in behind the panels and fills the labels;
 * OnOpened then sets the preview car and fills the labels again. Figures are read from
 * g_CurrentCareer each time, so nothing is cached between openings. Commands either refuse with a
 * dialog over the hub or go through Leave, which closes the hub and queues its successor. After
 * Leave the flag m_left blocks further commands and Back.
 */
#include "game/app/frontend/HubScreen.h"

#include "engine/render/Texture.h"
#include "game/app/DrivingGameApp.h"
#include "game/app/frontend/CarSelectScreen.h"
#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/PreviewWidgets.h"
#include "game/app/frontend/TitleScreen.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/CarDefinition.h"
#include "game/data/CarParams.h"
#include "game/data/Career.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "ui/BasicWidgets.h"
#include "ui/UserInterface.h"

#include <cstdio>
#include <string>

namespace {

// One row per upgrade line. The stock text is printed as it stands; the stage text is a printf
// format that takes the level as %i and then a string as %s, so a new row must keep those two in
// that order.
struct UpgradeLabel {
    EUpgradeCategory category;
    const char*      stock;
    const char*      stage;
};

// Labels 15 to 27 in order.
constexpr UpgradeLabel kUpgradeLabels[] = {
    {EUpgradeCategory::Intake, "Intake Level: Stock", "Intake Level: Stage %i %s"},
    {EUpgradeCategory::Exhaust, "Exhaust Level: Stock", "Exhaust Level: Stage %i %s"},
    {EUpgradeCategory::ThrottleBody, "Throttle Body Level: Stock", "Throttle Body Level: Stage %i %s"},
    {EUpgradeCategory::CamShaft, "Camshaft Level: Stock", "Camshaft Level: Stage %i %s"},
    {EUpgradeCategory::Transmission, "Transmission Level: Stock", "Transmission Level: Stage %i %s"},
    {EUpgradeCategory::ECU, "ECU Level: Stock", "ECU Level: Stage %i %s"},
    {EUpgradeCategory::Piston, "Piston Level: Stock", "Piston Level: Stage %i %s"},
    {EUpgradeCategory::Engine, "Engine Level: Stock", "Engine Level: Stage %i %s"},
    {EUpgradeCategory::IgnitionInjector, "Ignition & Injectors Level: Stock", "Ignition & Injectors Level: Stage %i %s"},
    {EUpgradeCategory::Suspension, "Suspension Level: Stock", "Suspension Level: Stage %i %s"},
    {EUpgradeCategory::Brakes, "Brakes Level: Stock", "Brakes Level: Stage %i %s"},
    {EUpgradeCategory::Tyre, "Tyres Level: Stock", "Tyres Level: Stage %i %s"},
    {EUpgradeCategory::Weight, "WeightReduction Level: Stock", "WeightReduction Level: Stage %i %s"},
};
// FillFigures writes row n to label kFirstUpgradeId + n, so 13 rows fill labels 15 to 27. A
// fourteenth would land on 28, the odometer, and be overwritten by it.
static_assert(std::size(kUpgradeLabels) == 13);

bool HasCars() { return g_CurrentCareer && !g_CurrentCareer->m_cars.IsEmpty(); }

}  // namespace

// The layout has to be loaded first, because the background is looked up among its children. The
// preview goes right after the background in child order, or to the front of the list if the
// layout has none.
CHubScreen::CHubScreen()
{
    LoadLayout((std::string(g_UserInterface.GetRoot()) + "\\ui\\hub\\hub.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    StretchPanels(*this);
    FocusFirst();
    ShowAcceptBack();
    CCarWidget::SetDevice(CTexture::GetDevice());
    m_preview = new CCarWidget;
    m_preview->SetRect(0, 0, GetWidth(), GetHeight());
    if (CWidget* background = GetChildById(kBackgroundId))
        InsertChildAfter(m_preview, background);
    else
        AddChild(m_preview, 0);
    FillFigures();
}

const char* CHubScreen::LabelText(uint32_t id) const
{
    const CWidget* w = GetChildById(id);
    return w && w->GetText() ? w->GetText() : "";
}

// Shows the career's current car with its skin, dents and ride height. Without a car, or with one
// that has no definition, the preview is emptied and a plain backdrop takes its place.
void CHubScreen::ShowPreviewCar()
{
    CCareerCar* car = HasCars() ? g_CurrentCareer->GetCurrentCar() : nullptr;
    if (!car || !car->m_definition) {
        m_preview->SetCar(nullptr, 0);
        if (auto* background = dynamic_cast<CPicture*>(GetChildById(kBackgroundId)))
            background->SetImage("ui\\bkg.dds", true);
        return;
    }
    m_preview->SetCar(car->m_definition, car->m_skin);
    // Taking the address of element 0 needs a non-empty array, hence the test. The size passed is
    // the number of deformation elements, not of floats.
    if (!car->m_deformation.IsEmpty())
        m_preview->SetDamage(&car->m_deformation[0].x, car->m_deformation.GetSize());
    // The decrease is a positive amount, so it is negated to move the body down: a drop of 0.03
    // gives an offset of -0.03.
    m_preview->bodyOffset = -car->GetRideHeightDecrease();
}

// The figures are filled again because a hub can be built long before it opens: the dealer and the
// garage get their follow-up hubs at once, before the player has bought or chosen anything there.
void CHubScreen::OnOpened()
{
    ShowPreviewCar();
    PreparePreviewRendering();
    FillFigures();
}

// Writes every figure label from the current career. Labels missing from the layout are skipped,
// and the one text buffer is reused, each line being handed to its widget before the next is
// formatted.
void CHubScreen::FillFigures()
{
    auto set = [this](uint32_t id, const char* text) {
        if (CWidget* w = GetChildById(id))
            w->SetText(text);
    };
    char text[512];
    const int credits = g_CurrentCareer ? g_CurrentCareer->m_credits : 0;
    CDrivingGameApp::FormatNumber(credits, text, sizeof(text));
    if (CWidget* w = GetChildById(kCreditsId))
        w->SetTextFormat("Your Credits: %s", text);
    if (CWidget* w = GetChildById(kCarsOwnedId))
        w->SetTextFormat("Cars Owned: %i", g_CurrentCareer ? g_CurrentCareer->m_cars.GetSize() : 0);

    CCareerCar* car = HasCars() ? g_CurrentCareer->GetCurrentCar() : nullptr;
    const bool  shown = car && car->m_definition;
    // Without a car the figure panels give way to a word on where to start.
    for (uint32_t id : {kPanelFiguresId, kPanelFiguresId + 1, kPanelFiguresId + 2, kPanelFiguresId + 3})
        if (CWidget* panel = GetChildById(id))
            panel->SetVisible(shown);
    for (uint32_t id : {kNoCarHintId, kNoCarHintId + 1})
        if (CWidget* hint = GetChildById(id))
            hint->SetVisible(!shown);
    // Clears ids 11 to 28 in one run: car, power, torque, weight, the 13 upgrade lines and the
    // odometer. This relies on those ids staying consecutive.
    if (!shown) {
        for (uint32_t id = kCurrentCarId; id <= kOdometerId; ++id)
            set(id, "");
        return;
    }
    // The weight is read from parameters that the career car has been applied to, not from the
    // bare definition.
    CCarParams params;
    car->ApplyToParams(&params);
    float power = 0.0f, torque = 0.0f;
    int   powerRpm = 0, torqueRpm = 0;
    CDrivingGameApp::GetPeakPowerTorque(&car->m_torqueCurve, power, powerRpm, torque, torqueRpm);
    // Casts cut off the fraction, and the second unit is worked out from the already cut number:
    // 300.9 hp shows as 300 hp and 223 kw (300 * 0.746 = 223.8).
    const int hp = static_cast<int>(power), ftlb = static_cast<int>(torque), kg = params.m_mass;
    std::snprintf(text, sizeof(text), "Current Car: %s", car->m_definition->DisplayName());
    set(kCurrentCarId, text);
    std::snprintf(text, sizeof(text), "Power: %i hp / %i kw @ %i RPM", hp, static_cast<int>(hp * 0.746f), powerRpm);
    set(kPowerId, text);
    std::snprintf(text, sizeof(text), "Torque: %i ft-lb / %i nm @ %i RPM", ftlb, static_cast<int>(ftlb * 1.356f),
                  torqueRpm);
    set(kTorqueId, text);
    std::snprintf(text, sizeof(text), "Weight %i kg / %i lbs", kg, static_cast<int>(kg * 2.2f));
    set(kWeightId, text);

    uint32_t id = kFirstUpgradeId;
    for (const UpgradeLabel& label : kUpgradeLabels) {
        // Level 0 or below counts as stock. Entry 0 of the upgrade list takes a place too, so with
        // four entries the top level is 3, shown as "Stage 3 (Max)".
        const int level = car->GetLevel(label.category);
        const int levels = car->m_definition->GetUpgrades(label.category).GetSize();
        if (level <= 0)
            std::snprintf(text, sizeof(text), "%s", label.stock);
        else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            // The stage formats are the constant table above: "%i %s" each.
            std::snprintf(text, sizeof(text), label.stage, level, level + 1 == levels ? "(Max)" : "");
#pragma GCC diagnostic pop
        set(id++, text);
    }
    // Without options the display is metric. The odometer counts metres: 16090 gives 16.1 km or
    // 10.0 miles.
    const bool metric = !g_CurrentOptions || g_CurrentOptions->m_units == 1;
    if (metric)
        std::snprintf(text, sizeof(text), "Odomoeter:  %.1f km", static_cast<double>(car->m_odometer) / 1000.0);
    else
        std::snprintf(text, sizeof(text), "Odomoeter:  %.1f miles", static_cast<double>(car->m_odometer) / 1000.0 / 1.609);
    set(kOdometerId, text);
}

// Takes the screen to open next and queues it without an owner. The flag is set before closing, so
// a second click or Back cannot queue another successor.
void CHubScreen::Leave(CWidget* next)
{
    m_left = true;
    Close(0);
    g_UserInterface.AddScreen(next, nullptr);
}

// The hub owns the dialog and stays open beneath it. m_left remains false, so the buttons work
// again afterwards, and OnChildClosed does nothing.
void CHubScreen::Refuse(const char* message)
{
    g_UserInterface.AddScreen(new CDialogBoxScreen(message, Message, nullptr, 0), this);
}

// Ids outside 2 to 8 are dropped before the sound plays. A case that lacks a car returns through
// Refuse and leaves the hub in place.
void CHubScreen::OnCommand(int id)
{
    if (m_left || id < Series || id > Title)
        return;
    g_UserInterface.PlayUISound(Accept);
    switch (id) {
    case Series:
        // A test drive sets this flag in the shared race info, so it must be cleared before a
        // series.
        g_RaceInfo.m_testDrive = false;
        Leave(CreateSeriesSelectScreen());
        break;
    case TestDrive: {
        CCareerCar* car = HasCars() ? g_CurrentCareer->GetCurrentCar() : nullptr;
        if (!car) {
            Refuse("You need to buy a car before you can test drive.");
            return;
        }
        g_RaceInfo.m_testDrive = true;
        // Emptying the driver list first makes the player driver 0, the slot whose parameters are
        // filled from the career car just below.
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.AddDriver(g_CurrentProfile ? g_CurrentProfile->m_name : "", car->m_definition, car->m_skin, false,
                             -1);
        car->ApplyToParams(&g_RaceInfo.m_drivers[0].carParams);
        Leave(CreateQuickTrackSelectScreen());
        break;
    }
    case Dealer: {
        auto* dealer = new CCarSelectScreen(nullptr, false, true);
        dealer->SetMode(CCarSelectScreen::Dealer);
        // Both follow-up hubs are created here, ahead of the dealer's own opening; OnOpened brings
        // their figures up to date.
        dealer->SetFollowUpScreens(new CHubScreen, new CHubScreen);
        Leave(dealer);
        break;
    }
    case Garage: {
        if (!HasCars()) {
            Refuse("You do not own any cars yet.");
            return;
        }
        auto* garage = new CCarSelectScreen(nullptr, true, true);
        garage->SetFollowUpScreens(new CHubScreen, new CHubScreen);
        Leave(garage);
        break;
    }
    case Repairs:
        if (!HasCars()) {
            Refuse("You do not own any cars yet.");
            return;
        }
        Leave(CreateRepairsScreen());
        break;
    case Upgrades:
        if (!HasCars()) {
            Refuse("You need to buy a car before you can buy upgrades.");
            return;
        }
        Leave(CreateUpgradesScreen());
        break;
    case Title: Leave(new CTitleScreen); break;
    default: break;
    }
}

void CHubScreen::OnBack()
{
    if (m_left)
        return;
    CBaseScreen::OnBack();
    Leave(new CTitleScreen);
}
