// Waiting in tests of Qt code: the event loop runs while a condition is awaited, and the
// visible dialog of a type is found. GoogleTest sees the outcome (Qt's QTRY_ macros only
// return from the function on failure).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <functional>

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

// Schedules act for the next modal D to be shown, waiting up to timeoutMs for it; act must close
// it. One left open fails the test and is cancelled; one that never appears fails the test.
// *seen tells whether it came.
template <class D>
void WhenShown(std::function<void(D&)> act, bool* seen = nullptr, int timeoutMs = 20000)
{
    QTimer::singleShot(0, [act, seen, timeoutMs] {
        D* dlg = nullptr;
        if (!ProcessEventsUntil([&] { return (dlg = VisibleDialog<D>()) != nullptr; }, timeoutMs)) {
            ADD_FAILURE() << "the dialog was not shown";
            return;
        }
        if (seen)
            *seen = true;
        act(*dlg);
        if (dlg->isVisible()) {
            ADD_FAILURE() << "the dialog is still open";
            dlg->reject();
        }
    });
}
