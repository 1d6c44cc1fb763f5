// GStreamer's start, shared by everything in the process that speaks GStreamer.
#pragma once

// Initialises GStreamer once for the whole process; later calls only return the result.
// False when GStreamer cannot run.
bool EnsureGStreamer();
