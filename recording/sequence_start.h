// Starting a recording on the capture window. The program's three sequence set-ups (the one
// the view writes at connection, the video dialog's and the automatic recording's) are filled
// here alone; they differ only in the fields of SequenceRequest.
#pragma once

#include <cstdint>
#include <string>

#include "capture_window.h"
#include "vfw_types.h"

struct SequenceRequest {
    bool yield = true;          // fYield: Sequence returns once the recording runs
    bool askFirst = false;      // fMakeUserHitOKToCapture (this driver asks nothing)
    bool abortByMouse = false;  // fAbortLeftMouse and fAbortRightMouse
    bool limitEnabled = false;  // fLimitEnabled
    uint32_t limitSeconds = 1;  // wTimeLimit
};

// The set-up the view writes when the camera is connected.
inline constexpr SequenceRequest kConnectionSequence{false, true, true, true, 10};
// The video dialog's recording: no time limit.
inline constexpr SequenceRequest kManualSequence{true, false, false, false, 1};
// An automatic recording of captureSeconds seconds.
constexpr SequenceRequest AutoSequence(int32_t captureSeconds)
{
    return SequenceRequest{true, false, false, true, static_cast<uint32_t>(captureSeconds)};
}

// Fills the fields of a sequence set-up that the program sets: 15 frames per second, no
// sound, Esc ends it, drops never an error, and request's fields. The others keep their value.
void FillSequenceSetup(CAPTUREPARMS& parms, const SequenceRequest& request);

// As both the video dialog and the automatic recording do it: the sequence set-up read and
// filled for request, preview on at 66 ms, the set-up written back, the file named, the
// sequence started. Every operation is skipped while the window does not exist; only the
// answer of the start is looked at: true when the sequence started.
bool StartSequenceRecording(const CapHandle& window, const std::wstring& path, const SequenceRequest& request);
