// Whether the camera is covered, blinded, turned or put out of focus, from statistics of the
// whole picture on the frames the detection pass reads. The picture is cut into a fixed grid of
// tamper cells (at most kTamperCols x kTamperRows, whatever the lattice): a cell is blank when
// its brightness hardly varies or it is very dark or very bright; it is changed when its
// brightness, measured against the picture's mean, differs from a slowly updated long-term
// reference. "Covered" is most cells blank; "moved" is most cells changed, or the picture's
// sharpness fallen to a fraction of its usual value. Either must hold for longer than the
// tamper time to start and ends when the picture is normal again.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

inline constexpr int kTamperCols = 16;
inline constexpr int kTamperRows = 12;

// The brightness of a blank cell: a variance below this (levels squared), a mean at most
// kTamperDark or at least kTamperBright.
inline constexpr int64_t kTamperFlatVariance = 36;
inline constexpr int kTamperDark = 24;
inline constexpr int kTamperBright = 232;
// A changed cell: its mean less the picture's, against the reference's, by more than this.
inline constexpr int kTamperCellChange = 16;
// Percent of the cells that make "most of the picture": blank cells of a covered one, changed
// cells of a turned one (where the sky or a wall may look the same after the turn).
inline constexpr int kTamperMostCellsPercent = 75;
inline constexpr int kTamperMovedCellsPercent = 60;
// The sharpness has fallen when it is below this percent of its usual value.
inline constexpr int kTamperSharpnessPercent = 40;
// Seconds over which the reference and the usual sharpness follow the picture.
inline constexpr double kTamperReferenceSeconds = 60.0;

// A 24-bit BGR picture: the first row's bytes, the step from one row to the next (negative
// for a bottom-up picture given by its top row), the size.
struct BgrView {
    const uint8_t* data = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
};

// The sums of one tamper cell, of the luma (B + 2G + R) / 4 of its pixels.
struct TamperCell {
    int64_t pixels = 0;
    int64_t sum = 0;
    int64_t sumSquares = 0;
};

// The grid of a picture: the cells row by row and the sum of the absolute luma steps to the
// right and downwards inside the picture, with how many steps there were.
struct TamperMeasure {
    int cols = 0;
    int rows = 0;
    std::vector<TamperCell> cells;
    int64_t gradient = 0;
    int64_t steps = 0;
};

// The columns and rows of the grid for a picture (at most the picture's own size).
int TamperGridCols(int width);
int TamperGridRows(int height);
// Cell c of n over a length covers [c * length / n, (c + 1) * length / n).
void MeasureTamper(const BgrView& picture, TamperMeasure& out);

// A cell's mean and variance (levels, levels squared), 0 for an empty cell.
double TamperCellMean(const TamperCell& cell);
double TamperCellVariance(const TamperCell& cell);
bool IsBlankTamperCell(const TamperCell& cell);

enum class TamperKind { None, Covered, Moved };

// What one picture shows against the reference.
struct TamperLook {
    int cells = 0;
    int blankCells = 0;
    int changedCells = 0;   // 0 without a reference
    double sharpness = 0;   // mean absolute luma step
    bool sharpnessLow = false;
    TamperKind kind = TamperKind::None;
};

// A tamper that started or ended: its kind and when its condition began (a start) or the
// picture was normal again (an end), in ticks (ms).
struct TamperChange {
    TamperKind kind = TamperKind::None;
    bool started = false;
    uint32_t tick = 0;
};

// The watch of one camera, fed the passes' pictures in order. Not thread-safe: one worker.
class TamperWatch {
public:
    // Looks at the picture taken at tick (ms) and tells a tamper that starts or ends with it.
    // tamperSeconds below 0 counts as 0. A picture of another size starts the watch again.
    std::optional<TamperChange> Observe(const BgrView& picture, uint32_t tick, int32_t tamperSeconds);
    // The tamper going on (None when none was started).
    TamperKind Current() const { return m_current; }
    // The look of the last picture.
    const TamperLook& LastLook() const { return m_look; }
    // Forgets the reference and any tamper (a new camera, the watch switched off).
    void Reset();

private:
    TamperLook Look(const TamperMeasure& measure) const;
    void Follow(const TamperMeasure& measure, double seconds);

    TamperMeasure m_measure;
    std::vector<double> m_reference;   // each cell's mean less the picture's mean
    double m_usualSharpness = 0;
    bool m_haveReference = false;
    int m_width = 0;
    int m_height = 0;
    uint32_t m_lastTick = 0;
    TamperLook m_look;
    TamperKind m_current = TamperKind::None;
    TamperKind m_suspect = TamperKind::None;
    uint32_t m_suspectSince = 0;
};
