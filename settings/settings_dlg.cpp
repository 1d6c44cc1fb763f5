#include "settings_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <algorithm>

#include "dialog_builder.h"
#include "folder_browser.h"
#include "message_box.h"
#include "profile_keys.h"
#include "resource_ids.h"
#include "spin_button.h"

namespace pk = profile_keys;

namespace {

constexpr int kThresholdMin = 1;
constexpr int kThresholdMax = 100;

// The sensitivity slider shows 100 minus the stored threshold; wide so no stored value overflows.
long long InvertSensitivity(int32_t value) { return 100LL - value; }

int ToSliderValue(long long v) { return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

CSettingsDlg::CSettingsDlg(DetectionRecord& app, QWidget* parent) : QDialog(parent), m_app(app)
{
    BuildDialog(*this, *FindDialogTemplate(ids::IDD_SETTINGS));
    m_slLattice = DialogItem<QSlider>(*this, ids::IDC_LATTICE_SLIDER);
    m_slSensitivity = DialogItem<QSlider>(*this, ids::IDC_SENSITIVITY_SLIDER);
    m_slRefresh = DialogItem<QSlider>(*this, ids::IDC_REFRESH_SLIDER);
    m_stLattice = DialogItem<QLabel>(*this, ids::IDC_LATTICE_LABEL);
    m_stSensitivity = DialogItem<QLabel>(*this, ids::IDC_SENSITIVITY_LABEL);
    m_stRefresh = DialogItem<QLabel>(*this, ids::IDC_REFRESH_LABEL);
    m_cbMethod = DialogItem<QComboBox>(*this, ids::IDC_METHOD_LIST);
    m_edFolder = DialogItem<QLineEdit>(*this, ids::IDC_AUTO_CAPT_DIR);
    m_edObjectNumber = DialogItem<QLineEdit>(*this, ids::IDC_THRESHOLD_OBJECT_NUMBER);
    m_edRate = DialogItem<QLineEdit>(*this, ids::IDC_THRESHOLD_RATE);
    m_spObjectNumber = DialogItem<SpinButton>(*this, ids::IDC_THRESHOLD_OBJECT_NUMBER_SPIN);
    m_spRate = DialogItem<SpinButton>(*this, ids::IDC_THRESHOLD_RATE_SPIN);
    m_spCaptureTime = DialogItem<SpinButton>(*this, ids::IDC_CAPTURE_TIME_SPIN);
    m_edFolder->setMaxLength(kMaxFolderLength);

    for (QSlider* slider : {m_slLattice, m_slSensitivity, m_slRefresh})
        connect(slider, &QSlider::valueChanged, this, &CSettingsDlg::OnSliderMoved);
    connect(DialogItem<QRadioButton>(*this, ids::IDC_TRIGGER_OBJECT_NUMBER), &QRadioButton::toggled, this,
            [this](bool on) {
                if (on)
                    m_nTriggerChoice = 0;
            });
    connect(DialogItem<QRadioButton>(*this, ids::IDC_TRIGGER_RATE), &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_nTriggerChoice = 1;
    });
    connect(DialogItem<QPushButton>(*this, ids::IDC_AUTO_CAPT_BROWSE), &QPushButton::clicked, this,
            &CSettingsDlg::OnBrowseSaveFolder);
    connect(DialogItem<QPushButton>(*this, ids::IDC_SETTINGS_OK), &QPushButton::clicked, this,
            &CSettingsDlg::OnSettingsOK);
    connect(DialogItem<QPushButton>(*this, ids::IDC_SETTINGS_CANCEL), &QPushButton::clicked, this, &QDialog::reject);
    new EnterEscapeFilter(*this, true);
}

int CSettingsDlg::DoModal() { return exec() == QDialog::Accepted ? ids::IDOK : ids::IDCANCEL; }

void CSettingsDlg::showEvent(QShowEvent* event)
{
    if (!m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CSettingsDlg::OnInitDialog()
{
    const int32_t lattice = m_app.m_nLatticeSize;
    const int32_t sensitivity = m_app.m_nSensitivity;
    const int32_t refresh = m_app.m_nRefreshTime;

    // Values out of a slider's range stand at its nearer end; the labels still show the settings.
    m_slLattice->setRange(1, 50);
    m_slSensitivity->setRange(1, 100);
    m_slRefresh->setRange(70, 5000);
    m_slLattice->setValue(lattice);
    m_slSensitivity->setValue(ToSliderValue(InvertSensitivity(sensitivity)));
    m_slRefresh->setValue(refresh);
    SetSliderTexts(lattice, InvertSensitivity(sensitivity), refresh);

    auto setCheck = [this](int id, const Setting& value) {
        DialogItem<QCheckBox>(*this, id)->setChecked(value.load() == 1);
    };
    setCheck(ids::IDC_BEEP_CHECK, m_app.m_bBeep);
    setCheck(ids::IDC_MOTION_CHECK, m_app.m_bMotion);
    setCheck(ids::IDC_AVE_CHECK, m_app.m_bAve);
    setCheck(ids::IDC_MOTION_AREA_CHECK, m_app.m_bMotionArea);
    setCheck(ids::IDC_OBJECT_CHECK, m_app.m_bObject);
    setCheck(ids::IDC_TRACE_CHECK, m_app.m_bTrace);
    setCheck(ids::IDC_EASY_INFO_CHECK, m_app.m_bEasyInfo);

    // Appended in method order, unsorted: the item index is the method number.
    m_cbMethod->clear();
    m_cbMethod->addItems({QStringLiteral("明度差分"), QStringLiteral("RGB差分"), QStringLiteral("肌色検出"),
                          QStringLiteral("色相差分")});
    const int32_t method = m_app.m_nMethod;
    m_cbMethod->setCurrentIndex(method >= 0 && method < m_cbMethod->count() ? method : -1);

    setCheck(ids::IDC_AUTO_CAPT_CHECK, m_app.m_bAutoCapt);
    m_edFolder->setText(QString::fromStdWString(m_app.m_strAutoCaptDir));

    // A trigger other than 0 or 1 leaves both buttons unchecked and is stored back as it is.
    const int32_t trigger = m_app.m_nAutoCaptMethod;
    if (trigger == 0)
        DialogItem<QRadioButton>(*this, ids::IDC_TRIGGER_OBJECT_NUMBER)->setChecked(true);
    else if (trigger == 1)
        DialogItem<QRadioButton>(*this, ids::IDC_TRIGGER_RATE)->setChecked(true);
    m_nTriggerChoice = trigger;

    m_spObjectNumber->SetRange(kThresholdMin, kThresholdMax);
    m_spObjectNumber->SetPos(m_app.m_nThresholdObjectNumber);
    m_spRate->SetRange(kThresholdMin, kThresholdMax);
    m_spRate->SetPos(m_app.m_nThresholdRate);
    m_spCaptureTime->SetRange(1, 1000);
    m_spCaptureTime->SetPos(m_app.m_nCaptureTime);

    m_slLattice->setFocus();
}

void CSettingsDlg::OnSliderMoved()
{
    SetSliderTexts(m_slLattice->value(), m_slSensitivity->value(), m_slRefresh->value());
}

void CSettingsDlg::SetSliderTexts(qint64 lattice, qint64 sensitivity, qint64 refresh)
{
    m_stLattice->setText(QStringLiteral("格子サイズ[1-50] = %1").arg(lattice));
    m_stSensitivity->setText(QStringLiteral("感度[1-100] = %1").arg(sensitivity));
    m_stRefresh->setText(QStringLiteral("動体検知間隔[msec] = %1").arg(refresh));
}

void CSettingsDlg::OnBrowseSaveFolder()
{
    const QString folder = BrowseForFolder(this, QStringLiteral("画像を保存するフォルダを選択"));
    if (!folder.isEmpty())
        m_edFolder->setText(folder);
}

bool CSettingsDlg::ValidateThreshold(QLineEdit* field)
{
    // A whole decimal number with blanks around it, no sign.
    const QString text = field->text().trimmed();
    bool digitsOnly = !text.isEmpty();
    for (QChar c : text)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    QString message;
    if (!digitsOnly) {
        message = QStringLiteral("正の整数を入力してください。");
    } else {
        // Longer digit strings are out of range whatever they say.
        const bool inRange = text.size() <= 9 && text.toInt() >= kThresholdMin && text.toInt() <= kThresholdMax;
        if (inRange)
            return true;
        message = QStringLiteral("%1 から %2 までの整数を入力してください。").arg(kThresholdMin).arg(kThresholdMax);
    }
    ShowMessage(this, message);
    field->setFocus();
    field->selectAll();
    return false;
}

void CSettingsDlg::OnSettingsOK()
{
    if (!ValidateThreshold(m_edObjectNumber) || !ValidateThreshold(m_edRate))
        return;

    m_app.m_nLatticeSize = m_slLattice->value();
    m_app.m_nSensitivity = 100 - m_slSensitivity->value();
    m_app.m_nRefreshTime = m_slRefresh->value();
    auto checked = [this](int id) { return DialogItem<QCheckBox>(*this, id)->isChecked() ? 1 : 0; };
    m_app.m_bBeep = checked(ids::IDC_BEEP_CHECK);
    m_app.m_bMotion = checked(ids::IDC_MOTION_CHECK);
    m_app.m_bAve = checked(ids::IDC_AVE_CHECK);
    m_app.m_bMotionArea = checked(ids::IDC_MOTION_AREA_CHECK);
    m_app.m_bObject = checked(ids::IDC_OBJECT_CHECK);
    // The trace box cannot be changed: m_bTrace keeps its value, also one other than 0 or 1.
    m_app.m_bEasyInfo = checked(ids::IDC_EASY_INFO_CHECK);
    m_app.m_bAutoCapt = checked(ids::IDC_AUTO_CAPT_CHECK);
    m_app.m_strAutoCaptDir = m_edFolder->text().left(kMaxFolderLength).toStdWString();
    m_app.m_nAutoCaptMethod = m_nTriggerChoice;
    m_app.m_nThresholdObjectNumber = m_spObjectNumber->Pos();
    m_app.m_nThresholdRate = m_spRate->Pos();
    m_app.m_nCaptureTime = m_spCaptureTime->Pos();
    m_app.m_nMethod = m_cbMethod->currentIndex();
    accept();
}

bool OnDetectionSettings(QWidget* parent, DetectionRecord& app, const ProfileFile& profile, SyncLock& frameLock,
                         int frameWidth, int frameHeight)
{
    CSettingsDlg dlg(app, parent);
    if (!frameLock.Wait(INFINITE))
        return false;
    struct Unlock {
        SyncLock& lock;
        ~Unlock() { lock.Release(); }
    } unlock{frameLock};

    if (dlg.DoModal() != ids::IDOK)
        return false;

    // Written from the settings, never from the controls.
    auto write = [&](const char* key, const Setting& value) { profile.WriteInt(pk::kConfig, key, value.load()); };
    write(pk::kLatticeSize, app.m_nLatticeSize);
    write(pk::kRefreshTime, app.m_nRefreshTime);
    write(pk::kSensitivity, app.m_nSensitivity);
    write(pk::kBeep, app.m_bBeep);
    write(pk::kMotion, app.m_bMotion);
    write(pk::kAve, app.m_bAve);
    write(pk::kMethod, app.m_nMethod);
    write(pk::kMotionArea, app.m_bMotionArea);
    write(pk::kObject, app.m_bObject);
    write(pk::kTrace, app.m_bTrace);
    write(pk::kEasyInfo, app.m_bEasyInfo);
    AllocateCellGrid(app, frameWidth, frameHeight);   // on every OK, for the new cell size
    write(pk::kAutoCapt, app.m_bAutoCapt);
    profile.WriteString(pk::kConfig, pk::kAutoCaptDir, std::wstring_view(app.m_strAutoCaptDir));
    write(pk::kAutoCaptMethod, app.m_nAutoCaptMethod);
    write(pk::kThresholdObjectNumber, app.m_nThresholdObjectNumber);
    write(pk::kThresholdRate, app.m_nThresholdRate);
    write(pk::kCaptureTime, app.m_nCaptureTime);
    return true;
}
