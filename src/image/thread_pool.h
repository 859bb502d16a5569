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
    // parallelFor have work for them (a call of n tasks n - 1 at most).
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return threads_; }

    // Runs task(i) for every i in [0, n), in any order and on any of the
    // threads, and returns when all have finished. The tasks must be
    // independent: none may read what another writes. When a task throws,
    // the tasks not yet started are skipped and the first exception is
    // thrown here once the others have stopped. A call made while another
    // runs (from a task, or from a second thread) runs its tasks in order
    // on its own caller.
    void parallelFor(size_t n, const std::function<void(size_t)>& task);

private:
    void startWorkers(size_t wanted);  // up to `wanted` in all, with mutex_ held
    static void* workerMain(void* pool);
    void workerLoop();
    // Takes indices of the current job until none are left.
    void runTasks();

    const int threads_;
    bool exhausted_ = false;  // the system gave no more threads; guarded by mutex_
    std::vector<pthread_t> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    // The current job, guarded by mutex_.
    const std::function<void(size_t)>* task_ = nullptr;
    size_t count_ = 0;
    size_t next_ = 0;
    size_t done_ = 0;  // finished or skipped
    unsigned long generation_ = 0;
    bool running_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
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
