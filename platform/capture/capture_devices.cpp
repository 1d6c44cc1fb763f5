/*
 * Builds the list of capture drivers from the GStreamer device monitor, the demo camera and the
 * configured URI sources, and keeps it for a short time. Readers get a shared pointer to a
 * constant list, so one they hold stays unchanged when a newer list replaces it. One mutex guards
 * the shared state, and the functions ending in Locked expect it to be held already. Changing the
 * mode or the sources discards the kept list, and the next request probes again.
 */
#include "capture_devices.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <QString>

#include "demo_scene.h"

namespace {

std::mutex g_mutex;     // guards everything below
bool g_modeSet = false;
DemoCameraMode g_mode = DemoCameraMode::Auto;
DemoCameraOptions g_demoOptions;
bool g_demoOptionsRead = false;
std::shared_ptr<const std::vector<CaptureDevice>> g_list;
std::chrono::steady_clock::time_point g_listTime;
std::vector<ConfiguredSource> g_sources;
// Also raised when the configured sources change, since they are part of the list.
uint64_t g_modeGeneration = 0;      // counts mode changes, so a probe of an old mode is not kept

// Long enough for a caller stepping through the indices with capGetDriverDescription to be served
// from one probe instead of one per index.
constexpr auto kListLifetime = std::chrono::seconds(2);

DemoCameraMode ModeFromEnvironment()
{
    const char* v = std::getenv("SUVANE_DEMO_CAMERA");
    if (!v)
        return DemoCameraMode::Auto;
    if (!std::strcmp(v, "1") || !std::strcmp(v, "on"))
        return DemoCameraMode::On;
    if (!std::strcmp(v, "0") || !std::strcmp(v, "off"))
        return DemoCameraMode::Off;
    if (!std::strcmp(v, "only"))
        return DemoCameraMode::Only;
    return DemoCameraMode::Auto;
}

// SUVANE_DEMO_SIZE=WxH picks the demo camera's frame size (a test hook until the format
// dialog offers the sizes); anything unreadable or out of range keeps 320 x 240.
void ReadDemoSizeLocked()
{
    // Runs once. SetDemoCameraOptions sets the same flag, so the environment cannot overwrite
    // options set by the program.
    if (g_demoOptionsRead)
        return;
    g_demoOptionsRead = true;
    const char* v = std::getenv("SUVANE_DEMO_SIZE");
    int w = 0, h = 0;
    // Both numbers must be read and in range before either is stored: "640" alone gives a count of
    // 1 and leaves width and height as they were.
    if (v && std::sscanf(v, "%dx%d", &w, &h) == 2 && w >= kDemoMinSize && w <= kDemoMaxSize && h >= kDemoMinSize &&
        h <= kDemoMaxSize) {
        g_demoOptions.width = w;
        g_demoOptions.height = h;
    }
}

DemoCameraMode ModeLocked()
{
    // The environment is looked at on first use only; a mode set by SetDemoCameraMode before that
    // keeps it from being read at all.
    if (!g_modeSet) {
        g_mode = ModeFromEnvironment();
        g_modeSet = true;
    }
    return g_mode;
}

std::wstring Wide(const gchar* utf8)
{
    return utf8 ? QString::fromUtf8(utf8).toStdWString() : std::wstring();
}

std::vector<CaptureDevice> ProbeCameras()
{
    std::vector<CaptureDevice> out;
    // No GStreamer counts as no cameras, which in Auto mode brings in the demo camera.
    if (!EnsureGStreamer())
        return out;
    GstObjectPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
    if (!monitor)
        return out;
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor.get());
    for (GList* l = devices; l; l = l->next) {
        auto* dev = GST_DEVICE(l->data);
        CaptureDevice d;
        GCharPtr name(gst_device_get_display_name(dev));
        d.name = Wide(name.get());
        GstStructure* props = gst_device_get_properties(dev);
        if (props) {
            const gchar* path = gst_structure_get_string(props, "device.path");
            if (!path)
                path = gst_structure_get_string(props, "api.v4l2.path");
            const gchar* api = gst_structure_get_string(props, "device.api");
            // The device path tells two cameras of the same name apart; the API name stands in
            // when there is none. The strings belong to props, so they are converted before it is
            // freed.
            d.version = Wide(path ? path : api);
            gst_structure_free(props);
        }
        // The entry takes its own reference, because freeing the list below drops the one held
        // there.
        d.device = AddRef(dev);
        out.push_back(std::move(d));
    }
    g_list_free_full(devices, gst_object_unref);
    return out;
}

CaptureDevice DemoEntry()
{
    CaptureDevice d;
    d.name = kDemoCameraName;
    d.version = L"1.0";
    d.demo = true;
    return d;
}

}  // namespace

void SetDemoCameraMode(DemoCameraMode mode)
{
    std::lock_guard lock(g_mutex);
    g_mode = mode;
    g_modeSet = true;
    ++g_modeGeneration;
    g_list.reset();
}

void SetConfiguredSources(std::vector<ConfiguredSource> sources)
{
    std::lock_guard lock(g_mutex);
    // An unchanged set keeps the current list, and with it the indices already handed out.
    if (sources == g_sources)
        return;
    g_sources = std::move(sources);
    ++g_modeGeneration;
    g_list.reset();
}

DemoCameraMode CurrentDemoCameraMode()
{
    std::lock_guard lock(g_mutex);
    return ModeLocked();
}

bool SetDemoCameraOptions(const DemoCameraOptions& options)
{
    if (options.width < kDemoMinSize || options.width > kDemoMaxSize || options.height < kDemoMinSize ||
        options.height > kDemoMaxSize)
        return false;
    std::lock_guard lock(g_mutex);
    g_demoOptionsRead = true;
    g_demoOptions = options;
    return true;
}

DemoCameraOptions GetDemoCameraOptions()
{
    std::lock_guard lock(g_mutex);
    ReadDemoSizeLocked();
    return g_demoOptions;
}

std::shared_ptr<const std::vector<CaptureDevice>> CaptureDeviceList()
{
    std::unique_lock lock(g_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (g_list && now - g_listTime < kListLifetime)
        return g_list;
    const DemoCameraMode mode = ModeLocked();
    const uint64_t generation = g_modeGeneration;
    // Copied under the lock, as another thread may replace the sources during the probe.
    const std::vector<ConfiguredSource> sources = g_sources;
    lock.unlock();

    // Probing may take a moment: done without the lock.
    std::vector<CaptureDevice> cameras;
    if (mode != DemoCameraMode::Only)
        cameras = ProbeCameras();
    auto list = std::make_shared<std::vector<CaptureDevice>>();
    const bool demo = mode == DemoCameraMode::Only || mode == DemoCameraMode::On ||
                      (mode == DemoCameraMode::Auto && cameras.empty());
    if (demo)
        list->push_back(DemoEntry());
    // The demo camera uses up one place: in mode On with 10 cameras found, the list holds it and
    // the first 9. The URI sources added afterwards are not counted against this limit.
    for (auto& c : cameras)
        if (list->size() < static_cast<size_t>(kMaxCaptureDrivers))
            list->push_back(std::move(c));
    for (const ConfiguredSource& s : sources) {
        CaptureDevice d;
        d.name = s.name;
        d.version = L"URI";
        d.uri = s.uri;
        list->push_back(std::move(d));
    }

    lock.lock();
    // If the mode or sources changed during the probe, the result goes to this caller but is not
    // kept. The time is taken after probing, so a slow probe does not shorten the list's lifetime.
    if (generation == g_modeGeneration) {
        g_list = list;
        g_listTime = std::chrono::steady_clock::now();
    }
    return list;
}

std::shared_ptr<const std::vector<CaptureDevice>> LastCaptureDeviceList()
{
    {
        // The inner block releases the mutex before CaptureDeviceList locks it again; std::mutex
        // is not recursive.
        std::lock_guard lock(g_mutex);
        if (g_list)
            return g_list;
    }
    return CaptureDeviceList();
}

bool capGetDriverDescription(int index, std::wstring& name, std::wstring& version)
{
    name.clear();
    version.clear();
    if (index < 0 || index >= kMaxCaptureDrivers)
        return false;
    // Name and version come from one snapshot, so they describe the same device even if the list
    // is replaced meanwhile.
    const auto list = CaptureDeviceList();
    if (static_cast<size_t>(index) >= list->size())
        return false;
    name = (*list)[index].name;
    version = (*list)[index].version;
    return true;
}
