#include "sequence_start.h"

void StartSequenceRecording(const CapHandle& window, const std::wstring& path,
                            const std::function<void(CAPTUREPARMS&)>& setUp)
{
    CAPTUREPARMS parms{};
    window.GetSequenceSetup(&parms, sizeof parms);
    setUp(parms);
    window.SetPreviewRate(66);
    window.SetPreview(true);
    window.SetOverlay(true);
    window.SetSequenceSetup(&parms, sizeof parms);
    window.FileSetCaptureFile(path);
    window.Sequence();
}
