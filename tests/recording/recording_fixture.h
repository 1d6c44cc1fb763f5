// Shared pieces of the recording tests: a demo camera connected to a capture window whose
// frame callback publishes the frame into the record as the view does, a lock that
// tells whether it is held, and a hand that answers the next modal file dialog.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <vector>

#include "capture_devices.h"
#include "capture_window.h"
#include "app_record.h"
#include "message_box.h"
#include "ports.h"
#include "process_events_until.h"

// The regular files of a folder, sorted by name.
inline std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file())
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

template <typename F>
bool WaitFor(F done, int timeoutMs = 30000)
{
    return ProcessEventsUntil(done, timeoutMs);
}

// A recursive lock that counts how often it is held right now.
class CountingLock : public SyncLock {
public:
    bool Wait(uint32_t) override
    {
        m_mutex.lock();
        ++m_held;
        ++m_taken;
        return true;
    }
    void Release() override
    {
        --m_held;
        m_mutex.unlock();
    }
    int Held() const { return m_held.load(); }
    int Taken() const { return m_taken.load(); }

private:
    std::recursive_mutex m_mutex;
    std::atomic<int> m_held{0};
    std::atomic<int> m_taken{0};
};

// Answers the next modal QFileDialog: runs whileOpen (the dialog is up), then chooses path and
// accepts it, or cancels when path is empty. Fails the test when no dialog came.
class FileDialogHand : public QObject {
public:
    explicit FileDialogHand(QString path, std::function<void(QFileDialog&)> whileOpen = {})
        : m_path(std::move(path)), m_whileOpen(std::move(whileOpen))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start();
    }
    ~FileDialogHand() override { EXPECT_TRUE(m_answered) << "no file dialog was shown"; }
    QString SeenSuffix, SeenFilters;

private:
    void Poll()
    {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (m_answered) {
            // A dialog that did not take the answer would hang the test: close it and fail.
            if (dialog && dialog == m_dialog && m_clock.elapsed() > 5000) {
                ADD_FAILURE() << "the file dialog did not take the answer " << m_path.toStdString();
                dialog->reject();
            }
            if (!dialog)
                m_timer.stop();
            return;
        }
        if (!dialog)
            return;
        m_answered = true;
        m_dialog = dialog;
        m_clock.start();
        SeenSuffix = dialog->defaultSuffix();
        SeenFilters = dialog->nameFilters().join(QStringLiteral("|"));
        if (m_whileOpen)
            m_whileOpen(*dialog);
        if (m_path.isEmpty()) {
            dialog->reject();
            return;
        }
        // As a user types it: the whole path into the name field, then the dialog's own accept.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (dialog->fileMode() == QFileDialog::Directory) {
            dialog->setDirectory(m_path);   // a folder: the one shown is the one chosen
            if (edit)
                edit->clear();
        } else if (edit) {
            edit->setText(m_path);
        } else {
            dialog->selectFile(m_path);
        }
        QMetaObject::invokeMethod(dialog, "accept");
    }

    QString m_path;
    std::function<void(QFileDialog&)> m_whileOpen;
    QTimer m_timer;
    bool m_answered = false;
    QPointer<QFileDialog> m_dialog;
    QElapsedTimer m_clock;
};

// Records the program's message boxes instead of showing them.
struct MessageRecorder {
    QStringList texts;
    MessageRecorder() { SetMessageBoxRecorder(&texts); }
    ~MessageRecorder() { SetMessageBoxRecorder(nullptr); }
};

// The demo camera on a capture window, its frames published into app.m_imgFrame as the view's
// frame callback does (the image borrows the driver's buffer).
class DemoCameraFixture : public testing::Test {
protected:
    void SetUp() override
    {
        SetDemoCameraMode(DemoCameraMode::Only);
        ASSERT_TRUE(SetDemoCameraOptions(DemoCameraOptions{}));
        parent = std::make_unique<QWidget>();
        parent->resize(400, 300);
        parent->show();
        cap = capCreateCaptureWindow(L"Capture", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, parent.get(), 0);
        ASSERT_TRUE(cap.IsWindow());
        cap.SetCallbackError([this](CapHandle, int32_t number, const std::wstring& text) -> LRESULT {
            errors.push_back({number, text});
            return 1;
        });
        ASSERT_NE(cap.DriverConnect(0), 0);
        app.m_imgFrame.Create(320, 240);
        cap.SetCallbackFrame([this](CapHandle, VIDEOHDR* header) -> LRESULT {
            app.m_imgFrame.m_pBits = header->lpData;
            ++frames;
            return 1;
        });
        cap.SetPreviewRate(66);
        cap.SetPreview(true);
        ASSERT_TRUE(WaitFor([&] { return frames > 0; }));
    }
    void TearDown() override
    {
        parent.reset();
        SetDemoCameraOptions(DemoCameraOptions{});
    }
    bool Capturing() { return cap.Window() && cap.Window()->IsCapturing(); }

    std::unique_ptr<QWidget> parent;
    CapHandle cap;
    AppRecord app;
    std::vector<std::pair<int32_t, std::wstring>> errors;
    int frames = 0;
};

inline bool IsTimestampName(const std::string& name, const std::string& extension)
{
    return std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{3})" + std::string("\\") + extension));
}
