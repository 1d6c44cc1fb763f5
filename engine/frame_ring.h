// The ten last frames, used for the averaged background.
#pragma once

#include <array>

#include "dib_image.h"

class FrameRing {
public:
    static constexpr int kSlots = 10;

    // Every slot width x height, white.
    void Create(int width, int height)
    {
        for (CDibImage& slot : m_slots)
            slot.Create(width, height);
    }

    CDibImage& Slot(int i) { return m_slots[static_cast<size_t>(i)]; }
    const CDibImage& Slot(int i) const { return m_slots[static_cast<size_t>(i)]; }

private:
    std::array<CDibImage, kSlots> m_slots;
};
