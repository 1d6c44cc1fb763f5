/*
 * Lists and changes a camera's picture controls, works out the video modes that caps allow, and
 * holds the process-wide demo settings and recording codec. V4L2 requests go through Call, which
 * remembers a lost device so that later requests fail at once. The demo camera offers the same
 * List and Set but works on two atomics, which DemoSceneStep turns into a step per frame.
 * VideoModesFromCaps tries candidate sizes against each caps structure, gathers rates for those
 * that fit, then sorts and removes duplicates. The codec's fields belong together, so a mutex
 * guards them as one value.
 */
#include "camera_controls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "demo_scene.h"
#include "gst_ref.h"

// ---------------------------------------------------------------------------------------------
// V4L2 controls

std::unique_ptr<V4l2CameraControls> V4l2CameraControls::Open(const std::string& devicePath)
{
    if (devicePath.empty())
        return nullptr;
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // The lambda takes the descriptor by value because the object that will own it does not exist
    // yet; m_fd is set afterwards for the destructor. EINTR means that a signal interrupted the
    // call, not that the device refused, so the request is repeated.
    auto controls = std::make_unique<V4l2CameraControls>([fd](unsigned long request, void* arg) {
        int r;
        do
            r = ::ioctl(fd, request, arg);
        while (r < 0 && errno == EINTR);
        return r;
    });
    controls->m_fd = fd;
    return controls;
}

V4l2CameraControls::~V4l2CameraControls()
{
    // An object built directly from an ioctl function keeps m_fd at -1 and has no descriptor to
    // close.
    if (m_fd >= 0)
        ::close(m_fd);
}

int V4l2CameraControls::Call(unsigned long request, void* arg)
{
    // m_gone is never reset: a camera that is plugged in again needs a new object.
    if (m_gone)
        return -1;
    // Cleared first, so that a function returning -1 without setting errno is not taken for ENODEV
    // left over from an earlier call.
    errno = 0;
    const int r = m_ioctl(request, arg);
    if (r < 0 && errno == ENODEV)
        m_gone = true;
    return r;
}

namespace {

// strnlen stops at the first zero byte or at size, so a name that fills its whole array without a
// terminator is not read past the end.
std::string FixedText(const uint8_t* text, size_t size)
{
    const char* s = reinterpret_cast<const char*>(text);
    return std::string(s, strnlen(s, size));
}

}  // namespace

// Walks the driver's controls in id order, or probes known id ranges when the very first query
// fails. Both ways pass each control to add, which filters it, puts its limits in order and reads
// its value. If the device disappears midway the result is empty, not a partial list.
std::vector<CameraControl> V4l2CameraControls::List()
{
    std::vector<CameraControl> out;
    auto add = [&](const v4l2_queryctrl& q) {
        if (q.flags & V4L2_CTRL_FLAG_DISABLED)
            return;
        CameraControl c;
        switch (q.type) {
        case V4L2_CTRL_TYPE_INTEGER:
            c.kind = CameraControl::Kind::Integer;
            break;
        case V4L2_CTRL_TYPE_BOOLEAN:
            c.kind = CameraControl::Kind::Boolean;
            break;
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU:
            c.kind = CameraControl::Kind::Menu;
            break;
        default:
            return;     // buttons, 64-bit values, strings, class headers: not picture settings
        }
        c.id = q.id;
        c.name = FixedText(q.name, sizeof q.name);
        c.minimum = q.minimum;
        // std::clamp needs minimum <= maximum, so the limits are put in order before the default
        // is clamped. Minimum 10, maximum 5 and default 7 become the range 10..10 with default 10.
        c.maximum = std::max(q.minimum, q.maximum);
        c.step = q.step > 0 ? q.step : 1;
        c.defaultValue = std::clamp(q.default_value, c.minimum, c.maximum);
        c.readOnly = (q.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED)) != 0;
        if (c.kind == CameraControl::Kind::Menu) {
            // Items may have gaps; an item the driver does not know is left out. At most 256.
            for (int32_t i = c.minimum; i <= c.maximum && i - c.minimum < 256; ++i) {
                v4l2_querymenu m{};
                m.id = q.id;
                m.index = static_cast<uint32_t>(i);
                if (Call(VIDIOC_QUERYMENU, &m) != 0)
                    continue;
                // An integer menu fills the number in the union that it shares with the name, so
                // the number is turned into text. The stored key is the item's index in both
                // cases, since that is what VIDIOC_S_CTRL expects.
                if (q.type == V4L2_CTRL_TYPE_INTEGER_MENU)
                    c.menu.emplace_back(i, std::to_string(m.value));
                else
                    c.menu.emplace_back(i, FixedText(m.name, sizeof m.name));
            }
            if (c.menu.empty())
                return;
        }
        v4l2_control value{};
        value.id = q.id;
        // A control whose value cannot be read stays in the list and shows its default.
        c.value = Call(VIDIOC_G_CTRL, &value) == 0 ? value.value : c.defaultValue;
        out.push_back(std::move(c));
    };

    v4l2_queryctrl q{};
    // With this flag the driver returns the first control with an id above the one given, so a
    // bare flag asks for the lowest. Each answer's id, with the flag added again, asks for the
    // next until the query fails.
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    bool walked = false;
    uint32_t previous = 0;
    for (int n = 0; n < 1024 && !m_gone; ++n) {
        if (Call(VIDIOC_QUERYCTRL, &q) != 0)
            break;
        walked = true;
        // Ids must rise strictly. Without this check a driver that repeats one control would add
        // it again on each pass until the limit of 1024.
        const uint32_t id = q.id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
        if (id <= previous)
            break;      // a driver that does not move on
        previous = id;
        add(q);
        q = v4l2_queryctrl{};
        q.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    if (!walked && !m_gone) {
        // A driver without the walk: ask the user and camera controls one by one.
        auto probe = [&](uint32_t first, uint32_t last) {
            for (uint32_t id = first; id < last && !m_gone; ++id) {
                v4l2_queryctrl one{};
                one.id = id;
                if (Call(VIDIOC_QUERYCTRL, &one) == 0)
                    add(one);
            }
        };
        // The upper bound is exclusive: V4L2_CID_LASTP1 itself is not asked, and the camera class
        // is probed at offsets 1 to 63.
        probe(V4L2_CID_BASE, V4L2_CID_LASTP1);
        probe(V4L2_CID_CAMERA_CLASS_BASE + 1, V4L2_CID_CAMERA_CLASS_BASE + 64);
    }
    if (m_gone)
        out.clear();
    return out;
}

// The value is passed on without a range check; the driver decides whether to accept it.
bool V4l2CameraControls::Set(uint32_t id, int32_t value)
{
    v4l2_control c{};
    c.id = id;
    c.value = value;
    return Call(VIDIOC_S_CTRL, &c) == 0;
}

// ---------------------------------------------------------------------------------------------
// The demo camera's live settings

namespace {
// Relaxed order is enough because neither value guards other data. A reader may briefly see a new
// speed with the old pause switch.
std::atomic<int> g_demoSpeed{1};
std::atomic<bool> g_demoPaused{false};
}  // namespace

DemoLiveSettings GetDemoLiveSettings()
{
    return DemoLiveSettings{g_demoSpeed.load(std::memory_order_relaxed), g_demoPaused.load(std::memory_order_relaxed)};
}

void SetDemoLiveSettings(const DemoLiveSettings& settings)
{
    // Out-of-range speeds are pulled in: 9 is stored as 4, and -1 as 0.
    g_demoSpeed.store(std::clamp(settings.speed, 0, kDemoSpeedMax), std::memory_order_relaxed);
    g_demoPaused.store(settings.paused, std::memory_order_relaxed);
}

// A pause does not touch the stored speed, so at speed 3 the step goes to 0 and returns to 3
// afterwards.
int DemoSceneStep()
{
    return g_demoPaused.load(std::memory_order_relaxed) ? 0 : g_demoSpeed.load(std::memory_order_relaxed);
}

std::vector<CameraControl> DemoCameraControls::List()
{
    const DemoLiveSettings s = GetDemoLiveSettings();
    CameraControl speed;
    speed.id = kSpeed;
    speed.name = "動きの速さ";
    speed.kind = CameraControl::Kind::Integer;
    speed.minimum = 0;
    speed.maximum = kDemoSpeedMax;
    speed.defaultValue = DemoLiveSettings{}.speed;
    speed.value = s.speed;
    CameraControl paused;
    paused.id = kPaused;
    paused.name = "静止画にする";
    paused.kind = CameraControl::Kind::Boolean;
    paused.minimum = 0;
    paused.maximum = 1;
    paused.defaultValue = 0;
    paused.value = s.paused ? 1 : 0;
    return {speed, paused};
}

// Refuses bad values where SetDemoLiveSettings would clamp them: speed 5 returns false and changes
// nothing. Both settings are read, one is changed and both are written back, so calls must not
// overlap.
bool DemoCameraControls::Set(uint32_t id, int32_t value)
{
    DemoLiveSettings s = GetDemoLiveSettings();
    if (id == kSpeed && value >= 0 && value <= kDemoSpeedMax)
        s.speed = value;
    else if (id == kPaused && (value == 0 || value == 1))
        s.paused = value == 1;
    else
        return false;
    SetDemoLiveSettings(s);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Video modes

namespace {

constexpr std::pair<int, int> kCommonSizes[] = {{160, 120}, {176, 144}, {320, 180}, {320, 240}, {352, 288},
                                                {424, 240}, {640, 360}, {640, 480}, {800, 448}, {800, 600},
                                                {848, 480}, {960, 540}, {1024, 576}, {1024, 768}, {1280, 720},
                                                {1280, 960}, {1280, 1024}, {1600, 1200}, {1920, 1080}};
constexpr std::pair<int, int> kCommonRates[] = {{60, 1}, {50, 1}, {30, 1}, {25, 1}, {20, 1}, {15, 1}, {10, 1}, {5, 1}};

// The rates of a framerate field: a fraction, a list of them, or a range (the common rates
// inside it).
void CollectRates(const GValue* v, std::vector<std::pair<int, int>>& rates)
{
    // A structure without a framerate field arrives as null and adds no rate.
    if (!v)
        return;
    if (GST_VALUE_HOLDS_FRACTION(v)) {
        const int n = gst_value_get_fraction_numerator(v), d = gst_value_get_fraction_denominator(v);
        // GStreamer writes a variable frame rate as 0/1, which is no rate to choose and is skipped
        // here.
        if (n > 0 && d > 0)
            rates.emplace_back(n, d);
    } else if (GST_VALUE_HOLDS_LIST(v)) {
        for (guint i = 0; i < gst_value_list_get_size(v); ++i)
            CollectRates(gst_value_list_get_value(v, i), rates);
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(v)) {
        const GValue* lo = gst_value_get_fraction_range_min(v);
        const GValue* hi = gst_value_get_fraction_range_max(v);
        // Both ends count as inside: a range of 15/1 to 30/1 gives 30, 25, 20 and 15. The ends
        // themselves are added only if they are common rates.
        for (auto [n, d] : kCommonRates) {
            GValue f = G_VALUE_INIT;
            g_value_init(&f, GST_TYPE_FRACTION);
            gst_value_set_fraction(&f, n, d);
            const bool inside = gst_value_compare(&f, lo) != GST_VALUE_LESS_THAN &&
                                gst_value_compare(&f, hi) != GST_VALUE_GREATER_THAN;
            g_value_unset(&f);
            if (inside)
                rates.emplace_back(n, d);
        }
    }
}

// Compares the fractions exactly by cross-multiplying in 64 bits. For 30/1 against 30000/1001 that
// is 30030 > 30000, so 30/1 comes first. Denominators must be positive, which CollectRates
// ensures.
bool FasterRate(std::pair<int, int> a, std::pair<int, int> b)
{
    return int64_t{a.first} * b.second > int64_t{b.first} * a.second;
}

}  // namespace

std::vector<VideoMode> VideoModesFromCaps(const GstCaps* caps)
{
    std::vector<VideoMode> modes;
    if (!caps || gst_caps_is_any(caps))
        return modes;
    // The connection asks for raw pictures whenever the camera offers any; JPEG only otherwise.
    bool raw = false;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i)
        raw = raw || gst_structure_has_name(gst_caps_get_structure(caps, i), "video/x-raw");
    const char* media = raw ? "video/x-raw" : "image/jpeg";

    // Finds the mode of this size or appends it, so structures that share a size merge their
    // rates. The reference is valid only until the next append.
    auto modeOf = [&](int w, int h) -> VideoMode& {
        for (VideoMode& m : modes)
            if (m.width == w && m.height == h)
                return m;
        modes.push_back(VideoMode{w, h, {}});
        return modes.back();
    };
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* st = gst_caps_get_structure(caps, i);
        if (!gst_structure_has_name(st, media))
            continue;
        std::vector<std::pair<int, int>> sizes;
        int w = 0, h = 0;
        // Both dimensions must be single integers; otherwise the common sizes are tried. A fixed
        // width of 640 with heights 1 to 1080 leaves 640 x 360 and 640 x 480 after the
        // intersection.
        if (gst_structure_get_int(st, "width", &w) && gst_structure_get_int(st, "height", &h))
            sizes.emplace_back(w, h);
        else
            sizes.assign(std::begin(kCommonSizes), std::end(kCommonSizes));
        // The new caps take ownership of the structure, so they get a copy while the caller's caps
        // keep theirs.
        GstMiniPtr<GstCaps> one(gst_caps_new_full(gst_structure_copy(st), nullptr));
        for (auto [cw, ch] : sizes) {
            if (cw <= 0 || ch <= 0)
                continue;
            GstMiniPtr<GstCaps> want(gst_caps_new_simple(media, "width", G_TYPE_INT, cw, "height", G_TYPE_INT, ch, nullptr));
            GstMiniPtr<GstCaps> both(gst_caps_intersect(one.get(), want.get()));
            if (!both || gst_caps_is_empty(both.get()))
                continue;
            VideoMode& mode = modeOf(cw, ch);
            for (guint k = 0; k < gst_caps_get_size(both.get()); ++k)
                CollectRates(gst_structure_get_value(gst_caps_get_structure(both.get(), k), "framerate"), mode.rates);
        }
    }
    for (VideoMode& m : modes) {
        std::sort(m.rates.begin(), m.rates.end(), FasterRate);
        // unique compares neighbours only, so it relies on the sort before it. 30/1 and 60/2 count
        // as equal, since 30 * 2 == 60 * 1.
        m.rates.erase(std::unique(m.rates.begin(), m.rates.end(),
                                  [](auto a, auto b) { return int64_t{a.first} * b.second == int64_t{b.first} * a.second; }),
                      m.rates.end());
    }
    std::sort(modes.begin(), modes.end(), [](const VideoMode& a, const VideoMode& b) {
        const int64_t pa = int64_t{a.width} * a.height, pb = int64_t{b.width} * b.height;
        // Equal areas are ordered by width: 480 x 480 comes before 640 x 360, both 230400 pixels.
        return pa != pb ? pa < pb : a.width < b.width;
    });
    return modes;
}

std::vector<VideoMode> DemoVideoModes()
{
    // Listed by rising area, because the result is not sorted afterwards.
    static constexpr std::pair<int, int> kDemoSizes[] = {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {424, 240}, {640, 360},
                                                         {640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};
    std::vector<VideoMode> modes;
    for (auto [w, h] : kDemoSizes)
        modes.push_back(VideoMode{w, h, {{kDemoFramesPerSecond, 1}}});
    return modes;
}

// ---------------------------------------------------------------------------------------------
// Recording codec

namespace {
std::mutex g_codecMutex;
RecordingCodec g_codec;
}  // namespace

RecordingCodec CurrentRecordingCodec()
{
    // The copy is made under the lock, so a reader never gets the codec of one call with the
    // quality of another.
    std::lock_guard lock(g_codecMutex);
    return g_codec;
}

void SetRecordingCodec(const RecordingCodec& codec)
{
    std::lock_guard lock(g_codecMutex);
    g_codec.codec = codec.codec;
    g_codec.quality = std::clamp(codec.quality, 1, 100);
    g_codec.h264Quality = codec.h264Quality;
}
