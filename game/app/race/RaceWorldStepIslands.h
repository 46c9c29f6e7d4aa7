#pragma once
// The world step with its islands side by side on the race step's pool: the physics library's
// own island stepping, served by a threading implementation of ours that keeps every island on
// one thread from start to end.
//
// The library hands each island as many threads as it steps islands side by side and splits an
// island's stages over them: its wheel joints' motor torques and the constraint forces summed per
// body then come in whichever order the threads get there, and the last bits differ. Here every
// call the library posts from inside an island's work runs on the thread that posted it, in turn,
// so each island is stepped with exactly the sums of the one-thread step, whichever thread it
// lands on; islands share no body and no joint. Only the lanes the library starts (each takes
// islands one after another until none is left) are spread over the pool.

#include <ode/ode.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CRaceStepThreads;

class CRaceWorldIslands {
public:
    explicit CRaceWorldIslands(CRaceStepThreads& pool);
    ~CRaceWorldIslands();
    CRaceWorldIslands(const CRaceWorldIslands&) = delete;
    CRaceWorldIslands& operator=(const CRaceWorldIslands&) = delete;

    // Called with a watched body's index on the thread that moved it, once that thread's lane
    // has stepped its last island: the body's island is done, and no other lane touches it.
    using BodyDoneFn = std::function<void(int32_t watched)>;

    // dWorldStep with the world's islands (about `islands` of them: more lanes than islands only
    // wake threads for nothing) spread over the pool's threads, all of them whatever the step's
    // chosen way (CRaceStepThreads::ForEachOnThreads); the world goes back to the library's own
    // one-thread stepping afterwards, so nothing of this outlives the call. Every `done` call has
    // returned by the time this does. Returns dWorldStep's result.
    int Step(dWorldID world, dReal seconds, int32_t islands, const BodyDoneFn* done = nullptr);

    // The pool thread (CRaceStepThreads::CurrentThread) that stepped each of these bodies in the
    // last Step, -1 for one it did not move, so the next step can hand each body's owner its work
    // on the thread whose caches hold it. Watching takes the bodies' moved callback
    // (dBodySetMovedCallback).
    void           WatchBodies(const dBodyID* bodies, int32_t count);
    const int32_t* Movers() const { return m_movers.data(); }
    // Whether these are the watched bodies, in this order.
    bool Watches(const dBodyID* bodies, int32_t count) const
    {
        return m_watched.size() == static_cast<size_t>(count) && std::equal(bodies, bodies + count, m_watched.begin());
    }

    struct Call;
    struct Wait;

private:
    static const dThreadingFunctionsInfo kFunctions;

    // The library's entry points, on the implementation handle.
    static dMutexGroupID AllocMutexGroup(dThreadingImplementationID impl, dmutexindex_t count, const char* const*);
    static void          FreeMutexGroup(dThreadingImplementationID impl, dMutexGroupID group);
    static void          LockMutex(dThreadingImplementationID impl, dMutexGroupID group, dmutexindex_t index);
    static void          UnlockMutex(dThreadingImplementationID impl, dMutexGroupID group, dmutexindex_t index);
    static dCallWaitID   AllocWait(dThreadingImplementationID impl);
    static void          ResetWait(dThreadingImplementationID impl, dCallWaitID wait);
    static void          FreeWait(dThreadingImplementationID impl, dCallWaitID wait);
    static void PostCall(dThreadingImplementationID impl, int* summaryFault, dCallReleaseeID* releasee,
                         ddependencycount_t dependencies, dCallReleaseeID dependent, dCallWaitID wait,
                         dThreadedCallFunction* function, void* context, dcallindex_t index, const char* name);
    static void AlterDependencies(dThreadingImplementationID impl, dCallReleaseeID releasee, ddependencychange_t change);
    static void WaitCall(dThreadingImplementationID impl, int* status, dCallWaitID wait, const dThreadedWaitTime* timeout,
                         const char* name);
    static unsigned ThreadCount(dThreadingImplementationID impl);
    static int      Preallocate(dThreadingImplementationID impl, ddependencycount_t calls);

    Call* NewCall();
    void  Ready(Call* call);
    void  Start(Call* call);
    void  Release(Call* call, ptrdiff_t count);
    void  Complete(Call* call);
    void  RunLane(Call* call);
    static void BodyMoved(dBodyID body);
    void  RunTopLevel(Wait& wait);

    CRaceStepThreads& m_pool;
    int32_t           m_lanes = 1;  // of this step
    const BodyDoneFn* m_done = nullptr;  // of this step
    // Calls posted from outside any call (the library's lanes and the call that waits for them):
    // kept for the whole step, reused by the next.
    std::mutex                         m_topLevelMutex;
    std::vector<std::unique_ptr<Call>> m_topLevelCalls;
    size_t                             m_topLevelUsed = 0;
    std::vector<Call*>                 m_topLevelReady;
    std::vector<dBodyID>               m_watched;
    std::vector<int32_t>               m_movers;
};
