#include "replay.h"

#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <list>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QGuiApplication>

#include "area_mask.h"
#include "clip_storage.h"
#include "event_storage.h"
#include "clip_writer.h"
#include "confirmation_record.h"
#include "detection_pass.h"
#include "display_loop.h"
#include "event_files.h"
#include "event_tracker.h"
#include "false_alarm_guards.h"
#include "memory_surface.h"
#include "object_check.h"
#include "profile_file.h"
#include "profile_load.h"
#include "tamper_watch.h"
#include "privacy_profile.h"
#include "video_decoder.h"

namespace fs = std::filesystem;

namespace {
constexpr int64_t kNsPerMs = 1000000;

// The live program's tick count, standing at the simulated moment.
class SimulatedClock : public TickSource {
public:
    uint32_t GetTickCount() override { return now; }
    uint32_t now = 0;
};

// Notes what the triggers would have started, instead of starting it.
class TriggerLog : public AlarmStarter, public AutoCaptureStarter {
public:
    void StartAlarm() override { alarm = true; }
    void StartAutoCapture() override { record = true; }
    void ExtendAutoCapture(uint32_t remainingMs) override { extendMs = remainingMs; }
    bool alarm = false;
    bool record = false;
    int64_t extendMs = -1;   // the clip goes on this long from the pass (-1: not extended)
};

// A decoded frame kept for the seconds before a trigger.
struct HeldFrame {
    int64_t ptsNs = 0;
    int64_t durationNs = -1;
    GstMiniPtr<GstSample> sample;
};

// Returns an empty string for a usable folder, otherwise the reason. Creating files in a directory
// takes both write and search permission, hence the two access bits.
std::string FolderProblem(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "is not a directory";
    if (::access(path.c_str(), W_OK | X_OK) != 0)
        return std::strerror(errno);
    return {};
}

// The pictures carry texts, which need a running QGuiApplication: the replay makes one (without
// a display) unless its caller has.
bool EnsureGuiApplication()
{
    // An application the caller already made serves if it is a QGuiApplication. A plain
    // QCoreApplication gives false, and events are then written without pictures.
    if (QCoreApplication::instance())
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    // Qt keeps referring to argc and argv for as long as the application lives, so they are static
    // like the application itself, which is not deleted.
    static int argc = 1;
    static char name[] = "suvane-replay";
    static char* argv[] = {name, nullptr};
    // Must be set before the application is constructed, which is when Qt chooses its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    InstallFontSubstitutes();
    return app != nullptr;
}

LocalTime LocalTimeOf(int64_t msSinceEpoch)
{
    const time_t seconds = static_cast<time_t>(msSinceEpoch / 1000);
    struct tm tm {};
    localtime_r(&seconds, &tm);
    // struct tm counts years from 1900 and months from 0. The milliseconds were dropped by the
    // division above.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string Utf8(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

DetectorSettings DetectorSettingsOf(const AppRecord& app)
{
    return DetectorSettings{Utf8(app.m_strObjectModel), Utf8(app.m_strObjectClasses),
                            app.m_nObjectConfidence.load(std::memory_order_relaxed)};
}

// An event whose clip is still being written: logged once the clip is finished, never when
// the clip fails.
struct PendingEvent {
    EventRecord record;
    QImage picture;
};

struct OpenClip {
    ClipWriter writer;
    int64_t startNs = 0;
    int64_t endNs = 0;
    GstMiniPtr<GstCaps> caps;
    std::optional<PendingEvent> event;
};

class Replayer {
public:
    Replayer(const ReplayOptions& options, const PassSink& onPass)
        : m_options(options), m_onPass(onPass), m_analyzer(&m_app)
    {
    }

    ReplayResult Run();

private:
    bool Fail(int code, const std::string& file, const std::string& reason)
    {
        m_result.exitCode = code;
        m_result.error = file + ": " + reason;
        return false;
    }
    void SetUpBuffers(int width, int height);
    bool Cycle(int64_t tickMs, const DecodedFrame& frame);
    bool StartClip(int64_t tickMs, const DecodedFrame& frame);
    // The event of the clip started at tickMs, fed the pass that started it.
    void BeginEvent(int64_t tickMs, const std::string& clip);
    // found: this pass is the event's best confirmation so far, its picture the event's.
    void TakeEventPass(int64_t tickMs, const std::vector<FoundObject>* found = nullptr);
    bool FinishEvent(int64_t endTickMs);
    bool WriteEvent(PendingEvent& event);
    bool FeedClips(const DecodedFrame& frame);
    bool FinishClips();
    bool FinishClip(OpenClip& clip);
    // Keeps the frame for the seconds before a later trigger (PreCaptureTime).
    void Hold(const DecodedFrame& frame);

    const ReplayOptions& m_options;
    const PassSink& m_onPass;
    ReplayResult m_result;
    AppRecord m_app;
    CObjectAnalyzer m_analyzer;
    FrameRing m_ring;
    PassState m_state;
    FrameFeed m_feed;   // the decoded frames shown so far, as a camera's stored frames
    SimulatedClock m_clock;
    TriggerLog m_log;
    std::optional<ProfileSnapshot> m_profile;   // read once, for the settings and every frame size
    std::shared_ptr<PrivacyFilter> m_privacy = std::make_shared<PrivacyFilter>();   // the profile's masks, at their saved size
    int m_width = 0;
    int m_height = 0;
    int64_t m_loadedFrame = -1;
    std::list<OpenClip> m_clips;
    // Events: their times are those of a live run that started with the replay.
    int64_t m_wallStartMs = 0;
    EventTracker m_event;
    MemorySurface m_eventSurface;
    CDibPainter m_eventPainter;
    DrawingResources m_resources;
    QImage m_eventPicture;
    int64_t m_eventClipStartMs = 0;   // wall time of the event's clip's first picture
    bool m_pictures = false;   // a QGuiApplication draws the pictures' texts
    bool m_disarmed = false;   // Armed 0: no clip, no alarm; motion logged as "disarmed"
    std::deque<HeldFrame> m_held;               // the last PreCaptureTime seconds of frames
    FreeSpaceFloor m_floor;
    // Confirmation by an object detector (ObjectFilter 1 or 2; 0 when the detector failed).
    // The checks run in line, on the same crops as the live program's check thread.
    int32_t m_filter = 0;
    std::unique_ptr<ObjectDetector> m_detector;
    EventConfirmation m_confirm;                // of the recording running
    bool m_window = false;                      // a recording runs: its objects are checked
    int64_t m_windowEndMs = 0;
    bool m_pictureConfirmed = false;            // the event's picture is its best confirmation's
    void OpenCheckWindow(int64_t tickMs);
    void CloseCheckWindow();
    std::optional<CheckDone> CheckPass(int64_t tickMs, bool recordStarts);
    // The tamper watch (TamperAlarm 1) on the picture the pass compared.
    TamperWatch m_tamper;
    void WatchTamper(PassReport& report);
};

void Replayer::WatchTamper(PassReport& report)
{
    if (m_app.m_bTamperAlarm.load(std::memory_order_relaxed) != 1 || !m_app.m_imgFrame.m_pBits)
        return;
    // The frame is stored bottom-up: its top row is the last.
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(m_width) * 3;
    const BgrView picture{m_app.m_imgFrame.m_pBits + row * (m_height - 1), -row, m_width, m_height};
    const std::optional<TamperChange> change = m_tamper.Observe(
        picture, static_cast<uint32_t>(report.tick), m_app.m_nTamperTime.load(std::memory_order_relaxed));
    if (!change)
        return;
    report.tamper = true;
    report.tamperStarted = change->started;
    report.tamperCovered = change->kind == TamperKind::Covered;
    // The simulated tick counts ms from the footage's start and never wraps in a replay.
    report.tamperTick = static_cast<int64_t>(change->tick);
    ++(change->started ? m_result.summary.tamperStarts : m_result.summary.tamperEnds);
}

void Replayer::OpenCheckWindow(int64_t tickMs)
{
    CloseCheckWindow();
    m_window = true;
    m_windowEndMs = tickMs + int64_t{std::max<int32_t>(m_app.m_nCaptureTime.load(std::memory_order_relaxed), 0)} * 1000;
    m_confirm.Reset();
}

void Replayer::CloseCheckWindow()
{
    if (m_window && m_confirm.Confirmed())
        ++m_result.summary.confirmed;
    m_window = false;
}

std::optional<CheckDone> Replayer::CheckPass(int64_t tickMs, bool recordStarts)
{
    if (m_filter == 0 || !m_detector)
        return std::nullopt;
    const uint32_t tick = static_cast<uint32_t>(tickMs);
    // While a recording runs (or one starts with this pass), a few times a second, and only
    // when something that counts moves.
    if (!recordStarts && (!m_window || !m_confirm.Due(tick)))
        return std::nullopt;
    const int32_t count = m_app.m_pObjects ? std::max(m_state.nLabelEnd - FIRST_LABEL, 0) : 0;
    const std::vector<RECT> boxes = m_state.bLightChange ? std::vector<RECT>{}
                                        : BoxesToCheck(m_app.m_pObjects.get(), count,
                                                       m_app.m_nMinObjectCells.load(std::memory_order_relaxed));
    if (boxes.empty())
        return std::nullopt;
    CheckJob job = MakeCheckJob(BgrPicture{m_app.m_imgFrame.m_pBits, m_width, m_height}, boxes);
    job.tick = tick;
    job.wallMs = m_wallStartMs + tickMs;
    CheckDone done = RunCheck(*m_detector, job);
    ++m_result.summary.checks;
    return done;
}

void Replayer::Hold(const DecodedFrame& frame)
{
    const int64_t pre = std::clamp<int64_t>(m_app.m_nPreCaptureTime.load(std::memory_order_relaxed), 0, 10);
    if (pre == 0 || m_options.clipsDir.empty() || !frame.sample)
        return;
    // Takes a reference to the decoded sample instead of copying the picture. With 2 seconds and a
    // newest frame at 5000 ms the limit is 3000 ms: of frames at 2940, 2980 and 3020 ms the first
    // goes, while 2980 stays because it was still showing at 3000.
    m_held.push_back({frame.ptsNs, frame.durationNs, GstMiniPtr<GstSample>(gst_sample_ref(frame.sample.get()))});
    // Kept: every frame after the oldest one still on screen pre seconds before the newest.
    while (m_held.size() > 1 && m_held[1].ptsNs <= frame.ptsNs - pre * 1000 * kNsPerMs)
        m_held.pop_front();
}

void Replayer::SetUpBuffers(int width, int height)
{
    // What the connection does for a camera of this size: white images, ring and grid, then
    // the detection area scaled to the frame and its mask.
    m_width = width;
    m_height = height;
    CreateFrameBuffers(m_app, m_ring, width, height);
    if (m_profile)
        LoadDetectionArea(m_app, *m_profile, width, height);
    const PrivacyMasks masks = m_privacy->Masks();
    m_app.m_privacyMasks = masks.Empty() ? PrivacyMasks{} : ScaledPrivacyMasks(masks, width, height);
    RebuildAreaMask(m_app);
    m_loadedFrame = -1;
}

bool Replayer::Cycle(int64_t tickMs, const DecodedFrame& frame)
{
    m_clock.now = static_cast<uint32_t>(tickMs);
    if (frame.width != m_width || frame.height != m_height)
        SetUpBuffers(frame.width, frame.height);
    // The frame on screen is the latest the camera stored: the live program's feed counts every
    // frame, those no pass saw included.
    m_feed.stored.store(static_cast<uint64_t>(frame.index) + 1);
    // Only a pass looks at the frame, so it is unpacked only for one.
    if (m_loadedFrame != frame.index &&
        IsPassDue(m_state, m_clock.now, m_app.m_nRefreshTime.load(std::memory_order_relaxed))) {
        if (!frame.CopyToDib(m_app.m_imgFrame.m_pBits))
            return Fail(kReplayBroken, m_options.videoPath, "a decoded frame cannot be read");
        m_loadedFrame = frame.index;
    }

    if (m_event.EndsBy(m_clock.now) && !FinishEvent(m_event.Start().tick + int64_t{m_event.Start().lengthMs}))
        return false;
    m_log = TriggerLog{};
    TriggerPorts ports{m_clock, m_log, m_log};
    // As live, a due pass with no frame it has not compared yet waits for the next one (footage
    // slower than the display cycle, frames that come irregularly).
    if (RunDetectionPassIfDue(m_analyzer, m_ring, m_width, m_height, m_state, nullptr, ports, &m_feed) !=
        PassOutcome::Ran)
        return true;

    PassReport report;
    report.pass = ++m_result.summary.passes;
    report.frame = frame.index;
    report.tick = tickMs;
    report.movingCells = m_state.nMovingCells;
    report.rate = MovingRate(m_app.m_nLatticeSize.load(std::memory_order_relaxed), m_state.nMovingCells,
                             m_width, m_height);
    // The objects the live program counts and frames.
    if (m_app.m_pObjects)
        std::copy_if(m_app.m_pObjects.get(), m_app.m_pObjects.get() + (m_state.nLabelEnd - FIRST_LABEL),
                     std::back_inserter(report.objects),
                     [&](const DetectedObject& o) { return IsCountedObject(m_app, o); });
    report.lightChange = m_state.bLightChange;
    report.alarm = m_log.alarm;
    report.record = m_log.record;
    if (m_disarmed) {
        // As the live copy: nothing sounds or records; the motion is an event of its own.
        report.disarmed = report.record;
        report.alarm = false;
        report.record = false;
    }
    report.trace = m_app.m_bTrace.load(std::memory_order_relaxed) == 1;
    WatchTamper(report);
    if (m_window && tickMs >= m_windowEndMs)
        CloseCheckWindow();
    std::optional<CheckDone> check = CheckPass(tickMs, report.record);
    // The check goes to the recording this pass belongs to: a new one when one starts here.
    EventConfirmation confirm = report.record ? EventConfirmation{} : m_confirm;
    EventConfirmation::Taken taken;
    if (check) {
        confirm.Checked(static_cast<uint32_t>(tickMs));
        taken = confirm.Take(*check);
        report.checked = true;
        report.checkRegions = check->regions;
        report.found = check->found;
        report.confirmed = taken.confirms;
    }
    m_result.summary.alarms += report.alarm ? 1 : 0;
    m_result.summary.recordings += report.record ? 1 : 0;
    m_result.summary.disarmedMotion += report.disarmed ? 1 : 0;
    if (m_onPass && !m_onPass(report)) {
        m_result.stopped = true;
        return false;
    }
    if (m_log.extendMs >= 0 && m_window)
        m_windowEndMs = std::max(m_windowEndMs, tickMs + m_log.extendMs);
    if (m_log.extendMs >= 0 && !m_clips.empty()) {
        m_clips.back().endNs = std::max(m_clips.back().endNs, (tickMs + m_log.extendMs) * kNsPerMs);
        m_event.Extend(static_cast<uint32_t>(tickMs), static_cast<uint32_t>(m_log.extendMs));   // ends with its clip
    }
    if (m_disarmed) {
        if (m_log.extendMs >= 0 && m_event.Active())
            m_event.Extend(static_cast<uint32_t>(tickMs), static_cast<uint32_t>(m_log.extendMs));
        if (report.disarmed && !m_options.clipsDir.empty()) {
            if (m_event.Active() && !FinishEvent(tickMs))
                return false;
            BeginEvent(tickMs, std::string());
        }
        TakeEventPass(tickMs);
        return true;
    }
    if (report.record && !m_options.clipsDir.empty()) {
        const size_t before = m_clips.size();
        if (!StartClip(tickMs, frame))
            return false;
        if (m_clips.size() != before) {   // none starts below the free-space floor
            if (m_event.Active() && !FinishEvent(tickMs))
                return false;
            BeginEvent(tickMs, fs::path(m_clips.back().writer.Path()).filename().string());
        }
    }
    if (report.record && m_filter != 0)
        OpenCheckWindow(tickMs);
    if (check)
        m_confirm = std::move(confirm);
    TakeEventPass(tickMs, taken.best ? &check->found : nullptr);
    return true;
}

void Replayer::BeginEvent(int64_t tickMs, const std::string& clip)
{
    m_event.Begin(EventStartOf(m_app, m_wallStartMs + tickMs, static_cast<uint32_t>(tickMs), clip));
    m_eventPicture = QImage();
    m_pictureConfirmed = false;
    // The clip opens PreCaptureTime before the trigger, as far as the footage reaches back.
    m_eventClipStartMs = m_clips.empty() || clip.empty() ? 0 : m_wallStartMs + m_clips.back().startNs / kNsPerMs;
}

void Replayer::TakeEventPass(int64_t tickMs, const std::vector<FoundObject>* found)
{
    if (!m_event.Active())
        return;
    if (m_disarmed) {
        // Its peaks are counted; it has no picture.
        const DetectedObject* objects = m_app.m_pObjects.get();
        const int32_t count = objects ? std::max(m_state.nLabelEnd - FIRST_LABEL, 0) : 0;
        m_event.TakePass(m_state.nMovingCells,
                         MovingRate(m_app.m_nLatticeSize.load(std::memory_order_relaxed), m_state.nMovingCells,
                                    m_width, m_height),
                         objects, count, m_width, m_height);
        return;
    }
    const DetectedObject* objects = m_app.m_pObjects.get();
    const int32_t count = objects ? std::max(m_state.nLabelEnd - FIRST_LABEL, 0) : 0;
    const int32_t rate =
        MovingRate(m_app.m_nLatticeSize.load(std::memory_order_relaxed), m_state.nMovingCells, m_width, m_height);
    const bool most = m_event.TakePass(m_state.nMovingCells, rate, objects, count, m_width, m_height);
    // Once confirmed, the picture is that of the best confirmation.
    if (!m_pictures || !(found || (most && !m_pictureConfirmed)))
        return;
    std::vector<LabelledBox> labelled;
    if (found)
        for (const FoundObject& f : *found)
            labelled.push_back({f.box, ConfirmationLabel(f)});
    m_pictureConfirmed = m_pictureConfirmed || found;
    // The same drawing as the live picture's, over the camera frame.
    if (m_eventSurface.Width() != m_width || m_eventSurface.Height() != m_height)
        m_eventSurface.Resize(m_width, m_height);
    ComposePicture(m_eventPainter, m_eventSurface, m_resources, m_app, PictureView{m_width, m_height, 0, 0}, m_state,
                   LocalTimeOf(m_wallStartMs + tickMs), labelled);
    m_eventPicture = m_eventSurface.Image();
}

bool Replayer::FinishEvent(int64_t endTickMs)
{
    if (!m_event.Active())
        return true;
    EventRecord record = m_event.Finish(m_wallStartMs + endTickMs, !m_eventPicture.isNull());
    if (m_disarmed) {
        // Motion seen while disarmed: a line without clip or picture, as the live copy writes.
        record.kind = kDisarmedKind;
        PendingEvent event{std::move(record), QImage()};
        m_eventPicture = QImage();
        return WriteEvent(event);
    }
    if (m_eventClipStartMs != 0 && m_eventClipStartMs < record.startMs)
        record.clipStartMs = m_eventClipStartMs;
    if (m_filter != 0)
        FillConfirmation(record, m_confirm);
    PendingEvent event{std::move(record), std::move(m_eventPicture)};
    m_eventPicture = QImage();
    // The clip may still be taking its last frames (or go on after an event cut short).
    for (OpenClip& clip : m_clips)
        if (fs::path(clip.writer.Path()).filename().string() == event.record.clip) {
            clip.event = std::move(event);
            return true;
        }
    return WriteEvent(event);
}

bool Replayer::WriteEvent(PendingEvent& event)
{
    // ObjectFilter 2: an event that ends unconfirmed leaves no line and no clip, unless its
    // clip is to be kept marked.
    if (m_filter == 2 && !event.record.confirmed && m_app.m_bObjectFilterKeep.load(std::memory_order_relaxed) != 1) {
        std::error_code ec;
        fs::remove(fs::path(m_options.clipsDir) / event.record.clip, ec);
        ++m_result.summary.dropped;
        --m_result.summary.clips;
        return true;
    }
    std::string error;
    if (!WriteEventFiles(m_options.clipsDir, event.record, event.picture, error))
        return Fail(kReplayBroken, m_options.clipsDir, "cannot write the event log: " + error);
    ++m_result.summary.events;
    return true;
}

bool Replayer::StartClip(int64_t tickMs, const DecodedFrame& frame)
{
    std::string folder = m_options.clipsDir;
    // Below the free-space floor no clip starts, as in the program.
    const int32_t floorMB = m_app.m_nMinFreeMB.load(std::memory_order_relaxed);
    if (!m_floor.Check(folder, floorMB > 0 ? uint64_t(floorMB) << 20 : 0).allowed)
        return true;
    const int32_t limitMB = m_app.m_nMaxStorageMB.load(std::memory_order_relaxed);
    if (limitMB > 0) {
        const std::vector<StoredClip> stored = ListAutomaticClips(folder, IsReplayClipName);
        PruneEventsOverLimit(folder, uint64_t(limitMB) << 20, stored.empty() ? 0 : stored.back().bytes,
                             IsReplayClipName);
    }

    OpenClip& clip = m_clips.emplace_back();
    const int64_t tickNs = tickMs * kNsPerMs;
    const int64_t pre = std::clamp<int64_t>(m_app.m_nPreCaptureTime.load(std::memory_order_relaxed), 0, 10);
    clip.startNs = std::max<int64_t>(0, tickNs - pre * 1000 * kNsPerMs);
    const int64_t seconds = std::max<int64_t>(m_app.m_nCaptureTime.load(std::memory_order_relaxed), 0);
    clip.endNs = tickNs + seconds * 1000 * kNsPerMs;
    clip.caps.reset(gst_caps_ref(frame.Caps()));
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    ClipCodec codec;
    std::string keyword;   // the keywords are ASCII; anything else names no codec
    for (wchar_t c : m_app.m_strVideoCodec)
        keyword += c > 0 && c < 128 ? static_cast<char>(c) : '?';
    codec.codec = CodecFromKeyword(keyword).value_or(CaptureCodec::MotionJpeg);
    codec.h264Quality = H264QualityFromNumber(m_app.m_nVideoQuality.load(std::memory_order_relaxed));
    codec.jpegQuality = m_app.m_nJpegQuality.load(std::memory_order_relaxed);
    const std::string path = PathForCodec(folder + ClipFileName(tickMs), codec.codec);
    std::string error;
    if (!clip.writer.Start(path, clip.caps.get(), codec, error))
        return Fail(kReplayBroken, path, error);
    // The seconds before the trigger: the frame on screen at the clip's start and those after.
    for (size_t i = 0; i < m_held.size(); ++i) {
        const HeldFrame& h = m_held[i];
        if (h.ptsNs >= frame.ptsNs || !gst_caps_is_equal(gst_sample_get_caps(h.sample.get()), clip.caps.get()))
            continue;
        if (i + 1 < m_held.size() && m_held[i + 1].ptsNs <= clip.startNs)
            continue;   // replaced on screen before the clip begins
        if (!clip.writer.Push(gst_sample_get_buffer(h.sample.get()), std::max<int64_t>(0, h.ptsNs - clip.startNs),
                              h.durationNs, error))
            return Fail(kReplayBroken, path, error);
    }
    // Then the picture on screen at the trigger.
    if (!clip.writer.Push(frame.Buffer(), tickNs - clip.startNs, frame.durationNs, error))
        return Fail(kReplayBroken, path, error);
    return true;
}

bool Replayer::FinishClip(OpenClip& clip)
{
    std::string error;
    if (!clip.writer.Finish(error))
        return Fail(kReplayBroken, clip.writer.Path(), error);   // its event goes with it
    ++m_result.summary.clips;
    if (clip.event) {
        PendingEvent event = std::move(*clip.event);
        clip.event.reset();
        return WriteEvent(event);
    }
    return true;
}

bool Replayer::FeedClips(const DecodedFrame& frame)
{
    for (auto it = m_clips.begin(); it != m_clips.end();) {
        OpenClip& clip = *it;
        const bool sameFormat = gst_caps_is_equal(clip.caps.get(), frame.Caps());
        // A clip is closed by the first frame at or past its end, or by one of another format.
        // Until such a frame comes it stays open, so a pass can still extend it.
        if (frame.ptsNs < clip.endNs && sameFormat) {
            std::string error;
            int64_t duration = frame.durationNs;
            if (duration > 0)
                duration = std::min(duration, clip.endNs - frame.ptsNs);
            if (!clip.writer.Push(frame.Buffer(), std::max<int64_t>(0, frame.ptsNs - clip.startNs), duration, error))
                return Fail(kReplayBroken, clip.writer.Path(), error);
            ++it;
            continue;
        }
        if (!FinishClip(clip))
            return false;
        it = m_clips.erase(it);
    }
    return true;
}

bool Replayer::FinishClips()
{
    while (!m_clips.empty()) {
        // Stops at the first failure; the clips left in the list are removed by their destructors.
        if (!FinishClip(m_clips.front()))
            return false;
        m_clips.pop_front();
    }
    return true;
}

ReplayResult Replayer::Run()
{
    const auto wallStart = std::chrono::steady_clock::now();
    auto finish = [&] {
        m_result.summary.wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - wallStart).count();
        return m_result;
    };

    if (!m_options.profilePath.empty()) {
        // A profile that cannot be read ends the replay: it would run on the defaults instead.
        const ProfileAccess access = CheckProfileAccess(m_options.profilePath);
        if (access.state != ProfileAccess::State::Readable) {
            Fail(kReplayCannotStart, m_options.profilePath, "cannot read the profile: " + access.reason);
            return finish();
        }
        m_profile.emplace(ProfileFile(m_options.profilePath).Read());
        LoadReplaySettings(m_app, *m_profile);
        m_privacy->Set(ReadPrivacyMasks(*m_profile, 0, 0));
    }
    m_filter = std::clamp(m_app.m_nObjectFilter.load(std::memory_order_relaxed), 0, 2);
    m_result.summary.objectFilter = m_filter;
    m_result.summary.tamperAlarm = m_app.m_bTamperAlarm.load(std::memory_order_relaxed) == 1 ? 1 : 0;
    // The profile's Armed as it stands; the schedule follows the day's clock, which footage
    // does not have, so a replay does not follow it.
    m_disarmed = m_app.m_bArmed.load(std::memory_order_relaxed) == 0;
    m_result.summary.disarmed = m_disarmed;
    if (m_disarmed)
        m_filter = 0;   // nothing records, so nothing waits for a confirmation
    if (m_filter != 0) {
        // A detector that cannot be made is told once and the filter is off: motion records.
        std::string problem;
        m_detector = MakeObjectDetector(DetectorSettingsOf(m_app), problem);
        if (!m_detector) {
            m_result.notice = "object detector: " + problem + "; confirmation is off";
            m_filter = 0;
        }
    }
    if (!m_options.clipsDir.empty()) {
        const std::string problem = FolderProblem(m_options.clipsDir);
        if (!problem.empty()) {
            Fail(kReplayCannotStart, m_options.clipsDir, "cannot write clips there: " + problem);
            return finish();
        }
        m_pictures = EnsureGuiApplication();
        m_wallStartMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    }

    VideoDecoder decoder;
    decoder.SetStopFlag(m_options.stopSignal);
    // The masks go over every decoded picture before detection, clips and pictures take it, as
    // over the live camera's; without them the pictures are decoded as they are.
    if (!m_privacy->Empty())
        decoder.AddStage("privacy mask", [filter = m_privacy](const StagePicture& picture, const FrameFacts&) {
            return filter->Apply(picture.rows.top, picture.rows.rowStep, picture.width, picture.height);
        });
    const auto stopSignal = [&] { return m_options.stopSignal ? m_options.stopSignal->load() : 0; };
    std::string error;
    if (!decoder.Open(m_options.videoPath, error)) {
        Fail(kReplayCannotStart, m_options.videoPath, error);
        return finish();
    }

    // The loop starts at tick 0 with the first frame of the footage. Its first cycle, like
    // every other, begins after a pacing sleep of one cycle.
    m_state = PassState::AtLoopStart(0);
    int64_t nextTickMs = kDisplayCycleMs;
    std::optional<DecodedFrame> current;
    DecodeStatus status;
    for (;;) {
        if (stopSignal() != 0) {
            status = DecodeStatus::Stopped;
            break;
        }
        DecodedFrame frame;
        status = decoder.Next(frame, error);
        if (status != DecodeStatus::Frame)
            break;
        m_result.summary.frames = decoder.FramesDecoded();
        if (m_options.eachFrame) {
            if (!FeedClips(frame))
                return finish();
            Hold(frame);
            current = std::move(frame);
            // Every frame is due: the last pass is made to lie one refresh interval back.
            const int64_t tickMs = current->ptsNs / kNsPerMs;
            m_state.dwLastDetect = static_cast<uint32_t>(tickMs) -
                                   static_cast<uint32_t>(m_app.m_nRefreshTime.load(std::memory_order_relaxed));
            if (!Cycle(tickMs, *current))
                return finish();
            continue;
        }
        // Display cycles of 67 ms: each uses the last frame shown at or before its tick.
        if (current) {
            while (nextTickMs * kNsPerMs < frame.ptsNs) {
                if (!Cycle(nextTickMs, *current))
                    return finish();
                nextTickMs += kDisplayCycleMs;
            }
        }
        if (!FeedClips(frame))
            return finish();
        Hold(frame);
        current = std::move(frame);
    }
    m_result.summary.footageMs = decoder.DecodedEndNs() / kNsPerMs;

    if (status == DecodeStatus::Failed) {
        Fail(decoder.FramesDecoded() == 0 ? kReplayCannotStart : kReplayBroken, m_options.videoPath, error);
        m_clips.clear();   // unfinished clips are removed
        return finish();
    }
    if (status != DecodeStatus::Stopped && !m_options.eachFrame && current) {
        // The last frame stays on screen to the end of its time (at least its own tick).
        const int64_t endNs = std::max(decoder.DecodedEndNs(), current->ptsNs + 1);
        while (nextTickMs * kNsPerMs < endNs) {
            if (!Cycle(nextTickMs, *current))
                return finish();
            nextTickMs += kDisplayCycleMs;
        }
    }
    if (m_detector && !m_detector->Failure().empty() && m_result.notice.empty())
        m_result.notice = "object detector: " + m_detector->Failure();
    if (m_event.Active()) {
        // An event cut by the end of the footage ends with it; it is logged when its clip is finished.
        const int64_t clipEnd = m_event.Start().tick + int64_t{m_event.Start().lengthMs};
        if (!FinishEvent(std::min(clipEnd, std::max<int64_t>(m_result.summary.footageMs, m_event.Start().tick))))
            return finish();
    }
    CloseCheckWindow();
    FinishClips();   // a clip that cannot be finished ends the replay with its error, without its event
    if (status == DecodeStatus::Stopped && m_result.exitCode == kReplayOk) {
        // What was written so far stays, finished; the rest of the footage is not looked at.
        const int signal = stopSignal();
        const char* name = sigabbrev_np(signal);
        m_result.exitCode = 128 + signal;
        m_result.error = m_options.videoPath + ": stopped by " +
                         (name ? "SIG" + std::string(name) : "signal " + std::to_string(signal));
    }
    return finish();
}

std::string JsonEscaped(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void AppendInts(std::string& s, std::initializer_list<int64_t> values)
{
    // {1, 2, 3} becomes "[1,2,3]" and an empty list "[]".
    s += '[';
    bool first = true;
    for (int64_t v : values) {
        if (!first)
            s += ',';
        first = false;
        s += std::to_string(v);
    }
    s += ']';
}
}  // namespace

ReplayResult RunReplay(const ReplayOptions& options, const PassSink& onPass)
{
    Replayer replayer(options, onPass);
    return replayer.Run();
}

std::string FormatPassJson(const PassReport& r)
{
    std::string s;
    s.reserve(128 + r.objects.size() * 96);
    s += "{\"pass\":" + std::to_string(r.pass);
    s += ",\"frame\":" + std::to_string(r.frame);
    s += ",\"tick\":" + std::to_string(r.tick);
    s += ",\"movingCells\":" + std::to_string(r.movingCells);
    s += ",\"rate\":" + std::to_string(r.rate);
    s += ",\"objects\":[";
    for (size_t i = 0; i < r.objects.size(); ++i) {
        const DetectedObject& o = r.objects[i];
        if (i)
            s += ',';
        s += "{\"box\":";
        AppendInts(s, {o.rcBox.left, o.rcBox.top, o.rcBox.right, o.rcBox.bottom});
        s += ",\"cells\":" + std::to_string(o.nCells);
        s += ",\"center\":";
        AppendInts(s, {o.ptCenter.x, o.ptCenter.y});
        if (r.trace) {
            s += ",\"trace\":";
            AppendInts(s, {o.rcTrace.left, o.rcTrace.top, o.rcTrace.right, o.rcTrace.bottom});
            s += ",\"bestSum\":" + std::to_string(o.nBestSum);
        }
        s += '}';
    }
    s += "],\"alarm\":";
    s += r.alarm ? "true" : "false";
    s += ",\"record\":";
    s += r.record ? "true" : "false";
    if (r.lightChange)
        s += ",\"lightChange\":true";
    if (r.disarmed)
        s += ",\"disarmed\":true";
    if (r.tamper) {
        s += ",\"tamper\":{\"kind\":\"";
        s += r.tamperCovered ? "camera-covered" : "camera-moved";
        s += r.tamperStarted ? "\",\"start\":" : "\",\"end\":";
        s += std::to_string(r.tamperTick) + '}';
    }
    if (r.checked) {
        s += ",\"check\":{\"regions\":[";
        for (size_t i = 0; i < r.checkRegions.size(); ++i) {
            if (i)
                s += ',';
            const RECT& b = r.checkRegions[i];
            AppendInts(s, {b.left, b.top, b.right, b.bottom});
        }
        s += "],\"found\":[";
        for (size_t i = 0; i < r.found.size(); ++i) {
            if (i)
                s += ',';
            const FoundObject& f = r.found[i];
            char score[16];
            std::snprintf(score, sizeof score, "%.2f", static_cast<double>(f.score));
            s += "{\"label\":\"" + JsonEscaped(f.label) + "\",\"score\":" + score + ",\"box\":";
            AppendInts(s, {f.box.left, f.box.top, f.box.right, f.box.bottom});
            s += '}';
        }
        s += "]}";
        if (r.confirmed)
            s += ",\"confirmed\":true";
    }
    s += '}';
    return s;
}

std::string FormatSummaryJson(const ReplaySummary& m)
{
    std::string confirmation;
    if (m.objectFilter != 0)
        confirmation = ",\"objectFilter\":" + std::to_string(m.objectFilter) + ",\"checks\":" + std::to_string(m.checks) +
                       ",\"confirmed\":" + std::to_string(m.confirmed) + ",\"dropped\":" + std::to_string(m.dropped);
    if (m.disarmed)
        confirmation += ",\"armed\":0,\"disarmedMotion\":" + std::to_string(m.disarmedMotion);
    if (m.tamperAlarm != 0)
        confirmation += ",\"tamperAlarm\":" + std::to_string(m.tamperAlarm) + ",\"tamperStarts\":" +
                        std::to_string(m.tamperStarts) + ",\"tamperEnds\":" + std::to_string(m.tamperEnds);
    return "{\"summary\":{\"frames\":" + std::to_string(m.frames) + ",\"passes\":" + std::to_string(m.passes) +
           ",\"alarms\":" + std::to_string(m.alarms) + ",\"recordings\":" + std::to_string(m.recordings) +
           ",\"clips\":" + std::to_string(m.clips) + confirmation + ",\"footageMs\":" + std::to_string(m.footageMs) +
           ",\"wallMs\":" + std::to_string(m.wallMs) + "}}";
}

std::string ClipFileName(int64_t footageMs)
{
    if (footageMs < 0)
        footageMs = 0;
    char name[64];
    // 3723004 ms gives "01-02-03-004.avi". The hours are not wrapped at 24, so longer footage
    // keeps counting up and names stay distinct.
    std::snprintf(name, sizeof name, "%02lld-%02lld-%02lld-%03lld.avi", static_cast<long long>(footageMs / 3600000),
                  static_cast<long long>(footageMs / 60000 % 60), static_cast<long long>(footageMs / 1000 % 60),
                  static_cast<long long>(footageMs % 1000));
    return name;
}
