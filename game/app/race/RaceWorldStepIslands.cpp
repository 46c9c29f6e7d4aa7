#include "game/app/race/RaceWorldStepIslands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>

#include "game/app/race/RaceStepThreads.h"

struct CRaceWorldIslands::Call {
    // Before it starts: the dependencies it waits for. Once started: one for its own run plus the
    // dependencies it adds while it runs; it completes when that reaches zero.
    std::atomic<ptrdiff_t> count{0};
    std::atomic<int>       fault{0};
    bool                   started = false;
    bool                   topLevel = false;
    int*                   summaryFault = nullptr;
    Call*                  dependent = nullptr;
    Wait*                  wait = nullptr;
    dThreadedCallFunction* function = nullptr;
    void*                  context = nullptr;
    dcallindex_t           index = 0;
    Call*                  nextFree = nullptr;
};

struct CRaceWorldIslands::Wait {
    std::mutex              mutex;
    std::condition_variable done;
    bool                    signalled = false;
};

namespace {

inline void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The library holds these for a few stores (a joint's motor torque into its bodies). Islands share
// no body, so two lanes rarely want one at once, and then only for as long: a lane that waits spins
// rather than sleeping in the kernel, whose wake-up takes far longer than the hold.
struct alignas(64) SpinMutex {
    std::atomic<bool> held{false};
    void lock()
    {
        while (held.exchange(true, std::memory_order_acquire))
            while (held.load(std::memory_order_relaxed))
                Pause();
    }
    void unlock() { held.store(false, std::memory_order_release); }
};

struct MutexGroup {
    explicit MutexGroup(dmutexindex_t count) : mutexes(new SpinMutex[count]) {}
    std::unique_ptr<SpinMutex[]> mutexes;
};

// What the thread running a lane keeps: the calls its lane has made ready, run last-in first-out,
// and the calls it has finished with, for the next ones it posts.
struct LaneState {
    bool                             inLane = false;
    CRaceWorldIslands*               islands = nullptr;  // whose step the lane belongs to
    std::vector<CRaceWorldIslands::Call*> ready;
    std::vector<int32_t>             moved;  // watched bodies the lane has moved, for the step's done call
    CRaceWorldIslands::Call*         freeCalls = nullptr;
    ~LaneState()
    {
        while (freeCalls) {
            CRaceWorldIslands::Call* next = freeCalls->nextFree;
            delete freeCalls;
            freeCalls = next;
        }
    }
};
thread_local LaneState t_lane;

CRaceWorldIslands& Self(dThreadingImplementationID impl) { return *reinterpret_cast<CRaceWorldIslands*>(impl); }

}  // namespace

const dThreadingFunctionsInfo CRaceWorldIslands::kFunctions = {
    sizeof(dThreadingFunctionsInfo),
    &CRaceWorldIslands::AllocMutexGroup,
    &CRaceWorldIslands::FreeMutexGroup,
    &CRaceWorldIslands::LockMutex,
    &CRaceWorldIslands::UnlockMutex,
    &CRaceWorldIslands::AllocWait,
    &CRaceWorldIslands::ResetWait,
    &CRaceWorldIslands::FreeWait,
    &CRaceWorldIslands::PostCall,
    &CRaceWorldIslands::AlterDependencies,
    &CRaceWorldIslands::WaitCall,
    &CRaceWorldIslands::ThreadCount,
    &CRaceWorldIslands::Preallocate,
};

CRaceWorldIslands::CRaceWorldIslands(CRaceStepThreads& pool) : m_pool(pool) {}

CRaceWorldIslands::~CRaceWorldIslands() = default;

int CRaceWorldIslands::Step(dWorldID world, dReal seconds, int32_t islands, const BodyDoneFn* done)
{
    // A lane for each island, up to every thread of the pool, whatever the step's chosen way:
    // fewer islands a lane shorten the longest, and a lane whose thread comes late finds the
    // islands taken and holds up no one. With the lanes held to the threads the step chose for
    // its other stages (often 4 or 8 of 15), a spread step was 4-7 % slower at 8 and 16 cars.
    const int32_t count = std::max(1, islands);
    m_lanes = std::clamp(count, 1, std::max(1, m_pool.Count()));
    std::fill(m_movers.begin(), m_movers.end(), -1);
    m_done = done && *done ? done : nullptr;
    auto* impl = reinterpret_cast<dThreadingImplementationID>(this);
    dWorldSetStepThreadingImplementation(world, &kFunctions, impl);
    const int result = dWorldStep(world, seconds);
    // The library frees what it made with this implementation here, while it still stands.
    dWorldSetStepThreadingImplementation(world, nullptr, nullptr);
    m_done = nullptr;
    std::lock_guard lock(m_topLevelMutex);
    m_topLevelReady.clear();
    m_topLevelUsed = 0;  // every call of the step has completed
    return result;
}

dMutexGroupID CRaceWorldIslands::AllocMutexGroup(dThreadingImplementationID, dmutexindex_t count, const char* const*)
{
    return reinterpret_cast<dMutexGroupID>(new MutexGroup(count));
}

void CRaceWorldIslands::FreeMutexGroup(dThreadingImplementationID, dMutexGroupID group)
{
    delete reinterpret_cast<MutexGroup*>(group);
}

void CRaceWorldIslands::LockMutex(dThreadingImplementationID, dMutexGroupID group, dmutexindex_t index)
{
    reinterpret_cast<MutexGroup*>(group)->mutexes[index].lock();
}

void CRaceWorldIslands::UnlockMutex(dThreadingImplementationID, dMutexGroupID group, dmutexindex_t index)
{
    reinterpret_cast<MutexGroup*>(group)->mutexes[index].unlock();
}

dCallWaitID CRaceWorldIslands::AllocWait(dThreadingImplementationID)
{
    return reinterpret_cast<dCallWaitID>(new Wait);
}

void CRaceWorldIslands::ResetWait(dThreadingImplementationID, dCallWaitID wait)
{
    Wait& w = *reinterpret_cast<Wait*>(wait);
    std::lock_guard lock(w.mutex);
    w.signalled = false;
}

void CRaceWorldIslands::FreeWait(dThreadingImplementationID, dCallWaitID wait)
{
    delete reinterpret_cast<Wait*>(wait);
}

unsigned CRaceWorldIslands::ThreadCount(dThreadingImplementationID impl)
{
    return static_cast<unsigned>(Self(impl).m_lanes);
}

int CRaceWorldIslands::Preallocate(dThreadingImplementationID, ddependencycount_t)
{
    return 1;  // calls are made as they come and kept for reuse
}

CRaceWorldIslands::Call* CRaceWorldIslands::NewCall()
{
    Call* call = nullptr;
    if (t_lane.inLane) {
        call = t_lane.freeCalls;
        if (call)
            t_lane.freeCalls = call->nextFree;
        else
            call = new Call;
        call->topLevel = false;
    } else {
        std::lock_guard lock(m_topLevelMutex);
        if (m_topLevelUsed == m_topLevelCalls.size())
            m_topLevelCalls.push_back(std::make_unique<Call>());
        call = m_topLevelCalls[m_topLevelUsed++].get();
        call->topLevel = true;
    }
    call->fault.store(0, std::memory_order_relaxed);
    call->started = false;
    call->nextFree = nullptr;
    return call;
}

void CRaceWorldIslands::PostCall(dThreadingImplementationID impl, int* summaryFault, dCallReleaseeID* releasee,
                                 ddependencycount_t dependencies, dCallReleaseeID dependent, dCallWaitID wait,
                                 dThreadedCallFunction* function, void* context, dcallindex_t index, const char*)
{
    CRaceWorldIslands& self = Self(impl);
    Call*              call = self.NewCall();
    call->summaryFault = summaryFault;
    call->dependent = reinterpret_cast<Call*>(dependent);
    call->wait = reinterpret_cast<Wait*>(wait);
    call->function = function;
    call->context = context;
    call->index = index;
    call->count.store(static_cast<ptrdiff_t>(dependencies), std::memory_order_release);
    if (releasee)
        *releasee = reinterpret_cast<dCallReleaseeID>(call);
    if (dependencies == 0)
        self.Ready(call);
}

void CRaceWorldIslands::AlterDependencies(dThreadingImplementationID impl, dCallReleaseeID releasee,
                                          ddependencychange_t change)
{
    Call* call = reinterpret_cast<Call*>(releasee);
    if (change > 0 && !call->topLevel)
        call->count.store(call->count.load(std::memory_order_relaxed) + change, std::memory_order_relaxed);
    else if (change > 0)
        call->count.fetch_add(change, std::memory_order_acq_rel);
    else if (change < 0)
        Self(impl).Release(call, -change);
}

// A call whose dependencies are done runs on the thread of the lane that freed it, after the
// work in hand; one freed outside any lane waits for the step to hand it to a lane of its own.
void CRaceWorldIslands::Ready(Call* call)
{
    if (t_lane.inLane) {
        t_lane.ready.push_back(call);
        return;
    }
    std::lock_guard lock(m_topLevelMutex);
    m_topLevelReady.push_back(call);
}

void CRaceWorldIslands::Start(Call* call)
{
    call->started = true;
    call->count.store(1, std::memory_order_release);
    auto* releasee = reinterpret_cast<dCallReleaseeID>(call);
    if (call->function(call->context, call->index, releasee) == 0)
        call->fault.store(1, std::memory_order_relaxed);
    Release(call, 1);
}

void CRaceWorldIslands::Release(Call* call, ptrdiff_t count)
{
    // A call made inside a lane is only ever touched by that lane's thread: no locked
    // instruction for it (an island posts some eighty of them a step).
    if (!call->topLevel) {
        const ptrdiff_t left = call->count.load(std::memory_order_relaxed) - count;
        call->count.store(left, std::memory_order_relaxed);
        if (left != 0)
            return;
    } else if (call->count.fetch_sub(count, std::memory_order_acq_rel) != count) {
        return;
    }
    if (call->started)
        Complete(call);
    else
        Ready(call);
}

void CRaceWorldIslands::Complete(Call* call)
{
    const int fault = call->fault.load(std::memory_order_relaxed);
    if (call->summaryFault)
        *call->summaryFault = fault;
    Call* dependent = call->dependent;
    Wait* wait = call->wait;
    if (!call->topLevel) {
        call->nextFree = t_lane.freeCalls;
        t_lane.freeCalls = call;
    }
    if (dependent) {
        if (fault)
            dependent->fault.store(1, std::memory_order_relaxed);
        Release(dependent, 1);
    }
    if (wait) {
        std::lock_guard lock(wait->mutex);
        wait->signalled = true;
        wait->done.notify_all();
    }
}

void CRaceWorldIslands::WatchBodies(const dBodyID* bodies, int32_t count)
{
    if (!Watches(bodies, count)) {
        m_watched.assign(bodies, bodies + count);
        m_movers.assign(static_cast<size_t>(count), -1);
    }
    for (dBodyID body : m_watched)  // a body made where another was freed has none yet
        dBodySetMovedCallback(body, &CRaceWorldIslands::BodyMoved);
}

// Called by the library on the thread that moves the body, for the watched ones only.
void CRaceWorldIslands::BodyMoved(dBodyID body)
{
    CRaceWorldIslands* self = t_lane.islands;
    if (!self)
        return;  // stepped outside a lane: on one thread
    const auto it = std::find(self->m_watched.begin(), self->m_watched.end(), body);
    if (it == self->m_watched.end())
        return;
    const auto watched = static_cast<int32_t>(it - self->m_watched.begin());
    self->m_movers[static_cast<size_t>(watched)] = CRaceStepThreads::CurrentThread();
    if (self->m_done)
        t_lane.moved.push_back(watched);
}

// One lane: the call the step handed out, then everything it made ready, on this thread alone.
// The lanes take islands as they come. Lanes started one after another, each waiting for the last
// to take its island, would step the same island on the same thread step after step, but the wait
// was a chain of handovers between cores, and a race was a few per cent slower for it than with
// each car's work following its island to whichever thread stepped it.
void CRaceWorldIslands::RunLane(Call* call)
{
    t_lane.inLane = true;
    t_lane.islands = this;
    Start(call);
    while (!t_lane.ready.empty()) {
        Call* next = t_lane.ready.back();
        t_lane.ready.pop_back();
        Start(next);
    }
    // The lane's islands are all stepped: what follows each watched body's step can run here,
    // while its bodies are in this thread's caches. The step waits for every lane's item, so
    // this ends before the step returns.
    for (const int32_t watched : t_lane.moved)
        (*m_done)(watched);
    t_lane.moved.clear();
    t_lane.islands = nullptr;
    t_lane.inLane = false;
}

void CRaceWorldIslands::RunTopLevel(Wait& wait)
{
    for (;;) {
        std::vector<Call*> lanes;
        {
            std::lock_guard lock(m_topLevelMutex);
            lanes.swap(m_topLevelReady);
        }
        if (lanes.empty())
            break;
        // One lane a thread: a lane takes islands until none is left, so a second lane on the
        // same thread would find nothing.
        m_pool.ForEachOnThreads(m_lanes, static_cast<int32_t>(lanes.size()),
                                [&](int32_t i) { RunLane(lanes[static_cast<size_t>(i)]); });
    }
    std::unique_lock lock(wait.mutex);
    wait.done.wait(lock, [&] { return wait.signalled; });
}

void CRaceWorldIslands::WaitCall(dThreadingImplementationID impl, int* status, dCallWaitID wait,
                                 const dThreadedWaitTime* timeout, const char*)
{
    CRaceWorldIslands& self = Self(impl);
    Wait&              w = *reinterpret_cast<Wait*>(wait);
    if (timeout && timeout->wait_sec == 0 && timeout->wait_nsec == 0) {
        std::lock_guard lock(w.mutex);
        if (status)
            *status = w.signalled ? 1 : 0;
        return;
    }
    self.RunTopLevel(w);
    if (status)
        *status = 1;
}
