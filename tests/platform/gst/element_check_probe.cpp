// A test program that makes one pipeline "kept-by-mistake" with an element "kept-inside" and
// releases it, or with SUVANE_PROBE_KEEP=1 keeps it to the end, as a pipeline of ours that is
// never released.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gst_init.h"
#include "gst_ref.h"

TEST(Probe, MakesAPipeline)
{
    ASSERT_TRUE(EnsureGStreamer());
    GstObjectPtr<GstElement> pipeline = AdoptSink(gst_pipeline_new("kept-by-mistake"));
    ASSERT_TRUE(pipeline);
    ASSERT_TRUE(gst_bin_add(GST_BIN(pipeline.get()), gst_element_factory_make("identity", "kept-inside")));
    const char* keep = std::getenv("SUVANE_PROBE_KEEP");
    if (keep && std::string(keep) == "1")
        (void)pipeline.release();
}
