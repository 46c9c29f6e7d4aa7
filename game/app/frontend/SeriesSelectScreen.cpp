/*
 * Builds the career's series menu and leads from it to the track list, the garage, the dealer or
 * the hub. The constructor sorts pointers to the loaded series, fills the carousel in that order
 * and then calls ShowSeries, which redraws everything that depends on m_selected. A scroll bar
 * change comes in through OnValueChanged, which wraps the index before redrawing. Accepting opens
 * the track screen when the current car is eligible; otherwise m_pending records what was offered
 * and OnChildClosed acts on the answer.
 */
#include "game/app/frontend/SeriesSelectScreen.h"

#include "game/app/DrivingGameApp.h"
#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/RaceFrontEnd.h"
#include "game/app/frontend/TrackSelectScreen.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/Career.h"
#include "game/data/Catalogue.h"
#include "game/data/Profiles.h"
#include "game/data/SeriesDefinition.h"
#include "ui/ListWidgets.h"
#include "ui/UserInterface.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <strings.h>

int CSeriesSelectScreen::s_lastEntered = 0;

namespace {

// These must match the ids in seriesselect.scr. Their order matters too: ShowSeries clears ids 4
// to 8 and 9 to 12 in loops, so a label added between them would be cleared along with the rest.
constexpr int kPreviewId = 1, kScrollId = 2, kNameId = 3, kSeriesPrizeId = 4, kRacePrizeId = 5, kRacesId = 6,
              kPlacingId = 7, kProgressId = 8, kFirstRestrictionId = 9, kLastRestrictionId = 12;
constexpr int kCarouselY = 613, kCarouselHeight = 200;
constexpr int kFrameMargin = 4;

const char* const kTrophyIcons[3] = {"ui\\icons\\GoldTrophyIcon.dds", "ui\\icons\\SilverTrophyIcon.dds",
                                     "ui\\icons\\BronzeTrophyIcon.dds"};

std::string Grouped(int value)
{
    char text[64];
    CDrivingGameApp::FormatNumber(value, text, sizeof(text));
    return text;
}

}  // namespace

CSeriesSelectScreen::CSeriesSelectScreen()
{
    LoadLayout((std::string(g_UserInterface.GetRoot()) + "\\ui\\seriesselect\\seriesselect.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());

    // The list holds pointers only, so sorting it leaves g_SeriesDefinitions in its own order. The
    // sort is stable: series with equal prizes keep their loaded order, and an index kept in
    // s_lastEntered finds the same series again while the definitions are unchanged.
    for (CSeriesDefinition* series : g_SeriesDefinitions)
        m_series.Add(series);
    std::stable_sort(m_series.begin(), m_series.end(), [](const CSeriesDefinition* a, const CSeriesDefinition* b) {
        return a->m_seriesMoney[0] < b->m_seriesMoney[0];
    });
    const int count = m_series.GetSize();
    // The remembered index may be too large for the present list: 5 with three series becomes 2.
    // An empty list is handled apart because clamp must not be given an upper bound below the
    // lower one.
    m_selected = count > 0 ? std::clamp(s_lastEntered, 0, count - 1) : 0;

    if (auto* bar = dynamic_cast<CScrollyBar*>(GetChildById(kScrollId))) {
        // The range goes one step beyond the list at both ends. With 4 series it is -1 to 4, and
        // OnValueChanged turns -1 into 3 and 4 into 0.
        bar->SetRange(-1, count);
        bar->SetValue(m_selected);
    }

    m_carousel = new CIconList;
    m_carousel->SetRect(0, kCarouselY, g_UserInterface.GetVirtualWidth(), kCarouselHeight);
    m_carousel->SetSpacing(4);
    m_carousel->SetOverlayOffset(80, 80);  // the trophy in the badge's lower right corner
    // Badges are added in the order of m_series, so m_selected is also the carousel's index.
    for (CSeriesDefinition* series : m_series) {
        auto* picture = new CPicture;
        picture->SetImage((std::string(series->m_folder) + "\\icon.dds").c_str(), false);
        CPicture* overlay = nullptr;
        const int placing = g_CurrentCareer ? g_CurrentCareer->GetSeriesPlacing(series->m_seriesName) : kNotDriven;
        // Placings count from zero, so 0, 1 and 2 pick the gold, silver and bronze icons directly.
        // Any other value, or having no career, leaves the overlay null.
        if (placing >= 0 && placing <= 2) {
            overlay = new CPicture;
            overlay->SetImage(kTrophyIcons[placing], true);
        }
        m_carousel->AddItem(picture, overlay, nullptr);
    }
    AddChild(m_carousel);
    m_carousel->SetSelection(m_selected);

    m_frame = new CSolidColorWidget;
    m_frame->SetColour(0xFFFFFFFF);
    // Children are drawn in order, so the frame has to come before the preview to lie beneath it
    // and show only as a border.
    if (CWidget* picture = GetChildById(kPreviewId)) {
        InsertChildBefore(m_frame, picture);
        m_frame->SetParent(this);
    } else {
        AddChild(m_frame);
    }

    // This has to come after the carousel and the frame are made, since ShowSeries uses both.
    ShowSeries();
    ShowAcceptBack();
    FocusFirst();
}

CSeriesDefinition* CSeriesSelectScreen::Selected() const
{
    // An empty list leaves m_selected at 0, which fails the size test and gives null; callers must
    // check for it.
    return m_selected >= 0 && m_selected < m_series.GetSize() ? m_series[m_selected] : nullptr;
}

void CSeriesSelectScreen::ShowSeries()
{
    const CSeriesDefinition* series = Selected();
    auto* picture = dynamic_cast<CPicture*>(GetChildById(kPreviewId));
    if (picture && series)
        picture->SetImage((std::string(series->m_folder) + "\\preview.dds").c_str(), false);
    if (picture) {
        // The frame is the preview's rectangle grown by 4 on each side: a picture at left 100 with
        // width 400 gives a frame at 96 with width 408. It is hidden when the picture has no
        // texture, or a bare white block would show.
        m_frame->SetRect(picture->GetLeft() - kFrameMargin, picture->GetTop() - kFrameMargin,
                         picture->GetWidth() + 2 * kFrameMargin, picture->GetHeight() + 2 * kFrameMargin);
        m_frame->SetVisible(picture->GetTexture() != nullptr);
    }
    if (m_carousel)
        m_carousel->SelectAnimated(m_selected);

    auto set = [this](int id, const std::string& text) {
        if (CWidget* label = GetChildById(static_cast<uint32_t>(id)))
            label->SetText(text.c_str());
    };
    // All four lines are emptied first, because the series shown before may have had more
    // restrictions than this one.
    for (int id = kFirstRestrictionId; id <= kLastRestrictionId; ++id)
        set(id, "");
    if (!series) {
        // A data folder without series: the screen says so, and only Back leads on.
        set(kNameId, "No series installed");
        for (int id = kSeriesPrizeId; id <= kProgressId; ++id)
            set(id, "");
        return;
    }
    const int events = series->m_events.GetSize();
    char text[256];
    set(kNameId, series->m_seriesName);
    set(kSeriesPrizeId, "Series Prize Money: " + Grouped(series->m_seriesMoney[0]));
    set(kRacePrizeId, "Race Prize Money: " + Grouped(series->m_raceMoney[0]));
    std::snprintf(text, sizeof(text), "Races: %i", events);
    set(kRacesId, text);
    // Without a career the series counts as not driven, and the progress line below shows 0 races
    // done.
    const int placing = g_CurrentCareer ? g_CurrentCareer->GetSeriesPlacing(series->m_seriesName) : kNotDriven;
    if (placing == kNotDriven) {
        set(kPlacingId, "Series Placing: NA");
    } else {
        char ordinal[32];
        CDrivingGameApp::FormatPlacing(placing, ordinal, sizeof(ordinal));
        set(kPlacingId, std::string("Series Placing: ") + ordinal);
    }
    std::snprintf(text, sizeof(text), "Currently Raced: %i of %i",
                  g_CurrentCareer ? g_CurrentCareer->CountSeriesRacesDone(series->m_seriesName) : 0, events);
    set(kProgressId, text);

    // Rules fill the labels from the top without gaps: if only the class is limited, it takes id
    // 9. Once next passes 12 further rules are dropped; the code below adds three at most.
    int next = kFirstRestrictionId;
    auto line = [&](const std::string& rule) {
        if (next <= kLastRestrictionId)
            set(next++, rule);
    };
    const SeriesCarFilter& filter = series->m_carFilter;
    if (filter.utilityOnly)
        line("Utility Only");
    if (strcasecmp(filter.countryCode, "AU") == 0)
        line("AU cars only");
    else if (strcasecmp(filter.countryCode, "US") == 0)
        line("US cars only");
    // Limits of 0 and 100 count as no restriction and print nothing. Limits of 40 and 40 print a
    // single class, 40 and 60 the two-class form.
    if (filter.minClass != 0 || filter.maxClass != 100) {
        if (filter.minClass == filter.maxClass)
            std::snprintf(text, sizeof(text), "Class %c", CDrivingGameApp::GetClassLetter(filter.minClass));
        else
            std::snprintf(text, sizeof(text), "Class %c to %c", CDrivingGameApp::GetClassLetter(filter.minClass),
                          CDrivingGameApp::GetClassLetter(filter.maxClass));
        line(text);
    }
}

void CSeriesSelectScreen::OnValueChanged(int id, int newValue, int)
{
    // An empty list must return here, since wrapping a negative value would otherwise select index
    // -1.
    const int count = m_series.GetSize();
    if (id != kScrollId || count == 0)
        return;
    const int wrapped = newValue < 0 ? count - 1 : (newValue >= count ? 0 : newValue);
    // The bar may stand on one of the two extra positions, so the wrapped value is written back to
    // it. The comparison avoids setting a value it already has.
    if (auto* bar = dynamic_cast<CScrollyBar*>(GetChildById(kScrollId)); bar && bar->GetValue() != wrapped)
        bar->SetValue(wrapped);
    m_selected = wrapped;
    ShowSeries();
}

void CSeriesSelectScreen::OnAccept()
{
    // The base class runs first and may close the screen, hence the IsClosed test before anything
    // is opened.
    CBaseScreen::OnAccept();
    CSeriesDefinition* series = Selected();
    if (!series || IsClosed() || !g_CurrentCareer)
        return;
    if (g_CurrentCareer->IsCurrentCarEligible(&series->m_carFilter)) {
        // The index is remembered only on this path, when the series is really entered, and not
        // when a dialog is shown instead.
        s_lastEntered = m_selected;
        Close(0);
        OpenTrackSelectScreen(true, series);
        return;
    }
    // The current car is not eligible here. Owning another that is leads to the garage, owning
    // none to a purchase; m_pending keeps that choice until the dialog closes.
    const bool garage = g_CurrentCareer->HasEligibleCar(&series->m_carFilter);
    m_pending = garage ? Garage : Purchase;
    const char* question = garage ? "You need to select an eligible car from your garage.\nGo to your garage now?"
                                  : "You do not own an eligible car for this event.\nPurchase a car now?";
    g_UserInterface.AddScreen(new CDialogBoxScreen(question, Question, nullptr, 0), this);
}

void CSeriesSelectScreen::OnChildClosed(int result)
{
    // The pending choice is cleared before any return, so one answer is acted on once and a
    // refusal leaves nothing behind.
    const int pending = m_pending;
    m_pending = None;
    CSeriesDefinition* series = Selected();
    if (result != 1 || pending == None || !series || IsClosed())
        return;
    g_RaceInfo.m_testDrive = false;
    Close(0);
    // Both follow-up screens are made before the factory is called, because it takes them as
    // arguments: next for going on, back for returning. If no car screen results, they are still
    // owned here and must be deleted before falling back to the hub.
    CWidget* next = new CTrackSelectScreen(true, series);
    CWidget* back = new CSeriesSelectScreen;
    CWidget* carSelect =
        g_SeriesCarSelectFactory ? g_SeriesCarSelectFactory(series->m_carFilter, pending == Purchase, next, back) : nullptr;
    if (!carSelect) {
        delete next;
        delete back;
        carSelect = CreateFrontEndScreen(EFrontEndScreen::CareerHub);
    }
    g_UserInterface.AddScreen(carSelect, nullptr);
}

void CSeriesSelectScreen::OnBack()
{
    CBaseScreen::OnBack();
    if (IsClosed())
        return;
    Close(0);
    g_UserInterface.AddScreen(CreateFrontEndScreen(EFrontEndScreen::CareerHub), nullptr);
}

void OpenSeriesSelectScreen() { g_UserInterface.AddScreen(new CSeriesSelectScreen, nullptr); }
