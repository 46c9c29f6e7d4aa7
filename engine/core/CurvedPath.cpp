#include "engine/core/CurvedPath.h"

#include <algorithm>
#include <cmath>

CCurvedPath::CCurvedPath(int32_t dimension) : m_dimension(std::max<int32_t>(dimension, 0)) {}

CCurvedPath::CCurvedPath(const CCurvedPath& other) : m_dimension(0) { *this = other; }

CCurvedPath& CCurvedPath::operator=(const CCurvedPath& other)
{
    if (this == &other)
        return *this;
    Clear();
    m_dimension = other.m_dimension;
    m_keys.reserve(other.m_keys.size());
    for (const CurvedPathKey& src : other.m_keys)
    {
        CurvedPathKey key;
        key.values = std::make_unique<float[]>(static_cast<size_t>(m_dimension));
        std::copy(src.values.get(), src.values.get() + m_dimension, key.values.get());
        key.tension = src.tension;
        key.continuity = src.continuity;
        key.bias = src.bias;
        key.linear = src.linear;
        key.time = src.time;
        m_keys.push_back(std::move(key));
    }
    return *this;
}

void CCurvedPath::AddKey(const float* values, int32_t index)
{
    if (index != -1 && index < GetCount())
        return;
    CurvedPathKey key;
    key.values = std::make_unique<float[]>(static_cast<size_t>(m_dimension));
    if (values)
        std::copy(values, values + m_dimension, key.values.get());
    key.time = m_keys.empty() ? 0.0f : m_keys.back().time + 1.0f;
    m_keys.push_back(std::move(key));
}

void CCurvedPath::Clear() { m_keys.clear(); }

void CCurvedPath::SetDimension(int32_t dimension)
{
    Clear();
    m_dimension = std::max<int32_t>(dimension, 0);
}

void CCurvedPath::HermiteBasis(float s, float (&h)[4])
{
    const float s2 = s * s;
    const float s3 = s2 * s;
    h[1] = 3.0f * s2 - 2.0f * s3;
    h[0] = 1.0f - h[1];
    h[2] = s3 - 2.0f * s2 + s;
    h[3] = s3 - s2;
}

bool CCurvedPath::Evaluate(float* out, float t) const
{
    const int32_t count = GetCount();
    if (count == 1)
    {
        std::copy(m_keys[0].values.get(), m_keys[0].values.get() + m_dimension, out);
        return true;
    }
    // NaN or a parameter beyond int range names no segment (and must not reach the cast).
    if (!(t > -2147483520.0f && t < 2147483520.0f))
        return false;
    const int32_t i = static_cast<int32_t>(t);
    if (i < 0 || i + 1 >= count)
        return false;

    const CurvedPathKey& k0 = m_keys[static_cast<size_t>(i)];
    const CurvedPathKey& k1 = m_keys[static_cast<size_t>(i) + 1];
    const float span = k1.time - k0.time;
    const float s = (t - k0.time) / span;
    const float* p0 = k0.values.get();
    const float* p1 = k1.values.get();

    if (k1.linear)
    {
        for (int32_t c = 0; c < m_dimension; ++c)
            out[c] = p0[c] + s * (p1[c] - p0[c]);
        return true;
    }

    float h[4];
    HermiteBasis(s, h);
    const CurvedPathKey* prev = i > 0 ? &m_keys[static_cast<size_t>(i) - 1] : nullptr;
    const CurvedPathKey* next = i + 2 < count ? &m_keys[static_cast<size_t>(i) + 2] : nullptr;

    // Kochanek-Bartels weights of the outgoing tangent at key i and the incoming one at key i+1.
    const float outA = (1.0f - k0.tension) * (1.0f + k0.continuity) * (1.0f + k0.bias);
    const float outB = (1.0f - k0.tension) * (1.0f - k0.continuity) * (1.0f - k0.bias);
    const float inA = (1.0f - k1.tension) * (1.0f - k1.continuity) * (1.0f + k1.bias);
    const float inB = (1.0f - k1.tension) * (1.0f + k1.continuity) * (1.0f - k1.bias);
    const float outScale = prev ? span / (k1.time - prev->time) : 0.0f;
    const float inScale = next ? span / (next->time - k0.time) : 0.0f;

    for (int32_t c = 0; c < m_dimension; ++c)
    {
        const float d = p1[c] - p0[c];
        const float a = prev ? (outA * (p0[c] - prev->values[c]) + outB * d) * outScale : 0.5f * (outA + outB) * d;
        const float b = next ? (inA * d + inB * (next->values[c] - p1[c])) * inScale : 0.5f * (inA + inB) * d;
        out[c] = h[0] * p0[c] + h[1] * p1[c] + h[2] * a + h[3] * b;
    }
    return true;
}
