// AppRecord: the record of the application object. It is the engine's detection record plus
// the settings the engine never reads (the window's place, stay-on-top, the folder of automatic
// recordings), and every setting starts at its default from the settings table.
#pragma once

#include <string>

#include "detection_record.h"

struct AppRecord : DetectionRecord {
    AppRecord();

    Setting m_bFront{};
    std::wstring m_strAutoCaptDir;       // user-interface thread only
    Setting m_nWindowX{};
    Setting m_nWindowY{};
};
