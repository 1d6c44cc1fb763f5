// The capture drivers the program can choose from, indices 0 to 9: the video sources the
// GStreamer device monitor finds (class "Video/Source"), and the built-in demo camera.
//
// The demo camera "Suvane Demo Camera" is listed when the monitor finds no camera. The
// environment variable SUVANE_DEMO_CAMERA, read when the list is first built, changes that:
//   unset, "auto"  the demo camera only when no camera is found (the default)
//   "1", "on"      the demo camera first (index 0), the cameras found after it
//   "0", "off"     never the demo camera
//   "only"         the demo camera alone; the device monitor is not asked
// SetDemoCameraMode overrides the variable for the rest of the process (tests use it).
// SUVANE_DEMO_SIZE=WxH (for example 640x480) sets the demo camera's frame size until
// SetDemoCameraOptions is called.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gst_init.h"
#include "gst_ref.h"

inline constexpr int kMaxCaptureDrivers = 10;
inline constexpr const wchar_t* kDemoCameraName = L"Suvane Demo Camera";

enum class DemoCameraMode { Auto, On, Off, Only };

void SetDemoCameraMode(DemoCameraMode mode);
DemoCameraMode CurrentDemoCameraMode();

// How the demo camera behaves at its next connection.
struct DemoCameraOptions {
    int width = 320;                // frame size, kDemoMinSize .. kDemoMaxSize
    int height = 240;
    bool failAtConnect = false;     // test hook: the device reports itself busy when opened
    int failAfterFrames = -1;       // test hook: after this many frames the device fails (-1: never)
    int burstFrames = 1;            // test hook: frames sent back to back, then a pause as long as they
                                    // last (a network camera's bursts); 1: one frame every 1/15 s
};
// False (and nothing changes) when the size is outside what the scene can draw.
bool SetDemoCameraOptions(const DemoCameraOptions& options);
DemoCameraOptions GetDemoCameraOptions();

// Description of driver `index` (0 to 9): true and its name and version when present, false
// and both texts empty otherwise.
bool capGetDriverDescription(int index, std::wstring& name, std::wstring& version);

// One entry of the driver list.
struct CaptureDevice {
    std::wstring name;
    std::wstring version;
    bool demo = false;
    GstObjectPtr<GstDevice> device;     // null for the demo camera and a URI source
    std::string uri;                    // a URI source (source_uri.h), else empty
};

// A network camera or video file of the profile, listed after the local cameras.
struct ConfiguredSource {
    std::wstring name;
    std::string uri;
    friend bool operator==(const ConfiguredSource&, const ConfiguredSource&) = default;
};
// The URI sources of the driver list from now on (the profile's [Sources]). Any thread.
void SetConfiguredSources(std::vector<ConfiguredSource> sources);

// The driver list: at most kMaxCaptureDrivers local cameras (the demo camera among them), then
// the configured URI sources. The list is probed again when it is
// older than two seconds or the demo camera mode changed. Any thread.
std::shared_ptr<const std::vector<CaptureDevice>> CaptureDeviceList();

// The list last probed, so that an index read from capGetDriverDescription still names the
// same driver when it is connected later (after the user chose it); probed now when there is
// none yet. Any thread.
std::shared_ptr<const std::vector<CaptureDevice>> LastCaptureDeviceList();

