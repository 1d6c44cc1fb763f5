/*
 * Runs gst_init_check under a once flag, so concurrent first callers wait and then read the same
 * stored result.
 */
#include "gst_init.h"

#include <gst/gst.h>

#include <mutex>

#include "gst_ref.h"

bool EnsureGStreamer()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        GError* rawError = nullptr;
        ready = gst_init_check(nullptr, nullptr, &rawError);
        GErrorPtr error(rawError);   // taken over; nothing to report it to
    });
    return ready;
}
