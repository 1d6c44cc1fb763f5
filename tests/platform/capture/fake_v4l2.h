// A V4L2 device's control interface in memory: answers VIDIOC_QUERYCTRL (with the
// V4L2_CTRL_FLAG_NEXT_CTRL walk), VIDIOC_QUERYMENU, VIDIOC_G_CTRL and VIDIOC_S_CTRL as a
// driver does, so the control code runs through its real V4L2 path without a camera.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <linux/videodev2.h>

// Keeps a camera's controls in a list and answers control requests from it, reporting failure as
// ioctl does: -1 with the reason in errno. A request looks its control up by id or, for the walk,
// takes the first one above the given id, so the list must be in ascending id order. An accepted
// write stays in the list and shows in later queries and reads. The device's switches bring on
// failures for a test, and the function at the end builds a device with ordinary and awkward
// controls.
struct FakeV4l2Control {
    uint32_t id;
    uint32_t type;
    std::string name;
    int32_t minimum, maximum, step, defaultValue, value;
    uint32_t flags = 0;
    std::map<uint32_t, std::string> menu = {};     // index -> name (gaps allowed)
    std::map<uint32_t, int64_t> integerMenu = {};  // index -> value
};

struct FakeV4l2Device {
    std::vector<FakeV4l2Control> controls;    // in ascending id order
    bool unplugged = false;                   // every call fails with ENODEV
    bool noWalk = false;                      // V4L2_CTRL_FLAG_NEXT_CTRL not understood
    bool stuckWalk = false;                   // the walk keeps answering the first control
    int sets = 0;                             // VIDIOC_S_CTRL calls that changed a value

    // The pointer leads into the list, so a write through it changes the device; it no longer
    // holds once controls are added, removed or sorted.
    FakeV4l2Control* Find(uint32_t id)
    {
        for (auto& c : controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    int Ioctl(unsigned long request, void* arg)
    {
        // Comes before the request is looked at, so a test can set the switch midway and even an
        // unknown request then gives ENODEV.
        if (unplugged) {
            errno = ENODEV;
            return -1;
        }
        if (request == VIDIOC_QUERYCTRL) {
            auto* q = static_cast<v4l2_queryctrl*>(arg);
            const FakeV4l2Control* c = nullptr;
            if (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) {
                if (noWalk)
                    return Fail(EINVAL);
                // The flag shares the field with the last id seen; what is left is the lower
                // bound. Starting from 0 gives the first control, and asking with the last
                // control's id finds nothing, which ends the walk with EINVAL.
                const uint32_t after = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
                for (const auto& k : controls)
                    if (k.id > after || (stuckWalk && !controls.empty())) {
                        // A stuck walk gets here on the loop's first turn whatever the id, so it
                        // never reaches EINVAL and the caller needs its own way to stop.
                        c = stuckWalk ? &controls.front() : &k;
                        break;
                    }
            } else {
                c = Find(q->id);
            }
            if (!c)
                return Fail(EINVAL);
            *q = v4l2_queryctrl{};
            // The id goes back without the walk flag, so the caller must set the flag again to ask
            // for the next control.
            q->id = c->id;
            q->type = c->type;
            // As the driver fills it: the name, zero-padded, unterminated only when it fills all 32 bytes.
            std::memcpy(q->name, c->name.data(), std::min(c->name.size(), sizeof q->name));
            q->minimum = c->minimum;
            q->maximum = c->maximum;
            q->step = c->step;
            q->default_value = c->defaultValue;
            // Disabled and inactive controls are reported like the others; the caller has to look
            // at the flags.
            q->flags = c->flags;
            return 0;
        }
        if (request == VIDIOC_QUERYMENU) {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            FakeV4l2Control* c = Find(m->id);
            if (!c)
                return Fail(EINVAL);
            // An index in neither map gives EINVAL, so the range alone doesn't tell which entries
            // exist: Auto Exposure below runs from 0 to 3, but only 1 and 3 answer.
            if (auto it = c->menu.find(m->index); it != c->menu.end()) {
                std::strncpy(reinterpret_cast<char*>(m->name), it->second.c_str(), sizeof m->name);
                return 0;
            }
            if (auto it = c->integerMenu.find(m->index); it != c->integerMenu.end()) {
                // In v4l2_querymenu the value shares its bytes with the name, so the caller must
                // know from the control's type which one was filled.
                m->value = it->second;
                return 0;
            }
            return Fail(EINVAL);
        }
        if (request == VIDIOC_G_CTRL || request == VIDIOC_S_CTRL) {
            auto* v = static_cast<v4l2_control*>(arg);
            FakeV4l2Control* c = Find(v->id);
            if (!c)
                return Fail(EINVAL);
            if (request == VIDIOC_G_CTRL) {
                v->value = c->value;
                return 0;
            }
            if (c->flags & V4L2_CTRL_FLAG_READ_ONLY)
                return Fail(EACCES);
            // Only the range counts, not the step: Contrast below takes 42 although its step is 5.
            // An inactive control can be written too.
            if (v->value < c->minimum || v->value > c->maximum)
                return Fail(ERANGE);
            c->value = v->value;
            // Counts each accepted write, also one that repeats the current value; refused writes
            // have returned before this.
            ++sets;
            // As drivers do: the manual white balance counts only without the automatic one.
            if (v->id == V4L2_CID_AUTO_WHITE_BALANCE)
                if (FakeV4l2Control* t = Find(V4L2_CID_WHITE_BALANCE_TEMPERATURE)) {
                    // The change shows only in the next query of the temperature control, so flags
                    // read before this write are out of date.
                    if (v->value)
                        t->flags |= V4L2_CTRL_FLAG_INACTIVE;
                    else
                        t->flags &= ~V4L2_CTRL_FLAG_INACTIVE;
                }
            return 0;
        }
        return Fail(ENOTTY);
    }

    static int Fail(int e)
    {
        errno = e;
        return -1;
    }
};

// Controls of a typical web camera, with the cases a dialog must cope with.
inline FakeV4l2Device TypicalWebCamera()
{
    FakeV4l2Device d;
    // The five numbers are minimum, maximum, step, default and current value. Brightness runs from
    // -64 to 64 and stands at 10 with a default of 0, so going back to the default makes a visible
    // difference.
    d.controls = {
        {V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0, 0, V4L2_CTRL_FLAG_READ_ONLY},
        {V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 0, 10},
        {V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 95, 5, 32, 40},
        {V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER, "Saturation", 0, 100, 1, 50, 50, V4L2_CTRL_FLAG_DISABLED},
        {V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN, "White Balance, Automatic", 0, 1, 1, 1, 1},
        {V4L2_CID_DO_WHITE_BALANCE, V4L2_CTRL_TYPE_BUTTON, "Do White Balance", 0, 0, 0, 0, 0},
        {V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 3, 1, 1, 2, 0,
         {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}}},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, "White Balance Temperature", 2800, 6500, 10,
         4600, 4600, V4L2_CTRL_FLAG_INACTIVE},
        {V4L2_CID_EXPOSURE_AUTO, V4L2_CTRL_TYPE_MENU, "Auto Exposure", 0, 3, 1, 3, 3, 0,
         {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}},
        {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time, Absolute", 3, 2047, 1, 250, 312},
        {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Focus, Absolute", 0, 250, 5, 0, 125},
        {V4L2_CID_ZOOM_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER_MENU, "Zoom", 0, 1, 1, 0, 0, 0, {}, {{0, 100}, {1, 200}}},
        {V4L2_CID_PAN_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER64, "Pan, Absolute", 0, 0, 0, 0, 0},
    };
    // The walk needs ascending ids, and the list above isn't in that order: Pan comes last there
    // but has a lower id than Focus and Zoom.
    std::sort(d.controls.begin(), d.controls.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return d;
}
