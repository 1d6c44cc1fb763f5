// The capture driver's own dialogs, drawn by the capture layer as a driver draws them:
//   video source       the camera's picture controls (a V4L2 camera's controls, the demo
//                      camera's live settings), changed live; Cancel puts back the values the
//                      dialog opened with
//   video format       the frame sizes and rates the source offers, the current one selected;
//                      OK renegotiates the pipeline
//   video display      no driver here has one
//   video compression  the codec of the following recordings: Motion JPEG with a quality,
//                      H.264 with a quality in words, or uncompressed
// They are reached through CaptureWindow::DlgVideoSource and its siblings (and the CapHandle
// operations of the same names), which run the functions at the end of this header;
// DriverGetCaps reports which a driver has.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QDialog>

#include "camera_controls.h"
#include "vfw_types.h"

class CaptureWindow;
class QCheckBox;
class QComboBox;
class QRadioButton;
class QSlider;
class QSpinBox;
struct CaptureDevice;

// Modal dialog over a camera's controls. Each control's editor is named "control-<id>" (a
// slider, check box or drop-down list; an integer control's number field "control-<id>-value");
// the buttons are "defaults", "ok" and "cancel".
class CVideoSourceDlg : public QDialog {
public:
    CVideoSourceDlg(CameraControls& controls, QWidget* parent = nullptr);
    // The value each control has now, by id, as the dialog last set or read it.
    int32_t ShownValue(uint32_t id) const;

    void reject() override;

private:
    struct Row {
        CameraControl control;
        int32_t shown = 0;      // the value the camera has, as far as the dialog knows
        QSlider* slider = nullptr;
        QSpinBox* spin = nullptr;
        QCheckBox* check = nullptr;
        QComboBox* combo = nullptr;
    };
    void Change(Row& row, int32_t value);
    void Show(Row& row, int32_t value);
    void Defaults();
    void Refresh();
    void CameraGone();

    CameraControls& m_controls;
    std::vector<std::unique_ptr<Row>> m_rows;
    std::vector<std::pair<uint32_t, int32_t>> m_opening;   // values when the dialog opened
    bool m_goneReported = false;
};

// Modal choice of a video mode. Controls: "size" and "rate" (drop-down lists), "ok", "cancel".
struct VideoModeChoice {
    int width = 0;
    int height = 0;
    int rateNumerator = 0;      // 0: the source's choice
    int rateDenominator = 1;
};
class CVideoFormatDlg : public QDialog {
public:
    CVideoFormatDlg(std::vector<VideoMode> modes, const VideoModeChoice& current, QWidget* parent = nullptr);
    VideoModeChoice Choice() const;

private:
    void FillRates(const VideoModeChoice& wanted);

    std::vector<VideoMode> m_modes;
    QComboBox* m_size = nullptr;
    QComboBox* m_rate = nullptr;
};

// Modal choice of the recording codec. Controls: "mjpeg", "h264" and "raw" (radio buttons),
// "quality" (slider, Motion JPEG) with "quality-value", "h264-quality" (高画質/標準/省容量),
// "ok", "cancel".
class CVideoCompressionDlg : public QDialog {
public:
    explicit CVideoCompressionDlg(const RecordingCodec& current, QWidget* parent = nullptr);
    RecordingCodec Choice() const;

private:
    QRadioButton* m_mjpeg = nullptr;
    QRadioButton* m_raw = nullptr;
    QRadioButton* m_h264 = nullptr;
    QComboBox* m_h264Quality = nullptr;
    QSlider* m_quality = nullptr;
    QSpinBox* m_qualityValue = nullptr;
};

// Test hooks. The demo camera as a driver without a source or format dialog; and the controls
// the source dialog works on for a connected device (an empty function: the device's own).
void SetDemoCameraDialogsForTest(bool hasSource, bool hasFormat);
using CameraControlsFactory = std::function<std::unique_ptr<CameraControls>(const CaptureDevice& device)>;
void SetCameraControlsFactoryForTest(CameraControlsFactory factory);

// The controls of a device: the demo camera's settings, or the V4L2 controls of the device
// node a camera has (null when it has none or it cannot be opened).
std::unique_ptr<CameraControls> OpenCameraControls(const CaptureDevice& device);

// The dialogs a driver has: fHasDlgVideoSource, fHasDlgVideoFormat, fHasDlgVideoDisplay.
void FillDriverDialogCaps(const CaptureDevice& device, CAPDRIVERCAPS& caps);
// The camera's picture controls over parent; 0 when the device has no controls.
LRESULT RunVideoSourceDialog(const CaptureDevice& device, QWidget* parent);
// Sizes and frame rates of the window's connected camera; nonzero when confirmed. A mode the
// camera refuses is reported in a message and the previous one kept. Errors raised while it
// runs with no error callback attached are kept for the next error callback attached.
LRESULT RunVideoFormatDialog(CaptureWindow& window);
// The codec of the following recordings (CurrentRecordingCodec); nonzero when it ran.
LRESULT RunVideoCompressionDialog(CaptureWindow& window);
