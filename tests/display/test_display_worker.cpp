// The worker thread against real locks and the real clock: the user-interface thread's side
// (toggles, a format change under both locks, reading the published picture) runs meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "display_fixture.h"
#include "display_worker.h"
#include "named_mutex.h"
#include "probe_process.h"
#include "system_clocks.h"

namespace {

// A recursive lock with the wait of the platform's named mutex, for one process.
struct RecursiveLock : SyncLock {
    std::recursive_timed_mutex mutex;
    bool Wait(uint32_t timeoutMs) override
    {
        if (timeoutMs == INFINITE) {
            mutex.lock();
            return true;
        }
        return mutex.try_lock_for(std::chrono::milliseconds(timeoutMs));
    }
    void Release() override { mutex.unlock(); }
};

struct SteadyTicks : TickSource {
    uint32_t GetTickCount() override
    {
        using namespace std::chrono;
        return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

// Locks the way the user-interface thread does: frame lock first, then the draw lock.
struct BothLocks {
    RecursiveLock& frame;
    RecursiveLock& draw;
    BothLocks(RecursiveLock& f, RecursiveLock& d) : frame(f), draw(d)
    {
        frame.Wait(INFINITE);
        draw.Wait(INFINITE);
    }
    ~BothLocks()
    {
        draw.Release();
        frame.Release();
    }
};

struct WorkerTest : ::testing::Test {
    EngineFixture f{32, 16, 8};
    std::atomic<int32_t> width{32}, height{16}, bDiff{0}, bBack{0}, bStop{0};
    RecursiveLock frameLock, drawLock;
    RecordingFront front;   // touched only under the draw lock
    SteadyTicks ticks;
    SystemSleeper sleeper;
    FixedLocalClock localClock;
    FakeAlarm alarm;
    FakeAutoCapture capture;
    DisplayLoop loop{DisplayView{f.analyzer, f.ring, width, height, bDiff, bBack, bStop, &frameLock, &drawLock, front},
                     DisplayPorts{ticks, sleeper, localClock, alarm, capture}};

    WorkerTest()
    {
        f.app.m_bEasyInfo = 1;
        f.app.m_nRefreshTime = 70;
        EngineFixture::Fill(f.app.m_imgFrame, 0, 0, 0);
    }

    int Publishes()
    {
        std::lock_guard<std::recursive_timed_mutex> lock(drawLock.mutex);
        return front.publishes;
    }
    // Waits (generously) until the worker has handed over `count` more pictures.
    bool WaitForPublishes(int count)
    {
        const int target = Publishes() + count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Publishes() < target) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_F(WorkerTest, RunsCyclesUntilStoppedWhileTheViewWorksAlongside)
{
    DisplayWorker worker(loop);
    worker.Start();
    EXPECT_TRUE(worker.Running());
    ASSERT_TRUE(WaitForPublishes(3));

    // The view's side while the worker runs: toggles without a lock, a new format under both.
    bDiff = 1;
    {
        BothLocks both(frameLock, drawLock);
        f.Resize(48, 24);
        width = 48;
        height = 24;
    }
    ASSERT_TRUE(WaitForPublishes(3));
    {
        BothLocks both(frameLock, drawLock);
        ASSERT_FALSE(front.surface.stretches.empty());
        const auto& last = front.surface.stretches.back();
        EXPECT_EQ(last.bits, f.app.m_imgDiff.m_pBits);
        EXPECT_EQ(last.destWidth, 48);
        EXPECT_FALSE(front.lastLog.empty());
    }

    worker.Stop();
    EXPECT_FALSE(worker.Running());
    const int published = front.publishes;   // the worker has been joined
    EXPECT_EQ(f.app.m_pObjects, nullptr);    // released at the end of the loop
    EXPECT_EQ(bStop.load(), 1);
    worker.Stop();   // a second stop does nothing
    EXPECT_EQ(front.publishes, published);
}

TEST_F(WorkerTest, StopRightAfterStartIsNeverLost)
{
    for (int i = 0; i < 20; ++i) {
        DisplayWorker worker(loop);
        worker.Start();
        worker.Start();   // already running: nothing happens
        worker.Stop();
        EXPECT_FALSE(worker.Running());
    }
}

TEST_F(WorkerTest, DestructionStopsTheWorker)
{
    {
        DisplayWorker worker(loop);
        worker.Start();
        ASSERT_TRUE(WaitForPublishes(1));
    }
    EXPECT_EQ(bStop.load(), 1);
    const int published = front.publishes;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(front.publishes, published);
}

TEST_F(WorkerTest, RestartsAfterAStop)
{
    DisplayWorker worker(loop);
    worker.Start();
    ASSERT_TRUE(WaitForPublishes(1));
    worker.Stop();
    worker.Start();
    ASSERT_TRUE(WaitForPublishes(2));
    worker.Stop();
    EXPECT_FALSE(worker.Running());
}

// Stands for the user-interface thread's queue: a call the worker posts waits until the thread
// that owns the queue serves it (as a blocking queued call does).
struct CallQueue {
    std::mutex mutex;
    std::condition_variable changed;
    int pending = 0;
    int served = 0;
    bool woken = false;

    void CallAndWait()
    {
        std::unique_lock lock(mutex);
        ++pending;
        changed.notify_all();
        changed.wait(lock, [&] { return pending == 0; });
    }
    // Serves what is pending, waiting for a call or a wake-up first.
    void Serve()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return pending > 0 || woken; });
        served += pending;
        pending = 0;
        woken = false;
        changed.notify_all();
    }
    void Wake()
    {
        std::lock_guard lock(mutex);
        woken = true;
        changed.notify_all();
    }
    bool Waiting()
    {
        std::lock_guard lock(mutex);
        return pending > 0;
    }
};

// Every picture is handed over through the queue, as a capture operation the worker asks of
// the user-interface thread is.
struct QueuedFront : FrontBuffer {
    CallQueue& queue;
    RecordingSurface surface;
    explicit QueuedFront(CallQueue& q) : queue(q) {}
    DrawSurface* OffscreenSurface() override { return &surface; }
    void Publish(const DrawSurface&) override { queue.CallAndWait(); }
};

TEST_F(WorkerTest, StopThatServesTheStoppingThreadEndsAWorkerWaitingForIt)
{
    CallQueue queue;
    QueuedFront queued(queue);
    DisplayLoop waiting{DisplayView{f.analyzer, f.ring, width, height, bDiff, bBack, bStop, &frameLock, &drawLock, queued},
                        DisplayPorts{ticks, sleeper, localClock, alarm, capture}};
    for (bool workerWaits : {true, false}) {
        SCOPED_TRACE(workerWaits ? "the worker waits for a call" : "the worker waits for nothing");
        DisplayWorker worker(waiting, [&] { queue.Wake(); });
        worker.Start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!queue.Waiting() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(queue.Waiting());
        if (!workerWaits) {
            // Served here: the worker goes on to its next cycle and sleeps in its pacing.
            queue.Serve();
        }
        const int before = queue.served;
        worker.Stop([&] { queue.Serve(); });   // a plain join would wait for ever on the first round
        EXPECT_FALSE(worker.Running());
        EXPECT_EQ(bStop.load(), 1);
        if (workerWaits) {
            EXPECT_GT(queue.served, before);
        }
    }
}

// A second copy of the program holds the shared frame lock (its settings dialog is open, or it
// is stopped): the worker, waiting for the lock, still ends when it is stopped.
TEST_F(WorkerTest, StopEndsAWorkerWaitingForALockAnotherProcessHolds)
{
    const std::string name = "_SUVANE_TEST_" + std::to_string(getpid()) + "_worker_frame";
    NamedMutex sharedFrame(name);
    ProbeProcess holder({KERNEL_PROBE, "hold", name, "1"});
    ASSERT_TRUE(holder.Started());
    ASSERT_EQ(holder.ReadLine(), "held 0");
    DisplayLoop blocked{DisplayView{f.analyzer, f.ring, width, height, bDiff, bBack, bStop, &sharedFrame, &drawLock, front},
                        DisplayPorts{ticks, sleeper, localClock, alarm, capture}};
    {
        DisplayWorker worker(blocked);
        worker.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));   // it waits for the lock by now
        EXPECT_EQ(Publishes(), 0);
        // Stopped on a thread of its own, so that a stop that hangs fails the test instead of
        // hanging it: the holder lets go after the deadline.
        std::atomic<bool> ended{false};
        std::thread stopper([&] {
            worker.Stop();
            ended = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ended.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(ended.load()) << "the worker waited for the other process's lock";
        holder.WriteLine("release");
        stopper.join();
    }
    EXPECT_EQ(holder.ReadLine(), "released");
    EXPECT_EQ(Publishes(), 0);
    NamedMutex::RemoveName(name);
}

}  // namespace
