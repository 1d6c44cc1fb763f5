/*
 * Runs the modal dialogs for a camera's controls, its picture format and the recording codec, and
 * reports in the driver caps which of them a camera offers. The caps query and the source dialog
 * both get their controls through OpenCameraControls, which picks a test factory, the demo camera
 * or a V4L2 device. Edits in the source dialog reach the camera at once, and cancelling writes the
 * opening values back; the format and compression dialogs only gather a choice, which their Run
 * functions apply after OK. The test hooks are globals behind one mutex and are copied out under
 * it, so it is not held while controls are opened. A dialog or its window can vanish while it
 * runs, so the Run functions watch them through QPointer.
 */
#include "driver_dialogs.h"

#include <algorithm>
#include <mutex>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "capture_devices.h"
#include "capture_window.h"
#include "demo_scene.h"
#include "message_box.h"

namespace {

std::mutex g_hooksMutex;                // guards the three below
// Both flags matter for the demo camera alone; FillDriverDialogCaps ignores them for a real one.
bool g_demoHasSource = true;
bool g_demoHasFormat = true;
// While empty, OpenCameraControls makes its own choice; once set, it serves every device, the demo
// camera included.
CameraControlsFactory g_controlsFactory;

QString Utf8(const std::string& s) { return QString::fromStdString(s); }

// The box owns the button. The object name is how it is found again later: CameraGone looks up
// "defaults" by it.
QPushButton* AddButton(QDialogButtonBox* box, const QString& text, const char* name, QDialogButtonBox::ButtonRole role)
{
    QPushButton* b = box->addButton(text, role);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// A denominator of 1 prints without decimals, any other with two: 30/1 gives "30 fps", 30000/1001
// gives "29.97 fps".
QString RateText(std::pair<int, int> rate)
{
    if (rate.second == 1)
        return QStringLiteral("%1 fps").arg(rate.first);
    return QStringLiteral("%1 fps").arg(static_cast<double>(rate.first) / rate.second, 0, 'f', 2);
}

// The device node of a camera found by the device monitor, or empty.
std::string DevicePath(const CaptureDevice& device)
{
    std::string path;
    if (!device.device)
        return path;
    // Returns a structure of our own, or null when the device has no properties; it has to be
    // freed below.
    GstStructure* props = gst_device_get_properties(device.device.get());
    if (!props)
        return path;
    const gchar* p = gst_structure_get_string(props, "device.path");
    // The second name is tried when the first is absent or does not hold a string.
    if (!p)
        p = gst_structure_get_string(props, "api.v4l2.path");
    // p points into props, so the text is copied out before the structure is freed.
    if (p)
        path = p;
    gst_structure_free(props);
    return path;
}

}  // namespace

void SetDemoCameraDialogsForTest(bool hasSource, bool hasFormat)
{
    std::lock_guard lock(g_hooksMutex);
    g_demoHasSource = hasSource;
    g_demoHasFormat = hasFormat;
}

// Passing an empty factory brings back the built-in choice.
void SetCameraControlsFactoryForTest(CameraControlsFactory factory)
{
    std::lock_guard lock(g_hooksMutex);
    g_controlsFactory = std::move(factory);
}

// The factory is copied under the lock and called without it: the mutex is not recursive, so a
// factory that set a hook itself would otherwise deadlock. The result can be null, and callers
// check for that.
std::unique_ptr<CameraControls> OpenCameraControls(const CaptureDevice& device)
{
    CameraControlsFactory factory;
    {
        std::lock_guard lock(g_hooksMutex);
        factory = g_controlsFactory;
    }
    if (factory)
        return factory(device);
    if (device.demo)
        return std::make_unique<DemoCameraControls>();
    // The path is empty when the device has neither path property; it is passed on as it is.
    return V4l2CameraControls::Open(DevicePath(device));
}

// ---------------------------------------------------------------------------------------------
// Video source

CVideoSourceDlg::CVideoSourceDlg(CameraControls& controls, QWidget* parent) : QDialog(parent), m_controls(controls)
{
    setWindowTitle(QStringLiteral("ビデオソース"));
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);

    // m_controls is held by reference, so the object must outlive the dialog. This one list fixes
    // the rows, their ranges and their menus for the dialog's whole life.
    const std::vector<CameraControl> list = m_controls.List();
    if (list.empty())
        grid->addWidget(new QLabel(QStringLiteral("このカメラには設定できる項目がありません。"), this), 0, 0);
    int line = 0;
    for (const CameraControl& c : list) {
        // Each row lives on the heap because the signal handlers below keep its raw pointer, which
        // must stay valid while m_rows grows.
        auto row = std::make_unique<Row>();
        row->control = c;
        row->shown = c.value;
        // The value for reject to go back to; unlike row->shown it does not follow later changes.
        m_opening.emplace_back(c.id, c.value);
        Row* r = row.get();
        const QString name = QStringLiteral("control-%1").arg(c.id);
        grid->addWidget(new QLabel(Utf8(c.name), this), line, 0);
        switch (c.kind) {
        case CameraControl::Kind::Integer: {
            r->slider = new QSlider(Qt::Horizontal, this);
            r->slider->setObjectName(name);
            r->slider->setRange(c.minimum, c.maximum);
            r->slider->setSingleStep(c.step);
            // A tenth of the range, but at least one step: 0..255 in steps of 1 pages by 25, while
            // -5..5 in steps of 2 pages by 2 instead of 1.
            r->slider->setPageStep(std::max(c.step, (c.maximum - c.minimum) / 10));
            r->slider->setMinimumWidth(200);
            r->spin = new QSpinBox(this);
            r->spin->setObjectName(name + QStringLiteral("-value"));
            r->spin->setRange(c.minimum, c.maximum);
            r->spin->setSingleStep(c.step);
            // A typed number is reported only once it is finished; otherwise typing 128 would send
            // 1 and 12 to the camera on the way.
            r->spin->setKeyboardTracking(false);
            grid->addWidget(r->slider, line, 1);
            grid->addWidget(r->spin, line, 2);
            // Connected after the range is set: a range of 50..100 moves a new slider from 0 to
            // 50, and that must not reach the camera as an edit. Slider and spin box are not tied
            // to each other; Change moves both through Show.
            connect(r->slider, &QSlider::valueChanged, this, [this, r](int v) { Change(*r, v); });
            connect(r->spin, &QSpinBox::valueChanged, this, [this, r](int v) { Change(*r, v); });
            break;
        }
        case CameraControl::Kind::Boolean:
            r->check = new QCheckBox(this);
            r->check->setObjectName(name);
            grid->addWidget(r->check, line, 1, 1, 2);
            connect(r->check, &QCheckBox::toggled, this, [this, r](bool on) { Change(*r, on ? 1 : 0); });
            break;
        case CameraControl::Kind::Menu:
            r->combo = new QComboBox(this);
            r->combo->setObjectName(name);
            for (const auto& [value, text] : c.menu)
                r->combo->addItem(Utf8(text), value);
            grid->addWidget(r->combo, line, 1, 1, 2);
            // Connected after the menu is filled, because adding the first item selects it and
            // would count as an edit.
            connect(r->combo, &QComboBox::currentIndexChanged, this, [this, r](int index) {
                // The index is -1 when nothing is selected, and then there is no value to send.
                if (index >= 0)
                    Change(*r, r->combo->itemData(index).toInt());
            });
            break;
        }
        // The editors are already connected here, but Show blocks their signals, so the opening
        // value is not written back to the camera.
        Show(*r, c.value);
        // Only the editors made for this kind of control exist; the other pointers are null.
        for (QWidget* w : {static_cast<QWidget*>(r->slider), static_cast<QWidget*>(r->spin),
                           static_cast<QWidget*>(r->check), static_cast<QWidget*>(r->combo)})
            if (w)
                w->setEnabled(!c.readOnly);
        m_rows.push_back(std::move(row));
        ++line;
    }

    auto* box = new QDialogButtonBox(this);
    QPushButton* defaults = AddButton(box, QStringLiteral("既定値に戻す"), "defaults", QDialogButtonBox::ResetRole);
    QPushButton* ok = AddButton(box, QStringLiteral("OK"), "ok", QDialogButtonBox::AcceptRole);
    AddButton(box, QStringLiteral("キャンセル"), "cancel", QDialogButtonBox::RejectRole);
    defaults->setEnabled(!m_rows.empty());
    ok->setDefault(true);
    connect(defaults, &QPushButton::clicked, this, [this] { Defaults(); });
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(box);
}

// Gives 0 for an unknown id, which looks the same as a control standing at 0.
int32_t CVideoSourceDlg::ShownValue(uint32_t id) const
{
    for (const auto& r : m_rows)
        if (r->control.id == id)
            return r->shown;
    return 0;
}

// Sets every editor the row has. Their signals lead to Change, so without the blocking a value
// read from the camera would be sent back to it as a new edit.
void CVideoSourceDlg::Show(Row& row, int32_t value)
{
    // Moves the editors without changing the camera again.
    for (QObject* o : {static_cast<QObject*>(row.slider), static_cast<QObject*>(row.spin),
                       static_cast<QObject*>(row.check), static_cast<QObject*>(row.combo)})
        if (o)
            o->blockSignals(true);
    if (row.slider)
        row.slider->setValue(value);
    if (row.spin)
        row.spin->setValue(value);
    if (row.check)
        row.check->setChecked(value != 0);
    if (row.combo) {
        // A value missing from the menu gives -1, which clears the selection instead of showing a
        // wrong entry.
        const int index = row.combo->findData(value);
        row.combo->setCurrentIndex(index);
    }
    for (QObject* o : {static_cast<QObject*>(row.slider), static_cast<QObject*>(row.spin),
                       static_cast<QObject*>(row.check), static_cast<QObject*>(row.combo)})
        if (o)
            o->blockSignals(false);
}

// Every edit by hand and every default passes through here. row.shown is the last value known to
// be the camera's and moves only after a successful Set, so it is what a refused edit falls back
// to.
void CVideoSourceDlg::Change(Row& row, int32_t value)
{
    // Nothing to send, but the row is still redrawn so that its slider and spin box agree.
    if (value == row.shown) {
        Show(row, value);
        return;
    }
    if (m_controls.Set(row.control.id, value)) {
        row.shown = value;
        Show(row, value);
        // The camera may settle on something else than it was asked for: if 13 was set and List
        // now says 12, Refresh turns shown and the editors to 12.
        Refresh();
        return;
    }
    Show(row, row.shown);     // the camera keeps its value; so does the dialog
    // Separates the two reasons for a failed Set: a lost camera disables the whole dialog, a
    // refused value only gets a message.
    if (!m_controls.Reachable()) {
        CameraGone();
        return;
    }
    ShowMessage(this, QStringLiteral("カメラがこの値を受け付けませんでした。"));
}

void CVideoSourceDlg::Refresh()
{
    // One control may change others: an automatic mode makes its manual value inactive, or
    // sets it. The dialog follows what the camera says now.
    if (!m_controls.Reachable())
        return;
    // Rows are matched by id. Only the value and the read-only state are taken over; a row that
    // the list no longer names stays as it is.
    for (const CameraControl& c : m_controls.List()) {
        for (const auto& r : m_rows) {
            if (r->control.id != c.id)
                continue;
            // Stored as well as shown, because Defaults decides by it which rows to skip.
            r->control.readOnly = c.readOnly;
            for (QWidget* w : {static_cast<QWidget*>(r->slider), static_cast<QWidget*>(r->spin),
                               static_cast<QWidget*>(r->check), static_cast<QWidget*>(r->combo)})
                if (w)
                    w->setEnabled(!c.readOnly);
            if (c.value != r->shown) {
                r->shown = c.value;
                Show(*r, c.value);
            }
        }
    }
}

// May be called again for each failed change; the editors are disabled every time, the message
// comes once.
void CVideoSourceDlg::CameraGone()
{
    for (const auto& r : m_rows)
        for (QWidget* w : {static_cast<QWidget*>(r->slider), static_cast<QWidget*>(r->spin),
                           static_cast<QWidget*>(r->check), static_cast<QWidget*>(r->combo)})
            if (w)
                w->setEnabled(false);
    if (QPushButton* b = findChild<QPushButton*>(QStringLiteral("defaults")))
        b->setEnabled(false);
    if (m_goneReported)
        return;
    // Set before the message is shown, so another failure while it is open does not add a second
    // one.
    m_goneReported = true;
    ShowMessage(this, QStringLiteral("カメラが見つかりません。設定を変更できません。"));
}

// Goes through Change row by row, so a default is sent, checked and shown just like an edit by
// hand.
void CVideoSourceDlg::Defaults()
{
    for (const auto& r : m_rows) {
        // Asked anew for each row, since the Change before it may have made this one read-only
        // through Refresh, or the camera may have gone meanwhile.
        if (r->control.readOnly || !m_controls.Reachable())
            continue;
        Change(*r, r->control.defaultValue);
    }
}

// Cancel, Escape and the window's close button all end here.
void CVideoSourceDlg::reject()
{
    // Back to the values of the opening, quietly: a camera that is gone keeps what it had.
    for (const auto& [id, value] : m_opening) {
        // Only controls that moved are written: one opened at 128 and now at 140 gets 128 again,
        // one still at 128 gets no write. A refused write is passed over without a message.
        for (const auto& r : m_rows)
            if (r->control.id == id && r->shown != value && m_controls.Reachable() && m_controls.Set(id, value))
                r->shown = value;
    }
    QDialog::reject();
}

// ---------------------------------------------------------------------------------------------
// Video format

CVideoFormatDlg::CVideoFormatDlg(std::vector<VideoMode> modes, const VideoModeChoice& current, QWidget* parent)
    : QDialog(parent), m_modes(std::move(modes))
{
    setWindowTitle(QStringLiteral("ビデオフォーマット"));
    // The current size is always offered, also when the source does not list it.
    if (current.width > 0 && current.height > 0 &&
        std::none_of(m_modes.begin(), m_modes.end(),
                     [&](const VideoMode& m) { return m.width == current.width && m.height == current.height; }))
        m_modes.insert(m_modes.begin(), VideoMode{current.width, current.height, {}});

    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);
    grid->addWidget(new QLabel(QStringLiteral("画像サイズ:"), this), 0, 0);
    m_size = new QComboBox(this);
    m_size->setObjectName(QStringLiteral("size"));
    grid->addWidget(m_size, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("フレームレート:"), this), 1, 0);
    m_rate = new QComboBox(this);
    m_rate->setObjectName(QStringLiteral("rate"));
    grid->addWidget(m_rate, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("ピクセル形式: 24bit RGB"), this), 2, 0, 1, 2);

    int selected = 0;
    // Entries are added in the order of m_modes, so an entry's index is also its mode's index;
    // FillRates and Choice depend on that.
    for (size_t i = 0; i < m_modes.size(); ++i) {
        const VideoMode& m = m_modes[i];
        m_size->addItem(QStringLiteral("%1 × %2").arg(m.width).arg(m.height));
        if (m.width == current.width && m.height == current.height)
            selected = static_cast<int>(i);
    }
    m_size->setCurrentIndex(m_modes.empty() ? -1 : selected);
    // Called by hand before the connection below, so that the current rate is preselected. A later
    // change of size passes a default choice, and the rate picked for the old size is not carried
    // over.
    FillRates(current);
    connect(m_size, &QComboBox::currentIndexChanged, this, [this] { FillRates(VideoModeChoice{}); });

    auto* box = new QDialogButtonBox(this);
    QPushButton* ok = AddButton(box, QStringLiteral("OK"), "ok", QDialogButtonBox::AcceptRole);
    AddButton(box, QStringLiteral("キャンセル"), "cancel", QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    ok->setEnabled(!m_modes.empty());
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(box);
}

// Rebuilds the rate list for the selected size; with no size selected it stays empty.
void CVideoFormatDlg::FillRates(const VideoModeChoice& wanted)
{
    m_rate->clear();
    const int i = m_size->currentIndex();
    if (i < 0 || static_cast<size_t>(i) >= m_modes.size())
        return;
    const VideoMode& m = m_modes[static_cast<size_t>(i)];
    // A size listed without rates, such as the current size added by the constructor, gets one
    // automatic entry. Its invalid QVariant tells Choice to leave the rate unset.
    if (m.rates.empty()) {
        m_rate->addItem(QStringLiteral("自動"), QVariant());
        return;
    }
    int selected = 0;
    for (size_t k = 0; k < m.rates.size(); ++k) {
        m_rate->addItem(RateText(m.rates[k]), QVariant::fromValue(static_cast<int>(k)));
        // Both parts must match as they stand: a wanted 30/1 does not select an offered 60/2.
        // Without a match the first rate stays selected.
        if (m.rates[k].first == wanted.rateNumerator && m.rates[k].second == wanted.rateDenominator)
            selected = static_cast<int>(k);
    }
    m_rate->setCurrentIndex(selected);
}

// Without a selected size this is a default VideoModeChoice; with the automatic rate only width
// and height are filled in.
VideoModeChoice CVideoFormatDlg::Choice() const
{
    VideoModeChoice c;
    const int i = m_size->currentIndex();
    if (i < 0 || static_cast<size_t>(i) >= m_modes.size())
        return c;
    const VideoMode& m = m_modes[static_cast<size_t>(i)];
    c.width = m.width;
    c.height = m.height;
    const QVariant k = m_rate->currentData();
    // The entry's data is its index into m.rates, checked against the list before it is used.
    if (k.isValid() && k.toInt() >= 0 && static_cast<size_t>(k.toInt()) < m.rates.size()) {
        c.rateNumerator = m.rates[static_cast<size_t>(k.toInt())].first;
        c.rateDenominator = m.rates[static_cast<size_t>(k.toInt())].second;
    }
    return c;
}

// ---------------------------------------------------------------------------------------------
// Video compression

CVideoCompressionDlg::CVideoCompressionDlg(const RecordingCodec& current, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("ビデオ圧縮"));
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(new QLabel(QStringLiteral("これからの録画の圧縮方式:"), this));
    m_mjpeg = new QRadioButton(QStringLiteral("Motion JPEG"), this);
    m_mjpeg->setObjectName(QStringLiteral("mjpeg"));
    outer->addWidget(m_mjpeg);
    auto* quality = new QHBoxLayout;
    quality->addSpacing(20);
    quality->addWidget(new QLabel(QStringLiteral("画質:"), this));
    m_quality = new QSlider(Qt::Horizontal, this);
    m_quality->setObjectName(QStringLiteral("quality"));
    m_quality->setRange(1, 100);
    m_quality->setPageStep(10);
    m_quality->setMinimumWidth(160);
    m_qualityValue = new QSpinBox(this);
    m_qualityValue->setObjectName(QStringLiteral("quality-value"));
    m_qualityValue->setRange(1, 100);
    quality->addWidget(m_quality);
    quality->addWidget(m_qualityValue);
    outer->addLayout(quality);
    m_h264 = new QRadioButton(QStringLiteral("H.264 (MKV)"), this);
    m_h264->setObjectName(QStringLiteral("h264"));
    outer->addWidget(m_h264);
    auto* h264Quality = new QHBoxLayout;
    h264Quality->addSpacing(20);
    h264Quality->addWidget(new QLabel(QStringLiteral("画質:"), this));
    m_h264Quality = new QComboBox(this);
    m_h264Quality->setObjectName(QStringLiteral("h264-quality"));
    // The order carries meaning: the constructor selects an entry by the number of
    // current.h264Quality, and Choice turns the index back with H264QualityFromNumber.
    m_h264Quality->addItems({QStringLiteral("高画質"), QStringLiteral("標準"), QStringLiteral("省容量")});
    h264Quality->addWidget(m_h264Quality);
    h264Quality->addStretch();
    outer->addLayout(h264Quality);
    m_raw = new QRadioButton(QStringLiteral("非圧縮 (24bit RGB)"), this);
    m_raw->setObjectName(QStringLiteral("raw"));
    outer->addWidget(m_raw);

    // The two connections do not chase each other, because setting a value that is already held
    // emits no signal.
    connect(m_quality, &QSlider::valueChanged, m_qualityValue, &QSpinBox::setValue);
    connect(m_qualityValue, &QSpinBox::valueChanged, m_quality, &QSlider::setValue);
    connect(m_mjpeg, &QRadioButton::toggled, this, [this](bool on) {
        m_quality->setEnabled(on);
        m_qualityValue->setEnabled(on);
    });
    connect(m_h264, &QRadioButton::toggled, m_h264Quality, &QWidget::setEnabled);
    // Set after the connections so that the spin box follows. Values outside the range are pulled
    // in: 0 becomes 1, 250 becomes 100.
    m_quality->setValue(std::clamp(current.quality, 1, 100));
    m_h264Quality->setCurrentIndex(static_cast<int>(current.h264Quality));
    // The radio buttons share a parent and exclude each other, so checking another one below
    // unchecks this one, and that signal disables the quality editors. Had it never been checked,
    // they would stay enabled for H.264 and uncompressed.
    m_mjpeg->setChecked(true);      // sets the qualities' states once
    // m_h264 starts unchecked and so has sent no signal yet; its quality is disabled by hand, and
    // checking it below enables it again.
    m_h264Quality->setEnabled(false);
    (current.codec == CaptureCodec::MotionJpeg ? m_mjpeg : current.codec == CaptureCodec::H264 ? m_h264 : m_raw)
        ->setChecked(true);

    auto* box = new QDialogButtonBox(this);
    QPushButton* ok = AddButton(box, QStringLiteral("OK"), "ok", QDialogButtonBox::AcceptRole);
    AddButton(box, QStringLiteral("キャンセル"), "cancel", QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(box);
}

RecordingCodec CVideoCompressionDlg::Choice() const
{
    RecordingCodec c;
    // Motion JPEG is what remains when neither of the other two is checked.
    c.codec = m_raw->isChecked()    ? CaptureCodec::Uncompressed
              : m_h264->isChecked() ? CaptureCodec::H264
                                    : CaptureCodec::MotionJpeg;
    // Both qualities are returned whatever the codec, so the setting of a codec not chosen now is
    // kept too.
    c.quality = m_quality->value();
    c.h264Quality = H264QualityFromNumber(m_h264Quality->currentIndex());
    return c;
}

// ---------------------------------------------------------------------------------------------
// The dialogs of the connected driver

void FillDriverDialogCaps(const CaptureDevice& device, CAPDRIVERCAPS& caps)
{
    // Copied in a scope of their own because OpenCameraControls below takes the same mutex, which
    // is not recursive.
    bool demoSource = true, demoFormat = true;
    {
        std::lock_guard lock(g_hooksMutex);
        demoSource = g_demoHasSource;
        demoFormat = g_demoHasFormat;
    }
    if (device.demo && !demoSource) {
        caps.fHasDlgVideoSource = 0;
    } else {
        // Opened only to see whether there is anything to set, and closed at the end of this
        // block; RunVideoSourceDialog opens its own.
        std::unique_ptr<CameraControls> controls = OpenCameraControls(device);
        caps.fHasDlgVideoSource = controls && !controls->List().empty() ? 1 : 0;
    }
    // A real camera always reports a format dialog, even if it turns out to list no sizes.
    caps.fHasDlgVideoFormat = device.demo ? (demoFormat ? 1 : 0) : 1;
    caps.fHasDlgVideoDisplay = 0;
}

// Returns 0 only when the controls cannot be opened; once the dialog has run the result is 1,
// after Cancel as well as OK.
LRESULT RunVideoSourceDialog(const CaptureDevice& device, QWidget* parent)
{
    // Kept here until the function returns, because the dialog uses the object by reference and
    // even its cancelling writes through it.
    std::unique_ptr<CameraControls> controls = OpenCameraControls(device);
    if (!controls)
        return 0;
    // On the heap: a window that goes away while the dialog runs takes the dialog with it.
    QPointer<CVideoSourceDlg> dlg = new CVideoSourceDlg(*controls, parent);
    dlg->exec();
    // The pointer is null if the parent has already destroyed the dialog, and deleting null does
    // nothing.
    delete dlg.data();
    return 1;
}

// Returns 1 only when the user pressed OK, 0 when cancelled, when no device is connected, or when
// the window or the dialog went away.
LRESULT RunVideoFormatDialog(CaptureWindow& window)
{
    const CaptureDevice* device = window.ConnectedDevice();
    if (!device)
        return 0;
    std::vector<VideoMode> modes;
    if (device->demo) {
        modes = DemoVideoModes();
    } else if (device->device) {
        // The caps come as a reference of our own, which the pointer releases at the end of the
        // block.
        GstMiniPtr<GstCaps> offered(gst_device_get_caps(device->device.get()));
        modes = VideoModesFromCaps(offered.get());
    }
    const VideoRequest requested = window.Requested();
    VideoModeChoice current;
    current.width = window.FrameWidth();
    current.height = window.FrameHeight();
    current.rateNumerator = requested.rateNumerator;
    current.rateDenominator = requested.rateDenominator;
    // With no rate requested the demo camera runs at its fixed 15/1, so that entry is preselected
    // if the size offers it.
    if (current.rateNumerator == 0 && device->demo) {
        current.rateNumerator = kDemoFramesPerSecond;
        current.rateDenominator = 1;
    }

    // Errors raised while the dialog runs (the camera lost, a format it cannot deliver) are
    // kept for the error callback when nobody listens now.
    QPointer<CaptureWindow> self(&window);
    window.Errors().SetHoldingWhileUnheard(true);
    QPointer<CVideoFormatDlg> dlg = new CVideoFormatDlg(std::move(modes), current, window.window());
    const bool confirmed = dlg->exec() == QDialog::Accepted;
    // The window is gone and the reference to it is dead, so not even the error holding can be
    // switched off.
    if (!self)
        return 0;
    // Only the dialog is gone; the window lives on and must not keep holding errors.
    if (!dlg) {
        window.Errors().SetHoldingWhileUnheard(false);
        return 0;
    }
    // Read while the dialog still exists, since the choice comes from its combo boxes.
    const VideoModeChoice c = dlg->Choice();
    delete dlg.data();
    LRESULT result = 0;
    if (confirmed) {
        // Reports the confirmation, not the outcome: it stays 1 when the camera refuses the mode.
        result = 1;
        if (!window.ApplyVideoMode(c.width, c.height, c.rateNumerator, c.rateDenominator))
            ShowMessage(window.window(), QStringLiteral("カメラがこのフォーマットを受け付けませんでした。\n"
                                                        "いままでのフォーマットで続けます。"));
    }
    // Switched off only after ApplyVideoMode, so that errors raised by the change of format are
    // held as well.
    window.Errors().SetHoldingWhileUnheard(false);
    return result;
}

LRESULT RunVideoCompressionDialog(CaptureWindow& window)
{
    QPointer<CaptureWindow> self(&window);
    QPointer<CVideoCompressionDlg> dlg = new CVideoCompressionDlg(CurrentRecordingCodec(), window.window());
    const bool confirmed = dlg->exec() == QDialog::Accepted;
    // Without the dialog there is no choice to read, so the codec stays as it was.
    if (!dlg)
        return 0;
    const RecordingCodec c = dlg->Choice();
    delete dlg.data();
    if (confirmed) {
        // The recording codec is stored with its qualities even if the window has gone; the window
        // itself is told only the codec.
        SetRecordingCodec(c);
        if (self)
            self->SetCaptureCodec(c.codec);
    }
    // Tells whether the window survived, so Cancel gives 1 too, unlike the format dialog.
    return self ? 1 : 0;
}
