/*
 * Keeps the fastest laps in a three-level table of owned pointers, from track path to car class to
 * entries sorted by time, and moves it to and from disk. AddRecord finds or creates each level and
 * keeps a class sorted and within kLapRecordsPerClass. Loading goes through Load, Read and
 * ReadTables, which fill the same table and then restore that order and limit. Freeing starts at
 * Clear and runs down through the destructors. Write and ReadTables must agree on the order of
 * fields, and the free functions at the end apply all this to g_LapRecords in the save folder.
 */
#include "game/data/LapRecords.h"

#include "game/data/CarDefinition.h"
#include "game/data/SaveFile.h"
#include "game/data/SaveStream.h"
#include "game/data/TrackDefinition.h"

#include "platform/system/System.h"

#include <algorithm>
#include <string>
#include <strings.h>
#include <vector>

CLapRecords g_LapRecords;

namespace {

// The braces zero the whole entry first, so no byte of either name field starts out uninitialised.
// The caller owns the result until it is added to a class's m_entries, whose destructor deletes
// it.
LapRecordEntry* NewEntry(const char* carName, const char* driverName, int32_t lapTime)
{
    LapRecordEntry* entry = new LapRecordEntry{};
    CopyTextField(entry->driverName, sizeof(entry->driverName), driverName);
    CopyTextField(entry->carName, sizeof(entry->carName), carName);
    entry->lapTime = lapTime;
    return entry;
}

CarClassLapRecords* NewClass(int32_t carClass)
{
    CarClassLapRecords* records = new CarClassLapRecords;
    records->m_carClass = carClass;
    return records;
}

CarClassLapRecords* FindClassIn(const TrackLapRecords* track, int32_t carClass)
{
    for (CarClassLapRecords* records : track->m_classes) {
        if (records->m_carClass == carClass)
            return records;
    }
    return nullptr;
}

}  // namespace

CarClassLapRecords::~CarClassLapRecords()
{
    for (LapRecordEntry* entry : m_entries)
        delete entry;
    m_entries.RemoveAll();
}

TrackLapRecords::~TrackLapRecords()
{
    for (CarClassLapRecords* records : m_classes)
        delete records;
    m_classes.RemoveAll();
}

CLapRecords::~CLapRecords() { Clear(); }

void CLapRecords::Clear()
{
    for (TrackLapRecords* track : m_tracks)
        delete track;
    m_tracks.RemoveAll();
}

// A linear search that ignores case, so paths differing only in case share one table. The pointer
// is good until Clear, or a Read that gets past the version check, deletes the track.
const TrackLapRecords* CLapRecords::FindTrack(const char* trackPath) const
{
    for (const TrackLapRecords* track : m_tracks) {
        if (strcasecmp(track->m_trackPath, trackPath) == 0)
            return track;
    }
    return nullptr;
}

const CarClassLapRecords* CLapRecords::FindClass(const char* trackPath, int32_t carClass) const
{
    const TrackLapRecords* track = FindTrack(trackPath);
    return track ? FindClassIn(track, carClass) : nullptr;
}

// The track's path and the car's class pick the table; the display name is only text stored in the
// entry.
bool CLapRecords::AddRecord(const CTrackDefinition* track, const CCarDefinition* car, const char* driverName,
                            int32_t lapTime, bool commit)
{
    if (!track || !car)
        return false;
    return AddRecord(track->m_path, car->m_carClass, car->m_displayName, driverName, lapTime, commit);
}

// Decides and, with commit, inserts in one pass, so a call with commit false changes nothing and
// gives the answer a committing call would give on the same table. A track or class that has no
// table yet takes any lap that is not negative.
bool CLapRecords::AddRecord(const char* trackPath, int32_t carClass, const char* carName, const char* driverName,
                            int32_t lapTime, bool commit)
{
    // No lap takes less than no time; the file could not keep such a record either.
    if (lapTime < 0)
        return false;
    TrackLapRecords* track = const_cast<TrackLapRecords*>(FindTrack(trackPath));
    if (!track) {
        if (commit) {
            track = new TrackLapRecords;
            CopyTextField(track->m_trackPath, sizeof(track->m_trackPath), trackPath);
            CarClassLapRecords* records = NewClass(carClass);
            records->m_entries.Add(NewEntry(carName, driverName, lapTime));
            track->m_classes.Add(records);
            m_tracks.Add(track);
        }
        return true;
    }
    CarClassLapRecords* records = FindClassIn(track, carClass);
    if (!records) {
        if (commit) {
            records = NewClass(carClass);
            records->m_entries.Add(NewEntry(carName, driverName, lapTime));
            track->m_classes.Add(records);
        }
        return true;
    }
    CArray<LapRecordEntry*>& entries = records->m_entries;
    for (int32_t i = 0; i < entries.GetSize(); ++i) {
        // Strictly slower, so a lap equal to a stored time ranks behind it. With 100, 200 and 200
        // stored, a new 200 passes all three and is appended, while 150 is inserted at index 1.
        if (entries[i]->lapTime > lapTime) {
            if (commit) {
                entries.InsertAt(i, NewEntry(carName, driverName, lapTime));
                // Only a class that was already full is now too long. Its last entry, the slowest,
                // is deleted before its slot is removed, since the array holds plain pointers.
                while (entries.GetSize() > kLapRecordsPerClass) {
                    delete entries[entries.GetSize() - 1];
                    entries.RemoveAt(entries.GetSize() - 1);
                }
            }
            return true;
        }
    }
    // Reached when no stored time is slower. A full class then has no place for the lap, not even
    // for one that ties the tenth.
    if (entries.GetSize() >= kLapRecordsPerClass)
        return false;
    if (commit)
        entries.Add(NewEntry(carName, driverName, lapTime));
    return true;
}

// Each count goes before its items, as ReadTables expects. Inside an entry the car's name comes
// before the driver's, the reverse of the struct, so the struct is no guide to the file layout.
void CLapRecords::Write(CSaveWriter& out) const
{
    out.WriteInt32(kVersion);
    out.WriteInt32(m_tracks.GetSize());
    for (const TrackLapRecords* track : m_tracks) {
        out.WriteText(track->m_trackPath, sizeof(track->m_trackPath));
        out.WriteInt32(track->m_classes.GetSize());
        for (const CarClassLapRecords* records : track->m_classes) {
            out.WriteInt32(records->m_carClass);
            out.WriteInt32(records->m_entries.GetSize());
            for (const LapRecordEntry* entry : records->m_entries) {
                out.WriteInt32(entry->lapTime);
                out.WriteText(entry->carName, sizeof(entry->carName));
                out.WriteText(entry->driverName, sizeof(entry->driverName));
            }
        }
    }
}

bool CLapRecords::Read(CSaveReader& in)
{
    // Checked before Clear, so a file of another version leaves the table in memory untouched.
    int32_t version = 0;
    if (!in.ReadInt32(version) || version != kVersion)
        return false;
    Clear();
    if (!ReadTables(in)) {
        // A table read in part would be saved over the whole file: keep nothing.
        Clear();
        return false;
    }
    // Only this program writes the file, and it writes each track and class once, fastest first,
    // ten at most; a file that breaks that is brought back to it.
    for (TrackLapRecords* track : m_tracks) {
        for (CarClassLapRecords* records : track->m_classes) {
            CArray<LapRecordEntry*>& entries = records->m_entries;
            // Stable, so of equal times the one stored first keeps ranking first.
            std::stable_sort(entries.begin(), entries.end(),
                             [](const LapRecordEntry* a, const LapRecordEntry* b) { return a->lapTime < b->lapTime; });
            // Merged classes can exceed the limit: eight entries joined by five make thirteen, and
            // after the sort the last three are the slowest and go. Cutting before the sort could
            // lose fast laps.
            while (entries.GetSize() > kLapRecordsPerClass) {
                delete entries[entries.GetSize() - 1];
                entries.RemoveAt(entries.GetSize() - 1);
            }
        }
    }
    return true;
}

bool CLapRecords::ReadTables(CSaveReader& in)
{
    // Nothing is sized from a count: every record is read on its own, so a damaged count ends at
    // the end of the file.
    int32_t trackCount = 0;
    if (!in.ReadInt32(trackCount) || trackCount < 0)
        return false;
    for (int32_t t = 0; t < trackCount; ++t) {
        char path[260];
        int32_t classCount = 0;
        if (!in.ReadText(path, sizeof(path)) || !in.ReadInt32(classCount) || classCount < 0)
            return false;
        // A track stored twice is one table: its classes join the first one's.
        TrackLapRecords* track = const_cast<TrackLapRecords*>(FindTrack(path));
        if (!track) {
            track = new TrackLapRecords;
            CopyTextField(track->m_trackPath, sizeof(track->m_trackPath), path);
            // Added before its classes are read, so that if a later read fails, the Clear in Read
            // can free it.
            m_tracks.Add(track);
        }
        for (int32_t c = 0; c < classCount; ++c) {
            int32_t carClass = 0;
            int32_t entryCount = 0;
            if (!in.ReadInt32(carClass) || !in.ReadInt32(entryCount) || entryCount < 0)
                return false;
            CarClassLapRecords* records = FindClassIn(track, carClass);
            if (!records) {
                records = NewClass(carClass);
                track->m_classes.Add(records);
            }
            for (int32_t e = 0; e < entryCount; ++e) {
                int32_t lapTime = 0;
                char carName[256];
                char driverName[256];
                // The three results are not checked one by one; IsOk answers for all of them
                // before an entry is made. A negative time is rejected only after both names are
                // read, which leaves the reader at the start of the next entry.
                in.ReadInt32(lapTime);
                in.ReadText(carName, sizeof(carName));
                in.ReadText(driverName, sizeof(driverName));
                if (!in.IsOk())
                    return false;
                // No lap takes less than no time; such an entry is dropped and the rest kept.
                if (lapTime < 0) {
                    sys::DebugOutput("RECORDS: dropped a lap of %d steps on %s\n", lapTime, track->m_trackPath);
                    continue;
                }
                records->m_entries.Add(NewEntry(carName, driverName, lapTime));
            }
        }
    }
    return true;
}

bool CLapRecords::Load(const char* path)
{
    std::vector<uint8_t> bytes;
    if (!ReadSaveFile(path, bytes))
        return false;
    CSaveReader in(bytes);
    if (Read(in))
        return true;
    // What could not be read would be gone after the next save: keep the file as it was.
    if (!bytes.empty())
        KeepBackup(path, kLapRecordsBackupName, bytes);
    return false;
}

bool CLapRecords::Save(const char* path) const
{
    CSaveWriter out;
    Write(out);
    return WriteSaveFile(path, out.GetBytes());
}

// An empty path means there is no save folder: nothing is read and the table in memory stays as it
// is.
bool LoadLapRecords()
{
    std::string path = GetSaveFilePath(kLapRecordsFileName);
    return !path.empty() && g_LapRecords.Load(path.c_str());
}

bool SaveLapRecords()
{
    std::string path = GetSaveFilePath(kLapRecordsFileName);
    return !path.empty() && g_LapRecords.Save(path.c_str());
}
