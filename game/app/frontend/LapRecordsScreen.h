#pragma once
// The best laps of this machine browsed by track and car class, and the entry of a driver's name
// for a best lap after a race, with its submission to the online score server.

#include "engine/core/Array.h"
#include "game/data/LapRecords.h"
#include "ui/BasicWidgets.h"
#include "ui/Screens.h"

#include <vector>

class CLapRecordsScreen : public CBaseScreen {
public:
    static constexpr int kRows = 10, kRowOffset = 30, kRowSpacing = 25;

    CLapRecordsScreen();
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnBack() override;
    void OnAcceptButton() override {}

    // The rows a track shows for one class, or for every class (classIndex = class count): the
    // ten fastest, fastest first.
    static std::vector<const LapRecordEntry*> Rows(const char* trackPath, const CArray<int32_t>& classes,
                                                   int classIndex);
    const CArray<int32_t>& Classes() const { return m_classes; }
    int      GetTrack() const { return m_track; }
    int      GetClassIndex() const { return m_class; }
    CLabel*  DriverCell(int row) const { return m_drivers[row]; }
    CLabel*  CarCell(int row) const { return m_cars[row]; }
    CLabel*  TimeCell(int row) const { return m_times[row]; }
    void     ShowTable();

private:
    CLabel*         m_numbers[kRows] = {};
    CLabel*         m_drivers[kRows] = {};
    CLabel*         m_cars[kRows] = {};
    CLabel*         m_times[kRows] = {};
    CArray<int32_t> m_classes;  // distinct classes of the cars, in catalogue order
    int             m_track = 0;
    int             m_class = 0;
};

class CLapTimeNameEntryScreen : public CBaseScreen {
public:
    enum ECommand : int { Submit = 4, Skip = 5 };
    static constexpr int kMaxName = 20;

    CLapTimeNameEntryScreen();
    void OnUpdate(float dt) override;
    void OnChildClosed(int result) override;
    void OnCommand(int id) override;
    void OnValueChanged(int id, int newValue, int oldValue) override;
    void OnAccept() override;
    void OnAcceptButton() override { AcceptClickedAsCommand(); }
    void OnBack() override;

    bool IsCommitted() const { return m_committed; }
    int  GetDots() const { return m_dots; }

private:
    void Commit();
    void WriteRecords();
    void Leave();

    bool  m_committed = false;
    bool  m_waiting   = false;  // a submission runs
    float m_dotsClock = 0.0f;
    int   m_dots      = 0;
};
