#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "image/thread_pool.h"

namespace zavro {
namespace {

TEST(ThreadPool, RunsEveryIndexOnceAtEveryCount) {
    for (int threads : {0, 1, 2, 3, 8}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.threadCount(), std::max(1, threads));
        for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(1000)}) {
            std::vector<std::atomic<int>> runs(n);
            for (int repeat = 0; repeat < 3; ++repeat) pool.parallelFor(n, [&](size_t i) { ++runs[i]; });
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 3) << threads << " " << n << " " << i;
        }
    }
    EXPECT_GE(resolveThreadCount(0), 1);
    EXPECT_EQ(resolveThreadCount(5), 5);
}

// -j 0 counts the processors the process may run on (as under taskset), not
// the machine's.
TEST(ThreadPool, EveryProcessorMeansThoseTheProcessMayUse) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_LE(resolveThreadCount(0), CPU_COUNT(&before));
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    for (int wanted : {1, 2}) {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = first, taken = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu)
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(resolveThreadCount(0), std::min(wanted, CPU_COUNT(&before)));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(ThreadPool, HandsOutIndicesInIncreasingOrder) {
    // A task may wait for every task of a smaller index (the wavefronts
    // rely on it): with more tasks than threads this must not hang.
    ThreadPool pool(4);
    const size_t n = 64;
    std::vector<std::atomic<int>> done(n);
    pool.parallelFor(n, [&](size_t i) {
        if (i > 0)
            while (done[i - 1].load() == 0) std::this_thread::yield();
        done[i] = 1;
    });
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(done[i].load(), 1);
}

TEST(ThreadPool, NestedCallsRunEveryIndexOnce) {
    for (int threads : {2, 3, 8}) {
        ThreadPool pool(threads);
        std::vector<std::atomic<int>> runs(8 * 8 * 3);
        pool.parallelFor(8, [&](size_t i) {
            pool.parallelFor(8, [&](size_t j) {
                pool.parallelFor(3, [&](size_t k) { ++runs[24 * i + 3 * j + k]; });
            });
        });
        for (auto& r : runs) EXPECT_EQ(r.load(), 1) << threads;
    }
}

// Waits until `count` reaches `wanted` or ten seconds pass; whether it did.
bool waitForCount(const std::atomic<int>& count, int wanted) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count.load() < wanted)
        if (std::chrono::steady_clock::now() > until) return false;
        else std::this_thread::yield();
    return true;
}

TEST(ThreadPool, NestedCallsHandTheirTasksToIdleThreads) {
    // Two tasks each make a call of two tasks, and the four wait for one
    // another: they can only finish side by side, on the four threads.
    ThreadPool pool(4);
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};
    pool.parallelFor(2, [&](size_t) {
        pool.parallelFor(2, [&](size_t) {
            ++arrived;
            if (waitForCount(arrived, 4)) ++met;
        });
    });
    EXPECT_EQ(met.load(), 4);
}

TEST(ThreadPool, NestedCallsDoNotHoldUpAWavefront) {
    // Tasks that wait for the task before them, each making calls of its
    // own that wait for their siblings likewise: every thread count
    // finishes, the caller of a nested call running only its own tasks.
    for (int threads : {2, 3, 5}) {
        ThreadPool pool(threads);
        const size_t n = 24;
        std::vector<std::atomic<int>> done(n);
        std::atomic<int> inner{0};
        pool.parallelFor(n, [&](size_t i) {
            if (i > 0)
                while (done[i - 1].load() == 0) std::this_thread::yield();
            std::vector<std::atomic<int>> innerDone(6);
            pool.parallelFor(6, [&](size_t j) {
                if (j > 0)
                    while (innerDone[j - 1].load() == 0) std::this_thread::yield();
                innerDone[j] = 1;
                ++inner;
            });
            done[i] = 1;
        });
        EXPECT_EQ(inner.load(), int(n) * 6) << threads;
    }
}

TEST(ThreadPool, NestedFailuresStayInTheirCall) {
    ThreadPool pool(4);
    std::atomic<int> caught{0}, finished{0};
    pool.parallelFor(6, [&](size_t i) {
        try {
            pool.parallelFor(10, [&](size_t j) {
                if (i % 2 == 0 && j == 4) throw std::runtime_error("inner");
                ++finished;
            });
        } catch (const std::runtime_error&) {
            ++caught;
        }
    });
    EXPECT_EQ(caught.load(), 3);
    EXPECT_GE(finished.load(), 3 * 10);
    EXPECT_LE(finished.load(), 3 * 10 + 3 * 9);
}

TEST(ThreadPool, RethrowsTheFirstFailureAndStaysUsable) {
    ThreadPool pool(4);
    std::atomic<int> started{0};
    EXPECT_THROW(pool.parallelFor(100,
                                  [&](size_t i) {
                                      ++started;
                                      if (i == 3) throw std::runtime_error("task 3");
                                  }),
                 std::runtime_error);
    EXPECT_LE(started.load(), 100);
    std::atomic<int> after{0};
    pool.parallelFor(10, [&](size_t) { ++after; });
    EXPECT_EQ(after.load(), 10);
    // Without a pool the tasks run in order on the caller.
    std::vector<size_t> order;
    parallelFor(nullptr, 5, [&](size_t i) { order.push_back(i); });
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace zavro
