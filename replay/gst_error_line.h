// The text of a GStreamer error message as the replay tool prints it: on one line.
#pragma once

#include <gst/gst.h>

#include <algorithm>
#include <string>

#include "gst_ref.h"

// GStreamer texts can span lines; the tool prints one line per message.
inline std::string OneLine(const char* text)
{
    std::string s = text ? text : "";
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

// The message of an error message, on one line; fallback when it carries none.
inline std::string ErrorLine(GstMessage* error, const char* fallback)
{
    GError* rawError = nullptr;
    gchar* rawDebug = nullptr;
    gst_message_parse_error(error, &rawError, &rawDebug);
    GErrorPtr gerror(rawError);
    GCharPtr debug(rawDebug);
    return gerror ? OneLine(gerror->message) : fallback;
}
