#pragma once
// The options menu and three of its screens: graphics switches limited by what the card can do,
// the music volume heard while it slides, and the speed units with the lap-time entry switch.
// Each edits the current profile's options, saves every profile on Accept and leaves for the
// options menu; the menu leaves for the title.

#include "ui/Screens.h"

#include <cstdint>

class CLabel;
class CScrollyBar;

class COptionsScreen : public CBaseScreen {
public:
    enum ECommand : int { Graphics = 1, Controller = 2, Sound = 3, GameOptions = 4 };

    COptionsScreen();
    void OnAccept() override {}  // the focused button reports through OnCommand
    void OnAcceptButton() override { AcceptClickedAsCommand(); }
    void OnCommand(int id) override;
    void OnBack() override;
};

class CGraphicsOptionsScreen : public CBaseScreen {
public:
    static constexpr int kSettings = 6;

    CGraphicsOptionsScreen();
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnAccept() override;
    void OnAcceptButton() override { AcceptClickedAsAccept(); }
    void OnBack() override;

    CScrollyBar* Slider(int id) const;  // ids 1..6, null when the layout lacks it
    CLabel*      ValueLabel(int sliderId) const;
    void         RefreshLabels();

private:
    CScrollyBar* m_sliders[kSettings] = {};  // by id - 1; the tree owns them
    CLabel*      m_labels[kSettings]  = {};  // the value label of each slider
};

class CSoundScreen : public CBaseScreen {
public:
    CSoundScreen();
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnAccept() override;
    void OnAcceptButton() override { AcceptClickedAsAccept(); }
    void OnBack() override;

    int32_t      SavedVolume() const { return m_savedVolume; }
    CScrollyBar* VolumeSlider() const { return m_volume; }

private:
    CScrollyBar* m_volume      = nullptr;  // id 1
    CLabel*      m_volumeLabel = nullptr;  // id 3
    int32_t      m_savedVolume = 100;      // percent, as the screen opened
};

class CGameOptionsScreen : public CBaseScreen {
public:
    CGameOptionsScreen();
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnAccept() override;
    void OnAcceptButton() override { AcceptClickedAsAccept(); }
    void OnBack() override;

    CScrollyBar* UnitsSlider() const { return m_units; }
    CScrollyBar* LapTimeEntrySlider() const { return m_lapTimeEntry; }

private:
    void RefreshLabels();

    CScrollyBar* m_units        = nullptr;  // id 1, -1..2 wrapped to the two units
    CScrollyBar* m_lapTimeEntry = nullptr;  // id 2
    CLabel*      m_unitsLabel   = nullptr;  // id 3
    CLabel*      m_entryLabel   = nullptr;  // id 4
};

// Whether the card can take the graphics switches: the first two need shadow maps on a pixel
// shader above 2.0, motion blur also independent render-target depths, the next two shader 1.1.
struct GraphicsAbilities {
    bool shadowMaps  = false;
    bool motionBlur  = false;  // of the card; the shader detail slider must also be at High
    bool pixelShader11 = false;
};
GraphicsAbilities CurrentGraphicsAbilities();  // of the application's device; none without one
