#pragma once
// Counts what each pass of a race frame sends to the device: draw calls, vertices, triangles,
// render-target switches and, when asked, the samples that pass the depth test. Off, a scope
// costs a branch; the bench turns it on to say where a frame's work goes.

#include <cstdint>
#include <string>
#include <vector>

namespace gfx {
class Device;
}

struct RacePassCounts {
    std::string name;
    uint64_t    drawCalls = 0;
    uint64_t    vertices = 0;
    uint64_t    primitives = 0;
    uint64_t    targetSwitches = 0;
    uint64_t    samples = 0;  // 0 unless samples are counted
    // Wall and process CPU time from the scope's start until the renderer finished it: only
    // while samples are counted, whose answer waits for the pass's drawing to be done.
    double      wallMs = 0.0;
    double      cpuMs = 0.0;
    uint32_t    entries = 0;  // scopes of this name in the frame

    // Adds another stretch's or frame's figures; the name stays.
    RacePassCounts& operator+=(const RacePassCounts& other)
    {
        drawCalls += other.drawCalls;
        vertices += other.vertices;
        primitives += other.primitives;
        targetSwitches += other.targetSwitches;
        samples += other.samples;
        wallMs += other.wallMs;
        cpuMs += other.cpuMs;
        entries += other.entries;
        return *this;
    }
};

class CRacePassMeter {
public:
    void SetEnabled(bool on, bool countSamples);
    bool Enabled() const { return m_enabled; }
    // A new frame: the last one's figures are kept until then.
    void BeginFrame();
    const std::vector<RacePassCounts>& Passes() const { return m_passes; }

    // One stretch of a pass; stretches of the same name in a frame add up. Not nested: the
    // device counts samples for one stretch at a time.
    class Scope {
    public:
        Scope(CRacePassMeter& meter, gfx::Device* device, const char* name);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CRacePassMeter* m_meter = nullptr;
        gfx::Device*    m_device = nullptr;
        const char*     m_name = nullptr;
        uint64_t        m_start[4] = {};
        bool            m_sampling = false;
        double          m_startWall = 0.0, m_startCpu = 0.0;
    };

private:
    RacePassCounts& Entry(const char* name);

    bool m_enabled = false;
    bool m_countSamples = false;
    bool m_inScope = false;
    std::vector<RacePassCounts> m_passes;
};
