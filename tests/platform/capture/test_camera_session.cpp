// The pipeline pieces under the capture window, on real GStreamer elements: ElementChain, and
// a camera session fed by sources of the test's own (a plain element chain and a source bin),
// as a network or file source would be swapped in.
#include "camera_session.h"

#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gst_chain.h"
#include "gst_init.h"
#include "privacy_mask.h"
#include "reference/reference_privacy.h"
#include "through_videoconvert.h"
#include "wait_for.h"

namespace {

// One element from a launch line's element part, properties and all.
GstObjectPtr<GstElement> Parsed(const std::string& description)
{
    GError* raw = nullptr;
    // An unknown element name makes this null, and the empty pointer then goes into the chain,
    // where Open reports it as a missing plug-in. A parse that succeeds returns a floating
    // reference, which AdoptSink takes over.
    GstElement* e = gst_parse_launch(description.c_str(), &raw);
    // Only here so that the GError is freed; its text is not used.
    GErrorPtr error(raw);
    return AdoptSink(e);
}

// A source of the test's own: the elements of a launch line ("a ! b"; caps are written as
// "capsfilter caps=..."), one by one or inside one bin with a ghost source pad.
class TestSource : public CaptureSource {
public:
    explicit TestSource(std::string line, bool asOneBin = false) : m_line(std::move(line)), m_asOneBin(asOneBin) {}
    // Makes new elements from the line at each call, in either of two shapes, so that the session
    // is tried with both a chain of several elements and a chain holding one bin.
    ElementChain TakeElements() override
    {
        ElementChain chain;
        if (m_asOneBin) {
            GError* raw = nullptr;
            // TRUE asks GStreamer for ghost pads on the unlinked pads, which gives the bin the
            // source pad that the next element links to.
            chain.Add(AdoptSink(gst_parse_bin_from_description(m_line.c_str(), TRUE, &raw)));
            GErrorPtr error(raw);
            return chain;
        }
        // Cuts the line at each " ! ", spaces included. For "a ! b" the mark is found at 1, "a" is
        // parsed, and the next search starts at 1 + 3 = 4, at "b"; no further mark is found there,
        // so the rest of the line is the last element.
        for (size_t from = 0;;) {
            const size_t bang = m_line.find(" ! ", from);
            chain.Add(Parsed(m_line.substr(from, bang == std::string::npos ? std::string::npos : bang - from)));
            if (bang == std::string::npos)
                return chain;
            from = bang + 3;
        }
    }
    void Stop() override { ++stops; }
    // Read by a test through a raw pointer while the session owns the source, so only as long as
    // that session exists.
    int stops = 0;

private:
    std::string m_line;
    bool m_asOneBin;
};

struct SessionTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(EnsureGStreamer()); }

    // One hand-off serves each session a test opens, so its contents and its count of published
    // pictures carry over from one loop pass to the next. As a fixture member it outlives the
    // sessions, which are locals of the test bodies.
    FrameHandoff handoff;
    // Atomic because the events raise them from GStreamer's threads while the test thread polls
    // them. Tests that loop over several sessions set them back to 0 themselves.
    std::atomic<int> taps{0}, ready{0}, failures{0};
    std::string failure;   // written before failures is raised

    // The callbacks hold a pointer to the fixture. tapWanted is left unset, and a session still
    // taps its frames then; tests that need to switch the tap on and off set it themselves.
    CameraSession::Events Events()
    {
        CameraSession::Events e;
        e.tap = [this](GstBuffer*, const GstVideoInfo&, GstBuffer*) { ++taps; };
        e.frameReady = [this] { ++ready; };
        e.failed = [this](const std::string& text) {
            // The text must be stored before the counter goes up: a test that has seen failures
            // above 0 reads the string without a lock.
            failure = text;
            ++failures;
        };
        return e;
    }
};

}  // namespace

TEST(ElementChain, BuildsLinksOrSaysWhyNot)
{
    ASSERT_TRUE(EnsureGStreamer());
    struct Case {
        const char* name;
        std::vector<const char*> factories;   // "" stands for an element that could not be made
        ElementChain::Result expected;
    };
    // The three ways a build can end. In the last case both elements exist, but an audio source
    // and a video converter have no caps in common, so only the linking fails.
    const Case cases[] = {
        {"video chain", {"videotestsrc", "videoconvert", "fakesink"}, ElementChain::Result::Linked},
        {"missing plug-in", {"videotestsrc", "", "fakesink"}, ElementChain::Result::MissingElement},
        {"audio into video", {"audiotestsrc", "videoconvert", "fakesink"}, ElementChain::Result::NotLinked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GstObjectPtr<GstElement> pipeline = AdoptSink(gst_pipeline_new(nullptr));
        ElementChain chain;
        // An empty name adds an empty pointer, which is what a factory that is not installed would
        // leave in the chain.
        for (const char* f : c.factories)
            chain.Add(*f ? MakeElement(f) : GstObjectPtr<GstElement>());
        EXPECT_EQ(chain.Complete(), c.expected != ElementChain::Result::MissingElement);
        EXPECT_EQ(chain.Build(GST_BIN(pipeline.get())), c.expected);
        const guint children = GST_BIN(pipeline.get())->numchildren;
        // A chain with a missing element must leave the bin untouched, so 0 children. One that
        // fails at linking has already put its elements in, so 3 are expected there as well as on
        // success.
        EXPECT_EQ(children, c.expected == ElementChain::Result::MissingElement ? 0u : c.factories.size());
    }
}

TEST(ElementChain, AppendedChainAndARequestedPadCarryDataToTheEnd)
{
    ASSERT_TRUE(EnsureGStreamer());
    GstObjectPtr<GstElement> pipeline = AdoptSink(gst_pipeline_new(nullptr));
    ElementChain head;
    head.Add("videotestsrc", "src").Add("capsfilter", "caps");
    GstMiniPtr<GstCaps> caps(gst_caps_from_string("video/x-raw,format=I420,width=32,height=24,framerate=15/1"));
    g_object_set(head.Last(), "caps", caps.get(), nullptr);
    // Three pictures and then end of stream; without a limit the source would run on and the wait
    // for EOS below would time out.
    g_object_set(head.First(), "num-buffers", 3, nullptr);
    ElementChain tail;
    // avimux has no video pad until one is requested, so the chain is given the pad template's
    // name, "video_%u", to ask for when it links the encoder.
    tail.Add("jpegenc", "encode").Add("avimux", "mux", "video_%u").Add("fakesink", "sink");
    g_object_set(tail.Last(), "sync", FALSE, nullptr);
    ElementChain chain;
    chain.Append(std::move(head)).Append(std::move(tail));
    ASSERT_EQ(chain.Size(), 5u);
    // Append takes the elements out of the other chain: 2 + 3 are now in this one and none remain
    // in the tail.
    EXPECT_EQ(tail.Size(), 0u);
    ASSERT_EQ(chain.Build(GST_BIN(pipeline.get())), ElementChain::Result::Linked);

    // Index 2 is the encoder, after the source (0) and the caps filter (1). Its peer shows which
    // pad of the muxer the link really went to.
    GstObjectPtr<GstPad> encoded(gst_element_get_static_pad(chain.At(2), "src"));
    GstObjectPtr<GstPad> muxPad(gst_pad_get_peer(encoded.get()));
    ASSERT_TRUE(muxPad);
    GCharPtr muxPadName(gst_pad_get_name(muxPad.get()));
    EXPECT_EQ(std::string(muxPadName.get()), "video_0") << "the encoder feeds the muxer's video pad";
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstObjectPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    // Waits for an error as well as for the end, so that a broken pipeline fails at once with the
    // wrong message type rather than after 10 seconds with no message.
    GstMiniPtr<GstMessage> end(gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND,
                                                          static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    ASSERT_TRUE(end);
    EXPECT_EQ(GST_MESSAGE_TYPE(end.get()), GST_MESSAGE_EOS);
    // An element has to be back in the NULL state before its last reference goes.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

// Any source chain in front of the conversion: its frames come out as bottom-up BGR rows of
// exactly 3 x width bytes (the width here pads GStreamer's rows), each one tapped.
TEST_F(SessionTest, FramesOfASwappedInSourceArriveRepackedInTheHandoff)
{
    // The colour is ARGB, so 0xff204060 is R 0x20, G 0x40, B 0x60, three different values that
    // show a swapped channel. A row of 46 pixels is 138 bytes, which GStreamer pads to 140.
    const char* source = "videotestsrc pattern=solid-color foreground-color=0xff204060 is-live=true ! "
                         "capsfilter caps=video/x-raw,format=RGB,width=46,height=30,framerate=30/1";
    for (bool asOneBin : {false, true}) {
        SCOPED_TRACE(asOneBin ? "a source bin" : "a chain of elements");
        ready = 0;
        taps = 0;
        auto src = std::make_unique<TestSource>(source, asOneBin);
        // Kept before the move, to count the calls of Stop once the session owns the source.
        TestSource* seen = src.get();
        CameraSession session(std::move(src), handoff, Events());
        std::string error;
        // The first argument turns the preview on from the start; without it no picture would be
        // announced through frameReady.
        ASSERT_TRUE(session.Open(true, 0, &error)) << error;
        EXPECT_EQ(session.Width(), 46);
        EXPECT_EQ(session.Height(), 30);
        ASSERT_TRUE(WaitFor([&] { return ready.load() > 0; }));
        HandoffFrame frame = handoff.Acquire();
        ASSERT_NE(frame.data, nullptr);
        // 138 x 30 = 4140 bytes. Rows copied with their padding would make 4200.
        ASSERT_EQ(frame.bytes, size_t{3} * 46 * 30);
        size_t wrong = 0;
        for (size_t i = 0; i < frame.bytes; i += 3)
            wrong += frame.data[i] != 0x60 || frame.data[i + 1] != 0x40 || frame.data[i + 2] != 0x20;
        EXPECT_EQ(wrong, 0u) << "pixels that are not B 0x60, G 0x40, R 0x20";
        handoff.Complete();

        // One announcement per pick-up: nothing more until the owner has taken the frame.
        const int announced = ready.load();
        // About six frames pass in this time at 30 a second, so an unchanged count is not just a
        // lack of frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(ready.load(), announced);
        session.PickedUp();
        EXPECT_TRUE(WaitFor([&] { return ready.load() > announced; }));
        // The tap runs for each frame, also for those that came while an announcement was waiting
        // for its pick-up, so it is ahead of the announcements by now.
        EXPECT_GT(taps.load(), announced);

        session.Close();
        // Closing a session that is already closed must do no harm. How often Stop reaches the
        // source is left open, hence at least 1 below.
        session.Close();
        EXPECT_GE(seen->stops, 1);
        const int after = taps.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(taps.load(), after) << "no event once Close has returned";
    }
    EXPECT_EQ(failures.load(), 0);
}

// The rows GStreamer's own conversion gives for the first picture of a launch line's source.
std::vector<uint8_t> VideoconvertRows(const std::string& source)
{
    // Serves as the expected result for the session tests: top-down BGR rows of the first picture,
    // or an empty vector when the line cannot be parsed.
    GError* raw = nullptr;
    GstObjectPtr<GstElement> pipeline = AdoptSink(gst_parse_launch(
        (source + " ! videoconvert ! video/x-raw,format=BGR ! appsink name=sink sync=false").c_str(), &raw));
    GErrorPtr error(raw);
    if (!pipeline)
        return {};
    GstObjectPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    // Waits up to 10 seconds for the first picture, as the pipeline reaches PLAYING on its own
    // threads after the state call has returned.
    GstMiniPtr<GstSample> sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 10 * GST_SECOND));
    // The rows are copied into the vector while the sample is still held, so the pipeline can be
    // stopped afterwards.
    const std::vector<uint8_t> rows = TopDownBgrRows(sample.get());
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return rows;
}

// A camera's pictures reach the hand-off converted once, by the program itself (I420, YUY2, NV12) or
// by GStreamer's converter (the rest), exactly as videoconvert would have them straight to
// BGR; the tap gets BGR pictures only while it wants frames.
TEST_F(SessionTest, PicturesOfEveryFormatArriveAsVideoconvertWouldGiveThem)
{
    for (const char* format : {"I420", "YUY2", "NV12", "UYVY", "RGBx", "GRAY8"}) {
        SCOPED_TRACE(format);
        const std::string pattern = "videotestsrc pattern=smpte is-live=true";
        const std::string caps = std::string("video/x-raw,format=") + format + ",width=64,height=48,framerate=30/1";
        const std::vector<uint8_t> expected = VideoconvertRows(pattern + " ! " + caps);
        ASSERT_EQ(expected.size(), 3u * 64 * 48);

        // Declared before the session and so destroyed after it, since its callbacks refer to
        // these two.
        std::atomic<bool> wanted{false};
        std::atomic<int> bgrTaps{0};
        CameraSession::Events events = Events();
        events.tap = [&](GstBuffer*, const GstVideoInfo& info, GstBuffer*) {
            if (GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGR)
                ++bgrTaps;
            ++taps;
        };
        // Asked by the session while it runs, so a change of the flag takes effect without opening
        // the session again.
        events.tapWanted = [&] { return wanted.load(); };
        taps = 0;
        ready = 0;
        CameraSession session(std::make_unique<TestSource>(pattern + " ! capsfilter caps=" + caps), handoff, events);
        std::string error;
        ASSERT_TRUE(session.Open(true, 0, &error)) << error;
        ASSERT_TRUE(WaitFor([&] { return ready.load() > 0; }));
        HandoffFrame frame = handoff.Acquire();
        ASSERT_EQ(frame.bytes, expected.size());
        size_t wrong = 0;
        // Expected row y is compared with row 47 - y of the hand-off: the top row, 0, lies last in
        // memory, at 3 x 64 x 47 = 9024. Counting rows rather than bytes keeps the failure message
        // short.
        for (int y = 0; y < 48; ++y)   // the hand-off's rows are bottom-up
            wrong += !std::equal(expected.begin() + 3 * 64 * y, expected.begin() + 3 * 64 * (y + 1),
                                 frame.data + 3 * 64 * (47 - y));
        EXPECT_EQ(wrong, 0u) << "rows unlike videoconvert's";
        handoff.Complete();
        session.PickedUp();
        // The preview has been served and frames keep coming, so a session that ignored tapWanted
        // would have tapped several by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(taps.load(), 0) << "no conversion for a tap that wants nothing";
        wanted = true;
        EXPECT_TRUE(WaitFor([&] { return bgrTaps.load() >= 3; }));
        EXPECT_EQ(bgrTaps.load(), taps.load()) << "the tap sees BGR pictures only";
        session.Close();
    }
}

// A stage after the conversion (here one that blacks out the top left corner, as a mask would)
// changes the picture the hand-off and the tap receive alike, and runs once per frame: a frame
// both tapped and shown is staged once, not once per output.
TEST_F(SessionTest, AStageAfterTheConversionReachesEveryOutputOnce)
{
    // The sizes make a packed row 120 bytes; the stage blackens the first 4 pixels, 12 bytes, of
    // the top 4 rows.
    constexpr int W = 40, H = 30, kCorner = 4;
    struct Case {
        const char* format;
        bool tapWanted;
    } const cases[] = {{"BGR", true}, {"BGR", false}, {"I420", true}, {"I420", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.tapWanted ? ", tapped" : ", shown only"));
        std::atomic<int> runs{0};
        std::atomic<bool> wrongInput{false};
        FrameStages stages;
        // Called on the session's thread, so it only sets atomics and leaves the checks to the
        // test thread. Going through rows.top and rowStep finds the top of the picture whichever
        // way the rows lie in memory.
        stages.Add("corner", [&](const StagePicture& picture, const FrameFacts& facts) {
            if (picture.width != W || picture.height != H || !facts.source)
                wrongInput = true;
            for (int y = 0; y < kCorner; ++y)
                std::fill_n(picture.rows.top + y * picture.rows.rowStep, 3 * kCorner, uint8_t{0});
            ++runs;
            return true;
        });
        std::mutex tapped;
        std::vector<uint8_t> tapPicture;   // top-down rows of the last tapped picture
        CameraSession::Events events = Events();
        events.tap = [&](GstBuffer* buffer, const GstVideoInfo& info, GstBuffer*) {
            ++taps;
            GstVideoFrame frame;
            // The map function takes a non-const info, hence the cast. A picture that cannot be
            // mapped is counted as tapped but leaves tapPicture as it was.
            if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&info), buffer, GST_MAP_READ))
                return;
            std::lock_guard lock(tapped);
            tapPicture.resize(3u * W * H);
            // Copied row by row, because the buffer's stride may be larger than the 120 bytes of
            // pixels.
            for (int y = 0; y < H; ++y)
                std::copy_n(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                                y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                            3 * W, tapPicture.begin() + 3 * W * y);
            gst_video_frame_unmap(&frame);
        };
        events.tapWanted = [&] { return c.tapWanted; };
        taps = 0;
        ready = 0;
        // The hand-off's count goes on from case to case, so only the difference belongs to this
        // session.
        const uint64_t publishedBefore = handoff.Published();
        const std::string caps = std::string("video/x-raw,format=") + c.format + ",width=40,height=30,framerate=30/1";
        const std::string source = "videotestsrc pattern=smpte75 is-live=true ! capsfilter caps=" + caps;
        CameraSession session(std::make_unique<TestSource>(source), handoff, events, stages);
        EXPECT_EQ(session.StageNames(), (std::vector<std::string>{"conversion", "corner"}));
        std::string error;
        ASSERT_TRUE(session.Open(true, 0, &error)) << error;
        // Three taps are awaited only where the tap wants frames; in the other cases that wait
        // could never end.
        ASSERT_TRUE(WaitFor([&] { return ready.load() > 0 && (!c.tapWanted || taps.load() >= 3); }));
        HandoffFrame frame = handoff.Acquire();
        ASSERT_EQ(frame.bytes, 3u * W * H);
        std::vector<uint8_t> shown(frame.bytes);   // top-down, as the tap's
        // Turns the hand-off's bottom-up rows over, so that one comparison fits the tap's picture,
        // the shown one and videoconvert's.
        for (int y = 0; y < H; ++y)
            std::copy_n(frame.data + 3 * W * (H - 1 - y), 3 * W, shown.begin() + 3 * W * y);
        handoff.Complete();
        // Once Close has returned no event comes, so the run, tap and publish counts compared
        // below stand still.
        session.Close();

        EXPECT_FALSE(wrongInput.load()) << "a stage sees the picture's size and the source frame";
        std::vector<uint8_t> expected = VideoconvertRows(source);
        ASSERT_EQ(expected.size(), shown.size());
        for (int y = 0; y < kCorner; ++y)
            std::fill_n(expected.begin() + 3 * W * y, 3 * kCorner, uint8_t{0});
        // The offset reported locates the pixel: 250, for instance, is 2 x 120 + 10, so row 2,
        // pixel 3, its green byte.
        const auto differ = std::mismatch(shown.begin(), shown.end(), expected.begin());
        EXPECT_TRUE(differ.first == shown.end()) << "the converted picture with its corner black: first byte unlike it at "
                                                 << (differ.first - shown.begin());
        if (c.tapWanted) {
            std::lock_guard lock(tapped);
            // The tap holds its latest picture and the hand-off gave an earlier one, so this
            // relies on a pattern that is the same in each frame.
            EXPECT_EQ(tapPicture, shown) << "the tap and the hand-off get the same staged picture";
            EXPECT_EQ(runs.load(), taps.load()) << "each frame staged once, also when it is shown besides";
        } else {
            EXPECT_EQ(taps.load(), 0);
            EXPECT_GE(runs.load(), 1);
            // Frames that arrive while an announced picture still waits are neither published nor
            // staged, so the stage runs exactly as often as the hand-off publishes.
            EXPECT_EQ(static_cast<uint64_t>(runs.load()), handoff.Published() - publishedBefore)
                << "only the shown frames are staged";
        }
    }
}

TEST_F(SessionTest, ThePrivacyMaskStageMasksTheShownAndTheRecordedPictureAlike)
{
    // The stage as the program adds it, over a black and a pixelated polygon; idle without them.
    constexpr int W = 64, H = 48;
    // A black triangle and a pixelated four-sided area, both inside the 64 x 48 picture and apart
    // from each other, so one frame tests both styles.
    const PrivacyMasks masks{W, H, {{{{4, 4}, {30, 6}, {20, 40}}, kPrivacyBlack}, {{{34, 10}, {62, 10}, {62, 46}, {36, 46}}, kPrivacyPixelated}}};
    struct Case {
        const char* format;
        bool tapWanted;
        bool withMasks;
    } const cases[] = {{"BGR", true, true}, {"I420", true, true}, {"I420", false, true}, {"BGR", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.tapWanted ? ", tapped" : ", shown only") + (c.withMasks ? "" : ", no mask"));
        // Shared, because both callbacks of the stage keep a copy of the pointer and must see the
        // same masks.
        auto filter = std::make_shared<PrivacyFilter>();
        if (c.withMasks)
            filter->Set(masks);
        FrameStages stages;
        // The second function tells whether the stage is idle. With no masks set the filter is
        // empty and Working() does not count the stage.
        stages.Add(
            "privacy mask",
            [filter](const StagePicture& p, const FrameFacts&) { return filter->Apply(p.rows.top, p.rows.rowStep, p.width, p.height); },
            [filter] { return filter->Empty(); });
        EXPECT_EQ(stages.Working(), c.withMasks ? 1u : 0u);
        std::mutex tapped;
        std::vector<uint8_t> tapPicture;
        CameraSession::Events events = Events();
        events.tap = [&](GstBuffer* buffer, const GstVideoInfo& info, GstBuffer*) {
            GstVideoFrame frame;
            if (!gst_video_frame_map(&frame, const_cast<GstVideoInfo*>(&info), buffer, GST_MAP_READ))
                return;
            std::lock_guard lock(tapped);
            tapPicture.resize(3u * W * H);
            for (int y = 0; y < H; ++y)
                std::copy_n(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                            3 * W, tapPicture.begin() + 3 * W * y);
            gst_video_frame_unmap(&frame);
            // Raised last, after the copy, so that a test which has seen the count go up knows
            // that a whole picture is in tapPicture.
            ++taps;
        };
        events.tapWanted = [&] { return c.tapWanted; };
        taps = 0;
        ready = 0;
        const std::string caps = std::string("video/x-raw,format=") + c.format + ",width=64,height=48,framerate=30/1";
        const std::string source = "videotestsrc pattern=smpte75 is-live=true ! capsfilter caps=" + caps;
        CameraSession session(std::make_unique<TestSource>(source), handoff, events, stages);
        std::string error;
        ASSERT_TRUE(session.Open(true, 0, &error)) << error;
        ASSERT_TRUE(WaitFor([&] { return ready.load() > 0 && (!c.tapWanted || taps.load() >= 2); }));
        HandoffFrame frame = handoff.Acquire();
        ASSERT_EQ(frame.bytes, 3u * W * H);
        std::vector<uint8_t> shown(frame.bytes);
        for (int y = 0; y < H; ++y)
            std::copy_n(frame.data + 3 * W * (H - 1 - y), 3 * W, shown.begin() + 3 * W * y);
        handoff.Complete();
        session.Close();

        std::vector<uint8_t> expected = VideoconvertRows(source);
        ASSERT_EQ(expected.size(), shown.size());
        // The reference works in place on the top-down rows, 192 bytes each. Without masks the
        // plain conversion is what must come out.
        if (c.withMasks)
            ReferencePrivacyApply(masks, W, H, expected.data(), 3 * W);
        const auto differ = std::mismatch(shown.begin(), shown.end(), expected.begin());
        EXPECT_TRUE(differ.first == shown.end()) << "the shown picture, masked as the reference masks it: first byte unlike it at "
                                                 << (differ.first - shown.begin());
        if (c.tapWanted) {
            std::lock_guard lock(tapped);
            EXPECT_EQ(tapPicture, expected) << "the recordings get the masked picture";
        }
    }
}

TEST_F(SessionTest, ASourceThatCannotStartOrEndsSaysWhy)
{
    {
        CameraSession session(std::make_unique<TestSource>("filesrc location=/nonexistent/suvane ! jpegdec"), handoff,
                              Events());
        std::string error;
        EXPECT_FALSE(session.Open(true, 0, &error));
        EXPECT_EQ(error, "Resource not found.") << "the source's own text";
    }
    {
        // The second name matches no element, so the chain is incomplete and Open fails before
        // anything runs.
        CameraSession session(std::make_unique<TestSource>("videotestsrc ! suvanenosuchelement"), handoff, Events());
        std::string error;
        EXPECT_FALSE(session.Open(true, 0, &error));
        EXPECT_EQ(error, "The capture pipeline cannot be built (a GStreamer plug-in is missing).");
    }
    // The sessions above failed inside Open; whatever they may have counted must not be mixed with
    // the count checked below.
    failures = 0;
    {
        // A stream that ends after it was opened is a failure of the session, reported once.
        CameraSession session(std::make_unique<TestSource>("videotestsrc num-buffers=5 ! capsfilter caps=video/x-raw,width=16,height=16"),
                              handoff, Events());
        std::string error;
        ASSERT_TRUE(session.Open(false, 0, &error)) << error;
        ASSERT_TRUE(WaitFor([&] { return failures.load() > 0; }));
        EXPECT_EQ(failure, "The video stream ended.");
        // A second error after the end of the stream must be accepted on the bus but not reported,
        // so the count stays at 1 after the pause.
        EXPECT_TRUE(session.PostErrorForTest("later"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(failures.load(), 1);
    }
}

// A source that ends before the preview is on (a short file while the window is still being
// sized) leaves its last picture in the hand-off, announced once the preview starts.
TEST_F(SessionTest, ThePictureThatCameWhileThePreviewWasOffIsShownWhenItStarts)
{
    CameraSession session(std::make_unique<TestSource>("videotestsrc num-buffers=5 ! "
                                                       "capsfilter caps=video/x-raw,width=16,height=16,framerate=30/1"),
                          handoff, Events());
    std::string error;
    ASSERT_TRUE(session.Open(false, 0, &error)) << error;
    // The end comes after the fifth picture, so once it is reported all five have gone through
    // with the preview off.
    ASSERT_TRUE(WaitFor([&] { return failures.load() > 0; }));
    EXPECT_EQ(failure, "The video stream ended.");
    EXPECT_EQ(ready.load(), 0) << "nothing is announced while the preview is off";
    session.SetPreview(true);
    // Read without waiting: the announcement is made within SetPreview, as no further frame will
    // come to trigger it.
    EXPECT_EQ(ready.load(), 1);
    const HandoffFrame frame = handoff.Acquire();
    ASSERT_NE(frame.data, nullptr) << "the last picture waits in the hand-off";
    // Pictures are at 0, 33, 66, 100 and 133 ms (4000 / 30, rounded down), so 133 shows that the
    // newest replaced the earlier ones.
    EXPECT_EQ(frame.timeMs, 133u) << "the fifth picture, at 4/30 s";
    handoff.Complete();
}

// A picture an earlier connection left waiting in the hand-off is never shown for the new one:
// turning the preview on before the new source's first picture is ready announces nothing old.
TEST_F(SessionTest, APictureOfAnEarlierConnectionIsNotShownForTheNextOne)
{
    ASSERT_NE(handoff.BeginWrite(3 * 16 * 16).data, nullptr);
    // The time marks the old picture: at 30 a second the new source passes from 966 to 1000 ms and
    // never gives 999.
    handoff.EndWrite(16, 16, 999);
    // The first picture of the new source is held in the tap until the preview is on.
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    CameraSession::Events events = Events();
    events.tap = [&](GstBuffer*, const GstVideoInfo&, GstBuffer*) {
        std::unique_lock lock(mutex);
        // The condition is checked before waiting too, so a release that comes before the first
        // frame is not missed.
        changed.wait(lock, [&] { return release; });
    };
    CameraSession session(std::make_unique<TestSource>("videotestsrc ! "
                                                       "capsfilter caps=video/x-raw,width=16,height=16,framerate=30/1"),
                          handoff, std::move(events));
    // Declared after the session, so it is destroyed first. If an ASSERT leaves the test early,
    // the tap is let go before the session shuts down; otherwise stopping the pipeline would wait
    // for a streaming thread that is stuck in the tap.
    struct Release {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& release;
        ~Release()
        {
            std::lock_guard lock(mutex);
            release = true;
            changed.notify_all();
        }
    } releaseAtTheEnd{mutex, changed, release};
    std::string error;
    // Open has to succeed while the first frame is still held in the tap, so it cannot depend on
    // the tap returning.
    ASSERT_TRUE(session.Open(false, 0, &error)) << error;
    session.SetPreview(true);
    const HandoffFrame stale = handoff.Acquire();
    EXPECT_EQ(stale.data, nullptr) << "the earlier connection's picture at " << stale.timeMs << " ms";
    // Only a picture really acquired is given back; with the expected null there is nothing to
    // abandon.
    if (stale.data)
        handoff.Abandon();
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    session.PickedUp();
    HandoffFrame frame;
    // Acquire gives null data until the new source's picture is published, so it is tried again
    // until one comes; that frame is kept for the checks below.
    ASSERT_TRUE(WaitFor([&] { return (frame = handoff.Acquire()).data != nullptr; }));
    EXPECT_NE(frame.timeMs, 999u);
    handoff.Complete();
    session.Close();
}

namespace {

// What a camera is asked for, of what it offers (as a USB camera lists its modes).
TEST(ChooseCameraCaps, TakesTheCheapestFormatThatKeepsTheRate)
{
    ASSERT_TRUE(EnsureGStreamer());
    // At 640 x 480 YUY2 reaches 30 a second, but at 1920 x 1080 only 5, where JPEG still gives 30.
    // The same camera therefore leads to different choices depending on the size and rate asked
    // for.
    const char* const usbCamera =
        "video/x-raw,format=YUY2,width=640,height=480,framerate={30/1,15/1};"
        "video/x-raw,format=YUY2,width=1920,height=1080,framerate=5/1;"
        "image/jpeg,width=640,height=480,framerate=30/1;"
        "image/jpeg,width=1920,height=1080,framerate={30/1,15/1}";
    struct Case {
        const char* what;
        const char* offered;
        // Width, height and the rate as a fraction. A rate of 0/1 asks for none, and 15 a second
        // is then the least accepted where the camera can give it; {1920, 1080, 5, 1} asks for
        // exactly 5, which YUY2 can deliver. An empty request means 640 x 480.
        VideoRequest request;
        const char* expected;
        bool jpeg;
    } const cases[] = {
        {"YUYV at the default size", usbCamera, {}, "video/x-raw,format=YUY2,width=640,height=480,framerate=[15/1,2147483647/1]",
         false},
        {"Motion JPEG where YUYV is too slow at the size", usbCamera, {1920, 1080, 0, 1},
         "image/jpeg,width=1920,height=1080,framerate=[15/1,2147483647/1]", true},
        {"the rate asked for", usbCamera, {1920, 1080, 5, 1}, "video/x-raw,format=YUY2,width=1920,height=1080,framerate=5/1",
         false},
        {"another raw format", "video/x-raw,format=NV12,width=640,height=480,framerate=30/1", {},
         "video/x-raw,width=640,height=480,framerate=[15/1,2147483647/1]", false},
        {"a slow camera at its own rate", "video/x-raw,format=YUY2,width=320,height=240,framerate=10/1", {320, 240, 0, 1},
         "video/x-raw,format=YUY2,width=320,height=240", false},
        {"a size not offered is left to the camera", "image/jpeg,width=800,height=600,framerate=30/1", {},
         "image/jpeg", true},
        {"a camera whose modes are unknown chooses its raw format", "", {320, 240, 0, 1},
         "video/x-raw,width=320,height=240", false},
    };
    for (const Case& c : cases) {
        // An empty string stands for a camera that lists no modes, passed on as null caps.
        GstMiniPtr<GstCaps> offered(*c.offered ? gst_caps_from_string(c.offered) : nullptr);
        // Starts as the opposite of the expected value, so the check fails if the function leaves
        // it unwritten.
        bool jpeg = !c.jpeg;
        GstMiniPtr<GstCaps> chosen(ChooseCameraCaps(offered.get(), c.request, &jpeg));
        GstMiniPtr<GstCaps> expected(gst_caps_from_string(c.expected));
        ASSERT_TRUE(chosen && expected) << c.what;
        // Compares what the caps mean and not their text, so the order of the fields does not
        // matter.
        EXPECT_TRUE(gst_caps_is_equal(chosen.get(), expected.get()))
            << c.what << ": " << GCharPtr(gst_caps_to_string(chosen.get())).get();
        EXPECT_EQ(jpeg, c.jpeg) << c.what;
    }
}

}  // namespace
