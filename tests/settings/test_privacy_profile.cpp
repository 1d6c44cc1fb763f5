/*
 * Checks how privacy masks get from a profile's text into polygons and on into the detection mask.
 * All tests but the last go through a file in a scratch folder and read it back at a given frame
 * size, from plain round trips to odd, huge or incomplete input. The last one sets the masks in
 * the record, rebuilds the detection mask and compares it byte by byte with the one made before.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_record.h"
#include "area_mask.h"
#include "privacy_profile.h"

namespace {

class PrivacyProfileTest : public ::testing::Test {
protected:
    // The process id and the test's name keep tests run at once out of each other's folder. dir
    // has to be declared before path, which is built from it.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("suvane-privacy-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::path path = dir / "Suvane.ini";

    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    ProfileFile Write(const std::string& text)
    {
        // The stream is a temporary, closed at the end of this statement, so the text is written
        // out before the profile is read; each call replaces the whole previous text.
        std::ofstream(path) << text;
        return ProfileFile(path.string());
    }
    PrivacyMasks Read(const std::string& text, int w = 320, int h = 240) { return ReadPrivacyMasks(Write(text).Read(), w, h); }
};

PrivacyPolygon Poly(std::vector<POINT> points, int32_t mode = kPrivacyBlack) { return {std::move(points), mode}; }

}  // namespace

TEST_F(PrivacyProfileTest, WrittenMasksReadBackAndScaleWithTheFrame)
{
    // The second polygon has points outside the frame, (-40, 10) and (7, 400): they must come back
    // as they are, not clipped.
    const PrivacyMasks masks{320, 240, {Poly({{0, 0}, {319, 0}, {160, 239}}), Poly({{-40, 10}, {50, 10}, {50, 90}, {7, 400}}, 1)}};
    const ProfileFile profile(path.string());
    ASSERT_TRUE(WritePrivacyMasks(profile, masks));
    EXPECT_EQ(ReadPrivacyMasks(profile.Read(), 320, 240), masks);
    const PrivacyMasks doubled = ReadPrivacyMasks(profile.Read(), 640, 480);
    EXPECT_EQ(doubled, ScaledPrivacyMasks(masks, 640, 480));
    // Twice the saved size doubles each coordinate, so (160, 239) becomes (320, 478).
    EXPECT_EQ(doubled.polygons[0].points[2], (POINT{320, 478}));
    // Fewer polygons written over more: the old keys past the count are not read.
    ASSERT_TRUE(WritePrivacyMasks(profile, {320, 240, {masks.polygons[1]}}));
    EXPECT_EQ(ReadPrivacyMasks(profile.Read(), 320, 240).polygons, std::vector<PrivacyPolygon>{masks.polygons[1]});
}

TEST_F(PrivacyProfileTest, HandEditedSectionsAreReadSafely)
{
    const std::string tri = "0,0,100,0,50,80";
    struct Case {
        const char* what;
        std::string text;
        std::vector<PrivacyPolygon> expected;
    };
    const std::vector<POINT> t{{0, 0}, {100, 0}, {50, 80}};
    // Usable polygons are packed in index order, so Mask1 and Mask4 out of a count of five give
    // two. Numbers are taken in pairs up to the first text, so the 9 before x has no partner and
    // is dropped. Values past 32 bits stop at the limits: 99999999999 gives INT32_MAX.
    const Case cases[] = {
        {"no section", "[Config]\nWidth=320\n", {}},
        {"count 0", "[PrivacyMask]\nCount=0\nMask0=" + tri + "\n", {}},
        {"negative count", "[PrivacyMask]\nCount=-3\nMask0=" + tri + "\n", {}},
        {"holes", "[PrivacyMask]\nCount=5\nMask1=" + tri + "\nMode1=1\nMask4=" + tri + "\n", {Poly(t, 1), Poly(t)}},
        {"keys past the count", "[PrivacyMask]\nCount=1\nMask0=" + tri + "\nMask1=" + tri + "\n", {Poly(t)}},
        {"two points", "[PrivacyMask]\nCount=2\nMask0=1,1,5,5\nMask1=" + tri + "\n", {Poly(t)}},
        {"odd number dropped", "[PrivacyMask]\nCount=1\nMask0=" + tri + ",7\n", {Poly(t)}},
        {"numbers end at text", "[PrivacyMask]\nCount=1\nMask0=" + tri + ",9,x,3,3\n", {Poly(t)}},
        {"text only", "[PrivacyMask]\nCount=1\nMask0=abc\n", {}},
        {"blanks and signs", "[PrivacyMask]\nCount=1\nMask0= -5 , +6,7 ,8, 9,10\n", {Poly({{-5, 6}, {7, 8}, {9, 10}})}},
        {"beyond 32 bits", "[PrivacyMask]\nCount=1\nMask0=99999999999,0,-99999999999,5,0,9\n",
         {Poly({{INT32_MAX, 0}, {INT32_MIN, 5}, {0, 9}})}},
        {"unknown modes are black", "[PrivacyMask]\nCount=3\nMask0=" + tri + "\nMode0=7\nMask1=" + tri +
                                        "\nMode1=-1\nMask2=" + tri + "\nMode2=1\n",
         {Poly(t), Poly(t), Poly(t, 1)}},
        {"leading zero is no index", "[PrivacyMask]\nCount=9\nMask01=" + tri + "\n", {}},
        {"key case ignored", "[privacymask]\ncount=1\nMASK0=" + tri + "\n", {Poly(t)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.text).polygons, c.expected) << c.what;
}

TEST_F(PrivacyProfileTest, CountsAndSizesInTheMillionsStayBounded)
{
    // A count in the millions with a few keys, then more polygons and points than are kept.
    std::string text = "[PrivacyMask]\nCount=2147483647\nMask2000000000=0,0,10,0,10,10\nMask7=0,0,9,0,9,9\n";
    // The count is the largest signed 32-bit value, yet only the keys present may matter:
    // Mask2000000000 is within it, and Mask7 comes first although it stands later in the text.
    const PrivacyMasks few = Read(text);
    EXPECT_EQ(few.polygons.size(), 2u);
    EXPECT_EQ(few.polygons[0].points[1], (POINT{9, 0})) << "in the order of their indexes";

    std::string many = "[PrivacyMask]\nCount=5000\n";
    for (int k = 0; k < 5000; ++k)
        many += "Mask" + std::to_string(k) + "=0,0,5,0,5,5\n";
    EXPECT_EQ(Read(many).polygons.size(), kMaxPrivacyPolygons);

    std::string longOne;
    for (size_t i = 0; i <= kMaxPrivacyPolygonPoints; ++i)
        longOne += (i ? "," : "") + std::to_string(i) + "," + std::to_string(i * i % 97);
    const PrivacyMasks tooLong = Read("[PrivacyMask]\nCount=2\nMask0=" + longOne + "\nMask1=0,0,4,0,4,4\n");
    ASSERT_EQ(tooLong.polygons.size(), 1u) << "a polygon of too many points is skipped";
    EXPECT_EQ(tooLong.polygons[0].points.size(), 3u);

    // Points in all: 70 polygons of 1000 points pass 65536, the rest is left.
    std::string full;
    // With < instead of the <= above, this is exactly the largest polygon allowed, so only the
    // total can run out.
    for (size_t i = 0; i < kMaxPrivacyPolygonPoints; ++i)
        full += (i ? "," : "") + std::to_string(i % 300) + "," + std::to_string(i % 7);
    std::string heavy = "[PrivacyMask]\nCount=70\n";
    for (int k = 0; k < 70; ++k)
        heavy += "Mask" + std::to_string(k) + "=" + full + "\n";
    size_t points = 0;
    for (const PrivacyPolygon& p : Read(heavy).polygons)
        points += p.points.size();
    EXPECT_LE(points, kMaxPrivacyPoints);
    // The lower bound shows that reading goes on while a polygon fits: 65 of 1000 points make
    // 65000, and a 66th would pass 65536.
    EXPECT_GT(points, kMaxPrivacyPoints - kMaxPrivacyPolygonPoints);
}

TEST_F(PrivacyProfileTest, SavedSizeOfZeroOrMissingDoesNotScale)
{
    for (const std::string size : {"", "Width=0\nHeight=0\n", "Width=-5\nHeight=100\n"}) {
        // The frame is 640 x 480, so a saved size taken as 320 x 240 would turn (90, 10) into
        // (180, 20). One bad side is enough to stop scaling, as with -5 by 100.
        const PrivacyMasks m = Read("[PrivacyMask]\nCount=1\n" + size + "Mask0=10,10,90,10,50,70\n", 640, 480);
        ASSERT_EQ(m.polygons.size(), 1u) << size;
        EXPECT_EQ(m.polygons[0].points[1], (POINT{90, 10})) << size;
        EXPECT_EQ(m.width, 640);
    }
}

TEST_F(PrivacyProfileTest, MaskedAreaIsLeftOutOfTheDetectionMask)
{
    // With and without detection rectangles: inside the polygon every byte is 0, elsewhere the
    // mask is what the rectangles alone make.
    for (const bool rectangles : {false, true}) {
        AppRecord app;
        app.m_imgMask.Create(40, 30);
        if (rectangles)
            app.m_areaPoints = {{0, 0}, {39, 29}};
        RebuildAreaMask(app);
        const std::vector<uint8_t> without(app.m_imgMask.m_pBits, app.m_imgMask.m_pBits + app.m_imgMask.m_nBitsSize);
        app.m_privacyMasks = {40, 30, {Poly({{5, 5}, {30, 5}, {30, 20}, {5, 20}}, 1)}};
        RebuildAreaMask(app);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Rows are 40 * 3 = 120 bytes, bottom up: the first byte of (5, 5) is at 24 *
                    // 120 + 15 = 2895.
                    const size_t at = static_cast<size_t>(29 - y) * 120 + 3 * x + c;
                    // The left and top edges belong to the polygon, the right and bottom ones do
                    // not: x = 29 is masked, x = 30 is not.
                    const bool inside = x >= 5 && x < 30 && y >= 5 && y < 20;
                    ASSERT_EQ(app.m_imgMask.m_pBits[at], inside ? 0 : without[at]) << x << "," << y << " " << rectangles;
                }
    }
}
