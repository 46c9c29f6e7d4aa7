#pragma once
// The track of the next race: every track and layout (quick race, test drive) or the events of
// one series with the placings won. Three preview pictures of the chosen track take turns,
// cross-fading every few seconds.

#include "engine/core/Array.h"
#include "ui/Screens.h"

class CIconList;
class CPicture;
class CSeriesDefinition;
class CSolidColorWidget;
class CTrackDefinition;

class CTrackSelectScreen : public CBaseScreen {
public:
    static constexpr int   kPreviewTimer   = 1;
    static constexpr float kPreviewSeconds = 3.0f;
    static constexpr float kFadeSeconds    = 1.0f;

    // One entry: the track and, in series mode, the index of the series event it stands for.
    struct Entry {
        CTrackDefinition* track = nullptr;
        int               event = 0;
    };

    CTrackSelectScreen(bool seriesMode, CSeriesDefinition* series);
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnTimer(int id) override;
    void DrawSelf(int px, int py) override;
    void OnAccept() override;
    void OnAcceptButton() override { OnAccept(); }
    void OnBack() override;

    bool                 IsSeriesMode() const { return m_seriesMode; }
    const CArray<Entry>& GetEntries() const { return m_entries; }
    int                  GetSelected() const { return m_selected; }
    int                  GetPreviewCounter() const { return m_previewCounter; }
    CPicture*            GetFrontPreview() const { return m_front; }
    CIconList*           GetCarousel() const { return m_carousel; }

private:
    void ShowTrack();
    void RotatePreview();

    bool               m_seriesMode = false;
    CSeriesDefinition* m_series     = nullptr;
    CArray<Entry>      m_entries;
    int                m_selected   = 0;
    CPicture*          m_pictures[2] = {};  // children: layout widgets 1 and 2
    CPicture*          m_front      = nullptr;
    int                m_previewCounter = 0;
    CIconList*         m_carousel   = nullptr;
    CSolidColorWidget* m_frame      = nullptr;
};
