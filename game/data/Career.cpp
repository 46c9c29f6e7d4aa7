/*
 * Keeps the state of a career: cars, credits, series results and the current choices, with its
 * saving and loading. The career owns the cars and results it points to, so copies duplicate them.
 * Buying a car, setting the current event and recording a result each end by saving the profiles;
 * selecting a car does not. Cars in a save that the catalogue lacks are kept as raw bytes and
 * written back unchanged. Save and Load must agree on every field and its order.
 */
#include "game/data/Career.h"

#include "game/data/Catalogue.h"
#include "game/data/CarDefinition.h"
#include "game/data/Profiles.h"
#include "game/data/SaveStream.h"
#include "game/data/SeriesDefinition.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// Bytes of a car record without deformation weights: name, skin, levels, owned flags, damage
// values and the weight count. Load uses it as the least size of a record, so it must follow any
// change to WriteCar.
constexpr size_t kCarRecordFixedSize = 128 + 4 + 4 * kNumUpgradeCategories +
                                       4 * kNumUpgradeCategories * kMaxUpgradeLevels + 4 * kNumCarDamageValues + 4;

// Skips empty slots and definitions that did not load, so a car whose folder fails to load counts
// as not installed.
const CCarDefinition* FindDefinition(const CArray<CCarDefinition*>& catalogue, const char* name)
{
    for (const CCarDefinition* car : catalogue) {
        if (car && car->m_loaded && strcasecmp(car->m_displayName, name) == 0)
            return car;
    }
    return nullptr;
}

// The order here is the record's format: Load reads the name and skin, ReadCarBody the rest.
void WriteCar(CSaveWriter& out, const CCareerCar& car)
{
    out.WriteText(car.m_definition ? car.m_definition->m_displayName : "", 128);
    out.WriteInt32(car.m_skin);
    for (int32_t level : car.m_levels)
        out.WriteInt32(level);
    for (const auto& category : car.m_owned) {
        for (int32_t owned : category)
            out.WriteInt32(owned);
    }
    for (float value : car.m_damage.values)
        out.WriteFloat(value);
    out.WriteInt32(car.m_deformation.GetSize());
    for (const DeformationWeight& weight : car.m_deformation) {
        out.WriteFloat(weight.x);
        out.WriteFloat(weight.y);
        out.WriteFloat(weight.z);
    }
}

// The part of a car record after its name and skin.
bool ReadCarBody(CSaveReader& in, CCareerCar& car)
{
    for (int32_t& level : car.m_levels)
        in.ReadInt32(level);
    for (auto& category : car.m_owned) {
        for (int32_t& owned : category)
            in.ReadInt32(owned);
    }
    for (float& value : car.m_damage.values)
        in.ReadFloat(value);
    int32_t count = 0;
    // The count is tested at 12 bytes, three floats, for each weight before it is used to size the
    // array.
    if (!in.ReadInt32(count) || !in.CountFits(count, 12))
        return false;
    car.m_deformation.SetSize(count);
    for (DeformationWeight& weight : car.m_deformation) {
        in.ReadFloat(weight.x);
        in.ReadFloat(weight.y);
        in.ReadFloat(weight.z);
    }
    return in.IsOk();
}

}  // namespace

void CarDamage::Reset()
{
    for (float& value : values)
        value = 0.0f;
}

CCareerCar::CCareerCar(CCarDefinition* car, int32_t skin) : m_definition(car), m_skin(skin)
{
    // Level 0 of each category is owned from the start.
    for (auto& category : m_owned)
        category[0] = 1;
}

// Resets the weights but keeps their number; the values in m_damage are not touched.
void CCareerCar::RepairBody()
{
    for (DeformationWeight& weight : m_deformation)
        weight = DeformationWeight{1.0f, 0.0f, 0.0f};
}

void CCareerCar::StoreDamageDeformation(const DeformationWeight* weights, int32_t count)
{
    // A negative count gives an empty array, and weights is then not read.
    m_deformation.SetSize(std::max(count, 0));
    for (int32_t i = 0; i < m_deformation.GetSize(); ++i)
        m_deformation[i] = weights[i];
}

CCareer::CCareer() { Reset(); }

CCareer::CCareer(const CCareer& other) { CopyFrom(other); }

CCareer& CCareer::operator=(const CCareer& other)
{
    // Without this test, assigning a career to itself would delete its cars before copying them.
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CCareer::~CCareer() { DeleteAll(); }

// The arrays are emptied after the deletes, so a second call has no stale pointers to delete
// again.
void CCareer::DeleteAll()
{
    for (CCareerCar* car : m_cars)
        delete car;
    m_cars.RemoveAll();
    for (SeriesResult* result : m_results)
        delete result;
    m_results.RemoveAll();
    m_detachedCars.clear();
}

void CCareer::CopyFrom(const CCareer& other)
{
    DeleteAll();
    m_credits = other.m_credits;
    // New objects are made for cars and results, or both careers would delete the same ones. The
    // order is kept, so m_currentCar stays valid as an index.
    for (const CCareerCar* car : other.m_cars)
        m_cars.Add(new CCareerCar(*car));
    m_currentCar = other.m_currentCar;
    for (const SeriesResult* result : other.m_results)
        m_results.Add(new SeriesResult(*result));
    std::memcpy(m_currentSeries, other.m_currentSeries, sizeof(m_currentSeries));
    m_currentEvent = other.m_currentEvent;
    m_detachedCars = other.m_detachedCars;
}

void CCareer::Reset()
{
    DeleteAll();
    m_credits = kStartingCredits;
    // -1 stands for no current car; GetCurrentCar then returns null.
    m_currentCar = -1;
    CopyTextField(m_currentSeries, sizeof(m_currentSeries), "");
    m_currentEvent = 0;
}

void CCareer::BuyCar(CCarDefinition* car, int skin)
{
    if (!car)
        return;
    m_credits -= car->m_price;
    m_cars.Add(new CCareerCar(car, skin));
    // The new car is the last one and becomes the current car. This comes before the save so that
    // the choice is stored too.
    m_currentCar = m_cars.GetSize() - 1;
    SaveProfiles();
}

void CCareer::SelectCar(int index)
{
    // With three cars, index 7 gives 2 and -4 gives 0. The empty case is handled apart because
    // std::clamp must not get an upper bound of -1 below its lower bound of 0.
    m_currentCar = m_cars.IsEmpty() ? -1 : std::clamp(index, 0, m_cars.GetSize() - 1);
}

CCareerCar* CCareer::GetCurrentCar() const
{
    if (m_currentCar < 0 || m_currentCar >= m_cars.GetSize())
        return nullptr;
    return m_cars[m_currentCar];
}

void CCareer::SetCurrentEvent(const char* seriesName, int event)
{
    CopyTextField(m_currentSeries, sizeof(m_currentSeries), seriesName);
    m_currentEvent = event;
    SaveProfiles();
}

const SeriesResult* CCareer::FindResult(const char* seriesName) const
{
    for (const SeriesResult* result : m_results) {
        if (strcasecmp(result->seriesName, seriesName) == 0)
            return result;
    }
    return nullptr;
}

void CCareer::RecordResult(const char* seriesName, int event, int placing)
{
    // The cast lets this method share the const search; the results themselves are created
    // non-const.
    SeriesResult* result = const_cast<SeriesResult*>(FindResult(seriesName));
    if (result) {
        // Keeps the best placing: after a 4, a 2 is stored, and a later 5 changes nothing. For a
        // first drive to replace kNotDriven, that value must be greater than any real placing.
        if (event >= 0 && event < result->placings.GetSize())
            result->placings[event] = std::min(result->placings[event], placing);
    } else {
        result = new SeriesResult;
        CopyTextField(result->seriesName, sizeof(result->seriesName), seriesName);
        // The series definition gives the number of events, and each starts as not driven.
        if (const CSeriesDefinition* series = FindSeriesDefinition(seriesName)) {
            result->placings.SetSize(series->m_events.GetSize());
            for (int32_t& stored : result->placings)
                stored = kNotDriven;
            if (event >= 0 && event < result->placings.GetSize())
                result->placings[event] = placing;
        }
        m_results.Add(result);
    }
    SaveProfiles();
}

// The result is the worst placing over the events: 1, 3 and 2 give 3. Undriven events take part
// with kNotDriven, so as the largest value it stands for the whole series until each event is
// driven.
int CCareer::GetSeriesPlacing(const char* seriesName) const
{
    const SeriesResult* result = FindResult(seriesName);
    if (!result)
        return kNotDriven;
    int worst = 0;
    for (int32_t placing : result->placings)
        worst = std::max(worst, placing);
    return worst;
}

int CCareer::CountSeriesRacesDone(const char* seriesName) const
{
    const SeriesResult* result = FindResult(seriesName);
    if (!result)
        return 0;
    int done = 0;
    for (int32_t placing : result->placings)
        done += placing != kNotDriven ? 1 : 0;
    return done;
}

int CCareer::GetSeriesResult(const char* seriesName, int event) const
{
    const SeriesResult* result = FindResult(seriesName);
    // A missing record and an event out of range both read as not driven.
    if (!result || event < 0 || event >= result->placings.GetSize())
        return kNotDriven;
    return result->placings[event];
}

bool CCareer::IsCurrentCarEligible(const SeriesCarFilter* filter) const
{
    const CCareerCar* car = GetCurrentCar();
    return car && car->m_definition && car->m_definition->IsEligible(filter);
}

bool CCareer::HasEligibleCar(const SeriesCarFilter* filter) const
{
    for (const CCareerCar* car : m_cars) {
        if (car->m_definition && car->m_definition->IsEligible(filter))
            return true;
    }
    return false;
}

void CCareer::Save(CSaveWriter& out) const
{
    out.WriteInt32(kVersion);
    // Installed and set-aside cars share one count: three installed and one set aside are written
    // as 4.
    out.WriteInt32(m_cars.GetSize() + static_cast<int32_t>(m_detachedCars.size()));
    for (const CCareerCar* car : m_cars)
        WriteCar(out, *car);
    // Set-aside records follow the installed cars, so m_currentCar is also that car's index in the
    // file. Their bytes can be written as they are because Load accepts only kVersion, which must
    // therefore change with the record layout.
    for (const std::vector<uint8_t>& record : m_detachedCars)
        out.WriteBytes(record.data(), record.size());
    out.WriteInt32(m_results.GetSize());
    for (const SeriesResult* result : m_results) {
        out.WriteText(result->seriesName, sizeof(result->seriesName));
        out.WriteInt32(result->placings.GetSize());
        for (int32_t placing : result->placings)
            out.WriteInt32(placing);
    }
    out.WriteInt32(m_currentCar);
    out.WriteText(m_currentSeries, sizeof(m_currentSeries));
    out.WriteInt32(m_currentEvent);
    out.WriteInt32(m_credits);
}

bool CCareer::Load(CSaveReader& in) { return Load(in, g_CarDefinitions); }

bool CCareer::Load(CSaveReader& in, const CArray<CCarDefinition*>& catalogue)
{
    int32_t version = 0;
    if (!in.ReadInt32(version) || version != kVersion)
        return false;

    // Everything is read into a separate career. On failure this one stays as it was, and the
    // destructor frees whatever had been read.
    CCareer read;
    int32_t carCount = 0;
    if (!in.ReadInt32(carCount) || !in.CountFits(carCount, kCarRecordFixedSize))
        return false;
    // File index of each car -> its index among the installed ones (-1 when set aside).
    std::vector<int32_t> placed;
    for (int32_t i = 0; i < carCount; ++i) {
        // Marks the start of the record, before the name, so that the whole of it can be kept if
        // the car is set aside.
        size_t start = in.GetPosition();
        char name[128];
        int32_t skin = 0;
        in.ReadText(name, sizeof(name));
        in.ReadInt32(skin);
        CCareerCar car(const_cast<CCarDefinition*>(FindDefinition(catalogue, name)), skin);
        // The body is read for unknown cars too: its length depends on the weight count, so this
        // is how the next record is found.
        if (!ReadCarBody(in, car))
            return false;
        if (!car.m_definition) {
            // A car no longer installed keeps its record: it comes back when the car does.
            read.m_detachedCars.push_back(in.BytesSince(start));
            placed.push_back(-1);
            continue;
        }
        for (int c = 0; c < kNumUpgradeCategories; ++c) {
            // The upgrade tables may be shorter than when the game was saved: with two records, a
            // saved level 3 becomes 1. An empty table gives last = -1, which is raised to 0.
            int32_t last = car.m_definition->m_upgrades[c].GetSize() - 1;
            car.m_levels[c] = std::clamp(car.m_levels[c], 0, std::max(last, 0));
        }
        // Must come before the Add, while the size is still the index the car is about to get.
        placed.push_back(read.m_cars.GetSize());
        read.m_cars.Add(new CCareerCar(car));
    }

    int32_t resultCount = 0;
    if (!in.ReadInt32(resultCount) || !in.CountFits(resultCount, 128 + 4))
        return false;
    for (int32_t r = 0; r < resultCount; ++r) {
        SeriesResult* result = new SeriesResult;
        // Added before it is filled, so that a return below frees it along with the career being
        // read.
        read.m_results.Add(result);
        int32_t placingCount = 0;
        in.ReadText(result->seriesName, sizeof(result->seriesName));
        if (!in.ReadInt32(placingCount) || !in.CountFits(placingCount, 4))
            return false;
        result->placings.SetSize(placingCount);
        for (int32_t& placing : result->placings)
            in.ReadInt32(placing);
    }
    int32_t currentCar = -1;
    in.ReadInt32(currentCar);
    in.ReadText(read.m_currentSeries, sizeof(read.m_currentSeries));
    in.ReadInt32(read.m_currentEvent);
    in.ReadInt32(read.m_credits);
    if (!in.IsOk())
        return false;

    // The saved index counts set-aside cars, so it is mapped through placed. If the second of
    // three cars is missing, placed is 0, -1, 1: a saved 2 becomes 1, and a saved 1 becomes -1 and
    // then falls back to 0 below. An index past the end selects the last installed car.
    if (currentCar >= 0 && currentCar < static_cast<int32_t>(placed.size()))
        read.m_currentCar = placed[static_cast<size_t>(currentCar)];
    else
        read.m_currentCar = currentCar < 0 ? -1 : read.m_cars.GetSize() - 1;
    if (read.m_currentCar < 0 && currentCar >= 0 && !read.m_cars.IsEmpty())
        read.m_currentCar = 0;  // the current car is not installed: fall back to the first
    *this = read;
    return true;
}
