// Thread pool: worker start-up, the worker loop and the draining stop.
// The constructor and destructor run on the owning thread; workerLoop on each worker.
#include "utils/thread_pool.h"

namespace utils {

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
