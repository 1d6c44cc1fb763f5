// The capture driver's own dialogs: V4L2 controls through the real V4L2 code against a fake
// device, the source dialog over them and over the demo camera's settings, the video modes read
// from GStreamer caps, the format and compression dialogs, and the dialog operations of a
// capture window on the demo camera and on test cameras of a device provider of our own.
#include "camera_controls.h"
#include "capture_devices.h"
#include "capture_window.h"
#include "demo_scene.h"
#include "driver_dialogs.h"
#include "fake_v4l2.h"
#include "message_box.h"
#include "modal_helpers.h"

#include <gtest/gtest.h>

#include <optional>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QWidget>

#include <gst/gst.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Kind = CameraControl::Kind;

// The returned controls keep a reference to the device, so the device must outlive them. Whatever
// a test changes on the device afterwards, such as unplugging it or setting a flag, is met by the
// next request.
std::unique_ptr<V4l2CameraControls> ControlsOn(FakeV4l2Device& device)
{
    return std::make_unique<V4l2CameraControls>([&device](unsigned long r, void* a) { return device.Ioctl(r, a); });
}

// Hands the message box recorder a pointer to its own list for as long as it lives. The destructor
// takes the pointer away again, so a message shown later is not written into a dead list.
struct MessageLog {
    QStringList texts;
    MessageLog() { SetMessageBoxRecorder(&texts); }
    ~MessageLog() { SetMessageBoxRecorder(nullptr); }
};

// Finds a child widget by object name. A missing one is a non-fatal failure that names it, and
// null is returned, so a test that goes on to use several widgets asserts the pointers first.
template <class T>
T* Item(const QWidget& dlg, const QString& name)
{
    T* w = dlg.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
}

// Builds the object name from the control's number. The spin box beside an integer control's
// slider has the same name with "-value" added.
QString ControlName(uint32_t id) { return QStringLiteral("control-%1").arg(id); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// V4L2 controls

struct ExpectedControl {
    uint32_t id;
    Kind kind;
    const char* name;
    // The rows fill these by position. Brightness, written as -64, 64, 1, 0, 10, runs from -64 to
    // 64 in steps of 1, has the default 0 and stands at 10 when the test begins.
    int32_t minimum, maximum, step, defaultValue, value;
    // Decides two expectations: the slider of such a control is disabled, and the defaults button
    // leaves its value alone.
    bool readOnly;
    // Pairs of the value the device uses and its label. The values may have gaps: Auto Exposure
    // has 1 and 3, so a position in the menu can't stand in for a value.
    std::vector<std::pair<int32_t, std::string>> menu;
};

// The expected state of a fresh TypicalWebCamera. The order counts as well, because
// ExpectTypicalControls compares by index. The dialog tests use the same rows as the state before
// a change and the state after Cancel.
const std::vector<ExpectedControl>& TypicalControlsListed()
{
    // Class headers, disabled controls, buttons and 64-bit controls are not listed.
    static const std::vector<ExpectedControl> expected = {
        {V4L2_CID_BRIGHTNESS, Kind::Integer, "Brightness", -64, 64, 1, 0, 10, false, {}},
        {V4L2_CID_CONTRAST, Kind::Integer, "Contrast", 0, 95, 5, 32, 40, false, {}},
        {V4L2_CID_AUTO_WHITE_BALANCE, Kind::Boolean, "White Balance, Automatic", 0, 1, 1, 1, 1, false, {}},
        {V4L2_CID_POWER_LINE_FREQUENCY, Kind::Menu, "Power Line Frequency", 0, 3, 1, 1, 2, false,
         {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}}},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, Kind::Integer, "White Balance Temperature", 2800, 6500, 10, 4600, 4600, true, {}},
        {V4L2_CID_EXPOSURE_AUTO, Kind::Menu, "Auto Exposure", 0, 3, 1, 3, 3, false,
         {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}},
        {V4L2_CID_EXPOSURE_ABSOLUTE, Kind::Integer, "Exposure Time, Absolute", 3, 2047, 1, 250, 312, false, {}},
        {V4L2_CID_FOCUS_ABSOLUTE, Kind::Integer, "Focus, Absolute", 0, 250, 5, 0, 125, false, {}},
        {V4L2_CID_ZOOM_ABSOLUTE, Kind::Menu, "Zoom", 0, 1, 1, 0, 0, false, {{0, "100"}, {1, "200"}}},
    };
    return expected;
}

void ExpectTypicalControls(const std::vector<CameraControl>& list)
{
    const auto& expected = TypicalControlsListed();
    // A fatal failure leaves this helper at once, which keeps the loop below from reading past the
    // end of a shorter list.
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const ExpectedControl& e = expected[i];
        const CameraControl& c = list[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(c.kind, e.kind);
        EXPECT_EQ(c.name, e.name);
        EXPECT_EQ(c.minimum, e.minimum);
        EXPECT_EQ(c.maximum, e.maximum);
        EXPECT_EQ(c.step, e.step);
        EXPECT_EQ(c.defaultValue, e.defaultValue);
        EXPECT_EQ(c.value, e.value);
        EXPECT_EQ(c.readOnly, e.readOnly);
        EXPECT_EQ(c.menu, e.menu);
    }
}

// The controls can be found in two ways, and both must give the same list in the same order, so
// one expectation serves both cases.
TEST(V4l2Controls, EveryPictureControlIsListedWithItsRangeDefaultAndCurrentValue)
{
    struct Case {
        const char* what;
        bool noWalk;
    };
    for (const Case c : {Case{"walk with V4L2_CTRL_FLAG_NEXT_CTRL", false}, Case{"driver without the walk", true}}) {
        SCOPED_TRACE(c.what);
        FakeV4l2Device device = TypicalWebCamera();
        // Set before List runs, because the enumeration asks the device at that moment.
        device.noWalk = c.noWalk;
        ExpectTypicalControls(ControlsOn(device)->List());
    }
}

// What matters first is that List returns at all; a loop that trusted the device to move on would
// hang here. The bound of one says that a control given again and again is not listed repeatedly.
TEST(V4l2Controls, AWalkThatDoesNotMoveOnEnds)
{
    FakeV4l2Device device = TypicalWebCamera();
    device.stuckWalk = true;
    EXPECT_LE(ControlsOn(device)->List().size(), 1u);
}

// Set returns false for two different reasons, a refused value and a camera that is gone.
// Reachable tells them apart, and the source dialog has a separate message for each.
TEST(V4l2Controls, SetChangesTheDeviceARefusalLeavesItAndAnUnpluggedCameraIsUnreachable)
{
    FakeV4l2Device device = TypicalWebCamera();
    auto controls = ControlsOn(device);
    EXPECT_TRUE(controls->Set(V4L2_CID_BRIGHTNESS, -20));
    EXPECT_EQ(device.Find(V4L2_CID_BRIGHTNESS)->value, -20);
    // One above the maximum of 64. The device must still hold -20 from the accepted call before,
    // neither 65 nor a value cut down to 64.
    EXPECT_FALSE(controls->Set(V4L2_CID_BRIGHTNESS, 65));     // out of range
    EXPECT_EQ(device.Find(V4L2_CID_BRIGHTNESS)->value, -20);
    // A refusal does not count as a lost camera.
    EXPECT_TRUE(controls->Reachable());
    // Brightness is the first control listed. Its value is now -20 instead of the initial 10, so
    // List reads the present value from the device.
    EXPECT_EQ(controls->List()[0].value, -20);

    device.unplugged = true;
    EXPECT_FALSE(controls->Set(V4L2_CID_BRIGHTNESS, 0));
    EXPECT_FALSE(controls->Reachable());
    // A device that stops answering gives an empty list, not the entries read earlier.
    EXPECT_TRUE(controls->List().empty());
}

// Failure to open is reported as a null pointer, not as an object with an empty list. An empty
// path is treated like a node that does not exist.
TEST(V4l2Controls, ADeviceNodeThatCannotBeOpenedHasNoControls)
{
    EXPECT_EQ(V4l2CameraControls::Open("/dev/suvane-no-such-video-device"), nullptr);
    EXPECT_EQ(V4l2CameraControls::Open(""), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The source dialog

struct SourceDlgFixture {
    // The order of the members matters: the controls refer to the device and the dialog is built
    // on the controls. They are constructed in this order and destroyed in reverse, so nothing
    // outlives what it refers to.
    FakeV4l2Device device = TypicalWebCamera();
    std::unique_ptr<V4l2CameraControls> controls = ControlsOn(device);
    // Stands before the dialog so that the recorder is in place while the dialog is built and
    // until it has been destroyed.
    MessageLog messages;
    CVideoSourceDlg dlg{*controls};
    // The dialog is shown but not run modally, so a test can work its editors and look at the
    // device between two steps.
    SourceDlgFixture() { dlg.show(); }
    // Reads the fake device directly, past the dialog and the V4L2 code, to show what really
    // arrived there. The id must be one the device has, since the result of Find is dereferenced.
    int32_t Value(uint32_t id) { return device.Find(id)->value; }
};

TEST(VideoSourceDlg, EachControlHasItsEditorShowingTheCurrentValue)
{
    SourceDlgFixture f;
    EXPECT_EQ(f.dlg.windowTitle(), QStringLiteral("ビデオソース"));
    for (const ExpectedControl& e : TypicalControlsListed()) {
        SCOPED_TRACE(e.name);
        // The kind of the control decides the editor: a slider with a spin box for an integer, a
        // check box for a boolean, a combo box for a menu.
        switch (e.kind) {
        case Kind::Integer: {
            auto* slider = Item<QSlider>(f.dlg, ControlName(e.id));
            auto* spin = Item<QSpinBox>(f.dlg, ControlName(e.id) + "-value");
            ASSERT_TRUE(slider && spin);
            EXPECT_EQ(slider->minimum(), e.minimum);
            EXPECT_EQ(slider->maximum(), e.maximum);
            EXPECT_EQ(slider->value(), e.value);
            EXPECT_EQ(spin->value(), e.value);
            // A read-only control keeps its editor and shows its value, but can't be moved. Among
            // these controls that is the white balance temperature while the automatic balance is
            // on.
            EXPECT_EQ(slider->isEnabled(), !e.readOnly);
            break;
        }
        case Kind::Boolean: {
            auto* check = Item<QCheckBox>(f.dlg, ControlName(e.id));
            ASSERT_TRUE(check);
            EXPECT_EQ(check->isChecked(), e.value != 0);
            break;
        }
        case Kind::Menu: {
            auto* combo = Item<QComboBox>(f.dlg, ControlName(e.id));
            ASSERT_TRUE(combo);
            ASSERT_EQ(combo->count(), static_cast<int>(e.menu.size()));
            // The item's data carries the menu value. Auto Exposure stands at 3, which is the
            // second of its two items, so comparing the index would give 1.
            EXPECT_EQ(combo->currentData().toInt(), e.value);
            break;
        }
        }
    }
    // Nothing is written to the camera by opening the dialog.
    EXPECT_EQ(f.device.sets, 0);
}

TEST(VideoSourceDlg, ChangesReachTheCameraAtOnceAndDefaultsPutEveryChangeableControlBack)
{
    SourceDlgFixture f;
    auto* slider = Item<QSlider>(f.dlg, ControlName(V4L2_CID_BRIGHTNESS));
    auto* spin = Item<QSpinBox>(f.dlg, ControlName(V4L2_CID_BRIGHTNESS) + "-value");
    ASSERT_TRUE(slider && spin);
    // The End key takes a slider to its maximum, 64 for brightness. The new value has to reach
    // both the device and the spin box beside it.
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(f.Value(V4L2_CID_BRIGHTNESS), 64);
    EXPECT_EQ(spin->value(), 64);
    // The same path from the other side: a value set in the spin box is written to the camera and
    // moves the slider.
    spin->setValue(-7);
    EXPECT_EQ(f.Value(V4L2_CID_BRIGHTNESS), -7);
    EXPECT_EQ(slider->value(), -7);

    auto* temperature = Item<QSlider>(f.dlg, ControlName(V4L2_CID_WHITE_BALANCE_TEMPERATURE));
    ASSERT_FALSE(temperature->isEnabled());
    // Switching this off changes the state of another control, so after the write the dialog has
    // to bring the temperature slider up to date as well.
    Item<QCheckBox>(f.dlg, ControlName(V4L2_CID_AUTO_WHITE_BALANCE))->click();
    EXPECT_EQ(f.Value(V4L2_CID_AUTO_WHITE_BALANCE), 0);
    EXPECT_TRUE(temperature->isEnabled()) << "the manual value becomes active with the automatic one off";
    auto* power = Item<QComboBox>(f.dlg, ControlName(V4L2_CID_POWER_LINE_FREQUENCY));
    // Items are picked by label, so the test does not depend on their positions.
    power->setCurrentIndex(power->findText("50 Hz"));
    EXPECT_EQ(f.Value(V4L2_CID_POWER_LINE_FREQUENCY), 1);
    auto* exposure = Item<QComboBox>(f.dlg, ControlName(V4L2_CID_EXPOSURE_AUTO));
    exposure->setCurrentIndex(exposure->findText("Manual Mode"));
    EXPECT_EQ(f.Value(V4L2_CID_EXPOSURE_AUTO), 1);     // the item's value, not its position

    QTest::mouseClick(Item<QPushButton>(f.dlg, "defaults"), Qt::LeftButton);
    // The defaults set the automatic white balance back to 1, and with that the temperature is
    // read-only again.
    EXPECT_FALSE(temperature->isEnabled());
    for (const ExpectedControl& e : TypicalControlsListed()) {
        SCOPED_TRACE(e.name);
        // Contrast, for example, goes from 40 to its default 32, although this test did not touch
        // it before. The read-only temperature is expected at the value it had from the start.
        EXPECT_EQ(f.Value(e.id), e.readOnly ? e.value : e.defaultValue);
        // The editors must follow too: what the dialog shows is compared with what the device
        // holds.
        EXPECT_EQ(f.dlg.ShownValue(e.id), f.Value(e.id));
    }
    // No message came up, so putting the defaults back did not report the read-only control as a
    // refusal.
    EXPECT_TRUE(f.messages.texts.isEmpty());

    QTest::mouseClick(Item<QPushButton>(f.dlg, "ok"), Qt::LeftButton);
    EXPECT_EQ(f.dlg.result(), QDialog::Accepted);
    // OK keeps what is already on the camera. Brightness stays at its default 0 and does not
    // return to the 10 it had on opening.
    EXPECT_EQ(f.Value(V4L2_CID_BRIGHTNESS), 0);
}

TEST(VideoSourceDlg, CancelPutsBackTheValuesTheDialogOpenedWith)
{
    SourceDlgFixture f;
    Item<QSpinBox>(f.dlg, ControlName(V4L2_CID_FOCUS_ABSOLUTE) + "-value")->setValue(200);
    Item<QSpinBox>(f.dlg, ControlName(V4L2_CID_CONTRAST) + "-value")->setValue(90);
    // Makes sure the change had reached the device. Without this the checks after Cancel would
    // also pass for a dialog that had written nothing.
    ASSERT_EQ(f.Value(V4L2_CID_FOCUS_ABSOLUTE), 200);
    QTest::mouseClick(Item<QPushButton>(f.dlg, "cancel"), Qt::LeftButton);
    EXPECT_EQ(f.dlg.result(), QDialog::Rejected);
    // Goes through the whole list, so the controls that were not touched are checked for staying
    // as they were too.
    for (const ExpectedControl& e : TypicalControlsListed())
        EXPECT_EQ(f.Value(e.id), e.value) << e.name;
}

TEST(VideoSourceDlg, AValueTheCameraRefusesIsReportedAndTheEditorShowsTheCamerasValue)
{
    SourceDlgFixture f;
    // The flag changes behind the back of the open dialog, whose editor is still enabled from when
    // the control could be written. The refusal therefore comes from the device during the write.
    f.device.Find(V4L2_CID_CONTRAST)->flags |= V4L2_CTRL_FLAG_READ_ONLY;   // grabbed by another program
    auto* spin = Item<QSpinBox>(f.dlg, ControlName(V4L2_CID_CONTRAST) + "-value");
    spin->setValue(60);
    // Exactly one message is expected. Setting the editors back to 40 changes their values again,
    // and that must not lead to a second write and a second report.
    EXPECT_EQ(f.messages.texts, QStringList{QStringLiteral("カメラがこの値を受け付けませんでした。")});
    EXPECT_EQ(f.Value(V4L2_CID_CONTRAST), 40);
    EXPECT_EQ(spin->value(), 40);
    // The slider and the spin box belong to one control, so both have to return to the camera's
    // value.
    EXPECT_EQ(Item<QSlider>(f.dlg, ControlName(V4L2_CID_CONTRAST))->value(), 40);
    // The other controls still work.
    Item<QSpinBox>(f.dlg, ControlName(V4L2_CID_BRIGHTNESS) + "-value")->setValue(3);
    EXPECT_EQ(f.Value(V4L2_CID_BRIGHTNESS), 3);
}

TEST(VideoSourceDlg, ACameraUnpluggedWhileTheDialogIsOpenIsReportedOnceAndTheDialogStillCloses)
{
    SourceDlgFixture f;
    f.device.unplugged = true;
    auto* spin = Item<QSpinBox>(f.dlg, ControlName(V4L2_CID_BRIGHTNESS) + "-value");
    spin->setValue(30);
    // A second change after the loss adds no message: the list compared next holds a single entry.
    Item<QSpinBox>(f.dlg, ControlName(V4L2_CID_FOCUS_ABSOLUTE) + "-value")->setValue(5);
    EXPECT_EQ(f.messages.texts, QStringList{QStringLiteral("カメラが見つかりません。設定を変更できません。")});
    EXPECT_FALSE(spin->isEnabled());
    // 10 is the value from before the edit. The spin box goes back to it although the device can
    // no longer be asked.
    EXPECT_EQ(spin->value(), 10);
    EXPECT_FALSE(Item<QPushButton>(f.dlg, "defaults")->isEnabled());
    // Cancel normally writes the opening values back. With the camera gone that can't succeed, and
    // the dialog has to close all the same.
    QTest::mouseClick(Item<QPushButton>(f.dlg, "cancel"), Qt::LeftButton);
    EXPECT_FALSE(f.dlg.isVisible());
}

TEST(VideoSourceDlg, ACameraWithoutControlsSaysSo)
{
    FakeV4l2Device device;
    auto controls = ControlsOn(device);
    // The dialog is not shown here; its child widgets exist once it is constructed and can be
    // searched.
    CVideoSourceDlg dlg(*controls);
    bool said = false;
    for (QLabel* l : dlg.findChildren<QLabel*>())
        said = said || l->text() == QStringLiteral("このカメラには設定できる項目がありません。");
    EXPECT_TRUE(said);
    EXPECT_FALSE(Item<QPushButton>(dlg, "defaults")->isEnabled());
}

TEST(DemoCameraControls, SpeedAndStillSceneAreLiveSettings)
{
    // The live settings are shared by the whole process, so the test starts from the defaults
    // whatever ran before it.
    SetDemoLiveSettings(DemoLiveSettings{});
    DemoCameraControls controls;
    CVideoSourceDlg dlg(controls);
    auto* speed = Item<QSpinBox>(dlg, ControlName(DemoCameraControls::kSpeed) + "-value");
    auto* still = Item<QCheckBox>(dlg, ControlName(DemoCameraControls::kPaused));
    ASSERT_TRUE(speed && still);
    EXPECT_EQ(speed->value(), 1);
    EXPECT_EQ(speed->maximum(), kDemoSpeedMax);
    speed->setValue(3);
    // The step of the scene follows the speed at once, without OK being pressed.
    EXPECT_EQ(DemoSceneStep(), 3);
    still->setChecked(true);
    // Holding the scene still makes the step 0 but leaves the speed at 3, as the next check shows.
    // The two settings are kept apart, and the step is derived from both.
    EXPECT_EQ(DemoSceneStep(), 0);
    EXPECT_EQ(GetDemoLiveSettings().speed, 3);
    // Rejecting puts both settings back: the step is 1 again and the scene is no longer paused. It
    // also leaves the shared settings as the test found them.
    dlg.reject();
    EXPECT_EQ(DemoSceneStep(), 1);
    EXPECT_FALSE(GetDemoLiveSettings().paused);
}

// ---------------------------------------------------------------------------------------------
// Video modes from caps

TEST(VideoModes, SizesAndRatesAreReadFromFixedValuesListsAndRanges)
{
    // GStreamer has to be initialised before caps can be parsed from a string.
    ASSERT_TRUE(EnsureGStreamer());
    using Rates = std::vector<std::pair<int, int>>;
    struct Case {
        const char* caps;
        std::vector<VideoMode> modes;
    };
    // Sizes come out from small to large and rates from fast to slow. Equal sizes are merged
    // across formats: 640 x 480 has 30 and 15 in YUY2 and 5 in I420, which gives one mode with 30,
    // 15 and 5. A rate such as 30000/1001 stays an exact fraction, and a size without a rate has
    // an empty rate list.
    const Case cases[] = {
        {"video/x-raw,format=YUY2,width=640,height=480,framerate={ 30/1, 15/1 }; "
         "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1; "
         "video/x-raw,format=I420,width=640,height=480,framerate=5/1",
         {{320, 240, Rates{{30, 1}}}, {640, 480, Rates{{30, 1}, {15, 1}, {5, 1}}}}},
        // A range: the common sizes and rates inside it.
        {"video/x-raw,format=YUY2,width=[ 300, 700 ],height=[ 200, 500 ],framerate=[ 10/1, 25/1 ]",
         {{320, 240, Rates{{25, 1}, {20, 1}, {15, 1}, {10, 1}}},
          {352, 288, Rates{{25, 1}, {20, 1}, {15, 1}, {10, 1}}},
          {424, 240, Rates{{25, 1}, {20, 1}, {15, 1}, {10, 1}}},
          {640, 360, Rates{{25, 1}, {20, 1}, {15, 1}, {10, 1}}},
          {640, 480, Rates{{25, 1}, {20, 1}, {15, 1}, {10, 1}}}}},
        // Raw pictures are what the connection asks for when there are any: JPEG sizes are left out.
        {"image/jpeg,width=1920,height=1080,framerate=30/1; video/x-raw,format=YUY2,width=160,height=120,framerate=30000/1001",
         {{160, 120, Rates{{30000, 1001}}}}},
        {"image/jpeg,width=1280,height=720,framerate=30/1; image/jpeg,width=640,height=480", {{640, 480, Rates{}}, {1280, 720, Rates{{30, 1}}}}},
        {"video/x-h264,width=640,height=480", {}},
        {"EMPTY", {}},
        {"ANY", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caps);
        // The pointer owns the caps and releases them at the end of each round.
        GstMiniPtr<GstCaps> caps(gst_caps_from_string(c.caps));
        ASSERT_TRUE(caps);
        const std::vector<VideoMode> modes = VideoModesFromCaps(caps.get());
        // Has to be fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(modes.size(), c.modes.size());
        for (size_t i = 0; i < modes.size(); ++i) {
            EXPECT_EQ(modes[i].width, c.modes[i].width);
            EXPECT_EQ(modes[i].height, c.modes[i].height);
            EXPECT_EQ(modes[i].rates, c.modes[i].rates) << modes[i].width << "x" << modes[i].height;
        }
    }
    // Null caps are accepted and read as a source without modes.
    EXPECT_TRUE(VideoModesFromCaps(nullptr).empty());
}

TEST(VideoModes, TheDemoCameraOffersTheCommonSizesFromQqvgaToFullHd)
{
    const std::vector<VideoMode> modes = DemoVideoModes();
    // These sizes must be present; the demo camera may offer others too. This loop also shows that
    // the list is not empty, without which the rate check below would check nothing.
    for (auto [w, h] : {std::pair{160, 120}, {320, 240}, {640, 480}, {1280, 720}, {1920, 1080}})
        EXPECT_TRUE(std::any_of(modes.begin(), modes.end(),
                                [&](const VideoMode& m) { return m.width == w && m.height == h; }))
            << w << "x" << h;
    for (const VideoMode& m : modes)
        EXPECT_EQ(m.rates, (std::vector<std::pair<int, int>>{{kDemoFramesPerSecond, 1}}));
}

// ---------------------------------------------------------------------------------------------
// Format and compression dialogs

TEST(VideoFormatDlg, ListsTheModesWithTheCurrentOneSelectedAndGivesTheChoice)
{
    // One mode for each case: a single rate, two rates, and none.
    std::vector<VideoMode> modes = {{320, 240, {{30, 1}}}, {640, 480, {{30, 1}, {15, 1}}}, {1280, 720, {}}};
    CVideoFormatDlg dlg(modes, VideoModeChoice{640, 480, 15, 1});
    auto* size = Item<QComboBox>(dlg, "size");
    auto* rate = Item<QComboBox>(dlg, "rate");
    ASSERT_TRUE(size && rate);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("ビデオフォーマット"));
    ASSERT_EQ(size->count(), 3);
    EXPECT_EQ(size->itemText(0), QStringLiteral("320 × 240"));
    EXPECT_EQ(size->currentText(), QStringLiteral("640 × 480"));
    // The rate box lists the rates of the selected size, not those of all the modes together.
    EXPECT_EQ(rate->count(), 2);
    EXPECT_EQ(rate->currentText(), QStringLiteral("15 fps"));
    VideoModeChoice c = dlg.Choice();
    EXPECT_EQ((std::vector<int>{c.width, c.height, c.rateNumerator, c.rateDenominator}), (std::vector<int>{640, 480, 15, 1}));

    size->setCurrentIndex(2);   // a size without rates: the source chooses
    EXPECT_EQ(rate->count(), 1);
    c = dlg.Choice();
    // A numerator of 0 stands for a rate left open. The denominator has no meaning then and is not
    // compared.
    EXPECT_EQ((std::vector<int>{c.width, c.height, c.rateNumerator}), (std::vector<int>{1280, 720, 0}));
    size->setCurrentIndex(0);
    EXPECT_EQ(rate->currentText(), QStringLiteral("30 fps"));
}

TEST(VideoFormatDlg, ACurrentSizeTheSourceDoesNotListIsOfferedToo)
{
    // The current size is missing from the list of modes and its rate is open, 0/1. The dialog
    // adds the size as a second entry and selects it, so pressing OK without a change would not
    // switch to 640 x 480.
    CVideoFormatDlg dlg({{640, 480, {{30, 1}}}}, VideoModeChoice{352, 288, 0, 1});
    auto* size = Item<QComboBox>(dlg, "size");
    ASSERT_EQ(size->count(), 2);
    EXPECT_EQ(size->currentText(), QStringLiteral("352 × 288"));
    EXPECT_EQ(dlg.Choice().width, 352);
}

TEST(VideoCompressionDlg, MotionJpegWithAQualityOrUncompressed)
{
    CVideoCompressionDlg dlg(RecordingCodec{CaptureCodec::MotionJpeg, 60});
    auto* mjpeg = Item<QRadioButton>(dlg, "mjpeg");
    auto* raw = Item<QRadioButton>(dlg, "raw");
    auto* quality = Item<QSlider>(dlg, "quality");
    auto* qualityValue = Item<QSpinBox>(dlg, "quality-value");
    ASSERT_TRUE(mjpeg && raw && quality && qualityValue);
    EXPECT_TRUE(mjpeg->isChecked());
    EXPECT_EQ(quality->value(), 60);
    EXPECT_EQ(qualityValue->value(), 60);
    EXPECT_TRUE(quality->isEnabled());
    // Quality can be entered in the slider or in the spin box; Choice gives the value typed here.
    qualityValue->setValue(95);
    EXPECT_EQ(dlg.Choice().quality, 95);
    EXPECT_EQ(dlg.Choice().codec, CaptureCodec::MotionJpeg);
    raw->setChecked(true);
    // Quality belongs to Motion JPEG, so its slider is disabled as soon as another codec is
    // chosen.
    EXPECT_FALSE(quality->isEnabled());
    EXPECT_EQ(dlg.Choice().codec, CaptureCodec::Uncompressed);

    // A dialog that opens on uncompressed must start in the same state that choosing it by hand
    // leads to.
    CVideoCompressionDlg second(RecordingCodec{CaptureCodec::Uncompressed, 85});
    EXPECT_TRUE(Item<QRadioButton>(second, "raw")->isChecked());
    EXPECT_FALSE(Item<QSlider>(second, "quality")->isEnabled());
}

TEST(VideoCompressionDlg, H264WithAQualityInWords)
{
    // 70 is the Motion JPEG quality and Small the one for H.264. The dialog carries both,
    // whichever codec is selected.
    CVideoCompressionDlg dlg(RecordingCodec{CaptureCodec::H264, 70, H264Quality::Small});
    auto* h264 = Item<QRadioButton>(dlg, "h264");
    auto* words = Item<QComboBox>(dlg, "h264-quality");
    ASSERT_TRUE(h264 && words);
    EXPECT_TRUE(h264->isChecked());
    EXPECT_TRUE(words->isEnabled());
    EXPECT_FALSE(Item<QSlider>(dlg, "quality")->isEnabled());
    ASSERT_EQ(words->count(), 3);
    EXPECT_EQ(words->itemText(0), QStringLiteral("高画質"));
    EXPECT_EQ(words->itemText(1), QStringLiteral("標準"));
    EXPECT_EQ(words->itemText(2), QStringLiteral("省容量"));
    EXPECT_EQ(words->currentIndex(), 2);
    words->setCurrentIndex(0);
    EXPECT_EQ(dlg.Choice().codec, CaptureCodec::H264);
    EXPECT_EQ(dlg.Choice().h264Quality, H264Quality::High);
    EXPECT_EQ(dlg.Choice().quality, 70) << "Motion JPEG's quality is kept for a later choice";
    // Checking one radio button of the group releases the others, so the H.264 words are disabled.
    Item<QRadioButton>(dlg, "mjpeg")->setChecked(true);
    EXPECT_FALSE(words->isEnabled());
    EXPECT_EQ(dlg.Choice().codec, CaptureCodec::MotionJpeg);
}

// The profile's words for the codecs, and the extension of each container.
TEST(RecordingCodecSetting, KeywordsAndExtensions)
{
    const struct {
        const char* text;
        // Empty when the text is no keyword. Case and surrounding blanks are ignored, as " H264 "
        // shows, but the whole word has to match: "mjpeg2" is not taken for "mjpeg".
        std::optional<CaptureCodec> codec;
    } words[] = {{"mjpeg", CaptureCodec::MotionJpeg}, {" H264 ", CaptureCodec::H264}, {"raw", CaptureCodec::Uncompressed},
                 {"", std::nullopt},                  {"x264", std::nullopt},          {"mjpeg2", std::nullopt}};
    for (const auto& w : words)
        EXPECT_EQ(CodecFromKeyword(w.text), w.codec) << w.text;
    // The way back: the keyword written for a codec must be read as the same codec.
    for (CaptureCodec c : {CaptureCodec::MotionJpeg, CaptureCodec::H264, CaptureCodec::Uncompressed})
        EXPECT_EQ(CodecFromKeyword(CodecKeyword(c)), c);
    const struct {
        const char* path;
        CaptureCodec codec;
        // An .avi becomes .mkv for H.264 and an .mkv becomes .avi for Motion JPEG, in either case
        // of letters. Other extensions and names without one stay. A name that is nothing but
        // ".avi" has no extension to replace.
        const char* expected;
    } paths[] = {
        {"capture.avi", CaptureCodec::H264, "capture.mkv"}, {"/r/a.AVI", CaptureCodec::H264, "/r/a.mkv"},
        {"a.mkv", CaptureCodec::MotionJpeg, "a.avi"},       {"a.avi", CaptureCodec::MotionJpeg, "a.avi"},
        {"clip", CaptureCodec::H264, "clip"},               {".avi", CaptureCodec::H264, ".avi"},
        {"/r/.avi", CaptureCodec::H264, "/r/.avi"},         {"a.mp4", CaptureCodec::H264, "a.mp4"},
    };
    for (const auto& p : paths)
        EXPECT_EQ(PathForCodec(p.path, p.codec), p.expected) << p.path;
    // A number that belongs to no quality gives the default.
    EXPECT_EQ(H264QualityFromNumber(7), kDefaultH264Quality);
    // The factor grows as the quality falls. Just the order is checked, so the factors themselves
    // can be tuned.
    EXPECT_LT(H264QualityFactor(H264Quality::High), H264QualityFactor(H264Quality::Standard));
    EXPECT_LT(H264QualityFactor(H264Quality::Standard), H264QualityFactor(H264Quality::Small));
}

TEST(RecordingCodecSetting, HoldsTheChoiceAndBoundsTheQuality)
{
    // The choice is shared by the process. These checks expect the defaults, so a test that
    // changes the codec has to put it back.
    const RecordingCodec before = CurrentRecordingCodec();
    EXPECT_EQ(before.codec, CaptureCodec::MotionJpeg);
    EXPECT_EQ(before.quality, kDefaultJpegQuality);
    // Quality is held within 1 to 100: 0 becomes 1, 250 becomes 100, and values inside are kept.
    // The codec given along with it is not affected.
    for (auto [given, kept] : {std::pair{0, 1}, {1, 1}, {55, 55}, {100, 100}, {250, 100}}) {
        SetRecordingCodec(RecordingCodec{CaptureCodec::Uncompressed, given});
        EXPECT_EQ(CurrentRecordingCodec().quality, kept);
        EXPECT_EQ(CurrentRecordingCodec().codec, CaptureCodec::Uncompressed);
    }
    SetRecordingCodec(before);
}

// A V4L2 camera of the machine, when there is one (CI machines have none): its controls are
// read through the same code, and every value lies in its range.
TEST(V4l2Controls, ACameraOfTheMachineListsControlsWithinTheirRanges)
{
    int cameras = 0;
    for (int i = 0; i < 10; ++i) {
        const std::string node = "/dev/video" + std::to_string(i);
        std::unique_ptr<V4l2CameraControls> controls = V4l2CameraControls::Open(node);
        // Nodes that do not exist or can't be opened are passed over, since the numbers may have
        // gaps.
        if (!controls)
            continue;
        ++cameras;
        for (const CameraControl& c : controls->List()) {
            SCOPED_TRACE(node + " " + c.name);
            EXPECT_LE(c.minimum, c.maximum);
            EXPECT_GE(c.defaultValue, c.minimum);
            EXPECT_LE(c.defaultValue, c.maximum);
            if (c.kind == Kind::Menu) {
                EXPECT_FALSE(c.menu.empty());
            }
        }
    }
    // Without a camera nothing above was checked, so the result is a skip and not a pass.
    if (cameras == 0)
        GTEST_SKIP() << "no V4L2 device on this machine";
}
