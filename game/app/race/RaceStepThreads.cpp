#include "game/app/race/RaceStepThreads.h"

#include "game/app/race/RaceWorldStepIslands.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdlib>
#include <cstring>

namespace {

// A worker that has just finished looks for the next batch this long before it sleeps: longer
// than a race step, whose batches come some microseconds apart, for a sleeping worker takes longer
// than that to wake and its wake call was a fifth of the calling thread's time.
constexpr auto kLookBeforeSleep = std::chrono::microseconds(200);
// The calling thread waits for the last items this long before it lets others run: a yield on a
// busy machine hands its core to another process for a whole time slice, and the items being
// waited for take some microseconds.
constexpr auto kWaitBeforeYield = std::chrono::microseconds(200);

thread_local int32_t t_thread = 0;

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
        StartTrials(ETrials::EveryWay);
    m_inUse = m_count;
    m_claims = std::make_unique<BatchMark[]>(kMaxItems);
    m_done = std::make_unique<BatchMark[]>(kMaxItems);
    m_preferred = std::make_unique<std::atomic<int32_t>[]>(kMaxItems);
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
    m_published.quit.store(true, std::memory_order_seq_cst);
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

void CRaceStepThreads::StartTrials(ETrials trials)
{
    m_sweep = trials == ETrials::EveryWay;
    m_trials.clear();
    for (size_t w = 0; w < m_ways.size(); ++w) {
        const bool beside = w + 1 == m_chosenWay || w == m_chosenWay + 1;
        if (m_sweep || (w != m_chosenWay && (trials == ETrials::EveryOther || beside)))
            m_trials.push_back(w);
    }
    m_trialSteps = 0;
    m_trialSeconds = 0.0;
    m_bestWay = m_chosenWay;
    m_bestMean = m_sweep ? 0.0 : m_keptMean;  // 0: nothing to beat yet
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
    // A kept way much slower than when it was chosen, or one kept through a longest cycle, has
    // every other way tried against it: the fastest may no longer be beside it, and a neighbour
    // slower than the kept way would never let the choice walk on to it.
    const bool slowed = m_chosenMean > 0.0 && m_keptMean > kSlowerBy * m_chosenMean;
    const bool longest = m_cycleLength >= kLongestCycle;
    if (slowed)
        m_cycleLength = kChoiceCycle;
    if (slowed || ++m_cycleStep >= m_cycleLength)
        StartTrials(slowed || longest ? ETrials::EveryOther : ETrials::Beside);
}

void CRaceStepThreads::RunItems(int32_t node)
{
    // Read as one: the number before and after the work and the counts it was published with.
    const uint64_t batch = m_published.batch.load(std::memory_order_acquire);
    if (batch == 0)
        return;
    // A field written for a later batch is read with acquire, so the 0 stored before it is seen.
    const std::function<void(int32_t)>* work = m_published.work.load(std::memory_order_acquire);
    const int32_t items = m_published.items.load(std::memory_order_acquire);
    const int32_t owners = m_published.helpers.load(std::memory_order_acquire) + 1;
    const bool    preferred = m_published.preferred.load(std::memory_order_acquire);
    if (m_published.batch.load(std::memory_order_relaxed) != batch || !work)
        return;
    // Taken only by moving the claim up to this batch: a batch completes only once each of its
    // items is claimed with its number, so a thread that read an older batch takes nothing.
    const auto take = [&](int32_t i) {
        std::atomic<uint64_t>& claim = m_claims[static_cast<size_t>(i)].batch;
        uint64_t seen = claim.load(std::memory_order_relaxed);
        while (seen < batch)
            if (claim.compare_exchange_weak(seen, batch, std::memory_order_acq_rel, std::memory_order_relaxed)) {
                (*work)(i);
                m_done[static_cast<size_t>(i)].batch.store(batch, std::memory_order_release);
                return;
            }
    };
    if (preferred) {
        for (int32_t i = 0; i < items; ++i)
            if (m_preferred[static_cast<size_t>(i)].load(std::memory_order_relaxed) == node)
                take(i);
    } else if (node < owners) {
        for (int32_t i = node; i < items; i += owners)
            take(i);
    }
    // The items of a thread that is late, from the last: its owner takes its own from the first.
    for (int32_t i = items - 1; i >= 0; --i)
        if (m_claims[static_cast<size_t>(i)].batch.load(std::memory_order_relaxed) < batch)
            take(i);
}

void CRaceStepThreads::Wake(Worker& worker)
{
    // Called after a seq_cst write of the batch's number (or of the quit), while the worker, once
    // it has swapped in its asleep state, reads the number once more before it sleeps: either it
    // sees the batch or this sees it asleep. A worker still looking is left alone: asking it
    // would take its line from its core, batch after batch.
    if (worker.state.load(std::memory_order_seq_cst) != Worker::kAsleep)
        return;
    if (worker.state.exchange(Worker::kWoken, std::memory_order_seq_cst) == Worker::kAsleep)
        worker.state.notify_one();
}

void CRaceStepThreads::WorkerLoop(Worker& self)
{
    uint64_t seenBatch = 0;
    const int32_t node = self.index + 1;
    t_thread = node;
    for (;;) {
        // Marked asleep, it reads the batch's number once more: a batch published before the mark
        // is seen here, and the thread that publishes one after it sees the mark and wakes it.
        const bool asked = self.state.exchange(Worker::kAsleep, std::memory_order_seq_cst) == Worker::kWoken;
        const uint64_t latest = m_published.batch.load(std::memory_order_seq_cst);
        const bool     missed = (latest != 0 && latest != seenBatch) || m_published.quit.load(std::memory_order_seq_cst);
        if (!asked && !missed)
            do
                self.state.wait(Worker::kAsleep, std::memory_order_acquire);
            while (self.state.load(std::memory_order_acquire) == Worker::kAsleep);
        self.state.store(Worker::kAwake, std::memory_order_relaxed);  // any batch woken for is seen from here
        if (m_published.quit.load(std::memory_order_acquire))
            return;
        auto idleSince = std::chrono::steady_clock::now();
        while (!m_published.quit.load(std::memory_order_relaxed)) {
            // A batch not seen before: its items.
            if (const uint64_t batch = m_published.batch.load(std::memory_order_acquire); batch != 0 && batch != seenBatch) {
                seenBatch = batch;
                RunItems(node);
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

int32_t CRaceStepThreads::CurrentThread() { return t_thread; }

void CRaceStepThreads::ForEach(int32_t count, const std::function<void(int32_t)>& work, int32_t itemsPerThread,
                               const int32_t* preferred, const std::function<void(int32_t)>* then)
{
    if (count <= 0)
        return;
    if (m_workers.empty() || count == 1 || m_inUse < 2) {
        for (int32_t i = 0; i < count; ++i)
            work(i);
        for (int32_t i = 0; then && i < count; ++i)
            (*then)(i);
        return;
    }
    if (count <= kMaxItems) {
        RunBatch(count, work, itemsPerThread, preferred, then);
        return;
    }
    for (int32_t first = 0; first < count; first += kMaxItems) {
        const std::function<void(int32_t)> part = [&work, first](int32_t i) { work(first + i); };
        const std::function<void(int32_t)> partThen = [then, first](int32_t i) { (*then)(first + i); };
        RunBatch(std::min(kMaxItems, count - first), part, itemsPerThread, preferred ? preferred + first : nullptr,
                 then ? &partThen : nullptr);
    }
}

void CRaceStepThreads::ForEachOnThreads(int32_t threads, int32_t count, const std::function<void(int32_t)>& work)
{
    // Only the calling thread reads the step's count.
    const int32_t chosen = m_inUse;
    m_inUse = std::clamp(threads, 1, m_count);
    ForEach(count, work, 1);
    m_inUse = chosen;
}

void CRaceStepThreads::RunBatch(int32_t count, const std::function<void(int32_t)>& work, int32_t itemsPerThread,
                                const int32_t* preferred, const std::function<void(int32_t)>* then)
{
    // Every item of the last batch has completed; a thread that read the last batch's number may
    // still look at these, so they are marked as no batch's while they change. Plain stores, then
    // one that publishes them all: the waiting threads read this line over and over, and each
    // locked store had to take it back from all of them, one after another.
    const auto     since = std::chrono::steady_clock::now();
    const uint64_t batch = ++m_lastBatch;
    m_published.batch.store(0, std::memory_order_relaxed);
    const int32_t perThread = std::max(1, itemsPerThread);
    const int32_t helpers = std::min(m_inUse - 1, (count + perThread - 1) / perThread - 1);
    m_published.items.store(count, std::memory_order_release);
    m_published.work.store(&work, std::memory_order_release);
    m_published.helpers.store(helpers, std::memory_order_release);
    if (preferred)
        for (int32_t i = 0; i < count; ++i)
            m_preferred[static_cast<size_t>(i)].store(preferred[i], std::memory_order_relaxed);
    m_published.preferred.store(preferred != nullptr, std::memory_order_release);
    m_published.batch.store(batch, std::memory_order_release);
    // A helper that fell asleep as the batch came is woken before this thread starts on its own
    // items, for items may wait on each other: after the locked write of the number, either the
    // helper sees the batch or this sees it asleep.
    m_published.batch.fetch_add(0, std::memory_order_seq_cst);
    for (int32_t n = 1; n <= helpers; ++n)
        Wake(*m_workers[static_cast<size_t>(n - 1)]);
    RunItems(0);
    // Every item done: each look reads all the items still out at once, so their lines come over
    // side by side, not one after another. What follows an item runs as soon as it and those
    // before it are done.
    int32_t first = 0;  // the items before it are done, and followed
    for (int spins = 1;; ++spins) {
        bool out = false;
        for (int32_t i = first; i < count; ++i) {
            const bool notDone = m_done[static_cast<size_t>(i)].batch.load(std::memory_order_acquire) < batch;
            if (!out && !notDone) {
                if (then)
                    (*then)(i);
                first = i + 1;
            }
            out |= notDone;
        }
        if (!out)
            break;
        Pause();
        if (spins % 64 == 0 && std::chrono::steady_clock::now() - since > kWaitBeforeYield)
            std::this_thread::yield();
    }
    m_published.work.store(nullptr, std::memory_order_release);
}
