// ElementChain: the elements of a pipeline in the order the data flows, added to a bin and
// linked each to the next in one step. Every pipeline of the program is built through it: the
// camera's (source, conversion, appsink), the recorder's (appsrc, conversion, encoder, muxer,
// file) and the alarm tone's, so a part in front or behind can be swapped without touching
// the linking.
#pragma once

#include <gst/gst.h>

#include <vector>

#include "gst_ref.h"

class ElementChain {
public:
    // The outcome of Build.
    enum class Result {
        Linked,           // every element is in the bin, each linked to the next
        MissingElement,   // an element could not be made (a plug-in is missing): nothing added
        NotLinked,        // two neighbours would not link; the elements stay in the bin
    };

    ElementChain() = default;
    ElementChain(ElementChain&&) = default;
    ElementChain& operator=(ElementChain&&) = default;

    // Appends an element (a bin with ghost pads counts as one). A null element, a factory that
    // could not make it, makes Build give MissingElement. With requestPad, the element before
    // links to a pad requested from this one by that template name (a muxer's "video_%u").
    ElementChain& Add(GstObjectPtr<GstElement> element, const char* requestPad = nullptr);
    // Appends a fresh element of the factory, named name (null: GStreamer's own name).
    ElementChain& Add(const char* factory, const char* name, const char* requestPad = nullptr);
    // Appends every element of other, in its order.
    ElementChain& Append(ElementChain&& other);

    // Whether every element was made.
    bool Complete() const;
    // The first and last element, or null when the chain is empty; borrowed.
    GstElement* First() const;
    GstElement* Last() const;
    // The element at position index (0 is the first), borrowed.
    GstElement* At(size_t index) const { return m_links[index].element.get(); }
    size_t Size() const { return m_links.size(); }

    // Adds the elements to bin, in order, and links each to the next. The chain keeps its own
    // references, so the borrowed pointers above stay valid as long as it lives.
    Result Build(GstBin* bin);

private:
    struct Link {
        GstObjectPtr<GstElement> element;
        const char* requestPad = nullptr;
    };
    static bool LinkPair(GstElement* from, const Link& to);

    std::vector<Link> m_links;
};
