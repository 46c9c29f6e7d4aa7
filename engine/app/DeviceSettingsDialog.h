#pragma once
// The modal settings dialog shown before the main window: display adapter, resolution and, where
// the application allows windowed play, the "Full screen" box. The lists behind them (device,
// formats, refresh rate, depth, multisampling, vertex processing, interval) are hidden but filled
// by the same cascade, so the settings always name a complete device configuration.
//
// The dialog's logic runs on its own control model and needs no window; Show puts it on screen.

#include "engine/app/DeviceSettings.h"
#include "platform/gfx/DialogWindow.h"

#include <cstdint>
#include <deque>
#include <vector>

class CDeviceEnumerator;

enum EDeviceDialogControl : int {
    IdPlay                 = 1,
    IdExit                 = 2,
    IdDevice               = 1000,
    IdAdapter              = 1002,
    IdAdapterFormat        = 1003,
    IdResolution           = 1004,
    IdMultisampleType      = 1005,
    IdRefreshRate          = 1006,
    IdBackBufferFormat     = 1007,
    IdDepthStencilFormat   = 1008,
    IdVertexProcessing     = 1009,
    IdPresentInterval      = 1010,
    IdMultisampleQuality   = 1011,
    IdDeviceClip           = 1012,
    IdWindowed             = 1016,
    IdFullScreenRadio      = 1018,
    IdFullScreenBox        = 1019,
};

class CDeviceSettingsDialog {
public:
    enum { kPlay = 1, kExit = 2 };

    CDeviceSettingsDialog(CDeviceEnumerator* enumerator, const DeviceSettings& settings);

    void  SetHideFullScreenBox(bool hide) { m_hideFullScreenBox = hide; }
    int   Show();  // kPlay or kExit; the window's close box is kExit
    const DeviceSettings& GetSettings() const { return m_settings; }

    // The logic Show drives, open to tests.
    void  OnInitDialog();          // fills the adapter list and queues the cascade
    void  ProcessNotifications();  // runs queued selection changes until none is left
    void  SelectEntry(int id, int index);  // as the user picks an entry
    void  Click(int id);                   // as the user clicks a button or box
    int   Result() const { return m_result; }  // 0 while the dialog is open

    const gfx::DialogControl*              Control(int id) const;
    const std::vector<gfx::DialogControl>& Controls() const { return m_controls; }
    uintptr_t                              SelectedValue(int id) const;  // 0 when nothing is selected

private:
    gfx::DialogControl*    FindControl(int id);
    void                   ResetList(int id);
    void                   AddEntry(int id, const char* text, uintptr_t value);
    bool                   SelectByValue(int id, uintptr_t value);
    void                   SelectFirstIfNone(int id);
    void                   SelectValueOrFirst(int id, uintptr_t value);
    void                   SetEnabled(int id, bool enabled);
    void                   SetChecked(int id, bool checked);
    void                   Post(int id) { m_pending.push_back(id); }
    void                   OnSelectionChanged(int id);

    void                   OnAdapterChanged();
    void                   OnDeviceChanged();
    void                   FullScreenStep();
    void                   WindowedStep();
    void                   OnAdapterFormatChanged();
    void                   OnResolutionChanged();
    void                   OnBackBufferFormatChanged();
    void                   OnDepthStencilFormatChanged();
    void                   OnMultisampleTypeChanged();

    CDeviceEnumerator*              m_enumerator        = nullptr;
    DeviceSettings                  m_settings{};
    bool                            m_hideFullScreenBox = false;
    int                             m_result            = 0;
    std::vector<gfx::DialogControl> m_controls;
    std::vector<std::vector<uintptr_t>> m_values;  // per control, the value of each entry
    std::deque<int>                 m_pending;     // posted selection changes, oldest first
};
