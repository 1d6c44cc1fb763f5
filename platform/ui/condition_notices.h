// Conditions that repeat (a folder that cannot be written, a lost camera, a full disk) are told
// once per cause, and shown in the picture while they last; the program goes on meanwhile.
//
// A condition is named by the part of the program that meets it ("auto recording", "camera
// still", ...); its cause says what went wrong this time (for example the folder and the
// error). The first report of a cause opens one message box that does not block and puts the
// condition's line into the picture; reports of the same cause after it show nothing new. A
// report of another cause replaces the box and the line. Clear says the condition is over (a
// recording succeeded, the setting changed): its box is closed and its line dropped, and the
// next report opens a box again.
//
// A condition that nothing clears (an error the program cannot watch go away) lasts until the
// user has closed its box instead: the same error while its box is open adds no second box.
//
// No box is modal, so the main window's close box and the menu always work; no box is opened
// while a modal dialog runs (it would be opened inside that dialog's event loop): it waits until
// the dialog has ended. User-interface thread only.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <map>
#include <string>

#include "message_box.h"

class ConditionNotices : public QObject {
    Q_OBJECT
public:
    enum class Lasting { UntilCleared, UntilAcknowledged };

    // Boxes are owned by owner's window (none: boxes of their own).
    explicit ConditionNotices(QWidget* owner = nullptr);
    ~ConditionNotices() override;   // closes the boxes still open

    // Reports the condition with its cause. message is the box's text; pictureLine, when not
    // empty, the English line shown in the picture while the condition lasts. True when the
    // cause is new (a box is opened, or waits for a modal dialog to end). icon: the box's.
    bool Report(const std::string& condition, const std::string& cause, const QString& message,
                const QString& pictureLine = {}, Lasting lasting = Lasting::UntilCleared,
                MessageIcon icon = MessageIcon::Exclamation);
    // The condition is over: its box closes and its line goes.
    void Clear(const std::string& condition);
    // Closes every box and forgets every condition (the program is ending).
    void ClearAll();

    bool IsActive(const std::string& condition) const { return m_conditions.count(condition) != 0; }
    // The lines of the conditions that last, in the order of their conditions' names.
    QStringList PictureLines() const;
    // The open box of a condition, or null (none yet, closed by the user, or recorded).
    QMessageBox* Box(const std::string& condition) const;

signals:
    // A condition began, changed its cause or ended: the picture's lines may differ.
    void Changed();

private:
    struct Condition {
        std::string cause;
        QString message;
        QString pictureLine;
        Lasting lasting = Lasting::UntilCleared;
        MessageIcon icon = MessageIcon::Exclamation;
        bool boxPending = false;   // waits for a modal dialog to end
        QPointer<QMessageBox> box;
    };
    void OpenPendingBoxes();
    static void CloseBox(Condition& condition);

    QPointer<QWidget> m_owner;
    std::map<std::string, Condition> m_conditions;
    QTimer m_retry;   // looks again for pending boxes while a modal dialog runs
};
