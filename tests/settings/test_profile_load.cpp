/*
 * Checks how the settings and the detection area are read from a profile into an AppRecord. Each
 * test writes a profile into its own folder, loads it with LoadSettings or LoadDetectionArea and
 * compares the fields. Settings are stored without limits, while area points are read in pairs,
 * scaled from the saved size to the frame size and kept within 32 bits. Several tests load
 * repeatedly into one record, so each load of an area must replace the points of the load before.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app_record.h"
#include "profile_load.h"

namespace {

class ProfileLoadTest : public ::testing::Test {
protected:
    // The process id and the test name keep test processes that run side by side out of each
    // other's folder, which TearDown deletes whole.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("suvane-load-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::path path = dir / "Suvane.ini";
    AppRecord app;

    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    ProfileFile Write(const std::string& text)
    {
        // The stream is a temporary, so the text is flushed and the file closed before the next
        // statement. Opening it also empties the file, so no key of an earlier case is left.
        std::ofstream(path) << text;
        return ProfileFile(path.string());
    }
};

TEST_F(ProfileLoadTest, MissingFileGivesEveryDefault)
{
    // SetUp made the folder but nobody wrote the file, so each value below comes from the loader.
    const ProfileFile p(path.string());
    LoadSettings(app, p);
    EXPECT_EQ(app.m_nLatticeSize, 8);
    EXPECT_EQ(app.m_nRefreshTime, 100);
    EXPECT_EQ(app.m_nSensitivity, 20);
    EXPECT_EQ(app.m_bBeep, 0);
    EXPECT_EQ(app.m_bMotion, 1);
    EXPECT_EQ(app.m_bAve, 0);
    EXPECT_EQ(app.m_nMethod, 1);
    EXPECT_EQ(app.m_bFront, 1);
    EXPECT_EQ(app.m_bMotionArea, 1);
    EXPECT_EQ(app.m_bObject, 1);
    EXPECT_EQ(app.m_bTrace, 0);
    EXPECT_EQ(app.m_bEasyInfo, 0);
    EXPECT_EQ(app.m_bAutoCapt, 0);
    EXPECT_EQ(app.m_strAutoCaptDir, L"");
    EXPECT_EQ(app.m_nAutoCaptMethod, 0);
    EXPECT_EQ(app.m_nThresholdObjectNumber, 1);
    EXPECT_EQ(app.m_nThresholdRate, 10);
    EXPECT_EQ(app.m_nCaptureTime, 3);
    EXPECT_EQ(app.m_nWindowX, 100);
    EXPECT_EQ(app.m_nWindowY, 100);
    LoadDetectionArea(app, p, 320, 240);
    EXPECT_TRUE(app.m_areaPoints.empty());
}

TEST_F(ProfileLoadTest, ValuesAreTakenAsRead)
{
    // The values are larger, smaller or stranger than the defaults, and none is limited or
    // normalised: even Front=2 stays 2 in a flag. The spelling RefleshTime is the key the loader
    // reads, so changing it would lose the value.
    const ProfileFile p = Write(
        "[Config]\nLatticeSize=70\nRefleshTime=5\nSensitivity=99\nMethod=7\nAutoCaptMethod=5\nFront=2\n"
        "AutoCaptDir=/home/ユーザー/録画\nCaptureTime=1000\n[Window]\nX=-20\nY=3000\n");
    LoadSettings(app, p);
    EXPECT_EQ(app.m_nLatticeSize, 70);
    EXPECT_EQ(app.m_nRefreshTime, 5);
    EXPECT_EQ(app.m_nSensitivity, 99);
    EXPECT_EQ(app.m_nMethod, 7);
    EXPECT_EQ(app.m_nAutoCaptMethod, 5);
    EXPECT_EQ(app.m_bFront, 2);
    EXPECT_EQ(app.m_strAutoCaptDir, L"/home/ユーザー/録画");
    EXPECT_EQ(app.m_nCaptureTime, 1000);
    EXPECT_EQ(app.m_nWindowX, -20);
    EXPECT_EQ(app.m_nWindowY, 3000);
}

TEST_F(ProfileLoadTest, AreaScalesWithTheFrame)
{
    // Point 2 is stored, but the count is 2, so only points 0 and 1 may be read.
    const std::string area =
        "[Config]\nWidth=320\nHeight=240\nDetectAreaNum=2\nDetectAreaPointx0=75\nDetectAreaPointy0=33\n"
        "DetectAreaPointx1=10\nDetectAreaPointy1=201\nDetectAreaPointx2=99\nDetectAreaPointy2=99\n";
    struct Case { int w, h; std::vector<POINT> points; };
    // Each axis is scaled by frame size over saved size and the fraction dropped: for 160 x 120,
    // 75 * 160 / 320 = 37.5 gives 37 and 33 * 120 / 240 = 16.5 gives 16.
    for (const Case& c : {Case{320, 240, {{75, 33}, {10, 201}}}, Case{160, 120, {{37, 16}, {5, 100}}},
                          Case{640, 480, {{150, 66}, {20, 402}}}}) {
        LoadDetectionArea(app, Write(area), c.w, c.h);
        EXPECT_EQ(app.m_areaPoints, c.points) << c.w << "x" << c.h;
    }
}

TEST_F(ProfileLoadTest, OddCountReadsOneMorePointAsOrigin)
{
    LoadDetectionArea(app,
                      Write("[Config]\nDetectAreaNum=3\nDetectAreaPointx0=1\nDetectAreaPointy0=2\n"
                            "DetectAreaPointx1=30\nDetectAreaPointy1=40\nDetectAreaPointx2=50\nDetectAreaPointy2=60\n"),
                      320, 240);
    // Points make rectangles in pairs, so a count of 3 reads points 0 to 3. Point 3 has no keys
    // and reads as (0, 0).
    EXPECT_EQ(app.m_areaPoints, (std::vector<POINT>{{1, 2}, {30, 40}, {50, 60}, {0, 0}}));
}

TEST_F(ProfileLoadTest, CountsThatNoDialogWritesStayCheap)
{
    const std::string points = "DetectAreaPointx0=5\nDetectAreaPointy0=6\nDetectAreaPointx1=7\nDetectAreaPointy1=8\n";
    struct Case { std::string count; std::vector<POINT> expected; };
    // A count of 0 or below gives no points. 2147483647 is odd and the largest int, so rounding it
    // up to a full pair leaves the range of int. With a count of 6, points 2 to 5 are two pairs
    // without keys and shrink to one.
    for (const Case& c : {Case{"0", {}}, Case{"-4", {}}, Case{"-2147483648", {}},
                          // Past the stored points one (0, 0) pair stands for all the rest.
                          Case{"2147483647", {{5, 6}, {7, 8}, {0, 0}, {0, 0}}}, Case{"6", {{5, 6}, {7, 8}, {0, 0}, {0, 0}}}}) {
        LoadDetectionArea(app, Write("[Config]\nDetectAreaNum=" + c.count + "\n" + points), 320, 240);
        EXPECT_EQ(app.m_areaPoints, c.expected) << "count " << c.count;
    }
}

TEST_F(ProfileLoadTest, PointsAfterMissingKeysStillCount)
{
    struct Case { std::string keys; std::vector<POINT> expected; };
    // In the case with index 2781072, points 0 and 1 form the first pair, 2 to 5 shrink to one (0,
    // 0) pair, 6 and 7 follow, 8 to 2781071 shrink again, then come the pair from 2781072 and one
    // pair for the rest: 12 points in all. Pairs are kept or dropped whole, or later corners would
    // be matched wrongly. A point with only one of its keys reads 0 for the other.
    const Case cases[] = {
        // Only the second rectangle stored: the first reads (0, 0) twice.
        {"DetectAreaNum=4\nDetectAreaPointx2=10\nDetectAreaPointy2=20\nDetectAreaPointx3=30\nDetectAreaPointy3=40\n",
         {{0, 0}, {0, 0}, {10, 20}, {30, 40}}},
        // A gap in the middle.
        {"DetectAreaNum=6\nDetectAreaPointx0=1\nDetectAreaPointy0=2\nDetectAreaPointx1=3\nDetectAreaPointy1=4\n"
         "DetectAreaPointx4=5\nDetectAreaPointy4=6\nDetectAreaPointx5=7\nDetectAreaPointy5=8\n",
         {{1, 2}, {3, 4}, {0, 0}, {0, 0}, {5, 6}, {7, 8}}},
        // A huge count reads up to the highest stored point; one (0, 0) pair stands for the rest.
        {"DetectAreaNum=2147483647\nDetectAreaPointx0=1\nDetectAreaPointy0=2\nDetectAreaPointy5=9\n",
         {{1, 2}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 9}, {0, 0}, {0, 0}}},
        // A run of pairs with no stored key, however long, reads as one (0, 0) pair: the same
        // one-pixel rectangle each, so the mask is the same, and a start does not wait for
        // millions of reads.
        {"DetectAreaNum=2147483647\nDetectAreaPointx0=1\nDetectAreaPointx6=3\nDetectAreaPointx2781072=7\n",
         {{1, 0}, {0, 0}, {0, 0}, {0, 0}, {3, 0}, {0, 0}, {0, 0}, {0, 0}, {7, 0}, {0, 0}, {0, 0}, {0, 0}}},
        // Keys beyond the count are not read and do not extend it.
        {"DetectAreaNum=2\nDetectAreaPointx1=3\nDetectAreaPointx6=5\nDetectAreaPointy7=6\n", {{0, 0}, {3, 0}}},
        // An odd count also reads point n, and a stored point n counts as stored.
        {"DetectAreaNum=3\nDetectAreaPointx3=7\nDetectAreaPointy3=8\n", {{0, 0}, {0, 0}, {0, 0}, {7, 8}}},
        // Names match without regard to case, as every read; an index the reads cannot find
        // ("03") stores nothing.
        {"DetectAreaNum=4\ndetectareapointX3=4\nDetectAreaPointx03=9\n", {{0, 0}, {0, 0}, {0, 0}, {4, 0}}},
        {"DetectAreaNum=8\nDetectAreaPointx03=9\nDetectAreaPointx+5=9\nDetectAreaPointx=9\n", {{0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        LoadDetectionArea(app, Write("[Config]\n" + c.keys), 320, 240);
        EXPECT_EQ(app.m_areaPoints, c.expected) << c.keys;
    }
}

TEST_F(ProfileLoadTest, SavedSizeOfZeroOrBelowDoesNotScale)
{
    // Neither size can serve as a divisor: 0 has no quotient, and -320 would turn x = 10 into -10.
    // The points are taken as stored.
    for (const char* size : {"0", "-320"}) {
        LoadDetectionArea(app,
                          Write(std::string("[Config]\nWidth=") + size + "\nHeight=" + size +
                                "\nDetectAreaNum=2\nDetectAreaPointx0=10\nDetectAreaPointy0=20\n"
                                "DetectAreaPointx1=30\nDetectAreaPointy1=40\n"),
                          320, 240);
        EXPECT_EQ(app.m_areaPoints, (std::vector<POINT>{{10, 20}, {30, 40}})) << size;
    }
}

TEST_F(ProfileLoadTest, HugeScaledCoordinatesStayInRange)
{
    LoadDetectionArea(app,
                      Write("[Config]\nWidth=1\nHeight=1\nDetectAreaNum=2\nDetectAreaPointx0=2000000000\n"
                            "DetectAreaPointy0=-2000000000\nDetectAreaPointx1=1\nDetectAreaPointy1=1\n"),
                      1920, 1080);
    // 2000000000 * 1920 and -2000000000 * 1080 are far outside 32 bits, so they end at the limits
    // instead of wrapping round. The small point shows that normal scaling still works beside
    // them.
    EXPECT_EQ(app.m_areaPoints, (std::vector<POINT>{{INT32_MAX, INT32_MIN}, {1920, 1080}}));
}

}  // namespace
