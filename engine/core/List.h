#pragma once
// Doubly linked list whose nodes come from blocks of a fixed count, with a free list. There is no
// removal of single nodes: the list grows until RemoveAll empties it and frees every block.

#include <cstdint>
#include <new>
#include <utility>

template <class T>
class CList {
public:
    struct Node {
        Node* m_next;
        Node* m_prev;
        T     m_value;
    };

    explicit CList(int32_t blockSize = 10) : m_blockSize(blockSize > 0 ? blockSize : 1) {}
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;
    ~CList() { RemoveAll(); }

    Node*       GetHead() { return m_head; }
    const Node* GetHead() const { return m_head; }
    Node*       GetTail() { return m_tail; }
    const Node* GetTail() const { return m_tail; }
    int32_t     GetCount() const { return m_count; }
    bool        IsEmpty() const { return m_count == 0; }
    int32_t     GetBlockSize() const { return m_blockSize; }
    int32_t     GetBlockCount() const;

    Node* AddTail(T value);  // returns the new node
    Node* NewNode(Node* prev, Node* next);
    void  RemoveAll();

private:
    // A block is this header followed by m_blockSize node slots.
    struct alignas(Node) BlockHeader {
        BlockHeader* m_previous;
    };
    // An unused slot holds only its link in the free list.
    struct FreeSlot {
        FreeSlot* m_next;
    };
    static_assert(sizeof(FreeSlot) <= sizeof(Node));

    Node*        m_head      = nullptr;
    Node*        m_tail      = nullptr;
    int32_t      m_count     = 0;
    FreeSlot*    m_free      = nullptr;
    BlockHeader* m_blocks    = nullptr;
    int32_t      m_blockSize = 10;
};

template <class T>
int32_t CList<T>::GetBlockCount() const
{
    int32_t count = 0;
    for (BlockHeader* block = m_blocks; block; block = block->m_previous)
        ++count;
    return count;
}

template <class T>
typename CList<T>::Node* CList<T>::AddTail(T value)
{
    Node* node = NewNode(m_tail, nullptr);
    node->m_value = std::move(value);
    if (m_tail)
        m_tail->m_next = node;
    else
        m_head = node;
    m_tail = node;
    return node;
}

template <class T>
typename CList<T>::Node* CList<T>::NewNode(Node* prev, Node* next)
{
    if (!m_free) {
        size_t bytes = sizeof(BlockHeader) + sizeof(Node) * static_cast<size_t>(m_blockSize);
        auto* raw = static_cast<unsigned char*>(::operator new(bytes, std::align_val_t(alignof(BlockHeader))));
        auto* block = ::new (raw) BlockHeader{m_blocks};
        m_blocks = block;
        // Pushed in reverse, so a fresh block hands out its nodes in address order.
        unsigned char* slots = raw + sizeof(BlockHeader);
        for (int32_t i = m_blockSize - 1; i >= 0; --i)
            m_free = ::new (static_cast<void*>(slots + sizeof(Node) * static_cast<size_t>(i))) FreeSlot{m_free};
    }
    FreeSlot* slot = m_free;
    m_free = slot->m_next;
    Node* node = ::new (static_cast<void*>(slot)) Node{next, prev, T()};
    ++m_count;
    return node;
}

template <class T>
void CList<T>::RemoveAll()
{
    for (Node* node = m_head; node;) {
        Node* next = node->m_next;
        node->~Node();
        node = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
    m_free = nullptr;
    while (m_blocks) {
        BlockHeader* previous = m_blocks->m_previous;
        ::operator delete(static_cast<void*>(m_blocks), std::align_val_t(alignof(BlockHeader)));
        m_blocks = previous;
    }
}
