// Hears every tone sequence the process plays while it lives, in place of the audio output
// (through the tone's listener hook), in the order they end.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "tone.h"

class ToneEar {
public:
    ToneEar()
    {
        SetToneListener([this](const std::vector<int16_t>& samples) {
            std::lock_guard lock(m_mutex);
            m_heard.push_back(samples);
        });
    }
    ~ToneEar() { SetToneListener({}); }
    ToneEar(const ToneEar&) = delete;
    ToneEar& operator=(const ToneEar&) = delete;

    std::vector<std::vector<int16_t>> Heard()
    {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<int16_t>> m_heard;
};
