// The ten last frames, used for the averaged background, with the per-byte sums of the ten
// slots kept beside them so that a pass reads one sum instead of ten slots. Only the averaged
// background reads them, so the ring holds pictures only while that is on (ten frames are
// 62 MB at 1920 x 1080): the pass creates it when it finds Ave on and lets it go when Ave is off.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dib_image.h"

class FrameRing {
public:
    static constexpr int kSlots = 10;

    // Every slot width x height, white.
    void Create(int width, int height)
    {
        if (!m_slots)
            m_slots = std::make_unique<std::array<CDibImage, kSlots>>();
        for (CDibImage& slot : *m_slots)
            slot.Create(width, height);
        m_sumsValid = false;
    }

    // No slots and no sums any more; Slot() then gives pictures without pixels.
    void Release()
    {
        m_slots.reset();
        std::vector<uint16_t>().swap(m_sums);
        m_sumsBits = {};
        m_sumsValid = false;
    }

    // Whether the ring holds slots (Create was called since the last Release).
    bool Allocated() const { return m_slots != nullptr; }

    // Whether the ring holds slots of width x height.
    bool Fits(int width, int height) const
    {
        if (!m_slots)
            return false;
        for (const CDibImage& slot : *m_slots)
            if (!slot.m_pBits || slot.Width() != width || slot.Height() != height)
                return false;
        return true;
    }

    // Anyone given a slot to change may change it, so the sums are rebuilt before their next use.
    // Without slots, a picture without pixels.
    CDibImage& Slot(int i)
    {
        m_sumsValid = false;
        return m_slots ? (*m_slots)[static_cast<size_t>(i)] : m_none;
    }
    const CDibImage& Slot(int i) const { return m_slots ? (*m_slots)[static_cast<size_t>(i)] : m_none; }

    // The sums of byte i over the ten slots, for slots of n bytes each, rebuilt from the slots
    // when stale. The caller keeps them exact: whatever it writes into a slot through SlotBits it
    // also adds to the sums. Null when a slot does not hold n bytes (or there are no slots).
    uint16_t* Sums(size_t n)
    {
        if (!m_slots)
            return nullptr;
        const std::array<CDibImage, kSlots>& ring = *m_slots;
        for (const CDibImage& slot : ring)
            if (!slot.m_pBits || slot.m_nBitsSize != n)
                return nullptr;
        bool fresh = m_sumsValid && m_sums.size() == n;
        for (int s = 0; s < kSlots && fresh; ++s)
            fresh = m_sumsBits[static_cast<size_t>(s)] == ring[static_cast<size_t>(s)].m_pBits;
        if (!fresh) {
            m_sums.assign(n, 0);
            for (int s = 0; s < kSlots; ++s) {
                const uint8_t* bits = ring[static_cast<size_t>(s)].m_pBits;
                for (size_t i = 0; i < n; ++i)
                    m_sums[i] = static_cast<uint16_t>(m_sums[i] + bits[i]);
                m_sumsBits[static_cast<size_t>(s)] = bits;
            }
            m_sumsValid = true;
        }
        return m_sums.data();
    }

    // The pixels of slot i, for a writer that keeps the sums up to date itself.
    uint8_t* SlotBits(int i) { return m_slots ? (*m_slots)[static_cast<size_t>(i)].m_pBits : nullptr; }

private:
    std::unique_ptr<std::array<CDibImage, kSlots>> m_slots;   // none while Ave is off
    CDibImage m_none;                                          // what Slot() gives without slots
    std::vector<uint16_t> m_sums;                 // sum of byte i over the ten slots, up to 2550
    std::array<const uint8_t*, kSlots> m_sumsBits{};   // the slot pixels the sums were built from
    bool m_sumsValid = false;
};
