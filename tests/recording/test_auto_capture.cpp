// Automatic recording started from a worker thread and served on the user-interface thread,
// with the demo camera; the clips are read back by ffprobe. The alarm threads, checked on what
// they play, heard in place of the audio output.
#include "auto_capture.h"
#include "clip_file.h"
#include "event_log.h"
#include "event_writer.h"
#include "live_events.h"
#include "detection_pass.h"
#include "snapshot_files.h"
#include "kernel_time.h"
#include "tone.h"
#include "tone_ear.h"

#include "avi_probe.h"
#include "recording_fixture.h"

#include <QDir>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <atomic>
#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr double kPeriod = 66666e-6;

class AutoCaptureTest : public DemoCameraFixture {
protected:
    // StartAutoCapture on a thread of its own, as the worker calls it, while this thread keeps
    // serving events; returns whether the clip was running when the call returned.
    bool StartFromWorker(AutoCaptureStarter& autoCapture)
    {
        std::atomic<bool> done{false};
        std::atomic<bool> runningAtReturn{false};
        std::thread worker([&] {
            autoCapture.StartAutoCapture();
            CAPSTATUS status{};
            cap.GetStatus(&status, sizeof status);   // served on the user-interface thread too
            runningAtReturn = status.fCapturingNow == 1;
            done = true;
        });
        const bool returned = WaitFor([&] { return done.load(); }, 20000);
        worker.join();
        EXPECT_TRUE(returned);
        return runningAtReturn.load();
    }

    // The automatic recording with its events, wired as the program wires them: a hub whose
    // writer keeps the folder's log, and what the capture window tells of each recording as it
    // ends, handed to the events and kept in order.
    struct LoggedRecording {
        LoggedRecording(AppRecord& app, CapHandle& window, std::atomic<int32_t>& autoRecording)
            : cap(window), autoCapture(app, window, autoRecording),
              events(app, autoCapture, [this] { return QString::fromStdWString(autoCapture.StartedPath()).toStdString(); },
                     clock, hub)
        {
            hub.Subscribe(std::make_unique<EventWriter>(hub), SinkRole::Record, OwnThread("event writer"));
            cap.Window()->SetRecordingEndedHook([this](const RecordingOutcome& o) {
                events.ClipEnded(o.path, o.kept, o.endedMs, o.preCaptureMs, o.namePending);
                std::lock_guard lock(mutex);
                outcomes.push_back(o);
            });
        }
        size_t Ended()
        {
            std::lock_guard lock(mutex);
            return outcomes.size();
        }
        RecordingOutcome Outcome(size_t i)
        {
            std::lock_guard lock(mutex);
            return outcomes.at(i);
        }
        // The clip that runs now, by its final name.
        std::string Clip() const { return QString::fromStdWString(autoCapture.LastPath()).toStdString(); }
        // Where the folder cannot be made read-only: the recording is stopped and nothing more is
        // told, for the test to be skipped.
        bool ReadOnly(const ReadOnlyFolder& folder)
        {
            if (folder.Ok())
                return true;
            cap.Stop();
            cap.Window()->SetRecordingEndedHook({});
            return false;
        }
        // The events end, the window tells no more, the hub's sinks have had everything.
        void Finish()
        {
            events.Finish();
            cap.Window()->SetRecordingEndedHook({});
            hub.Finish();
        }

        CapHandle& cap;
        AutoCapture autoCapture;
        SystemTickSource clock;
        EventHub hub;
        LiveEvents events;
        std::mutex mutex;
        std::vector<RecordingOutcome> outcomes;
    };
    // Clips of captureSeconds into dir.
    std::unique_ptr<LoggedRecording> RecordInto(const TempDir& dir, int captureSeconds)
    {
        app.m_strAutoCaptDir = QString::fromStdString(dir.Path().string()).toStdWString();
        app.m_nCaptureTime = captureSeconds;
        return std::make_unique<LoggedRecording>(app, cap, autoRecording);
    }

    std::atomic<int32_t> autoRecording{0};
};

}  // namespace

TEST_F(AutoCaptureTest, ClipsOfTheCaptureTimeUnderTimeStampedNames)
{
    for (int32_t seconds : {1, 3}) {
        TempDir dir("auto");
        app.m_strAutoCaptDir = QString::fromStdString(dir.Path().string()).toStdWString();
        app.m_nCaptureTime = seconds;
        // A field the recording does not set keeps the driver's value.
        CAPTUREPARMS before{};
        cap.GetSequenceSetup(&before, sizeof before);
        before.dwIndexSize = 12345;
        before.fLimitEnabled = 0;
        cap.SetSequenceSetup(&before, sizeof before);

        AutoCapture autoCapture(app, cap, autoRecording);
        EXPECT_TRUE(StartFromWorker(autoCapture)) << "the call returns while the clip records";
        EXPECT_EQ(autoRecording.load(), 1);
        ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));

        const std::vector<fs::path> files = FilesIn(dir.Path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(IsTimestampName(files[0].filename().string(), ".avi")) << files[0];
        EXPECT_EQ(autoCapture.LastPath(), JoinFolderAndName(app.m_strAutoCaptDir, files[0].filename().wstring()));
        const AviProbe probe = ProbeAvi(files[0].string());
        ASSERT_TRUE(probe.readable) << probe.output;
        EXPECT_EQ(probe.width, 320);
        EXPECT_EQ(probe.height, 240);
        EXPECT_NEAR(probe.frameRate, 15.0, 0.01);
        EXPECT_NEAR(probe.duration, seconds, kPeriod) << probe.output;

        CAPTUREPARMS after{};
        cap.GetSequenceSetup(&after, sizeof after);
        EXPECT_EQ(after.dwIndexSize, 12345u);
        EXPECT_EQ(after.dwRequestMicroSecPerFrame, 66666u);
        EXPECT_EQ(after.fYield, 1);
        EXPECT_EQ(after.fLimitEnabled, 1);
        EXPECT_EQ(after.wTimeLimit, uint32_t(seconds));
        EXPECT_EQ(after.fMakeUserHitOKToCapture | after.fAbortLeftMouse | after.fAbortRightMouse | after.fCaptureAudio, 0);
        EXPECT_EQ(after.vKeyAbort, 27u);
        EXPECT_EQ(after.wPercentDropForError, 100u);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(AutoCaptureTest, EmptyFolderRecordsIntoTheCurrentDirectoryAndEscEndsIt)
{
    TempDir dir("auto-here");
    const QString old = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir.Path().string()));
    app.m_strAutoCaptDir.clear();
    app.m_nCaptureTime = 30;
    AutoCapture autoCapture(app, cap, autoRecording);
    autoCapture.StartAutoCapture();   // on the user-interface thread it runs at once
    ASSERT_TRUE(Capturing());
    ASSERT_TRUE(WaitFor([&] { return cap.Window()->CapturedFrames() >= 5; }));
    QTest::keyClick(parent.get(), Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return !Capturing(); }, 10000));
    QDir::setCurrent(old);
    const std::vector<fs::path> files = FilesIn(dir.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(IsTimestampName(QString::fromStdWString(autoCapture.LastPath()).toStdString(), ".avi"));
    const AviProbe probe = ProbeAvi(files[0].string());
    ASSERT_TRUE(probe.readable) << probe.output;
    EXPECT_LT(probe.duration, 29.0);
}

TEST_F(AutoCaptureTest, PathLongerThan259CharactersIsNeverCutAndSaidOnce)
{
    MessageRecorder messages;
    TempDir dir("auto-long");
    // 232 characters of folder + "/" + 27 of name = 260: one too many. 231 fits exactly.
    struct Case { size_t folderChars; bool records; };
    for (const Case c : {Case{232, false}, Case{231, true}}) {
        std::string folder = dir.Path().string() + "/";
        while (folder.size() < c.folderChars - 1)
            folder += "d";
        folder += "e";
        ASSERT_EQ(folder.size(), c.folderChars);
        fs::create_directories(folder);
        app.m_strAutoCaptDir = QString::fromStdString(folder).toStdWString();
        app.m_nCaptureTime = 1;
        AutoCapture autoCapture(app, cap, autoRecording);
        StartFromWorker(autoCapture);
        StartFromWorker(autoCapture);   // the next trigger: said once only
        QTest::qWait(100);   // the message comes after the call
        EXPECT_EQ(autoRecording.load(), 1);
        if (c.records) {
            EXPECT_EQ(autoCapture.LastPath().size(), kMaxAutoCapturePath);
            ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
            ASSERT_EQ(FilesIn(folder).size(), 1u);
            EXPECT_TRUE(ProbeAvi(FilesIn(folder)[0].string()).readable);
            EXPECT_EQ(messages.texts.size(), 1);   // the one of the long folder only
        } else {
            EXPECT_TRUE(autoCapture.LastPath().empty());
            EXPECT_FALSE(Capturing());
            EXPECT_TRUE(FilesIn(folder).empty());
            EXPECT_EQ(messages.texts, QStringList{QString::fromUtf8(kAutoCapturePathTooLongText)});
        }
    }
}

TEST_F(AutoCaptureTest, BelowTheFreeSpaceFloorNoClipStartsSaidOnceUntilSpaceIsBack)
{
    MessageRecorder messages;
    TempDir dir("auto-floor");
    app.m_strAutoCaptDir = QString::fromStdString(dir.Path().string()).toStdWString();
    app.m_nCaptureTime = 1;
    app.m_nMinFreeMB = 200;
    std::atomic<uint64_t> freeMB{100};
    AutoCapture autoCapture(app, cap, autoRecording, nullptr,
                            [&](const std::string& folder) -> std::optional<uint64_t> {
                                EXPECT_EQ(folder, dir.Path().string());
                                return freeMB.load() << 20;
                            });
    const QStringList said{QString::fromUtf8(kAutoCaptureLowSpaceText)};
    // Low: nothing records, whatever the number of triggers; said once.
    for (int trigger = 0; trigger < 3; ++trigger) {
        EXPECT_FALSE(StartFromWorker(autoCapture));
        EXPECT_TRUE(autoCapture.LowSpace());
    }
    QTest::qWait(100);   // the message comes after the call
    EXPECT_EQ(messages.texts, said);
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
    EXPECT_EQ(autoRecording.load(), 1);

    // Space back without a trigger: the condition ends by itself.
    freeMB = 300;
    EXPECT_TRUE(WaitFor([&] { return !autoCapture.LowSpace(); }, 20000));
    freeMB = 100;
    StartFromWorker(autoCapture);
    QTest::qWait(100);
    EXPECT_EQ(messages.texts, said + said);
    messages.texts = said;

    // Space is back: recording resumes.
    freeMB = 300;
    EXPECT_TRUE(StartFromWorker(autoCapture));
    EXPECT_FALSE(autoCapture.LowSpace());
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    ASSERT_EQ(FilesIn(dir.Path()).size(), 1u);
    EXPECT_TRUE(ProbeAvi(FilesIn(dir.Path())[0].string()).readable);

    // Low again: said again, once.
    freeMB = 199;
    StartFromWorker(autoCapture);
    StartFromWorker(autoCapture);
    QTest::qWait(100);
    EXPECT_EQ(messages.texts, said + said);
    EXPECT_EQ(FilesIn(dir.Path()).size(), 1u);

    // A floor of 0 never holds back.
    app.m_nMinFreeMB = 0;
    EXPECT_TRUE(StartFromWorker(autoCapture));
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    EXPECT_EQ(FilesIn(dir.Path()).size(), 2u);
}

TEST_F(AutoCaptureTest, StorageLimitDeletesTheOldestClipsAndNothingElse)
{
    TempDir dir("auto-limit");
    app.m_strAutoCaptDir = QString::fromStdString(dir.Path().string()).toStdWString();
    app.m_nCaptureTime = 1;
    app.m_nMaxStorageMB = 1;
    app.m_nMinFreeMB = 0;
    // Six clips of 300 KB from an earlier day, and files the program never wrote.
    std::vector<std::string> old;
    for (int i = 0; i < 6; ++i) {
        old.push_back("2001-02-03-04-05-0" + std::to_string(i) + "-000.avi");
        std::ofstream(dir / old.back(), std::ios::binary) << std::string(300 * 1024, 'c');
    }
    for (const char* other : {"notes.txt", "capture.avi", "2001-02-03-04-05-00-000.avi.txt"})
        std::ofstream(dir / other, std::ios::binary) << std::string(1024 * 1024, 'o');

    AutoCapture autoCapture(app, cap, autoRecording);
    ASSERT_TRUE(StartFromWorker(autoCapture));
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    autoCapture.WaitForStorage();
    // 1.8 MB held and a next clip taken as 300 KB: the four oldest go, so that 1 MiB holds them.
    for (size_t i = 0; i < old.size(); ++i)
        EXPECT_EQ(fs::exists(dir / old[i]), i >= 4) << old[i];
    for (const char* other : {"notes.txt", "capture.avi", "2001-02-03-04-05-00-000.avi.txt"})
        EXPECT_TRUE(fs::exists(dir / other)) << other;
    EXPECT_TRUE(fs::exists(QString::fromStdWString(autoCapture.LastPath()).toStdString()));
}

TEST_F(AutoCaptureTest, StartUpRepairTellsOnceWhatItLeftAlone)
{
    MessageRecorder messages;
    TempDir dir("auto-repair");
    const fs::path autoFolder = dir.Path() / "auto";
    const fs::path ownFolder = dir.Path() / "own";
    fs::create_directories(autoFolder);
    fs::create_directories(ownFolder);
    std::ofstream(dir / "outside.avi", std::ios::binary) << "not to be touched";
    // One in each folder: the automatic recordings' and the program's own (manual recordings).
    fs::create_symlink(dir / "outside.avi", autoFolder / "2026-06-01-10-00-00-000.avi.part");
    fs::create_hard_link(dir / "outside.avi", ownFolder / "capture.avi.part");
    app.m_strAutoCaptDir = QString::fromStdString(autoFolder.string()).toStdWString();
    ConditionNotices notices;
    const std::wstring own = QString::fromStdString(ownFolder.string() + "/").toStdWString();
    for (int start = 0; start < 2; ++start) {
        const std::vector<RepairedClip> clips = RepairUnfinishedRecordings(app, own, &notices);
        ASSERT_EQ(clips.size(), 2u);
        for (const RepairedClip& c : clips)
            EXPECT_TRUE(c.leftAlone) << c.path;
    }
    QTest::qWait(100);   // the box opens after the call
    ASSERT_EQ(messages.texts.size(), 1) << "told once";
    EXPECT_TRUE(messages.texts[0].startsWith(QString::fromUtf8(kClipsLeftAloneText)));
    EXPECT_TRUE(messages.texts[0].contains("2026-06-01-10-00-00-000.avi.part")) << messages.texts[0].toStdString();
    EXPECT_TRUE(messages.texts[0].contains("capture.avi.part")) << messages.texts[0].toStdString();
    EXPECT_TRUE(fs::is_symlink(autoFolder / "2026-06-01-10-00-00-000.avi.part"));
    EXPECT_EQ(fs::hard_link_count(dir / "outside.avi"), 2u);
    std::ifstream in(dir / "outside.avi", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "not to be touched");
}

TEST_F(AutoCaptureTest, StorageLimitTakesEachEventsPictureAndLogLineWithItsClip)
{
    TempDir dir("auto-limit-events");
    app.m_strAutoCaptDir = QString::fromStdString(dir.Path().string()).toStdWString();
    app.m_nCaptureTime = 1;
    app.m_nMaxStorageMB = 1;
    app.m_nMinFreeMB = 0;
    // Six events of an earlier day: a clip of 300 KB, a picture of 100 KB and a line each.
    std::vector<EventRecord> old;
    for (int i = 0; i < 6; ++i) {
        EventRecord e;
        e.startMs = 981173105000 + i * 1000;
        e.endMs = e.startMs + 1000;
        e.clip = "2001-02-03-04-05-0" + std::to_string(i) + "-000.avi";
        e.picture = PictureNameForClip(e.clip);
        std::ofstream(dir / e.clip, std::ios::binary) << std::string(300 * 1024, 'c');
        std::ofstream(dir / e.picture, std::ios::binary) << std::string(100 * 1024, 'p');
        std::string error;
        ASSERT_TRUE(AppendEvent(EventLogPath(dir.Path().string()), e, error)) << error;
        old.push_back(e);
    }

    AutoCapture autoCapture(app, cap, autoRecording);
    ASSERT_TRUE(StartFromWorker(autoCapture));
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    autoCapture.WaitForStorage();
    // 2.4 MB held with the pictures and a next clip taken as 300 KB: five events go, so that
    // 1 MiB holds what is left; each one's clip, picture and line together.
    for (size_t i = 0; i < old.size(); ++i) {
        EXPECT_EQ(fs::exists(dir / old[i].clip), i >= 5) << old[i].clip;
        EXPECT_EQ(fs::exists(dir / old[i].picture), i >= 5) << old[i].picture;
    }
    EXPECT_EQ(ReadEventLog(EventLogPath(dir.Path().string())), std::vector<EventRecord>{old[5]});
    EXPECT_TRUE(fs::exists(QString::fromStdWString(autoCapture.LastPath()).toStdString()));
}

// The storage limit's deletions and the log's rewrite run off the user-interface thread: while
// another holds the log's lock, the clip starts and the window's thread answers; once the lock
// is free the oldest events go. Should the start wait for the lock, a watchdog frees it after a
// while, so the test fails instead of waiting for ever.
TEST_F(AutoCaptureTest, StorageLimitNeverHoldsTheClipsStartOrTheWindow)
{
    TempDir dir("auto-limit-locked");
    app.m_strAutoCaptDir = QString::fromStdString(dir.Path().string()).toStdWString();
    app.m_nCaptureTime = 1;
    app.m_nMaxStorageMB = 1;
    app.m_nMinFreeMB = 0;
    const std::string log = EventLogPath(dir.Path().string());
    std::vector<EventRecord> old;
    for (int i = 0; i < 6; ++i) {
        EventRecord e;
        e.startMs = 981173105000 + i * 1000;
        e.endMs = e.startMs + 1000;
        e.clip = "2001-02-03-04-05-0" + std::to_string(i) + "-000.avi";
        std::ofstream(dir / e.clip, std::ios::binary) << std::string(300 * 1024, 'c');
        std::string error;
        ASSERT_TRUE(AppendEvent(log, e, error)) << error;
        old.push_back(e);
    }
    const int fd = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<bool> done{false}, rescued{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 150 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            rescued = true;
            ::flock(fd, LOCK_UN);
        }
    });
    AutoCapture autoCapture(app, cap, autoRecording);
    const bool started = StartFromWorker(autoCapture);
    EXPECT_FALSE(rescued) << "the start waited for the log's lock";
    EXPECT_TRUE(started);
    EXPECT_EQ(ReadEventLog(log).size(), old.size()) << "the lines stay while the log is locked";
    done = true;
    watchdog.join();
    ::close(fd);
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    autoCapture.WaitForStorage();
    const std::vector<EventRecord> left = ReadEventLog(log);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], old[4]);
    EXPECT_EQ(left[1], old[5]);
    for (size_t i = 0; i < old.size(); ++i)
        EXPECT_EQ(fs::exists(dir / old[i].clip), i >= 4) << old[i].clip;
    EXPECT_TRUE(fs::exists(QString::fromStdWString(autoCapture.LastPath()).toStdString()));
}

TEST_F(AutoCaptureTest, H264ClipsAreNamedForTheirContainer)
{
    TempDir dir("auto-h264");
    app.m_strAutoCaptDir = QString::fromStdString(dir.Path().string()).toStdWString();
    app.m_nCaptureTime = 1;
    cap.Window()->SetCaptureCodec(CaptureCodec::H264);
    AutoCapture autoCapture(app, cap, autoRecording);
    ASSERT_TRUE(StartFromWorker(autoCapture));
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));
    const std::vector<fs::path> files = FilesIn(dir.Path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(IsTimestampName(files[0].filename().string(), ".mkv")) << files[0];
    EXPECT_EQ(autoCapture.LastPath(), files[0].wstring());
    const AviProbe probe = ProbeAvi(files[0].string());
    EXPECT_EQ(probe.codec, "h264") << probe.output;
    EXPECT_EQ(probe.frames, 15) << probe.output;
}

// A camera that stalls right after its first pictures: the clip that starts then gets no frame.
// It is removed, not left under its final name, and it has no event (no line, no picture).
TEST_F(AutoCaptureTest, ClipThatGotNoFrameIsRemovedAndHasNoEvent)
{
    DemoCameraOptions stalling;
    stalling.failAfterFrames = 2;
    ASSERT_TRUE(SetDemoCameraOptions(stalling));
    ASSERT_NE(cap.DriverConnect(0), 0);
    ASSERT_TRUE(WaitFor([&] {
        return std::any_of(errors.begin(), errors.end(), [](const auto& e) { return e.first == CAP_ERROR_STREAM_LOST; });
    }));

    TempDir dir("auto-no-frame");
    const auto recording = RecordInto(dir, 5);
    ASSERT_TRUE(StartFromWorker(recording->events));
    cap.Stop();   // the camera is lost: the clip ends
    ASSERT_FALSE(Capturing());
    recording->Finish();

    ASSERT_EQ(recording->Ended(), 1u);
    const RecordingOutcome outcome = recording->Outcome(0);
    EXPECT_EQ(outcome.frames, 0u);
    EXPECT_FALSE(outcome.kept);
    EXPECT_EQ(outcome.path, recording->Clip());
    for (const fs::path& f : FilesIn(dir.Path()))
        ADD_FAILURE() << "left behind: " << f;
    EXPECT_TRUE(ReadEventLog(EventLogPath(dir.Path().string())).empty());
}

// A clip that ends while its folder is read-only stays whole under its unfinished name; once the
// folder is writable again it gets its final name and its event, without waiting for a restart.
TEST_F(AutoCaptureTest, ClipFinishedInAReadOnlyFolderIsNamedAndLoggedOnceTheFolderIsWritable)
{
    TempDir dir("auto-read-only");
    const auto recording = RecordInto(dir, 2);
    ASSERT_TRUE(StartFromWorker(recording->events));
    const std::string clip = recording->Clip();
    ReadOnlyFolder readOnly(dir.Path());
    if (!recording->ReadOnly(readOnly))
        GTEST_SKIP() << "a read-only bind mount is not allowed here";
    ASSERT_TRUE(WaitFor([&] { return recording->Ended() == 1; }));
    EXPECT_FALSE(recording->Outcome(0).kept);
    EXPECT_TRUE(recording->Outcome(0).namePending);
    EXPECT_EQ(recording->Outcome(0).path, clip);
    EXPECT_FALSE(fs::exists(clip));
    EXPECT_TRUE(fs::exists(UnfinishedClipPath(clip)));
    EXPECT_TRUE(ReadEventLog(EventLogPath(dir.Path().string())).empty());

    readOnly.Release();
    ASSERT_TRUE(WaitFor([&] { return recording->Ended() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return ReadEventLog(EventLogPath(dir.Path().string())).size() == 1; }));
    recording->Finish();
    EXPECT_TRUE(recording->Outcome(1).kept);
    EXPECT_EQ(recording->Outcome(1).path, clip);
    EXPECT_FALSE(fs::exists(UnfinishedClipPath(clip)));
    const AviProbe probe = ProbeAvi(clip);
    EXPECT_EQ(probe.frames, 30) << probe.output;
    const std::vector<EventRecord> logged = ReadEventLog(EventLogPath(dir.Path().string()));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].clip, fs::path(clip).filename().string());
}

// With a confirmation required, a clip that ends unconfirmed while its folder is read-only is
// held under its unfinished name like any other; once the folder takes its name it is removed
// (no clip, no picture, no line), or, with ObjectFilterKeep, named and logged as unconfirmed.
TEST_F(AutoCaptureTest, UnconfirmedClipOfARequiredConfirmationGoesOnceTheReadOnlyFolderNamesIt)
{
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "removed");
        TempDir dir(keep ? "auto-unconfirmed-kept" : "auto-unconfirmed");
        const auto recording = RecordInto(dir, 2);
        LiveEvents& events = recording->events;
        events.SetConfirmation([&] { return ConfirmSetup{2, keep, DetectorSettings{}}; },
                               [](const std::string& why) { ADD_FAILURE() << why; }, [] {});
        ASSERT_TRUE(StartFromWorker(events));
        const std::string clip = recording->Clip();
        // A pass of the event, whose picture would be the event's: nothing in it is checked
        // (no camera picture is handed over), so the event is never confirmed.
        const PassFacts facts{recording->clock.GetTickCount(), 320, 240, 40, 10, nullptr, 0};
        if (DrawSurface* surface = events.AfterPass(facts)) {
            surface->FrameRect(RECT{0, 0, 320, 240}, GdiColor{0, 255, 0});
            events.PictureComposed();
        }
        ReadOnlyFolder readOnly(dir.Path());
        if (!recording->ReadOnly(readOnly))
            GTEST_SKIP() << "a read-only bind mount is not allowed here";
        ASSERT_TRUE(WaitFor([&] { return recording->Ended() == 1; }));
        EXPECT_TRUE(recording->Outcome(0).namePending);
        EXPECT_TRUE(fs::exists(UnfinishedClipPath(clip)));

        readOnly.Release();
        ASSERT_TRUE(WaitFor([&] { return recording->Ended() == 2; }));
        if (keep)
            ASSERT_TRUE(WaitFor([&] { return ReadEventLog(EventLogPath(dir.Path().string())).size() == 1; }));
        recording->Finish();
        EXPECT_TRUE(recording->Outcome(1).kept);
        EXPECT_EQ(recording->Outcome(1).path, clip);
        EXPECT_FALSE(fs::exists(UnfinishedClipPath(clip)));
        const std::vector<EventRecord> logged = ReadEventLog(EventLogPath(dir.Path().string()));
        if (keep) {
            EXPECT_TRUE(fs::exists(clip));
            ASSERT_EQ(logged.size(), 1u);
            EXPECT_EQ(logged[0].clip, fs::path(clip).filename().string());
            EXPECT_FALSE(logged[0].confirmed);
            EXPECT_TRUE(fs::exists(dir.Path() / logged[0].picture));
        } else {
            EXPECT_TRUE(logged.empty());
            for (const fs::path& f : FilesIn(dir.Path()))
                if (f.filename().string() != fs::path(EventLogPath(dir.Path().string())).filename().string())
                    ADD_FAILURE() << "left behind: " << f;
        }
    }
}

TEST_F(AutoCaptureTest, WithoutACaptureWindowOnlyTheFlagIsSet)
{
    CapHandle none;
    AutoCapture autoCapture(app, none, autoRecording);
    StartFromWorker(autoCapture);
    EXPECT_EQ(autoRecording.load(), 1);
    EXPECT_FALSE(Capturing());
}

// ---------------------------------------------------------------------------------- alarm

namespace {

// Stretches of sound (begin, end) in ms of 48000 Hz samples, gaps of silence of at least 5 ms
// between them.
std::vector<std::pair<double, double>> Tones(const std::vector<int16_t>& samples)
{
    constexpr double kRate = 48000;
    std::vector<std::pair<double, double>> tones;
    const size_t gap = 48000 / 200;
    size_t last = 0;
    bool in = false;
    size_t begin = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) > 1000) {
            if (!in || i - last > gap) {
                if (in)
                    tones.push_back({begin * 1000.0 / kRate, (last + 1) * 1000.0 / kRate});
                begin = i;
                in = true;
            }
            last = i;
        }
    }
    if (in)
        tones.push_back({begin * 1000.0 / kRate, (last + 1) * 1000.0 / kRate});
    return tones;
}

struct FakeClock : TickSource {
    uint32_t now = 0;
    uint32_t GetTickCount() override { return now; }
};
struct NoCapture : AutoCaptureStarter {
    void StartAutoCapture() override {}
};

}  // namespace

// The triggers' rates 0, 5, 0, 3, a pass every 500 ms, start two alarm threads; what they
// play, heard in place of the audio output, is two alarms of two 1000 Hz beeps each.
TEST(AlarmThreadsTest, RisingEdgesGiveTwoAlarmsOfTwoBeepsEach)
{
    ASSERT_TRUE(EnsureGStreamer());
    ToneEar ear;
    FakeClock clock;
    AlarmThreads alarms;   // the program's alarm threads, each running BeepThreadProc
    NoCapture capture;
    TriggerPorts ports{clock, alarms, capture};
    AppRecord app;
    app.m_bBeep = 1;
    PassState state = PassState::AtLoopStart(0);
    std::vector<size_t> heardAfterPass;
    for (int rate : {0, 5, 0, 3}) {
        clock.now += 500;
        RunTriggers(app, state, rate, ports);
        ASSERT_TRUE(alarms.WaitIdle(5000));   // each thread plays before the next pass
        heardAfterPass.push_back(ear.Heard().size());
    }
    EXPECT_EQ(alarms.Started(), 2);
    EXPECT_EQ(heardAfterPass, (std::vector<size_t>{0, 1, 1, 2})) << "an alarm at each rise from 0";

    const auto heard = ear.Heard();
    ASSERT_EQ(heard.size(), 2u);
    for (const std::vector<int16_t>& alarm : heard) {
        EXPECT_EQ(alarm.size(), 350u * 48) << "350 ms at 48000 Hz";
        const auto tones = Tones(alarm);
        ASSERT_EQ(tones.size(), 2u) << "two beeps";
        const double begins[] = {0, 250};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(tones[i].first, begins[i], 2) << i;
            EXPECT_NEAR(tones[i].second - tones[i].first, 100, 2) << i;
            // 1000 Hz: two zero crossings a millisecond.
            int crossings = 0;
            const size_t from = size_t(tones[i].first * 48), to = size_t(tones[i].second * 48);
            for (size_t k = from + 1; k < to; ++k)
                crossings += (alarm[k - 1] < 0) != (alarm[k] < 0);
            EXPECT_NEAR(crossings / (tones[i].second - tones[i].first) / 2 * 1000, 1000, 20) << i;
        }
    }
}

TEST(AlarmThreadsTest, BeepThreadProcPlaysTheAlarmAndReturnsZero)
{
    ASSERT_TRUE(EnsureGStreamer());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(BeepThreadProc(nullptr), 0u);
    // The alarm takes its time (350 ms) on the audio output or the fake sink that stands in.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // Started through the starter, it returns at once and the thread ends by itself.
    AlarmThreads alarms;
    alarms.StartAlarm();
    alarms.StartAlarm();
    EXPECT_EQ(alarms.Started(), 2);
    EXPECT_TRUE(alarms.WaitIdle(10000));
}

// The triggers on a worker thread with the system clock, an object seen in every pass: the
// first clip after the first 3 s, the next only after the hold-off, each clip readable.
TEST_F(AutoCaptureTest, TriggerOnAWorkerSpacesClipsByTheHoldOff)
{
    TempDir dir("auto-trigger");
    app.m_strAutoCaptDir = QString::fromStdString(dir.Path().string()).toStdWString();
    app.m_nCaptureTime = 1;
    app.m_bAutoCapt = 1;
    app.m_nAutoCaptMethod = 0;
    app.m_nThresholdObjectNumber = 1;
    AutoCapture autoCapture(app, cap, autoRecording);
    SystemTickSource clock;
    struct Silent : AlarmStarter {
        void StartAlarm() override {}
    } silent;
    TriggerPorts ports{clock, silent, autoCapture};

    std::atomic<bool> done{false};
    std::thread worker([&] {
        PassState state = PassState::AtLoopStart(clock.GetTickCount());
        state.nLabelEnd = 3;   // one object
        const uint32_t start = clock.GetTickCount();
        while (TickDiff(clock.GetTickCount(), start) < 11000) {
            RunTriggers(app, state, 5, ports);
            std::this_thread::sleep_for(std::chrono::milliseconds(67));
        }
        done = true;
    });
    const bool finished = WaitFor([&] { return done.load(); }, 60000);
    worker.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(WaitFor([&] { return !Capturing(); }));

    const std::vector<fs::path> files = FilesIn(dir.Path());
    ASSERT_EQ(files.size(), 2u);
    const long long first = TimestampNameMs(files[0].filename().string());
    const long long second = TimestampNameMs(files[1].filename().string());
    ASSERT_GT(first, 0);
    // (m_nCaptureTime + 3) x 1000 + 1000 ms after the first start returned.
    EXPECT_GT(second - first, 4900);
    for (const fs::path& f : files) {
        const AviProbe probe = ProbeAvi(f.string());
        ASSERT_TRUE(probe.readable) << probe.output;
        EXPECT_NEAR(probe.duration, 1.0, kPeriod) << f;
    }
}
