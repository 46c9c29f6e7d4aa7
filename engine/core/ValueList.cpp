/*
 * Stores fixed-size entries back to back in one byte block, either as copied records or as raw
 * pointers. Add grows the block when it is full, and lookups find an entry by multiplying its
 * index by the entry size. In a reference list the pointed-to objects stay the caller's, and
 * clearing frees only the block.
 */
#include "engine/core/ValueList.h"

#include <cassert>
#include <cstring>
#include <new>

namespace {

// Entry blocks stay below what a signed 32-bit byte count can address.
constexpr int64_t kMaxBlockBytes = INT32_MAX;

}  // namespace

CValueList::CValueList(EValueListKind kind, int32_t entrySize)
    : m_kind(kind), m_entrySize(kind == ValueListReferences ? static_cast<int32_t>(sizeof(void*)) : entrySize)
{
}

CValueList::~CValueList() { delete[] m_entries; }

void CValueList::Clear()
{
    delete[] m_entries;
    m_entries = nullptr;
    m_count = 0;
    m_capacity = 0;
}

HRESULT CValueList::Add(const void* entry)
{
    if (m_entrySize <= 0)
        return E_FAIL;
    // Null is refused only for values, which must be read from; a reference list may store it as
    // an entry.
    if (m_kind == ValueListValues && !entry)
        return E_INVALIDARG;
    if (m_count >= m_capacity) {
        int64_t capacity = m_capacity == 0 ? 16 : int64_t{m_capacity} * 2;
        // The size is computed in 64 bits and checked before any narrowing. Twelve-byte entries
        // start with 16 * 12 = 192 bytes. As an entry is at least one byte, passing the check also
        // means the capacity fits int32_t.
        int64_t bytes = capacity * m_entrySize;
        if (bytes > kMaxBlockBytes)
            return E_OUTOFMEMORY;
        auto* block = new (std::nothrow) unsigned char[static_cast<size_t>(bytes)];
        if (!block)
            return E_OUTOFMEMORY;
        if (m_entries)
            std::memcpy(block, m_entries, static_cast<size_t>(m_count) * static_cast<size_t>(m_entrySize));
        // Addresses that GetPtr returned for a value list end here, so callers must not hold them
        // across an Add that grows the list.
        delete[] m_entries;
        m_entries = block;
        m_capacity = static_cast<int32_t>(capacity);
    }
    unsigned char* slot = m_entries + static_cast<size_t>(m_count) * static_cast<size_t>(m_entrySize);
    // For references the pointer itself is the entry, hence the address of the parameter.
    if (m_kind == ValueListReferences)
        std::memcpy(slot, &entry, sizeof(void*));
    else
        std::memcpy(slot, entry, static_cast<size_t>(m_entrySize));
    ++m_count;
    return S_OK;
}

void* CValueList::GetPtr(int32_t index) const
{
    assert(index >= 0 && index < m_count);
    unsigned char* slot = m_entries + static_cast<size_t>(index) * static_cast<size_t>(m_entrySize);
    if (m_kind == ValueListValues)
        return slot;
    void* stored = nullptr;
    std::memcpy(&stored, slot, sizeof(void*));
    return stored;
}

// References match by address, values by all their bytes, including any padding. A null entry can
// match only in a reference list.
bool CValueList::Contains(const void* entry) const
{
    for (int32_t i = 0; i < m_count; ++i) {
        unsigned char* slot = m_entries + static_cast<size_t>(i) * static_cast<size_t>(m_entrySize);
        if (m_kind == ValueListReferences) {
            void* stored = nullptr;
            std::memcpy(&stored, slot, sizeof(void*));
            if (stored == entry)
                return true;
        } else if (entry && std::memcmp(slot, entry, static_cast<size_t>(m_entrySize)) == 0) {
            return true;
        }
    }
    return false;
}
