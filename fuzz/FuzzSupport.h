#pragma once
// Shared pieces of the fuzz targets: a private folder for loaders that only read files by name,
// and a cursor that takes small values off the front of an input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// A folder of this process's own under the system's temporary folder, removed at exit. Making it
// points the save folder (VELKARO_HOME) at its "home" sub-folder.
const std::string& WorkFolder();
// The bytes as WorkFolder()/name (sub-folders made as needed); the file's path.
std::string WriteFile(const std::string& name, const uint8_t* data, size_t size);
std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes);
// WorkFolder()/name made empty: every file a run before left there removed.
std::string FreshFolder(const std::string& name);

// Takes values off the front of the input; past the end every value is 0 and every block empty.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t  Byte();
    uint32_t U32();
    // The next count bytes (fewer at the end).
    std::vector<uint8_t> Take(size_t count);
    std::vector<uint8_t> Rest();
    const uint8_t*       Here() const { return m_data + m_pos; }
    size_t               Left() const { return m_size - m_pos; }

private:
    const uint8_t* m_data;
    size_t         m_size;
    size_t         m_pos = 0;
};

}  // namespace fuzz
