// The alarm threads without sound: our own threading, also run under ThreadSanitizer.
#include "auto_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Runs AlarmThreads with counting functions in place of the tone: the first test holds three
// alarms open to show that they overlap, the second starts twenty from four threads and destroys
// the object while some may still play.
TEST(AlarmThreads, StartReturnsAtOnceAndAlarmsOverlap)
{
    std::atomic<int> playing{0}, most{0}, played{0};
    std::atomic<bool> release{false};
    AlarmThreads alarms([&] {
        const int now = ++playing;
        // A failed exchange reloads m, so the loop ends once most is at least now, even when
        // several alarms raise it together.
        for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
        }
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --playing;
        ++played;
    });
    for (int i = 0; i < 3; ++i)
        alarms.StartAlarm();   // none of these waits for the tone
    EXPECT_EQ(alarms.Started(), 3);
    // All the alarms spin until release is set, so this wait must time out.
    EXPECT_FALSE(alarms.WaitIdle(50));
    release = true;
    EXPECT_TRUE(alarms.WaitIdle(10000));
    EXPECT_EQ(played.load(), 3);
    EXPECT_EQ(most.load(), 3) << "each alarm has a thread of its own";
}

TEST(AlarmThreads, StartersOnManyThreadsAndDestructionWhilePlaying)
{
    // Declared outside the block, because alarm threads still count here during the destructor.
    std::atomic<int> played{0};
    {
        AlarmThreads alarms([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++played;
        });
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&] {
                for (int i = 0; i < 5; ++i)
                    alarms.StartAlarm();
            });
        for (auto& w : workers)
            w.join();
        EXPECT_EQ(alarms.Started(), 20);
    }   // the destructor waits for what still plays
    EXPECT_EQ(played.load(), 20);
}
