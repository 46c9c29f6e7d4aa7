// Spline through keys of N floats each, evaluated at a real parameter: key i sits at t = i.
// With the keys as the program makes them this is the uniform Catmull-Rom spline.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct CurvedPathKey
{
    std::unique_ptr<float[]> values;                             // dimension floats
    float                    tension    = 0.0f;
    float                    continuity = 0.0f;
    float                    bias       = 0.0f;
    bool                     linear     = false;                 // straight segment into this key
    float                    time       = 0.0f;
};

class CCurvedPath
{
public:
    explicit CCurvedPath(int32_t dimension = 3);
    CCurvedPath(const CCurvedPath& other);
    CCurvedPath& operator=(const CCurvedPath& other);
    CCurvedPath(CCurvedPath&&) noexcept = default;
    CCurvedPath& operator=(CCurvedPath&&) noexcept = default;
    virtual ~CCurvedPath() = default;

    // Appends a copy of dimension floats (time = previous time + 1). An index other than -1 that
    // is below the count adds nothing.
    void AddKey(const float* values, int32_t index = -1);
    // out (dimension floats) at t. Segment = t truncated toward zero; false, out untouched, when it
    // is not a segment (t = count - 1 itself is outside). One key: that key, whatever t is.
    // Allocates nothing: called every step.
    bool Evaluate(float* out, float t) const;
    void Clear();
    void SetDimension(int32_t dimension);                        // clears the keys

    // h00, h01, h10, h11 of s.
    static void HermiteBasis(float s, float (&h)[4]);

    int32_t              GetDimension() const { return m_dimension; }
    int32_t              GetCount() const { return static_cast<int32_t>(m_keys.size()); }
    const CurvedPathKey& GetKey(int32_t index) const { return m_keys[static_cast<size_t>(index)]; }

private:
    int32_t                    m_dimension;
    std::vector<CurvedPathKey> m_keys;
};
