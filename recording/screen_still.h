// The screen still image (command 32787, Ctrl+S): the picture the view shows, as the worker
// last composed it on the off-screen surface with every overlay, saved as a 32-bit BMP file at
// a path chosen in a save-as dialog.
#pragma once

#include <QWidget>

#include "ports.h"

class ConditionNotices;
class MemorySurface;

// view: the window whose client area gives the picture's size and who owns the dialogs.
// The draw lock is held only while the surface is copied, before the file dialog opens.
// Messages: "ビットマップの作成に失敗しました。" when the picture cannot be made (an empty client
// area) or the file cannot be written; a cancelled dialog writes and shows nothing. With
// notices, a file that cannot be written is told once per folder (kWindowStillCondition) and
// shown in the picture until a window still is written again.
void OnScreenStill(QWidget* view, SyncLock& drawLock, const MemorySurface& surface,
                   ConditionNotices* notices = nullptr);

// The condition of window stills that cannot be written, and its line in the picture.
inline constexpr const char* kWindowStillCondition = "window still";
inline constexpr const char* kWindowStillFailedLine = "Window still failed: not writable";
