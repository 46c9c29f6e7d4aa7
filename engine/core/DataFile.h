// Section/key/value data file, read from its enciphered form "<name>.enc" (written by the
// content tool). Keys are always read with a default: a missing key never fails a load.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/DataFileModel.h"

class CDataFile : public CDataFileModel
{
public:
    CDataFile() = default;
    CDataFile(const CDataFile&) = delete;
    CDataFile& operator=(const CDataFile&) = delete;
    virtual ~CDataFile() = default;

    // Reads textPath + ".enc" (at most 259 characters; a longer name is a failed load).
    bool Load(const char* textPath);
    // False, with the contents unchanged, when the file cannot be opened or is empty. Otherwise
    // replaces the contents with what the file holds (a file cut short keeps what was read), sets
    // the modified flag when the stored checksum does not match, and returns true.
    bool LoadEnc(const char* path);
    void Clear();

    bool IsModified() const { return m_modified; }                 // set by every load

private:
    struct Reader;
    static void ReadEncString(Reader& in, VelkaroEngine::CStr& out);

    bool m_modified = false;
};
