/*
 * Keeps a file watcher on a thread of its own and reaches it after construction by calls queued to
 * that thread. Watch posts a job there that compares the wanted paths with those watched and
 * applies the difference. Changes travel the other way, as queued calls on the context's thread.
 */
#include "path_watch.h"

#include <QFileInfo>

PathWatch::PathWatch(QObject* context, const QString& threadName, std::function<void()> changed)
    : m_changed(std::move(changed)), m_context(context)
{
    m_watcher = new QFileSystemWatcher;
    m_watcher->moveToThread(&m_thread);
    m_thread.setObjectName(threadName);
    m_thread.start();
    // Told on the watching thread, handed to the context's.
    QObject::connect(m_watcher, &QFileSystemWatcher::fileChanged, context, [changed = m_changed] { changed(); },
                     Qt::QueuedConnection);
    QObject::connect(m_watcher, &QFileSystemWatcher::directoryChanged, context, [changed = m_changed] { changed(); },
                     Qt::QueuedConnection);
}

PathWatch::~PathWatch()
{
    QFileSystemWatcher* watcher = m_watcher;
    // The watcher is deleted on the thread it lives on, and jobs queued by Watch before this run
    // first. The call blocks until then, so the destructor must not run on the watching thread
    // itself.
    QMetaObject::invokeMethod(watcher, [watcher] { delete watcher; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void PathWatch::Watch(Wanted wanted)
{
    QMetaObject::invokeMethod(
        m_watcher,
        [context = m_context, changed = m_changed, watcher = m_watcher, wanted = std::move(wanted)] {
            // On the watching thread.
            QStringList files;
            for (const QString& file : wanted.files)
                if (QFileInfo(file).isFile())
                    files << file;
            QStringList paths;
            for (const QString& dir : wanted.folders)
                if (QFileInfo(dir).isDir())
                    paths << dir;
            paths << files;
            const QStringList watched = watcher->files() + watcher->directories();
            QStringList gone;
            // With renewFiles, a file already watched goes into gone and then into added too, so
            // its watch is removed and set again on whatever file now has the name.
            for (const QString& w : watched)
                if (!paths.contains(w) || (wanted.renewFiles && files.contains(w)))
                    gone << w;
            if (!gone.isEmpty())
                watcher->removePaths(gone);
            QStringList added;
            bool anyNew = false;
            for (const QString& p : paths) {
                const bool before = watched.contains(p);
                if (!before || gone.contains(p))
                    added << p;
                // A renewed path does not count as new, or a caller that answers changed with
                // another Watch would go round for ever.
                anyNew = anyNew || !before;
            }
            if (!added.isEmpty())
                watcher->addPaths(added);
            if (anyNew && wanted.tellNewlyWatched)
                QMetaObject::invokeMethod(context, changed, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
