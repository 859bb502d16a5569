// A small pool of threads that runs "task(i) for every i in [0, n)" over
// independent pieces of work. One pool belongs to one run: it is made with
// the run's thread count and passed to the stages that split their work.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <cstdint>
#include <mutex>
#include <vector>

#include <pthread.h>

#include "image/sanitizers.h"

namespace zavro {

// The thread count a request stands for: the request itself when positive,
// else every processor the process may run on (its affinity mask; the
// program lowers it to a cgroup's CPU quota itself).
int resolveThreadCount(int requested);

// The stack of each thread a pool starts: a fixed size, whatever the
// process's stack limit says (8 MiB by default, the whole of RLIMIT_STACK),
// so that the address space a run reserves is known before it starts. The
// deepest task needs a few tens of kilobytes; the sanitizers' frames are
// several times larger.
constexpr size_t kWorkerStackBytes = kAddressSanitizer ? size_t{8} << 20 : size_t{1} << 20;

// Address space one started thread takes: its stack, the guard page below
// it and the system's thread block, rounded up.
constexpr uint64_t kWorkerReservedBytes = uint64_t{kWorkerStackBytes} + (uint64_t{64} << 10);

class ThreadPool {
public:
    // A pool of `threads` threads in all, the caller of parallelFor being
    // one of them: threads - 1 (none for 0 or 1), started as the calls of
    // parallelFor have work for them (a call of n tasks starts at most the
    // n - 1 its tasks lack among the idle ones).
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return threads_; }

    // Runs task(i) for every i in [0, n), in any order and on any of the
    // threads, and returns when all have finished. The tasks must be
    // independent: none may read what another writes. A task may wait for
    // tasks of smaller index of its call: each call hands out its indices in
    // increasing order. When a task throws, the tasks of its call not yet
    // started are skipped and the first exception is thrown here once the
    // others have stopped.
    //
    // Calls nest: a call made from a task (or from another thread while one
    // runs) queues its tasks beside those of the calls before it, idle
    // threads take tasks of the newest call first, and the caller takes its
    // own until none is left, then waits for those taken by others. A
    // waiting caller runs no task of another call, so a task that waits for
    // another of its call never waits behind its own caller.
    void parallelFor(size_t n, const std::function<void(size_t)>& task);

private:
    // One call's tasks, on its caller's stack while it runs; guarded by
    // mutex_. Open calls (tasks not all handed out) form a list, newest
    // last.
    struct Job {
        const std::function<void(size_t)>* task = nullptr;
        size_t count = 0;
        size_t next = 0;
        size_t done = 0;  // finished or skipped
        std::exception_ptr error;
        std::condition_variable finished;
        Job* older = nullptr;
        Job* newer = nullptr;
        bool open = false;
    };

    void startWorkers(size_t wanted);  // up to `wanted` in all, with mutex_ held
    static void* workerMain(void* pool);
    void workerLoop();
    void openJob(Job& job);
    void closeJob(Job& job);
    // Wakes an idle worker when tasks wait and fewer than kWakingAtOnce are
    // waking already: each thread that takes a task wakes the next, so a
    // call wakes only as many workers as come to find a task, not one per
    // task that its caller may well run itself before they wake.
    static constexpr size_t kWakingAtOnce = 1;
    void wakeForOpenTasks();
    // Takes the next task of `job` and runs it (`lock` held before and after).
    void takeTask(Job& job, std::unique_lock<std::mutex>& lock);
    // Runs task `i` of `job` (taken with the lock held) and counts it done;
    // `lock` is held again on return.
    void runTask(Job& job, size_t i, std::unique_lock<std::mutex>& lock);

    const int threads_;
    bool exhausted_ = false;  // the system gave no more threads; guarded by mutex_
    std::vector<pthread_t> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Job* newest_ = nullptr;  // the open calls, guarded by mutex_
    size_t idle_ = 0;        // workers waiting for tasks, guarded by mutex_
    size_t waking_ = 0;      // of those, woken and not yet looking; guarded by mutex_
    bool stop_ = false;
};

// Waits, on a task that works behind another task's reading, until row
// `row` of `rows` is read: read[r] becomes non-zero once row r is, the rows
// in order. Once behind, it waits for kRowsPerWake rows at once, so that the
// reading task wakes it once every few rows, not at every row.
constexpr int kRowsPerWake = 4;
inline void waitForRows(const std::atomic<int>* read, int row, int rows) {
    if (read[row].load(std::memory_order_acquire) != 0) return;
    const int until = std::min(rows - 1, row + kRowsPerWake - 1);
    while (read[until].load(std::memory_order_acquire) == 0) read[until].wait(0, std::memory_order_acquire);
}

// task(i) for every i in [0, n): on the pool, or in order on the caller when
// there is none.
inline void parallelFor(ThreadPool* pool, size_t n, const std::function<void(size_t)>& task) {
    if (pool != nullptr && n > 1) {
        pool->parallelFor(n, task);
        return;
    }
    for (size_t i = 0; i < n; ++i) task(i);
}

}  // namespace zavro
