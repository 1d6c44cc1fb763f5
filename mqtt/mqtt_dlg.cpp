/*
 * Shows the MQTT settings as a form and, once they are confirmed, has the bridge store them and
 * connect again. The constructor builds the controls from a table and fills them from m_settings;
 * OnOK checks the entries and copies them back only when all checks pass, so a refused or
 * cancelled dialog leaves m_settings as it was. MqttBridge::OnSettings drives the whole: it reads
 * the profile, runs the dialog, compares the result with what was stored, and writes and restarts
 * only on a difference.
 */
#include "mqtt_dlg.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app_strings.h"
#include "dialog_builder.h"
#include "message_box.h"
#include "mqtt_bridge.h"
#include "resource_ids.h"

namespace {

using K = ControlKind;
using namespace mqtt_ids;

// The constructor finds the controls by these ids, so an id changed here has to change there too.
// The rows share a right edge at 243, for example 68 + 175 or 208 + 35, which leaves a margin of 7
// in the width of 250.
const DialogTemplate kMqtt{
    IDD_MQTT, "MQTT", 250, 186, strings::kDialogFont, 9,
    {
        {K::StaticText, kNoId, "ブローカー:", 7, 9, 58, 8},
        {K::Edit, IDC_MQTT_HOST, "", 68, 7, 110, 12, kTabStop},
        {K::StaticText, kNoId, "ポート:", 184, 9, 28, 8},
        {K::Edit, IDC_MQTT_PORT, "", 213, 7, 30, 12, kTabStop | kNumber},
        {K::CheckBox, IDC_MQTT_TLS, "TLS で接続する", 68, 23, 120, 10, kTabStop},
        {K::StaticText, kNoId, "CA 証明書:", 7, 39, 58, 8},
        {K::Edit, IDC_MQTT_CA_FILE, "", 68, 37, 136, 12, kTabStop},
        {K::PushButton, IDC_MQTT_CA_BROWSE, "参照...", 208, 36, 35, 14, kTabStop},
        {K::StaticText, kNoId, "ユーザー名:", 7, 57, 58, 8},
        {K::Edit, IDC_MQTT_USER, "", 68, 55, 175, 12, kTabStop},
        {K::StaticText, kNoId, "パスワード:", 7, 73, 58, 8},
        {K::Edit, IDC_MQTT_PASSWORD, "", 68, 71, 175, 12, kTabStop},
        {K::StaticText, kNoId, "クライアントID:", 7, 89, 58, 8},
        {K::Edit, IDC_MQTT_CLIENT_ID, "", 68, 87, 175, 12, kTabStop},
        {K::StaticText, kNoId, "トピック:", 7, 105, 58, 8},
        {K::Edit, IDC_MQTT_PREFIX, "", 68, 103, 175, 12, kTabStop},
        {K::StaticText, kNoId,
         "ブローカーが空欄のときは MQTT を使いません。クライアントIDとトピックは空欄なら自動で決まります。",
         7, 121, 236, 20},
        {K::StaticText, kNoId, "状態:", 7, 146, 30, 8},
        {K::StaticText, IDC_MQTT_STATUS, "", 40, 146, 203, 8},
        {K::DefPushButton, ids::IDOK, "OK", 133, 165, 50, 14, kTabStop},
        {K::PushButton, ids::IDCANCEL, "ｷｬﾝｾﾙ", 193, 165, 50, 14, kTabStop},
    }};

}  // namespace

CMqttDlg::CMqttDlg(MqttSettings settings, const std::string& defaultPrefix, const std::string& status, QWidget* parent)
    : QDialog(parent), m_settings(std::move(settings))
{
    // The controls exist only after this call, so the lookups below have to follow it.
    BuildDialog(*this, kMqtt);
    m_edHost = DialogItem<QLineEdit>(*this, IDC_MQTT_HOST);
    m_edPort = DialogItem<QLineEdit>(*this, IDC_MQTT_PORT);
    m_chTls = DialogItem<QCheckBox>(*this, IDC_MQTT_TLS);
    m_edCaFile = DialogItem<QLineEdit>(*this, IDC_MQTT_CA_FILE);
    m_edUser = DialogItem<QLineEdit>(*this, IDC_MQTT_USER);
    m_edPassword = DialogItem<QLineEdit>(*this, IDC_MQTT_PASSWORD);
    m_edClientId = DialogItem<QLineEdit>(*this, IDC_MQTT_CLIENT_ID);
    m_edPrefix = DialogItem<QLineEdit>(*this, IDC_MQTT_PREFIX);
    m_stStatus = DialogItem<QLabel>(*this, IDC_MQTT_STATUS);

    m_edHost->setText(QString::fromStdString(m_settings.host));
    m_edPort->setText(QString::number(m_settings.port));
    m_chTls->setChecked(m_settings.tls);
    m_edCaFile->setText(QString::fromStdString(m_settings.caFile));
    m_edUser->setText(QString::fromStdString(m_settings.user));
    // The stored password stays out of the dialog: a mask stands for it.
    m_edPassword->setEchoMode(QLineEdit::Password);
    // OnOK compares the field with this same mask to tell an untouched password from a new one.
    m_edPassword->setText(m_settings.password.empty() ? QString() : QString::fromUtf8(kMqttPasswordMask));
    m_edClientId->setText(QString::fromStdString(m_settings.clientId));
    m_edPrefix->setText(QString::fromStdString(m_settings.topicPrefix));
    // The default is only a placeholder: a field left empty is stored as empty, so the prefix goes
    // on following the camera's name.
    m_edPrefix->setPlaceholderText(QString::fromStdString(defaultPrefix));
    m_stStatus->setText(QString::fromStdString(status));
    // The first state is set by hand, because setChecked ran before the toggled signal was
    // connected.
    m_edCaFile->setEnabled(m_settings.tls);
    DialogItem<QPushButton>(*this, IDC_MQTT_CA_BROWSE)->setEnabled(m_settings.tls);
    connect(m_chTls, &QCheckBox::toggled, this, [this](bool on) {
        m_edCaFile->setEnabled(on);
        DialogItem<QPushButton>(*this, IDC_MQTT_CA_BROWSE)->setEnabled(on);
    });
    connect(DialogItem<QPushButton>(*this, IDC_MQTT_CA_BROWSE), &QPushButton::clicked, this, [this] { OnBrowseCaFile(); });
    connect(DialogItem<QPushButton>(*this, ids::IDOK), &QPushButton::clicked, this, [this] { OnOK(); });
    connect(DialogItem<QPushButton>(*this, ids::IDCANCEL), &QPushButton::clicked, this, [this] { reject(); });
}

// Closing the window without a button rejects the dialog as well, so it counts as a cancel.
int CMqttDlg::DoModal() { return exec() == QDialog::Accepted ? ids::IDOK : ids::IDCANCEL; }

// Returns void so that OnOK can leave with it in one statement, before accept; the dialog stays
// open with the wrong entry selected, ready to be typed over.
void CMqttDlg::Refuse(QLineEdit* field, const QString& text)
{
    ShowMessage(this, text);
    field->setFocus();
    field->selectAll();
}

void CMqttDlg::OnBrowseCaFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("CA 証明書を選択"), m_edCaFile->text(),
                                                      QStringLiteral("証明書(*.crt *.pem);;全て(*)"), nullptr,
                                                      QFileDialog::DontUseNativeDialog);
    // A cancelled file dialog returns an empty path, and the entry is then kept.
    if (!path.isEmpty())
        m_edCaFile->setText(path);
}

void CMqttDlg::OnOK()
{
    bool number = false;
    const int port = m_edPort->text().trimmed().toInt(&number);
    // toInt clears number for empty or non-numeric text. So 0 and 65536 are refused by the range,
    // while 8883 with spaces around it passes after trimming.
    if (!number || port < 1 || port > 65535)
        return Refuse(m_edPort, QString::fromUtf8(kMqttPortText));
    const std::string prefix = m_edPrefix->text().trimmed().toStdString();
    // An empty prefix stands for the default and skips the check.
    if (!prefix.empty()) {
        const std::string problem = TopicPrefixProblem(prefix);
        if (!problem.empty())
            return Refuse(m_edPrefix, QString::fromStdString(problem));
    }
    const QString caFile = m_edCaFile->text().trimmed();
    // The file has to exist only when TLS is on and a path is given; with TLS off the path is
    // stored unchecked, and an empty one stays allowed.
    if (m_chTls->isChecked() && !caFile.isEmpty() && !QFileInfo(caFile).isFile())
        return Refuse(m_edCaFile, QString::fromUtf8(kMqttCaFileText));
    m_settings.host = m_edHost->text().trimmed().toStdString();
    m_settings.port = port;
    m_settings.tls = m_chTls->isChecked();
    m_settings.caFile = caFile.toStdString();
    m_settings.user = m_edUser->text().trimmed().toStdString();
    // Unlike the other entries the password is not trimmed, since spaces may belong to it.
    const std::string password = m_edPassword->text().toStdString();
    // An untouched mask keeps the stored password, and a cleared field removes it. When none was
    // stored, the text is taken as typed, even if it equals the mask.
    if (password != kMqttPasswordMask || m_settings.password.empty())
        m_settings.password = password;   // else the stored one stays
    m_settings.clientId = m_edClientId->text().trimmed().toStdString();
    m_settings.topicPrefix = prefix;
    accept();
}

bool MqttBridge::OnSettings(QWidget* parent)
{
    // The comparison below needs the values as the profile holds them now, so they are read afresh
    // each time the dialog opens.
    const MqttSettings stored = ReadMqttSettings(m_profile.Read());
    CMqttDlg dlg(stored, DefaultTopicPrefix(m_camera), StatusText(), parent);
    if (dlg.DoModal() != ids::IDOK)
        return false;
    // OK without a change writes nothing and leaves the running connection alone, yet still
    // returns true.
    if (!(dlg.Result() == stored)) {
        if (!WriteMqttSettings(m_profile, dlg.Result()))
            ShowMessage(parent, QStringLiteral("設定ファイルに書き込めませんでした。"));
        // Start reads the settings from the profile again, so it has to come after the write.
        Start(m_camera);
    }
    return true;
}
