// The network cameras and video files dialog: entries added, changed and removed, a password
// that is never shown and survives an edit, wrong input refused with a message, the test
// button's real connection, and the settings of watching.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <unistd.h>

#include "dialog_builder.h"
#include "message_box.h"
#include "resource_ids.h"
#include "sources_dlg.h"
#include "spin_button.h"
#include "stream_servers.h"
#include "wait_until.h"

namespace {

int RunWith(CSourcesDlg& dlg, std::function<void(CSourcesDlg&)> act)
{
    QTimer::singleShot(0, &dlg, [&] {
        ASSERT_TRUE(WaitUntil([&] { return dlg.isVisible(); }));
        act(dlg);
    });
    return dlg.DoModal();
}

void Click(CSourcesDlg& d, int id) { QTest::mouseClick(DialogItem<QPushButton>(d, id), Qt::LeftButton); }
void Type(CSourcesDlg& d, int id, const QString& text) { DialogItem<QLineEdit>(d, id)->setText(text); }

struct Recorded {
    QStringList messages;
    Recorded() { SetMessageBoxRecorder(&messages); }
    ~Recorded() { SetMessageBoxRecorder(nullptr); }
};

}  // namespace

TEST(SourcesDlg, EditsEntriesWithoutEverShowingAPassword)
{
    Recorded boxes;
    SourcesSettings start;
    start.sources = {{L"玄関", "rtsp://admin:hunter22@10.0.0.2/s"}};
    start.startupCamera = L"玄関";
    CSourcesDlg dlg(start, {L"USB Camera"});
    QString shownUri;
    QStringList startupChoices;
    const int result = RunWith(dlg, [&](CSourcesDlg& d) {
        shownUri = DialogItem<QLineEdit>(d, ids::IDC_SOURCES_URI)->text();
        // Changed host, mask left as it was: the password stays.
        Type(d, ids::IDC_SOURCES_URI, "rtsp://admin:********@10.0.0.3/s");
        Click(d, ids::IDC_SOURCES_CHANGE);
        // Refused: an empty URI, a scheme that is no source, a name taken.
        Type(d, ids::IDC_SOURCES_NAME, "庭");
        Type(d, ids::IDC_SOURCES_URI, "");
        Click(d, ids::IDC_SOURCES_ADD);
        Type(d, ids::IDC_SOURCES_URI, "ftp://cam/x");
        Click(d, ids::IDC_SOURCES_ADD);
        Type(d, ids::IDC_SOURCES_NAME, "玄関");
        Type(d, ids::IDC_SOURCES_URI, "http://cam.local/video.mjpg");
        Click(d, ids::IDC_SOURCES_ADD);
        // Accepted.
        Type(d, ids::IDC_SOURCES_NAME, "庭");
        Click(d, ids::IDC_SOURCES_ADD);
        Type(d, ids::IDC_SOURCES_NAME, "古い映像");
        Type(d, ids::IDC_SOURCES_URI, "/home/user/clip.avi");
        Click(d, ids::IDC_SOURCES_ADD);
        auto* list = DialogItem<QComboBox>(d, ids::IDC_SOURCES_LIST);
        list->setCurrentIndex(2);
        Click(d, ids::IDC_SOURCES_REMOVE);
        auto* startup = DialogItem<QComboBox>(d, ids::IDC_SOURCES_STARTUP);
        for (int i = 0; i < startup->count(); ++i)
            startupChoices << startup->itemText(i);
        DialogItem<QCheckBox>(d, ids::IDC_SOURCES_LOOP)->setChecked(false);
        DialogItem<SpinButton>(d, ids::IDC_SOURCES_TIMEOUT_SPIN)->SetPos(25);
        Click(d, ids::IDC_SOURCES_OK);
    });
    ASSERT_EQ(result, ids::IDOK);
    EXPECT_EQ(shownUri, "rtsp://admin:********@10.0.0.2/s");
    const std::vector<SourceEntry> expected{{L"玄関", "rtsp://admin:hunter22@10.0.0.3/s"},
                                            {L"庭", "http://cam.local/video.mjpg"}};
    EXPECT_EQ(dlg.Result().sources, expected);
    EXPECT_EQ(boxes.messages.size(), 3) << boxes.messages.join("|").toStdString();
    EXPECT_EQ(startupChoices, (QStringList{"(起動時に選ぶ)", "USB Camera", "玄関", "庭"}));
    EXPECT_EQ(dlg.Result().startupCamera, L"玄関");
    EXPECT_FALSE(dlg.Result().loopFiles);
    EXPECT_EQ(dlg.Result().timeoutSeconds, 25);
    for (const QString& m : boxes.messages)
        EXPECT_FALSE(m.contains("hunter22"));
}

TEST(SourcesDlg, TheTestButtonConnectsAndTellsTheSizeOrWhyNot)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("suvane-srcdlg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string clip = (folder / "clip.avi").string();
    ASSERT_TRUE(WriteDemoClip(clip, 72, 40, 5, 10));
    RtspDemoServer server(48, 32);
    ASSERT_TRUE(server.Start());
    MjpegHttpServer refusing(48, 32, 1);
    refusing.RefuseEveryLogin();
    ASSERT_TRUE(refusing.Start());
    struct Case {
        std::string uri;
        QString expected;
    };
    const Case cases[] = {
        {clip, QStringLiteral("接続できました(72 × 40)。")},
        {server.Uri("viewer:topsecret"), QStringLiteral("接続できました(48 × 32)。")},
        {(folder / "missing.avi").string(),
         QStringLiteral("接続できません: ファイルまたはストリームが見つかりません。\n詳細: No such file")},
        // GStreamer's "Unauthorized" is said in words, and kept on the details line.
        {"http://viewer:topsecret@127.0.0.1:" + std::to_string(refusing.Port()) + "/video.mjpg",
         QStringLiteral("接続できません: ユーザー名かパスワードが違います。\n詳細: Unauthorized (401)")},
        {folder.string(), QStringLiteral("接続できません: 通常のファイルではないので、動画ファイルとして開けません。\n詳細: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        CSourcesDlg dlg(SourcesSettings{}, {});
        QString outcome;
        RunWith(dlg, [&](CSourcesDlg& d) {
            Type(d, ids::IDC_SOURCES_URI, QString::fromStdString(c.uri));
            Click(d, ids::IDC_SOURCES_TEST);
            EXPECT_TRUE(WaitUntil([&] { return d.TestResult().startsWith(QStringLiteral("接続でき")); }, 20000));
            outcome = d.TestResult();
            Click(d, ids::IDC_SOURCES_CANCEL);
        });
        EXPECT_TRUE(outcome.startsWith(c.expected)) << outcome.toStdString();
        EXPECT_FALSE(outcome.contains("topsecret"));
    }
    std::filesystem::remove_all(folder);
}

// The time-out field refuses what it cannot take, as the settings dialog's number fields do:
// the dialog stays open with the field selected and the old value in force until it is mended.
TEST(SourcesDlg, TimeoutFieldRefusesBadValues)
{
    const QString range = QStringLiteral("1 から 3600 までの整数を入力してください。");
    const QString parse = QStringLiteral("正の整数を入力してください。");
    struct Case {
        const char* typed;
        QString message;
    };
    for (const Case& c : {Case{"150000", range}, Case{"0", range}, Case{"5000", range}, Case{"abc", parse},
                          Case{"", parse}, Case{"-1", parse}}) {
        SCOPED_TRACE(c.typed);
        Recorded boxes;
        SourcesSettings start;
        start.timeoutSeconds = 12;
        CSourcesDlg dlg(start, {});
        const int result = RunWith(dlg, [&](CSourcesDlg& d) {
            Type(d, ids::IDC_SOURCES_TIMEOUT, QString::fromUtf8(c.typed));
            Click(d, ids::IDC_SOURCES_OK);
            QTest::qWait(20);
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(boxes.messages, QStringList{c.message});
            QLineEdit* field = DialogItem<QLineEdit>(d, ids::IDC_SOURCES_TIMEOUT);
            EXPECT_EQ(d.focusWidget(), field);
            EXPECT_EQ(field->selectedText(), field->text());
            EXPECT_EQ(d.Result().timeoutSeconds, 12);
            Type(d, ids::IDC_SOURCES_TIMEOUT, "3600");
            Click(d, ids::IDC_SOURCES_OK);
        });
        EXPECT_EQ(result, ids::IDOK);
        EXPECT_EQ(dlg.Result().timeoutSeconds, 3600);
        EXPECT_EQ(boxes.messages.size(), 1);
    }
}

// A password typed with "#", "/", "?" or "@" in it (up to the last "@" before the host) is
// recognised: percent-encoded when the entry is added, so the field masks it after 追加 and at
// every later selection, and GStreamer is given a URI it reads as the user meant. URIs without
// credentials, with an "@" in the path, stay as they were typed.
TEST(SourcesDlg, PasswordsWithUriCharactersAreMaskedFromTheStart)
{
    struct Case {
        const char* typed;
        const char* stored;
        const char* shown;
        const char* secret;   // what must never be shown; empty: nothing secret
    };
    const Case cases[] = {
        {"rtsp://admin:pa#ss@10.0.0.2/s", "rtsp://admin:pa%23ss@10.0.0.2/s", "rtsp://admin:********@10.0.0.2/s", "pa#ss"},
        {"rtsp://admin:a/b?c@cam.local:554/live", "rtsp://admin:a%2Fb%3Fc@cam.local:554/live",
         "rtsp://admin:********@cam.local:554/live", "a/b?c"},
        {"http://user:x@y#z@192.168.1.5/video.mjpg", "http://user:x%40y%23z@192.168.1.5/video.mjpg",
         "http://user:********@192.168.1.5/video.mjpg", "x@y#z"},
        {"https://me:100%25/x@[::1]:8443/a?b=1", "https://me:100%25%2Fx@[::1]:8443/a?b=1",
         "https://me:********@[::1]:8443/a?b=1", "100%25/x"},
        {"rtsp://admin:plain@10.0.0.9/s", "rtsp://admin:plain@10.0.0.9/s", "rtsp://admin:********@10.0.0.9/s", "plain"},
        {"rtsp://10.0.0.2:554/stream@1", "rtsp://10.0.0.2:554/stream@1", "rtsp://10.0.0.2:554/stream@1", ""},
        {"http://cam.local/a@b/video.mjpg", "http://cam.local/a@b/video.mjpg", "http://cam.local/a@b/video.mjpg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Recorded boxes;
        SourcesSettings start;
        start.sources = {{L"既存", "rtsp://10.0.0.1/x"}};
        CSourcesDlg dlg(start, {});
        QStringList shown;
        RunWith(dlg, [&](CSourcesDlg& d) {
            auto* uri = DialogItem<QLineEdit>(d, ids::IDC_SOURCES_URI);
            auto* list = DialogItem<QComboBox>(d, ids::IDC_SOURCES_LIST);
            Type(d, ids::IDC_SOURCES_NAME, "新しいカメラ");
            Type(d, ids::IDC_SOURCES_URI, QString::fromUtf8(c.typed));
            Click(d, ids::IDC_SOURCES_ADD);
            shown << uri->text();
            // Away and back: the list shows it the same way every time.
            list->setCurrentIndex(0);
            emit list->activated(0);
            list->setCurrentIndex(1);
            emit list->activated(1);
            shown << uri->text() << list->itemText(1);
            Click(d, ids::IDC_SOURCES_OK);
        });
        ASSERT_EQ(dlg.Result().sources.size(), 2u);
        EXPECT_EQ(dlg.Result().sources[1].uri, c.stored);
        EXPECT_EQ(shown, (QStringList{c.shown, c.shown, QStringLiteral("新しいカメラ")}));
        if (*c.secret)
            for (const QString& text : shown + boxes.messages)
                EXPECT_FALSE(text.contains(QString::fromUtf8(c.secret))) << text.toStdString();
    }
}

// The connection test reads a typed password with "#" and "/" as the user meant it.
TEST(SourcesDlg, ConnectionTestTakesATypedPasswordWithUriCharacters)
{
    RtspDemoServer server(48, 32);
    ASSERT_TRUE(server.Start());
    CSourcesDlg dlg(SourcesSettings{}, {});
    QString outcome;
    RunWith(dlg, [&](CSourcesDlg& d) {
        Type(d, ids::IDC_SOURCES_URI, QString::fromStdString(server.Uri("viewer:se#cr/et")));
        Click(d, ids::IDC_SOURCES_TEST);
        EXPECT_TRUE(WaitUntil([&] { return d.TestResult().startsWith(QStringLiteral("接続でき")); }, 20000));
        outcome = d.TestResult();
        Click(d, ids::IDC_SOURCES_CANCEL);
    });
    EXPECT_EQ(outcome, QStringLiteral("接続できました(48 × 32)。"));
}

// A source can be chosen only by a name of its own: the name of a camera of the machine, of
// another source or the start-up list's first item is refused.
TEST(SourcesDlg, NamesOfCamerasAlreadyListedAreRefused)
{
    for (const char* name : {"Suvane Demo Camera", "USB Camera", "玄関", "(起動時に選ぶ)"}) {
        SCOPED_TRACE(name);
        Recorded boxes;
        SourcesSettings start;
        start.sources = {{L"玄関", "rtsp://10.0.0.2/s"}};
        CSourcesDlg dlg(start, {L"Suvane Demo Camera", L"USB Camera"});
        RunWith(dlg, [&](CSourcesDlg& d) {
            Type(d, ids::IDC_SOURCES_NAME, QString::fromUtf8(name));
            Type(d, ids::IDC_SOURCES_URI, "rtsp://10.0.0.3/s");
            Click(d, ids::IDC_SOURCES_ADD);
            Click(d, ids::IDC_SOURCES_OK);
        });
        EXPECT_EQ(boxes.messages, QStringList{QStringLiteral("この名前はすでに使われています。")});
        EXPECT_EQ(dlg.Result().sources.size(), 1u);
    }
}

// The outcome of 接続テスト stands under the entry it was made for only: selecting, adding or
// removing an entry takes it away, and an outcome that comes after the fields moved on is dropped.
TEST(SourcesDlg, TheTestOutcomeFollowsTheEntryItWasMadeFor)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("suvane-srcres-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string clip = (folder / "clip.avi").string();
    ASSERT_TRUE(WriteDemoClip(clip, 72, 40, 5, 10));
    const QString ok = QStringLiteral("接続できました(72 × 40)。");
    enum class Then { Select, Add, Remove, EditUri, Late };
    for (const Then then : {Then::Select, Then::Add, Then::Remove, Then::EditUri, Then::Late}) {
        SCOPED_TRACE(static_cast<int>(then));
        SourcesSettings start;
        start.sources = {{L"古い映像", clip}, {L"玄関", "rtsp://10.0.0.2/s"}};
        CSourcesDlg dlg(start, {});
        QString after;
        RunWith(dlg, [&](CSourcesDlg& d) {
            auto* list = DialogItem<QComboBox>(d, ids::IDC_SOURCES_LIST);
            Click(d, ids::IDC_SOURCES_TEST);
            if (then != Then::Late) {
                ASSERT_TRUE(WaitUntil([&] { return d.TestResult() == ok; }, 20000)) << d.TestResult().toStdString();
            }
            switch (then) {
            case Then::Select:
            case Then::Late:
                list->setCurrentIndex(1);
                emit list->activated(1);
                break;
            case Then::Add:
                Type(d, ids::IDC_SOURCES_NAME, "庭");
                Type(d, ids::IDC_SOURCES_URI, "rtsp://10.0.0.3/s");
                Click(d, ids::IDC_SOURCES_ADD);
                break;
            case Then::Remove:
                Click(d, ids::IDC_SOURCES_REMOVE);
                break;
            case Then::EditUri:
                QTest::keyClicks(DialogItem<QLineEdit>(d, ids::IDC_SOURCES_URI), "x");
                break;
            }
            // The button comes back when the test is over, whatever it found.
            ASSERT_TRUE(WaitUntil([&] { return DialogItem<QPushButton>(d, ids::IDC_SOURCES_TEST)->isEnabled(); }, 20000));
            QTest::qWait(50);
            after = d.TestResult();
            Click(d, ids::IDC_SOURCES_CANCEL);
        });
        EXPECT_EQ(after, QString()) << after.toStdString();
    }
    std::filesystem::remove_all(folder);
}
