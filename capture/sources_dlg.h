// The dialog of network cameras and video files (設定 → ネットワークカメラと動画ファイル): add,
// change and remove entries of the profile's [Sources], test a URI by connecting to it, and
// how sources are watched (a file's end, the time-out of a silent source, the camera of every
// start). A password is never shown: the URI field masks it, and a mask left as it was keeps
// the stored password.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "source_probe.h"
#include "source_profile.h"

class QComboBox;
class QLabel;
class QLineEdit;

struct SourcesSettings {
    std::vector<SourceEntry> sources;
    bool loopFiles = true;
    int timeoutSeconds = 10;
    std::wstring startupCamera;   // empty: asked at every start
};

class CSourcesDlg : public QDialog {
public:
    // localCameras: the names of the cameras of the machine, offered as the start-up camera.
    CSourcesDlg(SourcesSettings settings, std::vector<std::wstring> localCameras, QWidget* parent = nullptr);

    int DoModal();   // IDOK or IDCANCEL
    const SourcesSettings& Result() const { return m_settings; }
    // The text of the test's outcome (for tests).
    QString TestResult() const;

private:
    void OnSelect(int index);
    // The fields now show another entry (or another URI): the test's outcome goes.
    void ClearTestResult();
    void OnAdd();
    void OnChange();
    void OnRemove();
    void OnTest();
    void ShowTestResult(const SourceProbe::Result& result);
    void OnOK();
    // The entry the fields describe, or false (after a message) when they are not usable.
    bool EntryFromFields(int replacing, SourceEntry* entry);
    void FillList(int select);
    void FillStartup();

    SourcesSettings m_settings;
    std::vector<std::wstring> m_localCameras;
    QComboBox* m_list = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_uri = nullptr;
    QLabel* m_result = nullptr;
    QComboBox* m_startup = nullptr;
    SourceProbe m_probe;
    int m_nFieldsShown = 0;   // counts what the fields showed, so a late outcome is dropped
};
