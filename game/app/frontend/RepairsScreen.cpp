/*
 * Shows the damage of the career's current car and sells its repair. Refresh fills the labels,
 * prices and bars from the car as it stands, and runs at construction and after each purchase. A
 * command prices its repair and opens a question box, remembering the repair in m_pending; the
 * answer arrives in OnChildClosed, which checks the price again, takes the credits, clears the
 * damage and saves. The car is looked up anew at each step and may be missing, in which case
 * everything shows zero and nothing can be bought.
 */
#include "game/app/frontend/RepairsScreen.h"

#include "game/app/frontend/Garage.h"
#include "game/data/CarDefinition.h"
#include "game/data/Career.h"
#include "game/data/Profiles.h"
#include "game/vehicles/DamageEffects.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// CarDamage order: engine, radiator, transmission, four suspension values, four body values.
constexpr int kEngine = 0, kRadiator = 1, kTransmission = 2, kFirstSuspension = 3, kFirstBody = 7;
constexpr uint32_t kBarFill  = 0xFFC04040;
constexpr uint32_t kBarFrame = 0xFFFFFFFF;

// "Repair <this> damage for %s credits?"
const char* DamageWordOf(int repair)
{
    switch (repair) {
    case CRepairsScreen::Body: return "body";
    case CRepairsScreen::Engine: return "engine";
    case CRepairsScreen::Radiator: return "radiator";
    case CRepairsScreen::Transmission: return "transmission";
    case CRepairsScreen::Suspension: return "suspension";
    default: return "all";
    }
}

CCareerCar* CurrentCar() { return g_CurrentCareer ? g_CurrentCareer->GetCurrentCar() : nullptr; }

// Cuts off the fraction: a share of 0.999 shows as 99, so 100 appears only at full damage.
int Percent(float share) { return static_cast<int>(share * 100.0f); }

}  // namespace

void OpenRepairsScreen() { g_UserInterface.AddScreen(new CRepairsScreen, nullptr); }

// The plain average of values 7 to 10. Damage of 1, 0, 0.5 and 0.5 gives 2 / 4 = 0.5.
float CRepairsScreen::MeanBody(const CCareerCar& car)
{
    const float* v = car.m_damage.values + kFirstBody;
    return (v[0] + v[1] + v[2] + v[3]) / 4.0f;
}

// The same average over values 3 to 6, the four suspension entries.
float CRepairsScreen::MeanSuspension(const CCareerCar& car)
{
    const float* v = car.m_damage.values + kFirstSuspension;
    return (v[0] + v[1] + v[2] + v[3]) / 4.0f;
}

// The two averaged groups are capped at 1 before pricing, so they cost no more than full damage
// does. All is the sum of the five single prices and brings no discount. An unknown repair, or a
// car without a definition, costs 0, which the callers take as nothing to sell.
int CRepairsScreen::Price(const CCareerCar* car, int repair)
{
    if (!car || !car->m_definition)
        return 0;
    const CCarDefinition& def = *car->m_definition;
    const float* d = car->m_damage.values;
    switch (repair) {
    case Body: return def.GetBodyRepairCost(std::min(MeanBody(*car), 1.0f));
    case Engine: return def.GetEngineRepairCost(d[kEngine]);
    case Radiator: return def.GetRadiatorRepairCost(d[kRadiator]);
    case Transmission: return def.GetTransmissionRepairCost(d[kTransmission]);
    case Suspension: return def.GetSuspensionRepairCost(std::min(MeanSuspension(*car), 1.0f));
    case All:
        return Price(car, Body) + Price(car, Engine) + Price(car, Radiator) + Price(car, Transmission) +
               Price(car, Suspension);
    default: return 0;
    }
}

CRepairsScreen::CRepairsScreen()
{
    LoadLayout((std::string(g_UserInterface.GetRoot()) + "\\ui\\repairs\\repairs.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    FocusFirst();
    // Bars 25 to 29 run from 0 to 100 to match the whole percentages that Refresh gives them.
    for (uint32_t id = 25; id <= 29; ++id)
        if (auto* bar = dynamic_cast<CProgressBar*>(GetChildById(id))) {
            bar->SetRange(0, 100);
            bar->SetFrameColour(kBarFrame);
            bar->SetFillColour(kBarFill);
        }
    // The preview is optional: the hook may be unset or return null, and later uses test m_preview
    // again.
    if (g_GarageCarPreview.create)
        if ((m_preview = g_GarageCarPreview.create()) != nullptr) {
            m_preview->SetPosition(0, 0);
            // Over the backdrop, under the figures: the car turns in the middle of the table.
            if (CWidget* backdrop = GetChildById(kBackdropId))
                InsertChildAfter(m_preview, backdrop);
            else
                AddChild(m_preview, -1);
        }
    ShowAcceptBack();
    Refresh();
}

void CRepairsScreen::OnOpened()
{
    // Without a current car the hook is still called, with null and no lowering.
    CCareerCar* car = CurrentCar();
    if (m_preview && g_GarageCarPreview.show)
        g_GarageCarPreview.show(m_preview, car, car ? car->GetRideHeightDecrease() : 0.0f);
}

void CRepairsScreen::Refresh()
{
    char grouped[64];
    const CCareerCar* car = CurrentCar();
    if (CWidget* l = GetChildById(2))
        l->SetTextFormat("Your Credits: %s", GroupedNumber(g_CurrentCareer ? g_CurrentCareer->m_credits : 0, grouped));
    const float* d = car ? car->m_damage.values : nullptr;
    const float body = car ? MeanBody(*car) : 0.0f;
    const float suspension = car ? MeanSuspension(*car) : 0.0f;
    const float engine = d ? d[kEngine] : 0.0f, radiator = d ? d[kRadiator] : 0.0f;
    const float transmission = d ? d[kTransmission] : 0.0f;

    struct Line {
        uint32_t    id;
        const char* text;  // followed by the percentage
        int         value;
    };
    // The functions with Factor in their names give the share that remains, so the loss is one
    // minus it: a factor of 0.75 reads as 25%. Those with Increase already give the change itself.
    const Line lines[] = {
        {9, "Body Damage ", Percent(body)},
        {10, "Engine Damage ", Percent(engine)},
        {11, "Radiator Damage ", Percent(radiator)},
        {12, "Transmission Damage ", Percent(transmission)},
        {13, "Suspension Damage ", Percent(suspension)},
        {20, "Increased wind resistance by ", Percent(DamageWindResistanceIncrease(body))},
        {21, "Decreased engine power by ", Percent(1.0f - DamageEnginePowerFactor(engine))},
        {22, "Decreased engine power by ", Percent(1.0f - DamageRadiatorPowerFactor(radiator))},
        {23, "Increased shift time by ", Percent(DamageShiftTimeIncrease(transmission))},
        {24, "Decreased handling by ", Percent(1.0f - DamageHandlingFactor(suspension))},
    };
    for (const Line& line : lines)
        if (CWidget* l = GetChildById(line.id))
            l->SetTextFormat("%s%i%%", line.text, line.value);
    // Price labels 14 to 19 follow the repair ids 3 to 8: Engine, 4, goes to label 15 and All, 8,
    // to label 19.
    for (int repair = Body; repair <= All; ++repair)
        if (CWidget* l = GetChildById(static_cast<uint32_t>(14 + repair - Body)))
            l->SetText(GroupedNumber(Price(car, repair), grouped));
    // The order has to match the bar ids 25 to 29.
    const float shares[5] = {body, engine, radiator, transmission, suspension};
    for (int i = 0; i < 5; ++i)
        if (auto* bar = dynamic_cast<CProgressBar*>(GetChildById(static_cast<uint32_t>(25 + i))))
            bar->SetValue(Percent(shares[i]));
}

void CRepairsScreen::OnCommand(int id)
{
    if (id < Body || id > All)
        return;
    g_UserInterface.PlayUISound(Accept);
    // Cleared before any box opens, so closing the message about missing credits cannot pass for a
    // yes to an earlier question.
    m_pending = -1;
    const int price = Price(CurrentCar(), id);
    // An undamaged group has no price, and no question is asked about it.
    if (price < 1 || !g_CurrentCareer)
        return;
    if (g_CurrentCareer->m_credits < price) {
        g_UserInterface.AddScreen(
            new CDialogBoxScreen("You have insufficient credits to perform this repair", Message, nullptr, 0), this);
        return;
    }
    char grouped[64], text[256];
    std::snprintf(text, sizeof text, "Repair %s damage for %s credits?", DamageWordOf(id), GroupedNumber(price, grouped));
    g_UserInterface.AddScreen(new CDialogBoxScreen(text, Question, nullptr, 0), this);
    m_pending = id;
}

void CRepairsScreen::OnChildClosed(int result)
{
    // The pending repair is taken out first, so that one answer buys at most one repair whichever
    // way the method ends.
    const int repair = m_pending;
    m_pending = -1;
    CCareerCar* car = CurrentCar();
    if (result != 1 || repair < Body || !car || !g_CurrentCareer)
        return;
    // The price is worked out from the damage as it is now, not carried over from the question.
    const int price = Price(car, repair);
    // The credits are tested again: the pending repair may be one asked about before a change.
    if (price < 1 || g_CurrentCareer->m_credits < price)
        return;
    g_CurrentCareer->m_credits -= price;
    float* d = car->m_damage.values;
    bool bodyRepaired = false;
    switch (repair) {
    case Body:
        std::fill(d + kFirstBody, d + kFirstBody + 4, 0.0f);
        bodyRepaired = true;
        break;
    case Engine: d[kEngine] = 0.0f; break;
    case Radiator: d[kRadiator] = 0.0f; break;
    case Transmission: d[kTransmission] = 0.0f; break;
    case Suspension: std::fill(d + kFirstSuspension, d + kFirstSuspension + 4, 0.0f); break;
    // OnCommand stores nothing outside 3 to 8, so what arrives here is All.
    default:
        car->m_damage.Reset();
        bodyRepaired = true;
        break;
    }
    // Zeroed values alone do not undo the bodywork: the car's own body and the deformation shown
    // by the preview are restored separately.
    if (bodyRepaired) {
        car->RepairBody();
        if (m_preview && g_GarageCarPreview.clearDeformation)
            g_GarageCarPreview.clearDeformation(m_preview);
    }
    Refresh();
    // Saved after both the payment and the repair, so the profile does not hold one without the
    // other.
    SaveProfiles();
}

void CRepairsScreen::OnBack()
{
    CBaseScreen::OnBack();
    if (IsClosed())
        return;
    Close(0);
    OpenCareerHubScreen();
}
