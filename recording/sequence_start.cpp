/*
 * Starts a recording by reading the window's set-up, overwriting the fields the program owns,
 * writing it back, then naming the file and starting. The read must come before the fill, or it
 * would overwrite the requested values.
 */
#include "sequence_start.h"

void FillSequenceSetup(CAPTUREPARMS& p, const SequenceRequest& request)
{
    // 1,000,000 microseconds / 15 frames = 66,666, the fraction dropped.
    p.dwRequestMicroSecPerFrame = 66666;
    p.fMakeUserHitOKToCapture = request.askFirst ? 1 : 0;
    p.wPercentDropForError = 100;
    p.fYield = request.yield ? 1 : 0;
    p.fCaptureAudio = 0;
    p.vKeyAbort = 27;   // Esc
    p.fAbortLeftMouse = request.abortByMouse ? 1 : 0;
    p.fAbortRightMouse = request.abortByMouse ? 1 : 0;
    p.fLimitEnabled = request.limitEnabled ? 1 : 0;
    p.wTimeLimit = request.limitSeconds;
}

bool StartSequenceRecording(const CapHandle& window, const std::wstring& path, const SequenceRequest& request)
{
    CAPTUREPARMS parms{};
    window.GetSequenceSetup(&parms, sizeof parms);
    FillSequenceSetup(parms, request);
    window.SetPreviewRate(66);
    window.SetPreview(true);
    window.SetOverlay(true);
    window.SetSequenceSetup(&parms, sizeof parms);
    window.FileSetCaptureFile(path);
    return window.Sequence() != 0;
}
