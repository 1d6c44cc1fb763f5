// BGR pictures to the encoders' I420: the program's own conversion against GStreamer's
// videoconvert (a real pipeline, one buffer through it) plane by plane, byte for byte, on
// random and extreme pictures of the layouts recordings use; and the vector kernel against
// GStreamer's way of computing it (three 16-bit lanes in one 64-bit sum, then the chroma
// means) written out, on sizes that leave every kind of rest.
#include "frame_to_bgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gst_init.h"
#include "gst_ref.h"
#include "through_videoconvert.h"

namespace {

// The three planes of an I420 buffer, rows without padding, one after the other.
std::vector<uint8_t> Planes(GstBuffer* buffer, const GstVideoInfo& info)
{
    std::vector<uint8_t> planes;
    GstVideoFrame frame;
    // If mapping fails the result is empty, so a caller has to rule out an empty vector before it
    // compares pictures.
    if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&info), buffer, GST_MAP_READ))
        return planes;
    for (int p = 0; p < 3; ++p) {
        // In I420 component p lies in plane p, so one index serves both the component's size and
        // the plane's data and stride.
        const int w = GST_VIDEO_FRAME_COMP_WIDTH(&frame, p), h = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p);
        for (int y = 0; y < h; ++y) {
            const auto* row = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p)) +
                              y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
            // Copying w bytes and not the whole stride keeps row padding out of the comparison;
            // the two buffers may pad differently and still hold the same picture.
            planes.insert(planes.end(), row, row + w);
        }
    }
    gst_video_frame_unmap(&frame);
    return planes;
}

std::vector<uint8_t> ByVideoconvert(const GstVideoInfo& bgrInfo, GstBuffer* picture, const std::string& outCaps)
{
    GstMiniPtr<GstSample> sample = ThroughVideoconvert(bgrInfo, picture, outCaps);
    GstVideoInfo out;
    // The order matters: the sample has to exist before its caps are read. Either failure ends in
    // the empty vector that the test asserts against.
    if (!sample || !gst_video_info_from_caps(&out, gst_sample_get_caps(sample.get())))
        return {};
    return Planes(gst_sample_get_buffer(sample.get()), out);
}

struct Layout {
    const char* what;
    const char* caps;   // the recorder's I420 caps
    // The answer OwnI420ConversionCovers must give for these caps. With false the test checks just
    // that refusal and converts nothing.
    bool own;
};

const Layout kLayouts[] = {
    {"a recording at 640 x 480 (BT.601 by default)", "width=640,height=480", true},
    {"a recording at 1280 x 720 (BT.709 by default)", "width=1280,height=720", true},
    {"a small picture that leaves a rest", "width=38,height=6", true},
    {"BT.709 asked for", "width=20,height=4,colorimetry=bt709", true},
    {"full range (videoconvert's own)", "width=16,height=4,colorimetry=1:4:0:0", false},
    {"centred chroma asked for", "width=16,height=4,chroma-site=jpeg", true},
    {"MPEG-2 sited chroma asked for (videoconvert's own)", "width=32,height=4,chroma-site=mpeg2", false},
};

struct BgrToI420Test : ::testing::TestWithParam<Layout> {
    // A fatal failure here keeps the test body from running, so no caps are parsed without
    // GStreamer.
    void SetUp() override { ASSERT_TRUE(EnsureGStreamer()); }
};

TEST_P(BgrToI420Test, EqualsVideoconvertByteForByte)
{
    const Layout& layout = GetParam();
    const std::string outCaps = std::string("video/x-raw,format=I420,framerate=15/1,") + layout.caps;
    GstMiniPtr<GstCaps> caps(gst_caps_from_string(outCaps.c_str()));
    GstVideoInfo i420;
    ASSERT_TRUE(caps && gst_video_info_from_caps(&i420, caps.get()));
    EXPECT_EQ(OwnI420ConversionCovers(caps.get()), layout.own);
    if (!layout.own)
        return;
    GstVideoInfo bgrInfo;
    // The picture takes its size from the parsed recorder caps, so a row of kLayouts states it
    // once. This call resets the whole info, so the frame rate has to be set after it.
    gst_video_info_set_format(&bgrInfo, GST_VIDEO_FORMAT_BGR, GST_VIDEO_INFO_WIDTH(&i420), GST_VIDEO_INFO_HEIGHT(&i420));
    // videoconvert does not change the frame rate; without 15/1 here the input would not match the
    // 15/1 in outCaps and the pipeline could not negotiate.
    GST_VIDEO_INFO_FPS_N(&bgrInfo) = 15;
    for (PictureContent content : {PictureContent::Random, PictureContent::Extremes, PictureContent::Ramps}) {
        GstMiniPtr<GstBuffer> picture(TestPicture(bgrInfo, content, 3u + static_cast<unsigned>(content)));
        const std::vector<uint8_t> expected = ByVideoconvert(bgrInfo, picture.get(), outCaps);
        ASSERT_FALSE(expected.empty()) << layout.what;
        GstMiniPtr<GstBuffer> own(BgrToI420Buffer(picture.get(), bgrInfo, i420));
        ASSERT_TRUE(own);
        const std::vector<uint8_t> got = Planes(own.get(), i420);
        // Stops at the first differing byte or at the end of the shorter vector. For 640 x 480 the
        // Y plane fills bytes 0 to 307199, so a position of 307200 or more points at chroma.
        size_t first = 0;
        while (first < got.size() && first < expected.size() && got[first] == expected[first])
            ++first;
        EXPECT_TRUE(got == expected) << layout.what << ", content " << static_cast<int>(content) << ": first difference at byte "
                                     << first << " of " << expected.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BgrToI420Test, ::testing::ValuesIn(kLayouts));

// GStreamer's 8-bit table: the three rows' sums in one 64-bit integer, 16 bits apart, read back
// by shifts; then the rounded-up means down and across.
std::vector<uint8_t> AsGStreamerComputesIt(const std::vector<uint8_t>& bgr, int width, int height,
                                           const RgbToYuvMatrix& m)
{
    // A quarter of the pixels per chroma plane holds for even width and height, which the callers
    // must keep to.
    std::vector<uint8_t> y(width * height), u(width * height / 4), v(u.size());
    std::vector<int> fullU(width * height), fullV(width * height);
    for (int i = 0; i < width * height; ++i) {
        // The bytes lie as B, G, R; they are turned round here so that index c matches the matrix
        // column for red, green and blue.
        const int rgb[3] = {bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]};
        // Y's lane starts at bit 32, U's at 16 and V's at 0. A partial sum below zero borrows from
        // the lane above, and the borrow is undone once the total is back within 0..65535.
        int64_t x = (int64_t{m.offset[0]} << 32) + (int64_t{m.offset[1]} << 16) + m.offset[2];
        for (int c = 0; c < 3; ++c)
            x += (int64_t{m.factor[0][c] * rgb[c]} << 32) + (int64_t{m.factor[1][c] * rgb[c]} << 16) +
                 m.factor[2][c] * rgb[c];
        // Each shift reaches the high byte of a 16-bit lane, and the cast drops the lanes above
        // it. The fraction is cut, not rounded: a lane of 32896 gives 128.
        y[i] = static_cast<uint8_t>(x >> 40);
        fullU[i] = static_cast<uint8_t>(x >> 24);
        fullV[i] = static_cast<uint8_t>(x >> 8);
    }
    // Halves go up: mean(0, 1) is 1.
    auto mean = [](int a, int b) { return (a + b + 1) >> 1; };
    for (int row = 0; row < height; row += 2)
        for (int x = 0; x < width; x += 2) {
            // Down first, then across, because each step rounds. With 0 1 over 2 1 the columns
            // give 1 and 1, so the result is 1; across first would give 1 and 2, so 2.
            const int at = row * width + x, below = at + width;
            u[row / 2 * (width / 2) + x / 2] = static_cast<uint8_t>(
                mean(mean(fullU[at], fullU[below]), mean(fullU[at + 1], fullU[below + 1])));
            v[row / 2 * (width / 2) + x / 2] = static_cast<uint8_t>(
                mean(mean(fullV[at], fullV[below]), mean(fullV[at + 1], fullV[below + 1])));
        }
    y.insert(y.end(), u.begin(), u.end());
    y.insert(y.end(), v.begin(), v.end());
    return y;
}

TEST(BgrToI420Kernel, VectorFormEqualsGStreamersArithmeticOnEverySizeOfRest)
{
    const RgbToYuvMatrix matrices[] = {MakeRgbToYuvMatrix(0.299, 0.114), MakeRgbToYuvMatrix(0.2126, 0.0722)};
    for (int width = 2; width <= 66; width += 2)
        for (int height : {2, 4}) {
            // The content changes with the width: 2 takes ramps, 4 extremes, 6 random bytes, and
            // so on in turn. The width is also the seed, so a failing size can be repeated.
            const std::vector<uint8_t> bgr =
                TestPictureBytes(3u * width * height, static_cast<PictureContent>(width % 3), static_cast<unsigned>(width));
            for (const RgbToYuvMatrix& m : matrices) {
                // One block holds Y, U and V without gaps, 6 bytes for 2 x 2, in the order the
                // reference returns them. A row written too long into the next plane can thus show
                // up as a difference.
                std::vector<uint8_t> planes(width * height * 3 / 2);
                uint8_t* y = planes.data();
                uint8_t* u = y + width * height;
                uint8_t* v = u + width * height / 4;
                BgrToI420(bgr.data(), 3 * width, width, height, m, {y, width, u, width / 2, v, width / 2});
                ASSERT_EQ(planes, AsGStreamerComputesIt(bgr, width, height, m)) << width << " x " << height;
            }
        }
}

}  // namespace
