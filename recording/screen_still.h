// The screen still image (command 32787, Ctrl+S): the picture the view shows, as the worker
// last composed it on the off-screen surface with every overlay, saved as a 32-bit BMP file at
// a path chosen in a save-as dialog.
#pragma once

#include <QWidget>

#include "ports.h"

class MemorySurface;

// view: the window whose client area gives the picture's size and who owns the dialogs.
// The draw lock is held only while the surface is copied, before the file dialog opens.
// Messages: "ビットマップの作成に失敗しました。" when the picture cannot be made (an empty client
// area) or the file cannot be written; a cancelled dialog writes and shows nothing.
void OnScreenStill(QWidget* view, SyncLock& drawLock, const MemorySurface& surface);
