#pragma once
// The career's series: a carousel of badges with the player's trophies, the chosen series'
// picture, prizes, races, placing and the cars it admits. Accepting goes on to the series'
// events when the current car may enter, else offers the garage or the dealer.

#include "engine/core/Array.h"
#include "ui/Screens.h"

class CIconList;
class CSeriesDefinition;
class CSolidColorWidget;

class CSeriesSelectScreen : public CBaseScreen {
public:
    enum EPending : int { None = -1, Garage = 0, Purchase = 1 };

    CSeriesSelectScreen();
    void OnChildClosed(int result) override;
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnAccept() override;
    void OnAcceptButton() override { OnAccept(); }
    void OnBack() override;

    const CArray<CSeriesDefinition*>& GetSeriesList() const { return m_series; }
    int        GetSelected() const { return m_selected; }
    int        GetPending() const { return m_pending; }
    CIconList* GetCarousel() const { return m_carousel; }

    static int s_lastEntered;  // index of the series last entered; a new screen starts on it

private:
    void ShowSeries();
    CSeriesDefinition* Selected() const;

    CArray<CSeriesDefinition*> m_series;  // into g_SeriesDefinitions, by series prize
    int                m_selected = 0;
    CIconList*         m_carousel = nullptr;  // children
    CSolidColorWidget* m_frame    = nullptr;
    int                m_pending  = None;
};
