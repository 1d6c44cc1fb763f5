#include "message_box.h"

#include <QMessageBox>

#include "app_strings.h"

namespace {
// Not owned: the list must stay alive while set here. Null means boxes are shown.
QStringList* g_recorder = nullptr;
}

void SetMessageBoxRecorder(QStringList* recorder) { g_recorder = recorder; }

void ShowMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon)
{
    const QString title = caption.isEmpty() ? QString::fromUtf8(strings::kAppTitle) : caption;
    if (g_recorder) {
        g_recorder->append(text);
        return;
    }
    QMessageBox box(icon == MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, title, text,
                    QMessageBox::Ok, owner);
    // A box of no window (at start-up, before ours shows) stays above the others: the window of
    // another copy just brought to the front, kept on top by its 常に手前, would hide it.
    if (!owner)
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

QMessageBox* OpenMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon)
{
    const QString title = caption.isEmpty() ? QString::fromUtf8(strings::kAppTitle) : caption;
    if (g_recorder) {
        g_recorder->append(text);
        return nullptr;
    }
    auto* box = new QMessageBox(icon == MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, title,
                                text, QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // Deletion waits for the event loop, because the box is still emitting finished at this point.
    QObject::connect(box, &QDialog::finished, box, &QObject::deleteLater);
    box->show();
    return box;
}
