/*
 * Runs the pre-race tuning on one shared copy of the player's parameters. The host takes that copy
 * when it is built and hands a pointer to it to whichever panel its selector opens, so edits made
 * in one panel are still there in the next. Nothing reaches the race until a panel calls Apply on
 * the host through g_TuningScreen; Cancel leaves the race as it was. Saved setups live in the
 * current profile, and the screen that lists them passes its choice back through
 * g_ChosenTuningSetup and a close result of 1.
 */
#include "game/app/frontend/TuningScreens.h"

#include "game/app/DrivingGameApp.h"
#include "game/app/frontend/Garage.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/CarDefinition.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/SaveStream.h"
#include "game/data/UserProfile.h"
#include "game/vehicles/CarPhysics.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

CTuningScreen* g_TuningScreen       = nullptr;
// Points at a setup held in the current profile and owns nothing, so it has to be dropped once
// that setup is removed.
CCarParams*    g_ChosenTuningSetup  = nullptr;

namespace {

constexpr int      kPanelMargin   = 32;
constexpr int      kHintBarRaise  = 150;
constexpr uint32_t kDim           = 0xE0000000;
constexpr uint32_t kPanelWhite    = 0xFFFFFFFF;
constexpr uint32_t kHostInner     = 0xFF808080;
constexpr uint32_t kSelectInner   = 0xFF404040;
constexpr int      kInnerInset    = 4;
constexpr int      kListHeight    = 150;
constexpr int      kSetupNameMax  = 16;
// Gear sliders count up from 100 and their value labels from 200, so a handler finds the gear by
// subtraction: slider 103 is gear 3, counted from zero, and its label is 203.
constexpr int      kFirstGearId   = 100;
constexpr int      kFirstGearLabelId = 200;

std::string LayoutPath(const char* folder, const char* file)
{
    return std::string(g_UserInterface.GetRoot()) + "\\ui\\" + folder + "\\" + file;
}

// Gears count from zero at the first forward gear, which sits at index 2 of the array. Loops over
// gears therefore stop at kNumGearRatios - 2, to leave room for that offset.
float& Ratio(CCarParams& p, int gear) { return p.m_gearRatios[2 + gear]; }
float  Ratio(const CCarParams& p, int gear) { return p.m_gearRatios[2 + gear]; }

// Slider positions are hundredths or tenths; the small bias keeps 1.87 from landing on 186.
int SliderValue(float v, float scale) { return static_cast<int>(v * scale + 0.001f); }

// Dims the whole virtual screen, then paints a white panel and a smaller one inside it. The 4
// units left uncovered on each side are what shows as the white border.
void DrawPanel(const WidgetRect& panel, uint32_t inner)
{
    const UIVector2 one{1.0f, 1.0f};
    g_UserInterface.DrawRect({0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight()}, one, kDim);
    g_UserInterface.DrawRect(panel, one, kPanelWhite);
    g_UserInterface.DrawRect({panel.left + kInnerInset, panel.top + kInnerInset, panel.right - kInnerInset,
                              panel.bottom - kInnerInset},
                             one, inner);
}

// Builds keys such as "tuning|car|setup|gear0". An empty field gives the common prefix with its
// closing bar, which ForgetSetupGearing relies on.
std::string GearingKey(const CCarParams& setup, const char* field)
{
    return std::string("tuning|") + setup.m_carName + "|" + setup.m_setupName + "|" + field;
}

}  // namespace

// --- setups -------------------------------------------------------------------------------------

const char* RaceCarName()
{
    const CCarDefinition* car = g_RaceInfo.m_driverCount > 0 ? g_RaceInfo.m_drivers[0].car : nullptr;
    return car ? car->DisplayName() : "";
}

// Fills the list with pointers to the profile's own records, not copies, so fetch it again after
// setups are added or removed. With no current profile the list comes back empty.
void CarSetups(const char* carName, CArray<CCarParams*>& out)
{
    out.SetSize(0);
    if (!g_CurrentProfile)
        return;
    for (CCarParams& setup : g_CurrentProfile->m_setups)
        if (std::strcmp(setup.m_carName, carName) == 0)
            out.Add(&setup);
}

// The car and setup names are part of every key, so both must be filled in before this is called.
// The gear count is stored too, because LoadSetupInto uses it to decide whether the ratios fit.
void StoreSetupGearing(CGameOptions& options, const CCarParams& setup)
{
    options.SetNamedValue(GearingKey(setup, "gears").c_str(), static_cast<float>(setup.m_numGears));
    options.SetNamedValue(GearingKey(setup, "final").c_str(), setup.m_finalDrive);
    for (int g = 0; g < setup.m_numGears && g < kNumGearRatios - 2; ++g)
        options.SetNamedValue(GearingKey(setup, ("gear" + std::to_string(g)).c_str()).c_str(), Ratio(setup, g));
}

void ForgetSetupGearing(CGameOptions& options, const CCarParams& setup)
{
    // The prefix ends in a bar, so forgetting setup "Wet" leaves the values of "Wet2" alone.
    const std::string prefix = GearingKey(setup, "");
    // Walks from the end because removing an entry shifts the later ones down; going forwards
    // would skip the entry after each one removed.
    for (int i = options.m_namedValues.GetSize() - 1; i >= 0; --i)
        if (std::strncmp(options.m_namedValues[i].name, prefix.c_str(), prefix.size()) == 0)
            options.m_namedValues.RemoveAt(i);
}

// The alignment is taken in every case, before the gearing is looked at, so a setup whose gear
// count differs still changes the cambers, caster and toes.
void LoadSetupInto(const CGameOptions& options, const CCarParams& setup, CCarParams& edited)
{
    edited.m_frontCamber = setup.m_frontCamber;
    edited.m_rearCamber = setup.m_rearCamber;
    edited.m_caster = setup.m_caster;
    edited.m_frontToe = setup.m_frontToe;
    edited.m_rearToe = setup.m_rearToe;
    // A setup made in this run is a whole parameter set; one read from disk has its gearing in
    // the named values. Either way only gearing for the same number of gears is taken.
    if (setup.m_torqueCurve.GetPointCount() > 0) {
        // With a different number of gears, both the final drive and the ratios stay as they were
        // in the edited set.
        if (setup.m_numGears == edited.m_numGears) {
            edited.m_finalDrive = setup.m_finalDrive;
            for (int g = 0; g < setup.m_numGears && g < kNumGearRatios - 2; ++g)
                Ratio(edited, g) = Ratio(setup, g);
        }
        return;
    }
    const int gears = static_cast<int>(options.GetNamedValue(GearingKey(setup, "gears").c_str()));
    // A count of zero or less means there is no usable gearing on record. The edited ratios are
    // then kept, and the alignment copied above still stands.
    if (gears <= 0 || gears != edited.m_numGears)
        return;
    const float finalDrive = options.GetNamedValue(GearingKey(setup, "final").c_str());
    // Each stored value is checked on its own: one that is not positive leaves the edited value in
    // place rather than putting a zero ratio into the car.
    if (finalDrive > 0.0f)
        edited.m_finalDrive = finalDrive;
    for (int g = 0; g < gears && g < kNumGearRatios - 2; ++g) {
        const float r = options.GetNamedValue(GearingKey(setup, ("gear" + std::to_string(g)).c_str()).c_str());
        if (r > 0.0f)
            Ratio(edited, g) = r;
    }
}

void ResetTuning(const CCarParams& carOwn, CCarParams& edited)
{
    edited.m_frontCamber = carOwn.m_frontCamber;
    edited.m_rearCamber = carOwn.m_rearCamber;
    edited.m_caster = carOwn.m_caster;
    edited.m_frontToe = carOwn.m_frontToe;
    edited.m_rearToe = carOwn.m_rearToe;
    edited.m_finalDrive = carOwn.m_finalDrive;
    // Copies the whole array, including the two entries ahead of the first forward gear, which the
    // gear sliders never touch.
    std::copy(std::begin(carOwn.m_gearRatios), std::end(carOwn.m_gearRatios), std::begin(edited.m_gearRatios));
}

// --- host ---------------------------------------------------------------------------------------

void OpenTuningScreen() { g_UserInterface.AddScreen(new CTuningScreen, nullptr); }

CTuningScreen::CTuningScreen()
{
    LoadLayout(LayoutPath("tuning", "tuning.scr").c_str());
    if (auto* selector = dynamic_cast<CScrollyBar*>(GetChildById(1))) {
        selector->SetRange(0, 2);
        selector->SetValue(0);
    }
    // Calls the base version by name because this class overrides FocusFirst to do nothing and
    // return false. TakeFocusBack needs the same detour.
    CWidget::FocusFirst();
    // The panel is measured from the children, then widened by 32 on each side. The screen's own
    // rectangle covers the full virtual screen, so DrawSelf has to use m_panelRect instead.
    const WidgetRect bounds = GetChildrenBounds(false);
    m_panelRect = {bounds.left - kPanelMargin, bounds.top - kPanelMargin, bounds.right + kPanelMargin,
                   bounds.bottom + kPanelMargin};
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    // The panel lies on top of the host, yet the selector must still respond so that the player
    // can switch panels.
    SetInputWhileCovered(true);
    // Works on a copy, which is what lets Cancel simply throw the edits away.
    m_edited = g_RaceInfo.m_playerCarParams;
    g_TuningScreen = this;
}

CTuningScreen::~CTuningScreen()
{
    // Clears the global only if it still points here, so a host that has since taken its place is
    // not lost.
    if (g_TuningScreen == this)
        g_TuningScreen = nullptr;
}

// Goes through the selector's own handler with position 0, so the alignment panel opens and its
// label lights up just as if the player had chosen it.
void CTuningScreen::OnOpened() { OnValueChanged(1, 0, 0); }

// Swaps panels: greys labels 2 to 4, closes the open panel, opens the new one on the same m_edited
// and lights its label. Position 1, for example, opens the gear ratios and whitens label 3.
void CTuningScreen::OnValueChanged(int id, int newValue, int)
{
    if (id != 1)
        return;
    for (uint32_t label = 2; label <= 4; ++label)
        if (CWidget* w = GetChildById(label))
            w->SetColour(kGrey);
    if (m_panel && !m_panel->IsClosed())
        m_panel->Close(0);
    switch (newValue) {
    case 0: m_panel = new CWheelAlignmentScreen(&m_edited); break;
    case 1: m_panel = new CGearRatiosScreen(&m_edited); break;
    default: m_panel = new CLoadSaveTuningScreen(&m_edited); break;
    }
    g_UserInterface.AddScreen(m_panel, nullptr);
    if (CWidget* w = GetChildById(static_cast<uint32_t>(2 + std::clamp(newValue, 0, 2))))
        w->SetColour(kWhite);
}

void CTuningScreen::DrawSelf(int, int) { DrawPanel(m_panelRect, kHostInner); }

bool CTuningScreen::FocusPrev(CWidget*)
{
    ClearChildFocus();
    return false;
}

bool CTuningScreen::FocusNext(CWidget*)
{
    ClearChildFocus();
    return false;
}

void CTuningScreen::TakeFocusBack()
{
    SetInputEnabled(true);
    CWidget::FocusFirst();
}

// Shared ending of Apply and Cancel. The global is cleared before the hook runs, so anything the
// hook sets off no longer finds this host, and the host closes itself last.
void CTuningScreen::Leave()
{
    if (m_panel && !m_panel->IsClosed())
        m_panel->Close(0);
    m_panel = nullptr;
    if (g_TuningScreen == this)
        g_TuningScreen = nullptr;
    if (g_TuningScreenHooks.showPreRaceScreen)
        g_TuningScreenHooks.showPreRaceScreen();
    Close(0);
}

void CTuningScreen::Apply()
{
    // A host that is already closed ignores the call, so a repeated accept cannot apply the
    // parameters or run the hook a second time.
    if (IsClosed())
        return;
    g_UserInterface.PlayUISound(Accept);
    // The race keeps the new parameters for later, while a car that already exists must be told
    // separately. GetCar may give null, in which case only the race record changes.
    g_RaceInfo.m_playerCarParams = m_edited;
    if (CCarPhysics* car = g_RaceInfo.GetCar(0))
        car->ApplyTuning(m_edited);
    Leave();
}

void CTuningScreen::Cancel()
{
    if (IsClosed())
        return;
    g_UserInterface.PlayUISound(Back);
    Leave();
}

// --- panels -------------------------------------------------------------------------------------

void CTuningPanel::Build(const char* layout, uint32_t firstId)
{
    LoadLayout(LayoutPath("tuning", layout).c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    m_firstId = firstId;
    ShowAcceptBack();
    // The bar is optional in the code, so it is tested after ShowAcceptBack and moved only when
    // present.
    if (m_hintBar)
        m_hintBar->SetPosition(m_hintBar->GetLeft(), m_hintBar->GetTop() - kHintBarRaise);
}

CWidget* CTuningPanel::LastControl() const { return GetChildById(LastControlId()); }

void CTuningPanel::OnHoverFocus()
{
    // Hovering over a panel takes the highlight off the host's selector, so the two screens do not
    // both show a focused control.
    if (g_TuningScreen)
        g_TuningScreen->ClearChildFocus();
}

bool CTuningPanel::FocusPrev(CWidget* child)
{
    // At the first control, stepping back leaves the panel for the host's selector. Elsewhere, or
    // when there is no host, the base class moves the focus within the panel. FocusNext mirrors
    // this at the last control.
    if (child == GetChildById(m_firstId) && g_TuningScreen) {
        ClearChildFocus();
        g_TuningScreen->TakeFocusBack();
        return true;
    }
    return CBaseScreen::FocusPrev(child);
}

bool CTuningPanel::FocusNext(CWidget* child)
{
    if (child == LastControl() && g_TuningScreen) {
        ClearChildFocus();
        g_TuningScreen->TakeFocusBack();
        return true;
    }
    return CBaseScreen::FocusNext(child);
}

// Wheel alignment: sliders in tenths of a degree; the cambers are shown negative.
namespace {
// Ties one slider and its label to a parameter through a member pointer, so Bind and
// OnValueChanged share one table. The negated flag affects the label only: a camber slider at 15
// stores 1.5 and shows -1.5.
struct AlignmentRow {
    uint32_t slider, label;
    int      min, max;
    float CCarParams::*field;
    bool     negated;
};
constexpr AlignmentRow kAlignment[] = {
    {1, 6, 0, 50, &CCarParams::m_frontCamber, true},  {2, 7, 0, 50, &CCarParams::m_rearCamber, true},
    {3, 8, 10, 100, &CCarParams::m_caster, false},    {4, 9, -50, 50, &CCarParams::m_frontToe, false},
    {5, 10, -50, 50, &CCarParams::m_rearToe, false},
};
}  // namespace

CWheelAlignmentScreen::CWheelAlignmentScreen(CCarParams* params)
{
    m_params = params;
    Build("wheelalignment.scr", 1);
    Bind();
}

void CWheelAlignmentScreen::Bind()
{
    if (!m_params)
        return;
    for (const AlignmentRow& row : kAlignment) {
        const float value = m_params->*row.field;
        if (auto* slider = dynamic_cast<CScrollyBar*>(GetChildById(row.slider))) {
            slider->SetBackgroundShown(true);
            slider->SetRange(row.min, row.max);
            // Rounds to the nearest step instead of cutting off, which also suits negative toe:
            // -1.26 becomes -13, not -12.
            slider->SetValue(static_cast<int>(std::lround(value * 10.0f)));
        }
        if (CWidget* label = GetChildById(row.label))
            label->SetTextFormat("%.1f", static_cast<double>(row.negated ? -value : value));
    }
}

void CWheelAlignmentScreen::OnValueChanged(int id, int newValue, int)
{
    for (const AlignmentRow& row : kAlignment) {
        if (static_cast<int>(row.slider) != id || !m_params)
            continue;
        const float value = static_cast<float>(newValue) / 10.0f;
        m_params->*row.field = value;
        if (CWidget* label = GetChildById(row.label))
            label->SetTextFormat("%.1f", static_cast<double>(row.negated ? -value : value));
    }
}

void CWheelAlignmentScreen::OnAccept()
{
    if (g_TuningScreen)
        g_TuningScreen->Apply();
}

void CWheelAlignmentScreen::OnBack()
{
    if (g_TuningScreen)
        g_TuningScreen->Cancel();
}

// Gear ratios: the final drive and one slider per forward gear, in hundredths.
CGearRatiosScreen::CGearRatiosScreen(CCarParams* params)
{
    m_params = params;
    Build("gearratios.scr", 1);
    Bind();
}

// Follows the car's gear count, as the sliders are made at run time: six gears give 105. With no
// gears the final drive, id 1, is both first and last control.
uint32_t CGearRatiosScreen::LastControlId() const
{
    const int gears = m_params ? std::clamp(m_params->m_numGears, 0, kNumGearRatios - 2) : 0;
    return gears > 0 ? static_cast<uint32_t>(kFirstGearId + gears - 1) : 1u;
}

// Uses the final drive's widgets from the layout as patterns for the gear rows, copying their
// size, font, colour and alignment. Without parameters or that slider, nothing is built.
void CGearRatiosScreen::Bind()
{
    auto* finalDrive = dynamic_cast<CScrollyBar*>(GetChildById(1));
    CWidget* valueLabel = GetChildById(2);
    CWidget* nameTemplate = GetChildById(3);
    if (!m_params || !finalDrive)
        return;
    finalDrive->SetBackgroundShown(true);
    finalDrive->SetRange(200, 500);
    finalDrive->SetValue(SliderValue(m_params->m_finalDrive, 100.0f));
    if (valueLabel)
        valueLabel->SetTextFormat("%.2f", static_cast<double>(m_params->m_finalDrive));
    // The rows are created once only; a further call refreshes the final drive and stops here,
    // which prevents duplicate ids.
    if (m_bound)
        return;
    m_bound = true;
    const int gears = std::clamp(m_params->m_numGears, 0, kNumGearRatios - 2);
    CWidget* last = finalDrive;
    for (int i = 0; i < gears; ++i) {
        // Rows are 38 apart below the final drive: with that at 200, the first gear lands at 238
        // and the second at 276.
        const int top = finalDrive->GetTop() + kRowSpacing * (i + 1);
        auto* slider = new CScrollyBar;
        slider->SetRect(finalDrive->GetLeft(), top, finalDrive->GetWidth(), finalDrive->GetHeight());
        slider->SetId(static_cast<uint32_t>(kFirstGearId + i));
        slider->SetRange(0, 500);
        slider->SetThumbShown(finalDrive->IsThumbShown());
        slider->SetBackgroundShown(true);
        slider->SetValue(SliderValue(Ratio(*m_params, i), 100.0f));
        // Each slider goes in right after the previous one, so the children run from the final
        // drive through the gears in order, ending at the id LastControlId reports.
        InsertChildAfter(slider, last);
        last = slider;
        if (valueLabel) {
            auto* value = new CLabel;
            value->SetRect(valueLabel->GetLeft(), top, valueLabel->GetWidth(), valueLabel->GetHeight());
            value->SetId(static_cast<uint32_t>(kFirstGearLabelId + i));
            value->SetFontObject(valueLabel->GetFont());
            value->SetColour(valueLabel->GetColour());
            value->SetAlignment(valueLabel->GetHAlign(), valueLabel->GetVAlign());
            value->SetTextFormat("%.2f", static_cast<double>(Ratio(*m_params, i)));
            AddChild(value, -1);
        }
        if (nameTemplate) {
            auto* name = new CLabel;
            name->SetRect(nameTemplate->GetLeft(), top, nameTemplate->GetWidth(), nameTemplate->GetHeight());
            name->SetFontObject(nameTemplate->GetFont());
            name->SetColour(nameTemplate->GetColour());
            name->SetAlignment(nameTemplate->GetHAlign(), nameTemplate->GetVAlign());
            char ordinal[16];
            CDrivingGameApp::FormatPlacing(i, ordinal, sizeof ordinal);
            name->SetText(ordinal);
            AddChild(name, -1);
        }
    }
}

// Keeps ratios falling from gear to gear by at least 0.07. With neighbours at 2.50 and 1.60,
// asking for 3.00 gives 2.43 and asking for 1.50 gives 1.67. If the gap is too narrow for both,
// the later test against the next gear wins, and the overall limits of 0.25 to 5.0 come last and
// override both.
float CGearRatiosScreen::Constrain(const CCarParams& p, int gear, float v)
{
    const int gears = std::clamp(p.m_numGears, 0, kNumGearRatios - 2);
    if (gear > 0 && v > Ratio(p, gear - 1) - kMinGap)
        v = Ratio(p, gear - 1) - kMinGap;
    if (gear < gears - 1 && v < Ratio(p, gear + 1) + kMinGap)
        v = Ratio(p, gear + 1) + kMinGap;
    return std::clamp(v, kLowest, kHighest);
}

void CGearRatiosScreen::OnValueChanged(int id, int newValue, int)
{
    if (!m_params)
        return;
    const float asked = static_cast<float>(newValue) / 100.0f;
    // The final drive is stored as asked, limited only by its slider range of 2.00 to 5.00;
    // Constrain applies to the gears alone.
    if (id == 1) {
        m_params->m_finalDrive = asked;
        if (CWidget* label = GetChildById(2))
            label->SetTextFormat("%.2f", static_cast<double>(asked));
        return;
    }
    const int gear = id - kFirstGearId;
    if (gear < 0 || gear >= std::clamp(m_params->m_numGears, 0, kNumGearRatios - 2))
        return;
    const float v = Constrain(*m_params, gear, asked);
    Ratio(*m_params, gear) = v;
    if (CWidget* label = GetChildById(static_cast<uint32_t>(kFirstGearLabelId + gear)))
        label->SetTextFormat("%.2f", static_cast<double>(v));
    // When the ratio was limited, the slider is moved to the accepted value, so it agrees with the
    // label: a request of 2.48 cut to 2.43 goes back to 243.
    if (v != asked)
        if (auto* slider = dynamic_cast<CScrollyBar*>(GetChildById(static_cast<uint32_t>(id))))
            slider->SetValue(SliderValue(v, 100.0f));
}

void CGearRatiosScreen::OnAccept()
{
    if (g_TuningScreen)
        g_TuningScreen->Apply();
}

void CGearRatiosScreen::OnBack()
{
    if (g_TuningScreen)
        g_TuningScreen->Cancel();
}

// Saved setups.
CLoadSaveTuningScreen::CLoadSaveTuningScreen(CCarParams* params)
{
    m_params = params;
    Build("loadsave.scr", 1);
}

void CLoadSaveTuningScreen::OnBack()
{
    if (g_TuningScreen)
        g_TuningScreen->Cancel();
}

// Opens the dialog that a command needs and notes the command in m_pending, which OnChildClosed
// reads when the dialog closes. Plain messages set None, so closing them changes nothing. Command
// 5 opens no dialog and applies the tuning at once.
void CLoadSaveTuningScreen::OnCommand(int id)
{
    if (id < 1 || id > 5)
        return;
    g_UserInterface.PlayUISound(Accept);
    CArray<CCarParams*> setups;
    CarSetups(RaceCarName(), setups);
    switch (id) {
    case Load:
        if (setups.IsEmpty()) {
            g_UserInterface.AddScreen(
                new CDialogBoxScreen("There are no saved setups for this car available to load", Message, nullptr, 0), this);
            m_pending = None;
            return;
        }
        m_pending = Load;
        g_UserInterface.AddScreen(new CTuningSelectScreen("Select tuning setup to Load"), this);
        return;
    case Save: {
        // The limit counts setups of this car only; those of other cars in the profile do not use
        // it up.
        if (setups.GetSize() >= kMaxSetupsPerCar) {
            m_pending = None;
            g_UserInterface.AddScreen(new CDialogBoxScreen("Maximum number of setups have already been created for this "
                                                           "car\nAn existing setup must be deleted before you can save more",
                                                           Message, nullptr, 0),
                                      this);
            return;
        }
        m_pending = Save;
        // Suggests the car name followed by the next number: with two setups saved, the name ends
        // in 3.
        const std::string name = RaceCarName() + std::to_string(setups.GetSize() + 1);
        g_UserInterface.AddScreen(new CDialogBoxScreen("Specify a tuning setup name", Question, name.c_str(), kSetupNameMax),
                                  this);
        return;
    }
    case Delete:
        if (setups.IsEmpty()) {
            m_pending = None;
            g_UserInterface.AddScreen(
                new CDialogBoxScreen("There are no saved setups for this car available to delete", Message, nullptr, 0), this);
            return;
        }
        m_pending = Delete;
        g_UserInterface.AddScreen(new CTuningSelectScreen("Select tuning setup to Delete"), this);
        return;
    case Reset:
        m_pending = Reset;
        g_UserInterface.AddScreen(
            new CDialogBoxScreen("Reset all tuning paramters to default settings?", Question, nullptr, 0), this);
        return;
    default:
        if (g_TuningScreen)
            g_TuningScreen->Apply();
        return;
    }
}

void CLoadSaveTuningScreen::OnChildClosed(int result)
{
    // The pending command is taken and cleared first, because the Delete case below sets a new one
    // for its second question. A result other than 1 therefore drops the command entirely.
    const int pending = m_pending;
    m_pending = None;
    if (result != 1 || !m_params)
        return;
    switch (pending) {
    case Load:
        if (g_ChosenTuningSetup && g_CurrentOptions)
            LoadSetupInto(*g_CurrentOptions, *g_ChosenTuningSetup, *m_params);
        g_ChosenTuningSetup = nullptr;
        break;
    case Save: {
        // Saves the whole edited set. The names are filled in before StoreSetupGearing, which
        // builds its keys from them, and the profiles are written after both the setup and its
        // gearing are in place.
        CCarParams setup(*m_params);
        CopyTextField(setup.m_setupName, sizeof setup.m_setupName, g_DialogText.GetText());
        CopyTextField(setup.m_carName, sizeof setup.m_carName, RaceCarName());
        AddTuningSetup(setup);
        if (g_CurrentOptions)
            StoreSetupGearing(*g_CurrentOptions, setup);
        SaveProfiles();
        break;
    }
    case Delete:
        // Deleting takes two answers. The list supplies the setup, then this question sets
        // DeleteConfirmed, and its closing brings control back here. The chosen pointer must
        // survive in between, so it is not cleared in this case.
        if (!g_ChosenTuningSetup)
            return;
        {
            char text[160];
            std::snprintf(text, sizeof text, "Delete the tuning setup %s?", g_ChosenTuningSetup->m_setupName);
            g_UserInterface.AddScreen(new CDialogBoxScreen(text, Question, nullptr, 0), this);
            m_pending = DeleteConfirmed;
        }
        break;
    case Reset: {
        const CCarDefinition* car = g_RaceInfo.m_driverCount > 0 ? g_RaceInfo.m_drivers[0].car : nullptr;
        if (car)
            ResetTuning(car->m_params, *m_params);
        break;
    }
    case DeleteConfirmed:
        if (g_ChosenTuningSetup) {
            // The gearing has to go first, since its keys are made from the names in the record
            // that RemoveTuningSetup is about to remove.
            if (g_CurrentOptions)
                ForgetSetupGearing(*g_CurrentOptions, *g_ChosenTuningSetup);
            RemoveTuningSetup(g_ChosenTuningSetup);
            SaveProfiles();
        }
        g_ChosenTuningSetup = nullptr;
        break;
    default: break;
    }
}

// --- setup list ---------------------------------------------------------------------------------

CTuningSelectScreen::CTuningSelectScreen(const char* message)
{
    LoadLayout(LayoutPath("dialog", "dialog.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    // Drops any earlier choice, such as one left by a delete that was turned down, so only a
    // selection made in this list can be acted on.
    g_ChosenTuningSetup = nullptr;
    CWidget* label = GetChildById(1);
    CWidget* edit = GetChildById(2);
    if (label) {
        label->SetText(message);
        label->SizeToText();
        label->CentreHorizontally();
    }
    // Borrows the general dialog layout: the edit box is hidden and the list takes its position
    // and width. The fixed rectangle serves when the layout has no such box.
    WidgetRect place = edit ? edit->GetRect() : WidgetRect{460, 392, 820, 416};
    if (edit)
        edit->SetVisible(false);
    m_list = new CListControl;
    m_list->SetRect(place.left, place.top, place.right - place.left, kListHeight);
    m_list->SetFontObject(label ? label->GetFont() : nullptr);
    m_list->AddColumn("Setup", m_list->GetWidth());
    m_list->FitRowsToHeight();
    CarSetups(RaceCarName(), m_rows);
    // Rows are added in the order of m_rows, so a selected row number can be used directly as an
    // index in OnAccept.
    for (int i = 0; i < m_rows.GetSize(); ++i)
        m_list->AddRow(m_rows[i]->m_setupName, i);
    if (m_list->GetRowCount() > 0)
        m_list->SetSelectedRow(0);
    AddChild(m_list, -1);
    ShowAcceptBack();
    FocusFirst();
    if (m_hintBar) {
        m_hintBar->CentreHorizontally();
        m_hintBar->SetPosition(m_hintBar->GetLeft(), m_list->GetBottom() + kPanelMargin);
    }
    // Measured last, once the list is in and the hint bar has moved below it, so that the drawn
    // panel encloses both.
    const WidgetRect bounds = GetChildrenBounds(false);
    m_panel = {bounds.left - kPanelMargin, bounds.top - kPanelMargin, bounds.right + kPanelMargin,
               bounds.bottom + kPanelMargin};
}

void CTuningSelectScreen::DrawSelf(int, int) { DrawPanel(m_panel, kSelectInner); }

// Focus steps are turned into moves of the list selection, in this method and in FocusNext, so the
// up and down choice stays within the list.
bool CTuningSelectScreen::FocusPrev(CWidget*)
{
    if (m_list)
        m_list->SelectPrev();
    return false;
}

bool CTuningSelectScreen::FocusNext(CWidget*)
{
    if (m_list)
        m_list->SelectNext();
    return false;
}

void CTuningSelectScreen::OnAccept()
{
    g_UserInterface.PlayUISound(Accept);
    if (IsClosed())
        return;
    const int row = m_list ? m_list->GetSelectedRow() : -1;
    // With no valid row, as when the list is empty, the screen closes with 0, the same result as
    // going back. The choice is set before Close(1) so that it is ready when the owner hears of
    // the result.
    if (row >= 0 && row < m_rows.GetSize()) {
        g_ChosenTuningSetup = m_rows[row];
        Close(1);
    } else {
        Close(0);
    }
}

void CTuningSelectScreen::OnBack()
{
    g_UserInterface.PlayUISound(Back);
    if (!IsClosed())
        Close(0);
}
