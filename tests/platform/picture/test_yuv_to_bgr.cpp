// The cameras' YUV pictures to BGR: the program's own conversion against GStreamer's
// videoconvert (a real pipeline, one buffer through it) byte for byte, on random and on
// extreme pictures of the layouts cameras and decoders give; and the vector kernel against a
// straightforward one on sizes that leave every kind of rest.
#include "frame_to_bgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gst_init.h"
#include "gst_ref.h"
#include "through_videoconvert.h"

namespace {

// The picture through videoconvert to BGR, as top-down rows of 3 x width.
std::vector<uint8_t> ByVideoconvert(const GstVideoInfo& info, GstBuffer* picture)
{
    // The caps name just the format, so the size stays that of the input. A failed pipeline gives
    // no sample, and that becomes an empty vector.
    return TopDownBgrRows(ThroughVideoconvert(info, picture, "video/x-raw,format=BGR").get());
}

// Empty when the buffer cannot be mapped or Convert reports failure; otherwise packed rows in the
// same order as ByVideoconvert returns them, so the two can be compared directly.
std::vector<uint8_t> ByOwnConversion(const GstVideoInfo& info, GstBuffer* picture)
{
    const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
    std::vector<uint8_t> rows(3u * width * height);
    GstVideoFrame frame;
    // A new converter for each picture, so nothing kept from an earlier layout can affect the
    // result.
    FrameToBgr converter;
    if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&info), picture, GST_MAP_READ))
        return {};
    const bool ok = converter.Convert(frame, {rows.data(), 3 * width});
    // The frame is released before the result is looked at, so a failed conversion unmaps it too.
    gst_video_frame_unmap(&frame);
    return ok ? rows : std::vector<uint8_t>();
}

// Where two pictures first differ, for the failure message.
std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width)
{
    // Byte index to place: at width 640, byte 1925 is in pixel 641, which is (1, 1), channel 2.
    // The channels count in memory order, so 0 is blue and 2 is red.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return "pixel (" + std::to_string(i / 3 % width) + ", " + std::to_string(i / 3 / width) + ") channel " +
                   std::to_string(i % 3) + ": " + std::to_string(a[i]) + " vs videoconvert " + std::to_string(b[i]);
    // Reached when the common part agrees, as when one side is empty because its conversion
    // failed.
    return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
}

struct Layout {
    const char* what;
    const char* caps;
    bool own;   // taken by the program's own conversion
};

// Coverage hangs on format and siting together: vertically cosited chroma is expected to be
// covered for I420 but not for NV12. Odd widths and interlaced pictures are expected to be left to
// GStreamer's converter.
const Layout kLayouts[] = {
    {"JPEG decoder's 4:2:0", "format=I420,width=640,height=480,chroma-site=jpeg,colorimetry=1:4:0:0", true},
    {"studio-range BT.601 4:2:0, MPEG-2 siting", "format=I420,width=34,height=10,chroma-site=mpeg2,colorimetry=bt601",
     true},
    {"studio-range BT.709 4:2:0, no siting given", "format=I420,width=50,height=6,colorimetry=bt709", true},
    {"4:2:0 without colorimetry", "format=I420,width=16,height=2", true},
    {"USB camera's 4:2:2", "format=YUY2,width=640,height=480,colorimetry=bt601", true},
    {"full-range 4:2:2, centred chroma", "format=YUY2,width=18,height=3,chroma-site=jpeg,colorimetry=1:4:0:0", true},
    {"4:2:2 without colorimetry", "format=YUY2,width=42,height=4", true},
    {"MPEG-2 sited 4:2:2", "format=YUY2,width=70,height=3,chroma-site=mpeg2,colorimetry=bt601", true},
    {"odd-sized 4:2:0 (GStreamer's converter)", "format=I420,width=21,height=7,colorimetry=bt601", false},
    {"vertically cosited 4:2:0", "format=I420,width=20,height=8,chroma-site=cosited,colorimetry=bt601", true},
    {"interlaced 4:2:0 (GStreamer's converter)", "format=I420,width=32,height=8,interlace-mode=interleaved", false},
    {"semi-planar 4:2:0", "format=NV12,width=640,height=480,colorimetry=bt601", true},
    {"semi-planar 4:2:0 with a rest, MPEG-2 siting", "format=NV12,width=38,height=6,chroma-site=mpeg2", true},
    {"full-range semi-planar 4:2:0", "format=NV12,width=20,height=4,chroma-site=jpeg,colorimetry=1:4:0:0", true},
    {"vertically cosited semi-planar 4:2:0 (GStreamer's converter)",
     "format=NV12,width=32,height=8,chroma-site=cosited,colorimetry=bt709", false},
    {"semi-planar 4:2:0, odd-sized (GStreamer's converter)", "format=NV12,width=33,height=8", false},
};

struct YuvToBgrTest : ::testing::TestWithParam<Layout> {
    void SetUp() override { ASSERT_TRUE(EnsureGStreamer()); }
};

TEST_P(YuvToBgrTest, EqualsVideoconvertByteForByte)
{
    const Layout& layout = GetParam();
    GstMiniPtr<GstCaps> caps(gst_caps_from_string((std::string("video/x-raw,framerate=15/1,") + layout.caps).c_str()));
    GstVideoInfo info;
    ASSERT_TRUE(caps && gst_video_info_from_caps(&info, caps.get())) << layout.caps;
    // Checks who converts, not whether it works: layouts with own false go on through Convert
    // below as well and must give the same bytes.
    EXPECT_EQ(FrameToBgr::OwnConversionCovers(info), layout.own);
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    for (PictureContent content : {PictureContent::Random, PictureContent::Extremes, PictureContent::Ramps}) {
        GstMiniPtr<GstBuffer> picture(TestPicture(info, content, 17u + static_cast<unsigned>(content)));
        const std::vector<uint8_t> expected = ByVideoconvert(info, picture.get());
        // This has to come before the comparison: if both conversions failed, two empty vectors
        // would be equal and the test would pass.
        ASSERT_EQ(expected.size(), 3u * width * GST_VIDEO_INFO_HEIGHT(&info)) << layout.what;
        const std::vector<uint8_t> own = ByOwnConversion(info, picture.get());
        // The position is worked out when the check fails, and it replaces a dump of both whole
        // pictures.
        EXPECT_TRUE(own == expected) << layout.what << ", content " << static_cast<int>(content) << ": "
                                     << FirstDifference(own, expected, width);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, YuvToBgrTest, ::testing::ValuesIn(kLayouts));

// The straightforward conversion: per pixel, its chroma sample and the fixed-point matrix
// written out (the high half of each 16 x 16-bit product, saturated to a signed byte).
std::vector<uint8_t> Straightforward(const std::vector<uint8_t>& y, const std::vector<uint8_t>& u,
                                     const std::vector<uint8_t>& v, int width, int height, const YuvMatrix& m)
{
    // Sample 200 becomes 72 * 256 + 72 = 18504 and sample 16 becomes -112 * 256 + 144 = -28528.
    // The range is -32640..32639, so the result fits a signed 16-bit word.
    auto widen = [](int sample) {   // -128..127, repeated into both bytes of a 16-bit word
        const int s = sample - 128;
        return s * 256 + (s & 0xff);
    };
    // The high half of a signed product rounds towards minus infinity: -1 times 1 gives -1.
    // Integer division would give 0, hence the floor; a double holds these products exactly.
    auto product = [](int a, int b) { return static_cast<int>(std::floor(a * static_cast<double>(b) / 65536.0)); };
    // Clamps in the signed range and then moves to 0..255: 130 becomes 255 and -200 becomes 0.
    auto byte = [](int value) { return static_cast<uint8_t>(std::min(127, std::max(-128, value)) + 128); };
    std::vector<uint8_t> out;
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            // Two by two pixels share one chroma sample, with no blending between neighbours: at
            // width 4, row 3 and x 3 use sample 1 * 2 + 1 = 3.
            const int chroma = row / 2 * (width / 2) + x / 2;
            const int ly = product(widen(y[row * width + x]), m.y);
            const int wu = widen(u[chroma]), wv = widen(v[chroma]);
            out.push_back(byte(ly + product(wu, m.uToB)));
            // The three terms are cut to integers one by one, but the clamp comes once, on their
            // sum. Adding before the cut could change the last bit.
            out.push_back(byte(ly + product(wu, m.uToG) + product(wv, m.vToG)));
            out.push_back(byte(ly + product(wv, m.vToR)));
        }
    return out;
}

TEST(YuvToBgrKernel, VectorFormEqualsStraightforwardOnEverySizeOfRest)
{
    // A fixed seed gives the same samples on each run, so a failing size can be repeated.
    std::mt19937 random(5);
    const YuvMatrix matrices[] = {MakeYuvMatrix(0.299, 0.114, true), MakeYuvMatrix(0.2126, 0.0722, false)};
    // Even sizes, because the chroma planes hold half the width and half the height.
    for (int width = 2; width <= 70; width += 2)
        for (int height : {2, 4, 6}) {
            std::vector<uint8_t> y(width * height), u(width / 2 * height / 2), v(u.size());
            // About a quarter of the samples are forced to 0 or 255, so the clamps are reached
            // often while the rest cover the values between.
            for (auto* plane : {&y, &u, &v})
                for (auto& b : *plane)
                    b = (random() % 4 == 0) ? static_cast<uint8_t>((random() & 1) * 255) : static_cast<uint8_t>(random());
            for (const YuvMatrix& m : matrices) {
                std::vector<uint8_t> got(3u * width * height);
                // Strides equal the row widths and the buffers have no spare bytes, so the kernel
                // has to finish each row's rest without counting on padding.
                I420ToBgr(y.data(), width, u.data(), width / 2, v.data(), width / 2, width, height, m,
                          {got.data(), 3 * width});
                ASSERT_EQ(got, Straightforward(y, u, v, width, height, m)) << width << " x " << height;
            }
        }
}

// The rows go where the target says: bottom-up for the hand-off's pictures.
TEST(YuvToBgrKernel, BottomUpTargetHoldsTheRowsInReverse)
{
    const int width = 32, height = 4;
    // Two bytes per pixel make rows of 64 bytes. 64 * 13 is 64 modulo 256, so each source row is
    // the one before it shifted by 64 and the four rows differ.
    std::vector<uint8_t> yuy2(2u * width * height);
    for (size_t i = 0; i < yuy2.size(); ++i)
        yuy2[i] = static_cast<uint8_t>(i * 13);
    const YuvMatrix m = MakeYuvMatrix(0.299, 0.114, false);
    std::vector<uint8_t> topDown(3u * width * height), bottomUp(topDown.size());
    Yuy2ToBgr(yuy2.data(), 2 * width, width, height, ChromaSiting::CositedAcross, m, {topDown.data(), 3 * width});
    // The target points at the last row's start, byte 288, with a stride of -96. Source row 0
    // lands there and row 3 at byte 0, so the writes stay inside the buffer.
    Yuy2ToBgr(yuy2.data(), 2 * width, width, height, ChromaSiting::CositedAcross, m,
              {bottomUp.data() + 3 * width * (height - 1), -3 * width});
    for (int row = 0; row < height; ++row)
        EXPECT_TRUE(std::equal(topDown.begin() + 3 * width * row, topDown.begin() + 3 * width * (row + 1),
                               bottomUp.begin() + 3 * width * (height - 1 - row)))
            << row;
}

}  // namespace
