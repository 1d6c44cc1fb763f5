// A detection record with every buffer of one frame size, as the connection leaves it.
#pragma once

#include <cstring>
#include <vector>

#include "app_record.h"
#include "detection_pass.h"

struct EngineFixture {
    AppRecord app;
    CObjectAnalyzer analyzer{&app};
    FrameRing ring;
    PassState state;
    int W = 0, H = 0;

    EngineFixture(int width, int height, int latticeSize = 8)
    {
        app.m_nLatticeSize = latticeSize;
        Resize(width, height);
    }

    void Resize(int width, int height)
    {
        W = width;
        H = height;
        CreateFrameBuffers(app, ring, W, H);
        FillMask(1);
    }

    void FillMask(uint8_t value)
    {
        for (uint32_t p = 0; p < app.m_imgMask.m_nBitsSize; p += 3)
            app.m_imgMask.m_pBits[p + 2] = value;
    }

    int Cols() const { return app.m_nCellCols; }
    int Rows() const { return app.m_nCellRows; }
    int32_t& Cell(int c, int r) { return app.m_pCells[static_cast<size_t>(r) * Cols() + c]; }

    // Pixel (x, y), y from the top, of an image: blue, green, red.
    static uint8_t* Px(CDibImage& img, int x, int y)
    {
        return img.m_pBits + (static_cast<size_t>(img.Height() - 1 - y) * img.Width() + x) * 3;
    }
    static void SetRgb(CDibImage& img, int x, int y, int r, int g, int b)
    {
        uint8_t* p = Px(img, x, y);
        p[0] = static_cast<uint8_t>(b);
        p[1] = static_cast<uint8_t>(g);
        p[2] = static_cast<uint8_t>(r);
    }
    static void Fill(CDibImage& img, int r, int g, int b)
    {
        for (int y = 0; y < img.Height(); ++y)
            for (int x = 0; x < img.Width(); ++x)
                SetRgb(img, x, y, r, g, b);
    }
    // Fills the L x L block of cell (c, r) in an image (clipped to the picture).
    void FillCell(CDibImage& img, int c, int r, int red, int green, int blue)
    {
        const int L = app.m_nLatticeSize;
        for (int y = r * L; y < std::min((r + 1) * L, H); ++y)
            for (int x = c * L; x < std::min((c + 1) * L, W); ++x)
                SetRgb(img, x, y, red, green, blue);
    }

    // Marks cells as moving from a picture of the grid ('#' moving), row 0 first.
    void MarkCells(const std::vector<std::string>& rows)
    {
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                Cell(static_cast<int>(c), static_cast<int>(r)) = rows[r][c] == '#' ? CELL_MOVING : CELL_STILL;
    }
};
