// The ten last frames, used for the averaged background, with the per-byte sums of the ten
// slots kept beside them so that a pass reads one sum instead of ten slots.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dib_image.h"

class FrameRing {
public:
    static constexpr int kSlots = 10;

    // Every slot width x height, white.
    void Create(int width, int height)
    {
        for (CDibImage& slot : m_slots)
            slot.Create(width, height);
        m_sumsValid = false;
    }

    // Anyone given a slot to change may change it, so the sums are rebuilt before their next use.
    CDibImage& Slot(int i)
    {
        m_sumsValid = false;
        return m_slots[static_cast<size_t>(i)];
    }
    const CDibImage& Slot(int i) const { return m_slots[static_cast<size_t>(i)]; }

    // The sums of byte i over the ten slots, for slots of n bytes each, rebuilt from the slots
    // when stale. The caller keeps them exact: whatever it writes into a slot through SlotBits it
    // also adds to the sums. Null when a slot does not hold n bytes.
    uint16_t* Sums(size_t n)
    {
        for (const CDibImage& slot : m_slots)
            if (!slot.m_pBits || slot.m_nBitsSize != n)
                return nullptr;
        bool fresh = m_sumsValid && m_sums.size() == n;
        for (int s = 0; s < kSlots && fresh; ++s)
            fresh = m_sumsBits[static_cast<size_t>(s)] == m_slots[static_cast<size_t>(s)].m_pBits;
        if (!fresh) {
            m_sums.assign(n, 0);
            for (int s = 0; s < kSlots; ++s) {
                const uint8_t* bits = m_slots[static_cast<size_t>(s)].m_pBits;
                for (size_t i = 0; i < n; ++i)
                    m_sums[i] = static_cast<uint16_t>(m_sums[i] + bits[i]);
                m_sumsBits[static_cast<size_t>(s)] = bits;
            }
            m_sumsValid = true;
        }
        return m_sums.data();
    }

    // The pixels of slot i, for a writer that keeps the sums up to date itself.
    uint8_t* SlotBits(int i) { return m_slots[static_cast<size_t>(i)].m_pBits; }

private:
    std::array<CDibImage, kSlots> m_slots;
    std::vector<uint16_t> m_sums;                 // sum of byte i over the ten slots, up to 2550
    std::array<const uint8_t*, kSlots> m_sumsBits{};   // the slot pixels the sums were built from
    bool m_sumsValid = false;
};
