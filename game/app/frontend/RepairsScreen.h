#pragma once
// The career workshop's repairs: the damage of the current car by group, what each costs to put
// right and what it does to the car, and the repairs bought one group at a time or all at once.

#include "ui/Screens.h"

class CCareerCar;

class CRepairsScreen : public CBaseScreen {
public:
    enum ERepair : int { Body = 3, Engine = 4, Radiator = 5, Transmission = 6, Suspension = 7, All = 8 };
    static constexpr int kBackdropId = 30;  // the layout's backdrop picture; the preview lies over it

    CRepairsScreen();
    void OnChildClosed(int result) override;
    void OnCommand(int id) override;
    void OnOpened() override;
    void OnAcceptButton() override { AcceptClickedAsCommand(); }
    void OnBack() override;

    // The price of a repair for the car's damage now; 0 without a car.
    static int Price(const CCareerCar* car, int repair);
    static float MeanBody(const CCareerCar& car);
    static float MeanSuspension(const CCareerCar& car);

    int      GetPendingRepair() const { return m_pending; }
    CWidget* GetPreview() const { return m_preview; }
    void     Refresh();

private:
    int      m_pending = -1;
    CWidget* m_preview = nullptr;  // a child: the tree owns it
};
