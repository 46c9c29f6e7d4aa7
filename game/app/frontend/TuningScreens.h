#pragma once
// The pre-race tuning: a host over the pre-race screen that edits a copy of the player's race
// parameters through one of three panels (wheel alignment, gear ratios, saved setups), and the
// list that picks a saved setup. Apply writes the copy into the race and the player's car.

#include "game/data/CarParams.h"
#include "ui/ListWidgets.h"
#include "ui/Screens.h"

class CGameOptions;

class CTuningScreen : public CBaseScreen {
public:
    static constexpr uint32_t kGrey = 0xFF808080, kWhite = 0xFFFFFFFF;

    CTuningScreen();
    ~CTuningScreen() override;
    bool FocusFirst() override { return false; }
    bool FocusLast() override { return false; }
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnOpened() override;
    void DrawSelf(int px, int py) override;
    bool FocusPrev(CWidget* child) override;
    bool FocusNext(CWidget* child) override;

    void Apply();
    void Cancel();
    void TakeFocusBack();  // a panel hands the focus to the selector

    CCarParams&  Edited() { return m_edited; }
    CBaseScreen* GetPanel() const { return m_panel; }
    WidgetRect   GetPanelRect() const { return m_panelRect; }

private:
    void Leave();

    CCarParams   m_edited;
    CBaseScreen* m_panel = nullptr;  // queued with no owner; the interface owns it
    WidgetRect   m_panelRect;
};

extern CTuningScreen* g_TuningScreen;  // while the host exists

// What the three panels share: the edited parameters, the focus hand-over to the host at their
// first and last controls, and the hint bar moved up into the host's panel.
class CTuningPanel : public CBaseScreen {
public:
    void OnHoverFocus() override;
    bool FocusPrev(CWidget* child) override;
    bool FocusNext(CWidget* child) override;

protected:
    void Build(const char* layout, uint32_t firstId);
    CWidget* LastControl() const;
    virtual uint32_t LastControlId() const = 0;

    CCarParams* m_params  = nullptr;
    uint32_t    m_firstId = 1;
};

class CWheelAlignmentScreen : public CTuningPanel {
public:
    explicit CWheelAlignmentScreen(CCarParams* params);
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnAccept() override;
    void OnAcceptButton() override { OnAccept(); }
    void OnBack() override;
    void Bind();

protected:
    uint32_t LastControlId() const override { return 5; }
};

class CGearRatiosScreen : public CTuningPanel {
public:
    static constexpr float kMinGap = 0.07f, kLowest = 0.25f, kHighest = 5.0f;
    static constexpr int   kRowSpacing = 38;

    explicit CGearRatiosScreen(CCarParams* params);
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnAccept() override;
    void OnAcceptButton() override { OnAccept(); }
    void OnBack() override;
    // The ratio gear i may take when asked for v, by its neighbours and the limits.
    static float Constrain(const CCarParams& p, int gear, float v);

protected:
    uint32_t LastControlId() const override;

private:
    void Bind();
    bool m_bound = false;
};

class CLoadSaveTuningScreen : public CTuningPanel {
public:
    enum EPending : int { None = -1, Load = 1, Save = 2, Delete = 3, Reset = 4, DeleteConfirmed = 4000 };
    static constexpr int kMaxSetupsPerCar = 8;

    explicit CLoadSaveTuningScreen(CCarParams* params);
    void OnChildClosed(int result) override;
    void OnCommand(int id) override;
    void OnAccept() override {}
    void OnAcceptButton() override { AcceptClickedAsCommand(); }
    void OnBack() override;
    int  GetPending() const { return m_pending; }

protected:
    uint32_t LastControlId() const override { return 5; }

private:
    int m_pending = None;
};

class CTuningSelectScreen : public CBaseScreen {
public:
    explicit CTuningSelectScreen(const char* message);
    void DrawSelf(int px, int py) override;
    bool FocusPrev(CWidget* child) override;
    bool FocusNext(CWidget* child) override;
    void OnAccept() override;
    void OnAcceptButton() override { OnAccept(); }
    void OnBack() override;
    CListControl* GetList() const { return m_list; }

private:
    CListControl*       m_list = nullptr;
    CArray<CCarParams*> m_rows;  // the profile's setups of this car, in row order
    WidgetRect          m_panel;
};

// The setup the select screen chose; cleared once it is used.
extern CCarParams* g_ChosenTuningSetup;

// The race car's own setups in the current profile, in profile order.
void  CarSetups(const char* carName, CArray<CCarParams*>& out);
const char* RaceCarName();  // driver 0's car display name; "" outside a race set-up

// A setup's gear ratios and final drive are kept with the profile's named values, since its
// record on disk holds only the names and the alignment.
void StoreSetupGearing(CGameOptions& options, const CCarParams& setup);
void ForgetSetupGearing(CGameOptions& options, const CCarParams& setup);
// The setup's alignment, and its gearing when it is known and fits the car, into the edited
// parameters; every other field stays the car's own.
void LoadSetupInto(const CGameOptions& options, const CCarParams& setup, CCarParams& edited);
// The car's own alignment, gear ratios and final drive; the upgrades stay.
void ResetTuning(const CCarParams& carOwn, CCarParams& edited);
