/*
 * Measures the device work between a scope's construction and its destruction and adds it to the
 * entry of that scope's name. The constructor snapshots the device's running counters, the
 * destructor takes a second reading and adds the difference, and the entries stay until the next
 * frame begins or the meter is switched.
 */
#include "game/app/RacePassMeter.h"

#include "platform/gfx/Device.h"

#include <sys/resource.h>

#include <chrono>
#include <cstring>

namespace {

double WallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Every thread of the process: the renderer's own ones draw most of a pass.
double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

void CRacePassMeter::SetEnabled(bool on, bool countSamples)
{
    m_enabled = on;
    m_countSamples = on && countSamples;
    m_passes.clear();
}

void CRacePassMeter::BeginFrame()
{
    if (m_enabled)
        m_passes.clear();
}

RacePassCounts& CRacePassMeter::Entry(const char* name)
{
    // A linear search by text, so equal names at different addresses share one entry. The returned
    // reference holds only until the next push_back.
    for (RacePassCounts& p : m_passes)
        if (p.name == name)
            return p;
    m_passes.push_back(RacePassCounts{name});
    return m_passes.back();
}

CRacePassMeter::Scope::Scope(CRacePassMeter& meter, gfx::Device* device, const char* name)
{
    // An inert scope leaves m_meter null, which is all the destructor checks. A scope opened
    // inside another is inert too, so its work counts towards the outer one.
    if (!meter.m_enabled || !device || meter.m_inScope)
        return;
    m_meter = &meter;
    m_device = device;
    m_name = name;
    meter.m_inScope = true;
    const gfx::Device::DrawCounters c = device->Counters();
    m_start[0] = c.drawCalls;
    m_start[1] = c.vertices;
    m_start[2] = c.primitives;
    m_start[3] = c.targetSwitches;
    m_sampling = meter.m_countSamples && device->BeginSampleCount();
    if (m_sampling) {
        m_startWall = WallMs();
        m_startCpu = CpuMs();
    }
}

CRacePassMeter::Scope::~Scope()
{
    if (!m_meter)
        return;
    // Ended before the clocks are read, so the wait for the answer is part of the measured time.
    const uint64_t samples = m_sampling ? m_device->EndSampleCount() : 0;
    const gfx::Device::DrawCounters c = m_device->Counters();
    RacePassCounts& entry = m_meter->Entry(m_name);
    entry.drawCalls += c.drawCalls - m_start[0];
    entry.vertices += c.vertices - m_start[1];
    entry.primitives += c.primitives - m_start[2];
    entry.targetSwitches += c.targetSwitches - m_start[3];
    entry.samples += samples;
    if (m_sampling) {
        entry.wallMs += WallMs() - m_startWall;
        entry.cpuMs += CpuMs() - m_startCpu;
    }
    ++entry.entries;
    m_meter->m_inScope = false;
}
