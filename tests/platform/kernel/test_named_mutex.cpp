// Named locks among the threads of one process. Every name is unique to the test process
// and removed afterwards, so a running Suvane is never disturbed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "named_mutex.h"
#include "other_thread_gets.h"

namespace {

// A one-shot signal between two threads.
class Signal {
public:
    void Set()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_bSet = true;
        }
        m_cv.notify_all();
    }
    void WaitFor()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_cv.wait(guard, [this] { return m_bSet; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bSet = false;
};

// Holds a lock on a thread of its own until told to let go.
class HolderThread {
public:
    explicit HolderThread(NamedMutex& lock, bool releaseAtEnd = true)
        : m_thread([this, &lock, releaseAtEnd] {
              m_bGot = lock.Wait(INFINITE);
              m_held.Set();
              m_letGo.WaitFor();
              if (m_bGot && releaseAtEnd)
                  lock.Release();
          })
    {
        m_held.WaitFor();
    }
    ~HolderThread() { LetGo(); }
    bool Got() const { return m_bGot; }
    void LetGo()
    {
        m_letGo.Set();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    Signal m_held, m_letGo;
    bool m_bGot = false;
    std::thread m_thread;   // last: starts once the signals exist
};

std::string UniqueName(const char* what)
{
    static std::atomic<int> counter{0};
    return "_SUVANE_TEST_" + std::to_string(getpid()) + "_" + what + "_" + std::to_string(counter++);
}

} // namespace

// Every case runs on a lock in shared memory and on the process-local fallback, which a
// name too long for a shared-memory object gets.
class NamedMutexKinds : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        m_strName = UniqueName("kind");
        if (!GetParam())
            m_strName += std::string(300, 'x');
    }
    void TearDown() override { NamedMutex::RemoveName(m_strName); }

    std::string m_strName;
};

INSTANTIATE_TEST_SUITE_P(Backing, NamedMutexKinds, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& test) {
                             return test.param ? "SharedMemory" : "ProcessLocal";
                         });

TEST_P(NamedMutexKinds, IsRecursiveForItsOwner)
{
    NamedMutex lock(m_strName);
    EXPECT_EQ(lock.IsShared(), GetParam());
    ASSERT_TRUE(lock.Wait(INFINITE));
    ASSERT_TRUE(lock.Wait(0));
    ASSERT_TRUE(lock.Wait(500));
    EXPECT_FALSE(OtherThreadGetsIt(lock));
    lock.Release();
    lock.Release();
    EXPECT_FALSE(OtherThreadGetsIt(lock)) << "still held once";
    lock.Release();
    EXPECT_TRUE(OtherThreadGetsIt(lock));
}

TEST_P(NamedMutexKinds, WaitWithALimitGivesUpWhileAnotherThreadHoldsIt)
{
    NamedMutex lock(m_strName);
    HolderThread holder(lock);
    ASSERT_TRUE(holder.Got());
    EXPECT_FALSE(lock.Wait(0));
    EXPECT_FALSE(lock.Wait(30));
    // A wait with room to spare gets the lock once the holder lets go in the meantime.
    std::thread release([&] { holder.LetGo(); });
    EXPECT_TRUE(lock.Wait(20000));
    release.join();
    lock.Release();
}

TEST_P(NamedMutexKinds, TwoHandlesOfOneNameAreOneLock)
{
    NamedMutex first(m_strName);
    NamedMutex second(m_strName);
    EXPECT_EQ(second.IsShared(), GetParam());
    EXPECT_EQ(first.CreatedNew(), GetParam());
    EXPECT_FALSE(second.CreatedNew());

    {
        HolderThread holder(first);
        EXPECT_FALSE(second.Wait(0));
        EXPECT_FALSE(second.Wait(20));
    }
    // The owner may take it again through the other handle, and release through either.
    ASSERT_TRUE(first.Wait(INFINITE));
    ASSERT_TRUE(second.Wait(0));
    second.Release();
    EXPECT_FALSE(OtherThreadGetsIt(first));
    first.Release();
    EXPECT_TRUE(OtherThreadGetsIt(second));

    // Threads counting through both handles never meet inside the lock (the counter is a
    // plain integer: ThreadSanitizer reports any overlap).
    int counter = 0;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        NamedMutex& handle = t % 2 ? second : first;
        threads.emplace_back([&handle, &counter] {
            for (int i = 0; i < kRounds; ++i) {
                if (!handle.Wait(INFINITE))
                    return;
                const int seen = counter;
                if (i % 64 == 0)
                    std::this_thread::yield();
                counter = seen + 1;
                handle.Release();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 4 * kRounds);
}

TEST_P(NamedMutexKinds, ReleaseByAThreadThatDoesNotHoldItIsIgnored)
{
    NamedMutex lock(m_strName);
    lock.Release();     // held by nobody
    {
        HolderThread holder(lock);
        lock.Release(); // held by the other thread
        lock.Release();
        EXPECT_FALSE(lock.Wait(0));
    }
    ASSERT_TRUE(lock.Wait(0));
    EXPECT_FALSE(OtherThreadGetsIt(lock));
    lock.Release();
    EXPECT_TRUE(OtherThreadGetsIt(lock));
}

TEST_P(NamedMutexKinds, ClosingAHandleLeavesItsLockHeld)
{
    NamedMutex survivor(m_strName);
    auto closed = std::make_unique<NamedMutex>(m_strName);
    ASSERT_TRUE(closed->Wait(INFINITE));
    closed.reset();
    EXPECT_FALSE(OtherThreadGetsIt(survivor));
    survivor.Release();    // the same thread, the same lock
    EXPECT_TRUE(OtherThreadGetsIt(survivor));
}

// Names made by a test, removed when it ends, however it ends.
class NamedMutexNames : public testing::Test {
protected:
    std::string Fresh(const char* what)
    {
        m_names.push_back(UniqueName(what));
        return m_names.back();
    }
    void TearDown() override
    {
        for (const std::string& name : m_names)
            NamedMutex::RemoveName(name);
    }

private:
    std::vector<std::string> m_names;
};

TEST_F(NamedMutexNames, ThreadEndingWhileHoldingHandsTheLockOn)
{
    const std::string name = Fresh("abandon");
    NamedMutex lock(name);
    ASSERT_TRUE(lock.IsShared());
    {
        HolderThread holder(lock, /*releaseAtEnd=*/false);
        ASSERT_TRUE(holder.Got());
    }
    ASSERT_TRUE(lock.Wait(20000));
    EXPECT_FALSE(OtherThreadGetsIt(lock));
    lock.Release();
    EXPECT_TRUE(OtherThreadGetsIt(lock));
}

TEST(NamedMutex, EmptyNameGivesAPrivateLock)
{
    NamedMutex a("");
    NamedMutex b("");
    EXPECT_FALSE(a.IsShared());
    ASSERT_TRUE(a.Wait(0));
    ASSERT_TRUE(a.Wait(0));
    EXPECT_FALSE(OtherThreadGetsIt(a));
    EXPECT_TRUE(OtherThreadGetsIt(b));
    a.Release();
    a.Release();
    EXPECT_TRUE(OtherThreadGetsIt(a));
}

TEST_F(NamedMutexNames, RemovedNameMakesANewLock)
{
    const std::string name = Fresh("removed");
    NamedMutex old(name);
    ASSERT_TRUE(old.CreatedNew());
    ASSERT_TRUE(old.Wait(0));
    EXPECT_TRUE(NamedMutex::RemoveName(name));
    EXPECT_FALSE(NamedMutex::RemoveName(name));
    NamedMutex fresh(name);
    EXPECT_TRUE(fresh.CreatedNew());
    EXPECT_TRUE(OtherThreadGetsIt(fresh));
    EXPECT_FALSE(OtherThreadGetsIt(old));
    old.Release();
}

TEST(NamedMutex, SharedMemoryNameIsValidAndPerUser)
{
    const std::string uid = std::to_string(getuid());
    struct Case { std::string name, shm; };
    for (const Case& c : {Case{"_SUVANE_MUTEX", "/_SUVANE_MUTEX." + uid},
                          Case{"_SUVANE_MUTEX2", "/_SUVANE_MUTEX2." + uid},
                          Case{"Global\\a/b c", "/Global%5Ca%2Fb%20c." + uid},
                          Case{"動体", "/%E5%8B%95%E4%BD%93." + uid},
                          Case{"a.b-c_d9", "/a.b-c_d9." + uid}}) {
        EXPECT_EQ(NamedMutex::SharedMemoryName(c.name), c.shm);
    }
}
