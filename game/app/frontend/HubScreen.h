#pragma once
// The centre of the career: credits, cars owned and the current car turning in the preview with
// its figures, upgrade levels and odometer; it leads to the series, a test drive, the dealer, the
// garage, repairs, upgrades and back to the title.

#include "ui/Screens.h"

#include <cstdint>

class CCarWidget;

class CHubScreen : public CBaseScreen {
public:
    enum ECommand : int { Series = 2, TestDrive, Dealer, Garage, Repairs, Upgrades, Title };
    static constexpr uint32_t kCreditsId = 9, kCarsOwnedId = 10, kCurrentCarId = 11, kPowerId = 12,
                              kTorqueId = 13, kWeightId = 14, kFirstUpgradeId = 15, kOdometerId = 28,
                              kBackgroundId = 1, kNoCarHintId = 32, kPanelFiguresId = 40;  // panels 40 to 43

    CHubScreen();
    void OnChildClosed(int) override {}
    void OnCommand(int id) override;
    void OnOpened() override;
    void OnAcceptButton() override { AcceptClickedAsCommand(); }
    void OnBack() override;

    CCarWidget* GetPreview() const { return m_preview; }
    const char* LabelText(uint32_t id) const;  // "" for a missing label

private:
    void FillFigures();
    void ShowPreviewCar();
    void Leave(CWidget* next);
    void Refuse(const char* message);

    CCarWidget* m_preview = nullptr;  // a child: the tree owns it
    bool        m_left    = false;
};
