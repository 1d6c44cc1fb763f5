// The element check that every test program carries: it sees our pipelines and elements while
// they live, and a program that ends with one alive fails and names it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "gst_init.h"
#include "gst_element_check.h"
#include "gst_ref.h"

namespace {

// Compares whole entries, the type in parentheses included: "(GstFakeSink) sink-seen-by-the-check"
// can match, the bare element name cannot.
bool Alive(const std::string& element)
{
    const std::vector<std::string> alive = LiveElements();
    return std::find(alive.begin(), alive.end(), element) != alive.end();
}

struct ProbeRun {
    // Stays -1 when popen gives no stream, so the run expected to exit with 0 fails, and the other
    // one fails on its empty output.
    int status = -1;
    std::string output;
};

ProbeRun RunProbe(bool keep)
{
    // The macro is a string literal joined to its neighbours at compile time. The quotes keep a
    // path with spaces in one piece, and 2>&1 is needed because popen passes on standard output
    // only.
    const std::string command = std::string("SUVANE_PROBE_KEEP=") + (keep ? "1" : "0") + " '" ELEMENT_CHECK_PROBE "' 2>&1";
    ProbeRun run;
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return run;
    char chunk[512];
    // Reads to the end of output before pclose waits, so the child cannot block on a full pipe.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, out)) > 0;)
        run.output.append(chunk, n);
    const int status = pclose(out);
    // An exit code of 1 stays 1, while an end by signal 6 becomes 134, so a crash does not look
    // like success.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace

TEST(ElementCheck, SeesPipelinesAndElementsWhileTheyLive)
{
    ASSERT_TRUE(EnsureGStreamer());
    ASSERT_TRUE(ElementTracerRuns());
    GstObjectPtr<GstElement> pipeline = AdoptSink(gst_pipeline_new("seen-by-the-check"));
    GstObjectPtr<GstElement> sink = AdoptSink(gst_element_factory_make("fakesink", "sink-seen-by-the-check"));
    ASSERT_TRUE(pipeline && sink);
    gst_bin_add(GST_BIN(pipeline.get()), sink.get());   // the bin's own reference
    EXPECT_TRUE(Alive("(GstPipeline) seen-by-the-check"));
    EXPECT_TRUE(Alive("(GstFakeSink) sink-seen-by-the-check"));
    EXPECT_EQ(LiveElements().size(), 2u);

    // The pipeline goes first: its bin drops its reference to the sink, and ours alone is left.
    // Resetting the sink first would leave it alive inside the bin.
    pipeline.reset();
    EXPECT_FALSE(Alive("(GstPipeline) seen-by-the-check"));
    EXPECT_TRUE(Alive("(GstFakeSink) sink-seen-by-the-check")) << "our reference keeps it";
    sink.reset();
    EXPECT_TRUE(LiveElements().empty());
}

TEST(ElementCheck, AProgramEndingWithAnElementAliveFailsAndNamesIt)
{
    const ProbeRun released = RunProbe(false);
    EXPECT_EQ(released.status, 0) << released.output;
    EXPECT_EQ(released.output.find("never released"), std::string::npos) << released.output;

    const ProbeRun kept = RunProbe(true);
    EXPECT_NE(kept.status, 0) << kept.output;
    EXPECT_NE(kept.output.find("a GStreamer element was never released: (GstPipeline) kept-by-mistake"),
              std::string::npos)
        << kept.output;
    // Only the pipeline's reference is leaked, but the bin holds its child, so both are named.
    EXPECT_NE(kept.output.find("a GStreamer element was never released: (GstIdentity) kept-inside"),
              std::string::npos)
        << kept.output;
}
