// Events of the running program on the demo camera: one log line per automatic clip with its
// figures, a picture with the red object frames, the end command with the clip's paths, and the
// event list following the log.
#include "wait_until.h"
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QDateTime>
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "avi_probe.h"
#include "command_record.h"
#include "clip_folder.h"
#include "desktop_notifier.h"
#include "event_list_dlg.h"
#include "event_log.h"
#include "fake_notifications.h"
#include "named_mutex.h"
#include "recording_fixture.h"
#include "red_lines.h"
#include "resource_ids.h"
#include "shell_fixture.h"
#include "timeline_view.h"
#include "timeline_window.h"

namespace fs = std::filesystem;

namespace {

TEST(EventsLive, EveryAutomaticClipIsLoggedWithItsPictureAndEndCommand)
{
    TempDir clips("live-events");
    TempDir tools("live-events-tools");
    const std::string script = tools / "on end.sh";
    const std::string ran = tools / "ran";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" >> '" << ran << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    FrameFixture f("[Config]\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=1\nAutoCaptDir=" +
                   clips.Path().string() + "\nOnEventEnd=\"" + script + "\" %f %p %n\n");
    f.View()->OnInitialUpdate();
    f.frame->show();
    f.frame->OnCommand(ids::ID_EVENT_LIST);
    CEventListDlg* list = f.View()->EventList();
    ASSERT_TRUE(list && list->isVisible());

    const std::string log = EventLogPath(clips.Path().string());
    ASSERT_TRUE(WaitUntil([&] { return ReadEventLog(log).size() >= 3; }, 40000));
    ASSERT_TRUE(WaitUntil([&] { return list->Model()->rowCount() >= 3; }, 20000)) << "the list follows the log";
    // The timeline has this copy's folder by itself and follows its log too.
    f.frame->OnCommand(ids::ID_TIMELINE);
    TimelineWindow* timeline = f.View()->Timeline();
    ASSERT_TRUE(timeline && timeline->isVisible());
    EXPECT_EQ(timeline->Folders(), std::vector<std::string>{TimelineFolderKey(clips.Path().string())});
    ASSERT_TRUE(WaitUntil([&] { return timeline->View()->CameraAt(0).row.Marks().size() >= 3; }, 20000));
    f.frame->OnCommand(ids::ID_APP_EXIT);   // a clip still running ends, and its event is logged

    const std::vector<EventRecord> events = ReadEventLog(log);
    std::vector<std::string> logged, recorded;
    for (const EventRecord& e : events)
        logged.push_back(e.clip);
    for (const auto& entry : fs::directory_iterator(clips.Path()))
        if (entry.path().extension() == ".avi")
            recorded.push_back(entry.path().filename().string());
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(logged, recorded) << "one line per clip, in order";

    for (size_t i = 0; i < events.size(); ++i) {
        const EventRecord& e = events[i];
        SCOPED_TRACE(e.clip);
        EXPECT_TRUE(IsTimestampName(e.clip, ".avi"));
        const std::string started =
            QDateTime::fromMSecsSinceEpoch(e.startMs).toString("yyyy-MM-dd-HH-mm-ss-zzz").toStdString() + ".avi";
        EXPECT_LT(std::abs(TimestampNameMs(started) - TimestampNameMs(e.clip)), 1000) << started;
        if (i + 1 < events.size()) {   // the last one may have been cut by the close
            EXPECT_GE(e.endMs - e.startMs, 900);
            EXPECT_LE(e.endMs - e.startMs, 3000);
        }
        EXPECT_EQ(e.trigger, EventTrigger::ObjectCount);
        EXPECT_EQ(e.threshold, 1);
        EXPECT_GE(e.peakObjects, 1);
        EXPECT_GT(e.peakRate, 0);
        ASSERT_TRUE(e.hasBox);
        EXPECT_LT(e.largestBox.left, e.largestBox.right);
        EXPECT_LT(e.largestBox.top, e.largestBox.bottom);
        EXPECT_GE(e.largestBox.left, 0);
        EXPECT_LE(e.largestBox.right, 320) << "within the picture";
        EXPECT_LE(e.largestBox.bottom, 240);

        ASSERT_EQ(e.picture, PictureNameForClip(e.clip));
        const QImage picture(QString::fromStdString(clips / e.picture));
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), QSize(320, 240));
        EXPECT_GE(ThinRedLinePixels(picture), 20) << "the object frames are drawn";
    }

    // The end command ran once per event, the paths each one argument despite the blank.
    ASSERT_TRUE(WaitUntil([&] { return FileLines(ran).size() == events.size(); }, 20000));
    const std::vector<std::string> runs = FileLines(ran);
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(runs[i], (clips / events[i].clip) + "|" + (clips / events[i].picture) + "|" +
                               std::to_string(events[i].peakObjects));
}


// Each event ends with its clip and is written then, with the clip's real end, however the clip
// was cut short: the camera is lost part-way (the demo camera fails after a number of frames and
// comes back at the next attempt), or the frame lock is held for long (a settings dialog open
// here or in another copy) so that the worker makes no pass while the clip ends on its time.
TEST(EventsLive, AnEventEndsWhenItsClipEndsHoweverItIsCutShort)
{
    enum class Cut { CameraLost, FrameLockHeld };
    struct Case {
        Cut cut;
        const char* name;
        int captureSeconds;
    };
    const Case cases[] = {{Cut::CameraLost, "camera lost", 30}, {Cut::FrameLockHeld, "frame lock held", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir clips("live-events-cut");
        DemoCameraOptions demo;
        if (c.cut == Cut::CameraLost)
            demo.failAfterFrames = 45;   // three seconds at 15 pictures a second
        ASSERT_TRUE(SetDemoCameraOptions(demo));
        FrameFixture f("[Config]\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=" +
                       std::to_string(c.captureSeconds) + "\nAutoCaptDir=" + clips.Path().string() + "\n");
        f.View()->OnInitialUpdate();
        f.frame->show();
        const std::string log = EventLogPath(clips.Path().string());
        ASSERT_TRUE(WaitUntil([&] { return Recording(clips.Path()); }, 30000)) << "no clip started";

        bool loggedWhileHeld = false;
        if (c.cut == Cut::FrameLockHeld) {
            // The lock is taken part-way through the clip, as a dialog opened while it records:
            // after a few pictures of the event, whose passes give it its picture.
            const uint64_t published = f.View()->PublishedPictures();
            ASSERT_TRUE(WaitUntil([&] { return f.View()->PublishedPictures() >= published + 3; }, 10000));
            // Held on a thread of its own, as another copy's dialog holds it, while this thread
            // serves the window (whose frame callback waits for the lock a few seconds at a time).
            std::atomic<bool> held{false}, release{false};
            std::thread holder([&] {
                NamedMutex lock(f.locks.frame);
                ASSERT_TRUE(lock.Wait(INFINITE));
                held = true;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
                while (!release.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                loggedWhileHeld = !ReadEventLog(log).empty();
                lock.Release();
            });
            WaitUntil([&] { return held.load() && !ReadEventLog(log).empty(); }, 15000);
            release = true;
            holder.join();
            EXPECT_TRUE(loggedWhileHeld) << "the event waited for the lock";
        }
        // Well before the clip's planned 30 s are over.
        ASSERT_TRUE(WaitUntil([&] { return !ReadEventLog(log).empty(); }, 15000)) << "no event at the clip's end";
        const EventRecord e = ReadEventLog(log).front();
        f.frame->OnCommand(ids::ID_APP_EXIT);
        SetDemoCameraOptions(DemoCameraOptions{});

        const AviProbe clip = ProbeAvi(clips / e.clip);
        ASSERT_TRUE(clip.readable) << clip.output;
        ASSERT_GT(clip.duration, 0.5) << clip.output;
        EXPECT_NEAR(ClipLengthMs(e) / 1000.0, clip.duration, 0.6) << "the event lasts as long as its clip";
        EXPECT_LT(e.endMs - e.startMs, c.cut == Cut::CameraLost ? 6000 : 3500);
        EXPECT_EQ(e.picture, PictureNameForClip(e.clip));
        EXPECT_TRUE(fs::is_regular_file(clips / e.picture));
    }
}

// The window closes while an event runs (the program ends right after): its clip ends, and
// before the sinks stop its line is written, its end command runs (under the exit rule of the
// commands) and its end replaces its start's notification, though no event loop runs any more
// for what might have been queued.
TEST(EventsLive, TheEventRunningWhenTheWindowClosesIsLoggedToldAndItsEndCommandRun)
{
    NotificationService server;
    ASSERT_EQ(server.Problem(), "");

    TempDir clips("live-events-close");
    TempDir tools("live-events-close-tools");
    const std::string script = tools / "on end.sh";
    const std::string ran = tools / "ran";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> '" << ran << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    FrameFixture f("[Config]\nAutoCapt=1\nAutoCaptMethod=0\nThresholdObjectNumber=1\nCaptureTime=60\nNotify=1\n"
                   "AutoCaptDir=" + clips.Path().string() + "\nOnEventEnd=\"" + script + "\" %f %p\n");
    f.View()->OnInitialUpdate();
    f.frame->show();
    const std::vector<Received>& got = server.fake.received;
    ASSERT_TRUE(WaitUntil([&] { return Recording(clips.Path()) && got.size() == 1; }, 30000)) << "no event started";
    QTest::qWait(300);   // the start's answer has come back
    ASSERT_TRUE(ReadEventLog(EventLogPath(clips.Path().string())).empty()) << "the event still runs";

    f.frame->close();
    f.frame.reset();   // the window is gone, as the program ends after it
    const std::vector<EventRecord> events = ReadEventLog(EventLogPath(clips.Path().string()));
    ASSERT_EQ(events.size(), 1u) << "the last event's line";
    const EventRecord& e = events[0];
    EXPECT_TRUE(fs::is_regular_file(clips / e.picture));
    ASSERT_TRUE(WaitUntil([&] { return FileLines(ran).size() == 1; }, 20000)) << "the end command ran";
    EXPECT_EQ(FileLines(ran)[0], (clips / e.clip) + "|" + (clips / e.picture));
    ASSERT_TRUE(WaitUntil([&] { return got.size() == 2; }, 20000)) << "the end was notified";
    EXPECT_EQ(got[1].replaces, 41u) << "replacing its start";
    EXPECT_EQ(got[1].body, QString::fromUtf8(kNotifyEndText) + "\n" + EventRowText(e));
}

// The event list's timeline button opens this copy's timeline (the one of the menu), on the day
// of the event selected.
TEST(EventsLive, TheEventListsButtonOpensTheCopysTimelineOnTheEventsDay)
{
    TempDir clips("live-events-timeline");
    EventRecord e;
    e.startMs = 1766400000000;   // a day in the past
    e.endMs = e.startMs + 2000;
    e.clip = "2025-12-22-10-40-00-000.avi";
    std::string error;
    ASSERT_TRUE(AppendEvent(EventLogPath(clips.Path().string()), e, error)) << error;
    FrameFixture f("[Config]\nAutoCaptDir=" + clips.Path().string() + "\n");
    f.View()->OnInitialUpdate();
    f.frame->show();
    f.frame->OnCommand(ids::ID_EVENT_LIST);
    CEventListDlg* list = f.View()->EventList();
    ASSERT_TRUE(list && list->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return list->Model()->rowCount() == 1; }, 20000));
    EXPECT_EQ(f.View()->Timeline(), nullptr);
    list->List()->setCurrentIndex(list->Model()->index(0));
    ASSERT_TRUE(list->TimelineButton()->isVisible());
    list->TimelineButton()->click();
    TimelineWindow* timeline = f.View()->Timeline();
    ASSERT_TRUE(timeline && timeline->isVisible());
    EXPECT_EQ(timeline->Folders(), std::vector<std::string>{TimelineFolderKey(clips.Path().string())});
    EXPECT_EQ(timeline->DateEdit()->date(), QDateTime::fromMSecsSinceEpoch(e.startMs).date());
    ASSERT_TRUE(WaitUntil([&] { return timeline->View()->CameraAt(0).row.Marks().size() == 1; }, 20000));

    // The same window again, from the menu as from the button.
    f.frame->OnCommand(ids::ID_TIMELINE);
    EXPECT_EQ(f.View()->Timeline(), timeline);
}

}  // namespace
