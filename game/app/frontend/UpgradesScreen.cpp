/*
 * Drives a three-level menu held in one number, m_view: the two groups, the categories of a group,
 * and the stages of a category. SetView stores the view, BuildItems fills the icon row and the
 * scroll bar from it, and ShowSelection derives the texts, figures and chart from the view and the
 * selected icon. Scroll bar changes and Select meet in OnValueChanged, which moves the row before
 * the texts are refreshed. A purchase takes two steps: OnAccept opens a question, and
 * OnChildClosed reads the view and selection again and changes the car, the credits and the
 * profile. The dyno curves live here, and the application draws from pointers to them, so changes
 * to the redlines have to be followed by PublishCurves.
 */
#include "game/app/frontend/UpgradesScreen.h"

#include "game/app/DrivingGameApp.h"
#include "game/app/frontend/Garage.h"
#include "game/data/CarDefinition.h"
#include "game/data/Career.h"
#include "game/data/Profiles.h"
#include "ui/UserInterface.h"

#include <cstdio>
#include <string>

namespace {

using C = EUpgradeCategory;

// One row per category. The row's position decides its view number, so reordering rows also
// changes which view opens which category. The two words differ because the title and the purchase
// question spell some parts differently: Piston stage 2 reads "Stage 2 Piston: Available" in the
// title but "Stage 2 Pistons" in the question.
struct CategoryText {
    C           category;
    const char* icon;
    const char* itemTitle;
    const char* titleWord;  // "Stock <this>: %s", "Stage %i <this>: %s"
    const char* nameWord;   // "Stock <this>", "Stage %i <this>"
};

// Views 3 to 11 in this order, then 12 to 15.
constexpr CategoryText kCategories[] = {
    {C::Intake, "ui\\upgrades\\intake.png", "Intake Upgrades", "Intake", "Intake"},
    {C::Exhaust, "ui\\upgrades\\exhaust.png", "Exhaust Upgrades", "Exhaust", "Exhaust"},
    {C::ThrottleBody, "ui\\upgrades\\throttlebody.png", "Throttle Body Upgrades", "ThrottleBody", "Throttle Body"},
    {C::CamShaft, "ui\\upgrades\\camshaft.png", "CamShaft Upgrades", "CamShaft", "CamShaft"},
    {C::Transmission, "ui\\upgrades\\transmission.png", "Transmission Upgrades", "Transmission", "Transmission"},
    {C::ECU, "ui\\upgrades\\ecu.png", "ECU Upgrades", "ECU", "ECU"},
    {C::Piston, "ui\\upgrades\\piston.png", "Piston Upgrades", "Piston", "Pistons"},
    {C::Engine, "ui\\upgrades\\engineblock.png", "Engine Component Upgrades", "Engine", "Engines"},
    {C::IgnitionInjector, "ui\\upgrades\\sparkplug.png", "Ignition & Injectors Upgrades", "Ignition & Injectors", "Ignition & Injectors"},
    {C::Suspension, "ui\\upgrades\\suspension.png", "Suspension Upgrades", "Suspension", "Suspension"},
    {C::Brakes, "ui\\upgrades\\brakes.png", "Brake Upgrades", "Brakes", "Brakes"},
    {C::Tyre, "ui\\upgrades\\tyre.png", "Tyre Upgrades", "Tyres", "Tyres"},
    {C::Weight, "ui\\upgrades\\scales.png", "Weight Reduction", "Weight Reduction", "Weight Reduction"},
};
// These split the table: rows 0 to 8 belong to the performance group and rows 9 to 12 to the
// handling group. Together they must equal the 13 rows, which also matches views 3 to 15.
constexpr int kPerformanceCount = 9;
constexpr int kHandlingCount    = 4;

constexpr const char* kGroupIcons[2]  = {"ui\\upgrades\\engine.png", "ui\\upgrades\\handling.png"};
constexpr const char* kGroupTitles[2] = {"Performance Upgrades", "Handling Upgrades"};
constexpr const char* kSpanner        = "ui\\icons\\spanner.dds";

constexpr int      kCarouselHeight = 200;
// Height used to centre the icons on the scroll bar. With the fallback centre of 400 the row
// starts at 400 - 62 = 338.
constexpr int      kCarouselBand   = 124;
constexpr int      kChartGap       = 32;
constexpr int      kSpannerX = 72, kSpannerY = -8;  // the fitted stage's spanner at the icon's top right
constexpr uint32_t kChartColour    = 0x80FFFFFF;
constexpr uint32_t kFigureColour   = 0xA0FFFFFF;
// In the order of labels 6 to 9: power and torque of the fitted stage, then of the selected one.
// The pairs share their red and blue, and the selected stage has the higher alpha.
constexpr uint32_t kLegendColours[4] = {0x80FF0000, 0x800000FF, 0xFFFF0000, 0xFF0000FF};

// Searches by category, so callers need not know the row order. A category without a row gives
// null, which the callers test.
const CategoryText* TextOf(C category)
{
    for (const CategoryText& t : kCategories)
        if (t.category == category)
            return &t;
    return nullptr;
}

// Null when there is no application or it is of another type, so callers have to test the result
// before using it.
CDrivingGameApp* App() { return dynamic_cast<CDrivingGameApp*>(g_Application); }

// Lists the exceptions, so a category added to the enum counts as an engine part until it is named
// here. It would then also need its own slot in the switch of ShowSelection, or the selected curve
// would be built from the fitted levels alone.
bool IsEngineCurvePart(C c)
{
    return c != C::Transmission && c != C::Suspension && c != C::Brakes && c != C::Tyre && c != C::Weight;
}

// "<text>+%.2f<unit>" for a rise, "<text>%.2f<unit>" otherwise.
void SignedLine(CWidget* label, const char* text, const char* unit, float d)
{
    // The format prints a minus by itself, so just the plus is added: 1.5 gives "+1.50", -0.5
    // gives "-0.50" and zero gives "0.00" without a sign.
    if (label)
        label->SetTextFormat("%s%s%.2f%s", text, d > 0.0f ? "+" : "", static_cast<double>(d), unit);
}

}  // namespace

void OpenUpgradesScreen() { g_UserInterface.AddScreen(new CUpgradesScreen, nullptr); }

// Views count from 3 while the table counts from 0: view 12 reads row 9, Suspension. For views
// outside the range, out keeps its old value, so callers must look at the result first.
bool CUpgradesScreen::CategoryOfView(int view, EUpgradeCategory& out)
{
    if (view < FirstCategoryView || view > LastCategoryView)
        return false;
    out = kCategories[view - FirstCategoryView].category;
    return true;
}

// Stage 0 is the stock part, and higher numbers are printed as they are. For a category without a
// row the buffer is not written at all. Longer text is cut to size, terminator included.
void CUpgradesScreen::StageTitle(EUpgradeCategory category, int stage, const char* status, char* out, int size)
{
    const CategoryText* t = TextOf(category);
    if (!t)
        return;
    if (stage <= 0)
        std::snprintf(out, static_cast<size_t>(size), "Stock %s: %s", t->titleWord, status);
    else
        std::snprintf(out, static_cast<size_t>(size), "Stage %i %s: %s", stage, t->titleWord, status);
}

void CUpgradesScreen::StageName(EUpgradeCategory category, int stage, char* out, int size)
{
    const CategoryText* t = TextOf(category);
    if (!t)
        return;
    if (stage <= 0)
        std::snprintf(out, static_cast<size_t>(size), "Stock %s", t->nameWord);
    else
        std::snprintf(out, static_cast<size_t>(size), "Stage %i %s", stage, t->nameWord);
}

// The layout is loaded first because the steps below look up its widgets by id. The icon row must
// exist before SetView at the end, since BuildItems uses m_items without a test.
CUpgradesScreen::CUpgradesScreen()
{
    LoadLayout((std::string(g_UserInterface.GetRoot()) + "\\ui\\upgrades\\upgrades.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    ShowAcceptBack();

    m_items = new CIconList;
    int centre = 400;
    // The middle of the scroll bar in the layout. Without a bar the fallback above stays in force.
    if (CWidget* bar = GetChildById(kScrollId))
        centre = (bar->GetTop() + bar->GetBottom()) / 2;
    // The cells (120-pixel icons and their border) hang from the carousel's top: centred on the bar.
    m_items->SetRect(0, centre - kCarouselBand / 2, g_UserInterface.GetVirtualWidth(), kCarouselHeight);
    m_items->SetSpacing(4);
    m_items->SetOverlayOffset(kSpannerX, kSpannerY);
    // Over the backdrop, under everything else.
    if (CWidget* background = GetChildById(2))
        InsertChildAfter(m_items, background);
    else
        AddChild(m_items, 0);

    // Room for a description that fills the record's whole field, plus one character.
    if (CWidget* description = GetChildById(kDescriptionId))
        description->SetTextCapacity(static_cast<int>(sizeof(UpgradeRecord::Description)) + 1);
    if (CWidget* chart = GetChildById(kChartId))
        chart->SetColour(kChartColour);
    for (uint32_t id : {6u, 7u, 8u, 9u, 10u, 11u})
        if (CWidget* label = GetChildById(id))
            label->SetColour(kFigureColour);

    // The texture has to exist before the chart picture takes it below. The destructor releases it
    // again.
    if (CDrivingGameApp* app = App())
        app->CreateDynoTexture();
    if (auto* chart = dynamic_cast<CPicture*>(GetChildById(kChartId))) {
        // The layout gives the chart's place and size; the texture is scaled into it.
        const WidgetRect place = chart->GetRect();
        if (CDrivingGameApp* app = App(); app && app->m_dynoTexture)
            chart->SetTexture(app->m_dynoTexture.get());
        // Guards the division: without an image the width may be zero. A chart 400 wide with a
        // texture 512 wide gets the scale 0.78125, applied in both directions so that the
        // proportions hold.
        if (place.right > place.left && chart->GetImageWidth() > 0) {
            const float scale = static_cast<float>(place.right - place.left) / static_cast<float>(chart->GetImageWidth());
            chart->SetScale(scale, scale);
        }
        chart->SetRect(place.left, place.top, place.right - place.left, place.bottom - place.top);
    }
    // Both curves start out the same, so the application has valid data for the pair before a
    // stage has been selected.
    RebuildCurrentCurve();
    m_candidateCurve.CopyFrom(m_currentCurve);
    m_candidateRedline = m_currentRedline;
    PublishCurves();

    // The preview is optional: without a create hook m_preview stays null and ShowPreviewCar does
    // nothing. It goes in after the background later than the icon row did, and so ends up between
    // the two, behind the icons. OnOpened gives it its car.
    if (g_GarageCarPreview.create) {
        m_preview = g_GarageCarPreview.create();
        if (m_preview) {
            if (CWidget* background = GetChildById(2))
                InsertChildAfter(m_preview, background);
            else
                AddChild(m_preview, 0);
        }
    }

    ShowCredits();
    SetView(Groups, 0);
    FocusFirst();
}

CUpgradesScreen::~CUpgradesScreen()
{
    if (CDrivingGameApp* app = App())
        app->ReleaseDynoTexture();
}

// Looked up afresh on each call instead of being kept, so a change of career or car is picked up.
// Null without a career, and callers have to allow for that.
CCareerCar* CUpgradesScreen::Car() const { return g_CurrentCareer ? g_CurrentCareer->GetCurrentCar() : nullptr; }

int CUpgradesScreen::GetSelection() const { return m_items ? m_items->GetSelection() : 0; }

// An argument of -1 leaves that part at its fitted level, so eight of them give the curve of the
// car as it stands. Without a car the curve is emptied and the redline is 0, so nothing of an
// earlier car remains.
void CUpgradesScreen::RebuildCurrentCurve()
{
    CCareerCar* car = Car();
    if (!car) {
        m_currentCurve.Clear();
        m_currentRedline = 0;
        return;
    }
    car->BuildTorqueCurve(&m_currentCurve, -1, -1, -1, -1, -1, -1, -1, -1);
    m_currentRedline = car->GetRedline();
}

// The curves are handed over by address and the redlines by value. Rebuilding a curve is therefore
// visible to the application at once, while a changed redline reaches it through another call of
// this method.
void CUpgradesScreen::PublishCurves()
{
    CDrivingGameApp* app = App();
    if (!app)
        return;
    app->m_dynoCurrentCurve = &m_currentCurve;
    app->m_dynoCandidateCurve = &m_candidateCurve;
    app->m_dynoCurrentRedline = m_currentRedline;
    app->m_dynoCandidateRedline = m_candidateRedline;
}

void CUpgradesScreen::OnOpened()
{
    // Shows the car at its fitted ride height. Without a car the background picture is replaced
    // instead.
    ShowPreviewCar(Car() ? Car()->GetRideHeightDecrease() : 0.0f);
    if (!Car())
        if (auto* background = dynamic_cast<CPicture*>(GetChildById(2)))
            background->SetImage("ui\\bkg.dds", true);
}

void CUpgradesScreen::ShowPreviewCar(float rideDrop)
{
    if (m_preview && g_GarageCarPreview.show)
        g_GarageCarPreview.show(m_preview, Car(), rideDrop);
}

void CUpgradesScreen::ShowCredits()
{
    char grouped[64];
    if (CWidget* label = GetChildById(kCreditsId))
        label->SetTextFormat("Your Credits: %s", GroupedNumber(g_CurrentCareer ? g_CurrentCareer->m_credits : 0, grouped));
}

// The view must be stored first, because both following calls read it. The texts come last, as
// they depend on the selection that BuildItems settles.
void CUpgradesScreen::SetView(int view, int selection)
{
    m_view = view;
    BuildItems(selection);
    ShowSelection();
}

// In the stage views the passed selection is ignored and the fitted stage is selected. In the
// group and category views it is the item to return to. The final selection is clamped to the
// items present.
void CUpgradesScreen::BuildItems(int selection)
{
    m_items->Clear();
    EUpgradeCategory category{};
    int count = 0;
    if (m_view == Groups) {
        for (const char* icon : kGroupIcons)
            m_items->AddImage(icon, true);
        count = 2;
    } else if (m_view == Performance || m_view == Handling) {
        // The handling icons start at row 9, right after the performance ones.
        const int first = m_view == Performance ? 0 : kPerformanceCount;
        count = m_view == Performance ? kPerformanceCount : kHandlingCount;
        for (int i = 0; i < count; ++i)
            m_items->AddImage(kCategories[first + i].icon, true);
    } else if (CategoryOfView(m_view, category)) {
        const CCareerCar* car = Car();
        const int fitted = car ? car->GetLevel(category) : 0;
        // The cap keeps a selected stage below kMaxUpgradeLevels, since the stage also serves as
        // the index into m_owned. A car with four stages gives items 0 to 3. Without a car, or
        // with an empty list, one stock item remains, so the row is not empty.
        count = car && car->m_definition ? std::min(car->m_definition->GetUpgrades(category).GetSize(), kMaxUpgradeLevels) : 1;
        count = std::max(count, 1);
        for (int s = 0; s < count; ++s) {
            auto* picture = new CPicture;
            if (const CategoryText* text = TextOf(category))
                picture->SetImage(text->icon, true);
            CPicture* overlay = nullptr;
            // The spanner marks the fitted stage. The row has to be rebuilt after an installation
            // for it to move.
            if (s == fitted) {
                overlay = new CPicture;
                overlay->SetImage(kSpanner, true);
            }
            m_items->AddItem(picture, overlay, nullptr);
        }
        selection = fitted;
    }
    selection = std::clamp(selection, 0, std::max(count - 1, 0));
    // The list is set before the bar, so a change reported by the bar's SetValue finds the same
    // number in the list and ends early in OnValueChanged.
    m_items->SetSelection(selection);
    if (auto* bar = dynamic_cast<CScrollyBar*>(GetChildById(kScrollId))) {
        bar->SetRange(0, std::max(count - 1, 0));
        bar->SetValue(selection);
    }
}

// The value is read back from the bar, so whatever limit the bar puts on it also holds for the
// list. If the bar has already reported the change itself, the second report has no effect.
void CUpgradesScreen::Select(int item)
{
    if (auto* bar = dynamic_cast<CScrollyBar*>(GetChildById(kScrollId))) {
        const int old = bar->GetValue();
        bar->SetValue(item);
        OnValueChanged(kScrollId, bar->GetValue(), old);
    }
}

void CUpgradesScreen::OnValueChanged(int id, int newValue, int)
{
    if (id != kScrollId)
        return;
    // Ends repeated reports for the same item, which would otherwise restart the animation and
    // rebuild the curve.
    if (newValue == m_items->GetSelection())
        return;
    // ShowSelection reads the selection from the list, so the list has to move first.
    m_items->SelectAnimated(newValue);
    ShowSelection();
}

// Also lays out the title and description: beside the chart when it is shown, centred over the
// full width when it is not. It measures the text, so the texts must be set before this is called,
// as ShowSelection does.
void CUpgradesScreen::ShowChart(bool shown)
{
    m_chartShown = shown;
    CWidget* chart = GetChildById(kChartId);
    if (chart)
        chart->SetVisible(shown);
    for (uint32_t id : {6u, 7u, 8u, 9u, 10u, 11u})
        if (CWidget* label = GetChildById(id))
            label->SetVisible(shown);
    const int width = g_UserInterface.GetVirtualWidth();
    for (uint32_t id : {static_cast<uint32_t>(kTitleId), static_cast<uint32_t>(kDescriptionId)}) {
        CWidget* label = GetChildById(id);
        if (!label)
            continue;
        // Taken before SizeToText, so that just the width follows the text and the label keeps its
        // row and height.
        const int top = label->GetTop(), height = label->GetHeight();
        if (shown && chart) {
            label->SetAlignment(0, label->GetVAlign());
            label->SizeToText();
            // With the chart ending at 500, the text starts at 532.
            label->SetRect(chart->GetRight() + kChartGap, top, label->GetWidth(), height);
        } else {
            label->SetAlignment(2, label->GetVAlign());
            label->SetRect(0, top, width, height);
        }
    }
}

// Reads the peaks from the two curves, so ShowSelection must have rebuilt the candidate first.
// Labels 6, 7 and 10 take the fitted stage and 8, 9 and 11 the selected one.
void CUpgradesScreen::ShowFigures()
{
    struct Peaks {
        float power = 0, torque = 0;
        int   powerRpm = 0, torqueRpm = 0;
    } current, candidate;
    CDrivingGameApp::GetPeakPowerTorque(&m_currentCurve, current.power, current.powerRpm, current.torque, current.torqueRpm);
    CDrivingGameApp::GetPeakPowerTorque(&m_candidateCurve, candidate.power, candidate.powerRpm, candidate.torque,
                                        candidate.torqueRpm);
    auto fill = [this](uint32_t powerId, uint32_t torqueId, uint32_t redlineId, const Peaks& p, int redline) {
        if (CWidget* l = GetChildById(powerId))
            l->SetTextFormat("Max Power: %i hp / %i kw @ %i RPM", static_cast<int>(p.power),
                             static_cast<int>(p.power * 0.746f), p.powerRpm);
        if (CWidget* l = GetChildById(torqueId))
            l->SetTextFormat("Max Torque: %i ft-lb / %i nm @ %i RPM", static_cast<int>(p.torque),
                             static_cast<int>(p.torque * 1.356f), p.torqueRpm);
        if (CWidget* l = GetChildById(redlineId))
            l->SetTextFormat("Redline: %i RPM", redline);
    };
    fill(6, 7, 10, current, m_currentRedline);
    fill(8, 9, 11, candidate, m_candidateRedline);
}

// Has three outcomes: in the group and category views, or without a car, just a title; for engine
// parts, the chart with both curves; for the rest, one or two lines of figures. Each path sets the
// visibility of the chart and the lines, so nothing from the previous selection stays on screen.
void CUpgradesScreen::ShowSelection()
{
    CWidget* title = GetChildById(kTitleId);
    CWidget* description = GetChildById(kDescriptionId);
    CWidget* line1 = GetChildById(kLine1Id);
    CWidget* line2 = GetChildById(kLine2Id);
    const int item = m_items->GetSelection();
    EUpgradeCategory category{};
    CCareerCar* car = Car();
    if (!CategoryOfView(m_view, category) || !car) {
        if (title) {
            if (m_view == Groups)
                title->SetText(kGroupTitles[std::clamp(item, 0, 1)]);
            else if (m_view == Performance || m_view == Handling)
                title->SetText(kCategories[(m_view == Handling ? kPerformanceCount : 0) + item].itemTitle);
            else
                title->SetText("");
        }
        if (description)
            description->SetText("");
        for (CWidget* line : {line1, line2})
            if (line)
                line->SetVisible(false);
        ShowChart(false);
        return;
    }

    const int s = item;
    const int fitted = car->GetLevel(category);
    const UpgradeRecord* stage = car->GetUpgrade(category, s);
    char status[64];
    // The fitted test comes first, so an owned stage that is also fitted reads "Fitted". A stage
    // neither fitted nor owned shows its price, and GroupedNumber writes it straight into the
    // status buffer.
    if (s == fitted)
        std::snprintf(status, sizeof status, "Fitted");
    else if (car->m_owned[CategoryIndex(category)][s])
        std::snprintf(status, sizeof status, "Available");
    else
        GroupedNumber(stage ? stage->Cost : 0, status);
    char text[256];
    StageTitle(category, s, status, text, sizeof text);
    if (title)
        title->SetText(text);
    if (description)
        description->SetText(stage ? stage->Description : "");

    if (IsEngineCurvePart(category)) {
        // Just the browsed category gets a level of its own. For exhaust stage 2 the array is 2
        // followed by seven times -1, so the curve shows that one part changed on the car as
        // fitted. The slots must follow the argument order of BuildTorqueCurve.
        int levels[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        // exhaust, camShaft, intake, throttleBody, ecu, piston, engine, ignitionInjector
        switch (category) {
        case C::Exhaust: levels[0] = s; break;
        case C::CamShaft: levels[1] = s; break;
        case C::Intake: levels[2] = s; break;
        case C::ThrottleBody: levels[3] = s; break;
        case C::ECU: levels[4] = s; break;
        case C::Piston: levels[5] = s; break;
        case C::Engine: levels[6] = s; break;
        case C::IgnitionInjector: levels[7] = s; break;
        default: break;
        }
        car->BuildTorqueCurve(&m_candidateCurve, levels[0], levels[1], levels[2], levels[3], levels[4], levels[5],
                              levels[6], levels[7]);
        // The engine is the one part here whose stage gives its own redline. For the others the
        // fitted value is carried over, which also replaces one left by an earlier engine
        // selection.
        m_candidateRedline = category == C::Engine ? car->GetRedline(s) : m_currentRedline;
        PublishCurves();
        for (CWidget* line : {line1, line2})
            if (line)
                line->SetVisible(false);
        ShowFigures();
        ShowChart(true);
        return;
    }

    ShowChart(false);
    for (CWidget* line : {line1, line2})
        if (line)
            line->SetVisible(true);
    // Just the weight case fills this line, so it is emptied here for the others.
    if (line1)
        line1->SetText("");
    switch (category) {
    case C::Transmission: {
        const int a = car->GetShiftTime(s), b = car->GetShiftTime(fitted);
        // Handled apart so that no difference prints as "0.0" instead of the "0.00" of SignedLine.
        // Otherwise, shift times of 10 for the selected and 20 for the fitted stage give -10 / 49,
        // printed as "-0.20 sec".
        if (a == b) {
            if (line2)
                line2->SetText("Gear Shift Time 0.0 sec");
        } else {
            SignedLine(line2, "Gear Shift Time ", " sec", static_cast<float>(a - b) / 49.0f);
        }
        break;
    }
    case C::Suspension: {
        const float d = (car->GetRideHeightDecrease(s) - car->GetRideHeightDecrease(fitted)) * 100.0f;
        SignedLine(line2, "Ride Height ", " cm", d);
        // The preview follows the browsed stage even before it is bought. OnBack puts the fitted
        // height back.
        ShowPreviewCar(car->GetRideHeightDecrease(s));
        break;
    }
    case C::Brakes:
        SignedLine(line2, "Brakes Power ", "", car->GetBrakeFactor(s) - car->GetBrakeFactor(fitted));
        break;
    case C::Tyre:
        SignedLine(line2, "Tyre Grip ", "", car->GetGripFactor(s) - car->GetGripFactor(fitted));
        break;
    case C::Weight: {
        // These are full weights, not a difference. The pounds are cut to whole numbers: 1203 kg
        // gives 2646 lbs, from 2646.6.
        const int now = car->GetWeight(fitted), then = car->GetWeight(s);
        if (line1)
            line1->SetTextFormat("Current Weight %i kg / %i lbs", now, static_cast<int>(static_cast<float>(now) * 2.2f));
        if (line2)
            line2->SetTextFormat("New Weight %i kg / %i lbs", then, static_cast<int>(static_cast<float>(then) * 2.2f));
        break;
    }
    default: break;
    }
}

// Goes one level deeper in the group and category views. In a stage view it just asks: the fitted
// stage and a missing record end here silently, and the car and credits stay untouched until
// OnChildClosed.
void CUpgradesScreen::OnAccept()
{
    CBaseScreen::OnAccept();
    const int item = m_items->GetSelection();
    if (m_view == Groups) {
        SetView(item == 0 ? Performance : Handling, 0);
        return;
    }
    if (m_view == Performance) {
        SetView(FirstCategoryView + item, 0);
        return;
    }
    if (m_view == Handling) {
        // Skips the nine performance views: handling item 1 opens view 3 + 9 + 1 = 13, the brakes.
        SetView(FirstCategoryView + kPerformanceCount + item, 0);
        return;
    }
    EUpgradeCategory category{};
    CCareerCar* car = Car();
    if (!CategoryOfView(m_view, category) || !car || !g_CurrentCareer)
        return;
    const int s = item;
    if (s == car->GetLevel(category))
        return;
    const UpgradeRecord* stage = car->GetUpgrade(category, s);
    if (!stage)
        return;
    char name[128], text[256];
    StageName(category, s, name, sizeof name);
    m_insufficient = false;
    // A stage already owned is installed without a price, so this is tested before the credits.
    if (car->m_owned[CategoryIndex(category)][s]) {
        std::snprintf(text, sizeof text, "Install %s?", name);
        g_UserInterface.AddScreen(new CDialogBoxScreen(text, Question, nullptr, 0), this);
    } else if (g_CurrentCareer->m_credits < stage->Cost) {
        // Tells OnChildClosed that the closing dialog is a message. Without it, a message closed
        // with result 1 would be taken for a yes.
        m_insufficient = true;
        g_UserInterface.AddScreen(
            new CDialogBoxScreen("You have insufficient credits to purchase this upgrade", Message, nullptr, 0), this);
    } else {
        char grouped[64];
        std::snprintf(text, sizeof text, "Purchase and install %s for %s credits?", name, GroupedNumber(stage->Cost, grouped));
        g_UserInterface.AddScreen(new CDialogBoxScreen(text, Question, nullptr, 0), this);
    }
}

// Carries out the answer to the question from OnAccept. The dialog brings back no more than a
// result, so the category and stage are worked out again from the current view and selection.
// Results other than 1 change nothing.
void CUpgradesScreen::OnChildClosed(int result)
{
    if (m_insufficient) {
        m_insufficient = false;
        return;
    }
    EUpgradeCategory category{};
    CCareerCar* car = Car();
    if (result != 1 || !CategoryOfView(m_view, category) || !car || !g_CurrentCareer)
        return;
    const int s = m_items->GetSelection();
    const UpgradeRecord* stage = car->GetUpgrade(category, s);
    if (!stage || s >= kMaxUpgradeLevels)
        return;
    // A reference into the car, so that setting it below marks the stage as owned there.
    int32_t& owned = car->m_owned[CategoryIndex(category)][s];
    if (!owned) {
        // Checked again: the credits may have changed while the question was open.
        if (g_CurrentCareer->m_credits < stage->Cost)
            return;
        // Reached just for stages not yet owned, so switching back to one costs nothing. With 5000
        // credits and a cost of 1200, 3800 remain.
        g_CurrentCareer->m_credits -= stage->Cost;
        owned = 1;
    }
    // Must come before the rebuilds below: the current curve and the spanner's place both follow
    // from the fitted levels.
    car->m_levels[CategoryIndex(category)] = s;
    RebuildCurrentCurve();
    if (category == C::Engine)
        m_candidateRedline = m_currentRedline;
    PublishCurves();
    BuildItems(s);
    ShowCredits();
    ShowSelection();
    // Saved last, once the credits, the ownership and the fitted level have all changed, so the
    // profile does not get half a purchase.
    SaveProfiles();
}

// Goes up one level and selects the item it came from: from view 13 the index is 10, which gives
// handling item 1. From the groups it leaves for the career hub.
void CUpgradesScreen::OnBack()
{
    CBaseScreen::OnBack();
    if (m_view == Groups) {
        // The base class has run by now. If the screen is already closed, it is not closed again
        // and no second hub is opened.
        if (IsClosed())
            return;
        Close(0);
        OpenCareerHubScreen();
        return;
    }
    if (m_view == Performance || m_view == Handling) {
        SetView(Groups, m_view == Performance ? 0 : 1);
        return;
    }
    const int index = m_view - FirstCategoryView;
    if (index >= kPerformanceCount) {
        // Browsing the suspension may have left the preview at the height of a stage that was not
        // installed.
        ShowPreviewCar(Car() ? Car()->GetRideHeightDecrease() : 0.0f);
        SetView(Handling, index - kPerformanceCount);
    } else {
        SetView(Performance, index);
    }
}

// Draws the axis texts and legend squares over the chart after the base class has drawn. Label 6
// supplies the font and colour, so without it nothing is added.
void CUpgradesScreen::DrawOverlay(int px, int py)
{
    CBaseScreen::DrawOverlay(px, py);
    CWidget* chart = GetChildById(kChartId);
    CWidget* figure = GetChildById(6);
    if (!m_chartShown || !chart || !figure || !IsVisible())
        return;
    // Child rectangles are relative to this screen, so its own offset is added once here for the
    // chart and the legend.
    const int ox = px + m_rect.left, oy = py + m_rect.top;
    const int L = ox + chart->GetLeft(), R = ox + chart->GetRight(), B = oy + chart->GetBottom();
    const int W = chart->GetWidth(), H = chart->GetHeight();
    m_axisLabel.SetFontObject(figure->GetFont());
    m_axisLabel.SetColour(figure->GetColour());
    auto text = [this](int x, int y, int h, int v, const char* s) {
        // A wide box anchored at (x, y) by the alignment.
        const int span = 200, tall = 40;
        // Alignment 0 starts at the point, 1 ends there and 2 is centred on it. For x = 300 and a
        // width of 200, the box starts at 300, 100 or 200. One label serves for all the texts
        // because each is drawn before the next one replaces it.
        const int left = h == 2 ? x - span / 2 : h == 1 ? x - span : x;
        const int top = v == 2 ? y - tall / 2 : v == 1 ? y - tall : y;
        m_axisLabel.SetRect(left, top, span, tall);
        m_axisLabel.SetAlignment(h, v);
        m_axisLabel.SetText(s);
        m_axisLabel.DrawSelf(0, 0);
    };
    char number[32];
    for (int i = 1; i <= 9; ++i) {
        std::snprintf(number, sizeof number, "%i", i);
        // The numbers stand on the chart's bottom edge, inside it, while the caption below hangs
        // under the same edge. The step is a whole number: a width of 405 gives 40, so the 9 sits
        // at 360.
        text(L + i * (W / 10), B, 2, 1, number);
    }
    text(L + W / 2, B, 2, 0, "x 1000 RPM");
    for (int i = 1; i <= 10; ++i) {
        std::snprintf(number, sizeof number, "%i", i * 100);
        const int y = B - i * (H / 10);
        // The tenth mark carries the axis name in place of 1000. Both axes share one scale: with a
        // height of 300, the 100 lies 30 above the bottom. Power is written outward from the right
        // edge and torque ends at the left one.
        text(R, y, 0, 2, i == 10 ? "Power HP" : number);
        text(L, y, 1, 2, i == 10 ? "Torque FT-LB" : number);
    }
    const uint32_t ids[4] = {6, 7, 8, 9};
    for (int k = 0; k < 4; ++k) {
        CWidget* label = GetChildById(ids[k]);
        if (!label)
            continue;
        const int h = label->GetHeight();
        const int top = oy + label->GetTop(), left = ox + label->GetLeft();
        // A square to the left of the label, ten smaller than the label's height: for a height of
        // 30 at left 100 it runs from 79 to 99, and from 5 below the label's top to 5 above its
        // bottom.
        const WidgetRect square{left - h + 5 + 4, top + 5, left - 5 + 4, top + h - 5};
        g_UserInterface.DrawRect(square, UIVector2{1.0f, 1.0f}, kLegendColours[k]);
    }
}
