#pragma once
// The profiles menu (new profile, select, delete, new career) and the screen that steps through
// every profile to make one current or delete it. Start-up opens the selection with going back
// disabled when there are several profiles.

#include "ui/Screens.h"

#include <cstdint>

class CLabel;
class CScrollyBar;

class CProfilesScreen : public CBaseScreen {
public:
    enum ECommand : int { NewProfile = 1, SelectProfile = 2, DeleteProfile = 3, NewCareer = 4 };

    CProfilesScreen();
    void OnAccept() override { CBaseScreen::OnAccept(); }  // only the sound: buttons report by OnCommand
    void OnAcceptButton() override { AcceptClickedAsCommand(); }
    void OnCommand(int id) override;
    void OnChildClosed(int result) override;
    void OnBack() override;

    bool IsAskingNewCareer() const { return m_pendingQuestion == 1; }

private:
    int32_t m_pendingQuestion = 0;  // 1 while the new-career question is open
};

class CProfileSelectScreen : public CBaseScreen {
public:
    enum EMode : int32_t { Select = 0, Delete = 1 };

    CProfileSelectScreen(int mode, bool backDisabled);
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnAccept() override;
    void OnAcceptButton() override { AcceptClickedAsAccept(); }
    void OnBack() override;

    CScrollyBar* ProfileSlider() const { return m_profileSlider; }
    CLabel*      NameLabel() const { return m_nameLabel; }
    int32_t      Mode() const { return m_mode; }

private:
    void ShowName(int index);

    CScrollyBar* m_profileSlider = nullptr;  // id 2; the tree owns it
    CLabel*      m_nameLabel     = nullptr;  // id 3
    int32_t      m_mode          = Select;
    bool         m_backDisabled  = false;
};

// Removes profile index from the list and makes the one that followed it current (the first when
// the last went); the only profile is never removed. False when nothing was deleted.
bool DeleteProfileAt(int32_t index);
