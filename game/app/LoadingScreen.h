#pragma once
// The screen shown while a race (or a session's car assets) loads. It drives the loading itself:
// one step of the opener's callback per UI update, its percentage on the bar, and once the
// callback is done the screen closes and opens whatever should follow.

#include "ui/BasicWidgets.h"
#include "ui/Widget.h"

#include <cstdint>

// One piece of loading work: writes the percentage done, true while work remains.
using LoadingStepCallback = bool (*)(int32_t* percent);

// A picture scaled to cover width x height of the virtual space.
void StretchOver(CPicture* picture, int width, int height);

class CLoadingScreen : public CWidget {
public:
    CLoadingScreen();
    ~CLoadingScreen() override;
    void OnUpdate(float dt) override;
    void OnOpened() override;

    void SetCallback(LoadingStepCallback callback) { m_callback = callback; }
    void SetNextScreen(CWidget* next) { m_nextScreen = next; }  // owned until queued
    CPicture* GetBackground() const { return m_background; }     // the opener sets its image

    CLabel*       GetCaption() const { return m_caption; }
    CProgressBar* GetProgressBar() const { return m_progressBar; }
    CLabel*       GetSeriesLabel() const { return m_seriesLabel; }
    CLabel*       GetTrackLabel() const { return m_trackLabel; }
    CPicture*     GetSeriesPreview() const { return m_seriesPreview; }
    CPicture*     GetTrackPreview() const { return m_trackPreview; }
    int32_t       GetProgress() const { return m_progress; }
    bool          WasShown() const { return m_shown; }
    // Some loading screen has work left: its frames are work, not idle ones to pace.
    static bool   AnyLoading() { return s_loading > 0; }

private:
    void          FinishLoading();

    static inline int s_loading = 0;  // screens between their first step and their last
    bool          m_loading       = false;
    LoadingStepCallback m_callback = nullptr;
    CWidget*      m_nextScreen    = nullptr;
    int32_t       m_progress      = 0;
    bool          m_shown         = false;
    CPicture*     m_background    = nullptr;  // every widget pointer is a child
    CLabel*       m_caption       = nullptr;
    CProgressBar* m_progressBar   = nullptr;
    CLabel*       m_seriesLabel   = nullptr;
    CLabel*       m_trackLabel    = nullptr;
    CPicture*     m_seriesPreview = nullptr;
    CPicture*     m_trackPreview  = nullptr;
};
