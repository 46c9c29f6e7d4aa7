#pragma once
// The career workshop's upgrades: from the two groups to a category and its stages, with the
// price or status of the selected stage, its description and its effect (the dyno chart of the
// fitted and the selected stage for engine parts, the change in figures for the others).

#include "engine/core/Graph.h"
#include "game/data/Upgrades.h"
#include "ui/ListWidgets.h"
#include "ui/Screens.h"

class CCareerCar;

class CUpgradesScreen : public CBaseScreen {
public:
    enum EView : int { Groups = 0, Performance = 1, Handling = 2, FirstCategoryView = 3, LastCategoryView = 15 };
    static constexpr int kChartId = 5, kTitleId = 12, kDescriptionId = 15, kLine1Id = 13, kLine2Id = 14;
    static constexpr int kScrollId = 3, kCreditsId = 4;

    CUpgradesScreen();
    ~CUpgradesScreen() override;

    void OnChildClosed(int result) override;
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnOpened() override;
    void DrawOverlay(int px, int py) override;
    void OnAccept() override;
    void OnAcceptButton() override { OnAccept(); }
    void OnBack() override;

    // The category a view shows the stages of; false for the group views.
    static bool CategoryOfView(int view, EUpgradeCategory& out);
    // "Stock Intake: %s" / "Stage %i Intake: %s" and the name in the purchase question.
    static void StageTitle(EUpgradeCategory category, int stage, const char* status, char* out, int size);
    static void StageName(EUpgradeCategory category, int stage, char* out, int size);

    int  GetView() const { return m_view; }
    int  GetSelection() const;
    void Select(int item);  // as the scroll bar does
    bool IsChartShown() const { return m_chartShown; }
    const CGraph& CurrentCurve() const { return m_currentCurve; }
    const CGraph& CandidateCurve() const { return m_candidateCurve; }
    int  CandidateRedline() const { return m_candidateRedline; }
    CWidget* GetPreview() const { return m_preview; }

private:
    CCareerCar* Car() const;
    void SetView(int view, int selection);
    void BuildItems(int selection);
    void ShowSelection();
    void ShowChart(bool shown);
    void ShowFigures();
    void ShowCredits();
    void ShowPreviewCar(float rideDrop);
    void RebuildCurrentCurve();
    void PublishCurves();

    int       m_view = Groups;
    CGraph    m_currentCurve;
    CGraph    m_candidateCurve;
    int       m_currentRedline   = 0;
    int       m_candidateRedline = 0;
    bool      m_chartShown       = false;
    bool      m_insufficient     = false;
    CIconList* m_items  = nullptr;  // children: the tree owns them
    CWidget*   m_preview = nullptr;
    CLabel     m_axisLabel;         // draws the chart's axis texts; not a child
};
