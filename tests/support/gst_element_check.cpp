#include "gst_element_check.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Before main, so before any test starts GStreamer.
const bool g_tracerAsked = [] {
    setenv("GST_TRACERS", "leaks(filters=\"GstElement\")", 0);
    return true;
}();

// The leaks tracer of this process, with a reference the caller drops; null when none runs.
GstTracer* FindLeaksTracer()
{
    if (!gst_is_initialized())
        return nullptr;
    GstTracer* found = nullptr;
    GList* tracers = gst_tracing_get_active_tracers();
    for (GList* t = tracers; t; t = t->next) {
        if (!found && g_strcmp0(G_OBJECT_TYPE_NAME(t->data), "GstLeaksTracer") == 0)
            found = GST_TRACER(gst_object_ref(t->data));
    }
    g_list_free_full(tracers, gst_object_unref);
    return found;
}

class ElementsReleased : public testing::Environment {
public:
    void TearDown() override
    {
        std::vector<std::string> alive = LiveElements();
        // An element dropped on a streaming or alarm thread may go a moment after the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!alive.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            alive = LiveElements();
        }
        for (const std::string& element : alive)
            ADD_FAILURE() << "a GStreamer element was never released: " << element;
    }
};

testing::Environment* const g_check = testing::AddGlobalTestEnvironment(new ElementsReleased);

}  // namespace

bool ElementTracerRuns()
{
    GstTracer* tracer = FindLeaksTracer();
    if (tracer)
        gst_object_unref(tracer);
    return tracer != nullptr;
}

namespace {

// The objects alive, as the tracer lists them. GStreamer 1.22.0 puts them into the list
// without a reference of its own, yet freeing the list drops one: where that is so (tried
// once on a pipeline of our own), a reference is added to each before the list goes.
std::vector<std::string> AskTracer(GstTracer* tracer, GstObject* calibration, bool* listHoldsReference)
{
    std::vector<std::string> names;
    GstStructure* info = nullptr;
    g_signal_emit_by_name(tracer, "get-live-objects", &info);
    if (!info)
        return names;
    if (calibration)
        *listHoldsReference = GST_OBJECT_REFCOUNT_VALUE(calibration) > 1;
    const GValue* list = gst_structure_get_value(info, "live-objects-list");
    const guint count = list && GST_VALUE_HOLDS_LIST(list) ? gst_value_list_get_size(list) : 0;
    for (guint i = 0; i < count; ++i) {
        const GstStructure* entry = gst_value_get_structure(gst_value_list_get_value(list, i));
        const GValue* object = entry ? gst_structure_get_value(entry, "object") : nullptr;
        if (!object || !G_VALUE_HOLDS(object, GST_TYPE_OBJECT))
            continue;
        auto* o = static_cast<GstObject*>(g_value_get_object(object));
        if (!o)
            continue;
        if (!*listHoldsReference)
            gst_object_ref(o);   // given back by the list's free
        if (o != calibration) {
            gchar* name = gst_object_get_name(o);
            names.push_back(std::string("(") + G_VALUE_TYPE_NAME(object) + ") " + (name ? name : "?"));
            g_free(name);
        }
    }
    gst_structure_free(info);
    return names;
}

}  // namespace

std::vector<std::string> LiveElements()
{
    (void)g_tracerAsked;
    GstTracer* tracer = FindLeaksTracer();
    if (!tracer)
        return {};
    static bool listHoldsReference = false;
    static bool calibrated = false;
    std::vector<std::string> names;
    if (!calibrated) {
        GstElement* calibration = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("pipeline-check-calibration")));
        names = AskTracer(tracer, GST_OBJECT(calibration), &listHoldsReference);
        gst_object_unref(calibration);
        calibrated = true;
    } else {
        names = AskTracer(tracer, nullptr, &listHoldsReference);
    }
    gst_object_unref(tracer);
    return names;
}
