/*
 * Holds the tick count, the pause, the local calendar time and the executable path to fixed values
 * and to what the system itself reports. Pure conversions are fed chosen inputs; functions that
 * read a live clock are bracketed between two readings of that clock. The signal handler and TZ
 * belong to the whole process, so the tests that change them put the earlier state back. The last
 * test starts a second program and reads its answers through ProbeProcess, whose bounded waits
 * turn a stuck child into a failure.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "kernel_time.h"
#include "module_path.h"
#include "probe_process.h"

TEST(TickCount, IsWholeMillisecondsModulo32Bits)
{
    struct Case { time_t sec; long nsec; uint32_t ticks; };
    for (const Case c : {Case{0, 0, 0u},
                         Case{0, 999999, 0u},                      // truncated, not rounded
                         Case{1, 999999999, 1999u},
                         Case{4294967, 295000000, 4294967295u},    // the last count before the wrap
                         Case{4294967, 296000000, 0u},             // wraps to 0
                         Case{4294967, 297999999, 1u},
                         Case{8589934, 592000000, 0u}}) {          // the second wrap
        EXPECT_EQ(TickCountFromTimespec(timespec{c.sec, c.nsec}), c.ticks) << c.sec << "." << c.nsec;
    }
    // Across the wrap, the signed difference still counts forward.
    EXPECT_EQ(TickDiff(TickCountFromTimespec({4294967, 300000000}), TickCountFromTimespec({4294967, 290000000})), 10);
}

TEST(TickCount, FollowsTheMonotonicClock)
{
    SystemTickSource source;
    for (int i = 0; i < 50; ++i) {
        timespec before{}, after{};
        clock_gettime(CLOCK_MONOTONIC, &before);
        const uint32_t free = GetTickCount();
        const uint32_t viaSource = source.GetTickCount();
        clock_gettime(CLOCK_MONOTONIC, &after);
        // The four readings were taken in the order before, free, viaSource, after. Signed
        // differences keep that order true even if the count wraps between two of them.
        EXPECT_GE(TickDiff(free, TickCountFromTimespec(before)), 0);
        EXPECT_GE(TickDiff(viaSource, free), 0);
        EXPECT_GE(TickDiff(TickCountFromTimespec(after), viaSource), 0);
    }
}

TEST(Sleep, WaitsAtLeastItsTime)
{
    for (const uint32_t ms : {1u, 30u, 120u}) {
        const uint32_t start = GetTickCount();
        Sleep(ms);
        // Truncation cannot make a full wait look short: a start at 10.9 ms reads 10, and 30 ms
        // later 40.9 reads 40. There is no upper bound, as a busy machine may wake the test late.
        EXPECT_GE(TickDiff(GetTickCount(), start), static_cast<int32_t>(ms)) << ms;
    }
    Sleep(0);   // only yields
}

namespace {
volatile sig_atomic_t g_alarms = 0;
void CountAlarm(int) { g_alarms = g_alarms + 1; }
}

TEST(Sleep, IsNotCutShortBySignals)
{
    struct sigaction action {};
    action.sa_handler = CountAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;    // no SA_RESTART: the pause itself must carry on
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval every5ms{{0, 5000}, {0, 5000}};
    itimerval off{};
    g_alarms = 0;
    // By default SIGALRM ends the process, so the timer starts only after the handler is in place
    // and is stopped before the old one returns. At 5 ms, about 30 alarms fall in the pause.
    setitimer(ITIMER_REAL, &every5ms, nullptr);
    const uint32_t start = GetTickCount();
    Sleep(150);
    const int32_t elapsed = TickDiff(GetTickCount(), start);
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    // Without an alarm the elapsed time would prove nothing about interruption.
    EXPECT_GT(g_alarms, 0);
    EXPECT_GE(elapsed, 150);
}

class LocalTimeZone : public testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        // An unset TZ means the system's zone and an empty one UTC, so the flag keeps the two
        // apart for TearDown.
        m_bHadTz = tz != nullptr;
        if (tz)
            m_savedTz = tz;
    }
    void TearDown() override
    {
        if (m_bHadTz)
            setenv("TZ", m_savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void UseZone(const char* tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool m_bHadTz = false;
    std::string m_savedTz;
};

TEST_F(LocalTimeZone, ConvertsWallClockToCalendarFields)
{
    struct Case { const char* tz; time_t sec; long nsec; SYSTEMTIME expected; };
    // The third expected field is the weekday, with 0 for Sunday, and the fourth the day. A POSIX
    // zone's number is what is added to local time to reach UTC, so JST-9 is nine hours ahead:
    // 22:13 becomes 07:13 the next day.
    const Case cases[] = {
        // 2023-11-14 22:13:20.123 UTC, a Tuesday.
        {"UTC0", 1700000000, 123456789, {2023, 11, 2, 14, 22, 13, 20, 123}},
        // The same instant in Japan is already Wednesday morning.
        {"JST-9", 1700000000, 123456789, {2023, 11, 3, 15, 7, 13, 20, 123}},
        // A leap day, Tuesday, at midnight; the last millisecond of a second.
        {"UTC0", 951782400, 999999999, {2000, 2, 2, 29, 0, 0, 0, 999}},
        // New Year's Eve 23:59:59 in a zone west of Greenwich, a Sunday.
        {"EST5", 1704085199, 0, {2023, 12, 0, 31, 23, 59, 59, 0}},
    };
    for (const Case& c : cases) {
        UseZone(c.tz);
        const SYSTEMTIME st = LocalTimeFromTimespec(timespec{c.sec, c.nsec});
        EXPECT_EQ(st, c.expected) << c.tz << " " << c.sec << ": " << st.wYear << "-" << st.wMonth << "-"
                                  << st.wDay << " (" << st.wDayOfWeek << ") " << st.wHour << ":"
                                  << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds;
    }
}

TEST_F(LocalTimeZone, GetLocalTimeIsNow)
{
    UseZone("JST-9");
    // The same clock the program reads: time() reads the kernel's coarse clock, which may still
    // name the last second just after the precise one has turned.
    const auto realSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    };
    const time_t before = realSeconds();
    const SYSTEMTIME st = GetLocalTime();
    const time_t after = realSeconds();
    tm fields{};
    fields.tm_year = st.wYear - 1900;
    fields.tm_mon = st.wMonth - 1;
    fields.tm_mday = st.wDay;
    fields.tm_hour = st.wHour;
    fields.tm_min = st.wMinute;
    fields.tm_sec = st.wSecond;
    // mktime reverses the conversion under test, in the same zone. The -1 lets it work out
    // daylight saving itself, and it also fills in tm_wday, which the weekday check below needs.
    fields.tm_isdst = -1;
    const time_t shown = mktime(&fields);
    EXPECT_GE(shown, before);
    EXPECT_LE(shown, after);
    EXPECT_EQ(st.wDayOfWeek, fields.tm_wday);
    EXPECT_LT(st.wMilliseconds, 1000);
}

TEST(ExecutablePath, FolderOfPathKeepsTheTrailingSlash)
{
    struct Case { const char* path; const char* folder; };
    for (const Case c : {Case{"/usr/bin/suvane", "/usr/bin/"}, Case{"/suvane", "/"},
                         Case{"/home/ユーザー/監視/suvane", "/home/ユーザー/監視/"},
                         Case{"/a b/c d", "/a b/"}, Case{"suvane", ""}, Case{"", ""},
                         Case{"/opt/suvane/", "/opt/suvane/"}}) {
        EXPECT_EQ(FolderOfPath(c.path), c.folder) << c.path;
    }
}

TEST(ExecutablePath, NamesThisProgram)
{
    const std::string path = GetExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    const std::string name = "/test_kernel_clock";
    ASSERT_GE(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
    // The + 1 keeps the slash that name starts with: /b/test_kernel_clock has 20 characters, name
    // has 18, and the first 3 are /b/.
    EXPECT_EQ(GetExecutableFolder(), path.substr(0, path.size() - name.size() + 1));
}

TEST(ExecutablePath, AnotherProgramSeesItsOwnPath)
{
    char* real = realpath(KERNEL_PROBE, nullptr);
    ASSERT_NE(real, nullptr);
    const std::string expected = real;
    free(real);

    ProbeProcess probe({KERNEL_PROBE, "path"});
    ASSERT_TRUE(probe.Started());
    EXPECT_EQ(probe.ReadLine(), expected);
    EXPECT_EQ(probe.ReadLine(), expected.substr(0, expected.rfind('/') + 1));
    const int status = probe.Wait();
    // Wait gives -1 on a timeout, which WIFEXITED does not take for a normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
