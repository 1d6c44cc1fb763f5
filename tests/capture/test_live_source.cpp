// The live source on its own, without a capture window: the lost and awaited states with the
// lines drawn about them, and a camera that delivers again starting the background anew only
// when it is back, not when it delivers for the first time.
#include <gtest/gtest.h>

#include <QStringList>

#include <string>

#include "detection_pass.h"
#include "live_source.h"

namespace {

struct LiveSourceFixture {
    CapHandle camera;   // no window: the source is kept without ever being watched by a timer
    std::atomic<int32_t> timeoutSeconds{10};
    FrameFeed feed;
    int changes = 0;
    int reconnects = 0;
    LiveSource source{camera, timeoutSeconds, feed,
                      {[this](int) { ++reconnects; return true; }, [] { return false; }, [this] { ++changes; }}};
};

// The lost line: what happened to the camera, then the countdown to the next attempt (which is
// one second away, or already due on a machine that stalled that long).
void ExpectLostText(const LiveSource& source, const QString& first)
{
    const QStringList lines = source.LostSourceText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << source.LostSourceText().toStdString();
    EXPECT_EQ(lines[0], first);
    EXPECT_TRUE(lines[1] == QStringLiteral("1 秒後にもう一度接続します。") ||
                lines[1] == QStringLiteral("接続を試しています…"))
        << lines[1].toStdString();
    EXPECT_TRUE(source.LostSourceDetails().isEmpty()) << "no attempt failed yet: no details";
}

struct LostCase {
    const char* name;
    bool deliveredBefore;   // the camera was connected before it was lost
    const char* firstLine;
};

class LiveSourceLost : public ::testing::TestWithParam<LostCase> {};

TEST_P(LiveSourceLost, SaysSoUntilAFrameArrivesAndRestartsTheBackgroundOnlyWhenBack)
{
    const LostCase& c = GetParam();
    LiveSourceFixture f;
    f.source.Choose(L"門", true);
    EXPECT_EQ(f.source.Name(), L"門");
    EXPECT_TRUE(f.source.KeepsTrying());
    if (c.deliveredBefore)
        f.source.Connected();
    EXPECT_FALSE(f.source.IsLost());
    EXPECT_TRUE(f.source.LostSourceText().isEmpty());

    f.feed.stored = 7;
    f.source.OnSourceLost();
    EXPECT_TRUE(f.source.IsLost());
    EXPECT_EQ(f.source.LostFlag()->load(), 1) << "the worker pauses its passes";
    EXPECT_EQ(f.source.Awaited(), !c.deliveredBefore);
    EXPECT_EQ(f.changes, 1) << "the picture is drawn again with the line";
    ExpectLostText(f.source, QString::fromUtf8(c.firstLine));
    EXPECT_TRUE(f.source.EndedSourceText().isEmpty()) << "a lost camera is not a file at its end";

    f.source.OnSourceLost();   // an error of the stream after the time-out: still one loss
    EXPECT_EQ(f.changes, 1);

    f.source.FrameArrived();
    EXPECT_FALSE(f.source.IsLost());
    EXPECT_EQ(f.source.LostFlag()->load(), 0);
    EXPECT_FALSE(f.source.Awaited());
    EXPECT_TRUE(f.source.LostSourceText().isEmpty());
    EXPECT_EQ(f.source.Keeper().Current(), SourceKeeper::State::Live);
    // What was seen before a loss is no background for the camera back; a first connection
    // has no such past.
    EXPECT_EQ(f.feed.restartAfter.load(), c.deliveredBefore ? 8u : 0u);
    EXPECT_EQ(f.reconnects, 0) << "a frame that arrives needs no new connection";
}

INSTANTIATE_TEST_SUITE_P(States, LiveSourceLost,
                         ::testing::Values(LostCase{"Awaited", false, "カメラ「門」を待っています。"},
                                           LostCase{"Dropped", true, "カメラ「門」との接続が切れました。"}),
                         [](const ::testing::TestParamInfo<LostCase>& p) { return std::string(p.param.name); });

}  // namespace
