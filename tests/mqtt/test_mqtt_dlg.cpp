// The MQTT dialog offscreen: the settings shown and taken, the stored password never put into
// it, a wrong port, prefix or CA file refused with its message, and its controls within it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dialog_geometry.h"
#include "message_box.h"
#include "mqtt_dlg.h"
#include "resource_ids.h"

namespace {

// Drives CMqttDlg directly, without its event loop. Each test builds the dialog from the settings
// of Stored(); the tests then read or set its widgets, and those about accepting call OnOK and
// look at result(), Result() and the recorded message texts. Stored() has TLS on and a password
// with a distinctive part, so that a leak into any field can be searched for.
MqttSettings Stored()
{
    MqttSettings s;
    s.host = "broker.lan";
    s.port = 8883;
    s.tls = true;
    s.user = "watcher";
    s.password = "s3cret horse";
    s.topicPrefix = "home/front";
    return s;
}

// Registers its own list for as long as it lives. The destructor must unregister it, or later
// messages would go to a destroyed list.
struct Recorder {
    QStringList texts;
    Recorder() { SetMessageBoxRecorder(&texts); }
    ~Recorder() { SetMessageBoxRecorder(nullptr); }
};

}  // namespace

TEST(MqttDlg, ShowsTheSettingsButNeverTheStoredPassword)
{
    CMqttDlg dlg(Stored(), "suvane/玄関", "接続しています");
    EXPECT_EQ(dlg.m_edHost->text(), "broker.lan");
    EXPECT_EQ(dlg.m_edPort->text(), "8883");
    EXPECT_TRUE(dlg.m_chTls->isChecked());
    EXPECT_TRUE(dlg.m_edCaFile->isEnabled());
    EXPECT_EQ(dlg.m_edUser->text(), "watcher");
    EXPECT_EQ(dlg.m_edPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg.m_edPassword->text(), kMqttPasswordMask);
    // Searches every line edit of the dialog, so a field added later is covered too.
    for (QLineEdit* field : dlg.findChildren<QLineEdit*>())
        EXPECT_FALSE(field->text().contains("s3cret")) << field->objectName().toStdString();
    EXPECT_EQ(dlg.m_edPrefix->placeholderText(), "suvane/玄関");
    EXPECT_EQ(dlg.m_stStatus->text(), "接続しています");
    // The CA file only matters with TLS, so its field follows the check box.
    dlg.m_chTls->setChecked(false);
    EXPECT_FALSE(dlg.m_edCaFile->isEnabled());
}

TEST(MqttDlg, TheMaskKeepsThePasswordAndWhatIsTypedReplacesIt)
{
    const struct {
        const char* name;
        const char* typed;   // null: left as shown
        const char* stored;
    } cases[] = {
        {"left as it was", nullptr, "s3cret horse"},
        {"typed anew", "new battery", "new battery"},
        {"cleared", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMqttDlg dlg(Stored(), "suvane/玄関", "");
        // Null and "" are different cases: null leaves the mask in place, which must give back the
        // stored password, while "" empties the field and must clear the password.
        if (c.typed)
            dlg.m_edPassword->setText(c.typed);
        // The spaces around the host must be gone from the result.
        dlg.m_edHost->setText("  10.0.0.2 ");
        dlg.OnOK();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Result().password, c.stored);
        EXPECT_EQ(dlg.Result().host, "10.0.0.2");
        EXPECT_EQ(dlg.Result().user, "watcher");
        EXPECT_EQ(dlg.Result().port, 8883);
    }
}

TEST(MqttDlg, RefusesAWrongPortPrefixOrCaFile)
{
    Recorder boxes;
    const struct {
        const char* name;
        void (*set)(CMqttDlg&);
        const char* text;
    } cases[] = {
        {"port 0", [](CMqttDlg& d) { d.m_edPort->setText("0"); }, kMqttPortText},
        {"port too high", [](CMqttDlg& d) { d.m_edPort->setText("65536"); }, kMqttPortText},
        {"a wildcard", [](CMqttDlg& d) { d.m_edPrefix->setText("home/#"); }, "トピックに「+」と「#」は使えません"},
        {"an empty level", [](CMqttDlg& d) { d.m_edPrefix->setText("home//cam"); }, "トピックに空の階層があります"},
        {"a missing CA file", [](CMqttDlg& d) { d.m_edCaFile->setText("/no/such/ca.crt"); }, kMqttCaFileText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One recorder serves all cases, so it is emptied to let the count below stand for this
        // case alone.
        boxes.texts.clear();
        // A fresh dialog each time, so that only the field set by this case is wrong and exactly
        // one message is expected.
        CMqttDlg dlg(Stored(), "suvane/玄関", "");
        c.set(dlg);
        dlg.OnOK();
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.texts[0], QString::fromUtf8(c.text));
    }
}

TEST(MqttDlg, ControlsStandWithinTheDialog)
{
    CMqttDlg dlg(Stored(), "suvane/玄関", "");
    // Showing the dialog settles the sizes and places of its widgets before they are measured.
    dlg.show();
    const QRect inside = dlg.rect();
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        // findChildren also returns nested widgets, whose geometry is relative to their own
        // parent; only direct children can be compared with the dialog's rectangle.
        if (w->parentWidget() != &dlg)
            continue;
        EXPECT_TRUE(inside.contains(w->geometry())) << dialog_geometry::Describe(w);
    }
    // Every label shows its whole text.
    for (QLabel* label : dlg.findChildren<QLabel*>())
        if (!label->wordWrap() && !label->text().isEmpty())
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << dialog_geometry::Describe(label);
    EXPECT_EQ(dlg.windowTitle(), "MQTT");
}
