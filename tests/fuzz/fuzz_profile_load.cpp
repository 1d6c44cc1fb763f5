// The start-up load on any profile: every setting, the detection area scaled to a frame, and
// its mask. The area comes in pairs, and the mask holds only 0 and 1 with every byte but the
// red one of a pixel 0 once there is an area.
#include <cstdint>

#include "area_mask.h"
#include "detection_pass.h"
#include "fuzz_input_file.h"
#include "profile_load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ProfileFile profile(WriteFuzzFile("Suvane.ini", data, size));
    AppRecord app;
    FrameRing ring;
    LoadSettings(app, profile);

    // A frame size that varies with the input, odd widths and one-pixel frames included.
    const int width = 1 + static_cast<int>(size % 61);
    const int height = 1 + static_cast<int>((size / 61) % 47);
    CreateFrameBuffers(app, ring, width, height);
    LoadDetectionArea(app, profile, width, height);
    FUZZ_CHECK(app.m_areaPoints.size() % 2 == 0);
    RebuildAreaMask(app);

    const CDibImage& mask = app.m_imgMask;
    const bool area = !app.m_areaPoints.empty();
    for (size_t i = 0; i < mask.m_nBitsSize; ++i) {
        FUZZ_CHECK(mask.m_pBits[i] <= 1);
        if (area && i % 3 != 2)
            FUZZ_CHECK(mask.m_pBits[i] == 0);
    }
    return 0;
}
