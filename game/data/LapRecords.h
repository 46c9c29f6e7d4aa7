#pragma once
// The best laps driven on this machine: per track path, per car class, the ten fastest laps with
// the driver's and the car's names. Saved as "records.dat".

#include "engine/core/Array.h"

#include <cstdint>

class CTrackDefinition;
class CCarDefinition;
class CSaveWriter;
class CSaveReader;

inline constexpr int kLapRecordsPerClass = 10;

struct LapRecordEntry {
    char    driverName[256];
    char    carName[256];   // the car definition's display name
    int32_t lapTime;        // steps of 1/49 s, plain (not masked)
};

class CarClassLapRecords {
public:
    virtual ~CarClassLapRecords();

    int32_t                 m_carClass = 0;
    CArray<LapRecordEntry*> m_entries;  // owned, fastest first, at most ten
};

class TrackLapRecords {
public:
    virtual ~TrackLapRecords();

    char                        m_trackPath[260] = {};
    CArray<CarClassLapRecords*> m_classes;  // owned, in the order first added or read
};

class CLapRecords {
public:
    static constexpr int32_t kVersion = 1;

    CLapRecords() = default;
    CLapRecords(const CLapRecords&) = delete;
    CLapRecords& operator=(const CLapRecords&) = delete;
    virtual ~CLapRecords();

    // False when the file is missing, unreadable or of another version: the table is then left as
    // it was. False too for a file cut short or with an impossible count: the table is then empty.
    // Either way a file that was there but could not be read is copied to "records.dat.bak" beside
    // it, so the next save cannot lose it. What loads is brought to the table's own rules: a track
    // or class stored twice is merged, each class sorted and cut to its ten fastest, and a negative
    // lap time dropped.
    bool Load(const char* path);
    bool Save(const char* path) const;  // false when the file cannot be written; the old one stays

    // True when the lap would enter the table of the track's path and the car's class; commit
    // inserts it. Names are copied up to 255 characters. A negative lap time never qualifies.
    bool AddRecord(const CTrackDefinition* track, const CCarDefinition* car, const char* driverName,
                   int32_t lapTime, bool commit);
    bool AddRecord(const char* trackPath, int32_t carClass, const char* carName, const char* driverName,
                   int32_t lapTime, bool commit);

    void Clear();

    const TrackLapRecords*    FindTrack(const char* trackPath) const;  // path compared ignoring case
    const CarClassLapRecords* FindClass(const char* trackPath, int32_t carClass) const;

    void Write(CSaveWriter& out) const;
    bool Read(CSaveReader& in);  // see Load

    CArray<TrackLapRecords*> m_tracks;  // owned, in the order first added or read

private:
    bool ReadTables(CSaveReader& in);
};

extern CLapRecords g_LapRecords;

inline constexpr const char* kLapRecordsFileName = "records.dat";
inline constexpr const char* kLapRecordsBackupName = "records.dat.bak";
// g_LapRecords from and to the save folder's "records.dat".
bool LoadLapRecords();
bool SaveLapRecords();
