#pragma once
// A fixed pool of threads for the live world step's per-car collision and force work. Work handed
// out here writes only what belongs to one car; everything shared (contact joints, sparks, the
// race's order of impacts) is handed over on the window thread in the race's order afterwards, so
// a race is the same on any number of threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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

    // How many of the pool's threads the next step uses (1: the calling thread alone). Every way
    // gives the same race; on a busy machine a worker that loses its core holds up the whole step,
    // and more threads than pay wake and wait for nothing. So every kChoiceCycle steps the pool
    // times up to kTrialSteps steps of each of its ways (1, 2, 4, ... threads and all of them) and
    // keeps the one that took least for the rest of the cycle; a way whose trial has already taken
    // longer than the best whole trial so far is left there, for a way that loses its cores costs
    // milliseconds a step. ForEach and the world's lanes use the chosen count until the next
    // choice; StepTook reports how long the step took.
    int32_t ChooseThreadsForStep();
    void    StepTook(double seconds);
    int32_t ThreadsInUse() const { return m_inUse; }
    const std::vector<int32_t>& Ways() const { return m_ways; }

    // The timed choice is the game's; tests and benchmarks may fix the way instead. By default
    // the environment's VELKARO_STEP_SPREAD ("always": every thread, "never": the calling thread
    // alone), else timed.
    enum class ESpread { Timed, Always, Never };
    void    SetSpread(ESpread spread) { m_spread = spread; }
    ESpread GetSpread() const { return m_spread; }

    // A thread woken for one car costs more than the car's work on a busy machine.
    static constexpr int32_t kItemsPerThread = 2;
    static constexpr int32_t kTrialSteps = 8;
    static constexpr int32_t kChoiceCycle = 128;

private:
    struct Worker {
        // Set to wake the worker, cleared by the worker as it wakes: a worker woken again while
        // still awake wakes once, not once for every batch it was asked to help with, which had
        // idle workers spin on through step after step and take the cores the busy ones needed.
        std::atomic<bool> wake{false};
        std::thread       thread;
    };
    void Wake(Worker& worker);
    void WorkerLoop(Worker& self);
    bool RunOne();  // one item of the current batch; false when none is left

    int32_t                              m_count = 1;
    int32_t                              m_inUse = 1;  // threads of this step, the calling one included
    // The timed choice: the thread counts tried, where the cycle is, each way's trial time of
    // this cycle and the way kept after the trials.
    std::vector<int32_t>                 m_ways;
    int32_t                              m_cycleStep = 0;
    size_t                               m_trialWay = 0;    // the way on trial; past the last once chosen
    int32_t                              m_trialSteps = 0;  // of the way on trial
    std::vector<double>                  m_trialSeconds;    // each way's whole trial; cut short: not chosen
    size_t                               m_chosenWay = 0;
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
