#pragma once
// Growable array {data, size, capacity, growBy}. When it must grow, the capacity becomes the larger
// of the size needed and capacity + step, where the step is growBy, or size/8 clamped to 4..1024
// when growBy is 0. The first block is exactly the size asked for; size 0 frees the block.
// New elements are zero-filled, then constructed.
//
// Reallocation and removal move elements by byte copy when the type allows it: trivially copyable
// types, and classes that declare `using ByteMovable = void;` (CStr). Any other type is moved with
// its move constructor, so a CArray of standard-library objects stays sound.

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace array_detail {

template <class T>
concept ByteMovable = std::is_trivially_copyable_v<T> || requires { typename T::ByteMovable; };

template <class T>
void Construct(T* at, int32_t count)
{
    if (count <= 0)
        return;
    std::memset(static_cast<void*>(at), 0, sizeof(T) * static_cast<size_t>(count));
    if constexpr (!std::is_trivially_default_constructible_v<T>) {
        for (int32_t i = 0; i < count; ++i)
            ::new (static_cast<void*>(at + i)) T();
    }
}

template <class T>
void Destroy(T* at, int32_t count)
{
    if constexpr (!std::is_trivially_destructible_v<T>) {
        for (int32_t i = 0; i < count; ++i)
            at[i].~T();
    }
}

// Moves count live elements to raw memory; the source is left raw.
template <class T>
void Relocate(T* to, T* from, int32_t count)
{
    if (count <= 0)
        return;
    if constexpr (ByteMovable<T>) {
        std::memmove(static_cast<void*>(to), static_cast<const void*>(from), sizeof(T) * static_cast<size_t>(count));
    } else {
        for (int32_t i = 0; i < count; ++i) {
            ::new (static_cast<void*>(to + i)) T(std::move(from[i]));
            from[i].~T();
        }
    }
}

}  // namespace array_detail

template <class T>
class CArray {
public:
    CArray() = default;
    CArray(const CArray& other) : m_growBy(other.m_growBy) { Copy(other); }
    CArray(CArray&& other) noexcept { Swap(other); }
    CArray& operator=(const CArray& other)
    {
        if (this != &other)
            Copy(other);
        return *this;
    }
    CArray& operator=(CArray&& other) noexcept
    {
        if (this != &other) {
            SetSize(0);
            Swap(other);
        }
        return *this;
    }
    ~CArray() { SetSize(0); }

    int32_t  GetSize() const { return m_size; }
    int32_t  GetCapacity() const { return m_capacity; }
    int32_t  GetGrowBy() const { return m_growBy; }
    bool     IsEmpty() const { return m_size == 0; }
    T*       GetData() { return m_data; }
    const T* GetData() const { return m_data; }

    T& operator[](int32_t index)
    {
        assert(index >= 0 && index < m_size);
        return m_data[index];
    }
    const T& operator[](int32_t index) const
    {
        assert(index >= 0 && index < m_size);
        return m_data[index];
    }
    T&       GetAt(int32_t index) { return (*this)[index]; }
    const T& GetAt(int32_t index) const { return (*this)[index]; }
    void     SetAt(int32_t index, T value) { (*this)[index] = std::move(value); }

    T*       begin() { return m_data; }
    T*       end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }

    // growBy -1 keeps the current step.
    void SetSize(int32_t newSize, int32_t growBy = -1);
    void RemoveAll() { SetSize(0); }
    // Room for capacity elements, the size unchanged: for a loader that knows how many elements
    // it is about to add, which the automatic step (at most 1024 a time) would copy over and over.
    // Never shrinks; growth beyond it follows the usual step.
    void Reserve(int32_t capacity);

    // The value comes by value: adding an element of this same array survives the reallocation.
    void    SetAtGrow(int32_t index, T value);
    int32_t Add(T value)
    {
        int32_t index = m_size;
        SetAtGrow(index, std::move(value));
        return index;
    }
    void RemoveAt(int32_t index, int32_t count = 1);
    void InsertAt(int32_t index, T value, int32_t count = 1);

    // Element-wise assignment of another array's elements; this array's step is kept.
    void Copy(const CArray& other);

private:
    static T* Allocate(int32_t count) { return std::allocator<T>().allocate(static_cast<size_t>(count)); }
    void      Free()
    {
        if (m_data)
            std::allocator<T>().deallocate(m_data, static_cast<size_t>(m_capacity));
        m_data = nullptr;
        m_capacity = 0;
    }
    void Swap(CArray& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_growBy, other.m_growBy);
    }

    T*      m_data     = nullptr;
    int32_t m_size     = 0;
    int32_t m_capacity = 0;
    int32_t m_growBy   = 0;
};

template <class T>
void CArray<T>::SetSize(int32_t newSize, int32_t growBy)
{
    assert(newSize >= 0);
    if (growBy != -1)
        m_growBy = growBy;
    if (newSize <= 0) {
        array_detail::Destroy(m_data, m_size);
        Free();
        m_size = 0;
        return;
    }
    if (!m_data) {
        m_data = Allocate(newSize);
        array_detail::Construct(m_data, newSize);
        m_size = m_capacity = newSize;
        return;
    }
    if (newSize <= m_capacity) {
        if (newSize > m_size)
            array_detail::Construct(m_data + m_size, newSize - m_size);
        else
            array_detail::Destroy(m_data + newSize, m_size - newSize);
        m_size = newSize;
        return;
    }
    int32_t step = m_growBy;
    if (step == 0)
        step = std::clamp(m_size / 8, 4, 1024);
    int64_t wanted = std::max<int64_t>(int64_t{m_capacity} + step, newSize);
    int32_t capacity = static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX));
    T* block = Allocate(capacity);
    array_detail::Relocate(block, m_data, m_size);
    array_detail::Construct(block + m_size, newSize - m_size);
    std::allocator<T>().deallocate(m_data, static_cast<size_t>(m_capacity));
    m_data = block;
    m_capacity = capacity;
    m_size = newSize;
}

template <class T>
void CArray<T>::Reserve(int32_t capacity)
{
    if (capacity <= 0 || capacity <= m_capacity)
        return;
    T* block = Allocate(capacity);
    array_detail::Relocate(block, m_data, m_size);
    if (m_data)
        std::allocator<T>().deallocate(m_data, static_cast<size_t>(m_capacity));
    m_data = block;
    m_capacity = capacity;
}

template <class T>
void CArray<T>::SetAtGrow(int32_t index, T value)
{
    assert(index >= 0);
    if (index >= m_size)
        SetSize(index + 1);
    m_data[index] = std::move(value);
}

template <class T>
void CArray<T>::RemoveAt(int32_t index, int32_t count)
{
    assert(index >= 0 && count >= 0 && index + count <= m_size);
    if (count <= 0)
        return;
    int32_t after = m_size - (index + count);
    if constexpr (array_detail::ByteMovable<T>) {
        array_detail::Destroy(m_data + index, count);
        array_detail::Relocate(m_data + index, m_data + index + count, after);
    } else {
        std::move(m_data + index + count, m_data + m_size, m_data + index);
        array_detail::Destroy(m_data + m_size - count, count);
    }
    m_size -= count;
}

template <class T>
void CArray<T>::InsertAt(int32_t index, T value, int32_t count)
{
    assert(index >= 0 && count >= 0);
    if (count <= 0)
        return;
    if (index < m_size) {
        int32_t oldSize = m_size;
        SetSize(m_size + count);
        if constexpr (array_detail::ByteMovable<T>) {
            // The freshly built tail holds nothing worth keeping; the moved block lands on it.
            array_detail::Destroy(m_data + oldSize, count);
            array_detail::Relocate(m_data + index + count, m_data + index, oldSize - index);
            array_detail::Construct(m_data + index, count);
        } else {
            std::move_backward(m_data + index, m_data + oldSize, m_data + oldSize + count);
        }
    } else {
        SetSize(index + count);
    }
    for (int32_t i = 0; i < count; ++i)
        m_data[index + i] = value;
}

template <class T>
void CArray<T>::Copy(const CArray& other)
{
    if (this == &other)
        return;
    SetSize(other.m_size);
    for (int32_t i = 0; i < other.m_size; ++i)
        m_data[i] = other.m_data[i];
}
