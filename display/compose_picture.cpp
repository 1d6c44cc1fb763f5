#include "compose_picture.h"

#include "false_alarm_guards.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// Positions are worked out in 64 bits and brought back into the surface's int range, so that
// no frame size, cell edge or object centre can overflow the arithmetic.
int Fit(int64_t v)
{
    return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

RECT FitRect(int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    return RECT{Fit(left), Fit(top), Fit(right), Fit(bottom)};
}

template <typename... Args>
std::string Format(const char* format, Args... args)
{
    char text[96];
    const int n = std::snprintf(text, sizeof text, format, args...);
    return std::string(text, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
}

const CDibImage* ChosenImage(const DetectionRecord& app, PictureChoice choice)
{
    switch (choice) {
    case PictureChoice::Frame:
        return &app.m_imgFrame;
    case PictureChoice::Difference:
        return &app.m_imgDiff;
    case PictureChoice::Background:
        return &app.m_imgBackground;
    case PictureChoice::None:
        break;
    }
    return nullptr;
}

void DrawCellFrames(DrawSurface& surface, const DrawingResources& res, const DetectionRecord& app,
                    int32_t width, int32_t height, int32_t L)
{
    if (width < 0 || height < 0)
        return;
    const int32_t cols = GridCols(width, L), rows = GridRows(height, L);
    const int32_t* cells = app.m_pCells.get();
    // A grid made for another frame size or cell edge (a settings change not yet followed by
    // a pass) is not read at all.
    if (!CellGridFits(app, cols, rows))
        return;
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            if (cells[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)] == 0)
                continue;
            surface.FrameRect(FitRect(c * L, r * L, (c + 1) * L + 1, (r + 1) * L + 1), res.yellowBrush);
        }
    }
}

void DrawMarker(DrawSurface& surface, const DrawingResources& res, const DetectedObject& o)
{
    const int64_t cx = o.ptCenter.x, cy = o.ptCenter.y;
    surface.Arc(Fit(cx - 15), Fit(cy - 15), Fit(cx + 15), Fit(cy + 15), Fit(cx + 15), Fit(cy + 15),
                Fit(cx + 15), Fit(cy + 15));
    surface.MoveTo(Fit(cx - 20), Fit(cy));
    surface.LineTo(Fit(cx + 20), Fit(cy));
    surface.MoveTo(Fit(cx), Fit(cy - 20));
    surface.LineTo(Fit(cx), Fit(cy + 20));
    surface.MoveTo(Fit(cx), Fit(cy - 20));
    surface.LineTo(Fit(cx + 20), Fit(cy - 25));
    surface.SelectFont(res.smallFont);
    surface.TextOut(Fit(cx + 23), Fit(cy - 28), Format("(%d, %d)", o.ptCenter.x, o.ptCenter.y));
    surface.TextOut(Fit(cx + 23), Fit(cy - 20), Format("%d", o.nCells));
}

// "Light Change" at the top centre of the picture, framed like the warning banner.
void DrawLightChangeBanner(DrawSurface& surface, const DrawingResources& res, int32_t W)
{
    const int64_t X = (int64_t{W} - 84) / 2, Y = 24;
    surface.SelectFont(res.largeFont);
    surface.SetTextColor(kDisplayYellow);
    surface.SetBkTransparent(true);
    surface.TextOut(Fit(X), Fit(Y), "Light Change");
    surface.FrameRect(FitRect(X - 3, Y - 3, X + 87, Y + 17), res.yellowBrush);
}

// "CAMERA COVERED" or "CAMERA MOVED" at the top centre, framed like the light change's banner
// (below it when both stand); nothing while no tamper goes on.
void DrawTamperBanner(DrawSurface& surface, const DrawingResources& res, int32_t W, int32_t shown, bool lightChange)
{
    if (shown != 1 && shown != 2)
        return;
    const char* text = shown == 1 ? "CAMERA COVERED" : "CAMERA MOVED";
    const int64_t width = shown == 1 ? 126 : 111;   // the text's width in the large font
    const int64_t X = (int64_t{W} - width) / 2, Y = lightChange ? 48 : 24;
    surface.SelectFont(res.largeFont);
    surface.SetTextColor(kDisplayRed);
    surface.SetBkTransparent(true);
    surface.TextOut(Fit(X), Fit(Y), text);
    surface.FrameRect(FitRect(X - 3, Y - 3, X + width + 3, Y + 17), res.redBrush);
}

}  // namespace

PictureChoice ChoosePicture(int32_t bDiff, int32_t bBack)
{
    if (bDiff == 0 && bBack == 0)
        return PictureChoice::Frame;
    if (bDiff == 1)
        return PictureChoice::Difference;
    if (bBack == 1)
        return PictureChoice::Background;
    return PictureChoice::None;
}

std::string FormatTimeStamp(const LocalTime& t)
{
    return Format("%d/%.2d/%.2d  %.2d:%.2d:%.2d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void DrawConfirmedBoxes(DrawSurface& surface, const DrawingResources& res, std::span<const LabelledBox> confirmed)
{
    surface.SelectFont(res.smallFont);
    surface.SetTextColor(kDisplayMagenta);
    surface.SetBkTransparent(true);
    for (const LabelledBox& c : confirmed) {
        surface.FrameRect(c.box, res.magentaBrush);
        surface.TextOut(Fit(int64_t{c.box.left} + 2), Fit(std::max<int64_t>(int64_t{c.box.top} - 11, 0)), c.text);
    }
}

void ComposePicture(CDibPainter& painter, DrawSurface& surface, const DrawingResources& res,
                    const DetectionRecord& app, const PictureView& view, const PassState& pass,
                    const LocalTime& time, std::span<const LabelledBox> confirmed)
{
    const int32_t W = view.width, H = view.height;
    painter.Init(H, W);

    // An image is painted only when it holds a whole W x H picture; anything else would make
    // the painter read past its pixels.
    const CDibImage* image = ChosenImage(app, ChoosePicture(view.bDiff, view.bBack));
    if (image && image->m_pBits && image->Width() == W && image->Height() == H)
        painter.Stretch(&surface, 0, 0, 1.0, H, W, image->m_pBits);

    const bool motion = app.m_bMotion.load(std::memory_order_relaxed) == 1;
    const int32_t L = EffectiveLatticeSize(app.m_nLatticeSize.load(std::memory_order_relaxed));
    // The table holds nLabelEnd - 2 records; without a table there is nothing to draw.
    const DetectedObject* objects = app.m_pObjects.get();
    const int32_t objectCount = objects ? std::max(pass.nLabelEnd - FIRST_LABEL, 0) : 0;

    // After a light change the banner stands in place of the object frames, traces and markers;
    // objects too small to count are never framed.
    const bool lightChange = motion && pass.bLightChange;
    auto framed = [&](int32_t k) { return !lightChange && IsCountedObject(app, objects[k]); };
    if (motion) {
        if (app.m_bMotionArea.load(std::memory_order_relaxed) == 1)
            DrawCellFrames(surface, res, app, W, H, L);
        if (app.m_bObject.load(std::memory_order_relaxed) == 1)
            for (int32_t k = 0; k < objectCount; ++k)
                if (framed(k))
                    surface.FrameRect(objects[k].rcBox, res.redBrush);
        if (app.m_bTrace.load(std::memory_order_relaxed) == 1)
            for (int32_t k = 0; k < objectCount; ++k)
                if (framed(k))
                    surface.FrameRect(objects[k].rcTrace, res.blueBrush);
        if (lightChange)
            DrawLightChangeBanner(surface, res, W);
        if (!confirmed.empty())
            DrawConfirmedBoxes(surface, res, confirmed);
    }

    DrawTamperBanner(surface, res, W, app.m_nTamperShown.load(std::memory_order_relaxed), lightChange);

    if (app.m_bEasyInfo.load(std::memory_order_relaxed) != 1)
        return;

    surface.SelectFont(res.largeFont);
    const std::string stamp = FormatTimeStamp(time);
    surface.SetTextColor(kDisplayGreen);
    surface.SetBkColor(kDisplayBlack);
    surface.SetBkTransparent(true);
    surface.SelectPen(res.penWidth, res.pen);
    surface.TextOut(5, 2, stamp);

    if (!motion)
        return;

    const int64_t W64 = W, H64 = H;
    surface.TextOut(5, Fit(H64 - 32), Format("Object Number = %d", CountedObjects(app, pass)));
    // No picture (W or H 0) gives a rate of 0 instead of a division by zero.
    const int32_t rate = MovingRate(L, pass.nMovingCells, W, H);
    surface.TextOut(5, Fit(H64 - 16), Format("The Rate of Moving Object = %d%%", rate));

    if (pass.nMovingCells != 0 && !lightChange) {
        const int64_t X = (W64 - 155) / 2, Y = (H64 - 10) / 2;   // truncating toward zero
        surface.SetBkTransparent(true);
        surface.TextOut(Fit(X), Fit(Y), "Moving Object Detected");
        surface.FrameRect(FitRect(X - 2, Y - 3, X + 157, Y + 17), res.greenBrush);
    }

    for (int32_t k = 0; k < objectCount; ++k)
        if (framed(k))
            DrawMarker(surface, res, objects[k]);
}
