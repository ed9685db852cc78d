// Thread pool: a fixed set of workers taking tasks from one first-in first-out queue.
// enqueue() may be called from any thread; workers run tasks outside the lock, a little below the
// priority of the thread that started them. Knows nothing of chunks.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

namespace utils {

class ThreadPool {
  public:
    /// Starts `workerCount` workers (zero is accepted: tasks are then queued but never run).
    /// If a worker cannot be started, the ones already running are stopped and joined before the
    /// platform's error leaves the constructor.
    explicit ThreadPool(size_t workerCount);
    /// Lets the workers finish every queued task, then joins them. Never throws.
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// Queues f(args...) and returns the future of its result (or of the exception it throws).
    /// Throws std::runtime_error("enqueue on stopped ThreadPool") once the pool is stopping.
    template <class F, class... Args>
    auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>> {
        using Result = std::invoke_result_t<F, Args...>;
        auto task = std::make_shared<std::packaged_task<Result()>>(
            std::bind(std::forward<F>(f), std::forward<Args>(args)...));
        std::future<Result> result = task->get_future();
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            if (stop) throw std::runtime_error("enqueue on stopped ThreadPool");
            tasks.emplace([task] { (*task)(); });
        }
        condition.notify_one();
        return result;
    }

    size_t workerCount() const { return workers.size(); }

    /// True once the destructor has begun stopping the pool (enqueue then throws).
    bool stopping() {
        std::lock_guard<std::mutex> lock(queueMutex);
        return stop;
    }

    /// Hook for tests: called before each worker is started with its index; may throw to simulate
    /// a thread that cannot be created.
    static std::function<void(size_t)>& workerStartHook();

  private:
    void workerLoop();
    void stopAndJoin() noexcept;

    std::vector<std::thread> workers;
    std::queue<std::function<void()>> tasks;
    std::mutex queueMutex;
    std::condition_variable condition;
    bool stop = false;
};

} // namespace utils
