#pragma once
// Flushing written files on a few threads of their own, so that the update run writes the next
// files while earlier ones reach the disk. A flush waits for the disk once per file: for many
// small files it, not the transfer, sets the pace. The threads call nothing but Flush on the
// files handed to them: the window, the database, the file system's other calls (the close
// included, so that the file stays held until it takes its name) and the run's state stay on
// the run's own thread.
#include "platform/Platform.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zem {

class FlushQueue {
public:
    class Job;

    // Up to `threads` flushing threads, started when the first file comes. With 0, a file is
    // flushed on the caller's thread when Finish asks for it (the order stays the overlapped
    // one, but deterministic: for doubles that are not thread-safe).
    explicit FlushQueue(unsigned threads);
    FlushQueue(const FlushQueue&) = delete;
    FlushQueue& operator=(const FlushQueue&) = delete;
    // Drops the files no thread has taken yet and waits for the flushes under way.
    ~FlushQueue();

    // Queues the file for its flush; the file must stay open until Finish or Cancel returned.
    std::shared_ptr<Job> Start(IOutputFile& file);
    // True when the job's flush has returned (successfully or not).
    bool Done(const Job& job);
    // Waits until the file is flushed, flushing it on this thread when no thread has taken it
    // yet; throws what Flush threw.
    void Finish(Job& job);
    // The file will not be flushed; waits while a thread is flushing it. Afterwards it may be
    // closed and deleted.
    void Cancel(Job& job);

private:
    void Work();
    static void Run(Job& job);

    const unsigned threadLimit;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> queue;
    std::vector<std::thread> threads;
    std::size_t busy = 0; // threads flushing a file now
    bool ending = false;
};

} // namespace zem
