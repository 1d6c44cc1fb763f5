// The detection pass of the worker loop, as steps that can be called on their own:
// scheduling, pixel stage with background renewal, cell stage, labelling and boxes, the shift
// search, the moving rate and the triggers.
#pragma once

#include <atomic>
#include <cstdint>

#include "detection_record.h"
#include "frame_ring.h"
#include "object_analyzer.h"
#include "ports.h"

// Kept by the worker thread for the life of its loop; never shared.
struct PassState {
    uint32_t dwLastCycle = 0;     // tick that starts the current display cycle
    uint32_t dwLastDetect = 0;    // tick at the start of the last detection pass
    uint32_t dwHoldUntil = 0;     // plus 1000 ms must be passed before an automatic recording
    int32_t nRingIndex = 0;       // next ring slot to overwrite, 0..9
    int32_t nLabelEnd = FIRST_LABEL;
    int32_t nMovingCells = 0;
    int32_t nPrevRate = 0;        // moving rate of the previous pass with detection on
    bool bClipOpen = false;       // an automatic recording was started and may still run
    uint32_t dwClipStart = 0;     // tick its start returned at
    uint32_t dwClipEnd = 0;       // tick it ends at
    // The false-alarm guards (false_alarm_guards.h).
    int32_t nAlarmRun = 0;        // passes in a row with a rate above 2, counted from a pass with rate 0
    int32_t nRecordRun = 0;       // passes in a row on which the recording condition held
    int32_t nQuietPasses = 0;     // passes still quiet after a light change
    bool bLightChange = false;    // the last pass was a light change or one of the quiet passes after it
    uint64_t nPassFrame = 0;      // with a frame feed: the number of the frame the last pass compared

    static PassState AtLoopStart(uint32_t tick)
    {
        PassState s;
        s.dwLastCycle = tick;
        s.dwLastDetect = tick;
        s.dwHoldUntil = tick + 2000;
        return s;
    }
};

// Every frame-sized buffer for a width x height frame: the four images white, the cell grid all
// 0, and with Ave on the ten ring slots white (with Ave off the ring holds none; a pass creates
// them, white, when it finds Ave switched on). The caller holds the frame lock once the worker
// runs.
void CreateFrameBuffers(DetectionRecord& app, FrameRing& ring, int width, int height);

// True when at least refreshTime ms have passed since the last pass started.
inline bool IsPassDue(const PassState& state, uint32_t now, int32_t refreshTime)
{
    return TickDiff(now, state.dwLastDetect) >= refreshTime;
}

// The four images, and the ring if it holds slots, have width x height pixels each (W, H of at
// least 1).
bool BuffersFitFrame(const DetectionRecord& app, const FrameRing& ring, int width, int height);

// Told of the stored rows of the difference picture as the pixel stage finishes them, bottom row
// (stored row 0) first, so that later work can read them while they are still in the cache.
class PixelRowSink {
public:
    virtual void RowsDone(const uint8_t* firstRow, int firstStoredRow, int rows) = 0;

protected:
    ~PixelRowSink() = default;
};

// Difference picture by the configured method, limited by the mask; then the background renewal.
// With Ave on, a ring without slots is first created (white); with Ave off, the ring's slots are
// let go. With a sink, the walk goes a few stored rows at a time and hands each finished block on.
void RunPixelStage(DetectionRecord& app, FrameRing& ring, PassState& state, int width, int height,
                   PixelRowSink* sink = nullptr);

// Threshold of a sensitivity: sensitivity x 2.55 truncated toward zero.
int32_t SensitivityThreshold(int32_t sensitivity);

// Classifies every cell that begins inside the picture; sets nMovingCells.
void RunCellStage(DetectionRecord& app, PassState& state, int width, int height);

// RunPixelStage, then RunCellStage, with the same results, in one walk: each stored row of
// differences is added to its row of cells right after the pixel stage made it.
void RunPixelAndCellStages(DetectionRecord& app, FrameRing& ring, PassState& state, int width, int height);

// Rebuilds the object table from the labelled grid: boxes, cell counts and centres.
void RunBoxStage(DetectionRecord& app, const PassState& state, int width, int height);

// Share of the picture covered by moving cells, whole percent (can exceed 100).
int32_t MovingRate(int32_t latticeSize, int32_t movingCells, int32_t width, int32_t height);

struct TriggerPorts {
    TickSource& clock;
    AlarmStarter& alarm;
    AutoCaptureStarter& autoCapture;
};

// The alarm on a rising edge of the rate, then the automatic recording outside its hold-off.
void RunTriggers(const DetectionRecord& app, PassState& state, int32_t rate, TriggerPorts& ports);

// A live camera's pictures as the pass learns of them. A camera delivers when it likes (a
// network camera often in bursts, a slow one seldom): a pass compares each picture once, since
// the same picture compared again with the background it left finds nothing moving and would
// take the frames of the last pass off the display.
struct FrameFeed {
    // Frames stored into m_imgFrame so far, counted under the frame lock by whoever stores them.
    std::atomic<uint64_t> stored{0};
    // Not 0: the camera came back (perhaps at another size) when frame `stored` was the last; the
    // first frame after that becomes the background and fills the ring, so the first passes do
    // not compare the new pictures with what was seen before the loss.
    std::atomic<uint64_t> restartAfter{0};

    // The camera is back: the next stored frame starts the background again. Any thread.
    void RestartBackground() { restartAfter.store(stored.load() + 1); }
};

// The background and every ring slot (if the ring holds any) become the current frame (same size,
// checked by the caller).
void RestartBackgroundFromFrame(DetectionRecord& app, FrameRing& ring);

enum class PassOutcome {
    NotDue,       // the refresh interval has not passed
    NoNewFrame,   // due, but the feed has no frame the last pass did not compare: the pass waits for one
    LockFailed,   // the frame lock could not be taken
    NoPicture,    // no camera images of the frame size yet: nothing to compare
    Ran,          // a whole pass ran
};

// One scheduling step of the worker's display cycle: when due, takes the frame lock (none: no
// locking), runs the whole pass, releases the lock and runs the triggers. With a feed, a due pass
// runs only on a frame it has not compared yet (else NoNewFrame, and it is due again at once),
// and starts the background again from the first frame after a restart the feed asks for.
PassOutcome RunDetectionPassIfDue(CObjectAnalyzer& analyzer, FrameRing& ring, int width, int height,
                                  PassState& state, SyncLock* frameLock, TriggerPorts& ports,
                                  FrameFeed* feed = nullptr);
