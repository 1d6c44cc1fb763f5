// Sections and keys of "Suvane.ini".
#pragma once

namespace profile_keys {

inline constexpr const char* kConfig = "Config";
inline constexpr const char* kWindow = "Window";

inline constexpr const char* kLatticeSize = "LatticeSize";
inline constexpr const char* kRefreshTime = "RefleshTime";
inline constexpr const char* kSensitivity = "Sensitivity";
inline constexpr const char* kBeep = "Beep";
inline constexpr const char* kMotion = "Motion";
inline constexpr const char* kAve = "Ave";
inline constexpr const char* kMethod = "Method";
inline constexpr const char* kFront = "Front";
inline constexpr const char* kMotionArea = "MotionArea";
inline constexpr const char* kObject = "Object";
inline constexpr const char* kTrace = "Trace";
inline constexpr const char* kEasyInfo = "EasyInfo";
inline constexpr const char* kAutoCapt = "AutoCapt";
inline constexpr const char* kAutoCaptDir = "AutoCaptDir";
inline constexpr const char* kAutoCaptMethod = "AutoCaptMethod";
inline constexpr const char* kThresholdObjectNumber = "ThresholdObjectNumber";
inline constexpr const char* kThresholdRate = "ThresholdRate";
inline constexpr const char* kCaptureTime = "CaptureTime";
inline constexpr const char* kWidth = "Width";
inline constexpr const char* kHeight = "Height";
inline constexpr const char* kDetectAreaNum = "DetectAreaNum";
inline constexpr const char* kX = "X";
inline constexpr const char* kY = "Y";
inline constexpr const char* kDiff = "Diff";
inline constexpr const char* kBack = "Back";

}  // namespace profile_keys
