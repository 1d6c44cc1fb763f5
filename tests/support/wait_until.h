// Waits for a condition while the event loop runs, for GoogleTest tests of Qt code (Qt's own
// QTRY_ macros only return from the function on failure, which GoogleTest does not see).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

template <class F>
bool WaitUntil(F done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}
