// Folders and files watched on a thread of their own. The first watch of a folder of many clips
// keeps the system busy a while (it marks every name in it), and a folder may be on a slow disk:
// the window that asks for the watch does not wait for it.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <functional>

class PathWatch {
public:
    // changed is called on context's thread when a watched path changes; calls still queued when
    // context is gone are dropped with it. The watching thread ends in the destructor.
    PathWatch(QObject* context, const QString& threadName, std::function<void()> changed);
    ~PathWatch();
    PathWatch(const PathWatch&) = delete;
    PathWatch& operator=(const PathWatch&) = delete;

    struct Wanted {
        QStringList folders;   // watched when they are folders
        QStringList files;     // watched when they are files
        // The files are watched afresh each time: a file renamed over keeps telling of the old one.
        bool renewFiles = false;
        // A path not watched before is followed by one call of changed once its watch is in place,
        // so that nothing done to it before is missed.
        bool tellNewlyWatched = false;
    };
    // From now on the paths of wanted, and only those, are watched; the paths are looked at, and
    // the watch changed, on the watching thread. Those already watched stay as they are.
    void Watch(Wanted wanted);

private:
    QThread m_thread;
    QFileSystemWatcher* m_watcher = nullptr;   // lives on m_thread
    std::function<void()> m_changed;
    QObject* m_context = nullptr;
};
