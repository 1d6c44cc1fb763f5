// CSettingsDlg: the settings dialog. Shows the application's detection, display and
// automatic-recording settings and, on OK, writes them back into the application object; it
// never touches the profile. OnDetectionSettings runs it for the view's command.
#pragma once

#include <QDialog>

#include "app_record.h"
#include "profile_file.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class SpinButton;

class CSettingsDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSettingsDlg(AppRecord& app, QWidget* parent = nullptr);

    int DoModal();   // IDOK or IDCANCEL

    // Longest folder text the dialog takes.
    static constexpr int kMaxFolderLength = 259;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void OnSliderMoved();
    // The three texts beside the sliders.
    void SetSliderTexts(qint64 lattice, qint64 sensitivity, qint64 refresh);
    void OnBrowseSaveFolder();
    void OnSettingsOK();
    // Validates one threshold field; shows the message and selects the field when it fails.
    bool ValidateThreshold(QLineEdit* field);
    // Validates the spin fields that refuse bad values, in table order; false after a message.
    bool ValidateCheckedSpins();

    AppRecord& m_app;
    int m_nTriggerChoice = 0;   // pending trigger of automatic recording: 0 object count, 1 rate
    bool m_bInitialised = false;

    QSlider* m_slLattice = nullptr;
    QSlider* m_slSensitivity = nullptr;
    QSlider* m_slRefresh = nullptr;
    QLabel* m_stLattice = nullptr;
    QLabel* m_stSensitivity = nullptr;
    QLabel* m_stRefresh = nullptr;
    QComboBox* m_cbMethod = nullptr;
    QLineEdit* m_edFolder = nullptr;
    QComboBox* m_cbObjectFilter = nullptr;
    QLineEdit* m_edObjectModel = nullptr;
    QLineEdit* m_edObjectClasses = nullptr;
    QLineEdit* m_edObjectNumber = nullptr;
    QLineEdit* m_edRate = nullptr;
};

// The settings command: takes frameLock without time limit (so detection and the picture stand
// still), runs the dialog, and on OK writes the keys the settings table marks for the dialog, in
// table order, and replaces the cell grid for a frameWidth x frameHeight frame, all before the lock is released. Returns
// whether the dialog ended with OK; on cancel nothing has changed. Without the lock no dialog
// is shown and the result is false.
bool OnDetectionSettings(QWidget* parent, AppRecord& app, const ProfileFile& profile, SyncLock& frameLock,
                         int frameWidth, int frameHeight);
