#include "game/app/LoadingScreen.h"

#include "game/app/race/RaceInfo.h"
#include "game/data/SeriesDefinition.h"
#include "game/data/TrackDefinition.h"
#include "platform/system/TestScript.h"
#include "ui/UserInterface.h"

#include <string>

namespace {

// The previews stand on the middle band of the screen: one at full size in the centre, or the
// series badge and the track side by side at half size.
constexpr int   kPreviewTop      = 236;
constexpr float kPairScale       = 0.5f;
constexpr int   kPairPreviewTop  = 300;
constexpr uint32_t kBandColour    = 0xA0000000;

// Picture placed with its scaled width centred on x.
void PlaceCentred(CPicture* picture, int centreX, int top, float scale)
{
    picture->SetScale(scale, scale);
    const int width = static_cast<int>(static_cast<float>(picture->GetImageWidth()) * scale);
    picture->SetPosition(centreX - width / 2, top);
}

}  // namespace

void StretchOver(CPicture* picture, int width, int height)
{
    if (picture->GetImageWidth() > 0 && picture->GetImageHeight() > 0)
        picture->SetScale(static_cast<float>(width) / static_cast<float>(picture->GetImageWidth()),
                          static_cast<float>(height) / static_cast<float>(picture->GetImageHeight()));
}

CLoadingScreen::CLoadingScreen()
{
    const int width = g_UserInterface.GetVirtualWidth();
    const int height = g_UserInterface.GetVirtualHeight();
    SetRect(0, 0, width, height);

    // The interface's backdrop until the opener gives the track's own picture: the screen
    // always covers what lies under it.
    m_background = new CPicture;
    AddChild(m_background, -1);
    if (m_background->SetImage("ui\\common\\backdrop.jpg", true))
        StretchOver(m_background, width, height);
    m_background->SetPosition(0, 0);
    // Dark bands keep the names and the bar readable over any picture.
    for (const WidgetRect band : {WidgetRect{0, 80, width, 208}, WidgetRect{0, 648, width, 736}}) {
        auto* shade = new CSolidColorWidget;
        shade->SetRect(band.left, band.top, band.right - band.left, band.bottom - band.top);
        shade->SetColour(kBandColour);
        AddChild(shade, -1);
    }

    LoadLayout((std::string(g_UserInterface.GetRoot()) + "\\ui\\loading\\loading.scr").c_str());
    m_caption = dynamic_cast<CLabel*>(GetChildById(1));
    m_progressBar = dynamic_cast<CProgressBar*>(GetChildById(2));
    m_seriesLabel = dynamic_cast<CLabel*>(GetChildById(3));
    m_trackLabel = dynamic_cast<CLabel*>(GetChildById(4));
    if (m_progressBar) {
        m_progressBar->SetValue(0);
        m_progressBar->SetFrameColour(0xFF0A0E14);
        m_progressBar->SetBackColour(0xC0182030);
        m_progressBar->SetFillColour(0xFFE8401C);
    }

    m_seriesPreview = new CPicture;
    AddChild(m_seriesPreview, -1);
    m_trackPreview = new CPicture;
    AddChild(m_trackPreview, -1);
}

CLoadingScreen::~CLoadingScreen()
{
    FinishLoading();
    delete m_nextScreen;  // never queued: still ours
}

void CLoadingScreen::FinishLoading()
{
    if (m_loading)
        --s_loading;
    m_loading = false;
}

void CLoadingScreen::OnOpened()
{
    // The marks scripts wait on for a race's level; a loading that opens a screen after it (the
    // cars of a joining player) has marks of its own.
    sys::MarkTestScript(m_nextScreen ? "assets-loading" : "loading");
    const int centre = GetWidth() / 2;
    if (CTrackDefinition* track = g_RaceInfo.m_track) {
        if (m_trackLabel) {
            m_trackLabel->SetTextFormat("Track: %s, Laps %i", track->m_displayName, g_RaceInfo.m_raceLaps);
            m_trackLabel->SizeToText();
            m_trackLabel->CentreHorizontally();
        }
        // Taken as it stands: the track's own folder, not under the interface's root.
        const std::string preview = std::string(track->m_path) + "\\preview0.dds";
        m_trackPreview->SetImage(preview.c_str(), false);
        PlaceCentred(m_trackPreview, centre, kPreviewTop, 1.0f);
    } else if (m_trackLabel) {
        m_trackLabel->SetText("");
    }

    if (CSeriesDefinition* series = g_RaceInfo.m_series) {
        if (m_seriesLabel) {
            m_seriesLabel->SetTextFormat("Series: %s", series->m_seriesName);
            m_seriesLabel->SizeToText();
            m_seriesLabel->CentreHorizontally();
        }
        const std::string preview = std::string(series->m_folder) + "\\preview.dds";
        m_seriesPreview->SetImage(preview.c_str(), false);
        PlaceCentred(m_seriesPreview, GetWidth() / 3, kPairPreviewTop, kPairScale);
        PlaceCentred(m_trackPreview, GetWidth() * 2 / 3, kPairPreviewTop, kPairScale);
    } else if (m_seriesLabel) {
        m_seriesLabel->SetText("");
    }
}

void CLoadingScreen::OnUpdate(float)
{
    if (!m_shown) {
        // One frame drawn before any work, so the screen is up while the first piece loads.
        m_shown = true;
        if (!m_nextScreen)
            g_UserInterface.ShowCursor(false);
        return;
    }
    if (!m_callback)
        return;
    if (!m_loading) {
        m_loading = true;
        ++s_loading;
    }
    if (m_callback(&m_progress)) {
        if (m_progressBar)
            m_progressBar->SetValue(m_progress);  // the bar keeps it inside its range
        return;
    }
    FinishLoading();
    sys::MarkTestScript(m_nextScreen ? "assets-loaded" : "loaded");
    Close(0);
    if (m_nextScreen) {
        g_UserInterface.AddScreen(m_nextScreen, nullptr);
        m_nextScreen = nullptr;  // the manager's now
    }
}
