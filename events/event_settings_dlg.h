// CEventSettingsDlg: the event settings (menu 設定 → イベント設定): the desktop notification and
// the commands run when an event starts and ends, and those of a camera lost and found again
// with the time a loss lasts before it is told. On OK the values go into the application
// object; OnEventSettings then writes them to the profile.
#pragma once

#include <QDialog>

#include "app_record.h"
#include "profile_file.h"

class QCheckBox;
class QLineEdit;

class CEventSettingsDlg : public QDialog {
public:
    explicit CEventSettingsDlg(AppRecord& app, QWidget* parent = nullptr);

    int DoModal();   // IDOK or IDCANCEL
    // Checks both commands (a quote left open is shown and its field selected), then stores.
    void OnOK();

    QCheckBox* m_chArmed = nullptr;
    QCheckBox* m_chCloseToTray = nullptr;
    QCheckBox* m_chNotify = nullptr;
    QLineEdit* m_edOnStart = nullptr;
    QLineEdit* m_edOnEnd = nullptr;
    QLineEdit* m_edOnCameraLost = nullptr;
    QLineEdit* m_edOnCameraFound = nullptr;
    QLineEdit* m_edOnTamper = nullptr;
    QLineEdit* m_edLostNoticeTime = nullptr;

private:
    bool ValidateCommand(QLineEdit* field);
    AppRecord& m_app;
};

// The command: runs the dialog and on OK writes Notify, Armed, CloseToTray, OnEventStart,
// OnEventEnd, OnCameraLost, OnCameraFound, OnTamper and LostNoticeTime to [Config]. Returns
// whether it ended with OK.
bool OnEventSettings(QWidget* parent, AppRecord& app, const ProfileFile& profile);

inline constexpr const char* kCommandSyntaxText = "コマンドを単語に分けられません";
inline constexpr const char* kLostNoticeTimeText = "0 から 3600 までの整数を入力してください";
