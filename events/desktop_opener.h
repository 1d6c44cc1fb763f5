// The desktop's opener, xdg-open, asked to open a clip, a folder or a page. Whatever it starts
// gets none of this program's descriptors but standard input, output and error (on the null
// device): the libraries open some without close-on-exec (the clip being written, sockets,
// devices), and a player or browser that inherited them would hold them as long as it runs.
#pragma once

#include <functional>

#include <QString>
#include <QUrl>

// Starts xdg-open on url. It may wait for the program it starts, so it outlives the caller: the
// application owns the process (a QProcess named name) until it ends. failed is called on this
// thread when xdg-open ends with a failure (the desktop has nothing to open url with), or when
// there is no xdg-open and Qt cannot open url either.
void OpenOnDesktop(const QUrl& url, const QString& name, std::function<void()> failed);

// Starts xdg-open on url in a session of its own, without waiting for what it says: true once
// it runs, or, without xdg-open, when Qt could open url.
bool LaunchOnDesktop(const QUrl& url);

// The child's last step before its program runs (a QProcess child-process modifier): every
// descriptor above 2 is closed by the exec. Only async-signal-safe calls.
void CloseDescriptorsOnExec();
