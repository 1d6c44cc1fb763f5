// The settings dialog and its command, driven like a user on the real dialog.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <sstream>
#include <vector>

#include "app_record.h"
#include "dialog_builder.h"
#include "dialog_geometry.h"
#include "dialog_test_support.h"
#include "folder_browser.h"
#include "message_box.h"
#include "profile_keys.h"
#include "profile_load.h"
#include "resource_ids.h"
#include "setting_table.h"
#include "settings_dlg.h"
#include "spin_button.h"

namespace {

// With this frame a cell size of 8 gives 320 / 8 + 1 = 41 columns and 240 / 8 + 1 = 31 rows, a
// size of 18 gives 18 by 14. The tests below work out the grid they expect from these two numbers
// and the same integer division.
constexpr int kFrameW = 320;
constexpr int kFrameH = 240;

// Looks a control up by id and type. The check is an EXPECT because an ASSERT returns without a
// value, which a function returning a pointer can't do; the streamed id tells which control was
// missing.
template <class T>
T* Item(CSettingsDlg& d, int id)
{
    T* w = DialogItem<T>(d, id);
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

// The mouse click goes through the button itself, so the dialog's own checks decide whether it
// closes. After a refused value the dialog is still open and a test can click again.
void ClickOK(CSettingsDlg& d) { QTest::mouseClick(Item<QPushButton>(d, ids::IDC_SETTINGS_OK), Qt::LeftButton); }
void ClickCancel(CSettingsDlg& d)
{
    QTest::mouseClick(Item<QPushButton>(d, ids::IDC_SETTINGS_CANCEL), Qt::LeftButton);
}
// Replaces the field's text by key events, as a user would, where setText would put it in
// directly. An empty text sends no further keys and so leaves the field cleared, which is how the
// empty-field cases are made.
void SetField(CSettingsDlg& d, int id, const QString& text)
{
    QLineEdit* e = Item<QLineEdit>(d, id);
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, text);
}

// An application with its frame's cell grid, a profile and the command's lock.
struct SettingsFixture {
    AppRecord app;
    ScratchProfile profile;
    CountingLock lock;
    QStringList messages;
    // The grid is allocated for the record's default cell size, so that a test has an old grid to
    // compare with after OK or Cancel. With the recorder set, the texts of message boxes are
    // collected in messages, where the tests count and compare them.
    SettingsFixture()
    {
        AllocateCellGrid(app, kFrameW, kFrameH);
        SetMessageBoxRecorder(&messages);
    }
    // The hooks are set through free functions and would outlive the fixture: the recorder points
    // at its messages member, and a test's folder browser may hold references to that test's
    // locals. Clearing them here keeps the next test from reaching dead objects.
    ~SettingsFixture()
    {
        SetMessageBoxRecorder(nullptr);
        SetFolderBrowser({});
        SetDefaultBeep({});
    }
    // Loads the profile as the start-up does.
    void Load(const std::string& ini)
    {
        // The order matters: the file must exist before it is read, and the grid depends on the
        // cell size just loaded, so it is allocated again last. Call this before Run, which shows
        // the record as it stands.
        profile.Write(ini);
        LoadSettings(app, profile.File());
        AllocateCellGrid(app, kFrameW, kFrameH);
    }
    // Runs the real command and calls act with the dialog it opened. act ends the dialog by OK,
    // Cancel, a key or the close box, and the result is the command's own: true once the settings
    // were taken, false if they were dropped. seen, if given, reports whether the dialog came up,
    // so that checks inside act can't pass merely by not running.
    bool Run(std::function<void(CSettingsDlg&)> act, bool* seen = nullptr)
    {
        return RunWithDialog<CSettingsDlg, bool>(
            [&] { return OnDetectionSettings(nullptr, app, profile.File(), lock, kFrameW, kFrameH); }, act, seen);
    }
    // Reads the file anew at each call, so it sees what is on disk and not what the record holds.
    // The fallback is a number that no test here expects, so a key that was not written fails the
    // comparison.
    int Key(const char* key) const { return profile.File().GetInt("Config", key, -12345); }
};

// Uses a fresh record and no profile, so what the controls show comes from the record's own
// defaults.
TEST(SettingsDlg, DefaultsAreShown)
{
    SettingsFixture f;
    bool seen = false;
    f.Run(
        [](CSettingsDlg& d) {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("設定"));
            EXPECT_EQ(Item<QLabel>(d, ids::IDC_LATTICE_LABEL)->text(), QStringLiteral("格子サイズ[1-50] = 8"));
            // The dialog shows sensitivity the other way round from the record: the stored default
            // is 20 and the label and slider show 100 - 20 = 80.
            EXPECT_EQ(Item<QLabel>(d, ids::IDC_SENSITIVITY_LABEL)->text(), QStringLiteral("感度[1-100] = 80"));
            EXPECT_EQ(Item<QLabel>(d, ids::IDC_REFRESH_LABEL)->text(), QStringLiteral("動体検知間隔[msec] = 100"));
            struct SliderCase {
                int id, min, max, value;
            };
            for (const SliderCase& s : {SliderCase{ids::IDC_LATTICE_SLIDER, 1, 50, 8},
                                        SliderCase{ids::IDC_SENSITIVITY_SLIDER, 1, 100, 80},
                                        SliderCase{ids::IDC_REFRESH_SLIDER, 70, 5000, 100}}) {
                QSlider* slider = Item<QSlider>(d, s.id);
                EXPECT_EQ(slider->minimum(), s.min) << s.id;
                EXPECT_EQ(slider->maximum(), s.max) << s.id;
                EXPECT_EQ(slider->value(), s.value) << s.id;
                EXPECT_EQ(slider->tickPosition(), QSlider::NoTicks) << s.id;
            }
            QComboBox* methods = Item<QComboBox>(d, ids::IDC_METHOD_LIST);
            ASSERT_EQ(methods->count(), 4);
            EXPECT_EQ(methods->itemText(0), QStringLiteral("明度差分"));
            EXPECT_EQ(methods->itemText(1), QStringLiteral("RGB差分"));
            EXPECT_EQ(methods->itemText(2), QStringLiteral("肌色検出"));
            EXPECT_EQ(methods->itemText(3), QStringLiteral("色相差分"));
            // The list index is the stored method, and the default 1 selects the second entry.
            EXPECT_EQ(methods->currentText(), QStringLiteral("RGB差分"));
            EXPECT_FALSE(methods->isEditable());
            struct CheckCase {
                int id;
                const char* text;
                bool checked;
            };
            for (const CheckCase& c : {CheckCase{ids::IDC_MOTION_AREA_CHECK, "動体領域枠の表示", true},
                                       CheckCase{ids::IDC_OBJECT_CHECK, "オブジェクト枠の表示", true},
                                       CheckCase{ids::IDC_EASY_INFO_CHECK, "簡易情報の表示", false},
                                       CheckCase{ids::IDC_TRACE_CHECK, "動体軌跡の表示", false},
                                       CheckCase{ids::IDC_MOTION_CHECK, "動体検知を行う", true},
                                       CheckCase{ids::IDC_BEEP_CHECK, "警告音を鳴らす", false},
                                       CheckCase{ids::IDC_AVE_CHECK, "背景画像に平均画像を使う", false},
                                       CheckCase{ids::IDC_AUTO_CAPT_CHECK, "自動キャプチャを行う", false}}) {
                QCheckBox* box = Item<QCheckBox>(d, c.id);
                EXPECT_EQ(box->text(), QString::fromUtf8(c.text)) << c.id;
                EXPECT_EQ(box->isChecked(), c.checked) << c.text;
            }
            // The trace box is shown but can't be operated; its value passes through the dialog
            // unchanged, as TraceBoxIsDisabledAndWrittenBackUnchanged checks.
            EXPECT_FALSE(Item<QCheckBox>(d, ids::IDC_TRACE_CHECK)->isEnabled());
            EXPECT_TRUE(Item<QRadioButton>(d, ids::IDC_TRIGGER_OBJECT_NUMBER)->isChecked());
            EXPECT_FALSE(Item<QRadioButton>(d, ids::IDC_TRIGGER_RATE)->isChecked());
            EXPECT_EQ(Item<QLineEdit>(d, ids::IDC_THRESHOLD_OBJECT_NUMBER)->text(), QStringLiteral("1"));
            EXPECT_EQ(Item<QLineEdit>(d, ids::IDC_THRESHOLD_RATE)->text(), QStringLiteral("10"));
            EXPECT_EQ(Item<QLineEdit>(d, ids::IDC_CAPTURE_TIME)->text(), QStringLiteral("3"));
            EXPECT_EQ(Item<QLineEdit>(d, ids::IDC_AUTO_CAPT_DIR)->text(), QString());
            // Each spin sits at its field's right edge.
            for (auto [field, spin] : {std::pair{ids::IDC_THRESHOLD_OBJECT_NUMBER, ids::IDC_THRESHOLD_OBJECT_NUMBER_SPIN},
                                       std::pair{ids::IDC_THRESHOLD_RATE, ids::IDC_THRESHOLD_RATE_SPIN},
                                       std::pair{ids::IDC_CAPTURE_TIME, ids::IDC_CAPTURE_TIME_SPIN}}) {
                EXPECT_EQ(Item<SpinButton>(d, spin)->Buddy(), Item<QLineEdit>(d, field));
                // QRect::right() is the last column inside the rectangle, so the spin has to start
                // one further on to touch the field without a gap or overlap. A field at x 10 with
                // width 30 has right() 39, and its spin starts at 40.
                EXPECT_EQ(Item<SpinButton>(d, spin)->geometry().left(), Item<QLineEdit>(d, field)->geometry().right() + 1);
            }
            EXPECT_EQ(d.focusWidget(), DialogControl(d, ids::IDC_LATTICE_SLIDER));
            ClickCancel(d);
        },
        &seen);
    EXPECT_TRUE(seen);
}

// Drives the slider to both ends with the keyboard. The stored value is 100 minus the shown one,
// so End shows 100 and stores 0, while Home shows 1 and stores 99. Because the slider starts at 1,
// OK can store at most 99.
TEST(SettingsDlg, SensitivitySliderEndsStoreInvertedValues)
{
    struct Case {
        Qt::Key key;
        int shown;
        int stored;
    };
    for (const Case& c : {Case{Qt::Key_End, 100, 0}, Case{Qt::Key_Home, 1, 99}}) {
        SettingsFixture f;
        const bool ok = f.Run([&](CSettingsDlg& d) {
            QSlider* slider = Item<QSlider>(d, ids::IDC_SENSITIVITY_SLIDER);
            QTest::keyClick(slider, c.key);
            EXPECT_EQ(slider->value(), c.shown);
            EXPECT_EQ(Item<QLabel>(d, ids::IDC_SENSITIVITY_LABEL)->text(), QStringLiteral("感度[1-100] = %1").arg(c.shown));
            ClickOK(d);
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(f.app.m_nSensitivity.load(), c.stored);
        EXPECT_EQ(f.Key("Sensitivity"), c.stored);
    }
}

// Changes controls of each kind in one run and follows the values to the record, the grid, the
// file and a second record that reads the file. Controls left alone are checked too, since OK
// stores them along with the changed ones.
TEST(SettingsDlg, OkStoresEveryControlWritesEveryDialogKeyInOrderAndRenewsTheGrid)
{
    SettingsFixture f;
    // Front and the window's keys have no control in this dialog. They are here to show that
    // writing keeps foreign keys and puts the new ones inside [Config], ahead of the [Window]
    // section.
    f.profile.Write("[Config]\nFront=0\n[Window]\nX=5\nY=6\n");
    // Marks the old grid, so that the check for zero cells at the end fails if the old cells are
    // kept.
    f.app.m_pCells[0] = 7;
    std::string textAtRelease;
    int colsAtRelease = 0;
    // Takes a snapshot at the moment the lock is released. Comparing it with the final state shows
    // that the file and the grid were finished by then; looking only after Run returns could not
    // tell the order.
    f.lock.onRelease = [&] {
        textAtRelease = f.profile.Text();
        colsAtRelease = f.app.m_nCellCols;
    };
    SetFolderBrowser([](QWidget*, const QString&) { return QStringLiteral("/tmp/録画 フォルダ"); });
    const bool ok = f.Run([&](CSettingsDlg& d) {
        EXPECT_TRUE(f.lock.Held());
        QTest::keyClick(Item<QSlider>(d, ids::IDC_LATTICE_SLIDER), Qt::Key_PageUp);   // 8 + page step 10
        // The value is set on the slider directly, and the label checked below has to follow the
        // slider's change.
        Item<QSlider>(d, ids::IDC_REFRESH_SLIDER)->setValue(250);
        EXPECT_EQ(Item<QLabel>(d, ids::IDC_LATTICE_LABEL)->text(), QStringLiteral("格子サイズ[1-50] = 18"));
        EXPECT_EQ(Item<QLabel>(d, ids::IDC_REFRESH_LABEL)->text(), QStringLiteral("動体検知間隔[msec] = 250"));
        // Each click flips a default: beep, average image, easy info and automatic capture go from
        // off to on, motion detection and the motion area from on to off. The object and trace
        // boxes are left out on purpose and must keep 1 and 0.
        for (int id : {ids::IDC_BEEP_CHECK, ids::IDC_MOTION_CHECK, ids::IDC_AVE_CHECK, ids::IDC_MOTION_AREA_CHECK,
                       ids::IDC_EASY_INFO_CHECK, ids::IDC_AUTO_CAPT_CHECK})
            QTest::mouseClick(Item<QCheckBox>(d, id), Qt::LeftButton);
        Item<QComboBox>(d, ids::IDC_METHOD_LIST)->setCurrentIndex(3);
        // The stub set above answers at once, so this click fills the folder field without a real
        // browser opening.
        QTest::mouseClick(Item<QPushButton>(d, ids::IDC_AUTO_CAPT_BROWSE), Qt::LeftButton);
        QTest::mouseClick(Item<QRadioButton>(d, ids::IDC_TRIGGER_RATE), Qt::LeftButton);
        EXPECT_FALSE(Item<QRadioButton>(d, ids::IDC_TRIGGER_OBJECT_NUMBER)->isChecked());
        // Blanks around a number are accepted and dropped: this is stored as 42.
        SetField(d, ids::IDC_THRESHOLD_OBJECT_NUMBER, " 42 ");
        SetField(d, ids::IDC_THRESHOLD_RATE, "100");
        SetField(d, ids::IDC_CAPTURE_TIME, "7");
        SetField(d, ids::IDC_PRE_CAPTURE_TIME, "2");
        QTest::mouseClick(Item<QCheckBox>(d, ids::IDC_EXTEND_WHILE_MOVING_CHECK), Qt::LeftButton);
        SetField(d, ids::IDC_MAX_CLIP_TIME, "60");
        SetField(d, ids::IDC_MAX_STORAGE, "500");
        SetField(d, ids::IDC_MIN_FREE, "0");
        Item<QComboBox>(d, ids::IDC_OBJECT_FILTER_LIST)->setCurrentIndex(2);
        QTest::mouseClick(Item<QCheckBox>(d, ids::IDC_OBJECT_FILTER_KEEP_CHECK), Qt::LeftButton);
        // Set directly because QTest::keyClicks sends characters as Latin-1 and can't type the
        // Japanese part. The blanks at both ends must be gone from the stored path.
        Item<QLineEdit>(d, ids::IDC_OBJECT_MODEL)->setText(QStringLiteral(" /モデル/yolo.onnx "));
        SetField(d, ids::IDC_OBJECT_CLASSES, "person,car");
        SetField(d, ids::IDC_OBJECT_CONFIDENCE, "70");
        ClickOK(d);
    });
    ASSERT_TRUE(ok);
    EXPECT_TRUE(f.messages.isEmpty());
    // One wait and one release cover the whole command: the lock is taken before the dialog opens
    // and kept until the results are in place.
    EXPECT_EQ(f.lock.waits, 1);
    EXPECT_EQ(f.lock.releases, 1);

    const AppRecord& a = f.app;
    EXPECT_EQ(a.m_nLatticeSize.load(), 18);
    EXPECT_EQ(a.m_nRefreshTime.load(), 250);
    // The slider was not touched, so the value makes the round trip: 20 is shown as 80 and stored
    // as 100 - 80 = 20 again.
    EXPECT_EQ(a.m_nSensitivity.load(), 20);
    EXPECT_EQ(a.m_bBeep.load(), 1);
    EXPECT_EQ(a.m_bMotion.load(), 0);
    EXPECT_EQ(a.m_bAve.load(), 1);
    EXPECT_EQ(a.m_bMotionArea.load(), 0);
    EXPECT_EQ(a.m_bObject.load(), 1);
    EXPECT_EQ(a.m_bTrace.load(), 0);
    EXPECT_EQ(a.m_bEasyInfo.load(), 1);
    EXPECT_EQ(a.m_bAutoCapt.load(), 1);
    EXPECT_EQ(a.m_nMethod.load(), 3);
    EXPECT_EQ(a.m_strAutoCaptDir, L"/tmp/録画 フォルダ");
    EXPECT_EQ(a.m_nAutoCaptMethod.load(), 1);
    EXPECT_EQ(a.m_nThresholdObjectNumber.load(), 42);
    EXPECT_EQ(a.m_nThresholdRate.load(), 100);
    EXPECT_EQ(a.m_nCaptureTime.load(), 7);
    EXPECT_EQ(a.m_nPreCaptureTime.load(), 2);
    EXPECT_EQ(a.m_bExtendWhileMoving.load(), 1);
    EXPECT_EQ(a.m_nMaxClipTime.load(), 60);
    EXPECT_EQ(a.m_nMaxStorageMB.load(), 500);
    EXPECT_EQ(a.m_nMinFreeMB.load(), 0);
    EXPECT_EQ(a.m_nObjectFilter.load(), 2);
    EXPECT_EQ(a.m_bObjectFilterKeep.load(), 1);
    EXPECT_EQ(a.m_strObjectModel, L"/モデル/yolo.onnx");
    EXPECT_EQ(a.m_strObjectClasses, L"person,car");
    EXPECT_EQ(a.m_nObjectConfidence.load(), 70);

    // The grid of the new cell size, every cell 0, in place before the lock went.
    EXPECT_EQ(a.m_nCellCols, kFrameW / 18 + 1);
    EXPECT_EQ(a.m_nCellRows, kFrameH / 18 + 1);
    EXPECT_EQ(colsAtRelease, kFrameW / 18 + 1);
    // Goes through all 18 * 14 = 252 cells of the new grid, stopping at the first one that is not
    // 0.
    for (int i = 0; i < a.m_nCellCols * a.m_nCellRows; ++i)
        ASSERT_EQ(a.m_pCells[i], 0) << i;

    // The order in the file: Front was there already, the dialog's keys follow in the order they
    // are written, and X and Y stay in their section behind them. RefleshTime is spelled this way
    // in the file, and a changed spelling would no longer find the user's stored value.
    const std::vector<std::string> expected{"Front", "LatticeSize", "RefleshTime", "Sensitivity", "Beep", "Motion",
                                            "Ave", "Method", "MotionArea", "Object", "Trace", "EasyInfo", "AutoCapt",
                                            "AutoCaptDir", "AutoCaptMethod", "ThresholdObjectNumber",
                                            "ThresholdRate", "CaptureTime", "PreCaptureTime", "ExtendWhileMoving",
                                            "MaxClipTime", "MaxStorageMB", "MinFreeMB", "LightChangeRate", "MinMovingPasses",
                                            "MinObjectCells", "TamperAlarm", "TamperTime", "ObjectFilter", "ObjectFilterKeep", "ObjectModel",
                                            "ObjectClasses", "ObjectConfidence", "X", "Y"};
    EXPECT_EQ(KeyOrder(f.profile.Text()), expected);
    EXPECT_EQ(textAtRelease, f.profile.Text()) << "every key is written while the lock is held";
    EXPECT_EQ(f.Key("Front"), 0);
    EXPECT_EQ(f.Key("LatticeSize"), 18);
    EXPECT_EQ(f.Key("Method"), 3);
    EXPECT_EQ(f.Key("ThresholdObjectNumber"), 42);
    // The fallback "?" differs from any expected folder, so a missing key can't pass for an empty
    // or correct one.
    EXPECT_EQ(f.profile.File().GetString("Config", "AutoCaptDir", std::wstring_view(L"?")), L"/tmp/録画 フォルダ");

    // What was written is what the next start reads.
    AppRecord next;
    LoadSettings(next, f.profile.File());
    EXPECT_EQ(next.m_nLatticeSize.load(), 18);
    EXPECT_EQ(next.m_nSensitivity.load(), 20);
    EXPECT_EQ(next.m_nAutoCaptMethod.load(), 1);
    EXPECT_EQ(next.m_strAutoCaptDir, a.m_strAutoCaptDir);
    EXPECT_EQ(next.m_nMaxStorageMB.load(), 500);
    EXPECT_EQ(next.m_nMinFreeMB.load(), 0);
}

// The three false-alarm guards: shown from the record, each field with its spin and range,
// stored on OK from the spins (a typed value out of range leaves the last valid position) and
// written so that the next start reads them.
TEST(SettingsDlg, FalseAlarmGuardsAreShownStoredAndWritten)
{
    // One row per number field. The member pointer lets the same loop compare the record in use
    // and the record read back from the file, so a new guard needs only a new row.
    struct Guard {
        int field, spin;
        Setting AppRecord::*member;
        const char* key;
        int byDefault, shown;   // shown: from the profile below
        const char* typed;
        int stored;
    };
    // The typed values sit at or near the ends of the ranges: 0 is the lowest light change rate,
    // 20 the most passes and 3600 the longest tamper time. The loaded values differ from the
    // defaults, so a field that showed the default would be noticed.
    const Guard guards[] = {
        {ids::IDC_LIGHT_CHANGE_RATE, ids::IDC_LIGHT_CHANGE_RATE_SPIN, &AppRecord::m_nLightChangeRate,
         "LightChangeRate", 0, 30, "0", 0},
        {ids::IDC_MIN_MOVING_PASSES, ids::IDC_MIN_MOVING_PASSES_SPIN, &AppRecord::m_nMinMovingPasses,
         "MinMovingPasses", 1, 4, "20", 20},
        {ids::IDC_MIN_OBJECT_CELLS, ids::IDC_MIN_OBJECT_CELLS_SPIN, &AppRecord::m_nMinObjectCells,
         "MinObjectCells", 1, 1000, "999", 999},
        {ids::IDC_TAMPER_TIME, ids::IDC_TAMPER_TIME_SPIN, &AppRecord::m_nTamperTime, "TamperTime", 5, 12, "3600", 3600},
    };
    SettingsFixture f;
    for (const Guard& g : guards)
        EXPECT_EQ((f.app.*g.member).load(), g.byDefault) << g.key;
    EXPECT_EQ(f.app.m_bTamperAlarm.load(), 0);
    // The defaults had to be compared before this call, which overwrites the record with the
    // profile's values. TamperAlarm is left out of the file, so the box must start unchecked.
    f.Load("[Config]\nLightChangeRate=30\nMinMovingPasses=4\nMinObjectCells=1000\nTamperTime=12\n");
    const bool ok = f.Run([&](CSettingsDlg& d) {
        QCheckBox* tamper = Item<QCheckBox>(d, ids::IDC_TAMPER_ALARM_CHECK);
        EXPECT_FALSE(tamper->isChecked());
        tamper->setChecked(true);
        for (const Guard& g : guards) {
            SpinButton* spin = Item<SpinButton>(d, g.spin);
            EXPECT_EQ(spin->Pos(), g.shown) << g.key;
            // These fields show no thousands separator: 1000 reads "1000" here, while the capture
            // time field shows the same number as "1,000".
            EXPECT_EQ(Item<QLineEdit>(d, g.field)->text(), QString::number(g.shown)) << g.key << ": plain digits";
            SetField(d, g.field, g.typed);
        }
        ClickOK(d);
    });
    ASSERT_TRUE(ok);
    AppRecord next;
    LoadSettings(next, f.profile.File());
    for (const Guard& g : guards) {
        EXPECT_EQ((f.app.*g.member).load(), g.stored) << g.key;
        EXPECT_EQ(f.Key(g.key), g.stored) << g.key;
        EXPECT_EQ((next.*g.member).load(), g.stored) << g.key;
    }
    EXPECT_EQ(f.app.m_bTamperAlarm.load(), 1);
    EXPECT_EQ(f.Key("TamperAlarm"), 1);
    EXPECT_EQ(next.m_bTamperAlarm.load(), 1);
}

// A profile the user made read-only: OK changes the settings in memory, the file stays as it
// is, and no message says anything.
TEST(SettingsDlg, ReadOnlyProfileIsLeftAsItIs)
{
    SettingsFixture f;
    f.Load("[Config]\nLatticeSize=8\n");
    // The mode is changed only after Load, which has to write the file first. The text is then
    // read back as the reference for the comparison after OK.
    ASSERT_EQ(::chmod(f.profile.path.c_str(), 0444), 0);
    const std::string before = f.profile.Text();
    const bool ok = f.Run([&](CSettingsDlg& d) {
        QTest::keyClick(Item<QSlider>(d, ids::IDC_LATTICE_SLIDER), Qt::Key_PageUp);
        ClickOK(d);
    });
    // OK counts as taken although the file could not be changed; the record and the grid follow
    // the new cell size of 8 + 10 = 18.
    EXPECT_TRUE(ok);
    EXPECT_EQ(f.app.m_nLatticeSize.load(), 18);
    EXPECT_EQ(f.app.m_nCellCols, kFrameW / 18 + 1);
    EXPECT_EQ(f.profile.Text(), before);
    EXPECT_TRUE(f.messages.isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(f.profile.path.c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permissions. A file replaced by a new one
    // would likely show up here by its mode even if its text were the same.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    // Lists the profile's folder, because a writer that prepares a temporary file and then fails
    // to put it in place could leave that file behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(f.profile.dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Suvane.ini"}) << "no temporary file left";
}

// Changes a slider, a box, a radio button, the list and two fields, then leaves by each of the two
// ways. The expected values are the defaults the fixture started with.
TEST(SettingsDlg, CancelOrCloseAfterChangesLeavesEverythingUntouched)
{
    for (const bool closeBox : {false, true}) {
        SettingsFixture f;
        f.app.m_pCells[3] = 5;
        // The address and the marked cell together show that the grid was not allocated again, not
        // even with the same size.
        const int32_t* grid = f.app.m_pCells.get();
        const bool ok = f.Run([&](CSettingsDlg& d) {
            QTest::keyClick(Item<QSlider>(d, ids::IDC_LATTICE_SLIDER), Qt::Key_End);
            QTest::keyClick(Item<QSlider>(d, ids::IDC_SENSITIVITY_SLIDER), Qt::Key_Home);
            QTest::mouseClick(Item<QCheckBox>(d, ids::IDC_MOTION_CHECK), Qt::LeftButton);
            QTest::mouseClick(Item<QRadioButton>(d, ids::IDC_TRIGGER_RATE), Qt::LeftButton);
            Item<QComboBox>(d, ids::IDC_METHOD_LIST)->setCurrentIndex(0);
            SetField(d, ids::IDC_AUTO_CAPT_DIR, "/tmp/x");
            SetField(d, ids::IDC_CAPTURE_TIME, "9");
            if (closeBox)
                d.close();
            else
                ClickCancel(d);
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(f.app.m_nLatticeSize.load(), 8);
        EXPECT_EQ(f.app.m_nSensitivity.load(), 20);
        EXPECT_EQ(f.app.m_bMotion.load(), 1);
        EXPECT_EQ(f.app.m_nAutoCaptMethod.load(), 0);
        EXPECT_EQ(f.app.m_nMethod.load(), 1);
        EXPECT_TRUE(f.app.m_strAutoCaptDir.empty());
        EXPECT_EQ(f.app.m_nCaptureTime.load(), 3);
        EXPECT_FALSE(f.profile.Exists()) << "nothing written";
        EXPECT_EQ(f.app.m_pCells.get(), grid);
        EXPECT_EQ(f.app.m_pCells[3], 5);
        EXPECT_EQ(f.app.m_nCellCols, kFrameW / 8 + 1);
        // Leaving without OK must give the lock back just as OK does, once for the one wait.
        EXPECT_EQ(f.lock.waits, 1);
        EXPECT_EQ(f.lock.releases, 1);
    }
}

// Escape cancels, from any control, as the close box does; Enter confirms as OK (the default
// button) does, and so it is refused while a field is wrong.
TEST(SettingsDlg, EscapeCancelsAndEnterConfirms)
{
    // A slider, a list, a text field and a number field are tried, since each kind of control
    // handles keys in its own way and could keep Escape for itself.
    for (const int id : {ids::IDC_LATTICE_SLIDER, ids::IDC_METHOD_LIST, ids::IDC_AUTO_CAPT_DIR, ids::IDC_MAX_STORAGE}) {
        SCOPED_TRACE(id);
        SettingsFixture f;
        const bool ok = f.Run([&](CSettingsDlg& d) {
            // Leaves a valid change pending, so that an Escape that stored the settings would show
            // as 9 instead of 3.
            SetField(d, ids::IDC_CAPTURE_TIME, "9");
            DialogControl(d, id)->setFocus();
            QTest::keyClick(DialogControl(d, id), Qt::Key_Escape);
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(f.app.m_nCaptureTime.load(), 3);
        EXPECT_FALSE(f.profile.Exists());
        EXPECT_EQ(f.lock.releases, 1);
    }
    // Qt reports the main Return key and the keypad's Enter as different keys, and both have to
    // confirm.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        for (const int id : {ids::IDC_LATTICE_SLIDER, ids::IDC_METHOD_LIST, ids::IDC_CAPTURE_TIME, ids::IDC_MIN_FREE}) {
            SCOPED_TRACE(id);
            SettingsFixture f;
            const bool ok = f.Run([&](CSettingsDlg& d) {
                // The bad rate makes the first key press fail and the valid capture time waits
                // beside it. Only the second press, after the rate is mended, may store both.
                SetField(d, ids::IDC_THRESHOLD_RATE, "abc");
                SetField(d, ids::IDC_CAPTURE_TIME, "9");
                DialogControl(d, id)->setFocus();
                QTest::keyClick(DialogControl(d, id), key);
                // Gives pending events time to run, so that a dialog about to close would have
                // done so before its visibility is checked.
                QTest::qWait(20);
                EXPECT_TRUE(d.isVisible()) << "a wrong field keeps it open";
                EXPECT_EQ(f.messages, QStringList{QStringLiteral("正の整数を入力してください。")});
                SetField(d, ids::IDC_THRESHOLD_RATE, "50");
                // The refusal moved the focus to the wrong field, so it is put back on the control
                // under test before the key is pressed again.
                DialogControl(d, id)->setFocus();
                QTest::keyClick(DialogControl(d, id), key);
            });
            EXPECT_TRUE(ok);
            EXPECT_EQ(f.Key("CaptureTime"), 9);
            EXPECT_EQ(f.Key("ThresholdRate"), 50);
        }
    }
}

// Two messages are told apart. Text that is not made of digits, including a minus sign, an empty
// field or a blank in the middle, gets the first; a number outside 1 to 100 gets the second.
// 99999999999 does not fit a 32-bit int and must still count as out of range.
TEST(SettingsDlg, InvalidThresholdKeepsTheDialogOpenWithMessageAndSelection)
{
    const QString parse = QStringLiteral("正の整数を入力してください。");
    const QString range = QStringLiteral("1 から 100 までの整数を入力してください。");
    struct Case {
        int field;
        const char* text;
        QString message;
    };
    const std::vector<Case> cases{
        {ids::IDC_THRESHOLD_OBJECT_NUMBER, "0", range},    {ids::IDC_THRESHOLD_OBJECT_NUMBER, "101", range},
        {ids::IDC_THRESHOLD_OBJECT_NUMBER, "-5", parse},   {ids::IDC_THRESHOLD_OBJECT_NUMBER, "", parse},
        {ids::IDC_THRESHOLD_OBJECT_NUMBER, "1x", parse},   {ids::IDC_THRESHOLD_OBJECT_NUMBER, "99999999999", range},
        {ids::IDC_THRESHOLD_RATE, "0", range},             {ids::IDC_THRESHOLD_RATE, "abc", parse},
        {ids::IDC_THRESHOLD_RATE, " ", parse},             {ids::IDC_THRESHOLD_RATE, "4 5", parse},
    };
    for (const Case& c : cases) {
        SettingsFixture f;
        const bool ok = f.Run([&](CSettingsDlg& d) {
            SetField(d, c.field, QString::fromUtf8(c.text));
            ClickOK(d);
            QTest::qWait(20);
            EXPECT_TRUE(d.isVisible());
            // The dialog must have complained exactly once; the assertion also guards the index on
            // the next line.
            ASSERT_EQ(f.messages.size(), 1);
            EXPECT_EQ(f.messages[0], c.message);
            QLineEdit* field = Item<QLineEdit>(d, c.field);
            EXPECT_EQ(d.focusWidget(), field);
            // The whole text is selected, so that typing replaces the wrong value at once. For an
            // empty field both sides are empty.
            EXPECT_EQ(field->selectedText(), field->text());
            // Mended, the same OK goes through.
            SetField(d, c.field, "100");
            ClickOK(d);
        });
        EXPECT_TRUE(ok) << c.text;
        EXPECT_EQ(f.messages.size(), 1) << c.text;
        // 100 is the upper end of both ranges, so mending with it also shows that the limit itself
        // is accepted.
        EXPECT_EQ(c.field == ids::IDC_THRESHOLD_RATE ? f.app.m_nThresholdRate.load()
                                                     : f.app.m_nThresholdObjectNumber.load(),
                  100)
            << c.text;
    }
}

// The fields of the recording settings and the false-alarm guards refuse what they cannot
// take as the threshold fields do: a message, the dialog stays open with the field selected,
// nothing is applied; mended, the same OK goes through.
TEST(SettingsDlg, NewerNumberFieldsRefuseBadValues)
{
    // Builds the message for a field's own limits; range(0, 100) gives the text asking for an
    // integer from 0 to 100.
    const auto range = [](int lower, int upper) {
        return QStringLiteral("%1 から %2 までの整数を入力してください。").arg(lower).arg(upper);
    };
    const QString parse = QStringLiteral("正の整数を入力してください。");
    struct Case {
        int field;
        const char* key;
        const char* typed;
        QString message;
        const char* mended;
        int stored;
    };
    // Each row goes through a refused value and then a valid one, often exactly at a limit:
    // 100000001 is one too many for the storage field and 100000000 is accepted. "1,000" is
    // refused here as not being a number, though the capture time field takes it.
    const std::vector<Case> cases{
        {ids::IDC_LIGHT_CHANGE_RATE, "LightChangeRate", "150", range(0, 100), "100", 100},
        {ids::IDC_LIGHT_CHANGE_RATE, "LightChangeRate", "abc", parse, "0", 0},
        {ids::IDC_MIN_MOVING_PASSES, "MinMovingPasses", "0", range(1, 20), "3", 3},
        {ids::IDC_MIN_MOVING_PASSES, "MinMovingPasses", "", parse, "20", 20},
        {ids::IDC_MIN_OBJECT_CELLS, "MinObjectCells", "5000", range(1, 1000), "1000", 1000},
        {ids::IDC_MIN_OBJECT_CELLS, "MinObjectCells", "-3", parse, "4", 4},
        {ids::IDC_TAMPER_TIME, "TamperTime", "0", range(1, 3600), "30", 30},
        {ids::IDC_PRE_CAPTURE_TIME, "PreCaptureTime", "11", range(0, 10), "10", 10},
        {ids::IDC_MAX_CLIP_TIME, "MaxClipTime", "0", range(1, 3600), "3600", 3600},
        {ids::IDC_MAX_CLIP_TIME, "MaxClipTime", "1,000", parse, "1000", 1000},
        {ids::IDC_MAX_STORAGE, "MaxStorageMB", "100000001", range(0, 100000000), "100000000", 100000000},
        {ids::IDC_MAX_STORAGE, "MaxStorageMB", "99999999999", range(0, 100000000), "4000000", 4000000},
        {ids::IDC_MIN_FREE, "MinFreeMB", " ", parse, "30000", 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " \"" + c.typed + "\"");
        SettingsFixture f;
        const SettingRow* row = nullptr;
        // The table row leads from the key to the record's member, so the cases need no member
        // pointer of their own. An unknown key leaves row null and ends the test at the assertion
        // below.
        for (const SettingRow& r : kSettingTable)
            if (r.key == c.key)
                row = &r;
        ASSERT_NE(row, nullptr);
        const int before = f.app.*row->number;
        const bool ok = f.Run([&](CSettingsDlg& d) {
            SetField(d, c.field, QString::fromUtf8(c.typed));
            ClickOK(d);
            QTest::qWait(20);
            EXPECT_TRUE(d.isVisible());
            ASSERT_EQ(f.messages, QStringList{c.message});
            QLineEdit* field = Item<QLineEdit>(d, c.field);
            EXPECT_EQ(d.focusWidget(), field);
            EXPECT_EQ(field->selectedText(), field->text());
            EXPECT_FALSE(f.profile.Exists()) << "nothing written while the dialog is open";
            // Read while the dialog is still open: a refused OK must not have stored the other
            // controls either, and the file check above covers the written side.
            EXPECT_EQ(f.app.*row->number, before) << "nothing applied";
            SetField(d, c.field, QString::fromUtf8(c.mended));
            ClickOK(d);
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(f.messages.size(), 1);
        EXPECT_EQ(f.Key(c.key), c.stored);
    }
}

// Nothing overlaps the frame or the title of its group, and every number field shows the
// widest value its spin takes (30000 MB used to read "0000").
TEST(SettingsDlg, ControlsStayInTheirGroupsAndFieldsShowTheirWidestValues)
{
    // Both helpers return the names of the offending controls, so comparing with an empty list
    // prints them when the check fails. They need the built dialog, hence the run that ends in
    // Cancel.
    SettingsFixture f;
    f.Run([&](CSettingsDlg& d) {
        EXPECT_EQ(dialog_geometry::ControlsCrossingGroupBorders(d), std::vector<std::string>{});
        EXPECT_EQ(dialog_geometry::SpinFieldsTooNarrow(d), std::vector<std::string>{});
        ClickCancel(d);
    });
}

// Both fields are wrong at once, and each OK reports just the first wrong one: "abc" in the object
// number first, then, with that mended, 500 in the rate.
TEST(SettingsDlg, ObjectNumberFieldIsCheckedBeforeRate)
{
    SettingsFixture f;
    const bool ok = f.Run([&](CSettingsDlg& d) {
        SetField(d, ids::IDC_THRESHOLD_OBJECT_NUMBER, "abc");
        SetField(d, ids::IDC_THRESHOLD_RATE, "500");
        ClickOK(d);
        EXPECT_EQ(f.messages, QStringList{QStringLiteral("正の整数を入力してください。")});
        EXPECT_EQ(d.focusWidget(), DialogControl(d, ids::IDC_THRESHOLD_OBJECT_NUMBER));
        SetField(d, ids::IDC_THRESHOLD_OBJECT_NUMBER, "2");
        ClickOK(d);
        ASSERT_EQ(f.messages.size(), 2);
        EXPECT_EQ(f.messages[1], QStringLiteral("1 から 100 までの整数を入力してください。"));
        EXPECT_EQ(d.focusWidget(), DialogControl(d, ids::IDC_THRESHOLD_RATE));
        ClickCancel(d);
    });
    EXPECT_FALSE(ok);
    // The 2 typed here was valid and had passed its check, but the rate was still wrong when the
    // dialog was cancelled, so the record keeps its 1.
    EXPECT_EQ(f.app.m_nThresholdObjectNumber.load(), 1) << "nothing applied";
    EXPECT_FALSE(f.profile.Exists());
}

// Both values are loaded in turn, so that a box that was simply written as off would fail for 1.
// The click and the space key must have no effect on the disabled box.
TEST(SettingsDlg, TraceBoxIsDisabledAndWrittenBackUnchanged)
{
    for (const int trace : {0, 1}) {
        SettingsFixture f;
        f.Load("[Config]\nTrace=" + std::to_string(trace) + "\n");
        const bool ok = f.Run([&](CSettingsDlg& d) {
            QCheckBox* box = Item<QCheckBox>(d, ids::IDC_TRACE_CHECK);
            EXPECT_FALSE(box->isEnabled());
            EXPECT_EQ(box->isChecked(), trace == 1);
            QTest::mouseClick(box, Qt::LeftButton);
            QTest::keyClick(box, Qt::Key_Space);
            EXPECT_EQ(box->isChecked(), trace == 1);
            ClickOK(d);
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(f.app.m_bTrace.load(), trace);
        EXPECT_EQ(f.Key("Trace"), trace);
    }
}

TEST(SettingsDlg, SpinsWritePositionsAndKeepTheLastValidOne)
{
    SettingsFixture f;
    // 1000 and 100 are the upper ends of their ranges, while 250 lies beyond its range of 1 to 100
    // and is shown as 100.
    f.Load("[Config]\nCaptureTime=1000\nThresholdRate=100\nThresholdObjectNumber=250\n");
    const bool ok = f.Run([&](CSettingsDlg& d) {
        QLineEdit* time = Item<QLineEdit>(d, ids::IDC_CAPTURE_TIME);
        EXPECT_EQ(time->text(), QStringLiteral("1,000"));
        EXPECT_EQ(Item<QLineEdit>(d, ids::IDC_THRESHOLD_RATE)->text(), QStringLiteral("100"));
        EXPECT_EQ(Item<QLineEdit>(d, ids::IDC_THRESHOLD_OBJECT_NUMBER)->text(), QStringLiteral("100"))
            << "a stored value beyond the range stands at its end";
        // The arrow keys step within the range, in the field and on the spin.
        QTest::keyClick(time, Qt::Key_Up);
        EXPECT_EQ(time->text(), QStringLiteral("1,000"));
        QTest::keyClick(time, Qt::Key_Down);
        EXPECT_EQ(time->text(), QStringLiteral("999"));
        QTest::keyClick(Item<SpinButton>(d, ids::IDC_CAPTURE_TIME_SPIN), Qt::Key_Up);
        EXPECT_EQ(time->text(), QStringLiteral("1,000"));
        SetField(d, ids::IDC_CAPTURE_TIME, "5");
        // The step starts from the typed text and not from the earlier position of 1000, so 5
        // becomes 6.
        QTest::keyClick(time, Qt::Key_Up);
        EXPECT_EQ(time->text(), QStringLiteral("6"));
        QLineEdit* rate = Item<QLineEdit>(d, ids::IDC_THRESHOLD_RATE);
        SetField(d, ids::IDC_THRESHOLD_RATE, "1");
        QTest::keyClick(rate, Qt::Key_Down);
        EXPECT_EQ(rate->text(), QStringLiteral("1"));
        // Text out of the spin's range leaves its last valid position in force.
        SetField(d, ids::IDC_CAPTURE_TIME, "2000");
        ClickOK(d);
    });
    EXPECT_TRUE(ok);
    // 6 is the last valid position. On the way to 2000 the field held 2, 20 and 200, which are all
    // in range, yet none of them is stored: half-typed text does not move the position.
    EXPECT_EQ(f.app.m_nCaptureTime.load(), 6);
    EXPECT_EQ(f.app.m_nThresholdRate.load(), 1);
    // The field was not touched, but OK stores what the spin stands at, so the 250 from the
    // profile becomes 100.
    EXPECT_EQ(f.app.m_nThresholdObjectNumber.load(), 100);

    struct Case {
        const char* typed;
        int stored;
    };
    // The capture time takes its value from the spin and does not refuse bad text: 0, 2000 and
    // "abc" leave the default 3 in force and the dialog closes. The separator and surrounding
    // blanks are understood, so "1,000" gives 1000 and " 12 " gives 12.
    for (const Case& c : {Case{"0", 3}, Case{"2000", 3}, Case{"abc", 3}, Case{"1,000", 1000}, Case{" 12 ", 12}}) {
        SettingsFixture g;
        g.Run([&](CSettingsDlg& d) {
            SetField(d, ids::IDC_CAPTURE_TIME, c.typed);
            ClickOK(d);
        });
        EXPECT_EQ(g.app.m_nCaptureTime.load(), c.stored) << c.typed;
        EXPECT_EQ(g.Key("CaptureTime"), c.stored) << c.typed;
    }
}

// Each kind of control meets a stored value it can't show. The labels give the loaded value, and
// the sliders stop at their nearest end: 70 is shown in the label while its slider stands at 50.
// Sensitivity -20 reads 100 + 20 = 120 with the slider at 100.
TEST(SettingsDlg, HandEditedValuesOutsideTheControls)
{
    SettingsFixture f;
    f.Load("[Config]\nLatticeSize=70\nMethod=7\nAutoCaptMethod=5\nSensitivity=-20\nRefleshTime=10\n");
    const bool ok = f.Run([&](CSettingsDlg& d) {
        EXPECT_EQ(Item<QLabel>(d, ids::IDC_LATTICE_LABEL)->text(), QStringLiteral("格子サイズ[1-50] = 70"));
        EXPECT_EQ(Item<QSlider>(d, ids::IDC_LATTICE_SLIDER)->value(), 50);
        EXPECT_EQ(Item<QLabel>(d, ids::IDC_SENSITIVITY_LABEL)->text(), QStringLiteral("感度[1-100] = 120"));
        EXPECT_EQ(Item<QSlider>(d, ids::IDC_SENSITIVITY_SLIDER)->value(), 100);
        EXPECT_EQ(Item<QLabel>(d, ids::IDC_REFRESH_LABEL)->text(), QStringLiteral("動体検知間隔[msec] = 10"));
        EXPECT_EQ(Item<QSlider>(d, ids::IDC_REFRESH_SLIDER)->value(), 70);
        EXPECT_EQ(Item<QComboBox>(d, ids::IDC_METHOD_LIST)->currentIndex(), -1);
        EXPECT_FALSE(Item<QRadioButton>(d, ids::IDC_TRIGGER_OBJECT_NUMBER)->isChecked());
        EXPECT_FALSE(Item<QRadioButton>(d, ids::IDC_TRIGGER_RATE)->isChecked());
        ClickOK(d);
    });
    EXPECT_TRUE(ok);
    // OK stores the controls and not the labels, so untouched sliders bring values back into
    // range: 70 becomes 50, the refresh time 10 becomes 70, and sensitivity is stored as 100 - 100
    // = 0.
    EXPECT_EQ(f.Key("LatticeSize"), 50);
    // A list without a selection has the index -1, and that is what gets written in place of 7.
    EXPECT_EQ(f.Key("Method"), -1);
    // Unlike the list, the radio buttons leave the odd value alone while neither of them is
    // chosen.
    EXPECT_EQ(f.Key("AutoCaptMethod"), 5);
    EXPECT_EQ(f.Key("Sensitivity"), 0);
    EXPECT_EQ(f.Key("RefleshTime"), 70);
    EXPECT_EQ(f.app.m_nCellCols, kFrameW / 50 + 1);

    // A click on a trigger button replaces the odd value; the other button goes out.
    SettingsFixture g;
    g.Load("[Config]\nAutoCaptMethod=5\n");
    g.Run([&](CSettingsDlg& d) {
        QTest::mouseClick(Item<QRadioButton>(d, ids::IDC_TRIGGER_RATE), Qt::LeftButton);
        QTest::mouseClick(Item<QRadioButton>(d, ids::IDC_TRIGGER_OBJECT_NUMBER), Qt::LeftButton);
        EXPECT_FALSE(Item<QRadioButton>(d, ids::IDC_TRIGGER_RATE)->isChecked());
        ClickOK(d);
    });
    EXPECT_EQ(g.Key("AutoCaptMethod"), 0);
}

// The stub shares answer by reference with the test, so clearing it between the clicks makes the
// second call return an empty string, which stands for a cancelled browser. The field must then
// keep the first folder.
TEST(SettingsDlg, FolderBrowserFillsTheFieldUnlessCancelled)
{
    SettingsFixture f;
    f.app.m_strAutoCaptDir = L"/srv/old";
    QStringList titles;
    QString answer = QStringLiteral("/home/利用者/動画");
    QWidget* owner = nullptr;
    SetFolderBrowser([&](QWidget* w, const QString& title) {
        owner = w;
        titles << title;
        return answer;
    });
    f.Run([&](CSettingsDlg& d) {
        QLineEdit* folder = Item<QLineEdit>(d, ids::IDC_AUTO_CAPT_DIR);
        EXPECT_EQ(folder->text(), QStringLiteral("/srv/old"));
        QPushButton* browse = Item<QPushButton>(d, ids::IDC_AUTO_CAPT_BROWSE);
        EXPECT_EQ(browse->text(), QStringLiteral("参照"));
        QTest::mouseClick(browse, Qt::LeftButton);
        EXPECT_EQ(folder->text(), answer);
        // The browser must belong to the dialog, not to the window behind it, which is null in
        // this test.
        EXPECT_EQ(owner, &d);
        answer.clear();   // the user cancels the browser
        QTest::mouseClick(browse, Qt::LeftButton);
        EXPECT_EQ(folder->text(), QStringLiteral("/home/利用者/動画"));
        ClickOK(d);
    });
    // This constructor makes a list of two equal strings: the browser was opened once for each
    // click, with the same title.
    EXPECT_EQ(titles, QStringList(2, QStringLiteral("画像を保存するフォルダを選択")));
    EXPECT_EQ(f.app.m_strAutoCaptDir, L"/home/利用者/動画");
    EXPECT_EQ(f.profile.File().GetString("Config", "AutoCaptDir", std::wstring_view(L"?")), L"/home/利用者/動画");
}

// The command is called directly and not through Run, as no dialog is to appear for act to work
// on.
TEST(SettingsDlg, NoDialogWithoutTheFrameLock)
{
    SettingsFixture f;
    f.lock.refuse = true;
    EXPECT_FALSE(OnDetectionSettings(nullptr, f.app, f.profile.File(), f.lock, kFrameW, kFrameH));
    EXPECT_EQ(VisibleDialog<CSettingsDlg>(), nullptr);
    EXPECT_FALSE(f.profile.Exists());
    // A lock that was not obtained must not be released, so the count stays 0 here, unlike the one
    // release after a normal Cancel.
    EXPECT_EQ(f.lock.releases, 0);
}

}  // namespace
