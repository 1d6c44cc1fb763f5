// Privacy masks: polygons of the picture that are never shown, stored or sent. Each is filled
// black or pixelated (every block of the picture's grid takes the mean colour of its masked
// pixels). The polygons are rasterised once per picture size into a byte mask (PrivacyRaster);
// applying it to a picture is then a walk over the masked rows only. A pixel is masked when its
// centre lies inside a polygon (nonzero winding, so a polygon that crosses itself masks all it
// encloses); where a black and a pixelated polygon overlap, black wins. Masked pixels are also
// left out of detection (ExcludeFromDetection), so a masked area never moves.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "win_types.h"

enum PrivacyMode : int32_t {
    kPrivacyBlack = 0,
    kPrivacyPixelated = 1,
};

struct PrivacyPolygon {
    std::vector<POINT> points;          // picture pixels, in the order drawn; closed implicitly
    int32_t mode = kPrivacyBlack;
    bool operator==(const PrivacyPolygon&) const = default;
};

// Bounds on what is kept: the reading of a profile and the dialog stop there.
constexpr size_t kMaxPrivacyPolygons = 1000;
constexpr size_t kMaxPrivacyPolygonPoints = 1000;
constexpr size_t kMaxPrivacyPoints = 65536;       // over all polygons
// Coordinates are held within +-kPrivacyCoordLimit: points far outside the picture keep the
// polygon's edges through the picture, and the rasteriser's arithmetic stays in 64 bits.
constexpr int32_t kPrivacyCoordLimit = 1 << 20;

struct PrivacyMasks {
    int32_t width = 0;                  // the picture size the points are in
    int32_t height = 0;
    std::vector<PrivacyPolygon> polygons;

    bool Empty() const { return polygons.empty(); }
    bool operator==(const PrivacyMasks&) const = default;
};

// The masks at another picture size: every point scaled by the ratio of the sizes, truncated
// toward zero, as the detection area is. Masks without a size of their own are taken as they are.
PrivacyMasks ScaledPrivacyMasks(const PrivacyMasks& masks, int width, int height);

// The edge of a pixelated block at a picture size: 8 pixels, more on large pictures (a fortieth
// of the longer side), so that the blocks hide as much at any size.
int PrivacyBlockSize(int width, int height);

// What covers each pixel, top row first: kCoverNone, kCoverPixelated or kCoverBlack.
enum : uint8_t { kCoverNone = 0, kCoverPixelated = 1, kCoverBlack = 2 };
std::vector<uint8_t> PrivacyCoverage(const PrivacyMasks& masksAtSize, int width, int height);

class PrivacyRaster {
public:
    PrivacyRaster() = default;
    // The masks (scaled to the size when theirs differs) rasterised for a width x height picture.
    PrivacyRaster(const PrivacyMasks& masks, int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    bool Empty() const { return m_blackRows.empty() && m_runs.empty(); }

    // Masks a picture of this raster's size: BGR rows of 3 x width bytes, `top` its top row and
    // `rowStep` the step to the row below (negative for a bottom-up picture).
    void Apply(uint8_t* top, ptrdiff_t rowStep) const;

    // Clears every masked pixel of a bottom-up detection mask of this size (3 bytes a pixel), so
    // detection finds no difference there.
    void ExcludeFromDetection(uint8_t* bottomUpMask) const;

private:
    struct BlackRow {
        int32_t row;
        int32_t firstByte;              // bytes firstByte..lastByte of the row hold black pixels
        int32_t lastByte;
        size_t keepAt;                  // where the row's AND mask starts in m_keep
    };
    struct Run {                        // pixelated pixels x0..x1 of one row, within one block
        int32_t row;
        int32_t x0;
        int32_t x1;                     // one past the last
        int32_t block;                  // the block's column
    };
    struct Band {                       // one row of blocks: its runs
        size_t firstRun;
        size_t runEnd;
    };

    int m_width = 0;
    int m_height = 0;
    int m_blockCols = 0;
    std::vector<BlackRow> m_blackRows;
    std::vector<uint8_t> m_keep;        // 0x00 for a byte of a black pixel, 0xFF for one kept
    std::vector<Run> m_runs;            // in the order of the bands, rows within a band in order
    std::vector<Band> m_bands;
};

// The masks as the live picture path uses them: set from the user-interface thread, applied on
// the camera's streaming thread. The raster is made once per picture size and shared; a
// picture waits only for the moment it takes to look the raster up (or, after a change of the
// masks or the size, to make it).
class PrivacyFilter {
public:
    void Set(PrivacyMasks masks);
    PrivacyMasks Masks() const;
    bool Empty() const;
    // The raster for a picture size (made now when the size or the masks changed).
    std::shared_ptr<const PrivacyRaster> RasterFor(int width, int height) const;
    // Masks the picture (nothing to do without polygons); true, the answer of a frame stage.
    bool Apply(uint8_t* top, ptrdiff_t rowStep, int width, int height) const;

private:
    std::atomic<bool> m_empty{true};    // whether m_masks holds no polygon, read without the lock
    mutable std::mutex m_mutex;         // guards the two members below
    PrivacyMasks m_masks;
    mutable std::shared_ptr<const PrivacyRaster> m_raster;
};

// Whether the polygon masks pixel (x, y), by the rule of the raster.
bool PrivacyPolygonCovers(const PrivacyPolygon& polygon, int x, int y);
