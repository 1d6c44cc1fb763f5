/*
 * Edits a group of settings held in the application object through a modal dialog. The constructor
 * copies the current values into the widgets, and from then on the dialog leaves the object alone
 * until OK is pressed. OnOK checks every typed field before it stores the first value, so refused
 * input or a cancel leaves the settings as they were. The function at the end runs the dialog and,
 * after an accepted close, writes the settings from the object to the profile.
 */
#include "event_settings_dlg.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "dialog_builder.h"
#include "event_command.h"
#include "message_box.h"
#include "setting_table.h"
#include "resource_ids.h"
#include "spin_button.h"

// The dialog keeps a reference to app, so app must outlive it. The template is built first because
// the DialogItem lookups below need its widgets to exist.
CEventSettingsDlg::CEventSettingsDlg(AppRecord& app, QWidget* parent) : QDialog(parent), m_app(app)
{
    BuildDialog(*this, *FindDialogTemplate(ids::IDD_EVENT_SETTINGS));
    m_chNotify = DialogItem<QCheckBox>(*this, ids::IDC_EVENT_NOTIFY);
    m_edOnStart = DialogItem<QLineEdit>(*this, ids::IDC_EVENT_ON_START);
    m_edOnEnd = DialogItem<QLineEdit>(*this, ids::IDC_EVENT_ON_END);
    m_chArmed = DialogItem<QCheckBox>(*this, ids::IDC_EVENT_ARMED);
    m_chCloseToTray = DialogItem<QCheckBox>(*this, ids::IDC_EVENT_CLOSE_TO_TRAY);
    m_edOnCameraLost = DialogItem<QLineEdit>(*this, ids::IDC_EVENT_ON_CAMERA_LOST);
    m_edOnCameraFound = DialogItem<QLineEdit>(*this, ids::IDC_EVENT_ON_CAMERA_FOUND);
    m_edOnTamper = DialogItem<QLineEdit>(*this, ids::IDC_EVENT_ON_TAMPER);
    m_edLostNoticeTime = DialogItem<QLineEdit>(*this, ids::IDC_EVENT_LOST_NOTICE_TIME);
    // The spin button takes its range from the same table row that OnOK tests against, so the two
    // cannot drift apart.
    const SettingRow& lostTime = SettingOf("LostNoticeTime");
    auto* spin = DialogItem<SpinButton>(*this, ids::IDC_EVENT_LOST_NOTICE_TIME_SPIN);
    spin->SetRange(lostTime.min, lostTime.max);
    spin->SetPos(app.m_nLostNoticeTime.load());
    m_edLostNoticeTime->setText(QString::number(app.m_nLostNoticeTime.load()));
    m_edOnCameraLost->setText(QString::fromStdWString(app.m_strOnCameraLost));
    m_edOnCameraFound->setText(QString::fromStdWString(app.m_strOnCameraFound));
    m_edOnTamper->setText(QString::fromStdWString(app.m_strOnTamper));
    // Only the value 1 ticks this box, while the next two take any nonzero value as on.
    m_chNotify->setChecked(app.m_bNotify.load() == 1);
    m_chArmed->setChecked(app.m_bArmed.load() != 0);
    m_chCloseToTray->setChecked(app.m_bCloseToTray.load() != 0);
    m_edOnStart->setText(QString::fromStdWString(app.m_strOnEventStart));
    m_edOnEnd->setText(QString::fromStdWString(app.m_strOnEventEnd));
    // OK does not close the dialog by itself: OnOK accepts only once every field has passed.
    // Cancel rejects at once and stores nothing.
    connect(DialogItem<QPushButton>(*this, ids::IDOK), &QPushButton::clicked, this, [this] { OnOK(); });
    connect(DialogItem<QPushButton>(*this, ids::IDCANCEL), &QPushButton::clicked, this, [this] { reject(); });
}

int CEventSettingsDlg::DoModal() { return exec() == QDialog::Accepted ? ids::IDOK : ids::IDCANCEL; }

// Splits the text only to learn whether it can be split; the words are thrown away. On failure the
// reason is shown and the text is left selected, ready to be retyped.
bool CEventSettingsDlg::ValidateCommand(QLineEdit* field)
{
    std::string why;
    if (SplitCommandWords(field->text().toStdString(), &why))
        return true;
    ShowMessage(this, QString::fromUtf8(kCommandSyntaxText) + "(" + QString::fromStdString(why) + ")");
    field->setFocus();
    field->selectAll();
    return false;
}

void CEventSettingsDlg::OnOK()
{
    // The chain stops at the first field that fails, so the user gets one message at a time.
    if (!ValidateCommand(m_edOnStart) || !ValidateCommand(m_edOnEnd) || !ValidateCommand(m_edOnCameraLost) ||
        !ValidateCommand(m_edOnCameraFound) || !ValidateCommand(m_edOnTamper))
        return;
    const SettingRow& lostTime = SettingOf("LostNoticeTime");
    bool number = false;
    // toInt gives 0 for empty or non-numeric text, which could pass as a real time, so the flag is
    // tested as well as the range.
    const int seconds = m_edLostNoticeTime->text().trimmed().toInt(&number);
    if (!number || seconds < lostTime.min || seconds > lostTime.max) {
        ShowMessage(this, QString::fromUtf8(kLostNoticeTimeText));
        m_edLostNoticeTime->setFocus();
        m_edLostNoticeTime->selectAll();
        return;
    }
    m_app.m_nLostNoticeTime = seconds;
    m_app.m_strOnCameraLost = m_edOnCameraLost->text().trimmed().toStdWString();
    m_app.m_strOnCameraFound = m_edOnCameraFound->text().trimmed().toStdWString();
    m_app.m_strOnTamper = m_edOnTamper->text().trimmed().toStdWString();
    m_app.m_bNotify = m_chNotify->isChecked() ? 1 : 0;
    // The comparison has to come before m_bArmed is overwritten, or a change would go unnoticed.
    const int32_t armed = m_chArmed->isChecked() ? 1 : 0;
    if (armed != m_app.m_bArmed.load())
        m_app.m_bArmShown = 1;   // the state is shown in the picture once it has been changed
    m_app.m_bArmed = armed;
    m_app.m_bCloseToTray = m_chCloseToTray->isChecked() ? 1 : 0;
    m_app.m_strOnEventStart = m_edOnStart->text().trimmed().toStdWString();
    m_app.m_strOnEventEnd = m_edOnEnd->text().trimmed().toStdWString();
    accept();
}

// The values are read from app, where OnOK put them, not from the dialog. A setting added to OnOK
// needs a line here too if this function is to save it.
bool OnEventSettings(QWidget* parent, AppRecord& app, const ProfileFile& profile)
{
    CEventSettingsDlg dlg(app, parent);
    if (dlg.DoModal() != ids::IDOK)
        return false;
    WriteSetting(profile, SettingOf("Notify"), app);
    WriteSetting(profile, SettingOf("Armed"), app);
    WriteSetting(profile, SettingOf("CloseToTray"), app);
    WriteSetting(profile, SettingOf("OnEventStart"), app);
    WriteSetting(profile, SettingOf("OnEventEnd"), app);
    WriteSetting(profile, SettingOf("OnCameraLost"), app);
    WriteSetting(profile, SettingOf("OnCameraFound"), app);
    WriteSetting(profile, SettingOf("OnTamper"), app);
    WriteSetting(profile, SettingOf("LostNoticeTime"), app);
    return true;
}
