// One display cycle's picture: the chosen picture, the frames of moving cells, objects and
// traces, and the information texts with a marker for every object.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "detection_pass.h"
#include "detection_record.h"
#include "dib_painter.h"
#include "draw_surface.h"
#include "drawing_resources.h"

// A local calendar time, as the time stamp shows it.
struct LocalTime {
    int year = 0;
    int month = 0;    // 1..12
    int day = 0;      // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// The view's values a picture is composed from, read once per cycle.
struct PictureView {
    int32_t width = 0;      // W, m_nFrameWidth
    int32_t height = 0;     // H, m_nFrameHeight
    int32_t bDiff = 0;      // m_bDiff: 1 shows the difference picture
    int32_t bBack = 0;      // m_bBack: 1 shows the background (when m_bDiff is 0)
    friend bool operator==(const PictureView&, const PictureView&) = default;
};

enum class PictureChoice { Frame, Difference, Background, None };

// Frame when both toggles are 0; else the difference when m_bDiff is 1; else the background
// when m_bBack is 1; else none (the surface keeps what it had).
PictureChoice ChoosePicture(int32_t bDiff, int32_t bBack);

// The time stamp text, "%d/%.2d/%.2d  %.2d:%.2d:%.2d".
std::string FormatTimeStamp(const LocalTime& time);

// An object an object detector confirmed: its box in picture pixels and its label with the
// score, "person 0.87".
struct LabelledBox {
    RECT box{};
    std::string text;
    friend bool operator==(const LabelledBox&, const LabelledBox&) = default;
};

// Frames each confirmed box in magenta with its label above it.
void DrawConfirmedBoxes(DrawSurface& surface, const DrawingResources& res, std::span<const LabelledBox> confirmed);

// Inits the painter with (H, W) and composes the picture on surface. The caller holds the
// frame lock (for app) and the draw lock (for surface). Reads the grid only when its size is
// that of a W x H frame with the current cell edge, the object table only when there is one,
// and paints an image only when it holds W x H pixels; whatever does not fit is left out.
// Confirmed objects are framed in magenta with their labels above them (with detection on).
void ComposePicture(CDibPainter& painter, DrawSurface& surface, const DrawingResources& res,
                    const DetectionRecord& app, const PictureView& view, const PassState& pass,
                    const LocalTime& time, std::span<const LabelledBox> confirmed = {});
