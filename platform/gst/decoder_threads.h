// A libav decoder (H.264, H.265, MPEG-4: avdec_*) left to itself decodes on as many threads as
// the machine has processors; a program kept to fewer (taskset, a container's share) then
// switches between threads that cannot run at once, and with frame threads waits a frame longer
// for each of them. Told the processors the calling thread may run on, it decodes as ffmpeg
// counts them. Any other element is left as it is.
#pragma once

#include <sched.h>

#include <string_view>

#include <gst/gst.h>

inline void FitDecoderThreadsToProcessors(GstElement* element)
{
    GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
    if (!factory || !std::string_view(GST_OBJECT_NAME(factory)).starts_with("avdec_") ||
        !g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads"))
        return;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        g_object_set(element, "max-threads", gint{CPU_COUNT(&allowed)}, nullptr);
}
