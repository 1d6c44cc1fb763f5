/*
 * Shows the detection settings in a dialog and, on OK, takes them into the record, the profile and
 * the cell grid. The settings table drives most of it: one loop sets controls from the record
 * members their rows name and another reads them back, while the lists, the text fields and the
 * trigger buttons are handled by hand. The controls are filled at the first show, and the record
 * stays as it was until OK has passed its checks. OnDetectionSettings holds the frame lock from
 * before the controls are filled until the grid is rebuilt.
 */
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
#include "setting_table.h"
#include "resource_ids.h"
#include "spin_button.h"

namespace {

// Both threshold fields take what their spins offer.
constexpr int kThresholdMin = SettingOf("ThresholdObjectNumber").min;
constexpr int kThresholdMax = SettingOf("ThresholdObjectNumber").max;
// ValidateThreshold checks both fields against one pair of limits, so the build stops if the two
// rows ever differ.
static_assert(SettingOf("ThresholdRate").min == kThresholdMin && SettingOf("ThresholdRate").max == kThresholdMax);

// The sensitivity slider shows 100 minus the stored threshold; wide so no stored value overflows.
long long InvertSensitivity(int32_t value) { return 100LL - value; }

// A stored -2147483648 inverts to 2147483748, which an int cannot hold; it is cut to INT32_MAX
// here, and the slider then clips it to its own range.
int ToSliderValue(long long v) { return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX)); }

// The fields of the recording settings and of the false-alarm guards refuse what they cannot
// take, as the threshold fields do; the capture time's field keeps its spin's last valid value.
bool RefusesBadValues(const SettingRow& row)
{
    for (std::string_view key : {"PreCaptureTime", "MaxClipTime", "MaxStorageMB", "MinFreeMB", "LightChangeRate",
                                 "MinMovingPasses", "MinObjectCells", "ObjectConfidence", "TamperTime"})
        if (row.key == key)
            return true;
    return false;
}

}  // namespace

CSettingsDlg::CSettingsDlg(AppRecord& app, QWidget* parent) : QDialog(parent), m_app(app)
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
    m_edFolder->setMaxLength(kMaxFolderLength);
    m_cbObjectFilter = DialogItem<QComboBox>(*this, ids::IDC_OBJECT_FILTER_LIST);
    m_edObjectModel = DialogItem<QLineEdit>(*this, ids::IDC_OBJECT_MODEL);
    m_edObjectClasses = DialogItem<QLineEdit>(*this, ids::IDC_OBJECT_CLASSES);

    for (QSlider* slider : {m_slLattice, m_slSensitivity, m_slRefresh})
        connect(slider, &QSlider::valueChanged, this, &CSettingsDlg::OnSliderMoved);
    connect(DialogItem<QRadioButton>(*this, ids::IDC_TRIGGER_OBJECT_NUMBER), &QRadioButton::toggled, this,
            [this](bool on) {
                // The button that goes off sends this signal too; only the one that goes on sets
                // the choice.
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
    // Enter presses OK (the default button), Escape cancels, as in the newer dialogs.
}

int CSettingsDlg::DoModal() { return exec() == QDialog::Accepted ? ids::IDOK : ids::IDCANCEL; }

void CSettingsDlg::showEvent(QShowEvent* event)
{
    // Show events can come again, for instance after the window was minimised; filling the
    // controls a second time would throw away what the user has entered.
    if (!m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CSettingsDlg::OnInitDialog()
{
    // Values out of a slider's range stand at its nearer end; the labels still show the settings.
    for (const SettingRow& row : kSettingTable) {
        if (!row.number)
            continue;
        const int32_t value = m_app.*row.number;
        switch (row.control) {
        case SettingControl::Check:
        case SettingControl::ShownCheck:
            DialogItem<QCheckBox>(*this, row.controlId)->setChecked(value == 1);
            break;
        case SettingControl::Slider:
            // The range goes first, as a QSlider clips a value to the range it has at that moment.
            DialogItem<QSlider>(*this, row.controlId)->setRange(row.min, row.max);
            DialogItem<QSlider>(*this, row.controlId)->setValue(value);
            break;
        case SettingControl::InvertedSlider:
            // Inverting swaps the ends: thresholds 0 to 99 become positions 1 to 100, and the
            // default 20 stands at 80.
            DialogItem<QSlider>(*this, row.controlId)->setRange(100 - row.max, 100 - row.min);
            DialogItem<QSlider>(*this, row.controlId)->setValue(ToSliderValue(InvertSensitivity(value)));
            break;
        case SettingControl::Spin:
            DialogItem<SpinButton>(*this, row.controlId)->SetRange(row.min, row.max);
            DialogItem<SpinButton>(*this, row.controlId)->SetPos(value);
            break;
        default:
            break;
        }
    }
    // Must follow the loop, where the sliders' signals may have put clipped values into the
    // labels: a stored lattice size of 80 leaves the slider at 50, but its label has to read 80.
    SetSliderTexts(m_app.m_nLatticeSize, InvertSensitivity(m_app.m_nSensitivity), m_app.m_nRefreshTime);

    // Appended in method order, unsorted: the item index is the method number.
    m_cbMethod->clear();
    m_cbMethod->addItems({QStringLiteral("明度差分"), QStringLiteral("RGB差分"), QStringLiteral("肌色検出"),
                          QStringLiteral("色相差分")});
    const int32_t method = m_app.m_nMethod;
    m_cbMethod->setCurrentIndex(method >= 0 && method < m_cbMethod->count() ? method : -1);

    m_edFolder->setText(QString::fromStdWString(m_app.m_strAutoCaptDir));

    // The item index is the filter's value; another value selects nothing and is kept.
    m_cbObjectFilter->clear();
    m_cbObjectFilter->addItems({QStringLiteral("しない"), QStringLiteral("印を付ける"), QStringLiteral("確認できた時だけ")});
    const int32_t filter = m_app.m_nObjectFilter;
    m_cbObjectFilter->setCurrentIndex(filter >= 0 && filter < m_cbObjectFilter->count() ? filter : -1);
    m_edObjectModel->setText(QString::fromStdWString(m_app.m_strObjectModel));
    m_edObjectClasses->setText(QString::fromStdWString(m_app.m_strObjectClasses));

    // A trigger other than 0 or 1 leaves both buttons unchecked and is stored back as it is.
    const int32_t trigger = m_app.m_nAutoCaptMethod;
    if (trigger == 0)
        DialogItem<QRadioButton>(*this, ids::IDC_TRIGGER_OBJECT_NUMBER)->setChecked(true);
    else if (trigger == 1)
        DialogItem<QRadioButton>(*this, ids::IDC_TRIGGER_RATE)->setChecked(true);
    // Checking a button has already set this through its signal; for another value, say 5, no
    // button was checked, so it is copied here.
    m_nTriggerChoice = trigger;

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
    return CheckWholeNumber(this, field, kThresholdMin, kThresholdMax);
}

bool CSettingsDlg::ValidateCheckedSpins()
{
    for (const SettingRow& row : kSettingTable) {
        if (row.control != SettingControl::Spin || !RefusesBadValues(row))
            continue;
        QLineEdit* field = DialogItem<SpinButton>(*this, row.controlId)->Buddy();
        if (!CheckWholeNumber(this, field, row.min, row.max))
            return false;
    }
    return true;
}

void CSettingsDlg::OnSettingsOK()
{
    // The checks come before the first assignment, so a refused field leaves the dialog open and
    // the record untouched. Both threshold fields must be valid whichever trigger is chosen, and
    // checking stops at the first bad field.
    if (!ValidateThreshold(m_edObjectNumber) || !ValidateThreshold(m_edRate) || !ValidateCheckedSpins())
        return;

    for (const SettingRow& row : kSettingTable) {
        if (!row.number)
            continue;
        Setting& setting = m_app.*row.number;
        switch (row.control) {
        case SettingControl::Check:
            setting = DialogItem<QCheckBox>(*this, row.controlId)->isChecked() ? 1 : 0;
            break;
        case SettingControl::Slider:
            // A stored value outside the range is replaced by the end the slider stands at, even
            // if the user never moved it: a lattice size of 80 becomes 50.
            setting = DialogItem<QSlider>(*this, row.controlId)->value();
            break;
        case SettingControl::InvertedSlider:
            setting = 100 - DialogItem<QSlider>(*this, row.controlId)->value();
            break;
        case SettingControl::Spin:
            setting = DialogItem<SpinButton>(*this, row.controlId)->Pos();
            break;
        default:   // the shown-only trace box keeps m_bTrace, also a value other than 0 or 1
            break;
        }
    }
    m_app.m_strAutoCaptDir = m_edFolder->text().left(kMaxFolderLength).toStdWString();
    m_app.m_nAutoCaptMethod = m_nTriggerChoice;
    // With no item selected this stores -1; the object filter below keeps its former value
    // instead.
    m_app.m_nMethod = m_cbMethod->currentIndex();
    if (m_cbObjectFilter->currentIndex() >= 0)
        m_app.m_nObjectFilter = m_cbObjectFilter->currentIndex();
    // Blanks at either end are dropped from the model and the classes; the folder above keeps
    // them.
    m_app.m_strObjectModel = m_edObjectModel->text().trimmed().toStdWString();
    m_app.m_strObjectClasses = m_edObjectClasses->text().trimmed().toStdWString();
    accept();
}

bool OnDetectionSettings(QWidget* parent, AppRecord& app, const ProfileFile& profile, SyncLock& frameLock,
                         int frameWidth, int frameHeight)
{
    // The constructor reads no setting, so it can run before the lock is taken. As the dialog is
    // declared before the guard, it is destroyed after the lock is released.
    CSettingsDlg dlg(app, parent);
    if (!frameLock.Wait(INFINITE))
        return false;
    // Releases the lock on every way out after this point, cancel included. The lock is held while
    // the dialog is open, so whoever else waits for it stands still until the user closes the
    // dialog.
    struct Unlock {
        SyncLock& lock;
        ~Unlock() { lock.Release(); }
    } unlock{frameLock};

    if (dlg.DoModal() != ids::IDOK)
        return false;

    // Written from the settings, never from the controls.
    WriteDialogSettings(profile, app);
    // The guard still holds the lock here, so nobody who takes the lock meets the new cell size
    // with the old grid.
    AllocateCellGrid(app, frameWidth, frameHeight);   // on every OK, for the new cell size
    return true;
}
