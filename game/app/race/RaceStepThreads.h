#pragma once
// A fixed pool of threads for the live world step's per-car collision and force work. Work handed
// out here writes only what belongs to one car; everything shared (contact joints, sparks, the
// race's order of impacts) is handed over on the window thread in the race's order afterwards, so
// a race is the same on any number of threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

class CRaceWorldIslands;

class CRaceStepThreads {
public:
    explicit CRaceStepThreads(int32_t threads);  // the calling thread counts as one
    ~CRaceStepThreads();
    CRaceStepThreads(const CRaceStepThreads&) = delete;
    CRaceStepThreads& operator=(const CRaceStepThreads&) = delete;

    int32_t Count() const { return m_count; }

    // work(i) for every i in 0..count-1, spread over the pool and the calling thread; returns once
    // every call has returned. Which thread runs which i is left to chance: work must not care.
    // About itemsPerThread items wake one more thread.
    void ForEach(int32_t count, const std::function<void(int32_t)>& work, int32_t itemsPerThread = kItemsPerThread);

    // The world step with its islands spread over this pool (RaceWorldStepIslands.h).
    CRaceWorldIslands& Islands();

    // The thread count a setting asks for: 0 (or less) means every core of the machine.
    static int32_t Resolve(int32_t setting);

    // Whether the next step should be spread over the pool or run on the calling thread alone.
    // Both give the same race; on a busy machine a worker that loses its core holds up the whole
    // step, so every kChoiceCycle steps the pool times kTrialSteps of each way and keeps the one
    // that took less. StepTook reports how long a step took the way it was asked to go.
    bool SpreadNextStep() const;
    void StepTook(bool spread, double seconds);

    // The timed choice is the game's; tests and benchmarks may fix the way instead. By default
    // the environment's VELKARO_STEP_SPREAD ("always" or "never"), else timed.
    enum class ESpread { Timed, Always, Never };
    void    SetSpread(ESpread spread) { m_spread = spread; }
    ESpread GetSpread() const { return m_spread; }

    // A thread woken for one car costs more than the car's work on a busy machine.
    static constexpr int32_t kItemsPerThread = 2;
    static constexpr int32_t kTrialSteps = 8;
    static constexpr int32_t kChoiceCycle = 128;

private:
    struct Worker {
        std::counting_semaphore<> wake{0};
        std::thread               thread;
    };
    void WorkerLoop(Worker& self);
    bool RunOne();  // one item of the current batch; false when none is left

    int32_t                              m_count = 1;
    // The timed choice: where the cycle is, and the two ways' trial times of this cycle.
    int32_t                              m_cycleStep = 0;
    double                               m_trialSeconds[2] = {0.0, 0.0};  // [0] calling thread, [1] spread
    bool                                 m_spreadChosen = true;
    ESpread                              m_spread = ESpread::Timed;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::unique_ptr<CRaceWorldIslands>   m_islands;
    // The batch: its number in the high half, the next item in the low half, so a thread can only
    // take an item of the batch it read the work of.
    std::atomic<uint64_t>                m_state{0};
    std::atomic<const std::function<void(int32_t)>*> m_work{nullptr};
    std::atomic<uint32_t>                m_workBatch{0};  // the batch m_work and m_items belong to; 0 none
    std::atomic<int32_t>                 m_items{0};
    std::atomic<int32_t>                 m_completed{0};
    std::atomic<bool>                    m_quit{false};
};
