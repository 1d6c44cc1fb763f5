/*
 * Passes frames from one writer to one reader through three slots, changing slot states under a
 * mutex without copying pixels. A slot normally goes Free, Writing, Published, Acquired, Handed,
 * and is free again when the next hand-over completes. Each state except Free is held by at most
 * one slot, so the first match Find returns is the only one.
 */
#include "frame_handoff.h"

int FrameHandoff::Find(State s) const
{
    for (int i = 0; i < kSlots; ++i)
        if (m_slots[i].state == s)
            return i;
    return -1;
}

HandoffFrame FrameHandoff::BeginWrite(size_t bytes)
{
    int slot = -1;
    {
        std::lock_guard lock(m_mutex);
        if (m_writing >= 0)
            return {};
        slot = Find(State::Free);
        // With one slot Handed and one Acquired, only the third is left to write, even if its
        // frame is still waiting.
        if (slot < 0) {
            // Recycle the frame still waiting: a newer one is about to replace it anyway.
            slot = Find(State::Published);
            if (slot >= 0)
                ++m_dropped;
        }
        if (slot < 0) {
            ++m_dropped;
            return {};
        }
        m_slots[slot].state = State::Writing;
        m_writing = slot;
    }
    // Nobody else looks at a slot in the writing state: resizing it needs no lock.
    Slot& s = m_slots[slot];
    // Storage never shrinks, so frames no larger than an earlier one in this slot need no
    // reallocation; frame.bytes holds the size in use.
    if (s.storage.size() < bytes)
        s.storage.resize(bytes);
    s.frame = HandoffFrame{};
    s.frame.data = s.storage.data();
    s.frame.bytes = bytes;
    return s.frame;
}

uint64_t FrameHandoff::EndWrite(int width, int height, uint32_t timeMs)
{
    std::lock_guard lock(m_mutex);
    if (m_writing < 0)
        return 0;
    // A frame can still be waiting here when the write took a free slot; the reader then gets only
    // the newer one.
    const int old = Find(State::Published);
    if (old >= 0) {
        m_slots[old].state = State::Free;
        ++m_dropped;
    }
    Slot& s = m_slots[m_writing];
    s.frame.width = width;
    s.frame.height = height;
    s.frame.timeMs = timeMs;
    // Incremented before use, so the first frame is 1 and a returned 0 means no write was open.
    s.frame.sequence = ++m_published;
    s.state = State::Published;
    m_writing = -1;
    return s.frame.sequence;
}

void FrameHandoff::CancelWrite()
{
    std::lock_guard lock(m_mutex);
    if (m_writing < 0)
        return;
    m_slots[m_writing].state = State::Free;
    m_writing = -1;
}

HandoffFrame FrameHandoff::Acquire()
{
    std::lock_guard lock(m_mutex);
    if (Find(State::Acquired) >= 0)
        return {};
    const int slot = Find(State::Published);
    if (slot < 0)
        return {};
    m_slots[slot].state = State::Acquired;
    return m_slots[slot].frame;
}

void FrameHandoff::Complete()
{
    std::lock_guard lock(m_mutex);
    const int slot = Find(State::Acquired);
    if (slot < 0)
        return;
    // The previous frame is released only now, so its pixels stay intact while the reader hands
    // over the new one.
    const int old = Find(State::Handed);
    if (old >= 0)
        m_slots[old].state = State::Free;
    m_slots[slot].state = State::Handed;
}

void FrameHandoff::Abandon()
{
    std::lock_guard lock(m_mutex);
    const int slot = Find(State::Acquired);
    if (slot < 0)
        return;
    m_slots[slot].state = State::Free;
    ++m_dropped;
}

void FrameHandoff::DropWaiting()
{
    std::lock_guard lock(m_mutex);
    const int slot = Find(State::Published);
    if (slot < 0)
        return;
    m_slots[slot].state = State::Free;
    ++m_dropped;
}

HandoffFrame FrameHandoff::Handed() const
{
    std::lock_guard lock(m_mutex);
    const int slot = Find(State::Handed);
    return slot < 0 ? HandoffFrame{} : m_slots[slot].frame;
}

uint64_t FrameHandoff::Published() const
{
    std::lock_guard lock(m_mutex);
    return m_published;
}

uint64_t FrameHandoff::Dropped() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}
