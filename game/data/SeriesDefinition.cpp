/*
 * Loads one career series from its text file and works out race prizes from the money values read.
 * Load vets the parsed file before it stores anything, so a refused file leaves the members as
 * they were. Events are heap records that the destructor frees, while opponents are stored by
 * value.
 */
#include "game/data/SeriesDefinition.h"

#include "engine/core/DataFile.h"
#include "game/data/DefinitionChecks.h"
#include "game/data/SaveStream.h"

#include "platform/system/System.h"

#include <algorithm>
#include <string>

CSeriesDefinition::~CSeriesDefinition()
{
    // Load allocated these one by one and the array holds bare pointers, so they are deleted
    // before the array forgets them.
    for (SeriesEvent* event : m_events)
        delete event;
    m_events.RemoveAll();
    m_drivers.RemoveAll();
}

bool CSeriesDefinition::Load(const char* folder)
{
    CDataFile file;
    std::string path = std::string(folder) + "\\series.txt";
    if (!file.Load(path.c_str()))
        return false;
    std::string bad = FindBadSeriesValue(file);
    if (!bad.empty()) {
        sys::DebugOutput("SERIES: %s: %s cannot be used\n", path.c_str(), bad.c_str());
        return false;
    }

    CopyTextField(m_folder, sizeof(m_folder), folder);
    CopyTextField(m_seriesName, sizeof(m_seriesName), file.GetString("SeriesName", ""));
    // The count includes the player: at most 0 is the player alone, with no opponents.
    m_driverCount = std::max(file.GetInt("NumDrivers", "", 6), 1);
    int32_t eventCount = file.GetInt("NumEvents", "", 0);
    m_raceMoney[0] = file.GetInt("FirstMoney", "RaceMoney", 0);
    m_raceMoney[1] = file.GetInt("SecondMoney", "RaceMoney", 0);
    m_raceMoney[2] = file.GetInt("MoneyStagger", "RaceMoney", 0);
    m_seriesMoney[0] = file.GetInt("FirstMoney", "SeriesMoney", 0);
    m_seriesMoney[1] = file.GetInt("SecondMoney", "SeriesMoney", 0);
    m_seriesMoney[2] = file.GetInt("MoneyStagger", "SeriesMoney", 0);
    m_carFilter.utilityOnly = file.GetInt("Utility", "Restrictions", 0) != 0;
    m_carFilter.minClass = file.GetInt("MinClass", "Restrictions", 0);
    m_carFilter.maxClass = file.GetInt("MaxClass", "Restrictions", 100);
    CopyTextField(m_carFilter.countryCode, sizeof(m_carFilter.countryCode),
                  file.GetString("CountryCode", "Restrictions"));
    m_upgrades = file.GetInt("Upgrades", "Restrictions", 1);

    // Numbered sections only exist when written: a count far past them reads defaults, so the
    // counts are bounded to keep a damaged file from building millions of empty records.
    constexpr int32_t kMaxRecords = 4096;
    // Event sections are numbered from 1: a count of 3 reads "Event 1" to "Event 3", and a zero or
    // negative count gives no events.
    for (int32_t i = 1; i <= std::min(eventCount, kMaxRecords); ++i) {
        std::string section = "Event " + std::to_string(i);
        SeriesEvent* event = new SeriesEvent;
        CopyTextField(event->track, sizeof(event->track), file.GetString("Track", section.c_str()));
        event->laps = file.GetInt("NumLaps", section.c_str(), 2);
        m_events.Add(event);
    }
    // The player takes one of the places, so NumDrivers 6 reads "Driver 1" to "Driver 5" and a
    // count of 1 reads none.
    for (int32_t i = 1; i < m_driverCount; ++i) {
        std::string section = "Driver " + std::to_string(i);
        SeriesDriver driver;
        CopyTextField(driver.name, sizeof(driver.name), file.GetStringOr("Name", section.c_str(), "unamed"));
        CopyTextField(driver.car, sizeof(driver.car), file.GetString("Car", section.c_str()));
        CopyTextField(driver.skin, sizeof(driver.skin), file.GetString("Skin", section.c_str()));
        driver.upgradeLevel = file.GetInt("CarUpgradeLevel", section.c_str(), 0);
        m_drivers.Add(driver);
    }
    return true;
}

// First and second place have prizes of their own; from third place on, the stagger is taken off
// the second prize once for each further place.
int CSeriesDefinition::GetRacePrize(int placing) const
{
    if (placing <= 0)
        return m_raceMoney[0];
    if (placing == 1)
        return m_raceMoney[1];
    // With a second prize of 600 and a stagger of 250, placing 2 pays 350, placing 3 pays 100 and
    // placing 4 would come to -150, so it pays 0. The sum is done in 64 bits because a large
    // stagger times the placing can pass the int range.
    int64_t prize = int64_t{m_raceMoney[1]} - int64_t{placing - 1} * m_raceMoney[2];
    return static_cast<int>(std::max<int64_t>(prize, 0));
}
