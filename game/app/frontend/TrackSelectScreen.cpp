/*
 * Lets the player pick a track, either from all installed tracks or from the events of one series.
 * The constructor builds m_entries, each pairing a track with its event number, and the carousel,
 * scroll bar and m_selected all index that list. ShowTrack redraws the details and restarts the
 * preview timer, which makes RotatePreview cross-fade between two stacked pictures. Accepting
 * writes the choice to g_RaceInfo before the race options open.
 */
#include "game/app/frontend/TrackSelectScreen.h"

#include "game/app/DrivingGameApp.h"
#include "game/app/frontend/FrontEnd.h"
#include "game/app/frontend/RaceFrontEnd.h"
#include "game/app/frontend/SeriesSelectScreen.h"
#include "game/app/race/RaceInfo.h"
#include "game/data/Career.h"
#include "game/data/Catalogue.h"
#include "game/data/GameOptions.h"
#include "game/data/Profiles.h"
#include "game/data/SeriesDefinition.h"
#include "game/data/TrackDefinition.h"
#include "ui/ListWidgets.h"
#include "ui/UserInterface.h"

#include <cstdio>
#include <string>
#include <strings.h>

namespace {

constexpr int kPictureIds[2] = {1, 2};
constexpr int kScrollId = 3, kSeriesNameId = 4, kTrackNameId = 5, kLengthId = 6, kLapsId = 7, kInfoId = 8;
constexpr int kCarouselY = 613, kCarouselHeight = 200;
constexpr int kFrameMargin = 4;
// Both are white and differ only in alpha, so fading from one to the other changes a picture's
// opacity and not its tint.
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFF, kClearWhite = 0x00FFFFFF;
constexpr float kKmPerMile = 1.609f;

const char* const kTrophyIcons[3] = {"ui\\icons\\GoldTrophyIcon.dds", "ui\\icons\\SilverTrophyIcon.dds",
                                     "ui\\icons\\BronzeTrophyIcon.dds"};

// Labels do not wrap: the track's blurb is broken between words to the column's width.
std::string WrapWords(const char* text, size_t width)
{
    // Finished lines collect in out, the line being filled in line, and the letters since the last
    // break in word.
    std::string out, line, word;
    auto flush = [&] {
        if (word.empty())
            return;
        // The 1 is the joining space. At width 10, "hello" and "world" need 11, so the second word
        // starts a new line. A word longer than the width is not split; it gets a line to itself.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        word.clear();
    };
    // A newline in the text counts as a plain space, and runs of either collapse because flush
    // ignores an empty word.
    for (const char* c = text; *c; ++c)
        if (*c == ' ' || *c == '\n')
            flush();
        else
            word += *c;
    // The last word has no separator after it, so it must be flushed by hand.
    flush();
    return out + line;
}

std::string PreviewPath(const CTrackDefinition* track, int n)
{
    return std::string(track->m_path) + "\\preview" + std::to_string(n) + ".dds";
}

}  // namespace

CTrackSelectScreen::CTrackSelectScreen(bool seriesMode, CSeriesDefinition* series)
    : m_seriesMode(seriesMode && series), m_series(seriesMode ? series : nullptr)
{
    LoadLayout((std::string(g_UserInterface.GetRoot()) + "\\ui\\trackselect\\trackselect.scr").c_str());
    SetRect(0, 0, g_UserInterface.GetVirtualWidth(), g_UserInterface.GetVirtualHeight());

    if (m_seriesMode) {
        // An event whose track is not installed is left out, but the others keep their own
        // event numbers: results and laps go by the event, not by the place in this list.
        for (int e = 0; e < m_series->m_events.GetSize(); ++e)
            if (CTrackDefinition* track = FindTrackDefinition(m_series->m_events[e]->track))
                m_entries.Add(Entry{track, e});
    } else {
        // An empty path means there is no last track to look for. Paths are compared without
        // regard to case.
        const char* last = g_CurrentOptions ? g_CurrentOptions->m_lastTrackPath : "";
        for (int i = 0; i < g_TrackDefinitions.GetSize(); ++i) {
            m_entries.Add(Entry{g_TrackDefinitions[i], i});
            if (last[0] && strcasecmp(g_TrackDefinitions[i]->m_path, last) == 0)
                m_selected = i;
        }
    }

    // A picture missing from the layout, or of another type, becomes null here; later code tests
    // for that before using it.
    for (int k = 0; k < 2; ++k)
        m_pictures[k] = dynamic_cast<CPicture*>(GetChildById(static_cast<uint32_t>(kPictureIds[k])));

    m_carousel = new CIconList;
    m_carousel->SetRect(0, kCarouselY, g_UserInterface.GetVirtualWidth(), kCarouselHeight);
    m_carousel->SetSpacing(4);
    m_carousel->SetOverlayOffset(80, 80);
    // In series mode the screen starts on the first event not yet driven. With results for the
    // first two of four events, the third is selected, index 2.
    bool chosen = false;
    for (int i = 0; i < m_entries.GetSize(); ++i) {
        const Entry& entry = m_entries[i];
        auto* picture = new CPicture;
        picture->SetImage((std::string(entry.track->m_path) + "\\icon.dds").c_str(), false);
        CPicture* overlay = nullptr;
        CLabel* label = nullptr;
        if (m_seriesMode) {
            // The result is looked up by event number, which differs from i once an event with a
            // missing track has been left out.
            const int placing =
                g_CurrentCareer ? g_CurrentCareer->GetSeriesResult(m_series->m_seriesName, entry.event) : kNotDriven;
            if (placing >= 0 && placing <= 2) {
                overlay = new CPicture;
                overlay->SetImage(kTrophyIcons[placing], true);
            }
            // Every driven event shows its placing as text, also those outside the first three,
            // which get no trophy.
            if (placing != kNotDriven) {
                label = new CLabel;
                label->SetFont("Impact26.tga");
                label->SetAlignment(2, 2);
                char ordinal[32];
                CDrivingGameApp::FormatPlacing(placing, ordinal, sizeof(ordinal));
                label->SetText(ordinal);
            } else if (!chosen) {
                m_selected = i;
                chosen = true;
            }
        }
        m_carousel->AddItem(picture, overlay, label);
    }
    // All events are driven, or there are none, so the selection goes back to the start.
    if (m_seriesMode && !chosen)
        m_selected = 0;

    if (auto* bar = dynamic_cast<CScrollyBar*>(GetChildById(kScrollId))) {
        bar->SetRange(-1, m_entries.GetSize());
        bar->SetValue(m_selected);
    }
    AddChild(m_carousel);
    m_carousel->SetSelection(m_selected);

    m_frame = new CSolidColorWidget;
    m_frame->SetColour(kOpaqueWhite);
    // Without a preview picture the frame goes before the carousel, which is why the carousel has
    // to be a child already.
    InsertChildBefore(m_frame, m_pictures[0] ? static_cast<CWidget*>(m_pictures[0]) : m_carousel);
    m_frame->SetParent(this);

    if (CWidget* label = GetChildById(kSeriesNameId))
        label->SetText(m_seriesMode ? m_series->m_seriesName : "");
    ShowTrack();
    ShowAcceptBack();
    FocusFirst();
}

void CTrackSelectScreen::ShowTrack()
{
    // The index is tested because the list may be empty; track is then null and the labels say
    // that nothing is installed.
    const CTrackDefinition* track =
        m_selected >= 0 && m_selected < m_entries.GetSize() ? m_entries[m_selected].track : nullptr;
    for (CPicture* picture : m_pictures)
        if (picture) {
            if (track)
                picture->SetImage(PreviewPath(track, 0).c_str(), false);
            // RotatePreview may have left a picture faded out, so both are made opaque again.
            picture->SetColour(kOpaqueWhite);
        }
    m_front = m_pictures[0];
    if (m_pictures[0] && m_pictures[1]) {
        // Frame, picture 2, picture 1: the front picture over the other, both over the frame.
        InsertChildAfter(DetachChild(m_pictures[0]), m_pictures[1]);
        InsertChildBefore(DetachChild(m_frame), m_pictures[1]);
    }
    // Both pictures now show preview0.dds, and the counter must agree so that the next one loaded
    // is preview1.dds.
    m_previewCounter = 0;

    char text[320];
    auto set = [this](int id, const char* value) {
        if (CWidget* label = GetChildById(static_cast<uint32_t>(id)))
            label->SetText(value);
    };
    if (track) {
        std::snprintf(text, sizeof(text), "Track:\n%s", track->m_displayName);
        set(kTrackNameId, text);
        // The length is in kilometres: 4.00 km divided by 1.609 prints as 2.49 mi.
        std::snprintf(text, sizeof(text), "Length:\n%.2fkm / %.2fmi", static_cast<double>(track->m_length),
                      static_cast<double>(track->m_length / kKmPerMile));
        set(kLengthId, text);
        set(kInfoId, WrapWords(track->m_info, 62).c_str());
    } else {
        set(kInfoId, "");
        set(kTrackNameId, m_seriesMode ? "No track of this series is installed" : "No track installed");
        set(kLengthId, "");
    }
    // Laps belong to the series event, so they are found through the entry's event number and stay
    // blank outside series mode.
    if (m_seriesMode && track) {
        std::snprintf(text, sizeof(text), "Laps:\n%i", m_series->m_events[m_entries[m_selected].event]->laps);
        set(kLapsId, text);
    } else {
        set(kLapsId, "");
    }
    if (m_pictures[0])
        m_frame->SetRect(m_pictures[0]->GetLeft() - kFrameMargin, m_pictures[0]->GetTop() - kFrameMargin,
                         m_pictures[0]->GetWidth() + 2 * kFrameMargin, m_pictures[0]->GetHeight() + 2 * kFrameMargin);
    m_frame->SetVisible(track != nullptr);
    // Restarting the timer gives the new track's first picture its full time, however long the
    // previous one had been showing.
    KillTimer(kPreviewTimer);
    SetTimer(kPreviewTimer, kPreviewSeconds);
    if (m_carousel)
        m_carousel->SelectAnimated(m_selected);
}

void CTrackSelectScreen::RotatePreview()
{
    if (!m_pictures[0] || !m_pictures[1] || m_selected < 0 || m_selected >= m_entries.GetSize())
        return;
    // Three previews are shown in turn: 0, 1, 2, then 0 again.
    m_previewCounter = (m_previewCounter + 1) % 3;
    CPicture* front = m_front;
    CPicture* other = front == m_pictures[0] ? m_pictures[1] : m_pictures[0];
    // The front picture goes on top of the other, which takes the next image underneath it.
    InsertChildAfter(DetachChild(front), other);
    other->SetImage(PreviewPath(m_entries[m_selected].track, m_previewCounter).c_str(), false);
    other->SetColour(kOpaqueWhite);
    // The picture on top fades away and uncovers the other, which is already opaque with the new
    // image. m_front names that one from now on, though it is raised to the top only at the next
    // rotation.
    front->FadeColour(kClearWhite, kFadeSeconds, Linear);
    m_front = other;
}

void CTrackSelectScreen::OnTimer(int id)
{
    if (id == kPreviewTimer)
        RotatePreview();
}

void CTrackSelectScreen::DrawSelf(int px, int py)
{
    // The border follows the frame's visibility, so none is drawn when there is no track.
    if (!m_pictures[0] || !m_frame->IsVisible())
        return;
    // The rectangle is given by its edges and offset by the parent position passed in, unlike the
    // frame's own, which uses a width and height.
    const WidgetRect r{px + m_pictures[0]->GetLeft() - kFrameMargin, py + m_pictures[0]->GetTop() - kFrameMargin,
                       px + m_pictures[0]->GetRight() + kFrameMargin, py + m_pictures[0]->GetBottom() + kFrameMargin};
    g_UserInterface.DrawRect(r, UIVector2{m_scaleX, m_scaleY}, kOpaqueWhite);
}

void CTrackSelectScreen::OnValueChanged(int id, int newValue, int)
{
    const int count = m_entries.GetSize();
    if (id != kScrollId || count == 0)
        return;
    // Stepping off either end carries on at the other: with 5 entries, -1 becomes 4 and 5 becomes
    // 0.
    const int wrapped = newValue < 0 ? count - 1 : (newValue >= count ? 0 : newValue);
    if (auto* bar = dynamic_cast<CScrollyBar*>(GetChildById(kScrollId)); bar && bar->GetValue() != wrapped)
        bar->SetValue(wrapped);
    m_selected = wrapped;
    ShowTrack();
}

void CTrackSelectScreen::OnBack()
{
    CBaseScreen::OnBack();
    if (IsClosed())
        return;
    Close(0);
    // A test drive is checked first, so it returns to the hub whatever list was shown.
    if (g_RaceInfo.m_testDrive)
        g_UserInterface.AddScreen(CreateFrontEndScreen(EFrontEndScreen::CareerHub), nullptr);
    else if (m_seriesMode)
        g_UserInterface.AddScreen(new CSeriesSelectScreen, nullptr);
    else
        g_UserInterface.AddScreen(CreateFrontEndScreen(EFrontEndScreen::QuickRaceCarSelect), nullptr);
}

void CTrackSelectScreen::OnAccept()
{
    CBaseScreen::OnAccept();
    // The base call may have closed the screen, and an empty list has no entry to accept.
    if (IsClosed() || m_selected < 0 || m_selected >= m_entries.GetSize())
        return;
    const Entry& entry = m_entries[m_selected];
    if (m_seriesMode) {
        g_RaceInfo.m_series = m_series;
        // The career is given the event's own number, so the result is stored under the right
        // event even when the list has gaps.
        if (g_CurrentCareer)
            g_CurrentCareer->SetCurrentEvent(m_series->m_seriesName, entry.event);
    } else {
        // Clearing the series keeps one from an earlier career race from carrying over into this
        // race.
        g_RaceInfo.m_series = nullptr;
    }
    g_RaceInfo.m_track = entry.track;
    Close(0);
    OpenRaceOptionsScreen();
}

void OpenTrackSelectScreen(bool seriesMode, CSeriesDefinition* series)
{
    g_UserInterface.AddScreen(new CTrackSelectScreen(seriesMode, series), nullptr);
}
