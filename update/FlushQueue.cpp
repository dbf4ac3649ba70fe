/*
 * Runs IOutputFile::Flush calls on a bounded pool of worker threads while the caller goes on. One
 * mutex and one condition variable guard the queue, the job states and the busy count. Start
 * queues a Job and may add a worker, and workers take jobs in queue order. Finish runs a job that
 * is still queued on the caller's thread, or waits for it, and then rethrows the job's error.
 * Cancel drops a queued job or waits for a running one, and the destructor cancels what is queued
 * and joins every thread.
 */
#include "update/FlushQueue.h"

#include <algorithm>

namespace zem {

class FlushQueue::Job {
public:
    explicit Job(IOutputFile& file) : file(file) {}
    // A job goes from Queued through Running to Done, or from Queued to Cancelled; state is read
    // and written only under the mutex.
    enum class State { Queued, Running, Done, Cancelled };
    IOutputFile& file;
    State state = State::Queued;
    std::exception_ptr error;
};

// With a limit of 0, no worker ever starts, and Finish runs every job itself.
FlushQueue::FlushQueue(unsigned threads) : threadLimit(threads) {}

// Jobs that are already running finish before the join, and a worker returns once ending is set
// and the queue is empty.
FlushQueue::~FlushQueue() {
    {
        std::lock_guard lock(mutex);
        ending = true;
        for (const auto& job : queue)
            job->state = Job::State::Cancelled;
        queue.clear();
    }
    changed.notify_all();
    for (std::thread& t : threads)
        t.join();
}

void FlushQueue::Run(Job& job) {
    try {
        job.file.Flush();
    } catch (...) {
        job.error = std::current_exception();
    }
}

void FlushQueue::Work() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return ending || !queue.empty(); });
        if (queue.empty())
            return;
        const std::shared_ptr<Job> job = std::move(queue.front());
        queue.pop_front();
        job->state = Job::State::Running;
        ++busy;
        // Flush runs unlocked, so other jobs and calls can proceed meanwhile.
        lock.unlock();
        Run(*job);
        lock.lock();
        --busy;
        job->state = Job::State::Done;
        changed.notify_all();
    }
}

std::shared_ptr<FlushQueue::Job> FlushQueue::Start(IOutputFile& file) {
    auto job = std::make_shared<Job>(file);
    {
        std::lock_guard lock(mutex);
        queue.push_back(job);
        // One more thread while fewer are idle than files wait: a run that fetches nothing
        // starts none.
        if (threads.size() < threadLimit && threads.size() - busy < queue.size())
            threads.emplace_back([this] { Work(); });
    }
    changed.notify_all();
    return job;
}

bool FlushQueue::Done(const Job& job) {
    std::lock_guard lock(mutex);
    return job.state == Job::State::Done;
}

void FlushQueue::Finish(Job& job) {
    std::unique_lock lock(mutex);
    // A job that no worker has taken yet runs on the caller's thread instead of waiting for a free
    // worker.
    if (job.state == Job::State::Queued) {
        queue.erase(std::find_if(queue.begin(), queue.end(),
                                 [&](const auto& queued) { return queued.get() == &job; }));
        job.state = Job::State::Running;
        lock.unlock();
        Run(job);
        lock.lock();
        job.state = Job::State::Done;
    }
    changed.wait(lock, [&] { return job.state == Job::State::Done; });
    if (job.error)
        std::rethrow_exception(job.error);
}

void FlushQueue::Cancel(Job& job) {
    std::unique_lock lock(mutex);
    if (job.state == Job::State::Queued) {
        queue.erase(std::find_if(queue.begin(), queue.end(),
                                 [&](const auto& queued) { return queued.get() == &job; }));
        job.state = Job::State::Cancelled;
        return;
    }
    // A job that is running is waited for, a job already done returns at once, and any error of
    // the job is not rethrown here.
    changed.wait(lock, [&] { return job.state != Job::State::Running; });
}

} // namespace zem
