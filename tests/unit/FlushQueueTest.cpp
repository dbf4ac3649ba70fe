// The flushing threads: flushes run beside the caller, never more at once than threads, a
// failure comes back to the caller, and a cancelled file is never touched.
#include "update/FlushQueue.h"
#include "util/Errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace zem;

namespace {

// Flushes that wait until the gate opens, counting how many run at once.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int running = 0, most = 0;
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    void WaitForRunning(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running == n; });
    }
};

class GatedFile : public IOutputFile {
public:
    explicit GatedFile(Gate& gate, bool fails = false) : gate(gate), fails(fails) {}
    void Write(const void*, std::size_t) override {}
    void Flush() override {
        std::unique_lock lock(gate.mutex);
        gate.most = std::max(gate.most, ++gate.running);
        gate.changed.notify_all();
        gate.changed.wait(lock, [&] { return gate.open; });
        --gate.running;
        ++flushes;
        if (fails)
            throw EInOutError(L"Speichern fehlgeschlagen", 112);
    }
    void Close() override {}
    Gate& gate;
    bool fails;
    int flushes = 0;
};

} // namespace

TEST(FlushQueue, FlushesRunBesideTheCallerAtMostOnePerThread) {
    Gate gate;
    std::vector<std::unique_ptr<GatedFile>> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(std::make_unique<GatedFile>(gate, i == 3));
    FlushQueue queue(2);
    std::vector<std::shared_ptr<FlushQueue::Job>> jobs;
    for (auto& f : files)
        jobs.push_back(queue.Start(*f)); // returns while the flushes wait at the gate
    gate.WaitForRunning(2);
    // A third thread would start now if it could (no timing is asserted: a correct queue
    // never starts it, however long the wait).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(gate.mutex);
        EXPECT_EQ(gate.most, 2);
    }
    EXPECT_FALSE(queue.Done(*jobs[0]));
    queue.Cancel(*jobs[4]); // not taken yet: never flushed
    gate.Open();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        if (i == 3) {
            EXPECT_THROW(queue.Finish(*jobs[i]), EInOutError);
        } else {
            queue.Finish(*jobs[i]);
        }
        EXPECT_TRUE(queue.Done(*jobs[i]));
        EXPECT_EQ(files[i]->flushes, 1);
    }
    EXPECT_EQ(files[4]->flushes, 0);
}

// Without threads a file is flushed on the caller's thread, only when Finish asks for it.
TEST(FlushQueue, WithoutThreadsFinishFlushes) {
    Gate gate;
    gate.Open();
    GatedFile a(gate), b(gate, true), c(gate);
    FlushQueue queue(0);
    auto ja = queue.Start(a), jb = queue.Start(b), jc = queue.Start(c);
    EXPECT_FALSE(queue.Done(*ja));
    EXPECT_EQ(a.flushes, 0);
    queue.Finish(*ja);
    EXPECT_EQ(a.flushes, 1);
    EXPECT_THROW(queue.Finish(*jb), EInOutError);
    queue.Cancel(*jc);
    EXPECT_EQ(c.flushes, 0);
}
