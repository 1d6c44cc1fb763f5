// A drawing surface that records what is asked of it, for tests of the callers.
#pragma once

#include <string>
#include <vector>

#include "draw_surface.h"

// Turns each drawing call into a record instead of pixels, so a test can check what a caller asked
// for and in what order. Picture copies go to one list with their arguments, the other drawing
// calls to a second list as one line of text each. The order between a picture copy and a text
// entry is therefore not kept. Both lists grow until a test clears them.
struct RecordingSurface : DrawSurface {
    struct StretchCall { int xDest, yDest, destWidth, destHeight, srcWidth, srcHeight, srcStride; const uint8_t* bits; };
    // Holds the caller's bits pointer, not a copy of the pixels: tests compare it with an image's
    // buffer address, and it must not be read once that buffer is freed.
    std::vector<StretchCall> stretches;
    std::vector<std::string> log;   // every other call, as text

    // The size is nominal; nothing here clips, so negative or outlying coordinates are recorded as
    // passed.
    int Width() const override { return 0; }
    int Height() const override { return 0; }
    void StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int srcWidth, int srcHeight,
                       const uint8_t* bits, int srcStride) override
    {
        // The initializer is positional: the struct has srcStride before bits, the reverse of the
        // parameter order.
        stretches.push_back({xDest, yDest, destWidth, destHeight, srcWidth, srcHeight, srcStride, bits});
    }
    void FrameRect(const RECT& rc, GdiColor b) override
    {
        log.push_back("FrameRect " + Rect(rc) + " " + Color(b));
    }
    void SelectPen(int width, GdiColor c) override { log.push_back("Pen " + std::to_string(width) + " " + Color(c)); }
    void SelectFont(const GdiFont& f) override { log.push_back("Font " + std::to_string(f.height) + " " + f.face); }
    void SetTextColor(GdiColor c) override { log.push_back("TextColor " + Color(c)); }
    void SetBkColor(GdiColor c) override { log.push_back("BkColor " + Color(c)); }
    void SetBkTransparent(bool t) override { log.push_back(std::string("BkTransparent ") + (t ? "1" : "0")); }
    void TextOut(int x, int y, std::string_view s) override
    {
        // The view is copied into the entry, so the log outlives the caller's text buffer.
        log.push_back("TextOut " + std::to_string(x) + "," + std::to_string(y) + " " + std::string(s));
    }
    void Arc(int l, int t, int r, int b, int xs, int ys, int xe, int ye) override
    {
        log.push_back("Arc " + Rect({l, t, r, b}) + " " + std::to_string(xs) + "," + std::to_string(ys) + " " +
                      std::to_string(xe) + "," + std::to_string(ye));
    }
    void MoveTo(int x, int y) override { log.push_back("MoveTo " + std::to_string(x) + "," + std::to_string(y)); }
    void LineTo(int x, int y) override { log.push_back("LineTo " + std::to_string(x) + "," + std::to_string(y)); }

    static std::string Rect(const RECT& r)
    {
        // Begun as a std::string: GCC 12 at -O3 reports a false -Wrestrict overlap for a literal
        // joined to a temporary string (its inlined insert at the front).
        return std::string("(") + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
               std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
    }
    static std::string Color(GdiColor c)
    {
        // GdiColor{10, 20, 30} becomes "10/20/30"; tests compare whole lines, so this format must
        // stay exact.
        return std::to_string(c.red) + "/" + std::to_string(c.green) + "/" + std::to_string(c.blue);
    }
};
