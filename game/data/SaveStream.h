#pragma once
// Field-by-field little-endian serialisation of the saved files. Records are never dumped as
// structs: every field is written at its own offset, and text arrays are written whole with the
// bytes after their terminator zeroed, so the files are byte-reproducible.

#include <cstddef>
#include <cstdint>
#include <vector>

class CSaveWriter {
public:
    void WriteInt32(int32_t value);
    void WriteUInt32(uint32_t value);
    void WriteUInt8(uint8_t value);
    void WriteFloat(float value);
    // size bytes: the text up to its terminator (or the first size - 1 bytes), then zeros.
    void WriteText(const char* text, size_t size);
    void WriteZeros(size_t count);
    void WriteBytes(const void* data, size_t count);

    const std::vector<uint8_t>& GetBytes() const { return m_bytes; }
    size_t                      GetSize() const { return m_bytes.size(); }

private:
    std::vector<uint8_t> m_bytes;
};

// Reads from a whole file held in memory. Every read is bounds-checked: a read past the end fails,
// leaves its output untouched and makes every later read fail too, so one check after a run of
// reads tells whether the run was complete.
class CSaveReader {
public:
    CSaveReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    explicit CSaveReader(const std::vector<uint8_t>& bytes) : m_data(bytes.data()), m_size(bytes.size()) {}

    bool ReadInt32(int32_t& out);
    bool ReadUInt32(uint32_t& out);
    bool ReadUInt8(uint8_t& out);
    bool ReadFloat(float& out);
    // size bytes into out, kept whole; the last byte is forced to zero so the text always ends.
    bool ReadText(char* out, size_t size);
    bool ReadBytes(void* out, size_t count);
    bool Skip(size_t count);

    // A count read from the file that announces records of recordSize bytes each: false when it is
    // negative or more records than the rest of the file can hold.
    bool CountFits(int32_t count, size_t recordSize) const;

    bool   IsOk() const { return m_ok; }
    bool   AtEnd() const { return m_pos >= m_size; }
    size_t GetPosition() const { return m_pos; }
    size_t GetRemaining() const { return m_ok ? m_size - m_pos : 0; }
    // The bytes from an earlier position up to the current one.
    std::vector<uint8_t> BytesSince(size_t start) const
    {
        return std::vector<uint8_t>(m_data + start, m_data + m_pos);
    }

private:
    bool Take(size_t count);

    const uint8_t* m_data = nullptr;
    size_t         m_size = 0;
    size_t         m_pos  = 0;
    bool           m_ok   = true;
};

// Copies text into a fixed array, at most size - 1 bytes, and zeroes the rest of the array.
void CopyTextField(char* out, size_t size, const char* text);
