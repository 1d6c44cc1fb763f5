// Row repacking into the program's picture layout, and preview pacing.
#include "frame_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// GStreamer's packing of a 24-bit row: 3 x width rounded up to 4.
size_t GstStride(int width) { return (3u * static_cast<size_t>(width) + 3u) & ~size_t{3}; }

}  // namespace

TEST(RepackToDib, PaddedTopDownRowsBecomePackedBottomUpRowsForAnyWidth)
{
    struct Case {
        int width, height;
        size_t extraStride;     // beyond GStreamer's padding, as a video meta may give
    };
    // Width 1 has one padding byte and width 4 none; 175 pads 525 bytes to 528. The last case has
    // a stride of 24 + 61 = 85, which is not a multiple of 4.
    const Case cases[] = {{1, 1, 0}, {1, 3, 0}, {2, 2, 0}, {3, 5, 0}, {4, 4, 0}, {5, 2, 8}, {174, 130, 0}, {175, 3, 0},
                          {320, 240, 0}, {7, 9, 61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " +" << c.extraStride);
        const size_t stride = GstStride(c.width) + c.extraStride;
        std::vector<uint8_t> src(stride * c.height, 0xEE);   // padding bytes 0xEE must not leak out
        // Each row is the one before it shifted by 31 modulo 251, so no two rows of a picture here
        // are alike and a wrong row order cannot pass.
        for (int y = 0; y < c.height; ++y)
            for (int i = 0; i < 3 * c.width; ++i)
                src[y * stride + i] = static_cast<uint8_t>((y * 31 + i * 7) % 251);
        const size_t row = 3u * c.width;
        // The 16 extra bytes are a guard behind the picture. Target rows are 3 x width with no
        // rounding to 4, so width 175 takes 525 bytes a row.
        std::vector<uint8_t> dst(row * c.height + 16, 0x55);
        RepackToDib(src.data(), stride, c.width, c.height, dst.data());

        // Naive reference: output row r (from the bottom) is source row height-1-r.
        size_t mismatches = 0;
        // With height 3, output row 0 is compared with source row 2. Mismatches are counted, so a
        // broken picture gives one failure and not thousands.
        for (int r = 0; r < c.height; ++r)
            for (size_t i = 0; i < row; ++i)
                mismatches += dst[r * row + i] != src[(c.height - 1 - r) * stride + i];
        EXPECT_EQ(mismatches, 0u);
        for (size_t i = row * c.height; i < dst.size(); ++i)
            ASSERT_EQ(dst[i], 0x55) << "wrote past the frame at " << i;
    }
}

TEST(RepackToDib, EmptySizesWriteNothing)
{
    // The source starts with non-zero bytes so that a stray copy shows in the zeroed target.
    uint8_t src[16] = {1, 2, 3}, dst[16] = {};
    RepackToDib(src, 4, 0, 3, dst);
    RepackToDib(src, 4, 3, 0, dst);
    // A negative width has to be turned away before it becomes an unsigned row size, where -1
    // would turn into a huge count.
    RepackToDib(src, 4, -1, 2, dst);
    for (uint8_t b : dst)
        EXPECT_EQ(b, 0);
}

namespace {

// The pacer comes by reference because its schedule carries over from one time to the next.
int CountAdmitted(PreviewPacer& p, const std::vector<int64_t>& times, int32_t interval)
{
    int n = 0;
    for (int64_t t : times)
        n += p.Admit(t, interval);
    return n;
}

std::vector<int64_t> Steady(double periodMs, int frames, int jitterMs = 0)
{
    std::vector<int64_t> t;
    for (int i = 0; i < frames; ++i) {
        // Repeatable jitter in -jitterMs..jitterMs: for 8 ms and i = 1, 7919 % 17 is 14, which
        // gives +6.
        const int j = jitterMs ? ((i * 7919) % (2 * jitterMs + 1)) - jitterMs : 0;
        // Cutting to whole milliseconds makes 15 fps run 1000, 1066, 1133, so the steps are uneven
        // even without jitter.
        t.push_back(static_cast<int64_t>(1000 + i * periodMs) + j);
    }
    return t;
}

}  // namespace

TEST(PreviewPacer, AtMostOneFramePerIntervalOverALongRun)
{
    struct Case {
        const char* what;
        double periodMs;
        int jitterMs;
        int32_t intervalMs;
        int minAdmitted, maxAdmitted;   // of 300 frames
    };
    // The jittered 15 fps case has frames at 1072 and 1136, 64 ms apart, and still wants both at
    // 66 ms. Measuring from the last admitted frame would fail it; the pacer needs a schedule that
    // forgives a slightly early frame.
    const Case cases[] = {
        {"15 fps camera at 66 ms: every frame", 1000.0 / 15, 0, 66, 300, 300},
        {"15 fps with jitter at 66 ms: every frame", 1000.0 / 15, 8, 66, 300, 300},
        {"30 fps at 66 ms: every second frame", 1000.0 / 30, 0, 66, 148, 152},
        {"30 fps with jitter at 66 ms: about half", 1000.0 / 30, 6, 66, 140, 152},
        {"15 fps at 200 ms: one in three", 1000.0 / 15, 0, 200, 98, 101},
        {"60 fps at 66 ms: about one in four", 1000.0 / 60, 3, 66, 72, 77},
        {"rate 0: every frame", 1000.0 / 60, 0, 0, 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreviewPacer p;
        const auto times = Steady(c.periodMs, 300, c.jitterMs);
        const int admitted = CountAdmitted(p, times, c.intervalMs);
        EXPECT_GE(admitted, c.minAdmitted);
        EXPECT_LE(admitted, c.maxAdmitted);
        // Interval 0 means no pacing and would divide by zero below.
        if (c.intervalMs > 0) {
            const int64_t span = times.back() - times.front();
            EXPECT_LE(admitted, span / c.intervalMs + 2) << "more than one frame per interval";
        }
    }
}

TEST(PreviewPacer, GapRestartsTheScheduleWithoutABurst)
{
    PreviewPacer p;
    EXPECT_TRUE(p.Admit(0, 66));
    EXPECT_TRUE(p.Admit(66, 66));
    // Three seconds without frames, then a quick burst of buffered frames.
    EXPECT_TRUE(p.Admit(3000, 66));
    // The schedule has to start anew at 3000. Stepping on from the old due time near 132 would let
    // these buffered frames through as overdue.
    EXPECT_FALSE(p.Admit(3005, 66));
    EXPECT_FALSE(p.Admit(3010, 66));
    EXPECT_TRUE(p.Admit(3066, 66));
    // A new stream whose clock starts again at 0.
    EXPECT_TRUE(p.Admit(0, 66));
    // The backward jump restarts the schedule at 0, so pacing holds at once: 10 is too early,
    // while a due time kept from 3066 would have blocked the new stream's first frame.
    EXPECT_FALSE(p.Admit(10, 66));
}
