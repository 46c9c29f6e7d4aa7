#pragma once
// The one screen on which the player picks a car: the quick race (every car), the career's car
// dealer (every car, bought with credits), the garage (the cars owned), a series entry (limited
// by the series' car restriction) and a network session (every car, then the lobby). The car
// turns in a 3D preview beside its data sheet; cars and skins scroll with wrap-around.

#include "game/data/SeriesDefinition.h"
#include "ui/Screens.h"

#include <cstdint>
#include <vector>

class CCarDefinition;
class CCarWidget;
class CIconList;
class CScrollyBar;

// The figures of an owned car, taken from the car with its upgrades.
struct CarPerformance {
    float   odometer  = 0.0f;  // m
    float   power     = 0.0f;  // hp
    int32_t powerRpm  = 0;
    float   torque    = 0.0f;  // ft-lb
    int32_t torqueRpm = 0;
    float   weight    = 0.0f;  // kg
};

struct CarSelectEntry {
    CCarDefinition* car         = nullptr;  // not owned
    int32_t         skin        = 0;
    bool            owned       = false;    // a career car: the record and index below hold
    CarPerformance  performance;
    int32_t         careerIndex = -1;
};

class CCarSelectScreen : public CBaseScreen {
public:
    enum EMode : int32_t { Select = 0, Dealer = 1 };
    enum EPurchaseDialog : int32_t { InsufficientCredits = 0, PurchaseQuestion = 1 };
    enum EWidgetId : uint32_t {
        PreviewId = 1, CarScrollId, SkinScrollId, NameId, SkinNameId, ClassId, YearId, PriceId, EngineId,
        DisplacementId, PowerId, TorqueId, CreditsId, OdometerId, CountryId, WeightId, TypeId, HeadingId = 30
    };

    // restriction null: none. ownedOnly lists the current career's cars; career decides what
    // accepting does.
    CCarSelectScreen(const SeriesCarFilter* restriction, bool ownedOnly, bool career);
    ~CCarSelectScreen() override;

    void SetMode(EMode mode);  // by the opener, after construction
    void SetMultiplayerMode(bool multiplayer, bool backAllowed);

    void OnChildClosed(int result) override;
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnOpened() override;
    void OnAccept() override;
    void OnAcceptButton() override { OnAccept(); }
    void OnBack() override;

    EMode  GetMode() const { return m_mode; }
    int    GetEntryCount() const { return static_cast<int>(m_entries.size()); }
    const CarSelectEntry& GetEntry(int i) const { return m_entries[static_cast<size_t>(i)]; }
    int    GetSelected() const { return m_selected; }
    int    GetShowCount() const { return m_showCount; }  // how often the sheet was filled
    int    GetLastDialog() const { return m_lastDialog; }
    CCarWidget* GetPreview() const { return m_preview; }
    CIconList*  GetCarIcons() const { return m_carIcons; }
    CIconList*  GetSkinIcons() const { return m_skinIcons; }
    const char* LabelText(uint32_t id) const;  // "" for a missing label

    // The list as the constructor builds it: in ascending price.
    static std::vector<CarSelectEntry> BuildCarList(const SeriesCarFilter* restriction, bool ownedOnly);

private:
    void ShowCar();
    void ShowSkin();
    void SelectSkin(int skin);
    void RebuildSkinIcons();
    void ConfirmSelection();
    void StartPurchase();
    void LeaveForward(CWidget* fallback);
    int  SkinCount() const;
    CarPerformance Figures(const CarSelectEntry& entry) const;

    std::vector<CarSelectEntry> m_entries;
    int32_t         m_selected   = 0;
    EMode           m_mode       = Select;
    bool            m_multiplayer = false;
    bool            m_backAllowed = true;
    SeriesCarFilter m_restriction{};
    bool            m_hasRestriction = false;
    bool            m_ownedOnly  = false;
    bool            m_career     = false;
    int32_t         m_lastDialog = InsufficientCredits;
    int32_t         m_showCount  = 0;
    bool            m_left       = false;  // closed towards another screen

    CCarWidget*  m_preview    = nullptr;  // children: the tree owns them
    CScrollyBar* m_carScroll  = nullptr;
    CScrollyBar* m_skinScroll = nullptr;
    CIconList*   m_carIcons   = nullptr;
    CIconList*   m_skinIcons  = nullptr;
};

// Turns every plain widget of the screen named "panel..." into its translucent panel: one white
// texel tinted with the widget's colour and stretched over its rectangle.
void StretchPanels(CWidget& screen);
