#include "desktop_opener.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QSocketNotifier>

#include "event_command.h"

namespace {

const QString kOpener = QStringLiteral("xdg-open");

// Reaps the detached opener once it ends, on this thread where the kernel gives a descriptor of
// the process, else on a thread of its own that waits for it.
void ReapWhenEnded(pid_t pid)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));   // close-on-exec by itself
    if (pidfd < 0) {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return;
    }
    auto* ended = new QSocketNotifier(pidfd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(ended, &QSocketNotifier::activated, ended, [ended, pid, pidfd] {
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
        }
        ended->setEnabled(false);
        ::close(pidfd);
        ended->deleteLater();
    });
}

}  // namespace

void CloseDescriptorsOnExec()
{
    // Marked close-on-exec rather than closed: QProcess reports a failed exec through a pipe of
    // its own that has to stay open until then.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // A kernel before 5.11: one by one, up to the limit of descriptors.
    rlimit limit{};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                           : 1 << 16;
    for (int fd = 3; static_cast<rlim_t>(fd) < top; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void OpenOnDesktop(const QUrl& url, const QString& name, std::function<void()> failed)
{
    // xdg-open says whether the desktop had something to open the url with. It may wait for the
    // player, so it outlives the window (a player it started outlives the program).
    auto* process = new QProcess(QCoreApplication::instance());
    process->setObjectName(name);
    QObject::connect(process, &QProcess::finished, process, [process, failed](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            failed();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, url, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        // No xdg-open: what Qt knows of the desktop is the last resort.
        if (!QDesktopServices::openUrl(url))
            failed();
        process->deleteLater();
    });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setChildProcessModifier(CloseDescriptorsOnExec);
    process->start(kOpener, {url.toString(QUrl::FullyEncoded)});
}

bool LaunchOnDesktop(const QUrl& url)
{
    int error = 0;
    const pid_t pid = SpawnDetached({kOpener.toStdString(), url.toString(QUrl::FullyEncoded).toStdString()}, error);
    if (pid > 0) {
        ReapWhenEnded(pid);
        return true;
    }
    // No xdg-open (or it cannot be run): what Qt knows of the desktop.
    return QDesktopServices::openUrl(url);
}
