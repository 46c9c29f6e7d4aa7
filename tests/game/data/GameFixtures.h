#pragma once
// Catalogue entries built in memory, and a fixture that leaves the global lists and the save
// folder as it found them.

#include "Fixtures.h"
#include "game/data/CarDefinition.h"
#include "game/data/Catalogue.h"
#include "game/data/Profiles.h"
#include "game/data/SaveFile.h"
#include "game/data/SaveStream.h"
#include "game/data/SeriesDefinition.h"
#include "game/data/TrackDefinition.h"
#include "game/data/UserProfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace fixtures {

// A loaded car with four levels in every upgrade category (the stock one and three stages).
inline CCarDefinition* AddCar(const char* name, int32_t price = 10000, int32_t carClass = 1)
{
    CCarDefinition* car = new CCarDefinition;
    CopyTextField(car->m_displayName, sizeof(car->m_displayName), name);
    std::string folder = std::string("data\\cars\\") + name;
    CopyTextField(car->m_folder, sizeof(car->m_folder), folder.c_str());
    car->m_price = price;
    car->m_carClass = carClass;
    car->m_loaded = true;
    for (CArray<UpgradeRecord>& table : car->m_upgrades) {
        for (int level = 0; level < 4; ++level)
            table.Add(UpgradeRecord{});
    }
    g_CarDefinitions.Add(car);
    return car;
}

inline CSeriesDefinition* AddSeries(const char* name, int events)
{
    CSeriesDefinition* series = new CSeriesDefinition;
    CopyTextField(series->m_seriesName, sizeof(series->m_seriesName), name);
    for (int i = 0; i < events; ++i)
        series->m_events.Add(new SeriesEvent);
    g_SeriesDefinitions.Add(series);
    return series;
}

class GameDataTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override
    {
        Reset();
        InjectSaveFault(ESaveFault::None);
    }

    static void Reset()
    {
        DeleteProfiles();
        DeleteCarDefinitions();
        DeleteSeriesDefinitions();
        DeleteTrackDefinitions();
        g_DefaultProfile.m_career.Reset();
    }

    SaveHome m_home;
};

}  // namespace fixtures
