// The pipeline check that every test program carries: it sees our pipelines while they live,
// and a program that ends with one alive fails and names it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "gst_init.h"
#include "gst_pipeline_check.h"
#include "gst_ref.h"

namespace {

bool Alive(const std::string& pipeline)
{
    // A snapshot taken at each call, so a check after a reset sees the new state.
    const std::vector<std::string> alive = LivePipelines();
    return std::find(alive.begin(), alive.end(), pipeline) != alive.end();
}

struct ProbeRun {
    // Without a stream from popen this remains -1, distinct from the 0 that the released run must
    // give.
    int status = -1;
    std::string output;
};

ProbeRun RunProbe(bool keep)
{
    // Sets the variable for this one command only, leaving the test's own environment as it was.
    // Standard error joins the captured output, so a report on either stream is found.
    const std::string command = std::string("SUVANE_PROBE_KEEP=") + (keep ? "1" : "0") + " '" PIPELINE_CHECK_PROBE "' 2>&1";
    ProbeRun run;
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return run;
    char chunk[512];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, out)) > 0;)
        run.output.append(chunk, n);
    const int status = pclose(out);
    // WEXITSTATUS has meaning only after a normal exit, hence the test first; signal 11 would give
    // 128 + 11 = 139.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace

TEST(PipelineCheck, SeesAPipelineWhileItLives)
{
    ASSERT_TRUE(EnsureGStreamer());
    ASSERT_TRUE(PipelineTracerRuns());
    GstObjectPtr<GstElement> pipeline = AdoptSink(gst_pipeline_new("seen-by-the-check"));
    // Held to the end of the test, so the count of 1 below, and the empty list after the reset,
    // hold with this element still alive.
    GstObjectPtr<GstElement> element = MakeElement("fakesink");   // elements are not counted
    EXPECT_TRUE(Alive("(GstPipeline) seen-by-the-check"));
    EXPECT_EQ(LivePipelines().size(), 1u);
    pipeline.reset();
    EXPECT_FALSE(Alive("(GstPipeline) seen-by-the-check"));
    EXPECT_TRUE(LivePipelines().empty());
}

TEST(PipelineCheck, AProgramEndingWithAPipelineAliveFailsAndNamesIt)
{
    // The same program without the leak must pass, which ties the failure of the second run to the
    // kept pipeline.
    const ProbeRun released = RunProbe(false);
    EXPECT_EQ(released.status, 0) << released.output;
    EXPECT_EQ(released.output.find("never released"), std::string::npos) << released.output;

    const ProbeRun kept = RunProbe(true);
    EXPECT_NE(kept.status, 0) << kept.output;
    EXPECT_NE(kept.output.find("a GStreamer pipeline was never released: (GstPipeline) kept-by-mistake"),
              std::string::npos)
        << kept.output;
}
