// CObjectAnalyzer: colour conversion, cell labelling and the shift search. The view derives from
// it; tests and the replay tool use it on its own.
#pragma once

#include <cstdint>

#include "detection_record.h"
#include "dib_image.h"

class CObjectAnalyzer {
public:
    explicit CObjectAnalyzer(DetectionRecord* app) : m_pApp(app) {}
    virtual ~CObjectAnalyzer() = default;
    CObjectAnalyzer(const CObjectAnalyzer&) = delete;
    CObjectAnalyzer& operator=(const CObjectAnalyzer&) = delete;

    // Integer hue 0..359, saturation and value 0..255 of (a, b, c) = (red, green, blue).
    static void RgbToHsv(int a, int b, int c, int& h, int& s, int& v);
    // 255 when the hue of the colour lies in 6..38, else 0.
    static int SkinValue(int red, int green, int blue);

    // Gives label to cell (x, y) and to every moving cell 8-connected to a cell holding label.
    void FloodFill(int x, int y, int cols, int rows, int label);
    // Labels every 8-connected group of moving cells from FIRST_LABEL on, in the row-by-row order
    // of each group's first cell; returns the label after the last one given.
    int LabelCells();

    // m_imgWork = |A(x, y) - Bk(x - dx, y - dy)| on the pixels of non-still cells, 0 elsewhere.
    void ShiftedDifference(const CDibImage& A, const CDibImage& Bk, int dx, int dy);
    // For each of the n objects, the shift within the ranges with the smallest sum of differences
    // over its cells; writes nBestSum, ptCenter (the shift) and rcTrace of the object table.
    void TrackObjects(const CDibImage& A, const CDibImage& Bk, int rangeX, int rangeY, int n);

    CDibImage m_imgWork;           // work image of the shift search
    DetectionRecord* m_pApp;       // the record the analyser works on

private:
    void FillFrom(int x, int y, int cols, int rows, int label);
};
