// Waiting in tests of Qt code: the event loop runs while a condition is awaited, and the
// visible dialog of a type is found. GoogleTest sees the outcome (Qt's QTRY_ macros only
// return from the function on failure).
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

// Runs the event loop until done() holds or timeoutMs have passed; whether it holds.
template <class F>
bool ProcessEventsUntil(F done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The visible top-level dialog of type D, or null.
template <class D>
D* VisibleDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<D*>(w); d && d->isVisible())
            return d;
    return nullptr;
}
