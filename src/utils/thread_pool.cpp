// Thread pool: worker start-up, the worker loop and the draining stop.
// The constructor and destructor run on the owning thread; workerLoop on each worker.
#include "utils/thread_pool.h"

#include <algorithm>
#include <cerrno>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace utils {

namespace {

// Workers do background work (meshing, loading, packing): a little below the thread that started
// them, so waking one never takes the core from the frame thread that queued its task.
constexpr int WORKER_NICENESS_STEP = 5;

void lowerThisThreadsPriority() {
#if defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    // On Linux the nice value belongs to the calling thread alone; raising it is always allowed.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) setpriority(PRIO_PROCESS, 0, std::min(current + WORKER_NICENESS_STEP, 19));
#endif
}

} // namespace

std::function<void(size_t)>& ThreadPool::workerStartHook() {
    static std::function<void(size_t)> hook;
    return hook;
}

ThreadPool::ThreadPool(size_t workerCount) {
    try {
        workers.reserve(workerCount);
        for (size_t i = 0; i < workerCount; ++i) {
            if (workerStartHook()) workerStartHook()(i);
            workers.emplace_back([this] { workerLoop(); });
        }
    } catch (...) {
        // Never leave running threads behind as the error leaves.
        stopAndJoin();
        throw;
    }
}

ThreadPool::~ThreadPool() {
    stopAndJoin();
}

void ThreadPool::stopAndJoin() noexcept {
    {
        std::unique_lock<std::mutex> lock(queueMutex);
        stop = true;
    }
    condition.notify_all();
    for (std::thread& worker : workers)
        if (worker.joinable()) worker.join();
}

void ThreadPool::workerLoop() {
    lowerThisThreadsPriority();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            condition.wait(lock, [this] { return stop || !tasks.empty(); });
            if (stop && tasks.empty()) return;
            task = std::move(tasks.front());
            tasks.pop();
        }
        // The packaged task stores anything the callable throws in its future.
        task();
    }
}

} // namespace utils
