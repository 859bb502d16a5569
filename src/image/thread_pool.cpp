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

void ThreadPool::openJob(Job& job) {
    job.open = true;
    job.older = newest_;
    job.newer = nullptr;
    if (newest_) newest_->newer = &job;
    newest_ = &job;
}

void ThreadPool::closeJob(Job& job) {
    if (!job.open) return;
    job.open = false;
    if (job.older) job.older->newer = job.newer;
    if (job.newer)
        job.newer->older = job.older;
    else
        newest_ = job.older;
    job.older = job.newer = nullptr;
}

void ThreadPool::runTask(Job& job, size_t i, std::unique_lock<std::mutex>& lock) {
    const std::function<void(size_t)>* task = job.task;
    lock.unlock();
    try {
        (*task)(i);
        lock.lock();
    } catch (...) {
        lock.lock();
        if (!job.error) job.error = std::current_exception();
        // The tasks not started are skipped: they count as done.
        job.done += job.count - job.next;
        job.next = job.count;
        closeJob(job);
    }
    if (++job.done == job.count) job.finished.notify_all();
}

void ThreadPool::wakeForOpenTasks() {
    if (newest_ && waking_ < kWakingAtOnce && idle_ > waking_) {
        ++waking_;
        wake_.notify_one();
    }
}

void ThreadPool::takeTask(Job& job, std::unique_lock<std::mutex>& lock) {
    const size_t i = job.next++;
    if (job.next == job.count) closeJob(job);
    wakeForOpenTasks();
    runTask(job, i, lock);
}

void ThreadPool::workerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_) return;
        if (!newest_) {
            ++idle_;
            wake_.wait(lock);
            --idle_;
            if (waking_ > 0) --waking_;
            continue;
        }
        takeTask(*newest_, lock);
    }
}

void ThreadPool::parallelFor(size_t n, const std::function<void(size_t)>& task) {
    Job job;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The threads start with the first work that can use them, as many
        // as it can use: a run that never splits its work never makes them,
        // and one that splits it in two makes one. A call beside others
        // starts those its tasks lack among the idle ones.
        if (!exhausted_ && n >= 2 && idle_ + 1 < n && workers_.size() + 1 < size_t(threads_))
            startWorkers(workers_.size() + (n - 1 - idle_));
        if (workers_.empty() || n < 2) {
            lock.unlock();
            for (size_t i = 0; i < n; ++i) task(i);
            return;
        }
        job.task = &task;
        job.count = n;
        openJob(job);
        while (job.next < job.count) takeTask(job, lock);
        job.finished.wait(lock, [&] { return job.done == job.count; });
    }
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace zavro
