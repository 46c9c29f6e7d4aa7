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
    // every call has returned. Item i is first offered to the same thread in every batch of the
    // same size (i mod the batch's threads; the calling thread is the first), so a car's data stays
    // in one core's caches from stage to stage and step to step; a thread done with its own items
    // takes those not yet begun, so work must not care which thread runs it.
    // About itemsPerThread items wake one more thread.
    // preferred, when given, names for each item the thread to offer it to first (a CurrentThread
    // value; one the batch does not wake leaves the item to whoever is free).
    // then, when given, runs on the calling thread for every i in order, each once work(i) has
    // returned (and then(i - 1) too), while the later items may still be at work: the race's
    // order of what the items hand over, without waiting for the last item to begin with it.
    void ForEach(int32_t count, const std::function<void(int32_t)>& work, int32_t itemsPerThread = kItemsPerThread,
                 const int32_t* preferred = nullptr, const std::function<void(int32_t)>* then = nullptr);

    // ForEach (one item a thread, none preferred) on up to `threads` of the pool's threads, the
    // calling one included, whatever this step's chosen way: for items that take their work as
    // they come, so that a thread that comes late finds none left and holds up no one (the
    // world's lanes).
    void ForEachOnThreads(int32_t threads, int32_t count, const std::function<void(int32_t)>& work);

    // The pool's number for the thread running this: 0 the calling thread (or any thread outside
    // the pool), n its worker n.
    static int32_t CurrentThread();

    // The world step with its islands spread over this pool (RaceWorldStepIslands.h).
    CRaceWorldIslands& Islands();

    // The thread count a setting asks for: 0 (or less) means every core of the machine.
    static int32_t Resolve(int32_t setting);

    // How many of the pool's threads the next step uses (1: the calling thread alone). Every way
    // gives the same race; on a busy machine a worker that loses its core holds up the whole step,
    // and more threads than pay wake and wait for nothing. So the pool times its ways (1, 2, 4, ...
    // threads and all of them): first up to kTrialSteps steps of each, keeping the fastest; then
    // it runs the kept way, and at the end of each cycle tries only the ways beside it, as many
    // steps each. A neighbour that beats the kept way's recent steps is kept instead and the
    // cycle starts again at kChoiceCycle steps; while the kept way stays, each cycle is twice as
    // long as the last, up to kLongestCycle, for trials cost steps run a slower way. A trial is
    // left as soon as it has taken longer than one step more of the way it has to beat. A kept
    // way that grows kSlowerBy slower than when it was chosen (the machine got busy, the race
    // spread out) ends its cycle there, and that round, like the one after a longest cycle, tries
    // every other way, not only the neighbours. ForEach uses the chosen count until the next
    // choice (the world's lanes all threads, ForEachOnThreads); StepTook reports how long the step
    // took.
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

    // One car a thread: the cars' batches and the world's lanes then keep the same threads busy,
    // none of them idle long enough to fall asleep and cost a wake call every step.
    static constexpr int32_t kItemsPerThread = 1;
    static constexpr int32_t kTrialSteps = 8;
    static constexpr int32_t kChoiceCycle = 128;
    static constexpr int32_t kLongestCycle = 4096;
    static constexpr double  kSlowerBy = 1.5;
    // More threads take cores from the rest of the machine: they must win by this much.
    static constexpr double  kMoreThreadsGain = 0.97;
    // The kept way's recent step: a mean that forgets with about this many steps.
    static constexpr int32_t kKeptMeanSteps = 16;

private:
    // Each on a cache line of its own: every waiting thread reads its own worker's word and the
    // published batch, while the threads at work write only their items' claims and done marks.
    static constexpr size_t kLine = 64;
    struct alignas(kLine) Worker {
        // Awake (working or looking for work), asleep, or asked to wake. Only a worker seen asleep
        // is asked, and only it costs a wake call: one still looking finds the batch itself.
        static constexpr int32_t kAwake = 0, kAsleep = 1, kWoken = 2;
        std::atomic<int32_t> state{kAwake};  // an int: the wait is the kernel's own, on this word
        int32_t           index = 0;
        std::thread       thread;
    };
    // A batch number of one item's, on a line of its own (see m_claims and m_done).
    struct alignas(kLine) BatchMark {
        std::atomic<uint64_t> batch{0};
    };
    // Items a batch can hold; a longer ForEach runs as several.
    static constexpr int32_t kMaxItems = 256;
    void Wake(Worker& worker);
    void WorkerLoop(Worker& self);
    void RunBatch(int32_t count, const std::function<void(int32_t)>& work, int32_t itemsPerThread, const int32_t* preferred,
                  const std::function<void(int32_t)>* then);
    // The items of the current batch that `node` finds: its own first, then any not yet begun
    // (those of a thread that is late).
    void RunItems(int32_t node);

    int32_t                              m_count = 1;
    int32_t                              m_inUse = 1;  // threads of this step, the calling one included
    // The timed choice: the thread counts tried, the way kept and how fast it has lately been,
    // where its cycle is, and the trials under way (all ways at first, then the kept one's
    // neighbours) with the best full trial of the round so far.
    // Every way (the first round), every way but the kept one, or only the ways beside it.
    enum class ETrials { EveryWay, EveryOther, Beside };
    void StartTrials(ETrials trials);
    void EndTrial(bool full);
    void EndTrials();
    std::vector<int32_t>                 m_ways;
    size_t                               m_chosenWay = 0;
    double                               m_keptMean = 0.0;    // 0: not measured yet
    double                               m_chosenMean = 0.0;  // its mean when it was chosen
    int32_t                              m_cycleLength = kChoiceCycle;
    int32_t                              m_cycleStep = 0;
    bool                                 m_sweep = false;     // this round tries every way
    std::vector<size_t>                  m_trials;            // ways still to try, the current first
    int32_t                              m_trialSteps = 0;
    double                               m_trialSeconds = 0.0;
    size_t                               m_bestWay = 0;       // of the round, with its mean step
    double                               m_bestMean = 0.0;
    ESpread                              m_spread = ESpread::Timed;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::unique_ptr<CRaceWorldIslands>   m_islands;
    // The batch as published: its number (0 while it changes, so a thread that read one batch's
    // number never takes an item with another's work or count), its work, items and threads.
    struct alignas(kLine) Published {
        std::atomic<uint64_t>                           batch{0};
        std::atomic<const std::function<void(int32_t)>*> work{nullptr};
        std::atomic<int32_t>                            items{0};
        std::atomic<int32_t>                            helpers{0};  // workers it wakes; they and the caller own its items
        std::atomic<bool>                               quit{false};
        std::atomic<bool>                               preferred{false};  // m_preferred names the owners
    };
    Published                            m_published;
    uint64_t                             m_lastBatch = 0;  // the calling thread's own count
    // The batch each item was last taken in: taken once a thread moves it up to the current one.
    // Its owner usually takes it again next batch, and finds the line still in its own cache.
    std::unique_ptr<BatchMark[]>         m_claims;
    // The last batch each item was done in: the calling thread reads these while it waits, all
    // at once, where one count for the batch had every thread in turn take its line to add to it.
    std::unique_ptr<BatchMark[]>         m_done;
    std::unique_ptr<std::atomic<int32_t>[]> m_preferred;  // of the current batch's items
};
