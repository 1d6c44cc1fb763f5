// Working on a modal dialog while the call that shows it runs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <functional>

#include "process_events_until.h"

template <class F>
bool WaitUntil(F done, int timeoutMs = 20000)
{
    return ProcessEventsUntil(done, timeoutMs);
}

// Schedules act for the next modal D to be shown; act must close it. One left open fails the
// test and is cancelled; one that never appears fails the test. *seen tells whether it came.
template <class D>
void WhenShown(std::function<void(D&)> act, bool* seen = nullptr)
{
    QTimer::singleShot(0, [act, seen] {
        D* dlg = nullptr;
        if (!WaitUntil([&] { return (dlg = VisibleDialog<D>()) != nullptr; })) {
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
