/*
 * Catches three signals with one handler and passes their numbers through a pipe to ReadPending,
 * which emits them. The constructor opens the pipe before it installs the handlers, and the
 * destructor restores the former handlers before it closes the pipe. g_writeFd also marks that an
 * object is active.
 */
#include "termination_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler; -1 while no object lives.
std::atomic<int> g_writeFd{-1};
struct sigaction g_former[std::size(kSignals)];

void OnSignal(int number)
{
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const int fd = g_writeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        // A full pipe drops the byte: one pending request is as good as many.
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    int fds[2];
    // On either failure m_readFd stays -1, which tells the destructor that there is nothing to
    // undo.
    if (g_writeFd.load() >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readFd = fds[0];
    g_writeFd.store(fds[1]);
    m_pNotifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &TerminationSignals::ReadPending);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_bInstalled = true;
    // The sigaction call stands before the &&, so the remaining signals are still tried after one
    // has failed.
    for (size_t i = 0; i < std::size(kSignals); ++i)
        m_bInstalled = ::sigaction(kSignals[i], &action, &g_former[i]) == 0 && m_bInstalled;
}

TerminationSignals::~TerminationSignals()
{
    if (m_readFd < 0)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_former[i], nullptr);
    const int writeFd = g_writeFd.exchange(-1);
    ::close(writeFd);
    ::close(m_readFd);
}

void TerminationSignals::ReadPending()
{
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = ::read(m_readFd, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        // The pipe is non-blocking, so an emptied one gives -1 here and ends the loop.
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            emit Requested(bytes[i]);
    }
}
