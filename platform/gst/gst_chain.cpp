/*
 * Collects elements in order, then puts them into a bin and links neighbours. Adding only stores:
 * an element that could not be made stays in the list as null, and Build finds it through Complete
 * before touching the bin. The requestPad text is kept as a bare pointer, so it must stay valid
 * until Build.
 */
#include "gst_chain.h"

ElementChain& ElementChain::Add(GstObjectPtr<GstElement> element, const char* requestPad)
{
    m_links.push_back(Link{std::move(element), requestPad});
    return *this;
}

ElementChain& ElementChain::Add(const char* factory, const char* name, const char* requestPad)
{
    return Add(AdoptSink(gst_element_factory_make(factory, name)), requestPad);
}

ElementChain& ElementChain::Append(ElementChain&& other)
{
    for (Link& link : other.m_links)
        m_links.push_back(std::move(link));
    other.m_links.clear();
    return *this;
}

bool ElementChain::Complete() const
{
    for (const Link& link : m_links)
        if (!link.element)
            return false;
    return true;
}

GstElement* ElementChain::First() const
{
    return m_links.empty() ? nullptr : m_links.front().element.get();
}

GstElement* ElementChain::Last() const
{
    return m_links.empty() ? nullptr : m_links.back().element.get();
}

bool ElementChain::LinkPair(GstElement* from, const Link& to)
{
    if (!to.requestPad)
        return gst_element_link(from, to.element.get());
    // The pad by name: left to itself a muxer may pick the wrong kind (an audio pad).
    GstObjectPtr<GstPad> sinkPad(gst_element_request_pad_simple(to.element.get(), to.requestPad));
    // The preceding element needs an existing pad named "src"; without one this is null and the
    // link fails.
    GstObjectPtr<GstPad> srcPad(gst_element_get_static_pad(from, "src"));
    return sinkPad && srcPad && gst_pad_link(srcPad.get(), sinkPad.get()) == GST_PAD_LINK_OK;
}

ElementChain::Result ElementChain::Build(GstBin* bin)
{
    if (!bin || !Complete())
        return Result::MissingElement;
    // All elements go in before the first link, since GStreamer links only elements within a
    // common parent.
    for (const Link& link : m_links)
        gst_bin_add(bin, link.element.get());   // the bin takes a reference of its own
    // Written as i + 1 so that an empty chain does not wrap around; it gives Linked.
    for (size_t i = 0; i + 1 < m_links.size(); ++i)
        if (!LinkPair(m_links[i].element.get(), m_links[i + 1]))
            return Result::NotLinked;
    return Result::Linked;
}
