// Every test program that links this fails when it ends with a GStreamer pipeline still alive:
// one of ours that was not released. GStreamer's leaks tracer, watching pipelines only, is
// switched on before anything starts GStreamer (unless GST_TRACERS is set already); after
// the last test the program waits a moment for pipelines that other threads are still
// releasing, then names those left.
#pragma once

#include <string>
#include <vector>

// The pipelines alive now, each as "(GstPipeline) name"; empty when GStreamer has not been
// started or the tracer is not running.
std::vector<std::string> LivePipelines();

// Whether the tracer runs in this process, so that LivePipelines can see anything.
bool PipelineTracerRuns();
