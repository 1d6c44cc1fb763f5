// Every test program that links this fails when it ends with a GStreamer element (a pipeline
// or any element in it) still alive: one of ours that was not released. GStreamer's leaks
// tracer, watching elements only, is switched on before anything starts GStreamer (unless
// GST_TRACERS is set already); after the last test the program waits a moment for elements
// that other threads are still releasing, then names those left.
#pragma once

#include <string>
#include <vector>

// The elements alive now, each as "(GstPipeline) name"; empty when GStreamer has not been
// started or the tracer is not running.
std::vector<std::string> LiveElements();

// Whether the tracer runs in this process, so that LiveElements can see anything.
bool ElementTracerRuns();
