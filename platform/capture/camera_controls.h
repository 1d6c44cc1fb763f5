// What the driver's own dialogs work on: a camera's picture controls, the video modes a source
// can deliver, the demo camera's live settings and the codec of the recordings.
//
// Picture controls. A V4L2 camera's controls (brightness, contrast, exposure, white balance,
// focus, ...) are enumerated and changed through the V4L2 control interface of its device node,
// opened for that purpose next to the stream GStreamer runs (V4L2 allows that). The device is
// reached through one ioctl function, so the same enumeration runs against a fake control list
// in tests. The demo camera's controls are its own live settings (speed, still scene).
//
// Threads: everything here runs on the user-interface thread, except the demo camera's live
// settings and the recording codec, which any thread may read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gst/gst.h>

#include "video_codec.h"

struct CameraControl {
    enum class Kind { Integer, Boolean, Menu };
    uint32_t id = 0;
    std::string name;        // UTF-8, as the device names it
    Kind kind = Kind::Integer;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t step = 1;
    int32_t defaultValue = 0;
    int32_t value = 0;       // current value
    bool readOnly = false;   // shown, but cannot be changed now (read-only, inactive or grabbed)
    std::vector<std::pair<int32_t, std::string>> menu;   // Menu: value and name of each item
};

class CameraControls {
public:
    virtual ~CameraControls() = default;
    // Every control the camera offers, with its current value; empty when there are none or
    // the camera cannot be asked.
    virtual std::vector<CameraControl> List() = 0;
    // Sets one control now; false when the camera refuses or is gone.
    virtual bool Set(uint32_t id, int32_t value) = 0;
    // Whether the camera can still be reached (false once it is unplugged or failed).
    virtual bool Reachable() = 0;
};

// ioctl(fd, request, arg) of a V4L2 device: 0, or -1 with errno set.
using V4l2Ioctl = std::function<int(unsigned long request, void* arg)>;

class V4l2CameraControls : public CameraControls {
public:
    explicit V4l2CameraControls(V4l2Ioctl ioctl) : m_ioctl(std::move(ioctl)) {}
    // Opens the device node (for example /dev/video0); null when it cannot be opened.
    static std::unique_ptr<V4l2CameraControls> Open(const std::string& devicePath);
    ~V4l2CameraControls() override;

    std::vector<CameraControl> List() override;
    bool Set(uint32_t id, int32_t value) override;
    bool Reachable() override { return !m_gone; }

private:
    int Call(unsigned long request, void* arg);

    V4l2Ioctl m_ioctl;
    int m_fd = -1;          // the device node opened by Open, closed with the object
    bool m_gone = false;    // the device answered ENODEV (unplugged)
};

// The demo camera's live settings: how many scene steps each frame advances (0 to 4; 0 holds
// the scene still) and a pause switch. Read by the demo camera for every frame; any thread.
inline constexpr int kDemoSpeedMax = 4;
struct DemoLiveSettings {
    int speed = 1;
    bool paused = false;
};
DemoLiveSettings GetDemoLiveSettings();
void SetDemoLiveSettings(const DemoLiveSettings& settings);
// Scene steps one frame advances under the current settings.
int DemoSceneStep();

// The demo camera's settings as controls: "動きの速さ" (0..4) and "静止画にする" (on, off).
class DemoCameraControls : public CameraControls {
public:
    static constexpr uint32_t kSpeed = 1;
    static constexpr uint32_t kPaused = 2;
    std::vector<CameraControl> List() override;
    bool Set(uint32_t id, int32_t value) override;
    bool Reachable() override { return true; }
};

// A video mode: a frame size and the frame rates offered at that size (numerator, denominator;
// empty when the source names none).
struct VideoMode {
    int width = 0;
    int height = 0;
    std::vector<std::pair<int, int>> rates;
};
// The modes in caps (raw or JPEG structures; fixed sizes and rates, lists, and ranges, of which
// the common sizes and rates that fall inside are taken), smallest first, rates fastest first.
std::vector<VideoMode> VideoModesFromCaps(const GstCaps* caps);
// The sizes the demo camera offers, at its 15 frames per second.
std::vector<VideoMode> DemoVideoModes();

// The codec of the recordings that start from now on in this run (the view keeps it in the
// profile): Motion JPEG at a quality of 1 to 100 (the default, at 85), H.264, or uncompressed
// 24-bit RGB. Any thread.
inline constexpr int kDefaultJpegQuality = 85;
struct RecordingCodec {
    CaptureCodec codec = CaptureCodec::MotionJpeg;
    int quality = kDefaultJpegQuality;
    H264Quality h264Quality = kDefaultH264Quality;
};
RecordingCodec CurrentRecordingCodec();
// The quality is clamped to 1..100.
void SetRecordingCodec(const RecordingCodec& codec);
