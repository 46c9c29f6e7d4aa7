#pragma once
// One career series: its events on given tracks, its opponents, its prizes and which cars may
// enter. Read from the "series.txt" of its folder.

#include "engine/core/Array.h"

#include <cstdint>

struct SeriesCarFilter {
    bool    utilityOnly = false;
    char    countryCode[32] = {};  // empty: any country
    int32_t minClass = 0;
    int32_t maxClass = 100;
};

struct SeriesEvent {
    char    track[260] = {};  // display name of the event's track, matched ignoring case
    int32_t laps = 2;
};

struct SeriesDriver {
    char    name[64] = {};
    char    car[260] = {};    // display name of a car definition
    char    skin[260] = {};   // name of one of that car's skins
    int32_t upgradeLevel = 0;
};

class CSeriesDefinition {
public:
    CSeriesDefinition() = default;
    CSeriesDefinition(const CSeriesDefinition&) = delete;
    CSeriesDefinition& operator=(const CSeriesDefinition&) = delete;
    virtual ~CSeriesDefinition();

    // False when "series.txt" cannot be read or holds what no series can (FindBadSeriesValue).
    bool Load(const char* folder);
    int  GetRacePrize(int placing) const;  // placing 0 is first

    char                  m_seriesName[128] = {};  // also the key of the career's results
    char                  m_folder[260] = {};
    int32_t               m_driverCount = 6;       // the player included: 1 .. kMaxSeriesDrivers
    int32_t               m_raceMoney[3] = {};     // first, second, stagger
    int32_t               m_seriesMoney[3] = {};   // first, second, stagger
    int32_t               m_upgrades = 0;
    SeriesCarFilter       m_carFilter;
    CArray<SeriesEvent*>  m_events;   // owned
    CArray<SeriesDriver>  m_drivers;  // driver count - 1 opponents
};
