#include "game/app/race/RaceStepThreads.h"

#include "game/app/race/RaceWorldStepIslands.h"

#include <algorithm>
#include <chrono>

namespace {

// A worker that has just finished looks for the next batch this long before it sleeps: the step's
// batches come some microseconds apart, and a sleeping worker takes longer than that to wake.
constexpr auto kLookBeforeSleep = std::chrono::microseconds(40);
// The calling thread waits for the last items this many times before it lets others run.
constexpr int  kSpinsBeforeYield = 64;

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

CRaceStepThreads::CRaceStepThreads(int32_t threads) : m_count(std::max<int32_t>(1, threads))
{
    for (int32_t i = 1; i < m_count; ++i)
        m_workers.push_back(std::make_unique<Worker>());
    for (auto& worker : m_workers) {
        Worker& w = *worker;
        w.thread = std::thread([this, &w] { WorkerLoop(w); });
    }
}

CRaceStepThreads::~CRaceStepThreads()
{
    m_islands.reset();
    m_quit.store(true, std::memory_order_release);
    for (auto& worker : m_workers)
        worker->wake.release();
    for (auto& worker : m_workers)
        worker->thread.join();
}

int32_t CRaceStepThreads::Resolve(int32_t setting)
{
    if (setting > 0)
        return setting;
    return std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
}

bool CRaceStepThreads::SpreadNextStep() const
{
    if (m_count < 2)
        return false;
    if (m_cycleStep < kTrialSteps)
        return false;
    if (m_cycleStep < 2 * kTrialSteps)
        return true;
    return m_spreadChosen;
}

void CRaceStepThreads::StepTook(bool spread, double seconds)
{
    if (m_cycleStep < 2 * kTrialSteps) {
        m_trialSeconds[spread ? 1 : 0] += seconds;
        if (m_cycleStep == 2 * kTrialSteps - 1)
            m_spreadChosen = m_trialSeconds[1] < m_trialSeconds[0];
    }
    if (++m_cycleStep >= kChoiceCycle) {
        m_cycleStep = 0;
        m_trialSeconds[0] = m_trialSeconds[1] = 0.0;
    }
}

bool CRaceStepThreads::RunOne()
{
    uint64_t state = m_state.load(std::memory_order_acquire);
    for (;;) {
        const std::function<void(int32_t)>* work = m_work.load(std::memory_order_acquire);
        const int32_t items = m_items.load(std::memory_order_acquire);
        const int32_t next = static_cast<int32_t>(state & 0xFFFFFFFFu);
        if (!work || next >= items)
            return false;
        // Taken only while the batch is still the one the work was read for.
        if (m_state.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            (*work)(next);
            m_completed.fetch_add(1, std::memory_order_acq_rel);
            return true;
        }
    }
}

void CRaceStepThreads::WorkerLoop(Worker& self)
{
    for (;;) {
        self.wake.acquire();
        if (m_quit.load(std::memory_order_acquire))
            return;
        auto idleSince = std::chrono::steady_clock::now();
        while (!m_quit.load(std::memory_order_relaxed)) {
            if (RunOne()) {
                idleSince = std::chrono::steady_clock::now();
                continue;
            }
            for (int i = 0; i < 16; ++i)
                Pause();
            if (std::chrono::steady_clock::now() - idleSince > kLookBeforeSleep)
                break;
        }
    }
}

CRaceWorldIslands& CRaceStepThreads::Islands()
{
    if (!m_islands)
        m_islands = std::make_unique<CRaceWorldIslands>(*this);
    return *m_islands;
}

void CRaceStepThreads::ForEach(int32_t count, const std::function<void(int32_t)>& work, int32_t itemsPerThread)
{
    if (count <= 0)
        return;
    if (m_workers.empty() || count == 1) {
        for (int32_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    // Every item of the last batch has completed, so nobody reads these while they change; the
    // new batch number published last makes them visible.
    m_completed.store(0, std::memory_order_relaxed);
    m_items.store(count, std::memory_order_relaxed);
    m_work.store(&work, std::memory_order_relaxed);
    const uint64_t batch = (m_state.load(std::memory_order_relaxed) >> 32) + 1;
    m_state.store(batch << 32, std::memory_order_release);
    const size_t helpers =
        std::min(m_workers.size(), static_cast<size_t>((count + std::max(1, itemsPerThread) - 1) / std::max(1, itemsPerThread) - 1));
    for (size_t i = 0; i < helpers; ++i)
        m_workers[i]->wake.release();
    while (RunOne()) {
    }
    for (int spins = 0; m_completed.load(std::memory_order_acquire) < count; ++spins) {
        if (spins < kSpinsBeforeYield)
            Pause();
        else
            std::this_thread::yield();
    }
    m_work.store(nullptr, std::memory_order_release);
}
