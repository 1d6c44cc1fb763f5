// The running program's tamper watch between the passes and the hub: what it publishes for a
// picture covered for longer than TamperTime, switched off or resized while covered, seen while
// disarmed, and nothing at all with the watch off.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app_record.h"
#include "collecting_sink.h"
#include "event_hub.h"
#include "live_tamper.h"

namespace {

// Feeds a tamper watch synthetic frames on a made-up clock and checks the notices that come out of
// the hub. Each pass advances the tick, paints a frame, hands it to the watch and, when asked,
// supplies a picture at once. The notices gather in a vector that is read after the hub has been
// drained. The flags and the shown state live in the shared app record, which the tests both set
// and read.
constexpr int kW = 64;
constexpr int kH = 48;
// Wall time is this base plus the tick, so each expected timestamp can be worked out exactly.
constexpr int64_t kWallAtTick0 = 1766400000000;

// A scene with detail everywhere (never flat), or black.
void Paint(CDibImage& frame, int w, int h, bool covered)
{
    frame.Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                frame.m_pBits[(static_cast<size_t>(y) * w + x) * 3 + ch] =
                    covered ? 0 : static_cast<uint8_t>(40 + (x * 37 + y * 23 + ch * 11) % 170);
}

struct Watched {
    AppRecord app;
    EventHub hub;
    std::vector<EventNotice> seen;
    // Takes app and hub, so it is declared after them and destroyed before them.
    LiveTamper tamper{app, hub};
    CDibImage frame;
    uint32_t tick = 0;

    Watched()
    {
        hub.Subscribe(std::make_unique<Collect>(seen), SinkRole::Record, OwnThread("collect"));
        app.m_bTamperAlarm = 1;
        app.m_nTamperTime = 1;
        tamper.SetPlace("/clips", "門");
    }
    // One pass every 100 ms; true when it wanted the picture.
    bool Pass(bool covered, int w = kW, int h = kH)
    {
        tick += 100;
        Paint(frame, w, h, covered);
        PassFacts facts;
        facts.tick = tick;
        facts.width = w;
        facts.height = h;
        facts.frame = &frame;
        const bool wanted = tamper.Observe(facts, kWallAtTick0 + tick);
        if (wanted)
            tamper.PictureComposed(QImage(w, h, QImage::Format_RGB32));
        return wanted;
    }
    std::vector<EventNotice> Seen()
    {
        // The sink is subscribed with a thread of its own, so the hub is drained before the vector
        // is copied.
        hub.Drain();
        return seen;
    }
};

TEST(LiveTamper, ACoveredPictureIsOneStartAndOneEnd)
{
    Watched r;
    for (int k = 0; k < 10; ++k)
        ASSERT_FALSE(r.Pass(false));
    // Covered from tick 1100; told once it has held for longer than a second.
    int wantedAt = -1;
    for (int k = 0; k < 15; ++k)
        if (r.Pass(true))
            wantedAt = k;
    // Cover starts at tick 1100. At k=10 the tick is 2100, exactly 1000 ms later and not yet
    // enough; k=11 is tick 2200. As wantedAt keeps the last match, this also shows that no later
    // pass asked again.
    EXPECT_EQ(wantedAt, 11) << "the pass after 1 s of cover";
    EXPECT_EQ(r.app.m_nTamperShown.load(), kTamperShownCovered);
    r.Pass(false);   // tick 2600: normal again
    EXPECT_EQ(r.app.m_nTamperShown.load(), kTamperShownNone);
    for (int k = 0; k < 5; ++k)
        EXPECT_FALSE(r.Pass(false));

    const std::vector<EventNotice> seen = r.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, EventKind::TamperStarted);
    EXPECT_EQ(seen[1].kind, EventKind::TamperEnded);
    EXPECT_EQ(seen[0].event, seen[1].event);
    EXPECT_EQ(seen[0].record.kind, kKindCameraCovered);
    EXPECT_EQ(seen[0].record.camera, "門");
    EXPECT_EQ(seen[0].folder, "/clips");
    EXPECT_EQ(seen[0].record.startMs, kWallAtTick0 + 1100) << "dated when the cover began";
    EXPECT_EQ(seen[0].record.endMs, seen[0].record.startMs);
    EXPECT_FALSE(seen[0].picture.isNull());
    EXPECT_EQ(seen[0].record.picture.rfind("camera-covered-", 0), 0u) << seen[0].record.picture;
    EXPECT_FALSE(seen[0].disarmed);
    EXPECT_TRUE(seen[1].record.ended);
    EXPECT_EQ(seen[1].record.endMs, kWallAtTick0 + 2600);
    // From the start of the cover, not from its report: 2600 - 1100.
    EXPECT_EQ(seen[1].record.awayMs, 1500);
    EXPECT_TRUE(seen[1].record.picture.empty());
    EXPECT_TRUE(seen[1].picture.isNull());
}

TEST(LiveTamper, ATamperEndsWhenTheWatchIsSwitchedOffOrThePictureChangesSize)
{
    enum class Then { SwitchedOff, Resized };
    for (Then then : {Then::SwitchedOff, Then::Resized}) {
        SCOPED_TRACE(then == Then::SwitchedOff ? "switched off" : "resized");
        Watched r;
        for (int k = 0; k < 5; ++k)
            r.Pass(false);
        for (int k = 0; k < 15; ++k)
            r.Pass(true);
        ASSERT_EQ(r.tamper.Current(), TamperKind::Covered);
        if (then == Then::SwitchedOff)
            r.app.m_bTamperAlarm = 0;
        // The frame is still black here, so the end can only come from the switch or the new size,
        // not from a clear view.
        r.Pass(true, then == Then::Resized ? kW / 2 : kW, then == Then::Resized ? kH / 2 : kH);
        EXPECT_EQ(r.tamper.Current(), TamperKind::None);
        EXPECT_EQ(r.app.m_nTamperShown.load(), kTamperShownNone);
        const std::vector<EventNotice> seen = r.Seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].kind, EventKind::TamperEnded);
        EXPECT_EQ(seen[1].record.endMs, kWallAtTick0 + r.tick);
    }
}

TEST(LiveTamper, SeenWhileDisarmedItIsMarkedSoAndWithTheWatchOffNothingIsDone)
{
    Watched disarmed;
    disarmed.app.m_bArmed = 0;
    for (int k = 0; k < 20; ++k)
        disarmed.Pass(k >= 3);
    const std::vector<EventNotice> seen = disarmed.Seen();
    // Cover runs from tick 400 to the last pass at 2000, so a start is told but no end.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].disarmed) << "the gate keeps it from the alerts";

    Watched off;
    off.app.m_bTamperAlarm = 0;
    // Covered for over three seconds, well past the time that raises a tamper when the watch is
    // on.
    for (int k = 0; k < 40; ++k)
        EXPECT_FALSE(off.Pass(k >= 3));
    EXPECT_TRUE(off.Seen().empty());
    EXPECT_EQ(off.app.m_nTamperShown.load(), kTamperShownNone);
}

}  // namespace
