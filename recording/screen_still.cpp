/*
 * Turns the off-screen surface into a BMP file in three steps: copy, ask for a path, write. The
 * picture is a private copy, so the surface may be redrawn for as long as the dialog stays open,
 * and the file shows the moment of the command, not that of the choice.
 */
#include "screen_still.h"

#include <QFileInfo>

#include "condition_notices.h"
#include "memory_surface.h"
#include "message_box.h"
#include "save_dialog.h"
#include "snapshot_files.h"

void OnScreenStill(QWidget* view, SyncLock& drawLock, const MemorySurface& surface, ConditionNotices* notices)
{
    const QString failed = QString::fromUtf8(kBitmapFailedText);
    const int w = view ? view->width() : 0;
    const int h = view ? view->height() : 0;

    WindowPicture picture;
    if (w <= 0 || h <= 0) {
        ShowMessage(view, failed);
        return;
    }
    // A failed wait gives no right to read the surface or to release the lock, so the other branch
    // copies from an empty surface instead.
    if (drawLock.Wait(INFINITE)) {
        const bool made = CopyWindowPicture(surface, w, h, picture);
        drawLock.Release();
        if (!made) {
            ShowMessage(view, failed);
            return;
        }
    } else if (!CopyWindowPicture(MemorySurface{}, w, h, picture)) {   // no copy: a black picture
        ShowMessage(view, failed);
        return;
    }

    const QString path = AskSaveFileName(view, QStringLiteral("bmp"), {},
                                         {QStringLiteral("ビットマップ(*.bmp)")});
    if (path.isEmpty())
        return;
    if (WriteWindowBmp(path.toStdString(), picture)) {
        if (notices)
            notices->Clear(kWindowStillCondition);
    } else if (notices) {
        notices->Report(kWindowStillCondition, QFileInfo(path).absolutePath().toStdString(), failed,
                        QString::fromUtf8(kWindowStillFailedLine));
    } else {
        ShowMessage(view, failed);
    }
}
