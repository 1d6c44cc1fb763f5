// The records and numbers of the capture-window interface: driver capabilities, status,
// sequence parameters and the header that comes with every frame. Field names and order are
// those the program was written against (32-bit integers throughout), so code that fills or
// reads them keeps its familiar shape; fields that nothing here fills or reads are left out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win_types.h"

using LRESULT = intptr_t;

// Window styles understood by capCreateCaptureWindow.
inline constexpr uint32_t WS_CHILD = 0x40000000u;
inline constexpr uint32_t WS_VISIBLE = 0x10000000u;

// Error numbers passed to the error callback.
// The device cannot be opened, is busy, or gives no picture while connecting.
inline constexpr int32_t IDS_CAP_DRIVER_ERROR = 418;
// The device was lost while streaming (unplugged, failed, or the stream ended); no further
// frames arrive until the driver is connected again.
inline constexpr int32_t CAP_ERROR_STREAM_LOST = 1001;

struct CAPDRIVERCAPS {
    uint32_t wDeviceIndex = 0;
    int32_t fHasOverlay = 0;
    int32_t fHasDlgVideoSource = 0;
    int32_t fHasDlgVideoFormat = 0;
    int32_t fHasDlgVideoDisplay = 0;
    int32_t fCaptureInitialized = 0;
    int32_t fDriverSuppliesPalettes = 0;
    uint32_t hVideoIn = 0;
    uint32_t hVideoOut = 0;
    uint32_t hVideoExtIn = 0;
    uint32_t hVideoExtOut = 0;
};
static_assert(sizeof(CAPDRIVERCAPS) == 44);

struct CAPSTATUS {
    uint32_t uiImageWidth = 0;
    uint32_t uiImageHeight = 0;
    int32_t fLiveWindow = 0;
    int32_t fOverlayWindow = 0;
    int32_t fScale = 0;
    POINT ptScroll;
    int32_t fUsingDefaultPalette = 0;
    int32_t fAudioHardware = 0;
    int32_t fCapFileExists = 0;
    uint32_t dwCurrentVideoFrame = 0;
    uint32_t dwCurrentVideoFramesDropped = 0;
    uint32_t dwCurrentWaveSamples = 0;
    uint32_t dwCurrentTimeElapsedMS = 0;
    uint32_t hPalCurrent = 0;
    int32_t fCapturingNow = 0;
    uint32_t dwReturn = 0;
    uint32_t wNumVideoAllocated = 0;
    uint32_t wNumAudioAllocated = 0;
};
static_assert(sizeof(CAPSTATUS) == 76);

struct CAPTUREPARMS {
    uint32_t dwRequestMicroSecPerFrame = 0;
    int32_t fMakeUserHitOKToCapture = 0;
    uint32_t wPercentDropForError = 0;
    int32_t fYield = 0;
    uint32_t dwIndexSize = 0;
    uint32_t wChunkGranularity = 0;
    uint32_t wNumVideoRequested = 0;
    int32_t fCaptureAudio = 0;
    uint32_t wNumAudioRequested = 0;
    uint32_t vKeyAbort = 0;
    int32_t fAbortLeftMouse = 0;
    int32_t fAbortRightMouse = 0;
    int32_t fLimitEnabled = 0;
    uint32_t wTimeLimit = 0;
    uint32_t dwMCIStartTime = 0;
    uint32_t dwMCIStopTime = 0;
    int32_t fStepCaptureAt2x = 0;
    uint32_t wStepCaptureAverageFrames = 0;
    uint32_t dwAudioBufferSize = 0;
    int32_t fDisableWriteCache = 0;
    uint32_t AVStreamMaster = 0;
};
static_assert(sizeof(CAPTUREPARMS) == 84);

// The header handed to the frame callback. lpData points at dwBytesUsed bytes of the frame in
// the current video format: bottom-up BGR rows of exactly 3 x width bytes.
struct VIDEOHDR {
    uint8_t* lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesUsed = 0;
    uint32_t dwTimeCaptured = 0;    // ms since the stream started
};
