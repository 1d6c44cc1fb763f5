// TerminationSignals: SIGTERM, SIGINT and SIGHUP (a logout, a system shutdown, Ctrl+C in the
// terminal, `systemctl stop`) reach the event loop as the Qt signal Requested, so that the
// program can end as when its main window is closed, instead of dying on the spot with the
// clip being recorded left without its index.
//
// The handler only writes the signal's number into a pipe; a QSocketNotifier on the other end
// reads it on the thread that made the object, in whatever event loop runs there (also the loop
// of a modal dialog or message box). One object at a time; while it lives the three signals no
// longer end the process by themselves.
#pragma once

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    // Gives the three signals their former handlers back.
    ~TerminationSignals() override;

    // False when the pipe or a handler could not be set up; the signals then keep their
    // former effect.
    bool Installed() const { return m_bInstalled; }

signals:
    // One of the three signals arrived (its number).
    void Requested(int signalNumber);

private:
    void ReadPending();

    int m_readFd = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    bool m_bInstalled = false;
};
