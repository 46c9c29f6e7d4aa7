/*
 * Turns numbers and text into little-endian bytes and back, building each number by shifts so the
 * byte order of the machine plays no part. The writer only appends to its buffer. In the reader,
 * Take vets each read before the position moves, and once it has failed it keeps failing. The
 * stream holds no tags or lengths, so fields must be read in the order and widths they were
 * written.
 */
#include "game/data/SaveStream.h"

#include <bit>
#include <cstring>

void CSaveWriter::WriteUInt32(uint32_t value)
{
    m_bytes.push_back(static_cast<uint8_t>(value));
    m_bytes.push_back(static_cast<uint8_t>(value >> 8));
    m_bytes.push_back(static_cast<uint8_t>(value >> 16));
    m_bytes.push_back(static_cast<uint8_t>(value >> 24));
}

void CSaveWriter::WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }

void CSaveWriter::WriteUInt8(uint8_t value) { m_bytes.push_back(value); }

void CSaveWriter::WriteFloat(float value) { WriteUInt32(std::bit_cast<uint32_t>(value)); }

void CSaveWriter::WriteText(const char* text, size_t size)
{
    if (size == 0)
        return;
    size_t length = 0;
    if (text) {
        // One byte is kept back for the terminator: "abcdef" with size 4 gives a, b, c and one
        // zero.
        while (length < size - 1 && text[length] != '\0')
            ++length;
        WriteBytes(text, length);
    }
    WriteZeros(size - length);
}

void CSaveWriter::WriteZeros(size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }

void CSaveWriter::WriteBytes(const void* data, size_t count)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), bytes, bytes + count);
}

bool CSaveReader::Take(size_t count)
{
    // The position never passes the size, so the subtraction cannot wrap, while m_pos + count
    // could for a huge count.
    if (!m_ok || count > m_size - m_pos) {
        m_ok = false;
        return false;
    }
    return true;
}

bool CSaveReader::ReadUInt32(uint32_t& out)
{
    if (!Take(4))
        return false;
    const uint8_t* p = m_data + m_pos;
    out = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    m_pos += 4;
    return true;
}

bool CSaveReader::ReadInt32(int32_t& out)
{
    uint32_t value = 0;
    if (!ReadUInt32(value))
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool CSaveReader::ReadUInt8(uint8_t& out)
{
    if (!Take(1))
        return false;
    out = m_data[m_pos++];
    return true;
}

bool CSaveReader::ReadFloat(float& out)
{
    uint32_t value = 0;
    if (!ReadUInt32(value))
        return false;
    out = std::bit_cast<float>(value);
    return true;
}

bool CSaveReader::ReadText(char* out, size_t size)
{
    if (!ReadBytes(out, size))
        return false;
    if (size > 0)
        out[size - 1] = '\0';
    return true;
}

bool CSaveReader::ReadBytes(void* out, size_t count)
{
    if (!Take(count))
        return false;
    // memcpy must not be given a null pointer even for zero bytes, and an empty buffer may have
    // one.
    if (count > 0)
        std::memcpy(out, m_data + m_pos, count);
    m_pos += count;
    return true;
}

bool CSaveReader::Skip(size_t count)
{
    if (!Take(count))
        return false;
    m_pos += count;
    return true;
}

bool CSaveReader::CountFits(int32_t count, size_t recordSize) const
{
    if (!m_ok || count < 0)
        return false;
    if (recordSize == 0)
        return true;
    // Dividing the rest avoids the overflow that multiplying the count could bring: 25 bytes left
    // hold at most 3 records of 8.
    return static_cast<size_t>(count) <= (m_size - m_pos) / recordSize;
}

void CopyTextField(char* out, size_t size, const char* text)
{
    if (size == 0)
        return;
    size_t length = 0;
    if (text) {
        while (length < size - 1 && text[length] != '\0')
            ++length;
        std::memmove(out, text, length);  // text may be this very array
    }
    std::memset(out + length, 0, size - length);
}
