// The MQTT settings (menu 設定 → MQTT): the broker, TLS, the login, the client id and the topic
// prefix, with the connection's state. A stored password is never put into the dialog: its
// field shows a mask, and a mask left as it was keeps the stored password; what is typed is
// masked as it is typed.
#pragma once

#include <QDialog>

#include <string>

#include "mqtt_settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace mqtt_ids {
inline constexpr int IDD_MQTT = 180;
inline constexpr int IDC_MQTT_HOST = 1180;
inline constexpr int IDC_MQTT_PORT = 1181;
inline constexpr int IDC_MQTT_TLS = 1182;
inline constexpr int IDC_MQTT_CA_FILE = 1183;
inline constexpr int IDC_MQTT_CA_BROWSE = 1184;
inline constexpr int IDC_MQTT_USER = 1185;
inline constexpr int IDC_MQTT_PASSWORD = 1186;
inline constexpr int IDC_MQTT_CLIENT_ID = 1187;
inline constexpr int IDC_MQTT_PREFIX = 1188;
inline constexpr int IDC_MQTT_STATUS = 1189;
}  // namespace mqtt_ids

// What the password field shows for a stored password, as the sources dialog masks one.
inline constexpr const char* kMqttPasswordMask = "********";
inline constexpr const char* kMqttPortText = "ポートには 1 から 65535 までの整数を入力してください";
inline constexpr const char* kMqttCaFileText = "CA 証明書のファイルが見つかりません";

class CMqttDlg : public QDialog {
public:
    // defaultPrefix: the prefix used when the field is empty (shown in it, greyed); status: the
    // connection's state in words.
    CMqttDlg(MqttSettings settings, const std::string& defaultPrefix, const std::string& status,
             QWidget* parent = nullptr);

    int DoModal();   // IDOK or IDCANCEL
    // Checks the fields (a wrong one is told and selected), then takes them.
    void OnOK();
    const MqttSettings& Result() const { return m_settings; }

    QLineEdit* m_edHost = nullptr;
    QLineEdit* m_edPort = nullptr;
    QCheckBox* m_chTls = nullptr;
    QLineEdit* m_edCaFile = nullptr;
    QLineEdit* m_edUser = nullptr;
    QLineEdit* m_edPassword = nullptr;
    QLineEdit* m_edClientId = nullptr;
    QLineEdit* m_edPrefix = nullptr;
    QLabel* m_stStatus = nullptr;

private:
    void Refuse(QLineEdit* field, const QString& text);
    void OnBrowseCaFile();
    MqttSettings m_settings;
};
