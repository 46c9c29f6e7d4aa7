#pragma once
// A small list of fixed-size records (copied in) or of pointers (stored as they are), grown to 16
// entries and then by doubling. Used where the caller wants result codes instead of a template.

#include "engine/core/StringUtil.h"

#include <cstdint>

enum EValueListKind : int32_t {
    ValueListValues     = 0,
    ValueListReferences = 1,
};

class CValueList {
public:
    CValueList(EValueListKind kind, int32_t entrySize);  // entrySize is a pointer's size for references
    CValueList(const CValueList&) = delete;
    CValueList& operator=(const CValueList&) = delete;
    ~CValueList();

    // E_FAIL for an entry size of 0; E_OUTOFMEMORY leaves the list as it was.
    HRESULT Add(const void* entry);
    // A value list gives the entry's address, a reference list the stored pointer. index < count.
    void*   GetPtr(int32_t index) const;
    bool    Contains(const void* entry) const;
    void    Clear();

    EValueListKind GetKind() const { return m_kind; }
    int32_t        GetEntrySize() const { return m_entrySize; }
    int32_t        GetCount() const { return m_count; }
    int32_t        GetCapacity() const { return m_capacity; }

private:
    EValueListKind m_kind      = ValueListValues;
    unsigned char* m_entries   = nullptr;
    int32_t        m_entrySize = 0;
    int32_t        m_count     = 0;
    int32_t        m_capacity  = 0;
};
