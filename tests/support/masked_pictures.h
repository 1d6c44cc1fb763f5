// Test support for the privacy masks: a picture the program gave (a still, a decoded picture of
// a clip, an event picture, a thumbnail) measured against the demo scene masked by the plain
// reference of tests/engine/reference: how black the black polygons are, how close the pixelated
// ones are to their blocks, and how close the rest is to the camera's own picture. Also every
// picture of a clip decoded by GStreamer, and the profile's section that holds masks.
#pragma once

#include <gtest/gtest.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "demo_scene.h"
#include "gst_init.h"
#include "privacy_mask.h"
#include "reference/reference_privacy.h"

// The profile's [PrivacyMask] section that holds masks.
inline std::string MaskSection(const PrivacyMasks& masks)
{
    std::string text = "[PrivacyMask]\nCount=" + std::to_string(masks.polygons.size()) + "\nWidth=" +
                       std::to_string(masks.width) + "\nHeight=" + std::to_string(masks.height) + "\n";
    for (size_t i = 0; i < masks.polygons.size(); ++i) {
        std::string points;
        for (const POINT& p : masks.polygons[i].points)
            points += (points.empty() ? "" : ",") + std::to_string(p.x) + "," + std::to_string(p.y);
        text += "Mask" + std::to_string(i) + "=" + points + "\nMode" + std::to_string(i) + "=" +
                std::to_string(masks.polygons[i].mode) + "\n";
    }
    return text;
}

// Pixels of one coverage (kCoverNone, kCoverPixelated, kCoverBlack) at least `margin` pixels
// from any pixel of another coverage (a square of 2 x margin + 1 around them all the same), so
// that a lossy codec's blur over a polygon's edge stays out of what is measured. Top row first.
inline std::vector<uint8_t> DeepInside(const std::vector<uint8_t>& cover, int width, int height, uint8_t which, int margin)
{
    // Counts of the pixels of that coverage in every square, by an integral image.
    const size_t w1 = static_cast<size_t>(width) + 1;
    std::vector<int> sum(w1 * (static_cast<size_t>(height) + 1), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            sum[(y + 1) * w1 + x + 1] = sum[y * w1 + x + 1] + sum[(y + 1) * w1 + x] - sum[y * w1 + x] +
                                        (cover[static_cast<size_t>(y) * width + x] == which);
    std::vector<uint8_t> deep(cover.size(), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int x0 = std::max(0, x - margin), x1 = std::min(width, x + margin + 1);
            const int y0 = std::max(0, y - margin), y1 = std::min(height, y + margin + 1);
            const int n = sum[y1 * w1 + x1] - sum[y0 * w1 + x1] - sum[y1 * w1 + x0] + sum[y0 * w1 + x0];
            deep[static_cast<size_t>(y) * width + x] = n == (x1 - x0) * (y1 - y0);
        }
    return deep;
}

struct MaskedPictureCheck {
    uint64_t frame = 0;                 // the demo frame the picture shows, by its pixels outside the masks
    int blackPixels = 0;                // measured well inside the black polygons
    int brightestBlack = 0;             // the largest channel value among them
    int pixelatedPixels = 0;            // measured well inside the pixelated polygons
    double pixelatedError = 0;          // mean channel difference there to the masked frame
    double pixelatedUnmaskedError = 0;  // and to the frame as the camera gave it
    double pixelatedRoughness = 0;      // mean channel step between neighbours of one block there
    double unmaskedRoughness = 0;       // the same steps of the frame as the camera gave it
    int outsidePixels = 0;              // measured well outside every polygon
    double outsideError = 0;            // mean channel difference there to the frame
    int worstDifference = 0;            // the largest channel difference to the masked frame, every pixel

    std::string Describe() const
    {
        std::ostringstream s;
        s << "frame " << frame << ": black " << blackPixels << " pixels, brightest " << brightestBlack << "; pixelated "
          << pixelatedPixels << " pixels, error " << pixelatedError << " (unmasked " << pixelatedUnmaskedError
          << "), roughness " << pixelatedRoughness << " (unmasked " << unmaskedRoughness << "); outside " << outsidePixels << " pixels, error " << outsideError << "; worst " << worstDifference;
        return s.str();
    }
};

// The demo scene's frame n at the scene's size, top-down RGB rows without padding, with the
// masks (scaled to the size) applied by the reference; `plain` gets the frame without them.
inline QImage MaskedDemoFrame(uint64_t n, int width, int height, const PrivacyMasks& masks, QImage* plain = nullptr)
{
    QImage frame(width, height, QImage::Format_RGB888);
    std::vector<uint8_t> rows(3u * width * height);
    RenderDemoFrameRgb(n, width, height, rows.data(), 3u * width);
    if (plain) {
        *plain = QImage(width, height, QImage::Format_RGB888);
        for (int y = 0; y < height; ++y)
            std::copy_n(rows.data() + 3u * width * y, 3 * width, plain->scanLine(y));
    }
    // The masks treat the three channels alike (black, or each channel's mean), so RGB rows
    // are masked as BGR ones are.
    ReferencePrivacyApply(masks, width, height, rows.data(), 3 * width);
    for (int y = 0; y < height; ++y)
        std::copy_n(rows.data() + 3u * width * y, 3 * width, frame.scanLine(y));
    return frame;
}

// Measures `picture` against the demo scene of sceneWidth x sceneHeight with `masks`: the frame
// it shows is the one of firstFrame..lastFrame closest to it outside the masks. A picture smaller
// than the scene (a thumbnail) is measured against the masked frame scaled as Qt scales (one
// frame only then: firstFrame == lastFrame). Every region keeps `margin` pixels from the others.
inline MaskedPictureCheck CheckMaskedDemoPicture(const QImage& given, const PrivacyMasks& masks, int sceneWidth,
                                                 int sceneHeight, int margin, uint64_t firstFrame, uint64_t lastFrame)
{
    const QImage picture = given.convertToFormat(QImage::Format_RGB888);
    const int w = picture.width(), h = picture.height();
    const bool scaled = w != sceneWidth || h != sceneHeight;
    const std::vector<uint8_t> cover = ReferencePrivacyCoverage(ScaledPrivacyMasks(masks, w, h), w, h);
    const std::vector<uint8_t> none = DeepInside(cover, w, h, kCoverNone, margin);
    const std::vector<uint8_t> black = DeepInside(cover, w, h, kCoverBlack, margin);
    const std::vector<uint8_t> pixelated = DeepInside(cover, w, h, kCoverPixelated, margin);
    const auto at = [w](const std::vector<uint8_t>& v, int x, int y) { return v[static_cast<size_t>(y) * w + x] != 0; };

    MaskedPictureCheck c;
    c.frame = firstFrame;
    if (!scaled && lastFrame > firstFrame) {
        // The frame by every third pixel well outside the masks, drawn without them.
        DemoSceneRenderer scene(sceneWidth, sceneHeight, DemoChannels::Rgb);
        std::vector<uint8_t> rows(3u * sceneWidth * sceneHeight);
        int64_t best = -1;
        for (uint64_t n = firstFrame; n <= lastFrame; ++n) {
            scene.Render(n, rows.data(), 3u * sceneWidth);
            int64_t error = 0;
            for (int y = 0; y < h; y += 3) {
                const uint8_t* p = picture.constScanLine(y);
                const uint8_t* r = rows.data() + 3u * sceneWidth * y;
                for (int x = y % 9 / 3; x < w; x += 3)
                    if (at(none, x, y))
                        for (int k = 0; k < 3; ++k)
                            error += std::abs(int{p[3 * x + k]} - int{r[3 * x + k]});
            }
            if (best < 0 || error < best) {
                best = error;
                c.frame = n;
            }
        }
    }
    QImage plain;
    QImage masked = MaskedDemoFrame(c.frame, sceneWidth, sceneHeight, masks, &plain);
    if (scaled) {
        masked = masked.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
        plain = plain.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
    }
    int64_t pixelatedSum = 0, pixelatedUnmaskedSum = 0, outsideSum = 0;
    // The steps to the right and downwards between pixels of one block, both well inside.
    const int block = PrivacyBlockSize(w, h);
    int64_t roughSum = 0, unmaskedRoughSum = 0, steps = 0;
    const auto step = [&](int x, int y, int x2, int y2) {
        if (x2 >= w || y2 >= h || x2 / block != x / block || y2 / block != y / block || !at(pixelated, x2, y2))
            return;
        for (int k = 0; k < 3; ++k) {
            roughSum += std::abs(int{picture.constScanLine(y)[3 * x + k]} - int{picture.constScanLine(y2)[3 * x2 + k]});
            unmaskedRoughSum += std::abs(int{plain.constScanLine(y)[3 * x + k]} - int{plain.constScanLine(y2)[3 * x2 + k]});
        }
        ++steps;
    };
    for (int y = 0; y < h; ++y) {
        const uint8_t* p = picture.constScanLine(y);
        const uint8_t* m = masked.constScanLine(y);
        const uint8_t* u = plain.constScanLine(y);
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                const int v = p[3 * x + k], dm = std::abs(v - int{m[3 * x + k]}), du = std::abs(v - int{u[3 * x + k]});
                c.worstDifference = std::max(c.worstDifference, dm);
                if (at(black, x, y)) {
                    c.brightestBlack = std::max(c.brightestBlack, v);
                    c.blackPixels += k == 0;
                } else if (at(pixelated, x, y)) {
                    pixelatedSum += dm;
                    pixelatedUnmaskedSum += du;
                    c.pixelatedPixels += k == 0;
                    if (k == 0 && !scaled) {
                        step(x, y, x + 1, y);
                        step(x, y, x, y + 1);
                    }
                } else if (at(none, x, y)) {
                    outsideSum += dm;
                    c.outsidePixels += k == 0;
                }
            }
    }
    const auto mean = [](int64_t sum, int pixels) { return pixels ? static_cast<double>(sum) / (3.0 * pixels) : 0.0; };
    c.pixelatedError = mean(pixelatedSum, c.pixelatedPixels);
    c.pixelatedUnmaskedError = mean(pixelatedUnmaskedSum, c.pixelatedPixels);
    c.outsideError = mean(outsideSum, c.outsidePixels);
    c.pixelatedRoughness = mean(roughSum, static_cast<int>(steps));
    c.unmaskedRoughness = mean(unmaskedRoughSum, static_cast<int>(steps));
    return c;
}

// How closely a kind of picture must follow the masked camera picture.
enum class MaskFidelity {
    Exact,       // byte for byte: BMP stills, uncompressed clips
    Lossy,       // a codec's picture (JPEG, Motion JPEG, H.264): measured a few pixels from the edges
    Thumbnail,   // a lossy picture scaled down, against the frame *frame
};

// The picture holds black well inside the black polygons, the pixelated blocks (and not the
// camera's pixels) well inside the pixelated ones, and the demo frame it shows elsewhere; exact
// pictures are the reference's to the byte. The frame is looked for among 0..lastFrame and
// given back in *frame, where a thumbnail takes it from.
inline void ExpectMaskedDemoPicture(const QImage& picture, const PrivacyMasks& masks, int sceneWidth, int sceneHeight,
                                    MaskFidelity fidelity, uint64_t lastFrame, uint64_t* frame = nullptr)
{
    ASSERT_FALSE(picture.isNull());
    const bool thumbnail = fidelity == MaskFidelity::Thumbnail;
    ASSERT_TRUE(!thumbnail || frame);
    const int margin = fidelity == MaskFidelity::Exact ? 0 : thumbnail ? 2 : std::max(3, picture.width() / 80);
    const uint64_t first = thumbnail ? *frame : 0, last = thumbnail ? *frame : lastFrame;
    const MaskedPictureCheck c = CheckMaskedDemoPicture(picture, masks, sceneWidth, sceneHeight, margin, first, last);
    if (frame)
        *frame = c.frame;
    ASSERT_GT(c.blackPixels, 50) << c.Describe();
    ASSERT_GT(c.pixelatedPixels, 50) << c.Describe();
    ASSERT_GT(c.outsidePixels, 500) << c.Describe();
    if (fidelity == MaskFidelity::Exact) {
        EXPECT_EQ(c.worstDifference, 0) << "every pixel as the reference masks the camera's: " << c.Describe();
        return;
    }
    // Lossy codecs blur and ring: the black within a few steps of it, the blocks and the rest
    // within a few steps of the reference's (the camera's pixels inside would be about a hundred
    // away from black, a blank picture as far from the camera's), and each block flat, where the
    // camera's grain steps by about five between neighbours.
    EXPECT_LE(c.brightestBlack, 48) << "black inside: " << c.Describe();
    EXPECT_LE(c.pixelatedError, 6.0) << "the blocks inside: " << c.Describe();
    EXPECT_LE(c.outsideError, 8.0) << "the camera's pixels outside: " << c.Describe();
    if (!thumbnail)
        EXPECT_LT(3 * c.pixelatedRoughness, c.unmaskedRoughness) << "flat blocks, not the camera's grain: " << c.Describe();
}

// Every picture of a clip (any container and codec GStreamer reads), decoded to RGB; empty with
// the reason in *error when the clip cannot be decoded.
inline std::vector<QImage> DecodeClipPictures(const std::string& path, std::string* error)
{
    std::vector<QImage> pictures;
    if (!EnsureGStreamer()) {
        *error = "no GStreamer";
        return pictures;
    }
    GError* parseError = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "filesrc name=src ! decodebin ! videoconvert ! video/x-raw,format=RGB ! appsink name=sink sync=false", &parseError);
    if (!pipeline) {
        *error = parseError ? parseError->message : "no pipeline";
        if (parseError)
            g_error_free(parseError);
        return pictures;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    g_object_set(src, "location", path.c_str(), nullptr);
    gst_object_unref(src);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND)) {
        GstVideoInfo info;
        GstVideoFrame frame;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            QImage picture(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), QImage::Format_RGB888);
            const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
            for (int y = 0; y < picture.height(); ++y)
                std::copy_n(data + static_cast<ptrdiff_t>(stride) * y, 3 * picture.width(), picture.scanLine(y));
            gst_video_frame_unmap(&frame);
            pictures.push_back(picture);
        }
        gst_sample_unref(sample);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* e = nullptr;
        gst_message_parse_error(message, &e, nullptr);
        *error = e ? e->message : "error";
        if (e)
            g_error_free(e);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (pictures.empty() && error->empty())
        *error = "no picture";
    return pictures;
}
