// Starting a recording on the capture window, as both the video dialog and the automatic
// recording do it: the sequence set-up read, changed by the caller, preview on at 66 ms, the
// set-up written back, the file named, the sequence started. Every operation is skipped while
// the window does not exist; no answer is looked at.
#pragma once

#include <functional>
#include <string>

#include "capture_window.h"
#include "vfw_types.h"

void StartSequenceRecording(const CapHandle& window, const std::wstring& path,
                            const std::function<void(CAPTUREPARMS&)>& setUp);
