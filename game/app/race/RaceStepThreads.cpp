#include "game/app/race/RaceStepThreads.h"

#include "game/app/race/RaceWorldStepIslands.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdlib>
#include <cstring>

namespace {

// A worker that has just finished looks for the next batch this long before it sleeps: the step's
// batches come some microseconds apart, and a sleeping worker takes longer than that to wake.
constexpr auto kLookBeforeSleep = std::chrono::microseconds(40);
// The calling thread waits for the last items this long before it lets others run: a yield on a
// busy machine hands its core to another process for a whole time slice, and the items being
// waited for take some microseconds.
constexpr auto kWaitBeforeYield = std::chrono::microseconds(200);

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

CRaceStepThreads::CRaceStepThreads(int32_t threads) : m_count(std::max<int32_t>(1, threads))
{
    if (const char* spread = std::getenv("VELKARO_STEP_SPREAD")) {
        if (std::strcmp(spread, "always") == 0)
            m_spread = ESpread::Always;
        else if (std::strcmp(spread, "never") == 0)
            m_spread = ESpread::Never;
    }
    for (int32_t n = 1; n < m_count; n *= 2)
        m_ways.push_back(n);
    m_ways.push_back(m_count);
    if (m_ways.size() > 1)
        StartTrials(true);
    m_inUse = m_count;
    for (int32_t i = 1; i < m_count; ++i) {
        m_workers.push_back(std::make_unique<Worker>());
        m_workers.back()->index = i - 1;
    }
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
        Wake(*worker);
    for (auto& worker : m_workers)
        worker->thread.join();
}

int32_t CRaceStepThreads::Resolve(int32_t setting)
{
    if (setting > 0)
        return setting;
    return std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
}

int32_t CRaceStepThreads::ChooseThreadsForStep()
{
    if (m_count < 2 || m_spread == ESpread::Never)
        m_inUse = 1;
    else if (m_spread == ESpread::Always)
        m_inUse = m_count;
    else
        m_inUse = m_ways[m_trials.empty() ? m_chosenWay : m_trials.front()];
    return m_inUse;
}

void CRaceStepThreads::StartTrials(bool everyWay)
{
    m_sweep = everyWay;
    m_trials.clear();
    if (everyWay) {
        for (size_t w = 0; w < m_ways.size(); ++w)
            m_trials.push_back(w);
    } else {
        if (m_chosenWay > 0)
            m_trials.push_back(m_chosenWay - 1);
        if (m_chosenWay + 1 < m_ways.size())
            m_trials.push_back(m_chosenWay + 1);
    }
    m_trialSteps = 0;
    m_trialSeconds = 0.0;
    m_bestWay = m_chosenWay;
    m_bestMean = everyWay ? 0.0 : m_keptMean;  // 0: nothing to beat yet
    m_cycleStep = 0;
}

void CRaceStepThreads::EndTrial(bool full)
{
    const size_t way = m_trials.front();
    m_trials.erase(m_trials.begin());
    if (full) {
        const double mean = m_trialSeconds / static_cast<double>(m_trialSteps);
        // The fewest threads among equals: they leave the cores to the rest of the machine.
        const bool wins = m_bestMean <= 0.0 || (way > m_bestWay ? mean < m_bestMean * kMoreThreadsGain : mean <= m_bestMean);
        if (wins) {
            m_bestWay = way;
            m_bestMean = mean;
        }
    }
    m_trialSteps = 0;
    m_trialSeconds = 0.0;
    if (m_trials.empty())
        EndTrials();
}

void CRaceStepThreads::EndTrials()
{
    if (m_sweep || m_bestWay != m_chosenWay) {
        m_chosenWay = m_bestWay;
        m_keptMean = m_bestMean;
        m_cycleLength = kChoiceCycle;
    } else {
        m_cycleLength = std::min(2 * m_cycleLength, kLongestCycle);
    }
    m_chosenMean = m_keptMean;
    m_cycleStep = 0;
}

void CRaceStepThreads::StepTook(double seconds)
{
    if (m_spread != ESpread::Timed || m_ways.size() < 2)
        return;
    if (!m_trials.empty()) {
        m_trialSeconds += seconds;
        ++m_trialSteps;
        // Beaten once it has taken longer than the way to beat would have with a step to spare
        // (the first step of more threads wakes them).
        const bool beaten = m_bestMean > 0.0 && m_trialSeconds > static_cast<double>(m_trialSteps + 1) * m_bestMean;
        if (beaten || m_trialSteps >= kTrialSteps)
            EndTrial(!beaten);
        return;
    }
    m_keptMean = m_keptMean > 0.0 ? m_keptMean + (seconds - m_keptMean) / kKeptMeanSteps : seconds;
    const bool slowed = m_chosenMean > 0.0 && m_keptMean > kSlowerBy * m_chosenMean;
    if (slowed)
        m_cycleLength = kChoiceCycle;
    if (slowed || ++m_cycleStep >= m_cycleLength)
        StartTrials(false);
}

bool CRaceStepThreads::RunOne()
{
    uint64_t state = m_state.load(std::memory_order_seq_cst);
    for (;;) {
        // The work and its count are read for the batch they were published with: a thread still
        // holding the last batch's state must not take an item of the next with that count.
        const uint32_t batch = static_cast<uint32_t>(state >> 32);
        if (m_workBatch.load(std::memory_order_seq_cst) != batch)
            return false;
        const std::function<void(int32_t)>* work = m_work.load(std::memory_order_seq_cst);
        const int32_t items = m_items.load(std::memory_order_seq_cst);
        if (m_workBatch.load(std::memory_order_seq_cst) != batch)
            return false;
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

void CRaceStepThreads::Wake(Worker& worker)
{
    // The batch is published before this exchange and the worker swaps in its asleep state
    // before it sleeps: either it sees this asking or this sees it asleep.
    if (worker.state.exchange(Worker::kWoken, std::memory_order_seq_cst) == Worker::kAsleep)
        worker.state.notify_one();
}

void CRaceStepThreads::WakeHelpers(int32_t node, int32_t helpers)
{
    for (int32_t child = 2 * node + 1; child <= 2 * node + 2 && child <= helpers; ++child)
        Wake(*m_workers[static_cast<size_t>(child - 1)]);
}

void CRaceStepThreads::WorkerLoop(Worker& self)
{
    uint32_t seenBatch = 0;
    for (;;) {
        if (self.state.exchange(Worker::kAsleep, std::memory_order_seq_cst) != Worker::kWoken)
            do
                self.state.wait(Worker::kAsleep, std::memory_order_acquire);
            while (self.state.load(std::memory_order_acquire) == Worker::kAsleep);
        self.state.store(Worker::kAwake, std::memory_order_relaxed);  // any batch woken for is seen from here
        if (m_quit.load(std::memory_order_acquire))
            return;
        auto idleSince = std::chrono::steady_clock::now();
        while (!m_quit.load(std::memory_order_relaxed)) {
            // A batch seen first: its helpers below this one in the tree wake now. A stale count
            // read across two batches only wakes one too many or too few, never loses an item.
            if (const uint32_t batch = m_workBatch.load(std::memory_order_acquire); batch != 0 && batch != seenBatch) {
                seenBatch = batch;
                WakeHelpers(self.index + 1, m_helpers.load(std::memory_order_acquire));
            }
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
    if (m_workers.empty() || count == 1 || m_inUse < 2) {
        for (int32_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    // Every item of the last batch has completed; a thread that read the last batch's state may
    // still look at these, so they are marked as no batch's while they change.
    const uint64_t batch = (m_state.load(std::memory_order_relaxed) >> 32) + 1;
    m_workBatch.store(0, std::memory_order_seq_cst);
    m_completed.store(0, std::memory_order_seq_cst);
    const int32_t perThread = std::max(1, itemsPerThread);
    const int32_t helpers = std::min(m_inUse - 1, (count + perThread - 1) / perThread - 1);
    m_items.store(count, std::memory_order_seq_cst);
    m_work.store(&work, std::memory_order_seq_cst);
    m_helpers.store(helpers, std::memory_order_seq_cst);
    m_workBatch.store(static_cast<uint32_t>(batch), std::memory_order_seq_cst);
    m_state.store(batch << 32, std::memory_order_seq_cst);
    WakeHelpers(0, helpers);
    while (RunOne()) {
    }
    if (m_completed.load(std::memory_order_acquire) < count) {
        const auto since = std::chrono::steady_clock::now();
        for (int spins = 1; m_completed.load(std::memory_order_acquire) < count; ++spins) {
            Pause();
            if (spins % 64 == 0 && std::chrono::steady_clock::now() - since > kWaitBeforeYield)
                std::this_thread::yield();
        }
    }
    m_work.store(nullptr, std::memory_order_release);
}
