/*
 * Lets the player pick a car and skin from the catalogue or the career's own cars, or buy one in
 * dealer mode. The constructor loads the layout and builds the sorted entries; OnOpened then
 * creates the icon rows, sets the car range and picks the starting car. Scroll changes arrive in
 * OnValueChanged, which moves m_selected or the entry's skin and refreshes through ShowCar and
 * ShowSkin. Accepting stores the choice or asks a purchase question, answered in OnChildClosed.
 * Leaving opens one follow-up screen and deletes the other, and m_left bars a second exit.
 */
#include "game/app/frontend/CarSelectScreen.h"

#include "engine/render/Texture.h"
#include "game/app/DrivingGameApp.h"
#include "game/app/GameState.h"
#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/HubScreen.h"
#include "game/app/frontend/PreviewWidgets.h"
#include "game/app/frontend/TitleScreen.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/CarDefinition.h"
#include "game/data/CarParams.h"
#include "game/data/Career.h"
#include "game/data/Catalogue.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/UserProfile.h"
#include "ui/ListWidgets.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The car carousel across the bottom of the screen, above the hint bar.
constexpr int kCarIconsX = 0, kCarIconsY = 613, kCarIconsW = 1280, kCarIconsH = 200;
constexpr float kPreviewFade = 0.5f;

// The array's size comes from its type, so text that is too long is cut and still ends in a zero;
// null text gives an empty string.
template <size_t N>
void Copy(char (&out)[N], const char* text)
{
    std::snprintf(out, N, "%s", text ? text : "");
}

std::string Grouped(int value)
{
    char text[64];
    CDrivingGameApp::FormatNumber(value, text, sizeof(text));
    return text;
}

// Wraps the scroll range's one step beyond each end round to the other end.
int Wrap(int value, int count)
{
    if (count <= 0)
        return 0;
    if (value < 0)
        value += count;
    if (value >= count)
        value -= count;
    // One addition or subtraction mends a single step outside the range; the clamp holds anything
    // further out. With count 5, -1 gives 4, 5 gives 0, and 12 becomes 7 and is held at 4.
    return std::clamp(value, 0, count - 1);
}

const char* ClassText(int carClass)
{
    switch (carClass) {
    case 0: return "Class:  S";
    case 1: return "Class:  A";
    case 2: return "Class:  B";
    case 3: return "Class:  C";
    case 4: return "Class:  D";
    default: return "Class:  Z";
    }
}

}  // namespace

// Swaps plain children whose names begin with "panel" for a white picture tinted in the same
// colour and scaled to the same size.
void StretchPanels(CWidget& screen)
{
    for (int i = 0; i < screen.GetChildCount(); ++i) {
        CWidget* plain = screen.GetChild(i);
        if (!plain || plain->GetType() != kWidgetPlain || std::strncmp(plain->GetName(), "panel", 5) != 0)
            continue;
        auto* picture = new CPicture;
        // A picture without a positive size would make the scale below divide by zero, so the
        // plain widget is kept instead.
        if (!picture->SetImage("ui\\common\\white.bmp", true) || picture->GetImageWidth() <= 0 ||
            picture->GetImageHeight() <= 0) {
            // Not yet a child of the screen, so it has to be deleted here.
            delete picture;
            continue;
        }
        const WidgetRect r = plain->GetRect();
        picture->SetName(plain->GetName());
        picture->SetColour(plain->GetColour());
        // The scale is the panel's size over the image's: a panel 320 wide over an image 8 wide
        // gives 40.
        picture->SetScale(static_cast<float>(r.right - r.left) / static_cast<float>(picture->GetImageWidth()),
                          static_cast<float>(r.bottom - r.top) / static_cast<float>(picture->GetImageHeight()));
        screen.ReplaceChild(plain, picture);
        picture->SetParent(&screen);
    }
}

// Owned entries get their performance figures here, while catalogue entries leave them to Figures.
// Both branches skip null definitions, which the price sort at the end relies on when it
// dereferences car.
std::vector<CarSelectEntry> CCarSelectScreen::BuildCarList(const SeriesCarFilter* restriction, bool ownedOnly)
{
    std::vector<CarSelectEntry> entries;
    if (ownedOnly) {
        if (!g_CurrentCareer)
            return entries;
        for (int i = 0; i < g_CurrentCareer->m_cars.GetSize(); ++i) {
            CCareerCar* owned = g_CurrentCareer->m_cars[i];
            if (!owned || !owned->m_definition || !owned->m_definition->IsEligible(restriction))
                continue;
            CarSelectEntry e;
            e.car = owned->m_definition;
            e.skin = owned->m_skin;
            e.owned = true;
            // The sort below breaks the match between list position and m_cars, so the career
            // index travels with the entry for OnOpened and ConfirmSelection.
            e.careerIndex = i;
            CCarParams params;
            owned->ApplyToParams(&params);
            // Torque comes from the career car's own curve and weight from the parameters it has
            // been applied to, so the figures are those of this car and not of its catalogue
            // definition.
            CDrivingGameApp::GetPeakPowerTorque(&owned->m_torqueCurve, e.performance.power, e.performance.powerRpm,
                                                e.performance.torque, e.performance.torqueRpm);
            e.performance.weight = static_cast<float>(params.m_mass);
            e.performance.odometer = owned->m_odometer;
            entries.push_back(e);
        }
    } else {
        for (CCarDefinition* car : g_CarDefinitions)
            if (car && car->IsEligible(restriction)) {
                CarSelectEntry e;
                e.car = car;
                entries.push_back(e);
            }
    }
    // Cars of equal price keep no particular order.
    std::sort(entries.begin(), entries.end(),
              [](const CarSelectEntry& a, const CarSelectEntry& b) { return a.car->m_price < b.car->m_price; });
    return entries;
}

CCarSelectScreen::CCarSelectScreen(const SeriesCarFilter* restriction, bool ownedOnly, bool career)
    : m_hasRestriction(restriction != nullptr), m_ownedOnly(ownedOnly), m_career(career)
{
    // Kept as a copy, so the screen does not need the caller's filter after construction.
    if (restriction)
        m_restriction = *restriction;
    LoadLayout((std::string(g_UserInterface.GetRoot()) + "\\ui\\carselect\\carselect.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());
    StretchPanels(*this);
    CCarWidget::SetDevice(CTexture::GetDevice());
    m_preview = new CCarWidget;
    if (CWidget* placeholder = GetChildById(PreviewId)) {
        // The rectangle is read before the replacement, after which placeholder is no longer used.
        // A layout without a placeholder gets a preview as large as the screen, under the same id.
        const WidgetRect r = placeholder->GetRect();
        ReplaceChild(placeholder, m_preview);
        m_preview->SetRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
        m_preview->SetParent(this);
    } else {
        AddChild(m_preview, 0);
        m_preview->SetRect(0, 0, GetWidth(), GetHeight());
        m_preview->SetId(PreviewId);
    }
    // A missing widget or one of another type gives null here, which is why the uses of both bars
    // are guarded.
    m_carScroll = dynamic_cast<CScrollyBar*>(GetChildById(CarScrollId));
    m_skinScroll = dynamic_cast<CScrollyBar*>(GetChildById(SkinScrollId));
    ShowAcceptBack();
    m_entries = BuildCarList(m_hasRestriction ? &m_restriction : nullptr, m_ownedOnly);
    if (m_skinScroll && m_ownedOnly) {
        // Owned cars keep the skin they were bought in.
        m_skinScroll->SetVisible(false);
        m_skinScroll->SetInputEnabled(false);
    }
    if (m_carScroll)
        m_carScroll->SetFocus(true);
}

// Both exits clear a follow-up's pointer when they hand the screen over or delete it, so nothing
// is deleted twice here.
CCarSelectScreen::~CCarSelectScreen()
{
    // A follow-up never opened is still ours.
    delete m_acceptFollowUp;
    delete m_backFollowUp;
}

void CCarSelectScreen::SetMode(EMode mode) { m_mode = mode; }

void CCarSelectScreen::SetMultiplayerMode(bool multiplayer, bool backAllowed)
{
    m_multiplayer = multiplayer;
    m_backAllowed = backAllowed;
    // OnBack tests m_backAllowed too, so a back command that does not come from the button is also
    // refused.
    if (!backAllowed)
        HideBackButton();
}

// Does not return null: a missing widget and a widget without text both read as "".
const char* CCarSelectScreen::LabelText(uint32_t id) const
{
    const CWidget* w = GetChildById(id);
    return w && w->GetText() ? w->GetText() : "";
}

// Also 0 for an empty list, where m_selected 0 is already past the end.
int CCarSelectScreen::SkinCount() const
{
    if (m_selected < 0 || m_selected >= GetEntryCount())
        return 0;
    return m_entries[static_cast<size_t>(m_selected)].car->m_skins.GetSize();
}

void CCarSelectScreen::OnOpened()
{
    PreparePreviewRendering();
    const int count = GetEntryCount();
    m_selected = 0;
    if (m_career) {
        // In a career the current car is found by its career index, as list positions follow
        // price. Under a restriction the list may lack that car, and the cheapest entry is taken.
        if (m_mode == Select && !m_hasRestriction && g_CurrentCareer)
            for (int i = 0; i < count; ++i)
                if (m_entries[static_cast<size_t>(i)].careerIndex == g_CurrentCareer->m_currentCar) {
                    m_selected = i;
                    break;
                }
    } else if (m_mode == Select && g_CurrentOptions) {
        // Outside a career the car is found by the folder ConfirmSelection stored, ignoring case;
        // without a match the first entry stays selected.
        for (int i = 0; i < count; ++i)
            if (strcasecmp(m_entries[static_cast<size_t>(i)].car->GetFolder(), g_CurrentOptions->m_lastCarPath) == 0)
                m_selected = i;
    }
    if (m_carScroll) {
        // The range runs one step past each end so that OnValueChanged can notice the overrun and
        // wrap it. With 5 cars, indices are 0 to 4 and the bar spans -1 to 5.
        m_carScroll->SetRange(-1, count);
        m_carScroll->SetValue(m_selected);
    }

    // Built on the first opening and kept afterwards. Icons follow the order of m_entries, and
    // ShowCar uses m_selected as an index into both, so reordering one without the other would
    // highlight the wrong car.
    if (!m_carIcons) {
        m_carIcons = new CIconList;
        AddChild(m_carIcons);
        m_carIcons->SetRect(kCarIconsX, kCarIconsY, kCarIconsW, kCarIconsH);
        m_carIcons->SetVisibleItems(7);
        m_carIcons->SetSpacing(24);
        for (const CarSelectEntry& e : m_entries)
            m_carIcons->AddImage((std::string(e.car->GetFolder()) + "\\icon.dds").c_str(), false);
    }
    if (!m_skinIcons) {
        m_skinIcons = new CIconList;
        AddChild(m_skinIcons);
        const WidgetRect r = m_skinScroll ? m_skinScroll->GetRect() : WidgetRect{440, 540, 840, 580};
        // Leaves 36 units free at each side of the bar. The fallback rectangle, 440 to 840, gives
        // a row starting at 476 and 328 wide.
        m_skinIcons->SetRect(r.left + 36, r.top, r.right - r.left - 72, r.bottom - r.top);
        m_skinIcons->SetVisibleItems(3);
        m_skinIcons->SetVisible(!m_ownedOnly);
    }

    if (CWidget* credits = GetChildById(CreditsId)) {
        credits->SetVisible(m_mode == Dealer);
        if (m_mode == Dealer)
            credits->SetTextFormat("Your Credits: %s",
                                   Grouped(g_CurrentCareer ? g_CurrentCareer->m_credits : 0).c_str());
    }
    if (CWidget* heading = GetChildById(HeadingId))
        heading->SetText(m_mode == Dealer ? "CAR DEALER" : m_ownedOnly ? "GARAGE" : "SELECT CAR");

    // Has to come before the skin is restored: it fills the skin icons for this car, and
    // SelectSkin then moves the selection among them.
    ShowCar();
    // m_raceReserved holds the skin name written by ConfirmSelection. A name this car does not
    // have leaves the entry's skin as it was.
    if (count > 0 && !m_ownedOnly && m_mode != Dealer && g_CurrentOptions) {
        const CCarDefinition* car = m_entries[static_cast<size_t>(m_selected)].car;
        for (int s = 0; s < car->m_skins.GetSize(); ++s)
            if (strcasecmp(car->m_skins[s]->name.GetText(), g_CurrentOptions->m_raceReserved) == 0) {
                SelectSkin(s);
                break;
            }
    }
}

// Owned entries return what BuildCarList worked out; others are computed from the catalogue
// parameters on each call. Their odometer is the option value stored under the car's folder, and 0
// in dealer mode or without options.
CarPerformance CCarSelectScreen::Figures(const CarSelectEntry& entry) const
{
    if (entry.owned)
        return entry.performance;
    CarPerformance p;
    CDrivingGameApp::GetPeakPowerTorque(&entry.car->m_params.m_torqueCurve, p.power, p.powerRpm, p.torque, p.torqueRpm);
    p.weight = static_cast<float>(entry.car->m_params.m_mass);
    p.odometer = m_mode == Dealer || !g_CurrentOptions ? 0.0f : g_CurrentOptions->GetNamedValue(entry.car->GetFolder());
    return p;
}

// Refreshes everything that depends on m_selected, so callers set that first. With no valid
// selection it clears the preview and leaves the labels as they are.
void CCarSelectScreen::ShowCar()
{
    ++m_showCount;
    if (m_selected < 0 || m_selected >= GetEntryCount()) {
        m_preview->SetCar(nullptr, 0);
        return;
    }
    CarSelectEntry& entry = m_entries[static_cast<size_t>(m_selected)];
    if (m_carIcons)
        m_carIcons->SelectAnimated(m_selected);
    m_preview->SetCar(entry.car, entry.skin);
    // The two colours differ in alpha alone, so the new car fades in from fully transparent
    // without a change of tint.
    m_preview->SetColour(0x00FFFFFF);
    m_preview->FadeColour(0xFFFFFFFF, kPreviewFade, Linear);
    m_preview->angle = CCarWidget::kDefaultAngle;

    const CCarDefinition& car = *entry.car;
    const CarPerformance p = Figures(entry);
    // Fractions are cut off before the unit conversions below, so the second unit follows the
    // number shown: 200.9 hp reads as 200 hp and 149 kw.
    const int hp = static_cast<int>(p.power), ftlb = static_cast<int>(p.torque), kg = static_cast<int>(p.weight);
    // Labels the layout does not have are skipped.
    auto set = [this](uint32_t id, const char* text) {
        if (CWidget* w = GetChildById(id))
            w->SetText(text);
    };
    char text[512];
    set(NameId, car.DisplayName());
    set(ClassId, ClassText(car.m_carClass));
    set(TypeId, car.m_utility ? "Type:  Production Utility"
                : car.m_doors == 4 ? "Type:  Production Sedan"
                                   : "Type:  Production Coupe");
    std::snprintf(text, sizeof(text), "Year:  %i", car.m_year);
    set(YearId, text);
    std::snprintf(text, sizeof(text), "Price:  %s", Grouped(car.m_price).c_str());
    set(PriceId, text);
    std::snprintf(text, sizeof(text), "Engine:  %s", car.m_specSheet.texts[SpecEngine].GetText());
    set(EngineId, text);
    std::snprintf(text, sizeof(text), "Displacement:  %s", car.m_specSheet.texts[SpecDisplacement].GetText());
    set(DisplacementId, text);
    std::snprintf(text, sizeof(text), "Power: %i hp / %i kw @ %i RPM", hp, static_cast<int>(hp * 0.746f), p.powerRpm);
    set(PowerId, text);
    std::snprintf(text, sizeof(text), "Torque: %i ft-lb / %i nm @ %i RPM", ftlb, static_cast<int>(ftlb * 1.356f),
                  p.torqueRpm);
    set(TorqueId, text);
    std::snprintf(text, sizeof(text), "Weight: %i kg / %i lbs", kg, static_cast<int>(kg * 2.2f));
    set(WeightId, text);
    std::snprintf(text, sizeof(text), "Country:  %s", car.m_specSheet.texts[SpecCountryCode].GetText());
    set(CountryId, text);
    // Without options the distance is shown in kilometres. The odometer counts metres: 16090 reads
    // as 16.1 km or 10.0 miles.
    const bool metric = !g_CurrentOptions || g_CurrentOptions->m_units == 1;
    if (metric)
        std::snprintf(text, sizeof(text), "Odometer:  %.1f km", static_cast<double>(p.odometer) / 1000.0);
    else
        std::snprintf(text, sizeof(text), "Odometer:  %.1f miles", static_cast<double>(p.odometer) / 1000.0 / 1.609);
    set(OdometerId, text);

    // The icons and the bar's range must match the new car before ShowSkin selects a position in
    // them.
    RebuildSkinIcons();
    ShowSkin();
}

void CCarSelectScreen::RebuildSkinIcons()
{
    const int skins = SkinCount();
    // One step past each end, as on the car bar, so that skins wrap round too.
    if (m_skinScroll)
        m_skinScroll->SetRange(-1, skins);
    if (!m_skinIcons)
        return;
    m_skinIcons->Clear();
    if (m_selected < 0 || m_selected >= GetEntryCount())
        return;
    const CCarDefinition* car = m_entries[static_cast<size_t>(m_selected)].car;
    for (int s = 0; s < skins; ++s) {
        auto* picture = new CPicture;
        picture->SetImage("ui\\common\\coloricon.png", true);
        // One shared image serves for all skins; the tint alone tells them apart.
        picture->SetColour(car->m_skins[s]->colour);
        m_skinIcons->AddItem(picture, nullptr, nullptr);
    }
}

void CCarSelectScreen::ShowSkin()
{
    if (m_selected < 0 || m_selected >= GetEntryCount())
        return;
    const CarSelectEntry& entry = m_entries[static_cast<size_t>(m_selected)];
    if (m_skinScroll)
        m_skinScroll->SetValue(entry.skin);
    if (m_skinIcons)
        m_skinIcons->SetSelection(entry.skin);
    const CCarDefinition* car = entry.car;
    // A skin index outside the car's list clears the label, so the previous car's skin name does
    // not linger.
    if (CWidget* name = GetChildById(SkinNameId))
        name->SetText(entry.skin >= 0 && entry.skin < car->m_skins.GetSize() ? car->m_skins[entry.skin]->name.GetText()
                                                                            : "");
}

void CCarSelectScreen::SelectSkin(int skin)
{
    if (m_selected < 0 || m_selected >= GetEntryCount())
        return;
    CarSelectEntry& entry = m_entries[static_cast<size_t>(m_selected)];
    // Stored in the entry, so a car keeps its chosen skin while the player browses others.
    // ShowSkin reads it back and must run after this. The index is not checked here; callers pass
    // one within the car's list.
    entry.skin = skin;
    if (m_skinIcons)
        m_skinIcons->SelectAnimated(skin);
    m_preview->SetSkin(skin);
    ShowSkin();
}

void CCarSelectScreen::OnValueChanged(int id, int newValue, int oldValue)
{
    if (id == static_cast<int>(CarScrollId) && m_carScroll) {
        const int value = Wrap(newValue, GetEntryCount());
        // Puts the wrapped value back on the bar, so that it does not stay on the extra step past
        // the end.
        m_carScroll->SetValue(value);
        m_selected = value;
        // Compared after wrapping: with a single car, a step to 1 wraps to 0, the old value, and
        // the preview does not fade in again.
        if (value != oldValue)
            ShowCar();
    } else if (id == static_cast<int>(SkinScrollId) && m_skinScroll) {
        const int skins = SkinCount();
        // Wrap would return 0 for an empty list, which would select a skin that does not exist.
        if (skins <= 0)
            return;
        const int value = Wrap(newValue, skins);
        m_skinScroll->SetValue(value);
        SelectSkin(value);
    }
}

void CCarSelectScreen::OnAccept()
{
    // Input is off while a purchase dialog is open, so a repeated accept cannot stack a second
    // one.
    if (m_left || !IsInputEnabled())
        return;
    CBaseScreen::OnAccept();
    if (m_selected < 0 || m_selected >= GetEntryCount())
        return;  // nothing to take
    if (m_mode == Dealer)
        StartPurchase();
    else
        ConfirmSelection();
}

// Relies on OnAccept having checked m_selected. Career choices go to the career; otherwise the
// race's driver list and the remembered options are rewritten.
void CCarSelectScreen::ConfirmSelection()
{
    const CarSelectEntry& entry = m_entries[static_cast<size_t>(m_selected)];
    if (m_career) {
        if (g_CurrentCareer)
            g_CurrentCareer->SelectCar(entry.careerIndex);
    } else {
        // Emptying the list first makes the player the first driver and drops those of an earlier
        // race.
        g_RaceInfo.m_driverCount = 0;
        g_RaceInfo.AddDriver(g_CurrentProfile ? g_CurrentProfile->m_name : "", entry.car, entry.skin, false, -1);
        if (g_CurrentOptions) {
            Copy(g_CurrentOptions->m_lastCarPath, entry.car->GetFolder());
            const bool skinKnown = entry.skin >= 0 && entry.skin < entry.car->m_skins.GetSize();
            Copy(g_CurrentOptions->m_raceReserved, skinKnown ? entry.car->m_skins[entry.skin]->name.GetText() : "");
        }
    }
    // Comes after the career or the options have been updated, so that the new choice is part of
    // what is saved.
    SaveProfiles();
    // The choice is queued as folder and skin name, not as indices into this screen's lists.
    if (g_IsNetworkClient)
        QueueSessionCarChoice(entry.car->GetFolder(),
                              entry.skin >= 0 && entry.skin < entry.car->m_skins.GetSize()
                                  ? entry.car->m_skins[entry.skin]->name.GetText()
                                  : "");
    if (m_multiplayer) {
        // LeaveForward prefers a follow-up over its fallback, so it is removed here to make sure
        // the lobby opens.
        delete m_acceptFollowUp;
        m_acceptFollowUp = nullptr;
        LeaveForward(CreateSessionLobbyScreen());
        return;
    }
    LeaveForward(CreateQuickTrackSelectScreen());
}

// Closes towards the next screen (or the fallback when none was set); the back screen goes.
void CCarSelectScreen::LeaveForward(CWidget* fallback)
{
    // Set before closing, so that a later accept, back or dialog answer is turned away.
    m_left = true;
    Close(1);
    CWidget* next = m_acceptFollowUp;
    // The interface gets the screen below; clearing the member keeps the destructor from deleting
    // it as well.
    m_acceptFollowUp = nullptr;
    // The caller has already created the fallback, so it must be deleted when a follow-up takes
    // its place.
    if (next)
        delete fallback;
    else
        next = fallback;
    g_UserInterface.AddScreen(next, nullptr);
    delete m_backFollowUp;
    m_backFollowUp = nullptr;
}

void CCarSelectScreen::StartPurchase()
{
    const CCarDefinition* car = m_entries[static_cast<size_t>(m_selected)].car;
    const int credits = g_CurrentCareer ? g_CurrentCareer->m_credits : 0;
    // Stays off until OnChildClosed turns it on again, whichever dialog is shown.
    SetInputEnabled(false);
    // Credits equal to the price are enough: with 20000 for a car at 20000 the question is asked.
    if (credits < car->m_price) {
        m_lastDialog = InsufficientCredits;
        g_UserInterface.AddScreen(
            new CDialogBoxScreen("You have insufficient credits to purchase this car", Message, nullptr, 0), this);
        return;
    }
    // Tells OnChildClosed which dialog is closing, so that result 1 from the plain message does
    // not count as a purchase.
    m_lastDialog = PurchaseQuestion;
    char text[256];
    std::snprintf(text, sizeof(text), "Purchase this car for %s credits?", Grouped(car->m_price).c_str());
    g_UserInterface.AddScreen(new CDialogBoxScreen(text, Question, nullptr, 0), this);
}

void CCarSelectScreen::OnChildClosed(int result)
{
    SetInputEnabled(true);
    // Only result 1 from the purchase question, on a screen not yet left, goes on to buy.
    if (m_lastDialog != PurchaseQuestion || result != 1 || m_left)
        return;
    // The question is used up before anything is bought, so another close report cannot buy the
    // car a second time.
    m_lastDialog = InsufficientCredits;
    const CarSelectEntry& entry = m_entries[static_cast<size_t>(m_selected)];
    // The answer may come after the credits changed elsewhere: the price is checked again.
    if (!g_CurrentCareer || g_CurrentCareer->m_credits < entry.car->m_price)
        return;
    g_CurrentCareer->BuyCar(entry.car, entry.skin);
    LeaveForward(new CHubScreen);
}

void CCarSelectScreen::OnBack()
{
    if (m_left || !IsInputEnabled())
        return;
    CBaseScreen::OnBack();
    if (!m_backAllowed)
        return;
    m_left = true;
    Close(0);
    CWidget* back = m_backFollowUp;
    m_backFollowUp = nullptr;
    // Without a follow-up, a hosted or joined session goes back to its lobby and anything else to
    // the title screen.
    if (!back)
        back = g_IsHosting || g_IsNetworkClient ? CreateSessionLobbyScreen() : new CTitleScreen;
    g_UserInterface.AddScreen(back, nullptr);
    // Mirrors LeaveForward: the screen for the way not taken was not handed to the interface, so
    // it is deleted here.
    delete m_acceptFollowUp;
    m_acceptFollowUp = nullptr;
}
