// The camera selection dialog: how many cameras were found, their names, and the one chosen.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

class QComboBox;
class QLabel;

class CCameraSelectDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCameraSelectDlg(QWidget* parent = nullptr);

    // At most kMaxListed: the local cameras (10 at most) and the network cameras and video
    // files of the profile after them.
    static constexpr int kMaxListed = 74;
    void SetCameraCount(int count);                // 0..kMaxListed
    // How many of them, at the end of the list, are network cameras and video files of the
    // profile (registered, not found: they may not open); the rest are cameras found.
    void SetSourceCount(int count);
    void SetCameraName(int position, const QString& name);
    int DoModal();                                 // IDOK or IDCANCEL
    int GetSelected() const { return m_nSelected; }
    // Whether "次回からこのカメラを使う" was checked when OK was pressed.
    bool RememberChoice() const { return m_bRemember; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnOK();
    void OnInitDialog();

    QComboBox* m_cbCameras = nullptr;
    QLabel* m_stFound = nullptr;
    std::vector<QString> m_strCameraNames = std::vector<QString>(kMaxListed);
    int m_nCameraCount = 0;
    int m_nSourceCount = 0;
    int m_nSelected = -1;
    bool m_bRemember = false;
    bool m_bInitialised = false;
};
