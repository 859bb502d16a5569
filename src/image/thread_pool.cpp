#include "image/thread_pool.h"

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sched.h>
#endif

#include <algorithm>
#include <thread>

namespace zavro {

int resolveThreadCount(int requested) {
    if (requested > 0) return requested;
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    // The processors the process may run on (its affinity, as taskset sets
    // it), not the machine's.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

ThreadPool::ThreadPool(int threads) : threads_(std::max(1, threads)) {}

void* ThreadPool::workerMain(void* pool) {
    static_cast<ThreadPool*>(pool)->workerLoop();
    return nullptr;
}

void ThreadPool::startWorkers(size_t wanted) {
    wanted = std::min(wanted, size_t(threads_ - 1));
    try {
        workers_.reserve(size_t(threads_ - 1));
    } catch (...) {
        exhausted_ = true;  // no room for the handles: the caller's thread alone
        return;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        exhausted_ = true;
        return;
    }
    if (pthread_attr_setstacksize(&attributes, kWorkerStackBytes) != 0) exhausted_ = true;
    while (!exhausted_ && workers_.size() < wanted) {
        pthread_t thread;
        if (pthread_create(&thread, &attributes, &ThreadPool::workerMain, this) != 0) {
            // A system that gives fewer threads gets a smaller pool.
            exhausted_ = true;
            break;
        }
        workers_.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (const pthread_t worker : workers_) pthread_join(worker, nullptr);
}

void ThreadPool::runTasks() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_ < count_) {
        const size_t i = next_++;
        const std::function<void(size_t)>* task = task_;
        lock.unlock();
        try {
            (*task)(i);
            lock.lock();
        } catch (...) {
            lock.lock();
            if (!error_) error_ = std::current_exception();
            // The tasks not started are skipped: they count as done.
            done_ += count_ - next_;
            next_ = count_;
        }
        if (++done_ == count_) finished_.notify_all();
    }
}

void ThreadPool::workerLoop() {
    unsigned long seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        // A worker that wakes late finds the job done, or takes part in the
        // one running then; no job waits for a worker that has no task.
        lock.unlock();
        runTasks();
        lock.lock();
    }
}

void ThreadPool::parallelFor(size_t n, const std::function<void(size_t)>& task) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The threads start with the first work that can use them, as many
        // as it can use: a run that never splits its work never makes them,
        // and one that splits it in two makes one.
        if (!exhausted_ && !running_ && n >= 2 && workers_.size() + 1 < std::min(n, size_t(threads_)))
            startWorkers(n - 1);
        if (running_ || workers_.empty() || n < 2) {
            lock.unlock();
            for (size_t i = 0; i < n; ++i) task(i);
            return;
        }
        running_ = true;
        task_ = &task;
        count_ = n;
        next_ = 0;
        done_ = 0;
        error_ = nullptr;
        ++generation_;
    }
    // A job of fewer tasks than there are workers wakes only as many.
    if (n - 1 < workers_.size())
        for (size_t i = 0; i < n - 1; ++i) wake_.notify_one();
    else
        wake_.notify_all();
    runTasks();
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return done_ == count_; });
        running_ = false;
        task_ = nullptr;
        count_ = next_ = done_ = 0;
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace zavro
