// The camera selection dialog: how many cameras were found, their names, and the one chosen.
#pragma once

#include <QDialog>
#include <QString>
#include <array>

class QComboBox;
class QLabel;

class CCameraSelectDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCameraSelectDlg(QWidget* parent = nullptr);

    void SetCameraCount(int count);                // 0..10
    void SetCameraName(int position, const QString& name);
    int DoModal();                                 // IDOK or IDCANCEL
    int GetSelected() const { return m_nSelected; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnOK();
    void OnInitDialog();

    QComboBox* m_cbCameras = nullptr;
    QLabel* m_stFound = nullptr;
    std::array<QString, 10> m_strCameraNames;
    int m_nCameraCount = 0;
    int m_nSelected = -1;
    bool m_bInitialised = false;
};
