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
    Setting m_nPreCaptureTime{};         // seconds before the trigger an automatic clip begins, 0..10
    Setting m_nMaxStorageMB{};           // the automatic clips' folder limit in MB, 0: none
    Setting m_nMinFreeMB{};              // below this much free space (MB) no automatic clip starts
    std::wstring m_strVideoCodec;        // "mjpeg" (also when empty), "raw" or "h264"; start-up read
    Setting m_nVideoQuality{};           // H.264: 0 高画質, 1 標準, 2 省容量
    Setting m_nJpegQuality{};            // Motion JPEG: 1..100
    Setting m_bNotify{};                 // desktop notification of events
    Setting m_bCloseToTray{};            // the close box hides the window to the tray (when there is one)
    std::wstring m_strOnEventStart;      // command run when an event starts; user-interface thread only
    std::wstring m_strOnEventEnd;        // command run when an event ends; user-interface thread only
    std::wstring m_strOnCameraLost;      // command run when the camera is lost; user-interface thread only
    std::wstring m_strOnCameraFound;     // command run when it is found again; user-interface thread only
    std::wstring m_strOnTamper;          // command run when the camera is covered or turned; user-interface thread only
    Setting m_nLostNoticeTime{};         // seconds a loss lasts before it is notified and its command runs
    std::wstring m_strCamera;            // user-interface thread only
    Setting m_bLoopFile{};
    Setting m_nSourceTimeout{};          // seconds
    // Confirmation by an object detector: 0 off, 1 mark the events, 2 only confirmed events alarm,
    // notify, run their commands and keep their clips (or keep them marked: m_bObjectFilterKeep).
    Setting m_nObjectFilter{};
    Setting m_bObjectFilterKeep{};
    std::wstring m_strObjectModel;       // empty: the built-in detector; start-up read
    std::wstring m_strObjectClasses;     // "person,car"; start-up read
    Setting m_nObjectConfidence{};       // percent, 1..99
    // Whether the state is shown in the picture: once a copy has been disarmed (or a schedule
    // decides), so that a copy that is never disarmed keeps its picture as it was. Not kept.
    Setting m_bArmShown{};
    Setting m_nWindowX{};
    Setting m_nWindowY{};
};
