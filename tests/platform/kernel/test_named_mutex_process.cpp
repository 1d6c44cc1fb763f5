// Named locks shared between processes, as between two running copies of the program.
// Every name is unique to the test process and removed afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "named_mutex.h"
#include "other_thread_gets.h"
#include "probe_process.h"

namespace {

class NamedMutexProcesses : public testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        m_strName = "_SUVANE_TEST_" + std::to_string(getpid()) + "_proc_" + std::to_string(counter++);
    }
    void TearDown() override { NamedMutex::RemoveName(m_strName); }

    std::string m_strName;
};

bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

} // namespace

TEST_F(NamedMutexProcesses, SecondProcessOpensAndSharesTheLock)
{
    NamedMutex lock(m_strName);
    ASSERT_TRUE(lock.IsShared());
    EXPECT_TRUE(lock.CreatedNew());

    // The other process holds it: this one cannot have it until it lets go.
    {
        ProbeProcess holder({KERNEL_PROBE, "hold", m_strName, "2"});
        ASSERT_TRUE(holder.Started());
        ASSERT_EQ(holder.ReadLine(), "held 0") << "the probe opens the lock made here";
        EXPECT_FALSE(lock.Wait(0));
        EXPECT_FALSE(lock.Wait(50));
        holder.WriteLine("release");
        EXPECT_EQ(holder.ReadLine(), "released");
        EXPECT_TRUE(ExitedWith(holder.Wait(), 0));
    }
    ASSERT_TRUE(lock.Wait(20000));

    // This process holds it: the other one times out, and gets it once it is free.
    {
        ProbeProcess taker({KERNEL_PROBE, "try", m_strName, "100"});
        EXPECT_EQ(taker.ReadLine(), "timeout");
        EXPECT_TRUE(ExitedWith(taker.Wait(), 1));
    }
    lock.Release();
    {
        ProbeProcess taker({KERNEL_PROBE, "try", m_strName, "20000"});
        EXPECT_EQ(taker.ReadLine(), "got");
        EXPECT_TRUE(ExitedWith(taker.Wait(), 0));
    }
}

// Another process may hold the lock for as long as it likes (a second copy with its settings
// dialog open, or stopped): a wait that may be stopped gives up once told to, and otherwise
// gets the lock as soon as the holder lets go.
TEST_F(NamedMutexProcesses, WaitUnlessStoppedEndsWhenStoppedWhileAnotherProcessHoldsIt)
{
    NamedMutex lock(m_strName);
    ProbeProcess holder({KERNEL_PROBE, "hold", m_strName, "1"});
    ASSERT_TRUE(holder.Started());
    ASSERT_EQ(holder.ReadLine(), "held 0");

    std::atomic<int32_t> stop{0};
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = 1;
        stopped = true;
    });
    EXPECT_FALSE(lock.WaitUnlessStopped(stop));
    EXPECT_TRUE(stopped.load()) << "it gave up before it was told to";
    stopper.join();

    // Not stopped: it waits until the other process lets go, and then holds the lock.
    stop = 0;
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder.WriteLine("release");
    });
    EXPECT_TRUE(lock.WaitUnlessStopped(stop));
    releaser.join();
    EXPECT_EQ(holder.ReadLine(), "released");
    EXPECT_TRUE(ExitedWith(holder.Wait(), 0));
    {
        ProbeProcess taker({KERNEL_PROBE, "try", m_strName, "50"});
        EXPECT_EQ(taker.ReadLine(), "timeout") << "this process holds it now";
        EXPECT_TRUE(ExitedWith(taker.Wait(), 1));
    }
    lock.Release();
}

TEST_F(NamedMutexProcesses, HolderKilledWhileHoldingPassesTheLockToTheNextWaiter)
{
    NamedMutex lock(m_strName);
    ProbeProcess holder({KERNEL_PROBE, "hold", m_strName, "3"});
    ASSERT_TRUE(holder.Started());
    ASSERT_EQ(holder.ReadLine(), "held 0");

    // A waiter already blocked when the holder dies is woken with the lock.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        got = lock.Wait(30000);
        // Held once now, whatever depth the dead holder had.
        if (got)
            lock.Release();
    });
    holder.Kill();
    const int status = holder.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(OtherThreadGetsIt(lock)) << "the lock must be free again after one release";

    // And the lock goes on working between processes, both ways.
    ASSERT_TRUE(lock.Wait(0));
    {
        ProbeProcess taker({KERNEL_PROBE, "try", m_strName, "100"});
        EXPECT_EQ(taker.ReadLine(), "timeout");
    }
    lock.Release();
    {
        ProbeProcess taker({KERNEL_PROBE, "try", m_strName, "20000"});
        EXPECT_EQ(taker.ReadLine(), "got");
    }
}

TEST_F(NamedMutexProcesses, HolderKilledWithNobodyWaitingLeavesItFree)
{
    {
        ProbeProcess holder({KERNEL_PROBE, "hold", m_strName, "1"});
        ASSERT_EQ(holder.ReadLine(), "held 1") << "the probe makes the lock";
        holder.Kill();
        holder.Wait();
    }
    NamedMutex lock(m_strName);
    EXPECT_FALSE(lock.CreatedNew());
    ASSERT_TRUE(lock.Wait(20000));
    lock.Release();
    ProbeProcess taker({KERNEL_PROBE, "try", m_strName, "20000"});
    EXPECT_EQ(taker.ReadLine(), "got");
}

TEST_F(NamedMutexProcesses, ProcessesRacingToCreateInitialiseItOnce)
{
    constexpr int kProcesses = 8;
    constexpr int kRounds = 300;
    struct Shared {
        int counter;
        int created[kProcesses];
        int shared[kProcesses];
    };
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = static_cast<Shared*>(memory);
    std::memset(shared, 0, sizeof(Shared));

    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) > 0) {
            }   // all start together when the gate closes
            NamedMutex lock(m_strName);
            shared->created[i] = lock.CreatedNew() ? 1 : 0;
            shared->shared[i] = lock.IsShared() ? 1 : 0;
            for (int r = 0; r < kRounds; ++r) {
                if (!lock.Wait(INFINITE))
                    _exit(3);
                const int seen = shared->counter;
                if (r % 16 == 0)
                    sched_yield();
                shared->counter = seen + 1;
                lock.Release();
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    int creators = 0;
    for (int i = 0; i < kProcesses; ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
        EXPECT_TRUE(ExitedWith(status, 0)) << "child " << i << " status " << status;
        EXPECT_EQ(shared->shared[i], 1) << "child " << i;
        creators += shared->created[i];
    }
    EXPECT_EQ(creators, 1);
    EXPECT_EQ(shared->counter, kProcesses * kRounds);
    munmap(memory, sizeof(Shared));
}

// A creator that died part-way leaves an object behind; the next process finishes the work.
TEST_F(NamedMutexProcesses, ObjectLeftHalfMadeByADeadCreatorIsTakenOver)
{
    // The pid of a process that has certainly ended.
    const pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        _exit(0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);

    struct Case { const char* what; off_t size; uint32_t state; };
    for (const Case c : {Case{"never sized", 0, 0}, Case{"sized, never claimed", 4096, 0},
                         Case{"claimed by a dead process", 4096, static_cast<uint32_t>(dead)},
                         Case{"claimed by an earlier process with this pid", 4096,
                              static_cast<uint32_t>(getpid())}}) {
        SCOPED_TRACE(c.what);
        const std::string shmName = NamedMutex::SharedMemoryName(m_strName);
        const int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        if (c.size > 0) {
            ASSERT_EQ(ftruncate(fd, c.size), 0);
            // The state word opens the object.
            ASSERT_EQ(pwrite(fd, &c.state, sizeof c.state, 0), static_cast<ssize_t>(sizeof c.state));
        }
        close(fd);

        NamedMutex lock(m_strName);
        EXPECT_TRUE(lock.IsShared());
        EXPECT_TRUE(lock.CreatedNew());
        ASSERT_TRUE(lock.Wait(0));
        {
            ProbeProcess taker({KERNEL_PROBE, "try", m_strName, "50"});
            EXPECT_EQ(taker.ReadLine(), "timeout");
        }
        lock.Release();
        {
            ProbeProcess taker({KERNEL_PROBE, "try", m_strName, "20000"});
            EXPECT_EQ(taker.ReadLine(), "got");
        }
        NamedMutex::RemoveName(m_strName);
    }
}

TEST_F(NamedMutexProcesses, ObjectOfAnotherUserIsNotTrusted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the object to another user";
    const std::string shmName = NamedMutex::SharedMemoryName(m_strName);
    const int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    ASSERT_EQ(fchown(fd, 54321, 54321), 0);
    close(fd);

    NamedMutex lock(m_strName);
    EXPECT_FALSE(lock.IsShared());
    ASSERT_TRUE(lock.Wait(0));
    EXPECT_FALSE(OtherThreadGetsIt(lock));
    lock.Release();
}

// The name stays in the system for as long as any process uses it, and goes with the last
// user that ends, whichever that is; a user killed last leaves it to the next user, who
// removes it at its own end.
TEST_F(NamedMutexProcesses, LastUserToEndRemovesTheName)
{
    const auto exists = [this] {
        const int fd = shm_open(NamedMutex::SharedMemoryName(m_strName).c_str(), O_RDONLY, 0);
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    };
    enum class Last { ThisProcess, TheProbe, TheProbeKilled };
    for (const Last last : {Last::ThisProcess, Last::TheProbe, Last::TheProbeKilled}) {
        SCOPED_TRACE(static_cast<int>(last));
        auto lock = std::make_unique<NamedMutex>(m_strName);
        ASSERT_TRUE(lock->IsShared());
        ProbeProcess probe({KERNEL_PROBE, "hold", m_strName, "1"});
        ASSERT_EQ(probe.ReadLine(), "held 0");
        EXPECT_FALSE(lock->Wait(0)) << "one lock in both processes";
        if (last == Last::ThisProcess) {
            probe.WriteLine("release");
            EXPECT_EQ(probe.ReadLine(), "released");
            EXPECT_TRUE(ExitedWith(probe.Wait(), 0));
            EXPECT_TRUE(exists()) << "this process still uses it";
            ASSERT_TRUE(lock->Wait(0));
            lock->Release();
            lock.reset();
            EXPECT_FALSE(exists());
        } else {
            lock.reset();
            EXPECT_TRUE(exists()) << "the probe still uses it";
            if (last == Last::TheProbe) {
                probe.WriteLine("release");
                EXPECT_EQ(probe.ReadLine(), "released");
                EXPECT_TRUE(ExitedWith(probe.Wait(), 0));
                EXPECT_FALSE(exists());
            } else {
                probe.Kill();
                probe.Wait();
                EXPECT_TRUE(exists()) << "nobody ended to remove it";
                {
                    NamedMutex next(m_strName);
                    EXPECT_FALSE(next.CreatedNew());
                    ASSERT_TRUE(next.Wait(20000)) << "the killed holder's lock passes on";
                    next.Release();
                }
                EXPECT_FALSE(exists());
            }
        }
    }
}
