// The detection record: the settings the engine reads, the four images, the detection area, the
// cell grid and the object table. The application's record (settings/app_record.h) derives
// from it and gives every setting its default from the settings table; the engine holds only
// the values. Settings that one thread writes and another reads are relaxed atomics: the same
// plain values, without a data race.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "detected_object.h"
#include "dib_image.h"
#include "ports.h"
#include "privacy_mask.h"
#include "win_types.h"

using Setting = std::atomic<int32_t>;

struct DetectionRecord {
    DetectionRecord(const DetectionRecord&) = delete;
    DetectionRecord& operator=(const DetectionRecord&) = delete;
    virtual ~DetectionRecord() = default;

    // Guarded by the frame lock.
    CDibImage m_imgFrame;        // current camera frame (pixels borrowed from the capture layer)
    CDibImage m_imgBackground;   // what the next frame is compared with
    CDibImage m_imgDiff;         // difference picture of the last pass
    CDibImage m_imgMask;         // red byte 1 where detection applies, 0 elsewhere

    SyncLock* m_hFrameMutex = nullptr;   // the view's frame lock, for the frame callback

    std::vector<POINT> m_areaPoints;     // two opposite corners per rectangle, frame pixels
    PrivacyMasks m_privacyMasks;         // the privacy masks at the frame's size: left out of detection

    // Guarded by the frame lock: cols x rows cells in row order, row 0 at the top.
    std::unique_ptr<int32_t[]> m_pCells;
    int32_t m_nCellCols = 0;
    int32_t m_nCellRows = 0;

    // Settings: 0 until the derived record fills in the defaults.
    Setting m_nLatticeSize{};            // cell edge in pixels
    Setting m_nSensitivity{};            // threshold in percent of full scale, 0..99
    Setting m_nRefreshTime{};            // least ms between two detection passes
    Setting m_bMotion{};
    Setting m_bBeep{};
    // Armed (1): automatic recording, the alarm, notifications and event commands act as set;
    // disarmed (0): the picture and detection go on, motion is logged as disarmed, nothing else.
    Setting m_bArmed{};
    Setting m_bAve{};
    Setting m_bMotionArea{};
    Setting m_bObject{};
    Setting m_bTrace{};
    Setting m_bEasyInfo{};
    Setting m_nMethod{};
    Setting m_bAutoCapt{};
    Setting m_nAutoCaptMethod{};
    Setting m_nThresholdObjectNumber{};
    Setting m_nThresholdRate{};
    Setting m_nCaptureTime{};            // seconds
    Setting m_bExtendWhileMoving{};      // 1: the clip goes on while the trigger holds
    Setting m_nMaxClipTime{};            // seconds an extended clip may last after its trigger
    // False-alarm guards; their defaults change nothing.
    Setting m_nLightChangeRate{};        // percent of the area's cells moving at once that is a light change; 0 off
    Setting m_nMinMovingPasses{};        // consecutive passes a trigger condition must hold
    Setting m_nMinObjectCells{};         // least cells of an object that is counted and framed
    // Tamper watch (tamper_watch.h): a covered, blinded, turned or blurred camera; off by default.
    Setting m_bTamperAlarm{};
    Setting m_nTamperTime{};             // seconds the picture must look tampered with before it is told
    // The tamper going on, drawn in the picture while it lasts: 0 none, 1 covered, 2 moved
    // (written by the running program's watch only).
    Setting m_nTamperShown{};

    // Object table of the last pass, one record per label from 2; null before the first pass.
    // Guarded by the frame lock; the worker keeps its length in nLabelEnd.
    std::unique_ptr<DetectedObject[]> m_pObjects;

protected:
    // Only a record that fills in the defaults is made.
    DetectionRecord() = default;
};

// The cell edge actually used. A hand-edited profile can hold values that no dialog gives;
// below 1 would divide by zero and huge values would overflow the pixel arithmetic.
inline constexpr int32_t kMaxLatticeSize = 1 << 16;
inline int32_t EffectiveLatticeSize(int32_t latticeSize)
{
    return latticeSize < 1 ? 1 : (latticeSize > kMaxLatticeSize ? kMaxLatticeSize : latticeSize);
}

inline int32_t GridCols(int32_t width, int32_t latticeSize) { return width / latticeSize + 1; }
inline int32_t GridRows(int32_t height, int32_t latticeSize) { return height / latticeSize + 1; }

// True when the record holds a grid of cols x rows cells.
inline bool CellGridFits(const DetectionRecord& app, int32_t cols, int32_t rows)
{
    return app.m_pCells && app.m_nCellCols == cols && app.m_nCellRows == rows;
}

// Releases the old grid and allocates one for a width x height frame, every cell 0.
// The caller holds the frame lock.
void AllocateCellGrid(DetectionRecord& app, int32_t width, int32_t height);
