// Thread pool: draining on destruction, zero workers, discarded futures, exceptions in futures,
// enqueue while stopping, a constructor that fails part-way, and the workers' priority.
#include "utils/thread_pool.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using utils::ThreadPool;
using namespace std::chrono_literals;

TEST(ThreadPool, DestructionRunsEveryQueuedTaskFirst) {
    std::atomic<int> ran{0};
    {
        ThreadPool pool(2);
        for (int i = 0; i < 200; ++i)
            pool.enqueue([&ran] {
                std::this_thread::sleep_for(100us);
                ran.fetch_add(1);
            });
    }
    EXPECT_EQ(ran.load(), 200);
}

TEST(ThreadPool, ResultsAndArgumentsReachTheFuture) {
    ThreadPool pool(3);
    auto sum = pool.enqueue([](int a, int b) { return a + b; }, 40, 2);
    auto text = pool.enqueue([](std::string s) { return s + "!"; }, std::string("done"));
    EXPECT_EQ(sum.get(), 42);
    EXPECT_EQ(text.get(), "done!");
}

TEST(ThreadPool, ZeroWorkersQueueButNeverRunAndDestructReturnsAtOnce) {
    std::atomic<bool> ran{false};
    std::future<void> future;
    {
        ThreadPool pool(0);
        EXPECT_EQ(pool.workerCount(), 0u);
        future = pool.enqueue([&ran] { ran = true; });
        EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
    }
    EXPECT_FALSE(ran.load());
    // The queued task was discarded with the pool: its promise is broken, not fulfilled.
    EXPECT_THROW(future.get(), std::future_error);
}

TEST(ThreadPool, DiscardedFutureStillRunsTheTaskOnce) {
    std::atomic<int> ran{0};
    {
        ThreadPool pool(1);
        (void)pool.enqueue([&ran] { ran.fetch_add(1); });
    }
    EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPool, ThrowingTaskStoresItsExceptionAndTheWorkerGoesOn) {
    ThreadPool pool(1);
    auto failing = pool.enqueue([]() -> int { throw std::runtime_error("boom"); });
    auto next = pool.enqueue([] { return 7; });
    // The next task's result first: the worker destroys a finished entry before it takes the next
    // one, so from here on this future is the only owner of the stored exception, and the exception
    // is read and freed on this thread. Read while the worker could still drop the last reference,
    // the exception would be freed there after an atomic count decrement inside the uninstrumented
    // C++ runtime, an ordering ThreadSanitizer cannot see (it then reports the read and the free as a
    // race that is none).
    EXPECT_EQ(next.get(), 7);
    try {
        failing.get();
        FAIL() << "the exception did not reach the future";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
}

TEST(ThreadPool, EnqueueDuringDestructionFailsInsideTheTask) {
    auto pool = std::make_unique<ThreadPool>(1);
    ThreadPool* raw = pool.get();
    std::atomic<bool> started{false};
    std::promise<std::future<void>> inner;
    auto innerFuture = inner.get_future();
    // The first task waits until the destructor has set the stop flag, then tries to enqueue.
    auto outer = raw->enqueue([raw, &started, &inner] {
        started = true;
        while (!raw->stopping()) std::this_thread::yield();
        try {
            raw->enqueue([] {});
            inner.set_value(std::future<void>());
        } catch (...) {
            inner.set_exception(std::current_exception());
        }
    });
    while (!started) std::this_thread::sleep_for(1ms);
    pool.reset(); // sets stop, then waits for the running task
    try {
        innerFuture.get();
        FAIL() << "enqueue on a stopping pool succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "enqueue on stopped ThreadPool");
    }
    outer.get();
}

TEST(ThreadPool, ConstructorThatFailsPartWayJoinsTheStartedWorkers) {
    ThreadPool::workerStartHook() = [](size_t index) {
        if (index == 3)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    EXPECT_THROW(ThreadPool pool(8), std::system_error);
    ThreadPool::workerStartHook() = nullptr;
    // Reaching here without std::terminate means no joinable thread was left behind.
    ThreadPool healthy(2);
    EXPECT_EQ(healthy.enqueue([] { return 1; }).get(), 1);
}

TEST(ThreadPool, ManyProducersAndWorkersRunEveryTaskExactlyOnce) {
    std::atomic<int> ran{0};
    {
        ThreadPool pool(4);
        std::vector<std::thread> producers;
        for (int p = 0; p < 4; ++p)
            producers.emplace_back([&] {
                for (int i = 0; i < 500; ++i) pool.enqueue([&ran] { ran.fetch_add(1); });
            });
        for (auto& t : producers) t.join();
    }
    EXPECT_EQ(ran.load(), 2000);
}

TEST(ThreadPool, WorkersRunBelowTheThreadThatStartedThemAndLeaveItAlone) {
    errno = 0;
    const int mine = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    ThreadPool pool(2);
    const int worker = pool.enqueue([] { return getpriority(PRIO_PROCESS, 0); }).get();
    EXPECT_EQ(worker, std::min(mine + 5, 19));
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), mine) << "only the workers are lowered";
}
