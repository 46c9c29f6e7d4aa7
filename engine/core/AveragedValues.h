#pragma once
// A moving mean over the last N samples.

#include <cstddef>
#include <cstdint>
#include <vector>

class CAveragedValues {
public:
    explicit CAveragedValues(int32_t count = 1, float value = 0.0f);

    void    SetCount(int32_t count, float value = 0.0f);  // resizes and resets to value; at least 1
    void    Reset(float value);                           // every sample and the mean become value
    void    Push(float value);                            // drops the oldest sample
    float   GetMean() const { return m_mean; }
    int32_t GetCount() const { return static_cast<int32_t>(m_samples.size()); }
    float   GetSample(int32_t index) const { return m_samples[static_cast<size_t>(index)]; }  // 0 is the oldest

private:
    std::vector<float> m_samples;
    float              m_mean = 0.0f;
};
