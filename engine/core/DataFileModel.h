// The section/key/value model and its getters, shared by CDataFile (enciphered form) and
// CDataFileNoPak (plain text). Only the readers differ.
#pragma once

#include <cstdint>

#include "engine/core/Array.h"
#include "engine/core/Str.h"

struct DataFileEntry
{
    using ByteMovable = void; // an int and two CStr: CArray may move it by byte copy

    int32_t             section = 0; // index into the file's section list
    VelkaroEngine::CStr key;
    VelkaroEngine::CStr value;
};

class CDataFileModel
{
public:
    // First entry in file order whose section is named section and whose key is key; the section
    // "" also finds the keys of section 0. Exact, case-sensitive. An entry whose index names no
    // section (a damaged file) is found by the "" rule only.
    const DataFileEntry* Find(const char* key, const char* section) const;

    float       GetFloat(const char* key, const char* section, float def) const;      // leading decimal, else 0
    int32_t     GetInt(const char* key, const char* section, int32_t def) const;      // leading integer, else 0
    uint32_t    GetLong(const char* key, const char* section, uint32_t def) const;    // 64-bit parse, low 32 bits
    const char* GetString(const char* key, const char* section) const;                // never null
    const char* GetStringOr(const char* key, const char* section, const char* def) const;
    void        GetColour(const char* section, float (&out)[4], float r, float g, float b) const; // alpha 1
    void        GetVector(const char* section, float (&out)[3], float x, float y, float z) const;
    bool        HasSection(const char* name) const;                                   // exact name

    int32_t              GetSectionCount() const { return m_sections.GetSize(); }
    const char*          GetSectionName(int32_t index) const { return m_sections[index].GetText(); }
    int32_t              GetEntryCount() const { return m_entries.GetSize(); }
    const DataFileEntry& GetEntry(int32_t index) const { return m_entries[index]; }

protected:
    CDataFileModel() = default;
    ~CDataFileModel() = default;
    void ClearModel();

    CArray<VelkaroEngine::CStr> m_sections;        // in file order
    CArray<DataFileEntry>       m_entries;         // in file order
    char                        m_emptyText[1] = {0};
};
